// Small JNI helpers of the module's natives.
#ifndef KTDIM_JNI_JNI_UTIL_H
#define KTDIM_JNI_JNI_UTIL_H

#include <jni.h>

class JNIUtil {
 public:
  // Leaves a new exception of `className` with `message` (16-bit text, may
  // be null for none) pending. A class or constructor that cannot be found
  // gives a java/lang/RuntimeException instead; the lookup's own exception
  // is cleared first.
  static void throwJavaException(JNIEnv* env, const char* className, const unsigned short* message);
  JNIUtil() = delete;
};

class NativeUtil {
 public:
  // A pending KTDException "Exception caused by: " and `context`, cut to
  // 1023 units.
  static void passNativeException(JNIEnv* env, const unsigned short* context);
  // A pending com/tarvex/qel/vantix/engine/KTDException with `message`.
  static void throwKTDException(JNIEnv* env, const unsigned short* message);
  NativeUtil() = delete;
};

#endif
