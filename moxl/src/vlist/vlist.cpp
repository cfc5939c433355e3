// The iterator's sort index, result record and callbacks.
#include "vlist/vlist.h"

#include <cstdlib>
#include <cstring>

#include "entries/entry_info.h"
#include "jni/jni_util.h"
#include "values/values.h"

using moxl::Local;

namespace {

// The error the library reports for nothing more to deliver; never kept.
constexpr int kIgnoredError = -649;

mydata_struct* newNode() { return static_cast<mydata_struct*>(std::calloc(1, sizeof(mydata_struct))); }

// The node of the current entry: the tail, or the first record.
mydata_struct* tailEntry(mydata_struct* r) { return r->pTailEntry != nullptr ? r->pTailEntry : r; }

// Serves both kinds of node: one that only continues a value list has no entryInfoObj. The
// references are nulled after deletion, so releasing a node twice does not delete them twice.
void releaseNode(JNIEnv* env, mydata_struct* node) {
  for (jobject& v : node->valueObj) {
    if (v != nullptr) env->DeleteGlobalRef(v);
    v = nullptr;
  }
  if (node->entryInfoObj != nullptr) env->DeleteGlobalRef(node->entryInfoObj);
  node->entryInfoObj = nullptr;
}

}  // namespace

// Stores the answer of one iterator operation in the result record; uSubVerb tells which field of
// the iterator holds it.
int iteratorCallback(DDCIter* it, void* clientData) {
  auto* r = static_cast<mydata_struct*>(clientData);
  switch (it->uSubVerb) {
    case DDC_ITER_COPY: r->phIterCopy = it->phIterCopy; break;
    case DDC_ITER_COUNT: r->count = it->iCounted; break;
    case DDC_ITER_GET_POSITION: r->position = static_cast<int32_t>(it->uPosition); break;
    case DDC_ITER_SKIP: r->skipped = it->iNumSkipped; break;
    case DDC_ITER_AT_FIRST: r->atFirst = static_cast<uint8_t>(it->flBool); break;
    case DDC_ITER_AT_END: r->atEof = static_cast<uint8_t>(it->flBool); break;
    case DDC_ITER_POSITIONABLE: r->isPositionable = static_cast<uint8_t>(it->uPositionable); break;
    default: break;
  }
  // A later error replaces an earlier one, while a success or kIgnoredError leaves the stored
  // error as it was.
  if (it->err != 0 && it->err != kIgnoredError) r->err = it->err;
  return 0;
}

// Appends one entry to the result's list, whose first node is the result record itself. An entry
// with the same id as the tail only replaces that node's info object: ids 5, 5, 7 give two nodes
// and an entryCount of 2. It returns -1 whenever an exception is pending.
int entryInfoCallback(DDCContext, const void* entryInfo, void* clientData) {
  auto* r = static_cast<mydata_struct*>(clientData);
  JNIEnv* env = r->pJNIEnv;
  if (env->ExceptionCheck()) return -1;
  if (!r->collectEntries) return 0;
  const auto* cursor = static_cast<const uint8_t*>(entryInfo);
  Local<jobject> info(env, GetMXEntryInfo(env, r->entryInfoClass, r->entryInfoInitMethod,
                                          static_cast<uint32_t>(r->entryInfoFlags), &cursor));
  // No object and no exception means that the entry is skipped without being counted.
  if (!info) return env->ExceptionCheck() ? -1 : 0;
  const jint id = env->CallIntMethod(info.get(), r->entryInfoGetEntryIDMethod);
  if (env->ExceptionCheck()) return -1;
  mydata_struct* tail = tailEntry(r);
  mydata_struct* node = tail;
  // An id is compared only once an entry is counted: the zeroed first
  // record's id 0 is no entry.
  if (r->entryCount == 0 || tail->entryID != id) {
    if (r->entryCount > 0) {
      node = newNode();
      if (node == nullptr) {
        ThrowJavaException(env, moxl::kOutOfMemory, "entryInfoCallback");
        return -1;
      }
      // Linked before the remaining steps that can fail, so ReleaseResults finds the node even if
      // no info object gets stored in it.
      tail->pNextEntry = node;
      r->pTailEntry = node;
    }
    ++r->entryCount;
  }
  // The local reference ends with this callback; the list needs one that lasts until
  // ReleaseResults.
  jobject global = env->NewGlobalRef(info.get());
  if (global == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, "entryInfoCallback");
    return -1;
  }
  if (node->entryInfoObj != nullptr) env->DeleteGlobalRef(node->entryInfoObj);
  node->entryInfoObj = global;
  node->entryID = id;
  return 0;
}

// Appends one value to the entry that entryInfoCallback made current, or to the first record if
// there is none yet. Values are stored in blocks of kValuesPerNode, the first block inside the
// entry's own node and the others in nodes chained through pNextValue.
int readCallback(DDCContext, const DDCVALUE* value, void* clientData) {
  auto* r = static_cast<mydata_struct*>(clientData);
  JNIEnv* env = r->pJNIEnv;
  if (env->ExceptionCheck()) return -1;
  if (!r->collectValues || value == nullptr) return 0;
  // CreateMXValueObject may rewrite the syntax, and the library's record is only to be read. The
  // copy is shallow: its pointers still lead to the library's data.
  DDCVALUE copy = *value;
  Local<jobject> object(env, CreateMXValueObject(env, &copy));
  if (!object) return env->ExceptionCheck() ? -1 : 0;
  mydata_struct* entry = tailEntry(r);
  mydata_struct* current = entry->pTailValue != nullptr ? entry->pTailValue : entry;
  // The current block is full when the count is a non-zero multiple of kValuesPerNode. The value
  // with index kValuesPerNode thus opens the second block and goes into its slot 0.
  if (entry->valueCount > 0 && entry->valueCount % kValuesPerNode == 0) {
    mydata_struct* node = newNode();
    if (node == nullptr) {
      ThrowJavaException(env, moxl::kOutOfMemory, "readCallback");
      return -1;
    }
    current->pNextValue = node;
    entry->pTailValue = node;
    current = node;
  }
  jobject global = env->NewGlobalRef(object.get());
  if (global == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, "readCallback");
    return -1;
  }
  current->valueObj[entry->valueCount % kValuesPerNode] = global;
  ++entry->valueCount;
  return 0;
}

// Walks the entries and, within each, its chain of value nodes, reading every next pointer before
// the node is freed. The first record belongs to the caller, so it is emptied but not freed.
// pJNIEnv must be valid for the calling thread.
void ReleaseResults(mydata_struct* result) {
  JNIEnv* env = result->pJNIEnv;
  for (mydata_struct* entry = result; entry != nullptr;) {
    mydata_struct* nextEntry = entry->pNextEntry;
    for (mydata_struct* v = entry->pNextValue; v != nullptr;) {
      mydata_struct* nextValue = v->pNextValue;
      releaseNode(env, v);
      std::free(v);
      v = nextValue;
    }
    releaseNode(env, entry);
    if (entry != result) std::free(entry);
    entry = nextEntry;
  }
  result->pNextEntry = result->pTailEntry = result->pNextValue = result->pTailValue = nullptr;
}

DDCIndex* CreateDDCIndex(JNIEnv* env, jobject sortKey, uint32_t* count) {
  *count = 0;
  if (sortKey == nullptr || env->ExceptionCheck()) return nullptr;
  Local<jclass> cls(env, env->GetObjectClass(sortKey));
  jfieldID namesField = env->GetFieldID(cls.get(), "attributeNames", "[Ljava/lang/String;");
  jfieldID tagsField = namesField == nullptr ? nullptr
                                             : env->GetFieldID(cls.get(), "attributeTags", "[Ltarvex/moxel/MXInt;");
  // Null if either lookup failed. The lookup's own error is cleared so that the caller sees
  // IllegalArgumentException instead.
  if (tagsField == nullptr) {
    env->ExceptionClear();
    ThrowJavaException(env, moxl::kIllegalArgument, "CreateDDCIndex");
    return nullptr;
  }
  Local<jobjectArray> names(env, static_cast<jobjectArray>(env->GetObjectField(sortKey, namesField)));
  Local<jobjectArray> tags(env, static_cast<jobjectArray>(env->GetObjectField(sortKey, tagsField)));
  // A key without one of its arrays gives no index and no exception, whereas two empty arrays give
  // an index holding just the terminator, with a count of 0.
  if (!names || !tags) return nullptr;
  const jsize n = env->GetArrayLength(names.get());
  // Each name needs its tag.
  if (env->GetArrayLength(tags.get()) < n) {
    ThrowJavaException(env, moxl::kIllegalArgument, "CreateDDCIndex");
    return nullptr;
  }
  // The extra zeroed element is the terminator at which ReleaseDDCIndex stops. Zeroing also lets
  // the cleanup below free the elements that were not reached.
  auto* index = static_cast<DDCIndex*>(std::calloc(static_cast<size_t>(n) + 1, sizeof(DDCIndex)));
  if (index == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, "CreateDDCIndex");
    return nullptr;
  }
  for (jsize i = 0; i < n; ++i) {
    Local<jobject> tag(env, env->GetObjectArrayElement(tags.get(), i));
    Local<jstring> name(env, static_cast<jstring>(env->GetObjectArrayElement(names.get(), i)));
    if (env->ExceptionCheck()) break;
    const jint t = tag ? GetMXInt(env, tag.get()) : 0;
    // An element needs a non-zero tag or a name. One with neither would look like the terminator
    // and cut the release short.
    if (!tag || (t == 0 && !name)) {
      ThrowJavaException(env, moxl::kIllegalArgument, "CreateDDCIndex");
      break;
    }
    if (t != 0) {  // a tag sends no name
      index[i].uTag = static_cast<uint32_t>(t);
      continue;
    }
    const jsize length = env->GetStringLength(name.get());
    auto* copy = static_cast<unicode*>(std::calloc(static_cast<size_t>(length) + 1, sizeof(unicode)));
    if (copy == nullptr) {
      ThrowJavaException(env, moxl::kOutOfMemory, "CreateDDCIndex");
      break;
    }
    // Stored before the text is copied, so the cleanup below frees the buffer if the copy fails.
    // An empty name still gets a one-character buffer, so its pointer is not null.
    index[i].pAttr = copy;  // owned by the index from here
    if (GetUnicodeString(env, name.get(), copy, static_cast<size_t>(length) + 1) == nullptr) break;
  }
  if (env->ExceptionCheck()) {
    for (jsize i = 0; i < n; ++i) std::free(const_cast<unicode*>(index[i].pAttr));
    std::free(index);
    return nullptr;
  }
  *count = static_cast<uint32_t>(n);
  return index;
}

// Takes an index from CreateDDCIndex and needs no count: it runs to the element with neither tag
// nor name. Elements sent by tag have a null pAttr, which free ignores.
void ReleaseDDCIndex(DDCIndex* index) {
  if (index == nullptr) return;
  for (DDCIndex* p = index; p->uTag != 0 || p->pAttr != nullptr; ++p) std::free(const_cast<unicode*>(p->pAttr));
  std::free(index);
}
