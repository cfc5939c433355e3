// Natives whose bridges are not built yet: each leaves a KTDException.
#include "jni/jni_util.h"
#include "jni/natives.h"

namespace {
// Each exported native here has the same body: it calls notYet, which asks NativeUtil to raise a
// Java exception with the text "not available", and then returns at once. A JNI throw only marks
// the exception as pending and does not unwind the C++ frame, so each function still needs its own
// return. The natives ignore their arguments and share no state, so they can be called in any
// order.
void notYet(JNIEnv* env) { NativeUtil::throwKTDException(env, reinterpret_cast<const unsigned short*>(u"not available")); }
}  // namespace

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getPublicationShim(JNIEnv* env, jobject, jlong) {
  notYet(env);
  // With an exception pending, Java sees the exception when the native returns and never receives
  // this 0.
  return 0;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSubscriptionShim(JNIEnv* env, jobject, jlong) {
  notYet(env);
  return 0;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_init(JNIEnv* env, jobject, jlong, jobject) {
  notYet(env);
  return 0;
}

// Returns a jlong rather than an object, so the 0 is a number here; no native object is created
// behind it.
extern "C" JNIEXPORT jlong JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_nativeConstructor(JNIEnv* env, jobject, jstring, jlongArray) {
  notYet(env);
  return 0;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_shutdown(JNIEnv* env, jobject, jlong, jobject) {
  notYet(env);
  return 0;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSchema(JNIEnv* env, jobject, jlong, jobject) {
  notYet(env);
  return 0;
}

// With no return value, the pending exception is the only sign to Java that nothing was destroyed.
extern "C" JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_NativeDriverShim_destroy(JNIEnv* env, jobject, jlong, jlong) {
  notYet(env);
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativePublicationShim_init(JNIEnv* env, jobject, jlong, jobject) {
  notYet(env);
  return 0;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativePublicationShim_start(JNIEnv* env, jobject, jlong, jobject) {
  notYet(env);
  return 0;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeQuery_query(JNIEnv* env, jobject, jlong, jobject) {
  notYet(env);
  return 0;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_execute(JNIEnv* env, jobject, jlong, jobject, jobject) {
  notYet(env);
  return 0;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_init(JNIEnv* env, jobject, jlong, jobject) {
  notYet(env);
  return 0;
}










