// Reading partition information records.
#include <cstring>

#include "dirapi/buffer.h"
#include "jni/jni_util.h"
#include "partitions/partitions.h"

using moxl::Local;

namespace {

constexpr size_t kSlot = 4;

const unsigned char* aligned(const unsigned char* p) { return static_cast<const unsigned char*>(AlignPtr(p)); }

bool fits(const unsigned char* at, size_t n, const PartitionBytes& bytes) {
  return at >= bytes.begin && at <= bytes.end && static_cast<size_t>(bytes.end - at) >= n;
}

// True when a text pointer lies inside the bytes with its terminator.
bool textInside(const unicode* text, const PartitionBytes& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (p < bytes.begin || p >= bytes.end) return false;
  for (; static_cast<size_t>(bytes.end - p) >= 2; p += 2) {
    if (p[0] == 0 && p[1] == 0) return true;
  }
  return false;
}

}  // namespace

jobject GetMXPartitionInfo(JNIEnv* env, jclass cls, const unsigned char* record, const PartitionBytes& bytes,
                           const unsigned char** next, const char* operation) {
  if (env->ExceptionCheck()) return nullptr;
  jmethodID init = env->GetMethodID(
      cls, "<init>", "(JJIIZLtarvex/moxel/MXTimestamp;Ltarvex/moxel/MXTimestamp;Ljava/lang/String;)V");
  if (init == nullptr) {
    if (next != nullptr) *next = aligned(record);
    return nullptr;
  }
  if (!fits(record, kSlot, bytes)) {
    ThrowMXException(env, operation, moxl::kOverrunCode);
    return nullptr;
  }
  uint32_t mask = Get32(record);
  // The fields word leads the record; its own bit names it.
  const unsigned char* pos = record + kSlot;
  jlong partitionID = 0, localID = 0;
  jint state = 0, type = 0;
  jboolean busy = JNI_FALSE;
  bool hasMod = false, hasPurge = false;
  DDSTIMESTAMP mod{}, purge{};
  const unicode* dn = nullptr;
  bool overrun = false;
  for (uint32_t bit = DDC_PI_FIELDS << 1; bit != 0 && (mask & ~(bit - 1)) != 0 && !overrun; bit <<= 1) {
    if ((mask & bit) == 0) continue;
    switch (bit) {
      case DDC_PI_MOD_TIME:
        if (!(overrun = !fits(pos, sizeof mod, bytes))) {
          std::memcpy(&mod, pos, sizeof mod);
          pos += sizeof mod;
          hasMod = true;
        }
        break;
      case DDC_PI_PARTITION_DN:
        pos = aligned(pos);
        if (!(overrun = !fits(pos, sizeof(void*), bytes))) {
          dn = static_cast<const unicode*>(GetPtr(pos));
          pos += sizeof(void*);
          overrun = dn != nullptr && !textInside(dn, bytes);
        }
        break;
      default: {
        if ((overrun = !fits(pos, kSlot, bytes))) break;
        const uint32_t v = Get32(pos);
        pos += kSlot;
        if (bit == DDC_PI_PARTITION_ID) partitionID = static_cast<jlong>(static_cast<int32_t>(v));
        if (bit == DDC_PI_REPLICA_STATE) state = static_cast<jint>(v);
        if (bit == DDC_PI_PURGE_TIME) {
          purge.seconds = v;
          hasPurge = true;
        }
        if (bit == DDC_PI_LOCAL_ID) localID = static_cast<jlong>(static_cast<int32_t>(v));
        if (bit == DDC_PI_REPLICA_TYPE) type = static_cast<jint>(v);
        if (bit == DDC_PI_PARTITION_BUSY) busy = pos[-static_cast<ptrdiff_t>(kSlot)] != 0 ? JNI_TRUE : JNI_FALSE;
        break;
      }
    }
  }
  if (overrun) {
    ThrowMXException(env, operation, moxl::kOverrunCode);
    return nullptr;
  }
  Local<jobject> modTime(env, hasMod ? GetMXTimestamp(env, &mod) : nullptr);
  Local<jobject> purgeTime(env, hasPurge && !env->ExceptionCheck() ? GetMXTimestamp(env, &purge) : nullptr);
  Local<jstring> name(env, dn != nullptr && !env->ExceptionCheck() ? moxl::NewUString(env, dn) : nullptr);
  if (env->ExceptionCheck()) return nullptr;
  if (next != nullptr) *next = aligned(pos);
  return env->NewObject(cls, init, partitionID, localID, state, type, busy, modTime.get(), purgeTime.get(),
                        name.get());
}
