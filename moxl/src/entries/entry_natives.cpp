// Static natives of tarvex.moxel.Moxel that read the entry an MXContext
// designates and list below it (entry information, lists to a callback or
// an enumerator, directory names, reads into an MXEntry, a callback or an
// MXValue[]), and the natives of MXEntry over the values it keeps.
#include <cstring>

#include "dirapi/buffer.h"
#include "entries/entry_info.h"
#include "entries/value_chain.h"
#include "filters/filters.h"
#include "jni/jni_util.h"
#include "tarvex_moxel_MXEntry.h"
#include "tarvex_moxel_Moxel.h"
#include "values/values.h"

using moxl::ContextOf;
using moxl::kIllegalArgument;
using moxl::kNullPointer;
using moxl::kOutOfMemory;
using moxl::Local;
using moxl::ThrowIfFailed;
using moxl::ThrowIfNull;

namespace {

// Carries directory library results into Java, either as whole objects and arrays or one item at a
// time through a callback. Every native runs its body inside Guarded or GuardedVoid, checks its
// arguments, makes the library call and turns a failing code into an exception named after the
// operation. Values take two routes: they become Java objects during the call, or they stay in a
// ValueChain that an MXEntry holds by id. For the second route readEntry fills and registers the
// chain, findValueCursor and getValueAtCursor look it up again through the entry's raw buffer, and
// cleanup removes it.
constexpr uint32_t kEntryInfoBufferSize = 4096;
constexpr uint32_t kListBufferSize = 16384;
constexpr uint32_t kDirsBufferSize = 20480;
// Added on top of the size the library asks for, so a listing that grows a little between two
// calls can still fit.
constexpr uint32_t kDirsBufferStep = 8192;
// Calls listDirectories makes at most; the result of the last one is taken as it is.
constexpr int kDirsTries = 3;
// Room of a directory-name filter, and of attribute names from Java.
constexpr size_t kDirsFilterUnits = 33;
constexpr size_t kNameUnits = 258;
// Codes the bridge sets itself.
constexpr int kNoMethodCode = static_cast<int>(0xBAADCAFEu);
// Thrown when an entry is searched that holds no values, or when a cursor within the total finds
// no segment covering it.
constexpr int kOutsideChainCode = 56797;

// These texts go into the exceptions as the name of the failing call. The overloads of readEntry
// and listDirectories share a Java name, so theirs also tell the form.
constexpr const char* kEntryInfoOp = "getEntryInfo";
constexpr const char* kListToCBOp = "listToCB";
constexpr const char* kEnumeratorOp = "listToMXListEnumerator";
constexpr const char* kDirsArrayOp = "listDirectories (to array)";
constexpr const char* kDirsCBOp = "listDirectories (CB)";
constexpr const char* kReadEntryOp = "readEntry (MXEntry form)";
constexpr const char* kReadCBOp = "readEntry (CB)";
constexpr const char* kReadArrayOp = "readEntry (MXValue[] form)";
constexpr const char* kFindValueOp = "findValue";
constexpr const char* kValueAtOp = "getValueAtCursor";
constexpr const char* kCleanupOp = "cleanup";

// A list filter record made for one call, released with it.
struct ListFilterHolder {
  JNIEnv* env;
  // GetDDCListFilter receives the address of this member, so the holder must stay in scope until
  // the library call that uses the filter has returned.
  DDCListFilter record{};
  DDCListFilter* filter = nullptr;
  ListFilterHolder(JNIEnv* e, jobject object) : env(e) { filter = GetDDCListFilter(env, object, &record); }
  // Releases through the record, not through the filter pointer, so it does not matter what the
  // getter returned.
  ~ListFilterHolder() { ReleaseDDCListFilter(env, &record); }
};

// Ties a read filter to a scope: each return path after the construction releases it. Building it
// can leave a Java exception pending, so callers check for one before they use the filter.
struct ReadFilterHolder {
  DDCReadFilter* filter;
  ReadFilterHolder(JNIEnv* env, jobject object) : filter(GetDDCReadFilter(env, object)) {}
  ~ReadFilterHolder() { ReleaseDDCReadFilter(filter); }
};

// Throws IllegalArgumentException(op) in place of a failed lookup.
void refuseLookup(JNIEnv* env, const char* op) {
  // The lookup's own error has to go first, because JNI does not allow a new throw or most other
  // calls while an exception is pending.
  env->ExceptionClear();
  ThrowJavaException(env, kIllegalArgument, op);
}

// Whether `count` pointer slots from the buffer's first aligned one, and
// the texts they point to, lie inside the buffer.
bool namesInside(const uint8_t* buffer, size_t size, uint32_t count) {
  // Slots start at the first aligned address, which may lie past the end of a very small buffer;
  // the comparison with end below must therefore come before the subtraction, whose result is cast
  // to an unsigned type.
  const auto* slot = static_cast<const uint8_t*>(AlignPtr(buffer));
  const uint8_t* end = buffer + size;
  // Dividing the room avoids multiplying the count, which could overflow. With 8-byte pointers and
  // an aligned buffer of 20480 bytes, at most 2560 slots pass.
  if (slot > end || count > static_cast<size_t>(end - slot) / sizeof(void*)) return false;
  for (uint32_t i = 0; i < count; ++i, slot += sizeof(void*)) {
    const auto* text = static_cast<const uint8_t*>(GetPtr(slot));
    // A null slot has no text to check and does not make the buffer invalid.
    if (text == nullptr) continue;
    if (text < buffer || text >= end) return false;
    const uint8_t* p = text;
    while (static_cast<size_t>(end - p) >= 2 && Get16(p) != 0) p += 2;
    // Fewer than two bytes left means the walk reached the end without meeting the zero unit, so a
    // later reader of this text would run out of the buffer.
    if (static_cast<size_t>(end - p) < 2) return false;
  }
  return true;
}

// The MXEntry's chain id (0 for none); false with the exception pending.
bool chainIdOf(JNIEnv* env, jobject entry, const char* op, uint32_t* id) {
  *id = 0;
  Local<jclass> cls(env, env->GetObjectClass(entry));
  jmethodID get = env->GetMethodID(cls.get(), "getRawBuffer", "()[B");
  if (get == nullptr) return false;
  Local<jbyteArray> raw(env, static_cast<jbyteArray>(env->CallObjectMethod(entry, get)));
  // A getter that threw also yields no array, and a null array would read as id 0, so the
  // exception must be tested before the id is decoded.
  if (env->ExceptionCheck()) return false;
  return moxl::IdOfRawBuffer(env, raw.get(), op, id);
}

// The live chain of an MXEntry, or null (none held, or an exception
// pending: an id that is not live gets IllegalArgumentException(op)).
std::shared_ptr<ValueChain> chainOf(JNIEnv* env, jobject entry, const char* op) {
  // The result is a shared owner: if cleanup removes the id meanwhile, the chain's memory lasts
  // until the caller lets go of it. As null has two meanings, callers that treat them differently
  // must test for a pending exception.
  uint32_t id = 0;
  if (!chainIdOf(env, entry, op, &id) || id == 0) return nullptr;
  std::shared_ptr<ValueChain> chain = moxl::FindChain(id);
  if (chain == nullptr) ThrowJavaException(env, kIllegalArgument, op);
  return chain;
}

// Stores a raw buffer and count in an MXEntry through setRawBufferAndCount.
void storeInEntry(JNIEnv* env, jobject entry, jbyteArray raw, jint count) {
  Local<jclass> cls(env, env->GetObjectClass(entry));
  jmethodID set = env->GetMethodID(cls.get(), "setRawBufferAndCount", "([BI)V");
  if (set != nullptr) env->CallVoidMethod(entry, set, raw, count);
}

// The Java value object of a record the library filled (a copy is
// converted: the converter may rewrite an unknown syntax).
jobject valueObject(JNIEnv* env, const DDCVALUE* value) {
  DDCVALUE copy = *value;
  return CreateMXValueObject(env, &copy);
}

// Reads the context's current entry into the chain: one DDCReadToBuffer
// per segment until a call yields no values. 0, the library's code, or -1
// with *noMemory set when a segment cannot be had; kOverrunCode when the
// library reports more values than a segment holds.
int readIntoChain(DDCContext context, const DDCReadFilter* filter, uint32_t infoType, ValueChain* chain,
                  bool* noMemory) {
  *noMemory = false;
  for (;;) {
    // The segment is appended before the call, so a completed read ends with an empty one. If
    // nothing was read, that empty segment is also the first.
    ValueSegment* s = chain->append();
    if (s == nullptr) {
      *noMemory = true;
      return -1;
    }
    uint32_t count = 0;
    const int rc = DDCReadToBuffer(context, filter, infoType, kReadReplySize, kValueSegmentData, s->data, &count);
    // Segments filled so far stay in the chain; the callers throw on the code and drop the whole
    // chain.
    if (rc != 0) return rc;
    if (count == 0) return 0;
    // Both limits are tested before the counts are stored: the first keeps later indexing inside
    // the segment, the second keeps the 32-bit signed total from overflowing.
    if (count > kValueSegmentData / sizeof(DDCVALUE) ||
        static_cast<uint64_t>(chain->total()) + count > INT32_MAX)
      return moxl::kOverrunCode;
    // The first segment carries the running total, and each segment records how many values
    // precede it. Segments of 5 and 3 values get nCumulativeValues 0 and 5, and the total ends at
    // 8. ValueChain::at relies on these numbers, so the total must be raised last.
    ValueSegment* first = chain->first();
    s->nValuesThisSegment = static_cast<int32_t>(count);
    s->nCumulativeValues = first->nTotalValues;
    first->nTotalValues += static_cast<int32_t>(count);
  }
}

// The four-field record of readEntry with a callback.
struct ReadCBRecord {
  // Lives on the stack of the native, which is enough because the callback runs inside the library
  // call.
  JNIEnv* env;
  jobject contextObj;
  jobject callbackObj;
  jmethodID methodID;
};

int readEntryCallback(DDCContext, const DDCVALUE* value, void* clientData) {
  auto* r = static_cast<ReadCBRecord*>(clientData);
  JNIEnv* env = r->env;
  // After a Java exception the library may still call again; returning here keeps JNI from being
  // used while it is pending.
  if (env->ExceptionCheck() || value == nullptr) return -1;
  // The local reference is dropped at the end of each call; otherwise a long read would pile up
  // one reference per value until the native returns.
  Local<jobject> object(env, valueObject(env, value));
  if (env->ExceptionCheck()) return -1;
  const jint result = env->CallIntMethod(r->callbackObj, r->methodID, r->contextObj, object.get());
  return env->ExceptionCheck() ? -1 : result;
}

}  // namespace

// --- entry information and lists ---

JNIEXPORT jobject JNICALL Java_tarvex_moxel_Moxel_getEntryInfo(JNIEnv* env, jclass, jobject contextObj,
                                                               jint entryInfoFieldFlags) {
  return moxl::Guarded(env, kEntryInfoOp, static_cast<jobject>(nullptr), [&]() -> jobject {
    if (ThrowIfNull(env, contextObj, kEntryInfoOp)) return nullptr;
    alignas(8) uint8_t buffer[kEntryInfoBufferSize];
    const uint32_t flags = static_cast<uint32_t>(entryInfoFieldFlags);
    // The same flags must go to the library and to the decoder, since the record itself does not
    // tell the decoder which fields it holds.
    if (ThrowIfFailed(env, DDCGetEntryInfo(ContextOf(env, contextObj), flags, sizeof buffer, buffer), kEntryInfoOp))
      return nullptr;
    Local<jclass> cls(env, env->FindClass(kMXEntryInfoClass));
    if (!cls) return nullptr;
    jmethodID ctor = env->GetMethodID(cls.get(), "<init>", "()V");
    if (ctor == nullptr) return nullptr;
    const uint8_t* cursor = buffer;
    bool overrun = false;
    jobject info = GetMXEntryInfo(env, cls.get(), ctor, flags, &cursor,
                                  EntryInfoBounds{buffer, buffer + sizeof buffer}, &overrun);
    // An overrun leaves no exception behind, so it is thrown here; in the other null cases the
    // machine's error is already pending and passes to the caller.
    if (overrun) ThrowMXException(env, kEntryInfoOp, moxl::kOverrunCode);
    return info;
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_listToCB(JNIEnv* env, jclass, jobject contextObj, jobject listFilter,
                                                        jint entryInfoFieldFlags, jobject callback) {
  moxl::GuardedVoid(env, kListToCBOp, [&] {
    if (ThrowIfNull(env, contextObj, kListToCBOp) || ThrowIfNull(env, callback, kListToCBOp)) return;
    NativeCBClientData record;
    moxl::StartRecord(&record, env, contextObj);
    record.entryInfoCBObj = callback;
    record.entryInfoCBID = moxl::CallbackMethod(env, callback, kEntryInfoCallback, kEntryInfoCallbackSig);
    // The entry id is always requested, whatever Java asked for, because NativeEntryInfoCB
    // compares it with savedEntryID to skip a repeated entry.
    const uint32_t flags = static_cast<uint32_t>(entryInfoFieldFlags) | DDC_EI_ENTRY_ID;
    if (record.entryInfoCBID == nullptr || !moxl::PrepareEntryDelivery(env, &record, flags)) {
      moxl::ReleaseEntryDelivery(env, &record);
      refuseLookup(env, kListToCBOp);
      return;
    }
    {
      ListFilterHolder filter(env, listFilter);
      if (!env->ExceptionCheck()) {
        const int rc = DDCListToCB(ContextOf(env, contextObj), filter.filter, flags, NativeEntryInfoCB, &record);
        // An exception from the callback takes precedence: the code that comes back after it would
        // only hide the cause, and throwing over a pending exception is not allowed.
        if (!env->ExceptionCheck()) ThrowIfFailed(env, rc, kListToCBOp);
      }
    }
    moxl::ReleaseEntryDelivery(env, &record);
  });
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_Moxel_listToMXListEnumerator(JNIEnv* env, jclass, jobject contextObj,
                                                                      jobject listFilter, jint entryInfoFieldFlags,
                                                                      jobject enumerator) {
  return moxl::Guarded(env, kEnumeratorOp, static_cast<jint>(0), [&]() -> jint {
    if (ThrowIfNull(env, contextObj, kEnumeratorOp) || ThrowIfNull(env, enumerator, kEnumeratorOp)) return 0;
    moxl::Block<uint8_t> buffer(static_cast<uint8_t*>(std::malloc(kListBufferSize)));
    if (buffer == nullptr) {
      ThrowJavaException(env, kOutOfMemory, kEnumeratorOp);
      return 0;
    }
    const uint32_t flags = static_cast<uint32_t>(entryInfoFieldFlags);
    uint32_t count = 0;
    int rc = 0;
    {
      // The filter is needed only for the library call, so its scope ends before the records are
      // decoded.
      ListFilterHolder filter(env, listFilter);
      if (env->ExceptionCheck()) return 0;
      rc = DDCListToBuffer(ContextOf(env, contextObj), filter.filter, flags, kListBufferSize, buffer.get(), &count);
    }
    // An empty list returns 0 without touching the enumerator, whose listElements keeps its
    // earlier value.
    if (ThrowIfFailed(env, rc, kEnumeratorOp) || count == 0) return 0;
    // The limit is 16384 / 4 = 4096 records, tested before the count sizes a Java array.
    if (count > kListBufferSize / 4) {  // every record takes at least one word
      ThrowMXException(env, kEnumeratorOp, moxl::kOverrunCode);
      return 0;
    }
    Local<jclass> enumCls(env, env->GetObjectClass(enumerator));
    // From here each lookup runs only if the one before it succeeded, so no JNI lookup is made
    // with an error pending and the single test of the array covers the whole sequence.
    jfieldID elements = env->GetFieldID(enumCls.get(), "listElements", "[Ltarvex/moxel/MXEntryInfo;");
    Local<jclass> cls(env, elements != nullptr ? env->FindClass(kMXEntryInfoClass) : nullptr);
    jmethodID ctor = cls ? env->GetMethodID(cls.get(), "<init>", "()V") : nullptr;
    Local<jobjectArray> array(env, ctor != nullptr ? env->NewObjectArray(static_cast<jsize>(count), cls.get(), nullptr)
                                                   : nullptr);
    if (!array) {
      refuseLookup(env, kEnumeratorOp);
      return 0;
    }
    const uint8_t* cursor = buffer.get();
    const EntryInfoBounds bounds{buffer.get(), buffer.get() + kListBufferSize};
    for (uint32_t i = 0; i < count; ++i) {
      // The decoder leaves the cursor right after the last field, which need not be where the next
      // record starts, so it is aligned before each record.
      cursor = static_cast<const uint8_t*>(AlignPtr(cursor));
      bool overrun = false;
      Local<jobject> info(env, GetMXEntryInfo(env, cls.get(), ctor, flags, &cursor, bounds, &overrun));
      // Tested before the null result, because only an overrun comes without a pending exception
      // and it has its own code.
      if (overrun) {
        ThrowMXException(env, kEnumeratorOp, moxl::kOverrunCode);
        return 0;
      }
      if (!info) {
        refuseLookup(env, kEnumeratorOp);
        return 0;
      }
      env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), info.get());
    }
    // Stored only once every record has been decoded, so a failure halfway leaves the enumerator's
    // old array in place.
    env->SetObjectField(enumerator, elements, array.get());
    return static_cast<jint>(count);
  });
}

JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_Moxel_listDirectories__Ltarvex_moxel_MXContext_2Ljava_lang_String_2(
    JNIEnv* env, jclass, jobject contextObj, jstring nameFilter) {
  return moxl::Guarded(env, kDirsArrayOp, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    if (ThrowIfNull(env, contextObj, kDirsArrayOp)) return nullptr;
    // With a null nameFilter the library gets this zeroed array, an empty text, and not a null
    // pointer.
    unicode filter[kDirsFilterUnits] = {0};
    if (nameFilter != nullptr && !moxl::ReadText(env, nameFilter, filter, kDirsFilterUnits, kDirsArrayOp))
      return nullptr;
    const DDCContext context = ContextOf(env, contextObj);
    uint32_t size = kDirsBufferSize;
    // Each round allocates a new buffer and lists again from scratch. If the first call needs
    // 30000 bytes, the second gets 30000 + 8192 = 38192.
    for (int call = 1;; ++call) {
      moxl::Block<uint8_t> buffer(static_cast<uint8_t*>(std::malloc(size)));
      if (buffer == nullptr) {
        ThrowJavaException(env, kOutOfMemory, kDirsArrayOp);
        return nullptr;
      }
      uint32_t needed = 0, count = 0;
      if (ThrowIfFailed(env, DDCListDirectoriesToBuffer(context, filter, size, &needed, &count, buffer.get()),
                        kDirsArrayOp))
        return nullptr;
      // On the third call the names are returned even if the library still asks for more room, so
      // the array can then be incomplete.
      if (needed <= size || call == kDirsTries) {
        if (!namesInside(buffer.get(), size, count)) {
          ThrowMXException(env, kDirsArrayOp, moxl::kOverrunCode);
          return nullptr;
        }
        // A count of 0 reads the slots up to the first null one: none here.
        return count == 0 ? MakeJStringArray(env, nullptr, 0)
                          : MakeJStringArray(env, buffer.get(), static_cast<int>(count));
      }
      // Without this test the sum could wrap around to a small size.
      if (needed > UINT32_MAX - kDirsBufferStep) {
        ThrowJavaException(env, kOutOfMemory, kDirsArrayOp);
        return nullptr;
      }
      size = needed + kDirsBufferStep;
    }
  });
}

JNIEXPORT void JNICALL
Java_tarvex_moxel_Moxel_listDirectories__Ltarvex_moxel_MXContext_2Ljava_lang_String_2Ltarvex_moxel_MXListDirsCB_2(
    JNIEnv* env, jclass, jobject contextObj, jstring nameFilter, jobject callback) {
  moxl::GuardedVoid(env, kDirsCBOp, [&] {
    if (ThrowIfNull(env, contextObj, kDirsCBOp) || ThrowIfNull(env, callback, kDirsCBOp)) return;
    unicode filter[kDirsFilterUnits] = {0};
    if (nameFilter != nullptr && !moxl::ReadText(env, nameFilter, filter, kDirsFilterUnits, kDirsCBOp)) return;
    NativeCBClientData record;
    moxl::StartRecord(&record, env, contextObj);
    record.listDirsCBObj = callback;
    record.listDirsCBID = moxl::CallbackMethod(env, callback, kListDirsCallback, kListDirsCallbackSig);
    if (record.listDirsCBID == nullptr) {
      refuseLookup(env, kDirsCBOp);
      return;
    }
    const int rc = DDCListDirectoriesToCB(ContextOf(env, contextObj), filter, NativeListDirsCB, &record);
    if (!env->ExceptionCheck()) ThrowIfFailed(env, rc, kDirsCBOp);
  });
}

// --- reads ---

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_readEntry__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXReadFilter_2Ltarvex_moxel_MXEntry_2(
    JNIEnv* env, jclass, jobject contextObj, jlong infoType, jobject readFilter, jobject entry) {
  moxl::GuardedVoid(env, kReadEntryOp, [&] {
    if (ThrowIfNull(env, contextObj, kReadEntryOp) || ThrowIfNull(env, entry, kReadEntryOp)) return;
    {
      Local<jclass> cls(env, env->GetObjectClass(entry));
      // An entry being reused may still hold a chain. It must be cleaned up before the new id is
      // stored, or the old chain would stay in the table with nobody knowing its id.
      jmethodID cleanup = env->GetMethodID(cls.get(), "cleanup", "()V");
      if (cleanup == nullptr) {
        ThrowMXException(env, kReadEntryOp, kNoMethodCode);
        return;
      }
      env->CallVoidMethod(entry, cleanup);
      if (env->ExceptionCheck()) return;
    }
    auto chain = std::make_shared<ValueChain>();
    int rc = 0;
    {
      ReadFilterHolder filter(env, readFilter);
      if (env->ExceptionCheck()) return;
      bool noMemory = false;  // reported as the code -1
      rc = readIntoChain(ContextOf(env, contextObj), filter.filter, moxl::Low32(infoType), chain.get(),
                               &noMemory);
    }
    if (ThrowIfFailed(env, rc, kReadEntryOp)) return;  // the chain goes with the holder
    // The first segment is kept even when empty, since findValueCursor reads the first segment
    // without a null test.
    chain->dropLastUnlessFirst();  // the segment of the call that yielded nothing
    const jint count = chain->total();
    // The chain is registered only after a complete read, so no id ever leads to a partly filled
    // one. An id of 0 means the table is full.
    const uint32_t id = moxl::AddChain(chain);
    if (id == 0) {
      ThrowMXException(env, kReadEntryOp, -1);
      return;
    }
    Local<jbyteArray> raw(env, moxl::RawBufferOf(env, id));
    if (raw) storeInEntry(env, entry, raw.get(), count);
    // If the id could not be handed to the entry, nothing would remove the chain later, so it is
    // taken out of the table here.
    if (env->ExceptionCheck()) moxl::RemoveChain(id);
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_readEntry__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXReadFilter_2Ltarvex_moxel_MXReadCB_2(
    JNIEnv* env, jclass, jobject contextObj, jlong infoType, jobject readFilter, jobject callback) {
  moxl::GuardedVoid(env, kReadCBOp, [&] {
    if (ThrowIfNull(env, contextObj, kReadCBOp) || ThrowIfNull(env, callback, kReadCBOp)) return;
    ReadCBRecord record{env, contextObj, callback, nullptr};
    record.methodID = moxl::CallbackMethod(env, callback, kReadCallback, kReadCallbackSig);
    if (record.methodID == nullptr) {
      ThrowMXException(env, kReadCBOp, kNoMethodCode);
      return;
    }
    ReadFilterHolder filter(env, readFilter);
    if (env->ExceptionCheck()) return;
    const int rc = DDCReadToCB(ContextOf(env, contextObj), filter.filter, moxl::Low32(infoType), kReadReplySize,
                               readEntryCallback, &record);
    if (!env->ExceptionCheck()) ThrowIfFailed(env, rc, kReadCBOp);
  });
}

JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_Moxel_readEntry__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXReadFilter_2(
    JNIEnv* env, jclass, jobject contextObj, jlong infoType, jobject readFilter) {
  return moxl::Guarded(env, kReadArrayOp, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    if (ThrowIfNull(env, contextObj, kReadArrayOp)) return nullptr;
    Local<jclass> valueClass(env, env->FindClass("tarvex/moxel/MXValue"));
    if (!valueClass) {
      ThrowJavaException(env, kOutOfMemory, kReadArrayOp);
      return nullptr;
    }
    // This chain never enters the table: its values become Java objects before the return, and its
    // destructor frees the segments on every path.
    ValueChain chain;
    int rc = 0;
    bool noMemory = false;
    {
      ReadFilterHolder filter(env, readFilter);
      if (env->ExceptionCheck()) return nullptr;
      rc = readIntoChain(ContextOf(env, contextObj), filter.filter, moxl::Low32(infoType), &chain, &noMemory);
    }
    // Must come before the test of rc, which is -1 in this case and would be reported as a library
    // failure.
    if (noMemory) {
      ThrowJavaException(env, kOutOfMemory, kReadArrayOp);
      return nullptr;
    }
    if (ThrowIfFailed(env, rc, kReadArrayOp)) return nullptr;
    const jint total = chain.total();
    Local<jobjectArray> array(env, env->NewObjectArray(total, valueClass.get(), nullptr));
    if (!array) {
      ThrowMXException(env, kReadArrayOp, moxl::kUnreadableCode);
      return nullptr;
    }
    jint i = 0;
    // The trailing empty segment is not dropped in this form; its count is 0, so the inner loop
    // passes over it.
    for (const ValueSegment* s = chain.first(); s != nullptr; s = s->pNext) {
      const auto* values = reinterpret_cast<const DDCVALUE*>(s->data);
      for (int32_t k = 0; k < s->nValuesThisSegment && i < total; ++k, ++i) {
        Local<jobject> value(env, valueObject(env, &values[k]));
        if (!value) {
          ThrowJavaException(env, kOutOfMemory, kReadArrayOp);
          return nullptr;
        }
        env->SetObjectArrayElement(array.get(), i, value.get());
      }
    }
    // Gives up the holder's ownership, because the reference has to outlive this scope to be
    // returned.
    return array.release();
  });
}

// --- the values an MXEntry keeps ---

JNIEXPORT jint JNICALL Java_tarvex_moxel_MXEntry_findValueCursor(JNIEnv* env, jobject self, jstring attributeName) {
  return moxl::Guarded(env, kFindValueOp, static_cast<jint>(0), [&]() -> jint {
    unicode name[kNameUnits];
    if (!moxl::ReadText(env, attributeName, name, kNameUnits, kFindValueOp)) return 0;
    std::shared_ptr<ValueChain> chain = chainOf(env, self, kFindValueOp);
    if (env->ExceptionCheck()) return 0;
    if (chain == nullptr || chain->first()->nValuesThisSegment == 0) {
      ThrowMXException(env, kFindValueOp, kOutsideChainCode);
      return 0;
    }
    const int32_t total = chain->total();
    for (int32_t i = 0; i < total; ++i) {
      const DDCVALUE* v = chain->at(i);
      // Cursors count from 1 so that 0 can mean not found. A match at index 2 returns 3, and
      // getValueAtCursor(3) reads index 2 again. The first match in reading order wins.
      if (v != nullptr && v->attrName != nullptr && DSuniicmp(v->attrName, name) == 0) return i + 1;
    }
    return 0;
  });
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_MXEntry_getValueAtCursor(JNIEnv* env, jobject self, jint cursor) {
  return moxl::Guarded(env, kValueAtOp, static_cast<jobject>(nullptr), [&]() -> jobject {
    std::shared_ptr<ValueChain> chain = chainOf(env, self, kValueAtOp);
    // An entry without values and a cursor outside 1 to total both give null without an exception;
    // for an id that is not live, the exception from chainOf is pending.
    if (chain == nullptr || cursor < 1 || cursor > chain->total()) return nullptr;
    const DDCVALUE* v = chain->at(cursor - 1);
    if (v == nullptr) {
      ThrowMXException(env, kValueAtOp, kOutsideChainCode);
      return nullptr;
    }
    return valueObject(env, v);
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXEntry_cleanup(JNIEnv* env, jobject self) {
  moxl::GuardedVoid(env, kCleanupOp, [&] {
    uint32_t id = 0;
    if (!chainIdOf(env, self, kCleanupOp, &id)) return;
    // When the id is no longer live, the entry is left as it was, still holding that id.
    if (id != 0 && !moxl::RemoveChain(id)) {
      ThrowJavaException(env, kIllegalArgument, kCleanupOp);
      return;
    }
    // Clearing the buffer makes a second cleanup harmless: it finds id 0 and removes nothing.
    storeInEntry(env, self, nullptr, 0);
  });
}
