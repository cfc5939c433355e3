// Static natives of tarvex.moxel.Moxel that change the entry an MXContext
// designates (compare, create, modify, merge, rename, mutate, remove,
// resend, move) and search below it through callbacks.
#include <cstring>

#include "entries/entry_info.h"
#include "filters/filters.h"
#include "jni/jni_util.h"
#include "tarvex_moxel_Moxel.h"
#include "values/values.h"

using moxl::ContextOf;
using moxl::kOutOfMemory;
using moxl::Local;
using moxl::ThrowIfFailed;
using moxl::ThrowIfNull;

namespace {

// Room of names and classes from Java.
constexpr size_t kNameUnits = 258;
// The partition search's scope word, passed as it is.
constexpr uint32_t kPartitionSearch = 4;
// What the searches ask the library to hold of one entry or value.
constexpr uint32_t kSearchBufferSize = 64512;

// Each native passes its own constant to every helper that may throw, so all failures within one
// operation carry the same name.
constexpr const char* kCompareOp = "compareAttribute";
constexpr const char* kCreateOp = "createEntry";
constexpr const char* kModifyOp = "modifyEntry";
constexpr const char* kMergeOp = "mergeEntries";
constexpr const char* kModifyRDNOp = "modifyRDN";
constexpr const char* kMutateOp = "mutateEntry";
constexpr const char* kRemoveAttributeOp = "removeAttribute";
constexpr const char* kRemoveEntryOp = "removeEntry";
constexpr const char* kResendOp = "resendEntry";
constexpr const char* kMoveOp = "moveEntry";
constexpr const char* kSearchOp = "searchToCB";
constexpr const char* kPartitionOp = "searchFromPartition";

// The value records of a Java array for one call: the elements that
// converted, in order, released with the holder.
class ValueRecords {
 public:
  // The array must not be null; createEntry and modifyEntry test that beforehand. A constructor
  // cannot return a failure, so callers look for a pending exception right after building the
  // holder.
  ValueRecords(JNIEnv* env, jobjectArray values, const char* op) {
    const jsize n = env->GetArrayLength(values);
    if (n == 0) return;
    // calloc hands the converter zeroed records, and there is one slot for each element, which is
    // the most the loop can fill.
    records_ = static_cast<DDCVALUE*>(std::calloc(static_cast<size_t>(n), sizeof(DDCVALUE)));
    if (records_ == nullptr) {
      ThrowJavaException(env, kOutOfMemory, op);
      return;
    }
    // The loop ends at the first exception, leaving the records made so far to the destructor.
    // Each element's local reference is dropped within its own round, so a long array does not
    // pile up references.
    for (jsize i = 0; i < n && !env->ExceptionCheck(); ++i) {
      Local<jobject> element(env, env->GetObjectArrayElement(values, i));
      // Null elements are skipped without leaving a gap. For {A, null, B} the records are A in
      // slot 0 and B in slot 1, and count() is 2, not the array's length 3.
      if (env->ExceptionCheck() || !element) continue;
      // A converter that ran owns what it made, also when it stopped early.
      if (CreateDDCValue(env, element.get(), &records_[count_]) == 1) ++count_;
    }
  }
  // The records are released before the block that holds them. After an empty array or a failed
  // calloc count_ is 0 and records_ null, and free accepts null.
  ~ValueRecords() {
    for (uint32_t i = 0; i < count_; ++i) ReleaseDDCValue(&records_[i]);
    std::free(records_);
  }
  // Copying is forbidden because two holders would release the same records twice.
  ValueRecords(const ValueRecords&) = delete;
  ValueRecords& operator=(const ValueRecords&) = delete;
  uint32_t count() const { return count_; }
  // The pointer belongs to the holder and is valid only while it lives, so the holder must outlast
  // the library call. It is null when the array was empty.
  const DDCVALUE* records() const { return records_; }

 private:
  DDCVALUE* records_ = nullptr;
  uint32_t count_ = 0;
};

// A required Java text into a buffer of kNameUnits units, then `call`.
template <class F>
void withName(JNIEnv* env, jobject contextObj, jstring text, const char* op, F&& call) {
  // The context is tested before the text is read, so with both missing the context is the one
  // reported. The name lives on this function's stack: `call` may use it only until it returns.
  if (ThrowIfNull(env, contextObj, op)) return;
  unicode name[kNameUnits];
  if (!moxl::ReadText(env, text, name, kNameUnits, op)) return;
  ThrowIfFailed(env, call(ContextOf(env, contextObj), name), op);
}

// A search filter record made for one call, released with it.
struct SearchFilterHolder {
  // The braces clear the record, so the destructor finds defined contents even when the conversion
  // stops early.
  DDCSearchFilter record{};
  // Success is not reported here. Callers check for a pending exception after construction, and
  // leaving at that point still runs the release.
  SearchFilterHolder(JNIEnv* env, jobject object) { GetDDCSearchFilter(env, object, &record); }
  ~SearchFilterHolder() { ReleaseDDCSearchFilter(&record); }
};

// The record of a search: the entry and value callbacks and a third one
// (continuations or referrals). False, with nothing thrown of its own,
// when a method, class or constructor is missing.
bool prepareSearch(JNIEnv* env, NativeCBClientData* r, jobject contextObj, jobject entryCB, jobject readCB) {
  // StartRecord zeroes the whole record, so it must come before every assignment; called later, it
  // would erase the callbacks.
  moxl::StartRecord(r, env, contextObj);
  r->entryInfoCBObj = entryCB;
  r->readCBObj = readCB;
  r->entryInfoCBID = moxl::CallbackMethod(env, entryCB, kEntryInfoCallback, kEntryInfoCallbackSig);
  // CallbackMethod returns null at once when an exception is pending, so after a failed first
  // lookup the second one does nothing and the first error remains the one Java sees.
  r->readCBID = moxl::CallbackMethod(env, readCB, kReadCallback, kReadCallbackSig);
  return r->entryInfoCBID != nullptr && r->readCBID != nullptr;
}

}  // namespace

JNIEXPORT jboolean JNICALL Java_tarvex_moxel_Moxel_compareAttribute(JNIEnv* env, jclass, jobject contextObj,
                                                                    jobject value) {
  return moxl::Guarded(env, kCompareOp, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
    // A null context throws, but a null value merely answers false. With both null the context is
    // tested first and the exception wins.
    if (ThrowIfNull(env, contextObj, kCompareOp) || value == nullptr) return JNI_FALSE;
    // Cleared up front because ReleaseDDCValue runs on it below whatever the conversion returned.
    DDCVALUE record{};
    const int made = CreateDDCValue(env, value, &record);
    int32_t matched = 0;
    // Three outcomes follow: a converted value is compared, a failed conversion without an
    // exception becomes an illegal argument, and an exception already pending is left alone.
    if (made == 1 && !env->ExceptionCheck()) {
      const int rc = DDCCompareAttribute(ContextOf(env, contextObj), record.attrName, record.syntax, record.size,
                                         record.data, &matched);
      ThrowIfFailed(env, rc, kCompareOp);
    } else if (!env->ExceptionCheck()) {
      ThrowJavaException(env, moxl::kIllegalArgument, kCompareOp);  // a syntax that is none
    }
    // The release waits until the comparison is over, since the library reads the name and data
    // out of this record.
    ReleaseDDCValue(&record);
    // A set `matched` counts only if nothing was thrown, so a failed comparison cannot answer
    // true.
    return matched != 0 && !env->ExceptionCheck() ? JNI_TRUE : JNI_FALSE;
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_createEntry(JNIEnv* env, jclass, jobject contextObj, jstring rdn,
                                                           jobjectArray values) {
  moxl::GuardedVoid(env, kCreateOp, [&] {
    if (ThrowIfNull(env, contextObj, kCreateOp) || ThrowIfNull(env, values, kCreateOp)) return;
    unicode name[kNameUnits];
    if (!moxl::ReadText(env, rdn, name, kNameUnits, kCreateOp)) return;
    // An empty array creates nothing and throws nothing. The test stands after ReadText, so a name
    // that cannot be read ends the call first.
    if (env->GetArrayLength(values) == 0) return;
    ValueRecords records(env, values, kCreateOp);
    if (env->ExceptionCheck()) return;
    // The count is that of the converted records, which can be lower than the array's length when
    // elements were null or did not convert.
    ThrowIfFailed(env, DDCCreateEntry(ContextOf(env, contextObj), name, records.count(), records.records()),
                  kCreateOp);
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_modifyEntry(JNIEnv* env, jclass, jobject contextObj,
                                                           jobjectArray values) {
  moxl::GuardedVoid(env, kModifyOp, [&] {
    if (ThrowIfNull(env, contextObj, kModifyOp)) return;
    // Here null and empty both mean that there is nothing to change; createEntry, in contrast,
    // throws for a null array.
    if (values == nullptr || env->GetArrayLength(values) == 0) return;
    ValueRecords records(env, values, kModifyOp);
    if (env->ExceptionCheck()) return;
    ThrowIfFailed(env, DDCModifyEntry(ContextOf(env, contextObj), records.count(), records.records()), kModifyOp);
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_mergeEntries(JNIEnv* env, jclass, jobject contextObj,
                                                            jobject timeStamp, jlong loserEntryID) {
  moxl::GuardedVoid(env, kMergeOp, [&] {
    if (ThrowIfNull(env, contextObj, kMergeOp) || ThrowIfNull(env, timeStamp, kMergeOp)) return;
    DDSTIMESTAMP stamp;
    // stamp starts out unfilled, so a null result must end the call before the library is given
    // its address.
    if (GetDDSTimestamp(env, timeStamp, &stamp) == nullptr) return;
    ThrowIfFailed(env, DDCMergeEntries(ContextOf(env, contextObj), &stamp, moxl::Low32(loserEntryID)), kMergeOp);
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_modifyRDN(JNIEnv* env, jclass, jobject contextObj, jstring newRDN,
                                                         jboolean deleteOld) {
  moxl::GuardedVoid(env, kModifyRDNOp, [&] {
    // The lambda captures by reference, which holds because withName runs it before returning. It
    // fits the flag in after the name and turns the jboolean into a plain 1 or 0.
    withName(env, contextObj, newRDN, kModifyRDNOp,
             [&](DDCContext c, const unicode* name) { return DDCModifyRDN(c, name, deleteOld ? 1 : 0); });
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_mutateEntry(JNIEnv* env, jclass, jobject contextObj,
                                                           jboolean applyAclTemplates, jstring newBaseClass) {
  moxl::GuardedVoid(env, kMutateOp, [&] {
    // Same pattern as modifyRDN, but the library takes the flag ahead of the name here.
    withName(env, contextObj, newBaseClass, kMutateOp,
             [&](DDCContext c, const unicode* name) { return DDCMutateEntry(c, applyAclTemplates ? 1 : 0, name); });
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_removeAttribute(JNIEnv* env, jclass, jobject contextObj,
                                                               jstring attribute) {
  moxl::GuardedVoid(env, kRemoveAttributeOp, [&] {
    // withName tests the context again; the test stands here as well so that a null context throws
    // even when the attribute is null, which alone just returns.
    if (ThrowIfNull(env, contextObj, kRemoveAttributeOp) || attribute == nullptr) return;
    // The library function takes the context and the name and nothing more, so it serves as the
    // callable without a lambda.
    withName(env, contextObj, attribute, kRemoveAttributeOp, DDCRemoveAttribute);
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_removeEntry(JNIEnv* env, jclass, jobject contextObj) {
  if (ThrowIfNull(env, contextObj, kRemoveEntryOp)) return;
  ThrowIfFailed(env, DDCRemoveEntry(ContextOf(env, contextObj)), kRemoveEntryOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_resendEntry(JNIEnv* env, jclass, jobject contextObj) {
  if (ThrowIfNull(env, contextObj, kResendOp)) return;
  ThrowIfFailed(env, DDCResendEntry(ContextOf(env, contextObj)), kResendOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_moveEntry(JNIEnv* env, jclass, jobject source, jobject target,
                                                         jlong flags, jstring newRDN) {
  moxl::GuardedVoid(env, kMoveOp, [&] {
    if (ThrowIfNull(env, source, kMoveOp) || ThrowIfNull(env, target, kMoveOp)) return;
    unicode name[kNameUnits];
    // A null newRDN is allowed and leaves the buffer unfilled. The call below repeats this test
    // and passes null in that case; the two must stay in step, or unfilled units would reach the
    // library.
    if (newRDN != nullptr && !moxl::ReadText(env, newRDN, name, kNameUnits, kMoveOp)) return;
    ThrowIfFailed(env,
                  DDCMoveEntry(ContextOf(env, source), ContextOf(env, target), moxl::Low32(flags),
                               newRDN != nullptr ? name : nullptr),
                  kMoveOp);
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_searchToCB(JNIEnv* env, jclass, jobject contextObj,
                                                          jobject searchFilter, jobject entryCB, jobject readCB,
                                                          jobject searchContextCB) {
  moxl::GuardedVoid(env, kSearchOp, [&] {
    // The chain stops at the first null argument, so no more than one exception is thrown.
    if (ThrowIfNull(env, contextObj, kSearchOp) || ThrowIfNull(env, searchFilter, kSearchOp) ||
        ThrowIfNull(env, entryCB, kSearchOp) || ThrowIfNull(env, readCB, kSearchOp) ||
        ThrowIfNull(env, searchContextCB, kSearchOp))
      return;
    SearchFilterHolder filter(env, searchFilter);
    if (env->ExceptionCheck()) return;
    // The record sits on this stack frame and goes to the library as client data, which the
    // callbacks cast back. It has no defined contents until prepareSearch has run StartRecord.
    NativeCBClientData record;
    const bool ready = prepareSearch(env, &record, contextObj, entryCB, readCB);
    // The third callback is filled in after prepareSearch, whose StartRecord would otherwise wipe
    // it. If the first two lookups failed, its ID stays null and the search below is skipped.
    record.searchContextCBObj = searchContextCB;
    record.searchContextCBID =
        ready ? moxl::CallbackMethod(env, searchContextCB, kSearchContextCallback, kSearchContextCallbackSig) : nullptr;
    // The filter's entryFlags also go into the record, because GetMXEntryInfo walks each entry's
    // bytes by those bits. They must match the filter handed to the library.
    if (record.searchContextCBID != nullptr &&
        moxl::PrepareEntryDelivery(env, &record, filter.record.entryFlags)) {
      const int rc = DDCSearchToCB(ContextOf(env, contextObj), &filter.record, kSearchBufferSize,
                                   NativeEntryInfoCB, NativeReadCB, NativeSearchContextCB, &record);
      // A callback that meets a Java exception returns -1 and leaves it pending. That exception is
      // kept, and the library's code is reported only when there is none.
      if (!env->ExceptionCheck()) ThrowIfFailed(env, rc, kSearchOp);
    }
    // This runs whether or not the search did. StartRecord left the class null, so it is harmless
    // when the preparation never got as far as finding the class.
    moxl::ReleaseEntryDelivery(env, &record);
  });
}

JNIEXPORT jlong JNICALL Java_tarvex_moxel_Moxel_searchFromPartition(JNIEnv* env, jclass, jobject contextObj,
                                                                    jobject searchFilter, jobject entryCB,
                                                                    jobject readCB, jobject referralCB) {
  return moxl::Guarded(env, kPartitionOp, static_cast<jlong>(0), [&]() -> jlong {
    if (ThrowIfNull(env, contextObj, kPartitionOp) || ThrowIfNull(env, searchFilter, kPartitionOp) ||
        ThrowIfNull(env, entryCB, kPartitionOp) || ThrowIfNull(env, readCB, kPartitionOp) ||
        ThrowIfNull(env, referralCB, kPartitionOp))
      return 0;
    SearchFilterHolder filter(env, searchFilter);
    if (env->ExceptionCheck()) return 0;
    NativeCBClientData record;
    const bool ready = prepareSearch(env, &record, contextObj, entryCB, readCB);
    // As in searchToCB, this has to follow prepareSearch, which clears the record.
    record.searchReferralCBObj = referralCB;
    record.searchReferralCBID =
        ready ? moxl::CallbackMethod(env, referralCB, kSearchReferralCallback, kSearchReferralCallbackSig) : nullptr;
    uint32_t count = 0;
    if (record.searchReferralCBID != nullptr &&
        moxl::PrepareEntryDelivery(env, &record, filter.record.entryFlags)) {
      // The same record is passed twice, once for the entry and value callbacks and once for the
      // referral callback. They must share it, since the referral callback resets the savedEntryID
      // that the entry callback compares with.
      const int rc = DDCSearchFromPartition(ContextOf(env, contextObj), kPartitionSearch, &filter.record,
                                            kSearchBufferSize, NativeEntryInfoCB, NativeReadCB, &record,
                                            NativeSearchReferralCB, &record, &count);
      if (!env->ExceptionCheck()) ThrowIfFailed(env, rc, kPartitionOp);
    }
    moxl::ReleaseEntryDelivery(env, &record);
    // count is still 0 if the search was never started. With an exception pending Java does not
    // see the number at all.
    return moxl::Widen(count);
  });
}
