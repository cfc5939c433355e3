// Reading partition information records.
#include <cstring>

#include "dirapi/buffer.h"
#include "jni/jni_util.h"
#include "partitions/partitions.h"

using moxl::Local;

namespace {

constexpr size_t kSlot = 4;

const unsigned char* aligned(const unsigned char* p) { return static_cast<const unsigned char*>(AlignPtr(p)); }

// The position is tested against both ends first, so the difference is not negative when it is
// cast to size_t. With 3 bytes left, a 4-byte slot does not fit.
bool fits(const unsigned char* at, size_t n, const PartitionBytes& bytes) {
  return at >= bytes.begin && at <= bytes.end && static_cast<size_t>(bytes.end - at) >= n;
}

// True when a text pointer lies inside the bytes with its terminator.
bool textInside(const unicode* text, const PartitionBytes& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (p < bytes.begin || p >= bytes.end) return false;
  // Looks at byte pairs, so the text needs no particular alignment, and an odd last byte is not
  // read. The bytes 41 00 00 00 pass at the second pair; without the last one they fail.
  for (; static_cast<size_t>(bytes.end - p) >= 2; p += 2) {
    if (p[0] == 0 && p[1] == 0) return true;
  }
  return false;
}

}  // namespace

// On false, `f` may hold the fields read so far and `*next` is left unchanged.
bool ReadPartitionRecord(const unsigned char* record, const PartitionBytes& bytes, PartitionFields* f,
                         const unsigned char** next) {
  *f = PartitionFields();
  if (!fits(record, kSlot, bytes)) return false;
  const uint32_t mask = Get32(record);
  // The fields word leads the record; its own bit names it.
  const unsigned char* pos = record + kSlot;
  // Fields lie in the order of their bits, lowest first, and a field whose bit is clear takes no
  // room. The mask test ends the loop once no bit at or above `bit` is set: at bit 8, a mask of 7
  // stops it. `bit != 0` ends it after the top bit is shifted out.
  for (uint32_t bit = DDC_PI_FIELDS << 1; bit != 0 && (mask & ~(bit - 1)) != 0; bit <<= 1) {
    if ((mask & bit) == 0) continue;
    if (bit == DDC_PI_MOD_TIME) {
      if (!fits(pos, sizeof f->modTime, bytes)) return false;
      // Copied bytewise because `pos` is not aligned for the structure here.
      std::memcpy(&f->modTime, pos, sizeof f->modTime);
      pos += sizeof f->modTime;
      f->hasModTime = true;
      continue;
    }
    if (bit == DDC_PI_PARTITION_DN) {
      // The name is stored as a pointer, so it starts at an aligned place and takes the width of a
      // pointer, not one slot. A null pointer is accepted and leaves the name null.
      pos = aligned(pos);
      if (!fits(pos, sizeof(void*), bytes)) return false;
      f->partitionDN = static_cast<const unicode*>(GetPtr(pos));
      pos += sizeof(void*);
      if (f->partitionDN != nullptr && !textInside(f->partitionDN, bytes)) return false;
      continue;
    }
    if (!fits(pos, kSlot, bytes)) return false;
    const uint32_t v = Get32(pos);
    switch (bit) {
      // The signed cast makes 0xFFFFFFFF come out as -1 in the 64-bit field, not 4294967295.
      case DDC_PI_PARTITION_ID: f->partitionID = static_cast<int32_t>(v); break;
      case DDC_PI_REPLICA_STATE: f->replicaState = static_cast<int32_t>(v); break;
      case DDC_PI_PURGE_TIME:
        f->purgeTime.seconds = v;
        f->hasPurgeTime = true;
        break;
      case DDC_PI_LOCAL_ID: f->localPartitionID = static_cast<int32_t>(v); break;
      case DDC_PI_REPLICA_TYPE: f->replicaType = static_cast<int32_t>(v); break;
      // The flag is the first byte of the slot, while the whole slot is stepped over below.
      case DDC_PI_PARTITION_BUSY: f->busy = pos[0] != 0; break;
      default: break;  // a field this bridge does not know: one slot
    }
    pos += kSlot;
  }
  // Alignment may carry this beyond the end of the bytes; reading a record there fails at the
  // first `fits`.
  if (next != nullptr) *next = aligned(pos);
  return true;
}

jobject GetMXPartitionInfo(JNIEnv* env, jclass cls, const unsigned char* record, const PartitionBytes& bytes,
                           const unsigned char** next, const char* operation) {
  if (env->ExceptionCheck()) return nullptr;
  jmethodID init = env->GetMethodID(
      cls, "<init>", "(JJIIZLtarvex/moxel/MXTimestamp;Ltarvex/moxel/MXTimestamp;Ljava/lang/String;)V");
  if (init == nullptr) {
    if (next != nullptr) *next = aligned(record);
    return nullptr;
  }
  PartitionFields f;
  if (!ReadPartitionRecord(record, bytes, &f, next)) {
    ThrowMXException(env, operation, moxl::kOverrunCode);
    return nullptr;
  }
  // A field the record lacks becomes a null argument. Each later object is made only if no
  // exception is pending, as JNI does not allow such calls otherwise.
  Local<jobject> modTime(env, f.hasModTime ? GetMXTimestamp(env, &f.modTime) : nullptr);
  Local<jobject> purgeTime(env, f.hasPurgeTime && !env->ExceptionCheck() ? GetMXTimestamp(env, &f.purgeTime) : nullptr);
  Local<jstring> name(env, f.partitionDN != nullptr && !env->ExceptionCheck() ? moxl::NewUString(env, f.partitionDN)
                                                                              : nullptr);
  // Null alone is ambiguous, absent field or failed creation, so the pending exception decides.
  if (env->ExceptionCheck()) return nullptr;
  // The order must match the constructor signature above: partition id, local id, state, type,
  // busy, the two times, name.
  return env->NewObject(cls, init, static_cast<jlong>(f.partitionID), static_cast<jlong>(f.localPartitionID),
                        static_cast<jint>(f.replicaState), static_cast<jint>(f.replicaType),
                        f.busy ? JNI_TRUE : JNI_FALSE, modTime.get(), purgeTime.get(), name.get());
}
