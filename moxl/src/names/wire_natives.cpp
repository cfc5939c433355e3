// Static natives of tarvex.moxel.Moxel on referral blobs: their address
// count, their addresses, and a blob composed of addresses.
#include <cstring>

#include "dirapi/wire.h"
#include "jni/jni_util.h"
#include "names.h"
#include "tarvex_moxel_Moxel.h"

using moxl::kIllegalArgument;
using moxl::kOutOfMemory;
using moxl::Local;

namespace {

// Room in which a referral is composed; a larger one is refused.
constexpr size_t kComposeBufferSize = 64512;

}  // namespace

// Reports the count the blob claims, without checking that the addresses follow. Null or fewer
// than four bytes gives 0 and no exception.
JNIEXPORT jint JNICALL Java_tarvex_moxel_Moxel_wireGetReferralCount(JNIEnv* env, jclass, jbyteArray referral) {
  if (referral == nullptr || env->GetArrayLength(referral) < 4) return 0;
  uint8_t count[4];
  // Four bytes are enough for the count, so the rest of the blob is not copied.
  env->GetByteArrayRegion(referral, 0, 4, reinterpret_cast<jbyte*>(count));
  const uint8_t* cursor = count;
  uint32_t n = 0;
  WNGetInt32(&cursor, count + sizeof count, &n);
  return static_cast<jint>(n);
}

JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_Moxel_wireDecomposeReferral(JNIEnv* env, jclass,
                                                                             jbyteArray referral) {
  constexpr const char* kOp = "wireDecomposeReferral";
  Local<jclass> cls(env, env->FindClass(kMXNetworkAddressClass));
  if (!cls) {
    ThrowJavaException(env, kOutOfMemory, kOp);
    return nullptr;
  }
  if (referral == nullptr) return nullptr;
  const jsize n = env->GetArrayLength(referral);
  // An empty blob gives an empty array, whereas a null one gave null above.
  if (n == 0) return env->NewObjectArray(0, cls.get(), nullptr);
  moxl::Block<uint8_t> blob(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n))));
  if (blob == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kOp);
    return nullptr;
  }
  env->GetByteArrayRegion(referral, 0, n, reinterpret_cast<jbyte*>(blob.get()));
  uint32_t count = 0;
  // This check has to come before the loop, which ignores the results of its reads and relies on
  // `count` both to size the array and to stop.
  if (CheckReferral(blob.get(), static_cast<size_t>(n), &count, nullptr) != 0) {
    ThrowJavaException(env, kIllegalArgument, kOp);
    return nullptr;
  }
  Local<jobjectArray> array(env, env->NewObjectArray(static_cast<jsize>(count), cls.get(), nullptr));
  if (!array) {
    ThrowJavaException(env, kOutOfMemory, kOp);
    return nullptr;
  }
  const uint8_t* cursor = blob.get();
  const uint8_t* const limit = blob.get() + n;
  uint32_t skip = 0;
  // Moves the cursor past the leading count, which CheckReferral has already delivered.
  WNGetInt32(&cursor, limit, &skip);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = 0, length = 0;
    const uint8_t* bytes = nullptr;
    // Alignment is measured from the start of the blob, not from its address in memory. An address
    // whose type is at offset 4 and whose data is 6 bytes ends at 18, so the next one starts at
    // 20.
    WNGetAlign32(&cursor, limit, blob.get());
    WNGetInt32(&cursor, limit, &type);
    WGetData(&cursor, limit, &length, &bytes);
    // The local reference is dropped on each pass, so a long referral does not fill the local
    // reference table.
    Local<jobject> address(env, CreateMXNetworkAddress(env, type, length, bytes));
    if (!address) return nullptr;
    env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), address.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  return array.release();
}

JNIEXPORT jbyteArray JNICALL Java_tarvex_moxel_Moxel_wireComposeReferral(JNIEnv* env, jclass,
                                                                         jobjectArray netAddresses) {
  constexpr const char* kOp = "wireComposeReferral";
  // Zeroed, so bytes that no later write touches do not carry old heap contents into the Java
  // array.
  moxl::Block<uint8_t> buffer(static_cast<uint8_t*>(std::calloc(1, kComposeBufferSize)));
  if (buffer == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kOp);
    return nullptr;
  }
  uint8_t* const base = buffer.get();
  uint8_t* const limit = base + kComposeBufferSize;
  // Room for the count stays free at the front; it is filled in after the loop, when the number of
  // addresses is known.
  uint8_t* cursor = base + DDS_EMPTY_REFERRAL_SIZE;
  uint32_t written = 0;
  // A null array is treated like an empty one and gives a referral with count 0.
  const jsize n = netAddresses != nullptr ? env->GetArrayLength(netAddresses) : 0;
  for (jsize i = 0; i < n; ++i) {
    Local<jobject> element(env, env->GetObjectArrayElement(netAddresses, i));
    if (env->ExceptionCheck()) return nullptr;
    // Null elements are left out and not counted: {A, null, B} is written with count 2.
    if (!element) continue;
    moxl::Block<DDCNETADDRESS> address(CreateDDCNetworkAddress(env, element.get()));
    if (address == nullptr || env->ExceptionCheck()) return nullptr;
    // The space test must come last, as the cursor stands at the place for the data only after the
    // padding, type and length are written. With 10 bytes left, a length of 10 fits and 11 is
    // refused.
    if (WNPutAlign32(&cursor, limit, base) != 0 || WNPutInt32(&cursor, limit, address->type) != 0 ||
        WNPutInt32(&cursor, limit, address->length) != 0 ||
        address->length > static_cast<size_t>(limit - cursor)) {
      ThrowJavaException(env, kIllegalArgument, kOp);
      return nullptr;
    }
    // The address bytes directly follow the structure in the same block, so `+ 1` reaches them and
    // one release frees both.
    std::memcpy(cursor, address.get() + 1, address->length);
    cursor += address->length;
    ++written;
  }
  uint8_t* count = base;
  // The put advances the pointer it is given, so it gets its own; `base` must still mark the
  // start. The count has to be in place before SizeOfReferral reads the blob.
  WNPutInt32(&count, limit, written);
  const uint32_t size = SizeOfReferral(base);
  jbyteArray blob = env->NewByteArray(static_cast<jsize>(size));
  if (blob == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kOp);
    return nullptr;
  }
  env->SetByteArrayRegion(blob, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(base));
  return blob;
}
