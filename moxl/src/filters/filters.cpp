// Request filters from Java objects (see filters.h).
#include "filters.h"

#include <cstring>

#include "jni/jni_util.h"
#include "values/values.h"

using moxl::kIllegalArgument;
using moxl::kNullPointer;
using moxl::kOutOfMemory;
using moxl::Local;
using moxl::Low32;

namespace {

// Copies the fields of Java filter and search-expression objects into C structures, with every
// failure reported as a pending Java exception. The public Get functions read through Reader, and
// GetDDCSearchFilter builds its two parts with GetDDCReadFilter and GetDDCSearchExp. Each
// allocation is attached to its parent as soon as it exists, so a conversion that stops halfway
// leaves a partial structure that the matching Release function can free. A caller therefore has
// to check for a pending exception, not just the returned pointer, and release after a failure
// too.
constexpr const char* kListOp = "GetDDCListFilter";
constexpr const char* kReadOp = "GetDDCReadFilter";
constexpr const char* kExpOp = "GetDDCSearchExp";
constexpr const char* kTimestampSig = "Ltarvex/moxel/MXTimestamp;";
// Most nodes one expression may have: a tree that shares nodes repeats
// them, and a deep one doubling at each level would never end.
constexpr long kMaxSearchExpNodes = 100000;

// Reads the fields of one object; once a lookup fails (its error pending)
// every further read fails without a JNI call.
class Reader {
 public:
  // The object must not be null, since GetObjectClass does not accept null; each user checks that
  // before building a Reader.
  Reader(JNIEnv* env, jobject object) : env_(env), object_(object), cls_(env, env->GetObjectClass(object)) {}
  // Looks at the whole environment, so an exception raised by another helper also stops this
  // reader.
  bool ok() const { return !env_->ExceptionCheck(); }
  jfieldID field(const char* name, const char* signature) {
    return ok() ? env_->GetFieldID(cls_.get(), name, signature) : nullptr;
  }
  bool getBoolean(const char* name, int32_t* out) {
    jfieldID f = field(name, "Z");
    if (f == nullptr) return false;
    *out = env_->GetBooleanField(object_, f) ? 1 : 0;
    return true;
  }
  bool getLow32(const char* name, uint32_t* out) {
    jfieldID f = field(name, "J");
    if (f == nullptr) return false;
    *out = Low32(env_->GetLongField(object_, f));
    return true;
  }
  bool getInt(const char* name, jint* out) {
    jfieldID f = field(name, "I");
    if (f == nullptr) return false;
    *out = env_->GetIntField(object_, f);
    return true;
  }
  // A reference field as a new local reference (null when the field holds null).
  bool getObject(const char* name, const char* signature, jobject* out) {
    *out = nullptr;
    jfieldID f = field(name, signature);
    if (f == nullptr) return false;
    *out = env_->GetObjectField(object_, f);
    return true;
  }
  // A text field copied (null for a null or empty string); OutOfMemoryError
  // `op` when the copy cannot be made.
  bool getText(const char* name, const char* op, unicode** out) {
    jfieldID f = field(name, "Ljava/lang/String;");
    if (f == nullptr) return false;
    // CopyUString may fail without raising anything; the flag tells that from a null or empty
    // string, which also gives a null copy.
    bool failed = false;
    *out = CopyUString(env_, object_, f, nullptr, &failed);
    if (failed && !env_->ExceptionCheck()) ThrowJavaException(env_, kOutOfMemory, op);
    return ok();
  }
  // Probes for an optional field. A missing one raises NoSuchFieldError, which is cleared here so
  // that later reads still work; an exception that was already pending is left alone and gives
  // false.
  bool has(const char* name, const char* signature) {
    if (!ok()) return false;
    if (env_->GetFieldID(cls_.get(), name, signature) != nullptr) return true;
    env_->ExceptionClear();
    return false;
  }

 private:
  JNIEnv* env_;
  // Borrowed from the caller, so it has to outlive the reader; only the class reference below is
  // held by the reader itself.
  jobject object_;
  Local<jclass> cls_;
};

// Nulling the pointer makes a second release harmless, as free accepts null.
void freeText(const unicode** text) {
  std::free(const_cast<unicode*>(*text));
  *text = nullptr;
}

// One instance is passed down a whole conversion, so the node count covers the entire tree and not
// a single branch.
struct ExpConversion {
  JNIEnv* env;
  long nodes = 0;
};

DDCSearchExp* convertExp(ExpConversion* c, jobject object, int depth);

// The operands of an operator node into a new sub-expression at *out.
void convertOperands(ExpConversion* c, jobject object, int depth, DDCSearchSubExp** out) {
  JNIEnv* env = c->env;
  Reader exp(env, object);
  jobject subObject = nullptr;
  if (!exp.getObject("searchSubExp", "Ltarvex/moxel/MXSearchSubExp;", &subObject)) return;
  Local<jobject> sub(env, subObject);
  if (!sub) {
    ThrowJavaException(env, kNullPointer, kExpOp);
    return;
  }
  Reader operands(env, sub.get());
  jint count = 0;
  jobject arrayObject = nullptr;
  if (!operands.getInt("count", &count) ||
      !operands.getObject("exp", "[Ltarvex/moxel/MXSearchExp;", &arrayObject))
    return;
  Local<jobjectArray> array(env, static_cast<jobjectArray>(arrayObject));
  // A null array counts as length 0, so it is accepted only together with a count of 0.
  const jsize length = array ? env->GetArrayLength(array.get()) : 0;
  // The count may be smaller than the array, and the surplus is ignored: count 2 with 5 elements
  // converts the first 2.
  if (count < 0 || count > length) {
    ThrowJavaException(env, kIllegalArgument, kExpOp);
    return;
  }
  // An operator without operands is still allowed at the depth limit, because it causes no further
  // recursion.
  if (count > 0 && depth >= kMaxSearchExpDepth) {
    ThrowJavaException(env, kIllegalArgument, kExpOp);
    return;
  }
  // Zeroed memory matters here: if conversion stops at operand 1 of 3, the slots not yet filled
  // stay null and the release skips them.
  auto* s = static_cast<DDCSearchSubExp*>(std::calloc(1, DDC_SUBEXP_SIZE(count)));
  if (s == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kExpOp);
    return;
  }
  s->count = count;
  *out = s;
  DDCSearchExp** items = DDC_SUBEXP_ITEMS(s);
  for (jsize i = 0; i < count && !env->ExceptionCheck(); ++i) {
    Local<jobject> element(env, env->GetObjectArrayElement(array.get(), i));
    if (env->ExceptionCheck()) return;
    if (!element) {
      ThrowJavaException(env, kNullPointer, kExpOp);
      return;
    }
    // The child is stored even if it failed halfway, so that it is freed with the tree; the loop
    // condition then sees the exception and stops.
    items[i] = convertExp(c, element.get(), depth + 1);
  }
}

// Fills one node; its references live in the caller's frame.
void convertNode(ExpConversion* c, jobject object, int depth, DDCSearchExp* node) {
  JNIEnv* env = c->env;
  Reader exp(env, object);
  jint tag = 0;
  if (exp.getInt("tag", &tag)) {
    // Set before any operand or value is attached, because ReleaseDDCSearchExp uses the tag to
    // choose the union member to free.
    node->tag = static_cast<uint32_t>(tag);
    if (tag == DDC_SEXP_EQUAL) {
      jobject value = nullptr;
      if (exp.getObject("value", "Ltarvex/moxel/MXValue;", &value)) {
        if (value == nullptr) {
          ThrowJavaException(env, kNullPointer, kExpOp);
        } else {
          auto* item = static_cast<DDCVALUE*>(std::calloc(1, sizeof(DDCVALUE)));
          if (item == nullptr) {
            ThrowJavaException(env, kOutOfMemory, kExpOp);
          } else {
            // Attached before it is filled, so the allocation is not lost when CreateDDCValue
            // fails.
            node->u.item = item;
            if (CreateDDCValue(env, value, item) == 0 && !env->ExceptionCheck())
              ThrowJavaException(env, kIllegalArgument, kExpOp);  // a syntax that is none
          }
        }
      }
    } else {
      convertOperands(c, object, depth, &node->u.subExp);
    }
  }
}

DDCSearchExp* convertExp(ExpConversion* c, jobject object, int depth) {
  JNIEnv* env = c->env;
  if (object == nullptr || env->ExceptionCheck()) return nullptr;
  // Counts visits, not distinct objects. If every node lists one shared child twice, 16 levels
  // make 65535 visits and pass this check, while 17 make 131071 and are refused, if the depth
  // limit has not stopped them first.
  if (++c->nodes > kMaxSearchExpNodes) {
    ThrowJavaException(env, kIllegalArgument, kExpOp);
    return nullptr;
  }
  auto* node = static_cast<DDCSearchExp*>(std::calloc(1, sizeof(DDCSearchExp)));
  if (node == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kExpOp);
    return nullptr;
  }
  // Each level keeps its references in a frame of its own, so that a deep
  // tree holds few at once.
  if (env->PushLocalFrame(8) != 0) return node;
  // The result is not checked here; the node goes back to the caller even with an exception
  // pending, so that it can be released.
  convertNode(c, object, depth, node);
  env->PopLocalFrame(nullptr);
  return node;
}

}  // namespace

// A null object yields an all-zero filter and counts as success. The caller provides the
// structure, and text pointers already in it are overwritten without being freed.
DDCListFilter* GetDDCListFilter(JNIEnv* env, jobject object, DDCListFilter* filter) {
  if (object == nullptr) {
    std::memset(filter, 0, sizeof *filter);
    return filter;
  }
  // Cleared before the first early return, so ReleaseDDCListFilter never sees stale pointers.
  filter->baseClass = nullptr;
  filter->rdn = nullptr;
  if (env->ExceptionCheck()) return nullptr;
  Reader r(env, object);
  unicode* baseClass = nullptr;
  unicode* rdn = nullptr;
  if (!r.getBoolean("fIncludeAllContainers", &filter->includeAllContainers) ||
      !r.getBoolean("fExcludeNonContainers", &filter->excludeNonContainers) ||
      !r.getBoolean("fFilterOnDerefBaseClass", &filter->filterOnDerefBaseClass) ||
      !r.getBoolean("fListExtRefs", &filter->listExtRefs))
    return nullptr;
  const bool haveClass = r.getText("baseClass", kListOp, &baseClass);
  // Stored before the result is checked, so that any copy made is released along with the filter.
  filter->baseClass = baseClass;
  if (!haveClass) return nullptr;
  const bool haveRdn = r.getText("rdn", kListOp, &rdn);
  filter->rdn = rdn;
  if (!haveRdn) return nullptr;
  jobject stampObject = nullptr;
  if (!r.getObject("minModTime", kTimestampSig, &stampObject)) return nullptr;
  Local<jobject> stamp(env, stampObject);
  // The timestamp is mandatory here, whereas GetDDCReadFilter accepts a null one.
  if (!stamp) {
    ThrowJavaException(env, kNullPointer, kListOp);
    return nullptr;
  }
  if (GetDDSTimestamp(env, stamp.get(), &filter->minModTime) == nullptr) return nullptr;
  return filter;
}

void ReleaseDDCListFilter(JNIEnv*, DDCListFilter* filter) {
  if (filter == nullptr) return;
  freeText(&filter->baseClass);
  freeText(&filter->rdn);
}

// Null with no exception means there was no object. A failure after the allocation returns the
// partly filled filter with the exception pending.
DDCReadFilter* GetDDCReadFilter(JNIEnv* env, jobject object) {
  if (object == nullptr || env->ExceptionCheck()) return nullptr;
  auto* filter = static_cast<DDCReadFilter*>(std::calloc(1, sizeof(DDCReadFilter)));
  if (filter == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kReadOp);
    return nullptr;
  }
  Reader r(env, object);
  if (!r.getBoolean("syncFormat", &filter->syncFormat)) return filter;
  jobject stampObject = nullptr;
  if (!r.getObject("minValueTime", kTimestampSig, &stampObject)) return filter;
  Local<jobject> stamp(env, stampObject);
  // Without a timestamp, minValueTime keeps the zeros from calloc.
  if (stamp && GetDDSTimestamp(env, stamp.get(), &filter->minValueTime) == nullptr) return filter;
  unicode* privilegeDN = nullptr;
  const bool havePrivilege = r.getText("privilegeDN", kReadOp, &privilegeDN);
  filter->privilegeDN = privilegeDN;
  if (!havePrivilege) return filter;
  jobject namesObject = nullptr;
  if (!r.getObject("attributeNames", "[Ljava/lang/String;", &namesObject)) return filter;
  Local<jobjectArray> names(env, static_cast<jobjectArray>(namesObject));
  if (names) filter->attributes = const_cast<const unicode**>(GetUnicodeStringArray(env, names.get(), nullptr));
  return filter;
}

// Frees the structure itself as well, unlike the list and search releases, whose structures belong
// to the caller.
void ReleaseDDCReadFilter(DDCReadFilter* filter) {
  if (filter == nullptr) return;
  freeText(&filter->privilegeDN);
  ReleaseUnicodeStringArray(const_cast<unicode**>(filter->attributes));
  std::free(filter);
}

DDCSearchFilter* GetDDCSearchFilter(JNIEnv* env, jobject object, DDCSearchFilter* filter) {
  filter->rfilter = nullptr;
  filter->sexp = nullptr;
  if (object == nullptr || env->ExceptionCheck()) return nullptr;
  Reader r(env, object);
  if (!r.getLow32("scope", &filter->scope) || !r.getBoolean("derefAliases", &filter->derefAliases))
    return nullptr;
  // Objects whose class lacks this field are accepted and keep the plain 0 or 1 read above.
  if (r.has("requestFlags", "J")) {
    uint32_t requestFlags = 0;
    r.getLow32("requestFlags", &requestFlags);
    // The flags share the field with the boolean: true with requestFlags 4 gives 5, so the result
    // is no longer just 0 or 1.
    filter->derefAliases = static_cast<int32_t>(static_cast<uint32_t>(filter->derefAliases) | requestFlags);
  }
  if (!r.getLow32("resolveFlags", &filter->resolveFlags) ||
      !r.getLow32("maxObjectsBeforeBreak", &filter->maxObjectsBeforeBreak) ||
      !r.getLow32("entryFlags", &filter->entryFlags) || !r.getLow32("valueInfoType", &filter->valueInfoType))
    return nullptr;
  // Set whatever the Java object asked for, so the entry ID flag is always present.
  filter->entryFlags |= DDC_EI_ENTRY_ID;
  jobject readObject = nullptr;
  if (!r.getObject("rfilter", "Ltarvex/moxel/MXReadFilter;", &readObject)) return nullptr;
  Local<jobject> read(env, readObject);
  filter->rfilter = GetDDCReadFilter(env, read.get());
  // A null read filter is valid, so only the pending exception tells it from a failure.
  if (!r.ok()) return nullptr;
  jobject expObject = nullptr;
  if (!r.getObject("sexp", "Ltarvex/moxel/MXSearchExp;", &expObject)) return nullptr;
  Local<jobject> exp(env, expObject);
  filter->sexp = GetDDCSearchExp(env, exp.get());
  // On failure sexp may still point to a partial tree, which ReleaseDDCSearchFilter frees.
  return r.ok() ? filter : nullptr;
}

void ReleaseDDCSearchFilter(DDCSearchFilter* filter) {
  if (filter == nullptr) return;
  ReleaseDDCReadFilter(const_cast<DDCReadFilter*>(filter->rfilter));
  ReleaseDDCSearchExp(const_cast<DDCSearchExp*>(filter->sexp));
  filter->rfilter = nullptr;
  filter->sexp = nullptr;
}

DDCSearchExp* GetDDCSearchExp(JNIEnv* env, jobject object) {
  ExpConversion c{env};
  return convertExp(&c, object, 0);
}

// Accepts partial trees. A Java node used in several places was converted once per use, so no C
// node is shared and each is freed once.
void ReleaseDDCSearchExp(DDCSearchExp* tree) {
  if (tree == nullptr) return;
  if (tree->tag == DDC_SEXP_EQUAL) {
    auto* item = const_cast<DDCVALUE*>(tree->u.item);
    ReleaseDDCValue(item);
    std::free(item);
  } else if (tree->u.subExp != nullptr) {
    DDCSearchExp** items = DDC_SUBEXP_ITEMS(tree->u.subExp);
    for (int32_t i = 0; i < tree->u.subExp->count; ++i) ReleaseDDCSearchExp(items[i]);
    // The operand slots lie in the same block as the count, so one free covers both, but only
    // after the children are gone.
    std::free(tree->u.subExp);
  }
  std::free(tree);
}
