// Static natives of tarvex.moxel.Moxel on the schema: definitions read
// (into arrays or through Java callbacks), defined, changed and removed,
// containable classes, new schema epochs.
#include <cstring>

#include "dirapi/schema.h"
#include "jni/jni_util.h"
#include "schema/schema.h"
#include "segments/collect.h"
#include "tarvex_moxel_Moxel.h"

using moxl::ContextOf;
using moxl::Local;
using moxl::ThrowIfFailed;
using moxl::ThrowIfNull;

namespace {

// The code of a definition read whose Java definition class is missing.
constexpr int kMissingDefinitionClass = static_cast<int>(0xbaadccccu);
constexpr size_t kNameUnits = DDS_MAX_DN_UNITS;

// A name list converted from a String[], released when the holder goes.
class NameList {
 public:
  // The constructor cannot report a failure, so a user of this class has to test ExceptionCheck
  // after creating one and before using get.
  NameList(JNIEnv* env, jobjectArray names) : list_(GetUnicodeStringArray(env, names, nullptr)) {}
  ~NameList() { ReleaseUnicodeStringArray(list_); }
  // A copy would hold the same list, and both destructors would release it.
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;
  unicode** get() const { return list_; }

 private:
  unicode** list_;
};

// An ACL list converted from an MXAclValue[], with its count.
class AclList {
 public:
  AclList(JNIEnv* env, jobjectArray acls) : list_(GetDDCACLList(env, acls, &count_)) {}
  ~AclList() { RelDDCACLList(list_); }
  AclList(const AclList&) = delete;
  AclList& operator=(const AclList&) = delete;
  DDCACL** get() const { return list_; }
  uint32_t count() const { return count_; }

 private:
  // The count must stay declared before list_. Members are initialised in declaration order, and
  // GetDDCACLList writes the count while list_ is being set. With the order reversed, the
  // initialiser here would run later and put the count back to 0.
  uint32_t count_ = 0;
  DDCACL** list_;
};

// The record handed to the library as client data of a to-callback read.
struct SchemaCBData {
  // A JNIEnv and local references are valid only on their own thread and until the native method
  // returns. The record also lives on that method's stack. So the callbacks have to run inside the
  // library call that was given this record.
  JNIEnv* env;
  jobject contextObj;
  jobject callback;
  jmethodID method;
  jclass defClass;           // MXAttributeDef or MXClassDef; null for names
  const char* operation;
};

// Calls the Java method with the name and (when given) the definition
// object; -1 without any JNI call once an exception is pending, and when
// the conversion or the method throws.
int callJava(SchemaCBData* d, const unicode* name, jobject (*make)(SchemaCBData*, const unicode*, const void*),
             const void* value) {
  JNIEnv* env = d->env;
  // Makes a repeated call harmless: if the library goes on after a -1, later entries do not touch
  // Java and the first exception is kept.
  if (env->ExceptionCheck()) return -1;
  Local<jstring> text(env, moxl::NewUString(env, name));
  if (env->ExceptionCheck()) return -1;
  // Without a maker the Java method takes the context and the name, with one it takes the
  // definition as third argument. The choice must agree with the signature given to
  // prepareCallback, as the variadic call does not check it.
  if (make == nullptr) {
    const jint r = env->CallIntMethod(d->callback, d->method, d->contextObj, text.get());
    // What the Java method returns goes to the library unchanged. A thrown exception counts as -1,
    // because the returned number means nothing then.
    return env->ExceptionCheck() ? -1 : r;
  }
  Local<jobject> def(env, make(d, name, value));
  if (!def || env->ExceptionCheck()) {
    // A null object without an exception would stop the read with nothing for Java to see, so
    // OutOfMemoryError is raised for it.
    if (!env->ExceptionCheck()) ThrowJavaException(env, moxl::kOutOfMemory, d->operation);
    return -1;
  }
  const jint r = env->CallIntMethod(d->callback, d->method, d->contextObj, text.get(), def.get());
  return env->ExceptionCheck() ? -1 : r;
}

// The library passes name and value separately, while GetMXAttributeDef expects them in one
// record. This joins them on the stack without copying either, so that reads through a callback
// and into an array share one converter.
jobject makeAttrDef(SchemaCBData* d, const unicode* name, const void* value) {
  const DDCATTRDEF def{name, static_cast<const DDCATTRDEFVALUE*>(value)};
  return GetMXAttributeDef(d->env, d->defClass, &def, d->operation);
}

// The same joining for classes. The untyped value is cast without a check, so this function may
// only be paired with readClassDefCallback.
jobject makeClassDef(SchemaCBData* d, const unicode* name, const void* value) {
  const DDCCLASSDEF def{name, static_cast<const DDCCLASSDEFVALUE*>(value)};
  return GetMXClassDef(d->env, d->defClass, &def, d->operation);
}

// The library's context argument is left unused. Java gets the MXContext object kept in the client
// data instead.
int listContainableClassesCallback(DDCContext, const unicode* name, void* data) {
  return callJava(static_cast<SchemaCBData*>(data), name, nullptr, nullptr);
}

int readAttributeDefCallback(DDCContext, const unicode* name, const DDCATTRDEFVALUE* def, void* data) {
  // The maker named here fixes the type to which callJava's untyped value is cast back. It must
  // fit the type of def and the class stored in defClass.
  return callJava(static_cast<SchemaCBData*>(data), name, makeAttrDef, def);
}

int readClassDefCallback(DDCContext, const unicode* name, const DDCCLASSDEFVALUE* def, void* data) {
  return callJava(static_cast<SchemaCBData*>(data), name, makeClassDef, def);
}

// Prepares the client data of a to-callback read: false (nothing to do)
// when the callback is null, its method or the definition class is missing
// (the machine's error left pending), or the context is null (thrown).
bool prepareCallback(JNIEnv* env, jobject contextObj, jobject cb, const char* method, const char* signature,
                     const char* defClass, const char* operation, SchemaCBData* data, jclass* defOut) {
  // Tested before the context, so a null callback returns quietly even when the context is null
  // too.
  if (cb == nullptr) return false;
  if (ThrowIfNull(env, contextObj, operation)) return false;
  Local<jclass> cls(env, env->GetObjectClass(cb));
  // The method is looked up on the object's own class, so any implementation of the callback will
  // do.
  jmethodID id = env->GetMethodID(cls.get(), method, signature);
  if (id == nullptr) return false;
  jclass def = nullptr;
  // On a failure *defOut and *data are not written, so the caller may read them only after a true
  // result. Names-only reads pass no class and get null.
  if (defClass != nullptr && (def = env->FindClass(defClass)) == nullptr) return false;
  *defOut = def;
  *data = SchemaCBData{env, contextObj, cb, id, def, operation};
  return true;
}

// After a to-callback call: a pending exception (from a callback) stays as
// it is; otherwise a nonzero code is thrown.
void finishCallback(JNIEnv* env, int rc, const char* operation) {
  // An exception thrown in a callback also makes it return -1, which may come back as the
  // library's code. Testing for the exception first keeps the original error from being replaced.
  if (!env->ExceptionCheck()) ThrowIfFailed(env, rc, operation);
}

// The definition reads through a Java callback.
template <class CB>
void readDefinitionsToCB(JNIEnv* env, jobject contextObj, jlong infoType, jobjectArray names, jobject cb,
                         const char* method, const char* signature, const char* defClass, const char* operation,
                         int (*call)(DDCContext, uint32_t, unicode**, uint32_t, CB, void*), CB callback) {
  // Left unset until prepareCallback fills it, and not read when that returns false.
  SchemaCBData data;
  jclass defRef = nullptr;
  if (!prepareCallback(env, contextObj, cb, method, signature, defClass, operation, &data, &defRef)) return;
  // data.defClass refers to the same class without owning it, so this holder has to live until the
  // library call is over.
  Local<jclass> defHolder(env, defRef);
  NameList list(env, names);
  if (env->ExceptionCheck()) return;
  // The address of data comes back to the callback as its void pointer, which is how callJava
  // finds the Java objects.
  const int rc =
      call(ContextOf(env, contextObj), moxl::Low32(infoType), list.get(), kSegmentDataSize, callback, &data);
  finishCallback(env, rc, operation);
}

// Reads definitions into a chain and builds the Java array. `Def` is
// DDCATTRDEF or DDCCLASSDEF.
template <class Def, class Call>
jobjectArray readDefinitions(JNIEnv* env, jobject contextObj, jobjectArray names, const char* className,
                             const char* operation, bool arrayFailureIsMX,
                             jobject (*make)(JNIEnv*, jclass, const Def*, const char*), Call call) {
  Local<jclass> cls(env, env->FindClass(className));
  if (!cls) {
    // The class is looked up before the context is tested, so its absence is what gets reported
    // when both are wrong. The machine's own error is cleared and replaced with an MXException,
    // unlike in prepareCallback, which leaves it pending.
    env->ExceptionClear();
    ThrowMXException(env, operation, kMissingDefinitionClass);
    return nullptr;
  }
  if (ThrowIfNull(env, contextObj, operation)) return nullptr;
  NameList list(env, names);
  if (env->ExceptionCheck()) return nullptr;
  const DDCContext handle = ContextOf(env, contextObj);
  _databuffer* chain = nullptr;
  // The holder keeps the address of chain, not its value, because chain is still null here and is
  // set by CollectSegments. It frees the chain on every way out from this point, including a
  // collection that stopped halfway.
  struct Free {
    _databuffer** c;
    ~Free() { FreeChain(*c); }
  } freeChain{&chain};
  // The lambda makes one library call per segment, and the item size must be that of Def, since
  // the walker below cuts the chain into records of the same size.
  if (!moxl::CollectSegments(env, &chain, sizeof(Def), operation, operation,
                             [&](void* data, uint32_t size, uint32_t* count) {
                               return call(handle, list.get(), data, size, count);
                             }))
    return nullptr;
  moxl::SegmentWalker walker(chain, sizeof(Def));
  Local<jobjectArray> array(env, env->NewObjectArray(walker.total(), cls.get(), nullptr));
  if (!array) {
    env->ExceptionClear();
    // The two kinds of definitions report this failure differently: attributes pass true and give
    // an MXException with code 0, classes pass false and give OutOfMemoryError.
    if (arrayFailureIsMX)
      ThrowMXException(env, operation, 0);
    else
      ThrowJavaException(env, moxl::kOutOfMemory, operation);
    return nullptr;
  }
  jsize i = 0;
  while (const unsigned char* item = walker.Next()) {
    Def def;
    // The record is copied out because the item is a plain byte address that may not be aligned
    // for Def. Its pointers still lead to the library's data.
    std::memcpy(&def, item, sizeof def);
    // The converter makes the same test, but its MXException would be cleared below, where a null
    // object becomes OutOfMemoryError. Testing here first lets the overrun code reach Java.
    if (def.def != nullptr && def.def->asn1ID != nullptr && def.def->asn1Size > DDC_MAX_ASN1_ID) {
      ThrowMXException(env, operation, moxl::kOverrunCode);
      return nullptr;
    }
    Local<jobject> object(env, make(env, cls.get(), &def, operation));
    if (!object) {
      // Whatever stopped the converter is replaced with OutOfMemoryError. The partly filled array
      // is returned with it, but Java sees the exception and not the return value.
      env->ExceptionClear();
      ThrowJavaException(env, moxl::kOutOfMemory, operation);
      return array.release();
    }
    env->SetObjectArrayElement(array.get(), i++, object.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  // The array was sized from the counts in the chain. When these run past the data, some elements
  // were never filled, so the array is dropped and not returned.
  if (walker.overrun()) {
    ThrowMXException(env, operation, moxl::kOverrunCode);
    return nullptr;
  }
  return array.release();
}

// Copies a required name into a buffer of 257 units: false when it is null
// (nothing to do), or too long (IllegalArgumentException).
bool nameOf(JNIEnv* env, jstring name, unicode* buffer, const char* operation) {
  // False stands for two cases, so a caller that returns on it is silent for a null name and
  // leaves an exception for one that is too long.
  if (name == nullptr) return false;
  return moxl::ReadText(env, name, buffer, kNameUnits, operation);
}

}  // namespace

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_addOptionalsToClass(JNIEnv* env, jclass, jobject contextObj,
                                                                   jstring className, jobjectArray optionalNames) {
  constexpr const char* kOp = "addOptionalsToClass";
  // Both nulls are tested before the context, so a call with nothing to add returns quietly even
  // without a context.
  if (className == nullptr || optionalNames == nullptr) return;
  unicode name[kNameUnits];
  if (!nameOf(env, className, name, kOp) || ThrowIfNull(env, contextObj, kOp)) return;
  NameList list(env, optionalNames);
  // A null list without an exception also means there is nothing to add, and the library is not
  // called.
  if (env->ExceptionCheck() || list.get() == nullptr) return;
  ThrowIfFailed(env, DDCAddOptionalsToClass(ContextOf(env, contextObj), name, list.get()), kOp);
}

// The removal natives share one order: copy the name, test the context, call the library, throw on
// a nonzero code. A name that is too long is therefore reported before a null context.
JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_undefineClass(JNIEnv* env, jclass, jobject contextObj,
                                                             jstring className) {
  constexpr const char* kOp = "undefineClass";
  unicode name[kNameUnits];
  if (!nameOf(env, className, name, kOp) || ThrowIfNull(env, contextObj, kOp)) return;
  ThrowIfFailed(env, DDCRemoveClass(ContextOf(env, contextObj), name), kOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_undefineAttribute(JNIEnv* env, jclass, jobject contextObj,
                                                                 jstring attributeName) {
  constexpr const char* kOp = "undefineAttribute";
  unicode name[kNameUnits];
  if (!nameOf(env, attributeName, name, kOp) || ThrowIfNull(env, contextObj, kOp)) return;
  ThrowIfFailed(env, DDCRemoveAttributeDefinition(ContextOf(env, contextObj), name), kOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_defineAttribute(JNIEnv* env, jclass, jobject contextObj,
                                                               jstring attributeName, jobject attributeDef) {
  constexpr const char* kOp = "defineAttribute";
  // A null definition is ignored quietly, before the name is looked at.
  if (attributeDef == nullptr) return;
  unicode name[kNameUnits];
  if (!nameOf(env, attributeName, name, kOp) || ThrowIfNull(env, contextObj, kOp)) return;
  DDCATTRDEFVALUE value;
  GetDDCAttrDefValue(env, attributeDef, &value);
  // A field that the definition's class lacks raises nothing, so the library is still called, with
  // zeros from that field on. Only a pending exception holds the call back.
  if (!env->ExceptionCheck()) ThrowIfFailed(env, DDCDefineAttribute(ContextOf(env, contextObj), name, &value), kOp);
  // Released on both paths, because the record may own an identifier block whether or not the
  // library was called.
  RelDDCAttrDefValue(&value);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_defineClass(JNIEnv* env, jclass, jobject contextObj, jstring className,
                                                           jobject classDef) {
  constexpr const char* kOp = "defineClass";
  if (classDef == nullptr) return;
  unicode name[kNameUnits];
  if (!nameOf(env, className, name, kOp) || ThrowIfNull(env, contextObj, kOp)) return;
  DDCCLASSDEFVALUE value;
  GetDDCClassDefValue(env, classDef, &value);
  if (!env->ExceptionCheck()) ThrowIfFailed(env, DDCDefineClass(ContextOf(env, contextObj), name, &value), kOp);
  // Needed after a failed conversion too: the lists converted before the failure are still in the
  // record.
  RelDDCClassDefValue(&value);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_modifyClass(JNIEnv* env, jclass, jobject contextObj, jstring className,
                                                           jobjectArray addOptionals, jobjectArray delOptionals,
                                                           jobjectArray addAclTemplates,
                                                           jobjectArray delAclTemplates) {
  constexpr const char* kOp = "modifyClass";
  unicode name[kNameUnits];
  if (!nameOf(env, className, name, kOp) || ThrowIfNull(env, contextObj, kOp)) return;
  // The four conversions run without a test in between. GetDDCACLList does nothing when an
  // exception is already pending, so the one test below is enough, and the holders release
  // whatever was built.
  NameList add(env, addOptionals);
  NameList del(env, delOptionals);
  AclList addAcls(env, addAclTemplates);
  AclList delAcls(env, delAclTemplates);
  if (env->ExceptionCheck()) return;
  // The ACL lists go with their counts. A null template array arrives as count 0 and a null list,
  // an array of nulls as count 0 and a list holding only its terminator.
  ThrowIfFailed(env,
                DDCModifyClassDefinition(ContextOf(env, contextObj), name, add.get(), del.get(), addAcls.count(),
                                         addAcls.get(), delAcls.count(), delAcls.get()),
                kOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_newSchemaEpoch(JNIEnv* env, jclass, jobject contextObj) {
  constexpr const char* kOp = "newSchemaEpoch";
  if (ThrowIfNull(env, contextObj, kOp)) return;
  ThrowIfFailed(env, DDCNewSchemaEpoch(ContextOf(env, contextObj)), kOp);
}

JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_Moxel_listContainableClasses__Ltarvex_moxel_MXContext_2(
    JNIEnv* env, jclass, jobject contextObj) {
  constexpr const char* kOp = "listContainableClasses";
  if (ThrowIfNull(env, contextObj, kOp)) return nullptr;
  const DDCContext handle = ContextOf(env, contextObj);
  _databuffer* chain = nullptr;
  jobjectArray result = nullptr;
  if (moxl::CollectSegments(env, &chain, sizeof(const unicode*), kOp, kOp,
                            [&](void* data, uint32_t size, uint32_t* count) {
                              return DDCListContainableClassesToBuffer(handle, kSegmentDataSize, size, data, count);
                            }))
    result = MakeJStringArrayFromSegments(env, chain, kOp);
  // Also runs when the collection failed, as segments may already be in the chain. The result is
  // then still null.
  FreeChain(chain);
  return result;
}

JNIEXPORT void JNICALL
Java_tarvex_moxel_Moxel_listContainableClasses__Ltarvex_moxel_MXContext_2Ltarvex_moxel_MXListContainableClassesCB_2(
    JNIEnv* env, jclass, jobject contextObj, jobject cb) {
  constexpr const char* kOp = "listContainableClasses (CB)";
  SchemaCBData data;
  // prepareCallback always needs a place for the class. With no definition class asked for it
  // stores null there, so no holder is needed.
  jclass none = nullptr;
  if (!prepareCallback(env, contextObj, cb, "listContainableClassesCallback",
                       "(Ltarvex/moxel/MXContext;Ljava/lang/String;)I", nullptr, kOp, &data, &none))
    return;
  // The client data is on this stack frame, which lasts until the library call returns.
  const int rc = DDCListContainableClassesToCB(ContextOf(env, contextObj), kSegmentDataSize,
                                               listContainableClassesCallback, &data);
  finishCallback(env, rc, kOp);
}

JNIEXPORT void JNICALL
Java_tarvex_moxel_Moxel_readAttributeDef__Ltarvex_moxel_MXContext_2Ljava_lang_String_2Ltarvex_moxel_MXInt_2Ltarvex_moxel_MXLong_2Ltarvex_moxel_MXLong_2Ltarvex_moxel_MXLong_2(
    JNIEnv* env, jclass, jobject contextObj, jstring attributeName, jobject syntax, jobject constraints,
    jobject lowerLimit, jobject upperLimit) {
  constexpr const char* kOp = "readAttributeDef (Flags only)";
  unicode name[kNameUnits];
  if (!nameOf(env, attributeName, name, kOp) || ThrowIfNull(env, contextObj, kOp)) return;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  // The holders are written only after a successful read, so on an error the caller's objects keep
  // their old values.
  if (ThrowIfFailed(env, DDCReadAttrDef(ContextOf(env, contextObj), name, &a, &b, &c, &d), kOp)) return;
  if (syntax != nullptr) SetMXInt(env, syntax, static_cast<jint>(a));
  if (constraints != nullptr) SetMXLong(env, constraints, moxl::Widen(b));
  // The library's third number is the upper limit and its fourth the lower one, the reverse of the
  // Java parameters. Each holder may be null and is then skipped.
  if (upperLimit != nullptr) SetMXLong(env, upperLimit, moxl::Widen(c));
  if (lowerLimit != nullptr) SetMXLong(env, lowerLimit, moxl::Widen(d));
}

JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_Moxel_readAttributeDef__Ltarvex_moxel_MXContext_2J_3Ljava_lang_String_2(
    JNIEnv* env, jclass, jobject contextObj, jlong infoType, jobjectArray attributeNames) {
  // Narrowed once here and captured by value, so the lambda gives each segment's call the same
  // type.
  const uint32_t type = moxl::Low32(infoType);
  return readDefinitions<DDCATTRDEF>(
      env, contextObj, attributeNames, kAttributeDefClass, "readAttributeDef (To Buffer)", true, GetMXAttributeDef,
      [type](DDCContext handle, unicode** names, void* data, uint32_t size, uint32_t* count) {
        return DDCReadAttrDefToBuffer(handle, type, names, kSegmentDataSize, size, data, count);
      });
}

JNIEXPORT void JNICALL
Java_tarvex_moxel_Moxel_readAttributeDef__Ltarvex_moxel_MXContext_2J_3Ljava_lang_String_2Ltarvex_moxel_MXReadAttributeDefCB_2(
    JNIEnv* env, jclass, jobject contextObj, jlong infoType, jobjectArray attributeNames, jobject cb) {
  // The signature must match what callJava passes: context, name and definition, with an int
  // result. The library function and the callback must agree on their callback type too, as the
  // template deduces it from both.
  readDefinitionsToCB(env, contextObj, infoType, attributeNames, cb, "readAttributeDefCallback",
                      "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXAttributeDef;)I", kAttributeDefClass,
                      "readAttributeDef (CB)", DDCReadAttrDefToCB, readAttributeDefCallback);
}

JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_Moxel_readClassDef__Ltarvex_moxel_MXContext_2J_3Ljava_lang_String_2(
    JNIEnv* env, jclass, jobject contextObj, jlong infoType, jobjectArray classNames) {
  const uint32_t type = moxl::Low32(infoType);
  // The record type, the class name, the converter and the library function all have to be those
  // for classes. The compiler ties the converter to the record type, but not the class name.
  return readDefinitions<DDCCLASSDEF>(
      env, contextObj, classNames, kClassDefClass, "readClassDef (To Buffer)", false, GetMXClassDef,
      [type](DDCContext handle, unicode** names, void* data, uint32_t size, uint32_t* count) {
        return DDCReadClassDefToBuffer(handle, type, names, kSegmentDataSize, size, data, count);
      });
}

JNIEXPORT void JNICALL
Java_tarvex_moxel_Moxel_readClassDef__Ltarvex_moxel_MXContext_2J_3Ljava_lang_String_2Ltarvex_moxel_MXReadClassDefCB_2(
    JNIEnv* env, jclass, jobject contextObj, jlong infoType, jobjectArray classNames, jobject cb) {
  // Differs from the attribute version only in its names, class and functions. The class name must
  // suit readClassDefCallback, whose maker constructs an object of it with the MXClassDef
  // constructor signature.
  readDefinitionsToCB(env, contextObj, infoType, classNames, cb, "readClassDefCallback",
                      "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXClassDef;)I", kClassDefClass,
                      "readClassDef (CB)", DDCReadClassDefToCB, readClassDefCallback);
}
