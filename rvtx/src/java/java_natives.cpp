// JNI entry points of the Java loader class: each converts its arguments,
// calls one exported function of rvtx and converts the result. Nothing
// thrown natively leaves these frames.
#include "java/java_natives.h"

#include <openssl/crypto.h>

#include <vector>

#include "java/jni_util.h"
#include "rvtx/hybrid_loader.h"

namespace rvtx_java {

namespace {

// Connects the native methods of the Java class to rvtx's exported functions. bindNatives must
// succeed before Java calls one of them; after that the virtual machine enters the small functions
// here directly. The password methods share put and get, which move the bytes through a native
// copy and wipe it once it has been used. Text arguments go through localText inside guarded,
// which turns a C++ exception into a Java one.
const char kIllegalArgument[] = "java/lang/IllegalArgumentException";
const char kIOException[] = "java/io/IOException";

// Runs the body of a native; a native exception (out of memory, in practice)
// becomes a pending java.lang.Error instead of crossing the JNI frame.
template <class Body>
void guarded(JNIEnv* env, Body body) {
  try {
    body();
  } catch (...) {
    // throwJava first clears whatever is pending, so this Error replaces an earlier Java
    // exception.
    throwJava(env, "java/lang/Error", "Native failure in the Java loader's support functions");
  }
}

jboolean JNICALL nativeIsInitialized(JNIEnv*, jclass) {
  return isInitialized() ? JNI_TRUE : JNI_FALSE;
}

// An instance method, unlike the others, so it receives the Java loader object itself and can pass
// it on to the command loop.
void JNICALL nativeCommandLoop(JNIEnv* env, jobject self) { commandLoop(env, self); }

// Copies a Java byte array for a put; false (with an exception pending) for
// a null, empty or oversized array.
bool copyData(JNIEnv* env, jbyteArray data, std::vector<unsigned char>& out) {
  if (data == nullptr) {
    throwJava(env, kIllegalArgument, "Password data is null");
    return false;
  }
  const jsize length = env->GetArrayLength(data);
  if (env->ExceptionCheck()) return false;
  // Tested before the resize, so the array's length cannot force a huge allocation: 1048576 bytes
  // are accepted, 1048577 are not.
  if (length <= 0 || length > kMaxPasswordData) {
    throwJava(env, kIllegalArgument, "Password data is empty or too long");
    return false;
  }
  out.resize(static_cast<size_t>(length));
  env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(out.data()));
  // GetByteArrayRegion returns nothing; a pending exception is its only sign of failure.
  return !env->ExceptionCheck();
}

void put(JNIEnv* env, jbyteArray data, int (*store)(const unsigned char*, int)) {
  guarded(env, [&] {
    std::vector<unsigned char> bytes;
    if (!copyData(env, data, bytes)) return;
    const int rc = store(bytes.data(), static_cast<int>(bytes.size()));
    // The wipe stands before the test of rc, so the copy is cleared whether or not the store
    // succeeded.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (rc != 0) throwJava(env, kIOException, "Unable to store password data");
  });
}

// Null has two meanings for Java: with no exception pending there was no data, and with one
// pending the array could not be made or filled. The native buffer is released on both ways out.
jbyteArray get(JNIEnv* env, unsigned char* (*read)(int&)) {
  int length = 0;
  unsigned char* data = read(length);
  // freeJavaPasswordData accepts null, so a missing buffer and one with an unusable length can
  // share this exit.
  if (data == nullptr || length <= 0 || length > kMaxPasswordData) {
    freeJavaPasswordData(data, length);
    return nullptr;
  }
  jbyteArray result = env->NewByteArray(length);
  if (result != nullptr && !env->ExceptionCheck()) {
    env->SetByteArrayRegion(result, 0, length, reinterpret_cast<const jbyte*>(data));
    if (env->ExceptionCheck()) {
      // DeleteLocalRef is among the few JNI calls allowed while an exception is pending; the
      // exception stays for Java to see.
      env->DeleteLocalRef(result);
      result = nullptr;
    }
  }
  freeJavaPasswordData(data, length);
  return result;  // null with OutOfMemoryError pending when it could not be made
}

void JNICALL nativePutLoaderData(JNIEnv* env, jclass, jbyteArray data) {
  put(env, data, putJavaLoaderPasswordData);
}
jbyteArray JNICALL nativeGetLoaderData(JNIEnv* env, jclass) {
  return get(env, getJavaLoaderPasswordData);
}
void JNICALL nativePutDriverData(JNIEnv* env, jclass, jbyteArray data) {
  put(env, data, putJavaDriverObjectPasswordData);
}
jbyteArray JNICALL nativeGetDriverData(JNIEnv* env, jclass) {
  return get(env, getJavaDriverObjectPasswordData);
}

void JNICALL nativeTraceString(JNIEnv* env, jclass, jstring text, jboolean isError) {
  if (text == nullptr) return;
  guarded(env, [&] {
    std::string local;
    // localText leaves no exception behind, so a text that cannot be read is dropped without Java
    // noticing.
    if (!localText(env, text, local)) return;
    traceString(local.c_str(), isError == JNI_TRUE);
  });
}

void JNICALL nativeWriteToLog(JNIEnv* env, jclass, jstring driver, jstring thread,
                              jstring object, jint level, jstring message) {
  guarded(env, [&] {
    std::string d, t, o, m;
    // A null value is written as empty text, like the native callers' nulls.
    if (driver != nullptr && !localText(env, driver, d)) return;
    // One argument that cannot be read drops the whole record, not just its own field.
    if (thread != nullptr && !localText(env, thread, t)) return;
    if (object != nullptr && !localText(env, object, o)) return;
    if (message != nullptr && !localText(env, message, m)) return;
    writeToLog(d.c_str(), t.c_str(), o.c_str(), static_cast<int>(level), m.c_str());
  });
}

void JNICALL nativeForceQuit(JNIEnv*, jclass) { forceQuit(); }

}  // namespace

bool bindNatives(JNIEnv* env, jclass cls, std::string& error) {
  // JNINativeMethod declares its name and signature as plain char pointers, so they are kept in
  // writable arrays instead of string literals.
  static char n0[] = "isInitialized", s0[] = "()Z";
  static char n1[] = "commandLoop", s1[] = "()V";
  static char n2[] = "putJavaLoaderPasswordData", s2[] = "([B)V";
  static char n3[] = "getJavaLoaderPasswordData", s3[] = "()[B";
  static char n4[] = "putJavaDriverObjectPasswordData", s4[] = "([B)V";
  static char n5[] = "getJavaDriverObjectPasswordData", s5[] = "()[B";
  static char n6[] = "traceString", s6[] = "(Ljava/lang/String;Z)V";
  // The signature must match the Java declaration exactly: three strings, an int (I), a fourth
  // string, and no result (V). The C++ function takes the same order after env and the class.
  static char n7[] = "writeToLog",
              s7[] = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ILjava/lang/String;)V";
  static char n8[] = "forceQuit", s8[] = "()V";
  const JNINativeMethod methods[] = {
      {n0, s0, reinterpret_cast<void*>(&nativeIsInitialized)},
      {n1, s1, reinterpret_cast<void*>(&nativeCommandLoop)},
      {n2, s2, reinterpret_cast<void*>(&nativePutLoaderData)},
      {n3, s3, reinterpret_cast<void*>(&nativeGetLoaderData)},
      {n4, s4, reinterpret_cast<void*>(&nativePutDriverData)},
      {n5, s5, reinterpret_cast<void*>(&nativeGetDriverData)},
      {n6, s6, reinterpret_cast<void*>(&nativeTraceString)},
      {n7, s7, reinterpret_cast<void*>(&nativeWriteToLog)},
      {n8, s8, reinterpret_cast<void*>(&nativeForceQuit)},
  };
  const jint count = static_cast<jint>(sizeof methods / sizeof methods[0]);
  if (env->RegisterNatives(cls, methods, count) != JNI_OK || env->ExceptionCheck()) {
    // The exception is cleared and its text moved to error. When only the return code reported a
    // failure, error is left untouched, so the fixed text below appears only if the caller passed
    // in an empty string.
    takeException(env, &error);
    if (error.empty()) error = "RegisterNatives failed";
    return false;
  }
  return true;
}

}  // namespace rvtx_java
