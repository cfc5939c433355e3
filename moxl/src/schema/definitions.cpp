// Attribute and class definitions, ACL lists and ASN.1 identifiers between
// Java and the library's records.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "jni/jni_util.h"
#include "schema/schema.h"
#include "values/values.h"

using moxl::Local;

namespace {

constexpr const char* kStringArray = "[Ljava/lang/String;";

// The field, or null with the lookup's error cleared: a definition class
// without the field ends its conversion quietly.
jfieldID optionalField(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jfieldID f = env->GetFieldID(cls, name, signature);
  // GetFieldID leaves NoSuchFieldError pending. Without the clear, the next JNI call would run
  // with an exception pending, and callers that test ExceptionCheck would take a missing field for
  // a failed conversion.
  if (f == nullptr) env->ExceptionClear();
  return f;
}

// A name list of the String[] field; false when the field is missing or
// the conversion failed (its exception pending).
bool readList(JNIEnv* env, jobject def, jclass cls, const char* name, unicode*** out) {
  jfieldID f = optionalField(env, cls, name, kStringArray);
  if (f == nullptr) return false;
  Local<jobjectArray> array(env, static_cast<jobjectArray>(env->GetObjectField(def, f)));
  *out = GetUnicodeStringArray(env, array.get(), nullptr);
  // The result is stored in the record before this test, so whatever the conversion returned is
  // already in the place that RelDDCClassDefValue releases.
  return !env->ExceptionCheck();
}

// Converts the byte[] field asnOneID through MakeAsnOneID into a block the record owns. When the
// field is missing, *id and *size stay as they were, which is null and 0 after the callers'
// memset. Both callers ignore the result, because this is their last step and a failure shows as a
// pending exception.
bool readAsn(JNIEnv* env, jobject def, jclass cls, const unsigned char** id, uint32_t* size) {
  jfieldID f = optionalField(env, cls, "asnOneID", "[B");
  if (f == nullptr) return false;
  Local<jbyteArray> bytes(env, static_cast<jbyteArray>(env->GetObjectField(def, f)));
  *id = MakeAsnOneID(env, bytes.get(), size);
  return !env->ExceptionCheck();
}

// A Java byte[] of an identifier the library handed out, or null when it
// has none; false (MXException) when it claims more than 32 bytes.
bool asnArray(JNIEnv* env, const unsigned char* id, uint32_t size, const char* operation, jbyteArray* out) {
  // Having no identifier counts as success and leaves *out alone. The callers start it at null, so
  // Java gets null and not an empty array.
  if (size == 0 || id == nullptr) return true;
  // The size is tested before anything is allocated or copied, so an excessive claim never leads
  // to a read of the identifier: 32 bytes pass, 33 throw.
  if (size > DDC_MAX_ASN1_ID) {
    ThrowMXException(env, operation, moxl::kOverrunCode);
    return false;
  }
  jbyteArray a = env->NewByteArray(static_cast<jsize>(size));
  if (a == nullptr) return false;
  env->SetByteArrayRegion(a, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(id));
  *out = a;
  return true;
}

}  // namespace

unsigned char* MakeAsnOneID(JNIEnv* env, jbyteArray bytes, uint32_t* size) {
  *size = 0;
  if (bytes == nullptr || env->ExceptionCheck()) return nullptr;
  jsize n = env->GetArrayLength(bytes);
  if (n <= 0) return nullptr;
  // A longer array is cut without an error: 40 bytes give a block of the first 32 and *size 32.
  // The other direction, asnArray, refuses such a length instead.
  if (n > static_cast<jsize>(DDC_MAX_ASN1_ID)) n = DDC_MAX_ASN1_ID;
  // The block comes from malloc because RelDDCAttrDefValue and RelDDCClassDefValue give it back
  // with std::free.
  auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
  if (block == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, "MakeAsnOneID");
    return nullptr;
  }
  env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(block));
  *size = static_cast<uint32_t>(n);
  return block;
}

void GetDDCAttrDefValue(JNIEnv* env, jobject def, DDCATTRDEFVALUE* value) {
  // Zeroing comes before every return, so RelDDCAttrDefValue can be called on the record after any
  // outcome. The fields are read in a fixed order, and one that the class lacks leaves itself and
  // those after it at zero: without lowerLimit, flags and syntax are set but both limits and the
  // identifier are not.
  std::memset(value, 0, sizeof *value);
  if (def == nullptr || env->ExceptionCheck()) return;
  Local<jclass> cls(env, env->GetObjectClass(def));
  jfieldID f = optionalField(env, cls.get(), "constraints", "J");
  if (f == nullptr) return;
  value->flags = moxl::Low32(env->GetLongField(def, f));
  if ((f = optionalField(env, cls.get(), "syntax", "I")) == nullptr) return;
  value->syntax = static_cast<uint32_t>(env->GetIntField(def, f));
  if ((f = optionalField(env, cls.get(), "lowerLimit", "J")) == nullptr) return;
  value->lowerLimit = moxl::Low32(env->GetLongField(def, f));
  if ((f = optionalField(env, cls.get(), "upperLimit", "J")) == nullptr) return;
  value->upperLimit = moxl::Low32(env->GetLongField(def, f));
  readAsn(env, def, cls.get(), &value->asn1ID, &value->asn1Size);
}

void RelDDCAttrDefValue(DDCATTRDEFVALUE* value) {
  std::free(const_cast<unsigned char*>(value->asn1ID));
  // Clearing the pointer makes a second release harmless, since freeing null does nothing.
  value->asn1ID = nullptr;
  value->asn1Size = 0;
}

void GetDDCClassDefValue(JNIEnv* env, jobject def, DDCCLASSDEFVALUE* value) {
  // As for attributes, the zeroed record can be released after any of the early returns below.
  std::memset(value, 0, sizeof *value);
  if (def == nullptr || env->ExceptionCheck()) return;
  Local<jclass> cls(env, env->GetObjectClass(def));
  jfieldID f = optionalField(env, cls.get(), "characteristics", "J");
  if (f == nullptr) return;
  value->flags = moxl::Low32(env->GetLongField(def, f));
  // The chain stops at the first list that is missing or fails. Lists converted before it stay in
  // the record, and the caller's release frees them.
  if (!readList(env, def, cls.get(), "superClasses", &value->super) ||
      !readList(env, def, cls.get(), "containmentClasses", &value->containment) ||
      !readList(env, def, cls.get(), "namingAttributes", &value->naming) ||
      !readList(env, def, cls.get(), "mandatoryAttributes", &value->mandatory) ||
      !readList(env, def, cls.get(), "optionalAttributes", &value->optional))
    return;
  if ((f = optionalField(env, cls.get(), "defaultAcls", "[Ltarvex/moxel/MXAclValue;")) == nullptr) return;
  {
    Local<jobjectArray> acls(env, static_cast<jobjectArray>(env->GetObjectField(def, f)));
    // The count is needed only for the call. The record keeps no number from here and relies on
    // the null pointer that ends the list.
    uint32_t count = 0;
    value->defaultACLs = GetDDCACLList(env, acls.get(), &count);
    if (env->ExceptionCheck()) return;
  }
  readAsn(env, def, cls.get(), &value->asn1ID, &value->asn1Size);
}

void RelDDCClassDefValue(DDCCLASSDEFVALUE* value) {
  // The loop goes over the addresses of the five fields, not their values, so that each field
  // itself can be set to null after its list is released.
  for (unicode*** list : {&value->super, &value->containment, &value->naming, &value->mandatory, &value->optional}) {
    ReleaseUnicodeStringArray(*list);
    *list = nullptr;
  }
  RelDDCACLList(value->defaultACLs);
  value->defaultACLs = nullptr;
  std::free(const_cast<unsigned char*>(value->asn1ID));
  value->asn1ID = nullptr;
  value->asn1Size = 0;
}

jobject GetMXAttributeDef(JNIEnv* env, jclass cls, const DDCATTRDEF* def, const char* operation) {
  if (env->ExceptionCheck()) return nullptr;
  static const DDCATTRDEFVALUE kZero{};
  // With a null definition the reference binds to the all-zero record, so the code below needs no
  // separate branch for it.
  const DDCATTRDEFVALUE& v = def->def != nullptr ? *def->def : kZero;
  jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;JIJJ[B)V");
  if (init == nullptr) return nullptr;
  Local<jstring> name(env, moxl::NewUString(env, def->name));
  if (env->ExceptionCheck()) return nullptr;
  jbyteArray asnRef = nullptr;
  const bool asnMade = asnArray(env, v.asn1ID, v.asn1Size, operation, &asnRef);
  // The reference goes into its holder before the result is tested, so the error return below
  // covers it too.
  Local<jbyteArray> asn(env, asnRef);
  if (!asnMade || env->ExceptionCheck()) return nullptr;
  // NewObject is variadic, so nothing checks the arguments against the signature string above.
  // Order and widths must agree: name, flags as long, syntax as int, lower limit, upper limit,
  // identifier. Change the two together.
  return env->NewObject(cls, init, name.get(), moxl::Widen(v.flags), static_cast<jint>(v.syntax),
                        moxl::Widen(v.lowerLimit), moxl::Widen(v.upperLimit), asn.get());
}

jobject GetMXClassDef(JNIEnv* env, jclass cls, const DDCCLASSDEF* def, const char* operation) {
  if (env->ExceptionCheck()) return nullptr;
  static const DDCCLASSDEFVALUE kZero{};
  const DDCCLASSDEFVALUE& v = def->def != nullptr ? *def->def : kZero;
  jmethodID init = env->GetMethodID(cls, "<init>",
                                    "(Ljava/lang/String;J[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;"
                                    "[Ljava/lang/String;[Ljava/lang/String;[Ltarvex/moxel/MXAclValue;[B)V");
  if (init == nullptr) return nullptr;
  Local<jstring> name(env, moxl::NewUString(env, def->name));
  if (env->ExceptionCheck()) return nullptr;
  Local<jobjectArray> super(env, MakeJStringArray(env, v.super, 0));
  Local<jobjectArray> containment(env, MakeJStringArray(env, v.containment, 0));
  Local<jobjectArray> naming(env, MakeJStringArray(env, v.naming, 0));
  Local<jobjectArray> mandatory(env, MakeJStringArray(env, v.mandatory, 0));
  Local<jobjectArray> optional(env, MakeJStringArray(env, v.optional, 0));
  // The ACL conversion is skipped when one of the name lists has failed, and so is the identifier
  // below. The single test after them then covers all the steps at once.
  Local<jobjectArray> acls(env, env->ExceptionCheck() ? nullptr : MakeMXAclValueArray(env, v.defaultACLs));
  jbyteArray asnRef = nullptr;
  const bool asnMade = !env->ExceptionCheck() && asnArray(env, v.asn1ID, v.asn1Size, operation, &asnRef);
  Local<jbyteArray> asn(env, asnRef);
  if (!asnMade || env->ExceptionCheck()) return nullptr;
  // The nine arguments follow the signature string given to GetMethodID, which nothing checks at
  // compile time. The five name lists have the same type, so swapping two of them would go
  // unnoticed.
  return env->NewObject(cls, init, name.get(), moxl::Widen(v.flags), super.get(), containment.get(), naming.get(),
                        mandatory.get(), optional.get(), acls.get(), asn.get());
}

DDCACL** GetDDCACLList(JNIEnv* env, jobjectArray acls, uint32_t* count) {
  *count = 0;
  if (acls == nullptr || env->ExceptionCheck()) return nullptr;
  const jsize n = env->GetArrayLength(acls);
  // One slot more than the elements, all zeroed, so the list ends in a null pointer however many
  // elements are used. For {A, null, B} there are four slots and a block of two records; the list
  // becomes record 0, record 1, null, null, and *count is 2.
  auto** list = static_cast<DDCACL**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(DDCACL*)));
  if (list == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, "GetDDCACLList");
    return nullptr;
  }
  jsize present = 0;
  for (jsize i = 0; i < n; ++i) {
    Local<jobject> element(env, env->GetObjectArrayElement(acls, i));
    if (env->ExceptionCheck()) {
      std::free(list);
      return nullptr;
    }
    if (element) ++present;
  }
  // An array of nulls alone, or an empty one, gives a list that holds just its terminator, with
  // *count 0. Only a null array gives a null list, so the caller still has something to free here.
  if (present == 0) return list;
  auto* block = static_cast<DDCACL*>(std::calloc(static_cast<size_t>(present), sizeof(DDCACL)));
  if (block == nullptr) {
    std::free(list);
    ThrowJavaException(env, moxl::kOutOfMemory, "GetDDCACLList");
    return nullptr;
  }
  // The block belongs to the list from here on: list[0] is its start once
  // the first record is in, and RelDDCACLList frees both.
  uint32_t filled = 0;
  bool failed = false;
  // The bound on filled keeps the second pass inside the block even if another Java thread has put
  // more elements into the array since the first pass counted them.
  for (jsize i = 0; i < n && !failed && filled < static_cast<uint32_t>(present); ++i) {
    Local<jobject> element(env, env->GetObjectArrayElement(acls, i));
    if (env->ExceptionCheck()) {
      failed = true;
      break;
    }
    if (!element) continue;
    DDCVALUE temp{};
    const int converted = CreateDDCValue(env, element.get(), &temp);
    // The exception is tested first, so an error raised by the conversion is kept and not replaced
    // with IllegalArgumentException.
    if (env->ExceptionCheck()) {
      failed = true;
    } else if (converted == 0 || temp.syntax != SYN_OBJECT_ACL || temp.data == nullptr) {
      ThrowJavaException(env, moxl::kIllegalArgument, "GetDDCACLList");
      failed = true;
    } else {
      auto* source = static_cast<DDCACL*>(const_cast<void*>(temp.data));
      block[filled] = *source;
      std::memset(source, 0, sizeof *source);  // the texts now belong to the list
      list[filled] = &block[filled];
      ++filled;
    }
    // Runs after success and failure alike. After success the record in temp has been zeroed, so
    // its texts are no longer reachable from there and stay with the list.
    ReleaseDDCValue(&temp);
  }
  if (failed) {
    // While nothing is filled, list[0] is null and RelDDCACLList cannot reach the block, so it is
    // freed here. Once a record is in, that function frees the block, and freeing it here as well
    // would do so twice.
    if (filled == 0) std::free(block);
    RelDDCACLList(list);
    return nullptr;
  }
  *count = filled;
  return list;
}

void RelDDCACLList(DDCACL** list) {
  if (list == nullptr) return;
  // The texts go first, because the pointers to them lie in the block that is freed after the
  // loop. Freeing list[0] alone is right only for the layout GetDDCACLList builds, where all
  // records share one block, so a list from the library must not come here.
  for (DDCACL** p = list; *p != nullptr; ++p) {
    std::free(const_cast<unicode*>((*p)->attrName));
    std::free(const_cast<unicode*>((*p)->trusteeDN));
  }
  std::free(list[0]);
  std::free(list);
}

jobjectArray MakeMXAclValueArray(JNIEnv* env, DDCACL* const* list) {
  if (list == nullptr || env->ExceptionCheck()) return nullptr;
  jsize n = 0;
  while (list[n] != nullptr) ++n;
  // An empty list becomes null, so Java cannot tell it from a missing one.
  if (n == 0) return nullptr;
  Local<jclass> cls(env, env->FindClass(kAclValueClass));
  if (!cls) return nullptr;
  Local<jobjectArray> array(env, env->NewObjectArray(n, cls.get(), nullptr));
  if (!array) {
    env->ExceptionClear();
    ThrowJavaException(env, moxl::kOutOfMemory, "MakeMXAclValueArray");
    return nullptr;
  }
  for (jsize i = 0; i < n; ++i) {
    // The value only borrows the library's record for the conversion. It is not released here,
    // since this function does not own the list.
    DDCVALUE v{};
    v.syntax = SYN_OBJECT_ACL;
    v.size = sizeof(DDCACL);
    v.data = list[i];
    Local<jobject> object(env, CreateMXValueObject(env, &v));
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(array.get(), i, object.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  // Gives up the holder's reference so that the array survives the return. The error returns above
  // leave it with the holder.
  return array.release();
}

jobjectArray MakeJStringArrayFromSegments(JNIEnv* env, const _databuffer* chain, const char* operation) {
  if (env->ExceptionCheck()) return nullptr;
  Local<jclass> stringClass(env, env->FindClass("java/lang/String"));
  if (!stringClass) return nullptr;
  // The walker steps through the chain in items of one pointer. Its total sizes the Java array,
  // and its overrun flag is looked at after the loop.
  moxl::SegmentWalker walker(chain, sizeof(const unicode*));
  Local<jobjectArray> array(env, env->NewObjectArray(walker.total(), stringClass.get(), nullptr));
  if (!array) {
    env->ExceptionClear();
    ThrowJavaException(env, moxl::kOutOfMemory, "MakeJStringArrayFromSegments");
    return nullptr;
  }
  jsize i = 0;
  while (const unsigned char* item = walker.Next()) {
    const unicode* text = nullptr;
    // Copying the bytes avoids reading a pointer through a byte address that may not be aligned
    // for it.
    std::memcpy(&text, item, sizeof text);
    static const unicode kEmpty[1] = {0};
    // A null pointer in the chain becomes an empty string, so the Java array has no null element
    // in its place.
    Local<jstring> s(env, moxl::NewUString(env, text != nullptr ? text : kEmpty));
    if (!s) return nullptr;
    env->SetObjectArrayElement(array.get(), i++, s.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  // Next ends the loop both at the end of the items and on an overrun, so this test tells them
  // apart. On an overrun the strings made so far are dropped.
  if (walker.overrun()) {
    ThrowMXException(env, operation, moxl::kOverrunCode);
    return nullptr;
  }
  return array.release();
}
