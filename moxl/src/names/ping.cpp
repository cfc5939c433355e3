// The Java form of a server's ping reply.
#include "dirapi/buffer.h"
#include "dirapi/resolve.h"
#include "jni/jni_util.h"
#include "names.h"

namespace {

// Decodes a ping reply into one constructor call on the given Java class. The flags word at the
// start names the fields present; the requested ones are walked from the lowest bit up while a
// reader moves through the slots in step. Each bit must consume exactly its own slots, as nothing
// else marks where the next field starts. Fields without a bit stay zero or null.
constexpr const char* kPingInfoCtor =
    "(JJJIIIIIILtarvex/moxel/MXTimestamp;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
    "Ljava/lang/String;Ljava/lang/String;)V";

// Reads the reply's slots in order.
class PingReader {
 public:
  explicit PingReader(const void* buffer) : at_(static_cast<const uint8_t*>(buffer)) {}
  uint32_t u32() {
    const uint32_t v = Get32(at_);
    at_ += 4;
    return v;
  }
  // Widened with its sign: 0xFFFFFFFF becomes -1, not 4294967295.
  jlong signedLong() { return static_cast<jlong>(static_cast<int32_t>(u32())); }
  const void* pointer() {
    // Aligned first, to step over padding after a 32-bit slot.
    at_ = static_cast<const uint8_t*>(AlignPtr(at_));
    const void* p = GetPtr(at_);
    at_ += sizeof(void*);
    return p;
  }

 private:
  const uint8_t* at_;
};

}  // namespace

jobject GetMXPingInfo(JNIEnv* env, jclass cls, const void* buffer, uint32_t requestedFlags) {
  if (env->ExceptionCheck()) return nullptr;
  jmethodID ctor = env->GetMethodID(cls, "<init>", kPingInfoCtor);
  if (ctor == nullptr) {
    ThrowJavaException(env, moxl::kIllegalArgument, "GetMXPingInfo");
    return nullptr;
  }
  jlong serverFlags = 0, verificationFlags = 0, licenseFlags = 0;
  jint build = 0, depth = 0, letter = 0, osMajor = 0, osMinor = 0, osRevision = 0;
  jobject dsTime = nullptr;
  // The texts, by bit from 0x10000 (sapName) to 0x100000 (vendorName).
  jstring texts[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  uint32_t mask = Get32(buffer) & requestedFlags;
  // Starts at the flags word again, which is consumed as a slot when its own bit comes up.
  PingReader r(buffer);
  // Bits are cleared as they are handled, so the loop ends after the highest one set. A mask of
  // 0x10001 takes bit 1, then bit 0x10000.
  for (uint32_t bit = 1; mask != 0 && !env->ExceptionCheck(); bit <<= 1) {
    if ((mask & bit) == 0) continue;
    mask &= ~bit;
    switch (bit) {
      case DDC_PING_DEPTH: depth = static_cast<jint>(r.u32()); break;
      case DDC_PING_BUILD: build = static_cast<jint>(r.u32()); break;
      case DDC_PING_SERVER_FLAGS: serverFlags = r.signedLong(); break;
      case DDC_PING_VERIFICATION: verificationFlags = r.signedLong(); break;
      case DDC_PING_LETTER_VERSION: letter = static_cast<jint>(r.u32()); break;
      case DDC_PING_OS_VERSION:
        osMajor = static_cast<jint>(r.u32());
        osMinor = static_cast<jint>(r.u32());
        osRevision = static_cast<jint>(r.u32());
        break;
      case DDC_PING_LICENSE: licenseFlags = r.signedLong(); break;
      case DDC_PING_DS_TIME: {
        const DDSTIMESTAMP t{r.u32(), 0, 0};
        dsTime = GetMXTimestamp(env, &t);
        break;
      }
      // The only text read as char; the four below are unicode.
      case DDC_PING_SAP_NAME: texts[0] = moxl::NewServerString(env, static_cast<const char*>(r.pointer())); break;
      case DDC_PING_TREE_NAME:
      case DDC_PING_OS_NAME:
      case DDC_PING_HARDWARE_NAME:
      case DDC_PING_VENDOR_NAME: {
        int index = bit == DDC_PING_TREE_NAME ? 1 : bit == DDC_PING_OS_NAME ? 2 : bit == DDC_PING_HARDWARE_NAME ? 3 : 4;
        texts[index] = moxl::NewUString(env, static_cast<const unicode*>(r.pointer()));
        break;
      }
      default: r.u32(); break;  // the flags word, or a field this bridge does not read
    }
  }
  jobject info = nullptr;
  // The arguments must follow kPingInfoCtor: three longs, six ints, the timestamp, five texts. The
  // compiler does not check them against the signature.
  if (!env->ExceptionCheck())
    info = env->NewObject(cls, ctor, serverFlags, verificationFlags, licenseFlags, build, depth, letter, osMajor,
                          osMinor, osRevision, dsTime, texts[0], texts[1], texts[2], texts[3], texts[4]);
  // Runs after a failure too, since JNI allows deleting references with an exception pending.
  for (jstring t : texts)
    if (t != nullptr) env->DeleteLocalRef(t);
  if (dsTime != nullptr) env->DeleteLocalRef(dsTime);
  return env->ExceptionCheck() ? nullptr : info;
}
