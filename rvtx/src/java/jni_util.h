// JNI helpers of the Java driver host: local text to and from Java strings,
// and pending-exception checks. No function here throws a C++ exception or
// leaves a Java exception pending unless it says so.
#ifndef RVTX_JAVA_JNI_UTIL_H
#define RVTX_JAVA_JNI_UTIL_H

#include <jni.h>

#include <string>

namespace rvtx_java {

// A new Java string from local text (converted from the current code page
// to 16-bit text); null, with no exception pending, when the text cannot be
// converted or the string cannot be made.
jstring newJavaString(JNIEnv* env, const char* text);

// The local text of a Java string; a character without a counterpart in the
// code page becomes '?'. False, with no exception pending, when the string
// cannot be read (null string, out of memory).
bool localText(JNIEnv* env, jstring text, std::string& out);

// Clears a pending exception; true when there was one. With `description`
// the exception's toString() is stored there (or "unknown exception").
bool takeException(JNIEnv* env, std::string* description = nullptr);

// Leaves a new exception of the class (e.g. "java/lang/IllegalStateException")
// pending with the message. Any exception pending before is cleared first.
void throwJava(JNIEnv* env, const char* className, const char* message);

// Deletes a local reference when there is one.
inline void deleteLocal(JNIEnv* env, jobject ref) {
  if (ref != nullptr) env->DeleteLocalRef(ref);
}

}  // namespace rvtx_java

#endif
