// What the per-syntax converters of values share: building a Java value
// object of a record, and reading a Java value object into a record.
#ifndef MOXL_VALUES_CONVERTERS_H
#define MOXL_VALUES_CONVERTERS_H

#include <jni.h>

#include <string>

#include "jni/jni_util.h"
#include "values.h"

namespace moxl {
namespace values {

// The common prefix of every value constructor: attribute name,
// operation, flags, time stamp.
constexpr const char* kCommonPrefix = "(Ljava/lang/String;IJLtarvex/moxel/MXTimestamp;";

// A Java value object of class "tarvex/moxel/MX<name>Value" under
// construction: the class, the constructor of the common prefix followed by
// `ownSignature`, and the common arguments. When the class or constructor
// is missing, IllegalArgumentException `text` is pending and ok() is false.
class ToJava {
 public:
  ToJava(JNIEnv* env, const DDCVALUE* value, const char* name, const char* ownSignature, const char* text);
  ~ToJava();
  ToJava(const ToJava&) = delete;
  ToJava& operator=(const ToJava&) = delete;

  // Constructed: the class, constructor and common arguments were had, and
  // no exception was pending when construction ended (so no JNI call is
  // needed to tell).
  bool ok() const { return ctor_ != nullptr; }
  JNIEnv* env() const { return env_; }
  const char* text() const { return text_; }
  // The object, made with the syntax's own arguments; null on failure, and
  // without a JNI call when an exception is pending (one a call made since
  // construction left, too).
  template <class... A>
  jobject make(A... own) {
    if (!ok() || env_->ExceptionCheck()) return nullptr;
    jobject o = env_->NewObject(cls_, ctor_, name_, static_cast<jint>(value_->operation), Widen(value_->flags), stamp_,
                                own...);
    return env_->ExceptionCheck() ? nullptr : o;
  }

 private:
  JNIEnv* env_;
  const DDCVALUE* value_;
  const char* text_;
  jclass cls_ = nullptr;
  bool ownsClass_ = true;  // false: a lookup scope keeps the class
  jmethodID ctor_ = nullptr;
  jstring name_ = nullptr;
  jobject stamp_ = nullptr;
};

// A Java value object being read into a record, after the common fields.
// Every read that fails leaves its exception pending; once one is pending
// every further read fails without a JNI call.
class FromJava {
 public:
  FromJava(JNIEnv* env, jobject object, jclass cls, DDCVALUE* value, const char* text)
      : env_(env), object_(object), cls_(cls), value_(value), text_(text) {
    PopulateCommonFields(env, object, cls, value);
  }
  bool ok() const { return !env_->ExceptionCheck(); }
  JNIEnv* env() const { return env_; }
  DDCVALUE* value() const { return value_; }
  const char* text() const { return text_; }

  // The field; IllegalArgumentException `text` when the class lacks it.
  jfieldID field(const char* name, const char* signature);
  bool getInt(const char* name, jint* out);
  bool getLong(const char* name, jlong* out);
  bool getBoolean(const char* name, bool* out);
  // The low 32 bits of an int or long field.
  bool getInt32(const char* name, uint32_t* out);
  bool getLow32(const char* name, uint32_t* out);
  // A reference field (a new local reference, or null).
  bool getObject(const char* name, const char* signature, jobject* out);
  // A text field through CopyUString: null for a null or empty string;
  // OutOfMemoryError `text` when a copy cannot be made.
  bool getText(const char* name, const unicode** out, uint32_t* size = nullptr);
  // A zeroed block; OutOfMemoryError `text` when it cannot be had.
  void* allocate(size_t bytes);
  // The bytes of a byte[] field into a new block: *size its length (0 for
  // null), *data the copy (none when 0).
  bool getBytes(const char* name, const uint8_t** data, uint32_t* size);

 private:
  JNIEnv* env_;
  jobject object_;
  jclass cls_;
  DDCVALUE* value_;
  const char* text_;
};

// Frees a pointer the bridge allocated into a const member of a record.
inline void freeOwned(const void* p) { std::free(const_cast<void*>(p)); }

}  // namespace values
}  // namespace moxl

#endif
