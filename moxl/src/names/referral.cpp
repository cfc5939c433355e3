// Referral blobs: the check of their layout, and their Java form.
#include <cstring>

#include "dirapi/wire.h"
#include "jni/jni_util.h"
#include "names.h"

using moxl::kIllegalArgument;
using moxl::kOutOfMemory;
using moxl::Local;

// Walks a referral blob to check its layout, and copies blobs between native memory and the byte
// array of a Java object. The walk reads a count, then for each address an aligned type and its
// sized data; where the cursor stops gives the blob's size. On the way from Java the bytes are
// copied first and the copy is checked, so the block handed out is the one that was examined. On
// the way to Java the length comes from SizeOfReferral.
int CheckReferral(const uint8_t* blob, size_t length, uint32_t* count, size_t* size) {
  if (blob == nullptr) return -1;
  const uint8_t* cursor = blob;
  const uint8_t* const limit = blob + length;
  uint32_t n = 0;
  if (WNGetInt32(&cursor, limit, &n) != 0) return -1;
  // Each address takes at least 8 bytes, so the walk ends within length / 8 steps.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t type = 0, bytes = 0;
    const uint8_t* data = nullptr;
    if (WNGetAlign32(&cursor, limit, blob) != 0 || WNGetInt32(&cursor, limit, &type) != 0 ||
        WGetData(&cursor, limit, &bytes, &data) != 0)
      return -1;
  }
  if (count != nullptr) *count = n;
  if (size != nullptr) *size = static_cast<size_t>(cursor - blob);
  return 0;
}

jobject CreateMXReferral(JNIEnv* env, const void* blob) {
  constexpr const char* kText = "CreateMXReferral";
  if (env->ExceptionCheck()) return nullptr;
  Local<jclass> cls(env, env->FindClass(kMXReferralClass));
  jmethodID ctor = cls ? env->GetMethodID(cls.get(), "<init>", "([B)V") : nullptr;
  if (ctor == nullptr) {
    ThrowJavaException(env, kIllegalArgument, kText);
    return nullptr;
  }
  // Four zero bytes are a count of 0, so Java gets an array even when there is no blob.
  static const uint8_t kNoAddress[DDS_EMPTY_REFERRAL_SIZE] = {0, 0, 0, 0};
  const auto* bytes = blob != nullptr ? static_cast<const uint8_t*>(blob) : kNoAddress;
  const uint32_t size = blob != nullptr ? SizeOfReferral(blob) : DDS_EMPTY_REFERRAL_SIZE;
  Local<jbyteArray> a(env, env->NewByteArray(static_cast<jsize>(size)));
  if (!a) {
    ThrowJavaException(env, kOutOfMemory, kText);
    return nullptr;
  }
  env->SetByteArrayRegion(a.get(), 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(bytes));
  jobject result = env->NewObject(cls.get(), ctor, a.get());
  return env->ExceptionCheck() ? nullptr : result;
}

uint8_t* CreateDDCReferral(JNIEnv* env, jobject object, const char* operation) {
  if (object == nullptr || env->ExceptionCheck()) return nullptr;
  Local<jclass> cls(env, env->GetObjectClass(object));
  jfieldID f = env->GetFieldID(cls.get(), "referral", "[B");
  if (f == nullptr) return nullptr;
  Local<jbyteArray> a(env, static_cast<jbyteArray>(env->GetObjectField(object, f)));
  const jsize n = a ? env->GetArrayLength(a.get()) : 0;
  // A null and an empty array both end here without an exception, so callers must check for one to
  // tell this from a failure.
  if (n == 0) return nullptr;
  moxl::Block<uint8_t> copy(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n))));
  if (copy == nullptr) {
    ThrowJavaException(env, kOutOfMemory, "CreateDDCReferral");
    return nullptr;
  }
  env->GetByteArrayRegion(a.get(), 0, n, reinterpret_cast<jbyte*>(copy.get()));
  // Bytes after the last address do not fail the check: 12 bytes with a count of 0 pass, and all
  // 12 are kept.
  if (CheckReferral(copy.get(), static_cast<size_t>(n), nullptr, nullptr) != 0) {
    ThrowJavaException(env, kIllegalArgument, operation);
    return nullptr;
  }
  // Until here the holder frees the block on each early return; from here the caller owns it.
  return copy.release();
}
