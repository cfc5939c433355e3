// Entry addresses and network addresses, both ways.
#include <cstring>

#include "jni/jni_util.h"
#include "names.h"

using moxl::kIllegalArgument;
using moxl::kOutOfMemory;
using moxl::Local;

namespace {

// A new byte[] of n bytes (none for n 0 or null bytes); null when it
// cannot be made.
jbyteArray bytesOf(JNIEnv* env, const uint8_t* bytes, uint32_t n) {
  // A null pointer with a nonzero size is treated as no bytes, so nothing is read from it.
  if (bytes == nullptr) n = 0;
  jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
  if (a != nullptr && n != 0) env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(bytes));
  return a;
}

}  // namespace

jobject CreateMXAddress(JNIEnv* env, const DDCADDRESS* address) {
  constexpr const char* kText = "GetMXAddress";
  if (address == nullptr || env->ExceptionCheck()) return nullptr;
  Local<jclass> cls(env, env->FindClass(kMXAddressClass));
  jmethodID ctor = cls ? env->GetMethodID(cls.get(), "<init>", "(I[BJJ)V") : nullptr;
  // Each step runs only if the one before it worked, so no lookup is made with an error pending
  // and the single test below covers the class, the constructor and the array.
  Local<jbyteArray> bytes(env, ctor != nullptr ? bytesOf(env, address->data, address->size) : nullptr);
  if (!bytes) {
    ThrowJavaException(env, kIllegalArgument, kText);
    return nullptr;
  }
  // The cost and the flags are widened unsigned, so 4294967295 stays positive as a Java long; the
  // type goes into an int and keeps only its bit pattern.
  jobject a = env->NewObject(cls.get(), ctor, static_cast<jint>(address->type), bytes.get(),
                             moxl::Widen(address->cost), moxl::Widen(address->ncFlags));
  return env->ExceptionCheck() ? nullptr : a;
}

jobject CreateMXNetworkAddress(JNIEnv* env, uint32_t type, uint32_t length, const uint8_t* bytes) {
  constexpr const char* kText = "CreateMXNetworkAddress";
  if (env->ExceptionCheck()) return nullptr;
  Local<jclass> cls(env, env->FindClass(kMXNetworkAddressClass));
  jmethodID ctor = cls ? env->GetMethodID(cls.get(), "<init>", "(I[B)V") : nullptr;
  if (ctor == nullptr) {
    ThrowJavaException(env, kIllegalArgument, kText);
    return nullptr;
  }
  // Made apart from the lookups, so that a failed array gives OutOfMemoryError while a missing
  // class or constructor gives IllegalArgumentException.
  Local<jbyteArray> a(env, bytesOf(env, bytes, length));
  if (!a) {
    ThrowJavaException(env, kOutOfMemory, kText);
    return nullptr;
  }
  jobject result = env->NewObject(cls.get(), ctor, static_cast<jint>(type), a.get());
  return env->ExceptionCheck() ? nullptr : result;
}

jobject CreateMXNetworkAddress(JNIEnv* env, const DDCNETADDRESS* address) {
  if (address == nullptr) return nullptr;
  // The address bytes lie directly behind the record, so address + 1 points at the first of them.
  return CreateMXNetworkAddress(env, address->type, address->length,
                                reinterpret_cast<const uint8_t*>(address + 1));
}

DDCNETADDRESS* CreateDDCNetworkAddress(JNIEnv* env, jobject object) {
  constexpr const char* kText = "CreateDDCNetworkAddress";
  uint32_t type = 0;
  jbyteArray raw = nullptr;
  // A null object, or one without these fields, still leads to a block, with type 0 and length 0;
  // a failed lookup's error stays pending beside it.
  if (object != nullptr && !env->ExceptionCheck()) {
    Local<jclass> cls(env, env->GetObjectClass(object));
    jfieldID t = env->GetFieldID(cls.get(), "type", "I");
    jfieldID a = t != nullptr ? env->GetFieldID(cls.get(), "address", "[B") : nullptr;
    if (a != nullptr) {
      type = static_cast<uint32_t>(env->GetIntField(object, t));
      raw = static_cast<jbyteArray>(env->GetObjectField(object, a));
    }
  }
  // Held outside the branch above, because the array is still needed for its length and its bytes
  // after the class reference is gone.
  Local<jbyteArray> bytes(env, raw);
  const jsize n = bytes ? env->GetArrayLength(bytes.get()) : 0;
  // Record and bytes share one malloc'd block, the layout the reading function above expects, so a
  // single free releases both. An address of 6 bytes takes sizeof(DDCNETADDRESS) + 6.
  auto* block = static_cast<DDCNETADDRESS*>(std::malloc(sizeof(DDCNETADDRESS) + static_cast<size_t>(n)));
  if (block == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kText);
    return nullptr;
  }
  block->type = type;
  block->length = static_cast<uint32_t>(n);
  // Copies the bytes out of the Java array, so the block stays valid after the array's reference
  // is deleted.
  if (n != 0) env->GetByteArrayRegion(bytes.get(), 0, n, reinterpret_cast<jbyte*>(block + 1));
  return block;
}
