// Static natives of tarvex.moxel.Moxel over the references other entries
// hold to the entry an MXContext designates (all at once or one by one),
// and over one of its stream attributes.
#include <cstring>

#include "jni/jni_util.h"
#include "refs/references.h"
#include "segments/segment_chain.h"
#include "tarvex_moxel_Moxel.h"

using moxl::ContextOf;
using moxl::kIllegalArgument;
using moxl::kOutOfMemory;
using moxl::Local;
using moxl::ThrowIfFailed;
using moxl::ThrowIfNull;

namespace {

constexpr size_t kStreamNameUnits = 33;
// The two overloads of readReference report under different names, so an exception tells which one
// failed.
constexpr const char* kReadRefCBOp = "readReference (CB)";
constexpr const char* kReadRefOp = "readReference";
constexpr const char* kOpenOp = "openStream";
constexpr const char* kCloseOp = "closeStream";
constexpr const char* kReadOp = "readStream";
constexpr const char* kWriteOp = "writeStream";

// Owns the native form of a Java filter and frees it at the end of the scope. A null `filter`
// counts as entry flags 0. Creation may leave an exception pending, so users check for one right
// after constructing it.
struct FilterHolder {
  DDCReferenceFilter* filter;
  FilterHolder(JNIEnv* env, jobject object) : filter(GetDDCReferenceFilter(env, object)) {}
  ~FilterHolder() { ReleaseDDCReferenceFilter(filter); }
  uint32_t entryFlags() const { return filter != nullptr ? filter->entryFlags : 0; }
};

// The record of readReference with a callback.
struct RefCBRecord {
  // Plain pointers and local references: the native that fills the record must still be running,
  // on the same thread, when the callback reads it.
  JNIEnv* env;
  jobject contextObj;
  jobject callbackObj;
  jmethodID methodID;
  jclass entryDataCls;
  const DDCReferenceFilter* filter;
};

// Builds the entry data for one reference and passes it to the Java callback, whose result goes
// back to the library. On a pending exception it returns -1, both before and after the Java call.
int referenceCallback(DDCContext, const void* entryInfo, const DDCVALUE* value, void* clientData) {
  auto* r = static_cast<RefCBRecord*>(clientData);
  JNIEnv* env = r->env;
  if (env->ExceptionCheck()) return -1;
  // The flags given to the library in the filter are also used to read the entry information it
  // returns, so both sides must come from the same filter.
  Local<jobject> data(env, GetMXEntryData(env, entryInfo, value, r->filter != nullptr ? r->filter->entryFlags : 0));
  // The exception is tested, not the object, so a null without an exception would be passed on to
  // the callback.
  if (env->ExceptionCheck()) return -1;
  const jint result = env->CallIntMethod(r->callbackObj, r->methodID, r->contextObj, data.get());
  return env->ExceptionCheck() ? -1 : result;
}

// Frees the segments on every return; `chain` is still null if the first segment could not be had.
struct ChainHolder {
  _databuffer* chain = nullptr;
  ~ChainHolder() { FreeChain(chain); }
};

// A size from Java that must lie within the array: IllegalArgumentException(op) otherwise.
bool sizeWithin(JNIEnv* env, jlong size, jbyteArray array, const char* op) {
  // The comparison is made in 64 bits, before callers narrow the size. Narrowed first, 4294967297
  // would become 1 and pass.
  if (size >= 0 && size <= env->GetArrayLength(array)) return true;
  ThrowJavaException(env, kIllegalArgument, op);
  return false;
}

}  // namespace

JNIEXPORT void JNICALL
Java_tarvex_moxel_Moxel_readReference__Ltarvex_moxel_MXContext_2Ltarvex_moxel_MXReferenceFilter_2Ltarvex_moxel_MXReadReferenceCB_2(
    JNIEnv* env, jclass, jobject contextObj, jobject referenceFilter, jobject callback) {
  moxl::GuardedVoid(env, kReadRefCBOp, [&] {
    if (ThrowIfNull(env, contextObj, kReadRefCBOp) || ThrowIfNull(env, callback, kReadRefCBOp)) return;
    RefCBRecord record;
    std::memset(&record, 0, sizeof record);
    record.env = env;
    record.contextObj = contextObj;
    record.callbackObj = callback;
    {
      // The class reference is needed just for the lookup and is dropped with this block. The
      // method id stays valid because the callback object keeps its class loaded.
      Local<jclass> cls(env, env->GetObjectClass(callback));
      record.methodID = env->GetMethodID(cls.get(), "readReferenceCallback",
                                         "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXEntryData;)I");
    }
    if (record.methodID == nullptr) return;
    Local<jclass> dataCls(env, env->FindClass(kMXEntryDataClass));
    if (!dataCls) return;
    record.entryDataCls = dataCls.get();
    // Declared in the same scope as the library call, so the filter lives until that call is over.
    FilterHolder filter(env, referenceFilter);
    // A null filter is allowed, so only the pending exception shows that the conversion failed.
    if (env->ExceptionCheck()) return;
    record.filter = filter.filter;
    const int rc = DDCReadReferenceToCB(ContextOf(env, contextObj), filter.filter, kSegmentDataSize,
                                        referenceCallback, &record);
    // What the Java callback threw is kept and the status is then ignored; with no exception
    // pending, a bad status raises one.
    if (!env->ExceptionCheck()) ThrowIfFailed(env, rc, kReadRefCBOp);
  });
}

JNIEXPORT jobjectArray JNICALL
Java_tarvex_moxel_Moxel_readReference__Ltarvex_moxel_MXContext_2Ltarvex_moxel_MXReferenceFilter_2(
    JNIEnv* env, jclass, jobject contextObj, jobject referenceFilter) {
  // The typed null is the fallback result for Guarded, matching the array type the lambda returns.
  return moxl::Guarded(env, kReadRefOp, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    if (ThrowIfNull(env, contextObj, kReadRefOp)) return nullptr;
    Local<jclass> dataCls(env, env->FindClass(kMXEntryDataClass));
    if (!dataCls) return nullptr;
    FilterHolder filter(env, referenceFilter);
    if (env->ExceptionCheck()) return nullptr;
    const DDCContext context = ContextOf(env, contextObj);
    ChainHolder chain;
    // Each pass adds a segment and has the library fill it, until one comes back with no
    // references. Nothing is converted yet, since the array needs the total first.
    for (;;) {
      _databuffer* segment = NextSegment(&chain.chain);
      if (segment == nullptr) {
        ThrowJavaException(env, kOutOfMemory, kReadRefOp);
        return nullptr;
      }
      uint32_t count = 0;
      // On failure the segments gathered so far are freed with the holder, and no partial result
      // is returned.
      if (ThrowIfFailed(env,
                        DDCReadReferenceToBuffer(context, filter.filter, kSegmentDataSize, kSegmentDataSize,
                                                 segment->data, &count),
                        kReadRefOp))
        return nullptr;
      if (count == 0) break;
      // The item size allows the count to be checked against what a segment can hold; the
      // conversion below indexes by that count.
      if (!moxl::AddSegmentItems(chain.chain, segment, count, sizeof(DDCREFVALUE))) {
        ThrowMXException(env, kReadRefOp, moxl::kOverrunCode);
        return nullptr;
      }
    }
    // The loop has added at least one segment, so the chain is not null even when there are no
    // references; the total is then 0 and Java gets an empty array.
    const jint total = chain.chain->nTotalItems;
    Local<jobjectArray> array(env, env->NewObjectArray(total, dataCls.get(), nullptr));
    if (!array) {
      ThrowJavaException(env, kOutOfMemory, kReadRefOp);
      return nullptr;
    }
    moxl::SegmentCursor cursor(chain.chain);
    const unsigned char* data = nullptr;
    int32_t count = 0;
    jint i = 0;
    while (cursor.NextSegment(&data, &count)) {
      // The entry pointers in the references must lead into the same segment, so the limits are
      // renewed for each one.
      const EntryInfoBounds bounds{data, data + kSegmentDataSize};
      const auto* refs = reinterpret_cast<const DDCREFVALUE*>(data);
      // `k` indexes the fixed-size references of this segment, `i` the array as a whole, so `i` is
      // not reset between segments.
      for (int32_t k = 0; k < count; ++k, ++i) {
        bool overrun = false;
        Local<jobject> element(env, GetMXEntryData(env, refs[k].entry, &refs[k].value, filter.entryFlags(), bounds,
                                                   &overrun));
        // Tested before the null check so that data running out of its segment gets its own
        // exception.
        if (overrun) {
          ThrowMXException(env, kReadRefOp, moxl::kOverrunCode);
          return nullptr;
        }
        if (!element) return nullptr;
        env->SetObjectArrayElement(array.get(), i, element.get());
      }
    }
    // The loop also ends when a segment's count cannot be right, which must not pass for a normal
    // end.
    if (cursor.overrun()) {
      ThrowMXException(env, kReadRefOp, moxl::kOverrunCode);
      return nullptr;
    }
    return array.release();
  });
}

// Returns the size the library reports for the stream. An empty stream and a failure both give 0;
// the pending exception tells them apart.
JNIEXPORT jlong JNICALL Java_tarvex_moxel_Moxel_openStream(JNIEnv* env, jclass, jobject contextObj, jstring attrName,
                                                           jint mode) {
  if (ThrowIfNull(env, contextObj, kOpenOp)) return 0;
  unicode name[kStreamNameUnits];
  if (!moxl::ReadText(env, attrName, name, kStreamNameUnits, kOpenOp)) return 0;
  uint32_t size = 0;
  if (ThrowIfFailed(env, DDCOpenStream(ContextOf(env, contextObj), name, static_cast<uint32_t>(mode), &size), kOpenOp))
    return 0;
  // Widened without a sign, so a size above 2147483647 stays positive in Java.
  return moxl::Widen(size);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_closeStream(JNIEnv* env, jclass, jobject contextObj) {
  if (ThrowIfNull(env, contextObj, kCloseOp)) return;
  ThrowIfFailed(env, DDCCloseStream(ContextOf(env, contextObj)), kCloseOp);
}

// Reads into native memory first and copies just the bytes received, so the Java array is
// untouched on failure and keeps its contents beyond the count.
JNIEXPORT jlong JNICALL Java_tarvex_moxel_Moxel_readStream(JNIEnv* env, jclass, jobject contextObj, jlong position,
                                                           jlong sizeToRead, jbyteArray buffer) {
  if (ThrowIfNull(env, contextObj, kReadOp) || ThrowIfNull(env, buffer, kReadOp) ||
      !sizeWithin(env, sizeToRead, buffer, kReadOp))
    return 0;
  const auto size = static_cast<uint32_t>(sizeToRead);
  // malloc(0) may return null, which would be taken for lack of memory, so a read of 0 bytes asks
  // for 1.
  moxl::Block<jbyte> bytes(static_cast<jbyte*>(std::malloc(size != 0 ? size : 1)));
  if (bytes == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kReadOp);
    return 0;
  }
  uint32_t count = 0;
  if (ThrowIfFailed(env, DDCReadStream(ContextOf(env, contextObj), moxl::Low32(position), size, bytes.get(), &count),
                    kReadOp))
    return 0;
  // Must come before the copy, which would otherwise read past the native block: with a size of
  // 512, a count of 513 throws.
  if (count > size) {
    ThrowMXException(env, kReadOp, moxl::kOverrunCode);
    return 0;
  }
  // The bytes go to the start of the array; `position` applies to the stream alone.
  env->SetByteArrayRegion(buffer, 0, static_cast<jsize>(count), bytes.get());
  return moxl::Widen(count);
}

JNIEXPORT jlong JNICALL Java_tarvex_moxel_Moxel_writeStream(JNIEnv* env, jclass, jobject contextObj, jlong position,
                                                            jlong sizeToWrite, jbyteArray buffer) {
  if (ThrowIfNull(env, contextObj, kWriteOp) || ThrowIfNull(env, buffer, kWriteOp) ||
      !sizeWithin(env, sizeToWrite, buffer, kWriteOp))
    return 0;
  jbyte* bytes = env->GetByteArrayElements(buffer, nullptr);
  if (bytes == nullptr) {
    // No library status exists at this point, so the exception carries code 0.
    ThrowMXException(env, kWriteOp, 0);
    return 0;
  }
  uint32_t count = 0;
  const int rc = DDCWriteStream(ContextOf(env, contextObj), moxl::Low32(position), static_cast<uint32_t>(sizeToWrite),
                                bytes, &count);
  // The status is kept in `rc` so that the elements are released before anything is thrown. The
  // library just reads them, so nothing needs copying back.
  env->ReleaseByteArrayElements(buffer, bytes, JNI_ABORT);
  if (ThrowIfFailed(env, rc, kWriteOp)) return 0;
  // This is the count the library reports, not `sizeToWrite`; Java has to compare the two to
  // notice a short write.
  return moxl::Widen(count);
}
