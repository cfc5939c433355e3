// Instance natives of tarvex.moxel.MXContext that resolve names and find
// servers: addresses of an entry, name to id, resolution (plain and with
// constraints), base-and-pattern resolution, and the ping.
#include <cstring>

#include "dirapi/connection.h"
#include "dirapi/resolve.h"
#include "jni/jni_util.h"
#include "names.h"
#include "tarvex_moxel_MXContext.h"

using moxl::ContextOf;
using moxl::kOutOfMemory;
using moxl::Local;
using moxl::ThrowIfFailed;

namespace {

// Bytes of the first buffer of the address look-up, and what each retry adds.
constexpr uint32_t kAddressBufferStep = 8192;
// The buffer grows by one step per try, so the eighth and last has 8 * 8192 = 65536 bytes.
constexpr int kAddressTries = 8;
// The ping reply buffer.
constexpr uint32_t kPingBufferSize = 776;

// A specifier and constraint record made for one call, released with it.
struct SpecHolder {
  // Zeroed, so the destructor is harmless when the conversion never filled it: the type then reads
  // as ES_NONE.
  ESpec spec{};
  ~SpecHolder() { ReleaseDDCESpec(&spec); }
};
// Null until filled, which the release function ignores, so every way out of a native can run the
// destructor.
struct ResolverHolder {
  DDCResolverConstraint* c = nullptr;
  ~ResolverHolder() { ReleaseDDCResolverConstraint(c); }
};
struct ResolveNameHolder {
  DDCResolveNameConstraint* c = nullptr;
  ~ResolveNameHolder() { ReleaseDDCResolveNameConstraint(c); }
};

// A name from Java into a 257-unit buffer, then one of the name calls.
void nameCall(JNIEnv* env, jobject self, jint flags, jobject dn, const char* op,
              int (*call)(DDCContext, uint32_t, const unicode*)) {
  unicode name[DDS_MAX_DN_UNITS];
  if (!moxl::ReadText(env, dn, name, DDS_MAX_DN_UNITS, op)) return;
  // The flags keep their bits when made unsigned. The name calls hand nothing back, so a failure
  // code turned into an exception is the only outcome Java sees.
  ThrowIfFailed(env, call(ContextOf(env, self), static_cast<uint32_t>(flags), name), op);
}

// Whether the address records and their bytes lie inside the buffer.
bool addressesInside(const uint8_t* buffer, size_t size, const DDCADDRESS* addresses, uint32_t count) {
  // With no records the pointer is not looked at and may be null.
  if (count == 0) return true;
  const auto* at = reinterpret_cast<const uint8_t*>(addresses);
  // The bounds come first, because the subtraction below would wrap for a pointer past the end.
  // Dividing the space left by the record size, rather than multiplying the count, keeps a huge
  // count from overflowing.
  if (at < buffer || at > buffer + size || reinterpret_cast<uintptr_t>(at) % alignof(DDCADDRESS) != 0 ||
      count > static_cast<size_t>(buffer + size - at) / sizeof(DDCADDRESS))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    const DDCADDRESS& a = addresses[i];
    if (a.size == 0 || a.data == nullptr) continue;
    // The size is compared with the space left, not added to the pointer. In a buffer of 8192
    // bytes, data at offset 8000 may have at most 192.
    if (a.data < buffer || a.data > buffer + size || a.size > static_cast<size_t>(buffer + size - a.data))
      return false;
  }
  return true;
}

jobject ping(JNIEnv* env, jobject self, uint32_t flags, const char* op) {
  // Looked up before the ping, so a missing class costs no request.
  Local<jclass> cls(env, env->FindClass(kMXPingInfoClass));
  if (!cls) {
    ThrowJavaException(env, moxl::kIllegalArgument, op);
    return nullptr;
  }
  // Aligned for the pointers among the slots, which the reader fetches at aligned addresses.
  alignas(8) uint8_t buffer[kPingBufferSize];
  // If the reply left its flags word unwritten it would read as 0, and GetMXPingInfo would then
  // take no field.
  std::memset(buffer, 0, sizeof buffer);
  if (ThrowIfFailed(env, DDCPingEx(ContextOf(env, self), flags, sizeof buffer, buffer), op)) return nullptr;
  return GetMXPingInfo(env, cls.get(), buffer, flags);
}

}  // namespace

JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_MXContext_getAddressesOfEntry(JNIEnv* env, jobject self,
                                                                               jobject constraints, jobject espec,
                                                                               jobject outputFlags) {
  constexpr const char* kOp = "getAddressesOfEntry";
  return moxl::Guarded(env, kOp, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    if (moxl::ThrowIfNull(env, espec, kOp)) return nullptr;
    const DDCContext handle = ContextOf(env, self);
    ResolverHolder constraint;
    constraint.c = CreateDDCResolverConstraint(env, constraints);
    // No return is needed here: CreateDDCESpec does nothing while an exception is pending, and the
    // one check after it covers both conversions.
    if (constraint.c == nullptr && !env->ExceptionCheck()) ThrowJavaException(env, kOutOfMemory, kOp);
    SpecHolder spec;
    CreateDDCESpec(env, espec, &spec.spec);
    if (env->ExceptionCheck()) return nullptr;
    uint32_t size = kAddressBufferStep;
    // Each try asks again from the start with a new, larger block; nothing is kept from the one
    // before.
    for (int tries = 1;; ++tries, size += kAddressBufferStep) {
      moxl::Block<uint8_t> buffer(static_cast<uint8_t*>(std::malloc(size)));
      if (buffer == nullptr) {
        ThrowJavaException(env, kOutOfMemory, kOp);
        return nullptr;
      }
      uint32_t count = 0, flags = 0;
      DDCADDRESS* addresses = nullptr;
      if (ThrowIfFailed(env,
                        DDCGetAddressesOfEntry(handle, constraint.c, &spec.spec, size, buffer.get(), &count,
                                               &addresses, &flags),
                        kOp))
        return nullptr;
      // On the last try the flag no longer causes a repeat: the addresses that fitted are
      // returned, and the flag itself reaches Java through outputFlags.
      if ((flags & DDC_ADDRESSES_MORE) != 0 && tries < kAddressTries) continue;
      // Must come before the records are used, since the pointer and count come from the call and
      // the Java objects are built straight from them.
      if (!addressesInside(buffer.get(), size, addresses, count)) {
        ThrowMXException(env, kOp, moxl::kOverrunCode);
        return nullptr;
      }
      Local<jclass> cls(env, env->FindClass(kMXAddressClass));
      if (!cls) {
        ThrowJavaException(env, moxl::kIllegalArgument, kOp);
        return nullptr;
      }
      Local<jobjectArray> array(env, env->NewObjectArray(static_cast<jsize>(count), cls.get(), nullptr));
      if (!array) {
        ThrowJavaException(env, kOutOfMemory, kOp);
        return nullptr;
      }
      for (uint32_t i = 0; i < count; ++i) {
        // The reference is dropped at each turn, so a long list does not fill the local reference
        // table.
        Local<jobject> a(env, CreateMXAddress(env, &addresses[i]));
        if (!a) return nullptr;
        env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), a.get());
      }
      // Written last, so a failure before this leaves the caller's object unchanged.
      SetMXInt(env, outputFlags, static_cast<jint>(flags));
      return env->ExceptionCheck() ? nullptr : array.release();
    }
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_nameToID(JNIEnv* env, jobject self, jint resolveFlags,
                                                            jobject dn) {
  nameCall(env, self, resolveFlags, dn, "nameToID", DDCNameToID);
}

// The tail of the name is JNI's encoding of the parameter types, needed because resolve is
// overloaded in Java: an int and a StringBuffer here.
JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_resolve__ILjava_lang_StringBuffer_2(JNIEnv* env, jobject self,
                                                                                       jint resolveFlags,
                                                                                       jobject dn) {
  nameCall(env, self, resolveFlags, dn, "resolve", DDCResolveName);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_resolve__Ltarvex_moxel_MXResolveNameConstraint_2Ltarvex_moxel_MXESpec_2(
    JNIEnv* env, jobject self, jobject constraint, jobject espec) {
  constexpr const char* kOp = "resolve (with Constraint)";
  if (moxl::ThrowIfNull(env, espec, kOp)) return;
  const DDCContext handle = ContextOf(env, self);
  ResolveNameHolder c;
  c.c = CreateDDCResolveNameConstraint(env, constraint);
  // Falls through to the shared check below, as in getAddressesOfEntry; past that check the record
  // is never null.
  if (c.c == nullptr && !env->ExceptionCheck()) ThrowJavaException(env, kOutOfMemory, kOp);
  SpecHolder spec;
  CreateDDCESpec(env, espec, &spec.spec);
  if (env->ExceptionCheck()) return;
  ThrowIfFailed(env, DDCResolveNameWithConstraint(handle, c.c, &spec.spec), kOp);
}

JNIEXPORT jstring JNICALL Java_tarvex_moxel_MXContext_resolvePattern(JNIEnv* env, jobject self, jint resolveFlags,
                                                                     jstring pattern) {
  constexpr const char* kOp = "resolvePattern";
  unicode text[DDS_MAX_DN_UNITS];
  if (!moxl::ReadText(env, pattern, text, DDS_MAX_DN_UNITS, kOp)) return nullptr;
  unicode result[DDS_MAX_DN_UNITS];
  std::memset(result, 0, sizeof result);
  const int rc = DDCResolveBaseAndPattern(ContextOf(env, self), static_cast<uint32_t>(resolveFlags), text, result);
  // Ends the text inside the buffer even if the call filled all of it.
  result[DDS_MAX_DN_UNITS - 1] = 0;
  // After a failure the string would be made with the exception pending:
  // the caller ignores the result then.
  if (ThrowIfFailed(env, rc, kOp)) return nullptr;
  return moxl::NewUString(env, result);
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_MXContext_ping__(JNIEnv* env, jobject self) {
  return ping(env, self, DDC_PING_ALL, "ping");
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_MXContext_ping__J(JNIEnv* env, jobject self, jlong pingInfoFlags) {
  const uint32_t flags = moxl::Low32(pingInfoFlags);
  // A request for nothing beyond the flags word, such as 0, gets null without an exception and
  // without a ping.
  if ((flags & ~DDC_PING_FLAGS) == 0) return nullptr;
  // The flags word is added to each request because the decoder needs it to know which fields the
  // reply holds.
  return ping(env, self, flags | DDC_PING_FLAGS, "ping(pingInfoFlags)");
}
