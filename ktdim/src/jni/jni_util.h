// Small JNI helpers of the module's natives.
#ifndef KTDIM_JNI_JNI_UTIL_H
#define KTDIM_JNI_JNI_UTIL_H

#include <jni.h>

// Texts returned as pointers are new arrays the caller releases with
// delete[]; they are never null.
class JNIUtil {
 public:
  // The string's modified UTF-8 form, terminated; "" for a null string or
  // when it cannot be read (the machine's exception then cleared).
  static char* getStringText(JNIEnv* env, jstring s);
  // The string's 16-bit units, terminated; empty likewise.
  static unsigned short* getStringWideText(JNIEnv* env, jstring s);
  // The throwable's message, or null. A pending exception is cleared first.
  static jstring getThrowableString(JNIEnv* env, jthrowable t);
  static char* getThrowableMessage(JNIEnv* env, jthrowable t);
  static unsigned short* getThrowableWideMessage(JNIEnv* env, jthrowable t);
  // Sets the Java system property `name` to `value`; false (nothing
  // pending) when it cannot.
  static bool setProperty(JNIEnv* env, const unsigned short* name, const unsigned short* value);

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
