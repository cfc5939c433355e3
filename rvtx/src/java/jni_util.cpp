// Text conversion and exception checks for the Java driver host.
#include "java/jni_util.h"

#include <limits.h>
#include <string.h>

#include <vector>

#include <openssl/crypto.h>

#include "platform/plat_ucsfunc.h"

namespace rvtx_java {

namespace {

// Longest Java text taken over into local text; the rest is cut. Trace and
// log records are far shorter.
constexpr jsize kMaxJavaTextUnits = 1 << 20;

// Java text holds a character above U+FFFF as two units, a high one followed by a low one;
// U+1F600, for example, is D83D DE00. The two ranges do not overlap, so a unit's role is known
// without its neighbours.
bool isHigh(jchar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(jchar c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

jstring newJavaString(JNIEnv* env, const char* text) {
  if (text == nullptr) text = "";
  const size_t bytes = strlen(text);
  // Keeps the byte count within int for the conversion call, with room for the terminator.
  if (bytes > static_cast<size_t>(INT_MAX - 1)) return nullptr;
  // A local character never takes fewer bytes than 16-bit units.
  std::vector<unicode> units(bytes + 1, 0);
  const int count = locs2unis(units.data(), text, static_cast<int>(bytes));
  jstring result = nullptr;
  if (count >= 0) {
    result = env->NewString(reinterpret_cast<const jchar*>(units.data()), count);
    // A failed NewString leaves an exception pending, which is cleared here so that the caller has
    // only null to check.
    if (takeException(env)) result = nullptr;
  }
  // The text may be a password.
  OPENSSL_cleanse(units.data(), units.size() * sizeof(unicode));
  return result;
}

bool localText(JNIEnv* env, jstring text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  jsize length = env->GetStringLength(text);
  if (takeException(env) || length < 0) return false;
  // The cut counts units, so it may split a pair; the high unit left at the end is then converted
  // alone.
  if (length > kMaxJavaTextUnits) length = kMaxJavaTextUnits;
  std::vector<jchar> units(static_cast<size_t>(length) + 1, 0);
  env->GetStringRegion(text, 0, length, units.data());
  if (takeException(env)) return false;
  out.reserve(static_cast<size_t>(length));
  // Converting one character at a time limits a failure to a single '?'. For the units 'A', D83D,
  // DE00, 'B' the index runs 0, 1, 3 and ends at 4.
  for (jsize i = 0; i < length;) {
    unicode one[3] = {units[i], 0, 0};
    jsize used = 1;
    if (isHigh(units[i]) && i + 1 < length && isLow(units[i + 1])) {
      one[1] = units[i + 1];
      used = 2;
    }
    char buf[MB_LEN_MAX + 1];
    // A zero unit would look like the end of the text to the converter, so it is turned into '?'
    // without a call.
    int n = one[0] == 0 ? -1 : unis2locs(buf, one, 1);
    if (n > 0 && n <= MB_LEN_MAX) out.append(buf, static_cast<size_t>(n));
    else out.push_back('?');
    i += used;
  }
  return true;
}

bool takeException(JNIEnv* env, std::string* description) {
  if (!env->ExceptionCheck()) return false;
  jthrowable thrown = env->ExceptionOccurred();
  // Must come before the calls below, since most JNI functions may not be used while an exception
  // is pending.
  env->ExceptionClear();
  if (description != nullptr) {
    *description = "unknown exception";
    if (thrown != nullptr) {
      jclass cls = env->GetObjectClass(thrown);
      jmethodID toString =
          cls != nullptr ? env->GetMethodID(cls, "toString", "()Ljava/lang/String;") : nullptr;
      if (env->ExceptionCheck()) {
        env->ExceptionClear();
        toString = nullptr;
      }
      if (toString != nullptr) {
        jstring text = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
        if (env->ExceptionCheck()) {
          env->ExceptionClear();
        } else if (text != nullptr) {
          std::string local;
          // localText calls takeException without a description, so this indirect recursion stops
          // after one level.
          if (localText(env, text, local)) *description = local;
        }
        deleteLocal(env, text);
      }
      deleteLocal(env, cls);
    }
  }
  deleteLocal(env, thrown);
  return true;
}

void throwJava(JNIEnv* env, const char* className, const char* message) {
  // FindClass may not be called with an exception pending.
  if (env->ExceptionCheck()) env->ExceptionClear();
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;  // FindClass left its own error pending
  env->ThrowNew(cls, message);
  env->DeleteLocalRef(cls);
}

}  // namespace rvtx_java
