// Instance natives of tarvex.moxel.MXContext on the context's own settings:
// name form, identity, context information and login method.
#include "jni/jni_util.h"
#include "dirapi/session.h"
#include "tarvex_moxel_MXContext.h"

using moxl::ContextOf;
using moxl::ThrowIfFailed;

JNIEXPORT jint JNICALL Java_tarvex_moxel_MXContext_getNameForm(JNIEnv* env, jobject self) {
  const int rc = DDCContextNameForm(ContextOf(env, self));
  ThrowIfFailed(env, rc, "getNameForm");
  return rc;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setNameForm(JNIEnv* env, jobject self, jint nameForm) {
  ThrowIfFailed(env, DDCSetContextNameForm(ContextOf(env, self), nameForm), "setNameForm");
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_MXContext_getIdentity(JNIEnv* env, jobject self) {
  int32_t identity = 0;
  ThrowIfFailed(env, DDCGetContextIdentity(ContextOf(env, self), &identity), "getIdentity");
  return 0;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setIdentity(JNIEnv* env, jobject self, jint idHandle) {
  ThrowIfFailed(env, DDCSetContextIdentity(ContextOf(env, self), idHandle), "setIdentity");
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_getInfo(JNIEnv* env, jobject self, jobject taskID,
                                                           jobject connection) {
  uint32_t task = 0, conn = 0;
  if (ThrowIfFailed(env, DDCGetContextInfo(ContextOf(env, self), &task, &conn), "getInfo")) return;
  SetMXInt(env, taskID, static_cast<jint>(task));
  SetMXInt(env, connection, static_cast<jint>(conn));
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_vekLogin(JNIEnv* env, jobject self, jint methodHandle) {
  ThrowIfFailed(env, DDCVEKLogin(ContextOf(env, self), methodHandle), "vekLogin");
}
