// What every native of the directory client bridge shares: the context
// handle of an MXContext, Java exceptions, holders, 16-bit text and text
// lists, time stamps, and the holders of local references and buffers.
//
// Conventions of every function here:
// - No class, field or method id is kept beyond the call that looked it up.
// - A function that finds a Java exception pending when it is called makes
//   no JNI call and returns its failure value (null, -1, false); the
//   exception stays for the caller. ThrowJavaException and ThrowMXException
//   are the exceptions: they replace a pending exception with theirs.
// - A lookup of a class, field or method that fails leaves the machine's
//   own error pending, unless the description says otherwise.
// - Memory handed back (texts, lists) is allocated with malloc; the caller
//   frees it (free, ReleaseUnicodeStringArray).
// - Local references made along the way are deleted; references returned
//   are local references of the calling native.
// The JNI environment is the calling thread's; nothing here keeps state.
#ifndef MOXL_JNI_JNI_UTIL_H
#define MOXL_JNI_JNI_UTIL_H

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dirapi/types.h"

namespace moxl {

// Class names the bridge throws or builds.
constexpr const char* kMXExceptionClass = "tarvex/moxel/MXException";
constexpr const char* kNullPointer = "java/lang/NullPointerException";
constexpr const char* kIllegalArgument = "java/lang/IllegalArgumentException";
constexpr const char* kOutOfMemory = "java/lang/OutOfMemoryError";

// A code the bridge throws when the library reports more than the buffer
// it was given holds (a count or size past the buffer's end).
constexpr int kOverrunCode = -255;
// The code of a password or name whose characters cannot be had.
constexpr int kUnreadableCode = 555;

// A local reference, deleted when the holder goes (also with an exception
// pending, which DeleteLocalRef allows).
template <class T>
class Local {
 public:
  Local(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~Local() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // Gives the reference up to the caller.
  T release() {
    T r = ref_;
    ref_ = nullptr;
    return r;
  }

 private:
  JNIEnv* env_;
  T ref_;
};

// A malloc'd block, freed when the holder goes.
struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Block = std::unique_ptr<T, FreeBlock>;

// The lookups of one native call that converts many objects of the same
// few classes (a read into MXValue[]): while a scope lives on the calling
// thread, FindConstructor looks each class and constructor up once and the
// scope keeps the class reference; without one, every call looks them up.
// Nothing is kept beyond the scope, which ends with the native's call.
class LookupScope {
 public:
  explicit LookupScope(JNIEnv* env);
  ~LookupScope();
  LookupScope(const LookupScope&) = delete;
  LookupScope& operator=(const LookupScope&) = delete;

 private:
  friend bool FindConstructor(JNIEnv*, const char*, const char*, jclass*, jmethodID*);
  struct Entry;
  JNIEnv* env_;
  LookupScope* outer_;
  std::unique_ptr<std::vector<Entry>> entries_;
};
// The class `className` and its constructor of `signature`: true when the
// caller owns *cls (a new local reference it deletes), false when a scope
// does. *cls or *ctor null when the lookup failed (its error pending).
bool FindConstructor(JNIEnv* env, const char* className, const char* signature, jclass* cls, jmethodID* ctor);

// Runs a native's body; a C++ exception that escapes it (an allocation
// inside the standard library) becomes OutOfMemoryError with the
// operation's text, and the native returns `failed`.
template <class R, class F>
R Guarded(JNIEnv* env, const char* operation, R failed, F&& body) noexcept;
template <class F>
void GuardedVoid(JNIEnv* env, const char* operation, F&& body) noexcept;

}  // namespace moxl

// --- the shared functions of every native ---

// The int fields "handle" and "epoch" of the object's class into *handle
// and *epoch (epoch may be null). A null object, or a class that lacks
// either field, gives the handle -1 and the epoch 0; the failed lookup is
// cleared, so that the call the handle is for still happens.
void GetContextHandle(JNIEnv* env, jobject object, DDCContext* handle, int32_t* epoch);

// Throws a new object of `className` (JNI form, "java/lang/OutOfMemoryError")
// made with (String) from `message`, or with () when message is null.
// 0 thrown; 1 class missing; 2 constructor missing; 3 the message string
// could not be made; 4 the object could not be made (1 to 4 leave the
// machine's error pending instead).
int ThrowJavaException(JNIEnv* env, const char* className, const char* message);
// Throws MXException(operation, code); results as above.
int ThrowMXException(JNIEnv* env, const char* operation, int code);

// The int field "value" of an MXInt holder: Set does nothing and Get
// returns -1 when the holder is null or its class lacks the field.
void SetMXInt(JNIEnv* env, jobject holder, jint value);
jint GetMXInt(JNIEnv* env, jobject holder);
// The same for the long field "value" of an MXLong.
void SetMXLong(JNIEnv* env, jobject holder, jlong value);
jlong GetMXLong(JNIEnv* env, jobject holder);

// Copies the text of a String or StringBuffer (through its length() and
// getChars) into `buffer` of `capacity` units with a terminating 0 unit
// and returns buffer; null (buffer empty) when it cannot. A text that
// needs more than `capacity` units is not copied: null, and *tooLong set
// when given (nothing thrown).
unicode* GetUnicodeString(JNIEnv* env, jobject text, unicode* buffer, size_t capacity,
                          bool* tooLong = nullptr);
// Replaces the whole contents of a StringBuffer with the text (setLength(0),
// append). A missing method or string ends it silently where it is.
void SetStringBuffer(JNIEnv* env, jobject buffer, const unicode* text);
// A new 16-bit copy of the String field `field` of `object`; null for a
// null or empty string. *size (when given) is its size in bytes with the
// terminator, 0 when null is returned. *failed (when given) is set when a
// non-empty text could not be copied.
unicode* CopyUString(JNIEnv* env, jobject object, jfieldID field, uint32_t* size,
                     bool* failed = nullptr);
// A new 16-bit text list (null-terminated array of texts) of the non-null
// elements of a String[], or null when it has none; *count (when given)
// the number of texts. OutOfMemoryError "GetUnicodeStringArray" when an
// allocation fails (the texts so far stay; the count is untouched when the
// array itself cannot be had).
unicode** GetUnicodeStringArray(JNIEnv* env, jobjectArray array, int* count);
// Frees each text of a list, then the list; null is ignored.
void ReleaseUnicodeStringArray(unicode** list);
// A new String[] of `count` texts read from the pointer slots at `texts`
// (each slot aligned with AlignPtr); count below 1: the slots up to the
// first null one. A null `texts` gives an empty array; a null text an
// empty string. MXException("MakeJStringArray", 0) when the array cannot
// be made.
jobjectArray MakeJStringArray(JNIEnv* env, const void* texts, int count);
// Fills *out from an MXTimestamp (replica number and event: low 16 bits;
// seconds: the Date's milliseconds / 1000 toward zero, low 32 bits) and
// returns out; null when a member is missing (out keeps what was read), or
// when its Date is null (NullPointerException "GetDDSTimestamp").
DDSTIMESTAMP* GetDDSTimestamp(JNIEnv* env, jobject timestamp, DDSTIMESTAMP* out);
// A new MXTimestamp of a record (seconds taken unsigned), or null.
jobject GetMXTimestamp(JNIEnv* env, const DDSTIMESTAMP* timestamp);
// Copies an environment variable's value into buf as strncpy does with
// `size`; 0, or -1 when it is not set.
int GetEnvironmentVariable(const char* name, char* buf, size_t size);

// --- helpers of the bridge ---
namespace moxl {

// A new Java string of the DSunilen units of a 16-bit text; null for null
// (or when the string cannot be made, its error pending).
jstring NewUString(JNIEnv* env, const unicode* text);
// A new Java string of 8-bit text the server gives in the machine's
// modified UTF-8: valid text as it is, anything else byte for byte as
// ISO-8859-1 units. Null for null.
jstring NewServerString(JNIEnv* env, const char* text);
// True when `bytes` (length n) are valid modified UTF-8 as
// NewStringUTF takes it: no 0 byte, no 4-byte forms, no overlong forms
// except the 2-byte form of U+0000.
bool IsModifiedUtf8(const unsigned char* bytes, size_t n);

// Throws NullPointerException(operation) when `object` is null; true then.
bool ThrowIfNull(JNIEnv* env, jobject object, const char* operation);
// Reads a required Java text (String or StringBuffer) into buffer of
// `capacity` units: NullPointerException when it is null,
// IllegalArgumentException when it needs more room, each with the
// operation's text. True when the text is in the buffer.
bool ReadText(JNIEnv* env, jobject text, unicode* buffer, size_t capacity, const char* operation);

// The context handle of an MXContext (GetContextHandle, no epoch).
inline DDCContext ContextOf(JNIEnv* env, jobject context) {
  DDCContext handle = DDC_NO_CONTEXT;
  GetContextHandle(env, context, &handle, nullptr);
  return handle;
}
// Throws MXException(operation, code) for a nonzero code; true then.
inline bool ThrowIfFailed(JNIEnv* env, int code, const char* operation) {
  if (code == 0) return false;
  ThrowMXException(env, operation, code);
  return true;
}

// The 64-bit value of an unsigned 32-bit number, and the low 32 bits of a
// Java long.
inline jlong Widen(uint32_t v) { return static_cast<jlong>(v); }
inline uint32_t Low32(jlong v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

template <class R, class F>
R Guarded(JNIEnv* env, const char* operation, R failed, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    ThrowJavaException(env, kOutOfMemory, operation);
    return failed;
  }
}

template <class F>
void GuardedVoid(JNIEnv* env, const char* operation, F&& body) noexcept {
  try {
    body();
  } catch (...) {
    ThrowJavaException(env, kOutOfMemory, operation);
  }
}

}  // namespace moxl

#endif
