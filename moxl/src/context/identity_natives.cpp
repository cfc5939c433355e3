// Instance natives of tarvex.moxel.MXContext on identity: authentication,
// the console operator, passwords, key pairs, the identity's name and
// rights, login and logout, public keys.
#include <cstring>

#include "dirapi/client.h"
#include "dirapi/login.h"
#include "dirapi/session.h"
#include "jni/jni_util.h"
#include "password.h"
#include "tarvex_moxel_MXContext.h"

using moxl::ContextOf;
using moxl::kOutOfMemory;
using moxl::ThrowIfFailed;

namespace {

// The same constant sizes the block, tells DDCGetPublicKey how much room it has and bounds the
// length it reports, so the three cannot drift apart.
constexpr uint32_t kPublicKeyBytes = 1024;

// A copy of a byte[] in a new block (at least one byte); null when it
// cannot be had (nothing thrown).
uint8_t* copyOf(JNIEnv* env, jbyteArray array) {
  const jsize n = env->GetArrayLength(array);
  // malloc(0) may return null, which the callers would take for a failed allocation, so an empty
  // array still asks for one byte.
  auto* copy = static_cast<uint8_t*>(std::malloc(n > 0 ? static_cast<size_t>(n) : 1));
  if (copy != nullptr && n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(copy));
  return copy;
}

// A login-like call with one password: a null password does nothing, one
// whose bytes cannot be had is thrown with code 555.
void withPassword(JNIEnv* env, jobject self, jstring password, const char* op,
                  int (*call)(DDCContext, const char*)) {
  const DDCContext handle = ContextOf(env, self);
  Password p(env, password);
  // Password reads nothing while an exception is pending, so one left by ContextOf ends here too
  // and stays as it was. Without this test the next branch would throw a second exception over it.
  if (!p.given() || env->ExceptionCheck()) return;
  // A string was given but no bytes came of it. Password clears the exception of a failed copy
  // itself, so nothing is pending when this one is thrown.
  if (p.get() == nullptr) {
    ThrowMXException(env, op, moxl::kUnreadableCode);
    return;
  }
  // p lives until the function returns, so the bytes stay valid during the call and are wiped only
  // after its result has been handled.
  ThrowIfFailed(env, call(handle, p.get()), op);
}

}  // namespace

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_authenticate__(JNIEnv* env, jobject self) {
  ThrowIfFailed(env, DDCAuthenticateConnection(ContextOf(env, self)), "authenticate");
}

// The name's ending is JNI's encoding of the parameter types: _3B stands for byte[], and the
// overload without parameters ends in a bare double underscore. A change of the Java signature has
// to be repeated here, or the method no longer links.
JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_authenticate___3B(JNIEnv* env, jobject self,
                                                                     jbyteArray serverCertificate) {
  constexpr const char* kOp = "authenticate (with key)";
  // The null test must come first, because GetArrayLength needs a real array. An empty certificate
  // is refused like a missing one, with code 0.
  if (serverCertificate == nullptr || env->GetArrayLength(serverCertificate) == 0) {
    ThrowMXException(env, "authenticate (with key) No server certificate specified", 0);
    return;
  }
  const DDCContext handle = ContextOf(env, self);
  moxl::Block<uint8_t> copy(copyOf(env, serverCertificate));
  // copyOf reports failure only by returning null, so the Java exception has to be raised here.
  if (copy == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kOp);
    return;
  }
  ThrowIfFailed(env, DDCAuthenticateConnectionWithKey(handle, copy.get()), kOp);
}

JNIEXPORT jboolean JNICALL Java_tarvex_moxel_MXContext_checkConsoleOperator(JNIEnv* env, jobject self,
                                                                            jstring userDN) {
  // A missing name answers false without an exception, before any buffer is filled.
  if (userDN == nullptr) return JNI_FALSE;
  unicode name[DDS_CONTEXT_NAME_UNITS];
  if (!moxl::ReadText(env, userDN, name, DDS_CONTEXT_NAME_UNITS, "checkConsoleOperator")) return JNI_FALSE;
  // The library's code is not turned into an exception: 0 gives true and every other code false. A
  // caller therefore cannot tell a user without the right from a check that failed.
  return DDCCheckConsoleOperator(ContextOf(env, self), name) == 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_changePassword(JNIEnv* env, jobject self, jstring oldPassword,
                                                                  jstring newPassword) {
  const DDCContext handle = ContextOf(env, self);
  Password before(env, oldPassword);
  Password after(env, newPassword);
  // This has to precede the null test: with an exception pending from ContextOf both holders are
  // empty, and the branch below would throw another one on top.
  if (env->ExceptionCheck()) return;
  // Unlike withPassword, a null string is an error here, and it shares message and code 0 with an
  // unreadable one. An empty string passes: its UTF length 0 gives a one-byte block holding just
  // the terminator, so get() is not null.
  if (before.get() == nullptr || after.get() == nullptr) {
    ThrowMXException(env, "changePassword One or both passwords missing", 0);
    return;
  }
  ThrowIfFailed(env, DDCChangePassword(handle, before.get(), after.get()), "changePassword");
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_generateKeyPair(JNIEnv* env, jobject self, jstring password) {
  // The library function goes in as a pointer and must keep the shape int(DDCContext, const
  // char*). A null password means that no key pair is made and nothing is thrown.
  withPassword(env, self, password, "generateKeyPair", DDCGenerateKeyPair);
}

JNIEXPORT jstring JNICALL Java_tarvex_moxel_MXContext_getIdentityName(JNIEnv* env, jobject self) {
  unicode name[DDS_CONTEXT_NAME_UNITS];
  std::memset(name, 0, sizeof name);
  if (ThrowIfFailed(env, DDCGetContextIdentityName(ContextOf(env, self), name), "getIdentityName")) return nullptr;
  // NewUString gets no length, so the last unit is forced to zero to end the text inside the
  // buffer even if the library filled all of it.
  name[DDS_CONTEXT_NAME_UNITS - 1] = 0;
  return moxl::NewUString(env, name);
}

JNIEXPORT jlong JNICALL Java_tarvex_moxel_MXContext_getEffectivePrivileges(JNIEnv* env, jobject self,
                                                                           jstring trusteeDN, jstring attributeName) {
  constexpr const char* kOp = "getEffectivePrivileges";
  unicode trustee[DDS_CONTEXT_NAME_UNITS], attribute[DDS_CONTEXT_NAME_UNITS];
  // The second text is read only if the first succeeded, so a failure on the trustee leaves at
  // once with the 0 that Java ignores when an exception is pending.
  if (!moxl::ReadText(env, trusteeDN, trustee, DDS_CONTEXT_NAME_UNITS, kOp) ||
      !moxl::ReadText(env, attributeName, attribute, DDS_CONTEXT_NAME_UNITS, kOp))
    return 0;
  uint32_t privileges = 0;
  if (ThrowIfFailed(env, DDCGetEffectivePrivileges(ContextOf(env, self), trustee, attribute, &privileges), kOp))
    return 0;
  return moxl::Widen(privileges);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_login__Ljava_lang_String_2(JNIEnv* env, jobject self,
                                                                              jstring password) {
  withPassword(env, self, password, "login", DDCLogin);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_login__(JNIEnv* env, jobject self) {
  // This overload needs no password, and its operation text differs from that of login(String), so
  // messages show which of the two failed.
  ThrowIfFailed(env, DDCLoginAsPublic(ContextOf(env, self)), "Login (as public)");
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_logout(JNIEnv* env, jobject self) {
  ThrowIfFailed(env, DDCLogout(ContextOf(env, self)), "logout");
}

JNIEXPORT jbyteArray JNICALL Java_tarvex_moxel_MXContext_getPublicKey(JNIEnv* env, jobject self) {
  constexpr const char* kOp = "getPublicKey";
  moxl::Block<uint8_t> key(static_cast<uint8_t*>(std::calloc(1, kPublicKeyBytes)));
  if (key == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kOp);
    return nullptr;
  }
  uint32_t length = 0;
  if (ThrowIfFailed(env, DDCGetPublicKey(ContextOf(env, self), kPublicKeyBytes, &length, key.get()), kOp))
    return nullptr;
  // The reported length is checked before it is used to copy: 1024 still fits the block, while
  // 1025 would read one byte past it and is thrown as an overrun instead.
  if (length > kPublicKeyBytes) {
    ThrowMXException(env, kOp, moxl::kOverrunCode);
    return nullptr;
  }
  // A length of 0 gives an empty array, not null. Null comes back only with an exception, here the
  // one NewByteArray leaves when it cannot allocate.
  jbyteArray a = env->NewByteArray(static_cast<jsize>(length));
  if (a != nullptr && length != 0)
    env->SetByteArrayRegion(a, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte*>(key.get()));
  return a;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setPublicKey(JNIEnv* env, jobject self, jbyteArray certificate) {
  constexpr const char* kOp = "setPublicKey";
  // A null certificate is ignored without an exception, whereas authenticate with a key throws for
  // one.
  if (certificate == nullptr) return;
  const DDCContext handle = ContextOf(env, self);
  moxl::Block<uint8_t> copy(copyOf(env, certificate));
  if (copy == nullptr) {
    // One exception, the argument one: none other is left pending under it.
    ThrowJavaException(env, moxl::kIllegalArgument, kOp);
    return;
  }
  ThrowIfFailed(env, DDCSetPublicKey(handle, copy.get()), kOp);
}

JNIEXPORT jboolean JNICALL Java_tarvex_moxel_MXContext_verifyPassword(JNIEnv* env, jobject self, jstring password) {
  const DDCContext handle = ContextOf(env, self);
  Password p(env, password);
  // A null password, an unreadable one and a pending exception from ContextOf all end as false,
  // and nothing new is thrown.
  if (p.get() == nullptr || env->ExceptionCheck()) return JNI_FALSE;
  // As with the console operator, any nonzero code becomes false, so a failed call looks the same
  // as a wrong password.
  return DDCVerifyPassword(handle, p.get()) == 0 ? JNI_TRUE : JNI_FALSE;
}
