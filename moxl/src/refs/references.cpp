// References to an entry from Java's side (see references.h).
#include "references.h"

#include <cstdlib>

#include "jni/jni_util.h"
#include "values/values.h"

using moxl::Local;

namespace {

constexpr const char* kFilterOp = "GetDDCReferenceFilter";

// Replaces a failed lookup with IllegalArgumentException "GetDDCReferenceFilter".
template <class T>
bool found(JNIEnv* env, T id) {
  if (id != nullptr) return true;
  ThrowJavaException(env, moxl::kIllegalArgument, kFilterOp);
  return false;
}

}  // namespace

DDCReferenceFilter* GetDDCReferenceFilter(JNIEnv* env, jobject object) {
  // Most JNI calls are not allowed while an exception is pending, so an earlier error ends the
  // conversion before any lookup.
  if (object == nullptr || env->ExceptionCheck()) return nullptr;
  // Zeroed memory matters here: the later early returns hand back the record as it stands, and the
  // fields not reached yet must read as zero or null.
  auto* f = static_cast<DDCReferenceFilter*>(std::calloc(1, sizeof(DDCReferenceFilter)));
  if (f == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, kFilterOp);
    return nullptr;
  }
  Local<jclass> cls(env, env->GetObjectClass(object));
  jfieldID id = env->GetFieldID(cls.get(), "syncFormat", "Z");
  // From here on a failure returns the partly filled record, not null. The caller has to check for
  // a pending exception as well, and still owns the record and must pass it to
  // ReleaseDDCReferenceFilter.
  if (!found(env, id)) return f;
  f->syncFormat = env->GetBooleanField(object, id) ? 1 : 0;
  if (!found(env, id = env->GetFieldID(cls.get(), "valueInfoType", "J"))) return f;
  f->valueInfoType = moxl::Low32(env->GetLongField(object, id));
  if (!found(env, id = env->GetFieldID(cls.get(), "entryFlags", "J"))) return f;
  f->entryFlags = moxl::Low32(env->GetLongField(object, id));
  if (!found(env, id = env->GetFieldID(cls.get(), "minValueTime", "Ltarvex/moxel/MXTimestamp;"))) return f;
  {
    Local<jobject> stamp(env, env->GetObjectField(object, id));
    // A null minValueTime is allowed and leaves the zeroed timestamp. A failed conversion returns
    // before attributeNames is read, so attributes is then still null.
    if (stamp && GetDDSTimestamp(env, stamp.get(), &f->minValueTime) == nullptr) return f;
  }
  if (!found(env, id = env->GetFieldID(cls.get(), "attributeNames", "[Ljava/lang/String;"))) return f;
  Local<jobjectArray> names(env, static_cast<jobjectArray>(env->GetObjectField(object, id)));
  if (names) {
    f->attributes = const_cast<const unicode**>(GetUnicodeStringArray(env, names.get(), nullptr));
  } else {
    f->attributes = static_cast<const unicode**>(std::calloc(1, sizeof(unicode*)));  // the terminator alone
    if (f->attributes == nullptr) ThrowJavaException(env, moxl::kOutOfMemory, kFilterOp);
  }
  return f;
}

void ReleaseDDCReferenceFilter(DDCReferenceFilter* filter) {
  if (filter == nullptr) return;
  // The record goes last, since the pointer to the names is read from it.
  ReleaseUnicodeStringArray(const_cast<unicode**>(filter->attributes));
  std::free(filter);
}

jobject GetMXEntryData(JNIEnv* env, const void* entry, const DDCVALUE* value, uint32_t entryFlags,
                       const EntryInfoBounds& bounds, bool* overrun) {
  // Cleared before the first return, so that a caller who passes the flag can tell an overrun from
  // the other null results on every path.
  if (overrun != nullptr) *overrun = false;
  if (env->ExceptionCheck() || value == nullptr) return nullptr;
  Local<jclass> dataCls(env, env->FindClass(kMXEntryDataClass));
  if (!dataCls) return nullptr;
  jmethodID dataCtor =
      env->GetMethodID(dataCls.get(), "<init>", "(Ltarvex/moxel/MXEntryInfo;[Ltarvex/moxel/MXValue;)V");
  if (dataCtor == nullptr) return nullptr;
  Local<jclass> infoCls(env, env->FindClass(kMXEntryInfoClass));
  if (!infoCls) return nullptr;
  jmethodID infoCtor = env->GetMethodID(infoCls.get(), "<init>", "()V");
  if (infoCtor == nullptr) return nullptr;
  Local<jclass> valueCls(env, env->FindClass("tarvex/moxel/MXValue"));
  if (!valueCls) return nullptr;
  jobject made = nullptr;
  // A null entry is no error: the MXEntryData is then built with null information and the value
  // alone.
  if (entry != nullptr) {
    // GetMXEntryInfo takes the address of this local pointer, so moving it would not change the
    // caller's entry.
    const auto* cursor = static_cast<const uint8_t*>(entry);
    made = GetMXEntryInfo(env, infoCls.get(), infoCtor, entryFlags, &cursor, bounds, overrun);
    if (made == nullptr) return nullptr;
  }
  Local<jobject> info(env, made);
  Local<jobjectArray> values(env, env->NewObjectArray(1, valueCls.get(), nullptr));
  if (!values) return nullptr;
  DDCVALUE copy = *value;  // the converter may rewrite an unknown syntax
  Local<jobject> object(env, CreateMXValueObject(env, &copy));
  if (!object) return nullptr;
  env->SetObjectArrayElement(values.get(), 0, object.get());
  // Storing an element can raise ArrayStoreException, and NewObject must not be called with that
  // pending.
  if (env->ExceptionCheck()) return nullptr;
  jobject data = env->NewObject(dataCls.get(), dataCtor, info.get(), values.get());
  return env->ExceptionCheck() ? nullptr : data;
}
