// Instance natives of tarvex.moxel.MXEntryVList: the virtual list iterator.
// Every step is one DDCIteratorToCB call with the step's sub-verb and,
// when that succeeds, one with sub-verb 7 that delivers its results.
// Iterators are named by ids of the iterator table; an id that is not live
// gets IllegalArgumentException with the operation's text.
#include <cstdlib>
#include <cstring>

#include "dirapi/iterator.h"
#include "entries/entry_info.h"
#include "filters/filters.h"
#include "jni/jni_util.h"
#include "tarvex_moxel_MXEntryVList.h"
#include "vlist/handle_table.h"
#include "vlist/vlist.h"

using moxl::Iterators;
using moxl::Local;
using moxl::Low32;

namespace {

// Turns each Java call on a virtual list iterator into library steps on a DDCIter record that the
// iterator table keeps under an id. A native first takes the record with Held, writes the step's
// inputs into its fields, runs the step with a fresh mydata_struct, and reads the answer from
// there. The time limit, filter and sort index stay in the record between calls, while a result
// record lasts for one native call. Failures become pending Java exceptions, so helpers that
// return false or 0 need an exception check. Only initVlistIterator and copyVlistIterator add ids,
// and an iterator is removed from the table before destroyIterator frees it.
constexpr uint32_t kBufferSize = 64512;
// Returned by getVlistPosition when the iterator stands at the end, where no position is asked
// for.
constexpr int kAtEndPosition = 1001;
constexpr int kNotPositionable = -714;
// Errors a count or a read reports that still give a result.
constexpr int kPartialResults[] = {-765, -764};

// Applied to the err field of a result, not to a step's return code: with -765 or -764 the count
// or the entries delivered so far are still handed to Java.
bool accepted(int err) { return err == 0 || err == kPartialResults[0] || err == kPartialResults[1]; }

// A live iterator taken from the table for one native call.
class Held {
 public:
  // Throws IllegalArgumentException when the id is not live, so a caller has to test get() and
  // return before making other calls. The hold lasts until the end of the enclosing scope, which
  // covers the early returns too.
  Held(JNIEnv* env, jlong handle, const char* operation) : handle_(handle), iter_(Iterators().Acquire(handle)) {
    if (iter_ == nullptr) ThrowJavaException(env, moxl::kIllegalArgument, operation);
  }
  ~Held() {
    // A failed Acquire took nothing, so nothing is given back.
    if (iter_ != nullptr) Iterators().Release(handle_);
  }
  // A copied Held would release the same hold twice.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  DDCIter* get() const { return iter_; }

 private:
  jlong handle_;
  DDCIter* iter_;
};

// One step and its delivery; the first nonzero code.
int runStep(DDCIter* it, uint32_t subVerb, mydata_struct* result, bool withEntries = false) {
  int rc = DDCIteratorToCB(subVerb, it, kBufferSize, iteratorCallback, nullptr, nullptr, result);
  if (rc == 0)
    rc = DDCIteratorToCB(DDC_ITER_DELIVER, it, kBufferSize, iteratorCallback,
                         withEntries ? entryInfoCallback : nullptr, withEntries ? readCallback : nullptr, result);
  return rc;
}

// A step whose code is thrown with the operation's text; false then (also
// when a callback left an exception pending).
bool step(JNIEnv* env, DDCIter* it, uint32_t subVerb, mydata_struct* result, const char* operation) {
  const int rc = runStep(it, subVerb, result);
  // A callback's own exception comes first: throwing the step's code over it would hide the cause.
  // An error recorded in result->err is not looked at here; callers that care about it check it
  // themselves.
  if (env->ExceptionCheck()) return false;
  return !moxl::ThrowIfFailed(env, rc, operation);
}

// Zeroing gives null links, zero counts and both collect flags off, which is what a step without
// entries needs. The record holds the calling thread's JNIEnv, so it must not outlive the native
// call or move to another thread.
mydata_struct newResult(JNIEnv* env) {
  mydata_struct r;
  std::memset(&r, 0, sizeof r);
  r.pJNIEnv = env;
  return r;
}

// Multiplies by 1000 as unsigned, so 5 becomes 5000 and a large value wraps rather than
// overflowing a signed int. The limit stays in the record: setIndex, copyVlistIterator and the
// three state questions set none and run with the one left by an earlier call.
void setTimeout(DDCIter* it, jint timeout) { it->TimeLimit = static_cast<uint32_t>(timeout) * 1000u; }

// Destroys the library's iterator (codes ignored) and frees the record
// with what it owns.
void destroyIterator(JNIEnv* env, DDCIter* it) {
  mydata_struct r = newResult(env);
  if (DDCIteratorToCB(DDC_ITER_DESTROY, it, kBufferSize, iteratorCallback, nullptr, nullptr, &r) == 0)
    DDCIteratorToCB(DDC_ITER_DELIVER, it, kBufferSize, iteratorCallback, nullptr, nullptr, &r);
  if (it->pFilter != nullptr) {
    ReleaseDDCSearchFilter(it->pFilter);
    std::free(it->pFilter);
  }
  ReleaseDDCIndex(it->pIndexAttrs);
  std::free(it->pAttrString);
  std::free(it->pTypeDown);
  std::free(it);
}

// A new record with a zeroed filter on `context`; null with
// OutOfMemoryError(operation) when either cannot be had.
DDCIter* newIterator(JNIEnv* env, DDCContext context, const char* operation) {
  auto* it = static_cast<DDCIter*>(std::calloc(1, sizeof(DDCIter)));
  auto* filter = static_cast<DDCSearchFilter*>(std::calloc(1, sizeof(DDCSearchFilter)));
  // One of the two may have been allocated; freeing a null pointer does nothing, so both are
  // simply freed.
  if (it == nullptr || filter == nullptr) {
    std::free(it);
    std::free(filter);
    ThrowJavaException(env, moxl::kOutOfMemory, operation);
    return nullptr;
  }
  it->context = context;
  it->pFilter = filter;
  return it;
}

// Replaces the record's sort index with one of `sortKey` and sends it.
void setIndex(JNIEnv* env, DDCIter* it, jobject sortKey) {
  constexpr const char* kOp = "setVlistIndex";
  ReleaseDDCIndex(it->pIndexAttrs);
  // Cleared before the new index is built: if that fails, the record has no index, and
  // destroyIterator does not free the old one a second time.
  it->pIndexAttrs = nullptr;
  it->uNumIndexAttrs = 0;
  uint32_t count = 0;
  it->pIndexAttrs = CreateDDCIndex(env, sortKey, &count);
  if (env->ExceptionCheck()) return;
  // No index and no exception means a null key or null arrays, which is reported as an MXException
  // with code 0.
  if (it->pIndexAttrs == nullptr) {
    ThrowMXException(env, kOp, 0);
    return;
  }
  it->uNumIndexAttrs = count;
  mydata_struct r = newResult(env);
  step(env, it, DDC_ITER_SET_INDEX, &r, kOp);
}

jlong skip(JNIEnv* env, DDCIter* it, jlong count, jint timeout) {
  setTimeout(it, timeout);
  // Narrowed to a signed 32-bit count, so a negative count stays negative.
  it->sNumberToSkip = static_cast<int32_t>(Low32(count));
  mydata_struct r = newResult(env);
  // The result is the number of entries the step reports as skipped, which may differ from the
  // number asked for.
  return step(env, it, DDC_ITER_SKIP, &r, "skipVlist") ? r.skipped : 0;
}

// A state question (sub-verb) of the iterator; false after a failure.
bool ask(JNIEnv* env, DDCIter* it, uint32_t subVerb, const char* operation) {
  mydata_struct r = newResult(env);
  if (!step(env, it, subVerb, &r, operation)) return false;
  if (subVerb == DDC_ITER_POSITIONABLE) return r.isPositionable != 0;
  if (subVerb == DDC_ITER_AT_END) return r.atEof != 0;
  return r.atFirst != 0;
}

jboolean askNative(JNIEnv* env, jlong handle, uint32_t subVerb, const char* operation) {
  Held held(env, handle, operation);
  if (held.get() == nullptr) return JNI_FALSE;
  return ask(env, held.get(), subVerb, operation) ? JNI_TRUE : JNI_FALSE;
}

// A zero-filled 16-bit copy of a Java string (length × 2 + 2 bytes); null
// with OutOfMemoryError(operation) when it cannot be had.
unicode* copyText(JNIEnv* env, jstring text, const char* operation) {
  const jsize length = env->GetStringLength(text);
  // One unit more than the text keeps a terminating zero: 3 characters take 4 units. The size is
  // widened before the addition so that it cannot overflow a jsize. The caller owns the copy.
  auto* copy = static_cast<unicode*>(std::calloc(static_cast<size_t>(length) + 1, sizeof(unicode)));
  if (copy == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, operation);
    return nullptr;
  }
  if (GetUnicodeString(env, text, copy, static_cast<size_t>(length) + 1) == nullptr) {
    std::free(copy);
    return nullptr;
  }
  return copy;
}

// The page of entries gathered in a result record as MXEntryData[].
jobjectArray entriesOf(JNIEnv* env, mydata_struct* r, jclass valueClass, jclass dataClass, jmethodID dataInit) {
  constexpr const char* kOp = "getVlistItem";
  Local<jobjectArray> page(env, env->NewObjectArray(r->entryCount, dataClass, nullptr));
  if (!page) {
    env->ExceptionClear();
    ThrowJavaException(env, moxl::kOutOfMemory, kOp);
    return nullptr;
  }
  jsize i = 0;
  // The result record itself is the first entry node, so the count is needed as well as the null
  // test: with entryCount 0 the record still exists, the loop does not run, and Java gets an empty
  // array.
  for (mydata_struct* entry = r; entry != nullptr && i < r->entryCount; entry = entry->pNextEntry) {
    Local<jobjectArray> values(env, env->NewObjectArray(entry->valueCount, valueClass, nullptr));
    if (!values) {
      env->ExceptionClear();
      ThrowJavaException(env, moxl::kOutOfMemory, kOp);
      return nullptr;
    }
    jsize k = 0;
    for (mydata_struct* node = entry; node != nullptr && k < entry->valueCount; node = node->pNextValue) {
      // An entry with 120 values uses three nodes, holding 50, 50 and 20; k runs on across the
      // nodes while s starts again in each.
      for (int s = 0; s < kValuesPerNode && k < entry->valueCount; ++s) {
        // An empty slot is passed over without advancing k, so the values found stay next to each
        // other in the array.
        if (node->valueObj[s] == nullptr) continue;
        env->SetObjectArrayElement(values.get(), k++, node->valueObj[s]);
        if (env->ExceptionCheck()) return nullptr;
      }
    }
    Local<jobject> data(env, env->NewObject(dataClass, dataInit, entry->entryInfoObj, values.get()));
    if (!data) return nullptr;
    env->SetObjectArrayElement(page.get(), i++, data.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  // Hands the local reference to the caller; otherwise it would be deleted with the holder on
  // return.
  return page.release();
}

}  // namespace

// Builds the record, creates the library's iterator, registers it, then applies the sort key and
// moves by one entry. Any failure after the record exists goes through destroyIterator. Errors
// from the last two stages carry the texts "setVlistIndex" and "skipVlist", not this operation's.
JNIEXPORT jlong JNICALL Java_tarvex_moxel_MXEntryVList_initVlistIterator(JNIEnv* env, jobject, jobject contextObj,
                                                                         jobject searchFilter, jobject sortKey) {
  constexpr const char* kOp = "initVlistIterator";
  if (moxl::ThrowIfNull(env, contextObj, kOp) || moxl::ThrowIfNull(env, searchFilter, kOp)) return 0;
  mydata_struct r = newResult(env);
  DDCIter* it = newIterator(env, moxl::ContextOf(env, contextObj), kOp);
  if (it == nullptr) return 0;
  GetDDCSearchFilter(env, searchFilter, it->pFilter);
  if (env->ExceptionCheck()) {
    destroyIterator(env, it);
    return 0;
  }
  int rc = 0;
  // Creation takes three calls on one result record and stops at the first nonzero code, so
  // runStep with its two calls does not fit.
  for (uint32_t subVerb : {DDC_ITER_CREATE, DDC_ITER_CREATE_DONE, DDC_ITER_DELIVER}) {
    rc = DDCIteratorToCB(subVerb, it, kBufferSize, iteratorCallback, nullptr, nullptr, &r);
    if (rc != 0) break;
  }
  if (rc != 0) {
    ThrowMXException(env, kOp, rc);
    destroyIterator(env, it);
    return 0;
  }
  const uint32_t id = Iterators().Add(it);
  if (id == 0) {
    ThrowJavaException(env, moxl::kOutOfMemory, kOp);
    destroyIterator(env, it);
    return 0;
  }
  {
    // The inner block ends the hold before the cleanup below. If it lasted to the end of the
    // function, its Release would run after the iterator had been removed and freed.
    Held held(env, id, kOp);
    // The index is set before the first move, so that the move already follows the requested
    // order.
    if (sortKey != nullptr) setIndex(env, it, sortKey);
    if (!env->ExceptionCheck()) skip(env, it, 1, 0);
  }
  // A handle returned with an exception pending never reaches Java: the
  // iterator is ended rather than left behind.
  if (env->ExceptionCheck()) {
    // Remove decides who frees the record: null means the id is no longer in the table, and
    // destroying the iterator again would be a double free.
    if (Iterators().Remove(id) != nullptr) destroyIterator(env, it);
    return 0;
  }
  return id;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXEntryVList_termVlistIterator(JNIEnv* env, jobject, jlong nativeHandle) {
  if (nativeHandle == 0) return;  // no iterator: nothing to end
  // Taking the id out of the table first means later calls with it find nothing, and ending the
  // same iterator twice gives IllegalArgumentException.
  DDCIter* it = Iterators().Remove(nativeHandle);
  if (it == nullptr) {
    ThrowJavaException(env, moxl::kIllegalArgument, "termVlistIterator");
    return;
  }
  destroyIterator(env, it);
}

JNIEXPORT jboolean JNICALL Java_tarvex_moxel_MXEntryVList_isVlistIteratorPositionable(JNIEnv* env, jobject,
                                                                                      jlong nativeHandle) {
  return askNative(env, nativeHandle, DDC_ITER_POSITIONABLE, "isVlistIteratorPositionable");
}

JNIEXPORT jboolean JNICALL Java_tarvex_moxel_MXEntryVList_isVlistIteratorAtEof(JNIEnv* env, jobject,
                                                                               jlong nativeHandle) {
  return askNative(env, nativeHandle, DDC_ITER_AT_END, "isVlistIteratorAtEof");
}

JNIEXPORT jboolean JNICALL Java_tarvex_moxel_MXEntryVList_isVlistIteratorAtFirst(JNIEnv* env, jobject,
                                                                                 jlong nativeHandle) {
  return askNative(env, nativeHandle, DDC_ITER_AT_FIRST, "isVlistIteratorAtFirst");
}

// Asks up to three questions in order: at the end gives 1001, not positionable throws -714, and
// only then is the position read. The first two questions report their failures under their own
// operation texts. One setTimeout serves all three steps.
JNIEXPORT jint JNICALL Java_tarvex_moxel_MXEntryVList_getVlistPosition(JNIEnv* env, jobject, jlong nativeHandle,
                                                                       jint timeout) {
  constexpr const char* kOp = "getVlistPosition";
  Held held(env, nativeHandle, kOp);
  DDCIter* it = held.get();
  if (it == nullptr) return 0;
  setTimeout(it, timeout);
  const bool atEnd = ask(env, it, DDC_ITER_AT_END, "isVlistIteratorAtEof");
  if (env->ExceptionCheck()) return 0;
  if (atEnd) return kAtEndPosition;
  const bool positionable = ask(env, it, DDC_ITER_POSITIONABLE, "isVlistIteratorPositionable");
  if (env->ExceptionCheck()) return 0;
  if (!positionable) {
    ThrowMXException(env, kOp, kNotPositionable);
    return 0;
  }
  mydata_struct r = newResult(env);
  return step(env, it, DDC_ITER_GET_POSITION, &r, kOp) ? r.position : 0;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXEntryVList_setVlistPosition(JNIEnv* env, jobject, jlong nativeHandle,
                                                                       jint position, jint timeout) {
  constexpr const char* kOp = "setVlistPosition";
  Held held(env, nativeHandle, kOp);
  if (held.get() == nullptr) return;
  setTimeout(held.get(), timeout);
  // The target travels in the record, so it has to be stored before the step runs.
  held.get()->uPosition = static_cast<uint32_t>(position);
  mydata_struct r = newResult(env);
  step(env, held.get(), DDC_ITER_SET_POSITION, &r, kOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXEntryVList_setVlistPositionFromIterator(JNIEnv* env, jobject,
                                                                                   jlong nativeHandle,
                                                                                   jint sourceNativeHandle,
                                                                                   jint timeout) {
  constexpr const char* kOp = "setVlistPositionFromIterator";
  Held held(env, nativeHandle, kOp);
  if (held.get() == nullptr) return;
  uint32_t other = 0;
  // The source is named by its table id, but the step needs the library's handle, which is looked
  // up here; an unknown id throws before anything in the held record changes.
  if (!Iterators().LibraryHandle(sourceNativeHandle, &other)) {
    ThrowJavaException(env, moxl::kIllegalArgument, kOp);
    return;
  }
  setTimeout(held.get(), timeout);
  held.get()->phOtherIter = other;
  mydata_struct r = newResult(env);
  step(env, held.get(), DDC_ITER_SET_POSITION_FROM, &r, kOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXEntryVList_setVlistIndex(JNIEnv* env, jobject, jlong nativeHandle,
                                                                    jobject sortKey) {
  Held held(env, nativeHandle, "setVlistIndex");
  if (held.get() != nullptr) setIndex(env, held.get(), sortKey);
}

JNIEXPORT jlong JNICALL Java_tarvex_moxel_MXEntryVList_getVlistCount(JNIEnv* env, jobject, jlong nativeHandle,
                                                                     jlong maxCount, jint timeout) {
  constexpr const char* kOp = "getVlistCount";
  Held held(env, nativeHandle, kOp);
  DDCIter* it = held.get();
  if (it == nullptr) return 0;
  setTimeout(it, timeout);
  it->MovePosition = 0;
  // A maxCount of 0 means no limit and is sent as the largest unsigned value; 500 is sent as 500.
  it->MaxEntries = maxCount == 0 ? 0xFFFFFFFFu : Low32(maxCount);
  mydata_struct r = newResult(env);
  if (!step(env, it, DDC_ITER_COUNT, &r, kOp)) return 0;
  // The step can succeed while the record carries an error. The two partial-result codes still
  // return the count, others are thrown.
  if (!accepted(r.err)) {
    ThrowMXException(env, kOp, r.err);
    return 0;
  }
  return r.count;
}

JNIEXPORT jlong JNICALL Java_tarvex_moxel_MXEntryVList_skipVlist(JNIEnv* env, jobject, jlong nativeHandle,
                                                                 jlong count, jint timeout) {
  Held held(env, nativeHandle, "skipVlist");
  return held.get() != nullptr ? skip(env, held.get(), count, timeout) : 0;
}

// The copy gets the source's context but a filter of its own, built from searchFilter. Its record
// starts without a sort index and with a zero time limit.
JNIEXPORT jlong JNICALL Java_tarvex_moxel_MXEntryVList_copyVlistIterator(JNIEnv* env, jobject, jlong nativeHandle,
                                                                         jobject searchFilter) {
  constexpr const char* kOp = "copyVlistIterator";
  if (moxl::ThrowIfNull(env, searchFilter, kOp)) return 0;
  Held held(env, nativeHandle, kOp);
  DDCIter* source = held.get();
  if (source == nullptr) return 0;
  DDCIter* copy = newIterator(env, source->context, kOp);
  if (copy == nullptr) return 0;
  mydata_struct r = newResult(env);
  if (!step(env, source, DDC_ITER_COPY, &r, kOp)) {
    // No library handle has been stored yet, so the record is taken apart by hand instead of
    // through destroyIterator, which would ask the library to end an iterator.
    ReleaseDDCSearchFilter(copy->pFilter);
    std::free(copy->pFilter);
    std::free(copy);
    return 0;
  }
  // From here on the record owns the library's copy, and failures must go through destroyIterator.
  copy->phIterator = r.phIterCopy;
  GetDDCSearchFilter(env, searchFilter, copy->pFilter);
  // A failed filter conversion skips Add, so a broken copy never gets an id. An id of 0 with no
  // exception pending therefore means that the table could not take it.
  const uint32_t id = env->ExceptionCheck() ? 0 : Iterators().Add(copy);
  if (id == 0) {
    if (!env->ExceptionCheck()) ThrowJavaException(env, moxl::kOutOfMemory, kOp);
    // The library's copy exists: end it with the record.
    destroyIterator(env, copy);
    return 0;
  }
  return id;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXEntryVList_typedownVList(JNIEnv* env, jobject, jlong nativeHandle,
                                                                    jint attributeType, jstring attributeName,
                                                                    jstring typedownValue, jint timeout) {
  constexpr const char* kOp = "typedownVlist";
  Held held(env, nativeHandle, kOp);
  DDCIter* it = held.get();
  if (it == nullptr) return;
  setTimeout(it, timeout);
  // This step carries the attribute type in NumToGet; getVlistItem writes the field anew before it
  // reads, so the value does not leak into a later page size.
  it->NumToGet = static_cast<uint32_t>(attributeType);
  // The name is used only with type 0; for other types it is ignored, even when given.
  if (attributeType == 0 && attributeName != nullptr) it->pAttrString = copyText(env, attributeName, kOp);
  if (typedownValue != nullptr && !env->ExceptionCheck()) it->pTypeDown = copyText(env, typedownValue, kOp);
  if (!env->ExceptionCheck()) {
    mydata_struct r = newResult(env);
    // Stricter than the count and the read: any nonzero err is thrown here, the partial-result
    // codes included.
    if (step(env, it, DDC_ITER_TYPE_DOWN, &r, kOp) && r.err != 0) ThrowMXException(env, kOp, r.err);
  }
  // Both texts serve this one step. They are freed on success and failure alike and then cleared,
  // because destroyIterator frees the same fields.
  std::free(it->pAttrString);
  std::free(it->pTypeDown);
  it->pAttrString = nullptr;
  it->pTypeDown = nullptr;
}

JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_MXEntryVList_getVlistItem(JNIEnv* env, jobject, jlong nativeHandle,
                                                                           jobject contextObj, jint direction,
                                                                           jlong maxCount, jint timeout) {
  constexpr const char* kOp = "getVlistItem";
  if (moxl::ThrowIfNull(env, contextObj, kOp)) return nullptr;
  Held held(env, nativeHandle, kOp);
  DDCIter* it = held.get();
  if (it == nullptr) return nullptr;
  mydata_struct r = newResult(env);
  r.contextObj = contextObj;
  if (it->pFilter != nullptr) r.entryInfoFlags = static_cast<int32_t>(it->pFilter->entryFlags);
  r.collectEntries = r.collectValues = 1;

  Local<jclass> valueClass(env, env->FindClass("tarvex/moxel/MXValue"));
  if (!valueClass) return nullptr;
  Local<jclass> dataClass(env, env->FindClass("tarvex/moxel/MXEntryData"));
  if (!dataClass) return nullptr;
  jmethodID dataInit =
      env->GetMethodID(dataClass.get(), "<init>", "(Ltarvex/moxel/MXEntryInfo;[Ltarvex/moxel/MXValue;)V");
  if (dataInit == nullptr) return nullptr;
  Local<jclass> infoClass(env, env->FindClass(kMXEntryInfoClass));
  if (!infoClass) return nullptr;
  // Borrowed from infoClass, which stays in scope until the callbacks have run.
  r.entryInfoClass = infoClass.get();
  r.entryInfoInitMethod = env->GetMethodID(infoClass.get(), "<init>", "()V");
  if (r.entryInfoInitMethod == nullptr) return nullptr;
  r.entryInfoGetEntryIDMethod = env->GetMethodID(infoClass.get(), "getEntryID", "()I");
  if (r.entryInfoGetEntryIDMethod == nullptr) return nullptr;

  setTimeout(it, timeout);
  it->NumToGet = Low32(maxCount);
  uint32_t subVerb = DDC_ITER_READ_ONE;
  switch (direction) {
    case 0: subVerb = DDC_ITER_READ_CURRENT; break;
    case 1: subVerb = DDC_ITER_READ_FORWARD; break;
    case 2: subVerb = DDC_ITER_READ_BACKWARD; break;
    case 4: subVerb = DDC_ITER_READ_BACK; break;
    default: break;
  }
  // Only directions 1 and 2 read up to maxCount entries; any other direction reads one, whatever
  // maxCount says.
  if (direction != 1 && direction != 2) it->NumToGet = 1;

  // Deletes the gathered global references and extra nodes on each return below. Since it is
  // declared last, it runs before the class references and the iterator hold are given up, and
  // after entriesOf has built its arrays.
  struct Release {
    mydata_struct* r;
    ~Release() { ReleaseResults(r); }
  } release{&r};
  const int rc = runStep(it, subVerb, &r, true);
  if (env->ExceptionCheck()) return nullptr;
  if (moxl::ThrowIfFailed(env, rc, kOp)) return nullptr;
  if (!accepted(r.err)) {
    ThrowMXException(env, kOp, r.err);
    return nullptr;
  }
  return entriesOf(env, &r, valueClass.get(), dataClass.get(), dataInit);
}
