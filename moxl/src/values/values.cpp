// The dispatchers of values, the common fields, and the helpers every
// syntax's converters use.
#include <cstring>
#include <string>

#include "converters.h"
#include "platform/plat_ucsfunc.h"

using moxl::Local;

namespace moxl {
namespace values {

namespace {

// Room for a value class's name or constructor signature.
constexpr size_t kTextRoom = 160;

// a, b and c one after the other into out (kTextRoom bytes); false when
// they do not fit.
bool joined(char* out, const char* a, const char* b, const char* c) {
  size_t used = 0;
  for (const char* part : {a, b, c}) {
    const size_t n = std::strlen(part);
    // The equal case is refused too, because the closing zero needs the last byte: parts totalling
    // 159 characters fit, 160 do not.
    if (used + n >= kTextRoom) return false;
    std::memcpy(out + used, part, n);
    used += n;
  }
  out[used] = 0;
  return true;
}

}  // namespace

// Prepares what a converter needs to construct its Java object: class, constructor, attribute name
// and time stamp. The class name is put together from the syntax's name, so "Abc" gives
// tarvex/moxel/MXAbcValue, and the signature is the common prefix followed by the syntax's own
// arguments. Each early return leaves ctor_ unset with an exception pending.
ToJava::ToJava(JNIEnv* env, const DDCVALUE* value, const char* name, const char* ownSignature, const char* text)
    : env_(env), value_(value), text_(text) {
  if (env->ExceptionCheck()) return;
  // Both texts are made on the stack: this runs once per value of a read.
  char className[kTextRoom], signature[kTextRoom];
  if (!joined(className, "tarvex/moxel/MX", name, "Value") || !joined(signature, kCommonPrefix, ownSignature, ")V")) {
    ThrowJavaException(env, kIllegalArgument, text);
    return;
  }
  jmethodID ctor = nullptr;
  ownsClass_ = FindConstructor(env, className, signature, &cls_, &ctor);
  if (ctor == nullptr) {
    ThrowJavaException(env, kIllegalArgument, text);
    return;
  }
  // NewUString without its check of a pending exception: none is pending
  // here, and a failed NewString returns null with its error pending.
  if (value->attrName != nullptr) {
    // NewString takes a length and not a terminator, hence DSunilen; the cast relies on unicode
    // being as wide as jchar. A record without a name skips this and leaves name_ null, which is
    // not an error.
    name_ = env->NewString(reinterpret_cast<const jchar*>(value->attrName), static_cast<jsize>(DSunilen(value->attrName)));
    if (name_ == nullptr) return;
  }
  stamp_ = GetMXTimestamp(env, &value->stamp);
  // Set last, so a non-null ctor_ means that the name and the stamp were made as well.
  if (stamp_ != nullptr) ctor_ = ctor;
}

ToJava::~ToJava() {
  // The class reference is deleted only when FindConstructor reported it as owned here.
  // DeleteLocalRef is one of the JNI calls allowed while an exception is pending, so this also
  // runs after a failed conversion.
  for (jobject r : {ownsClass_ ? static_cast<jobject>(cls_) : nullptr, static_cast<jobject>(name_), stamp_})
    if (r != nullptr) env_->DeleteLocalRef(r);
}

// The getters below look their fields up through this gate. Once something has failed it returns
// null without touching JNI, so a converter can chain getters and the first exception is the one
// that stays.
jfieldID FromJava::field(const char* name, const char* signature) {
  if (!ok()) return nullptr;
  jfieldID f = env_->GetFieldID(cls_, name, signature);
  if (f == nullptr) ThrowJavaException(env_, kIllegalArgument, text_);
  return f;
}

bool FromJava::getInt(const char* name, jint* out) {
  jfieldID f = field(name, "I");
  if (f != nullptr) *out = env_->GetIntField(object_, f);
  // On failure *out keeps its old value, so callers must test the result before using it.
  return f != nullptr;
}

bool FromJava::getLong(const char* name, jlong* out) {
  jfieldID f = field(name, "J");
  if (f != nullptr) *out = env_->GetLongField(object_, f);
  return f != nullptr;
}

bool FromJava::getBoolean(const char* name, bool* out) {
  jfieldID f = field(name, "Z");
  if (f != nullptr) *out = env_->GetBooleanField(object_, f) == JNI_TRUE;
  return f != nullptr;
}

// Keeps the bit pattern of the Java int: -1 arrives as 4294967295.
bool FromJava::getInt32(const char* name, uint32_t* out) {
  jint v = 0;
  if (!getInt(name, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool FromJava::getLow32(const char* name, uint32_t* out) {
  jlong v = 0;
  if (!getLong(name, &v)) return false;
  *out = Low32(v);
  return true;
}

// A field holding null still counts as success, with *out null. The object is a new local
// reference that the caller has to release, as getBytes does through Local.
bool FromJava::getObject(const char* name, const char* signature, jobject* out) {
  jfieldID f = field(name, signature);
  if (f != nullptr) *out = env_->GetObjectField(object_, f);
  return f != nullptr;
}

bool FromJava::getText(const char* name, const unicode** out, uint32_t* size) {
  jfieldID f = field(name, "Ljava/lang/String;");
  if (f == nullptr) return false;
  bool failed = false;
  *out = CopyUString(env_, object_, f, size, &failed);
  // An exception that is already pending is kept; out of memory is thrown only when the copy
  // failed without one.
  if (failed && ok()) ThrowJavaException(env_, kOutOfMemory, text_);
  return ok();
}

// The memory is zeroed and passes to the record being filled, so the syntax's pDCRelease has to
// free it.
void* FromJava::allocate(size_t bytes) {
  if (!ok()) return nullptr;
  void* p = std::calloc(1, bytes);
  if (p == nullptr) ThrowJavaException(env_, kOutOfMemory, text_);
  return p;
}

bool FromJava::getBytes(const char* name, const uint8_t** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  jobject raw = nullptr;
  if (!getObject(name, "[B", &raw)) return false;
  Local<jbyteArray> a(env_, static_cast<jbyteArray>(raw));
  // A null array is treated like an empty one: both succeed with null data and size 0, and nothing
  // is allocated.
  const jsize n = a ? env_->GetArrayLength(a.get()) : 0;
  if (n == 0) return true;
  auto* copy = static_cast<uint8_t*>(allocate(static_cast<size_t>(n)));
  if (copy == nullptr) return false;
  env_->GetByteArrayRegion(a.get(), 0, n, reinterpret_cast<jbyte*>(copy));
  *data = copy;
  *size = static_cast<uint32_t>(n);
  return true;
}

}  // namespace values
}  // namespace moxl

void PopulateCommonFields(JNIEnv* env, jobject object, jclass cls, DDCVALUE* value) {
  constexpr const char* kText = "PopulateCommonFields";
  // Zeroed before anything can fail, so that ReleaseDDCValue can take the record after any early
  // return: syntax is then still 0, and there is no stale pointer to free. A converter must call
  // this before it sets its own fields, or they would be wiped.
  std::memset(value, 0, sizeof *value);
  if (env->ExceptionCheck()) return;
  jfieldID f = env->GetFieldID(cls, "attributeName", "Ljava/lang/String;");
  if (f == nullptr) {
    ThrowJavaException(env, moxl::kIllegalArgument, kText);
    return;
  }
  bool failed = false;
  // Stored in the record at once, so the name is freed with it even if a later step fails.
  value->attrName = CopyUString(env, object, f, nullptr, &failed);
  if (failed) {
    ThrowJavaException(env, moxl::kOutOfMemory, kText);
    return;
  }
  // GetFieldID must not be called while the error of a previous lookup is pending, so each lookup
  // depends on the one before. A null stamp therefore stands for a failure of any of the four.
  jfieldID operation = env->GetFieldID(cls, "operation", "I");
  jfieldID syntax = operation != nullptr ? env->GetFieldID(cls, "syntax", "I") : nullptr;
  jfieldID flags = syntax != nullptr ? env->GetFieldID(cls, "flags", "J") : nullptr;
  jfieldID stamp = flags != nullptr ? env->GetFieldID(cls, "timestamp", "Ltarvex/moxel/MXTimestamp;") : nullptr;
  if (stamp == nullptr) {
    ThrowJavaException(env, moxl::kIllegalArgument, kText);
    return;
  }
  value->operation = static_cast<uint32_t>(env->GetIntField(object, operation));
  value->syntax = static_cast<uint32_t>(env->GetIntField(object, syntax));
  value->flags = moxl::Low32(env->GetLongField(object, flags));
  Local<jobject> ts(env, env->GetObjectField(object, stamp));
  // A null timestamp in the Java object is accepted and leaves the stamp all zero.
  if (ts) GetDDSTimestamp(env, ts.get(), &value->stamp);
}

jobject CreateMXValueObject(JNIEnv* env, DDCVALUE* value) {
  if (value == nullptr || env->ExceptionCheck()) return nullptr;
  // This changes the caller's record, so callers that must not alter the original pass a copy, as
  // readCallback does.
  if (value->syntax >= DDS_SYNTAX_COUNT) value->syntax = SYN_UNKNOWN;
  return vFunctions[value->syntax].pDCtoMX(env, value);
}

int CreateDDCValue(JNIEnv* env, jobject object, DDCVALUE* value) {
  if (object == nullptr || env->ExceptionCheck()) return 0;
  Local<jclass> cls(env, env->GetObjectClass(object));
  // The syntax is read here ahead of PopulateCommonFields, because it selects the converter that
  // will call it.
  jfieldID f = env->GetFieldID(cls.get(), "syntax", "I");
  if (f == nullptr) {
    ThrowJavaException(env, moxl::kIllegalArgument, "GetDDCUnknownValue");
    return 0;
  }
  // Compared unsigned: a negative syntax is out of range too.
  const auto syntax = static_cast<uint32_t>(env->GetIntField(object, f));
  if (syntax >= DDS_SYNTAX_COUNT) return 0;
  vFunctions[syntax].pMXtoDC(env, object, cls.get(), value);
  return 1;
}

void ReleaseDDCValue(DDCVALUE* value) {
  if (value == nullptr) return;
  // The row is chosen by the syntax stored in the record, so that field must not change between
  // conversion and release. CreateDDCValue can return 0 without writing the record; such a record
  // may come here only if the caller had zeroed it.
  if (value->syntax < DDS_SYNTAX_COUNT) vFunctions[value->syntax].pDCRelease(value);
  moxl::values::freeOwned(value->attrName);
  value->attrName = nullptr;
}
