// Entry specifiers and the constraints of resolutions, from Java.
#include <cstring>

#include "jni/jni_util.h"
#include "names.h"

using moxl::kIllegalArgument;
using moxl::kOutOfMemory;
using moxl::Local;

namespace {

// Turns a Java specifier object into a tagged native record, and Java constraint objects into heap
// records with integer lists. A specifier's int "type" picks a row of one table, whose converter
// fills the record and may come back to the same entry point for specifiers inside it. Release
// picks the row again from the type stored in the record. Conversion failures travel as pending
// Java exceptions, and a half-filled record is released like a full one because pointers not yet
// reached are still null.
constexpr const char* kStringBufferSig = "Ljava/lang/StringBuffer;";
constexpr const char* kSpecSig = "Ltarvex/moxel/MXESpec;";

// Declared ahead because nested calls it, while it reaches nested itself through the table.
int convert(JNIEnv* env, jobject object, ESpec* spec, int depth);

// The field of the object's class; IllegalArgumentException `text` when it
// has none.
jfieldID requiredField(JNIEnv* env, jclass cls, const char* name, const char* signature, const char* text) {
  jfieldID f = env->GetFieldID(cls, name, signature);
  if (f == nullptr) ThrowJavaException(env, kIllegalArgument, text);
  // Callers need only test for null and return: an exception is pending by then.
  return f;
}

// Reads the StringBuffer fields "delims" and "dn" into new blocks of
// kSpecTextUnits; false when one fails (its exception pending).
bool texts(JNIEnv* env, jobject object, jclass cls, unicode** delims, unicode** dn, const char* text) {
  // Nothing is freed here on failure. The blocks already hang from the caller's record and go when
  // that record is released.
  const char* names[] = {"delims", "dn"};
  unicode** into[] = {delims, dn};
  for (int i = 0; i < 2; ++i) {
    jfieldID f = requiredField(env, cls, names[i], kStringBufferSig, text);
    if (f == nullptr) return false;
    Local<jobject> value(env, env->GetObjectField(object, f));
    // A null text is no error: its pointer stays null and the loop goes on to the next field.
    if (!value) continue;
    *into[i] = static_cast<unicode*>(std::malloc(kSpecTextUnits * sizeof(unicode)));
    if (*into[i] == nullptr) {
      ThrowJavaException(env, kOutOfMemory, text);
      return false;
    }
    bool tooLong = false;
    // The size counts the terminator, so with 257 units a text may have at most 256.
    if (GetUnicodeString(env, value.get(), *into[i], kSpecTextUnits, &tooLong) == nullptr) {
      if (tooLong) ThrowJavaException(env, kIllegalArgument, text);
      return false;
    }
  }
  return true;
}

// A nested specifier from the object field `name` into *out (left null for
// a null value); false when that fails.
bool nested(JNIEnv* env, jobject object, jclass cls, const char* name, ESpec** out, int depth, const char* text) {
  jfieldID f = requiredField(env, cls, name, kSpecSig, text);
  if (f == nullptr) return false;
  Local<jobject> value(env, env->GetObjectField(object, f));
  if (!value) return true;
  // The outermost specifier has depth 0 and the limit is 32, so one at depth 32 is still taken and
  // its child, at 33, is refused. This also ends the recursion when a Java object contains itself.
  if (depth + 1 > kMaxSpecDepth) {
    ThrowJavaException(env, kIllegalArgument, text);
    return false;
  }
  *out = static_cast<ESpec*>(std::calloc(1, sizeof(ESpec)));
  // The zeroed block is in *out before it is filled, so after a failure further down the parent's
  // release can still walk and free the whole tree.
  if (*out == nullptr) {
    ThrowJavaException(env, kOutOfMemory, text);
    return false;
  }
  // Each level in a frame of its own: the references of a deep chain do
  // not pile up.
  if (env->PushLocalFrame(8) != 0) return false;
  // The result is not needed. A kind out of range leaves the zeroed record, which reads as
  // ES_NONE, and only a pending exception counts as failure.
  convert(env, value.get(), *out, depth + 1);
  // JNI allows this call with an exception pending, so the frame is popped on failure too.
  env->PopLocalFrame(nullptr);
  return !env->ExceptionCheck();
}

void none(JNIEnv*, jobject, jclass, ESpec* spec, int) {
  std::memset(spec, 0, sizeof *spec);
  spec->type = ES_NONE;
}

void unistr(JNIEnv* env, jobject object, jclass cls, ESpec* spec, int) {
  std::memset(spec, 0, sizeof *spec);
  // Set before anything is allocated, so that release finds the right row even when the converter
  // stops halfway.
  spec->type = ES_UNISTR;
  texts(env, object, cls, &spec->u.unistr.delims, &spec->u.unistr.dnStr, "CreateDDCStringESpec");
}

void based(JNIEnv* env, jobject object, jclass cls, ESpec* spec, int depth) {
  constexpr const char* kText = "CreateDDCBasedESpec";
  std::memset(spec, 0, sizeof *spec);
  spec->type = ES_BASED;
  // The second specifier is tried only after the first succeeded, since field look-ups must not
  // run with an exception pending.
  if (nested(env, object, cls, "baseSpec", &spec->u.based.baseSpec, depth, kText))
    nested(env, object, cls, "eSpec", &spec->u.based.espec, depth, kText);
}

void hinted(JNIEnv* env, jobject object, jclass cls, ESpec* spec, int depth) {
  constexpr const char* kText = "CreateDDCHintedESpec";
  std::memset(spec, 0, sizeof *spec);
  spec->type = ES_HINTED;
  jfieldID f = requiredField(env, cls, "referral", "Ltarvex/moxel/MXReferral;", kText);
  if (f == nullptr) return;
  Local<jobject> referral(env, env->GetObjectField(object, f));
  // Null is a valid result here, for a null object or an empty array, so only the exception check
  // below tells a failure from no referral.
  spec->u.hinted.referral = CreateDDCReferral(env, referral.get(), kText);
  if (env->ExceptionCheck()) return;
  nested(env, object, cls, "eSpec", &spec->u.hinted.espec, depth, kText);
}

void tuned(JNIEnv* env, jobject object, jclass cls, ESpec* spec, int) {
  constexpr const char* kText = "CreateDDCTunedESpec";
  std::memset(spec, 0, sizeof *spec);
  spec->type = ES_TUNED;
  jfieldID f = requiredField(env, cls, "cts", "[Ltarvex/moxel/MXTimestamp;", kText);
  if (f == nullptr) return;
  Local<jobjectArray> cts(env, static_cast<jobjectArray>(env->GetObjectField(object, f)));
  if (cts) {
    const jsize n = env->GetArrayLength(cts.get());
    // An empty array still gets one element: calloc of zero elements may return null, which would
    // be taken for lack of memory.
    spec->u.tuned.cts = static_cast<DDSTIMESTAMP*>(std::calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(DDSTIMESTAMP)));
    if (spec->u.tuned.cts == nullptr) {
      ThrowJavaException(env, kOutOfMemory, kText);
      return;
    }
    // The count is set before the stamps are read. If one fails, those after it are still zero
    // from calloc.
    spec->u.tuned.rdnCount = static_cast<uint32_t>(n);
    for (jsize i = 0; i < n; ++i) {
      Local<jobject> stamp(env, env->GetObjectArrayElement(cts.get(), i));
      // A null element is an error, unlike a null array, which leaves the count at 0 and goes on
      // to the texts.
      if (env->ExceptionCheck() || moxl::ThrowIfNull(env, stamp.get(), kText)) return;
      if (GetDDSTimestamp(env, stamp.get(), &spec->u.tuned.cts[i]) == nullptr) return;
    }
  }
  texts(env, object, cls, &spec->u.tuned.delims, &spec->u.tuned.dnStr, kText);
}

void guid(JNIEnv* env, jobject object, jclass cls, ESpec* spec, int) {
  constexpr const char* kText = "CreateDDCGuidESpec";
  std::memset(spec, 0, sizeof *spec);
  spec->type = ES_GUID;
  jfieldID f = requiredField(env, cls, "guid", "Ltarvex/moxel/MXGUID;", kText);
  if (f == nullptr) return;
  Local<jobject> g(env, env->GetObjectField(object, f));
  // A null object, like null bytes below, leaves the zeros of the memset and raises nothing.
  if (!g) return;
  Local<jclass> gcls(env, env->GetObjectClass(g.get()));
  jfieldID bytesField = requiredField(env, gcls.get(), "guid", "[B", kText);
  if (bytesField == nullptr) return;
  Local<jbyteArray> bytes(env, static_cast<jbyteArray>(env->GetObjectField(g.get(), bytesField)));
  if (!bytes) return;
  jsize n = env->GetArrayLength(bytes.get());
  // Cut to the size of the native field: extra bytes are ignored, and a shorter array leaves the
  // rest zero.
  if (n > static_cast<jsize>(sizeof spec->u.guid)) n = sizeof spec->u.guid;
  env->GetByteArrayRegion(bytes.get(), 0, n, reinterpret_cast<jbyte*>(spec->u.guid));
}

void id32(JNIEnv* env, jobject object, jclass cls, ESpec* spec, int) {
  jfieldID f = requiredField(env, cls, "id32", "I", "CreateDDCId32ESpec");
  if (f == nullptr) return;
  // Set only once the field is found, so a failed look-up leaves the record as it came.
  spec->type = ES_ID32;
  // The bits are kept as they are: a Java -1 becomes 4294967295.
  spec->u.id32 = static_cast<uint32_t>(env->GetIntField(object, f));
}

// For specifiers that nested allocated; the outermost record belongs to the caller and is not
// freed this way. Null passes through, as both calls ignore it.
void releaseNested(ESpec* spec) {
  ReleaseDDCESpec(spec);
  std::free(spec);
}

// For the kinds that keep all their data inside the record.
void releaseNone(ESpec*) {}

// A text that was null in Java, or never reached, is a null pointer here, which free ignores.
void releaseTexts(ESpec* spec) {
  std::free(spec->u.unistr.delims);
  std::free(spec->u.unistr.dnStr);
}

void releaseBased(ESpec* spec) {
  releaseNested(spec->u.based.baseSpec);
  releaseNested(spec->u.based.espec);
}

void releaseHinted(ESpec* spec) {
  std::free(spec->u.hinted.referral);
  releaseNested(spec->u.hinted.espec);
}

void releaseTuned(ESpec* spec) {
  std::free(spec->u.tuned.cts);
  std::free(spec->u.tuned.delims);
  std::free(spec->u.tuned.dnStr);
}

// One row per kind, indexed by kind.
struct SpecRow {
  uint32_t kind;
  void (*toNative)(JNIEnv*, jobject, jclass, ESpec*, int depth);
  // Must accept a record that toNative left half filled.
  void (*release)(ESpec*);
};
// The rows must stay in the order of the ES_ values: convert and ReleaseDDCESpec index by value
// and do not compare the kind member.
const SpecRow kSpecKinds[ES_COUNT] = {
    {ES_NONE, none, releaseNone},       {ES_UNISTR, unistr, releaseTexts}, {ES_BASED, based, releaseBased},
    {ES_HINTED, hinted, releaseHinted}, {ES_TUNED, tuned, releaseTuned},  {ES_GUID, guid, releaseNone},
    {ES_ID32, id32, releaseNone},
};

int convert(JNIEnv* env, jobject object, ESpec* spec, int depth) {
  if (object == nullptr || env->ExceptionCheck()) return 0;
  Local<jclass> cls(env, env->GetObjectClass(object));
  jfieldID f = requiredField(env, cls.get(), "type", "I", "CreateDDCId32ESpec");
  if (f == nullptr) return 0;
  // Compared unsigned: a negative kind is out of range too.
  const auto kind = static_cast<uint32_t>(env->GetIntField(object, f));
  // This test keeps the index inside the table. A Java type of -1 arrives as 4294967295 and stops
  // here, with no exception and the record untouched.
  if (kind >= ES_COUNT) return 0;
  kSpecKinds[kind].toNative(env, object, cls.get(), spec, depth);
  return 1;
}

// An int[] field into a new list and its count; a field the class lacks,
// or a null array, leaves both zero. False when the list cannot be made.
bool intList(JNIEnv* env, jobject object, jclass cls, const char* name, uint32_t** list, uint32_t* count,
             const char* text) {
  jfieldID f = env->GetFieldID(cls, name, "[I");
  if (f == nullptr) {
    env->ExceptionClear();  // an optional member
    return true;
  }
  Local<jintArray> a(env, static_cast<jintArray>(env->GetObjectField(object, f)));
  if (!a) return true;
  const jsize n = env->GetArrayLength(a.get());
  // An empty array needs no block: a null list with count 0 is what the zeroed record already
  // holds.
  if (n == 0) return true;
  *list = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(n) * sizeof(uint32_t)));
  if (*list == nullptr) {
    ThrowJavaException(env, kOutOfMemory, text);
    return false;
  }
  // Both integer types have 32 bits, so a negative entry arrives as a large unsigned one.
  env->GetIntArrayRegion(a.get(), 0, n, reinterpret_cast<jint*>(*list));
  *count = static_cast<uint32_t>(n);
  return true;
}

// An optional int field; 0 when the class lacks it.
uint32_t optionalInt(JNIEnv* env, jobject object, jclass cls, const char* name) {
  jfieldID f = env->GetFieldID(cls, name, "I");
  if (f == nullptr) {
    // The look-up error must be cleared, or the caller's next JNI call would run with it pending.
    env->ExceptionClear();
    return 0;
  }
  return static_cast<uint32_t>(env->GetIntField(object, f));
}

}  // namespace

int CreateDDCESpec(JNIEnv* env, jobject object, ESpec* spec) { return convert(env, object, spec, 0); }

void ReleaseDDCESpec(ESpec* spec) {
  // The pointers are not reset afterwards, so a filled record must be released only once.
  if (spec == nullptr || spec->type >= ES_COUNT) return;
  kSpecKinds[spec->type].release(spec);
}

DDCResolverConstraint* CreateDDCResolverConstraint(JNIEnv* env, jobject object) {
  constexpr const char* kText = "CreateDDCResolverConstraint";
  auto* c = static_cast<DDCResolverConstraint*>(std::calloc(1, sizeof(DDCResolverConstraint)));
  // A failed calloc gives plain null without a Java exception; the natives that call this raise it
  // themselves.
  if (c == nullptr || object == nullptr || env->ExceptionCheck()) return c;
  Local<jclass> cls(env, env->GetObjectClass(object));
  c->minimumDSVersion = optionalInt(env, object, cls.get(), "minimumDSVersion");
  // When a list fails, the record is still returned with the exception pending, and the caller has
  // to release it.
  if (intList(env, object, cls.get(), "includeVersionList", &c->includeVersionList, &c->includeVersionCount, kText))
    intList(env, object, cls.get(), "excludeVersionList", &c->excludeVersionList, &c->excludeVersionCount, kText);
  return c;
}

DDCResolveNameConstraint* CreateDDCResolveNameConstraint(JNIEnv* env, jobject object) {
  constexpr const char* kText = "CreateDDCResolveNameConstraint";
  auto* c = static_cast<DDCResolveNameConstraint*>(std::calloc(1, sizeof(DDCResolveNameConstraint)));
  if (c == nullptr || object == nullptr || env->ExceptionCheck()) return c;
  Local<jclass> cls(env, env->GetObjectClass(object));
  c->version = optionalInt(env, object, cls.get(), "version");
  c->minimumDSVersion = optionalInt(env, object, cls.get(), "minimumDSVersion");
  // The chain stops at the first list that fails, so no look-up follows a pending exception.
  if (intList(env, object, cls.get(), "includeVersionList", &c->includeVersionList, &c->includeVersionCount, kText) &&
      intList(env, object, cls.get(), "excludeVersionList", &c->excludeVersionList, &c->excludeVersionCount, kText))
    intList(env, object, cls.get(), "transportList", &c->transportList, &c->transportCount, kText);
  return c;
}

void ReleaseDDCResolverConstraint(DDCResolverConstraint* c) {
  if (c == nullptr) return;
  std::free(c->includeVersionList);
  std::free(c->excludeVersionList);
  std::free(c);
}

void ReleaseDDCResolveNameConstraint(DDCResolveNameConstraint* c) {
  if (c == nullptr) return;
  std::free(c->includeVersionList);
  std::free(c->excludeVersionList);
  std::free(c->transportList);
  std::free(c);
}
