// Static natives of tarvex.moxel.Moxel on partitions and replicas:
// partition operations, replica administration, synchronisation requests,
// the entry count and the partition information (one server's, or a list).
#include <cstdlib>

#include "dirapi/partition.h"
#include "jni/jni_util.h"
#include "partitions/partitions.h"
#include "segments/collect.h"
#include "tarvex_moxel_Moxel.h"

using moxl::ContextOf;
using moxl::Local;
using moxl::Low32;
using moxl::ThrowIfFailed;
using moxl::ThrowIfNull;

namespace {

constexpr size_t kNameUnits = DDS_MAX_DN_UNITS;
constexpr size_t kMinRecord = 4;  // the fields word

// A call on the context alone: a null context gets NullPointerException.
template <class Call>
void onContext(JNIEnv* env, jobject contextObj, const char* operation, Call call) {
  // `call` takes the context handle and returns a library status, so a library function of that
  // shape or a lambda will do. It runs before this returns, which is why callers may capture by
  // reference.
  if (ThrowIfNull(env, contextObj, operation)) return;
  ThrowIfFailed(env, call(ContextOf(env, contextObj)), operation);
}

// A call on the context and a required name (null: NullPointerException,
// too long: IllegalArgumentException, no call).
template <class Call>
void onName(JNIEnv* env, jobject contextObj, jstring text, const char* operation, Call call) {
  if (ThrowIfNull(env, contextObj, operation)) return;
  // The name lives on this stack frame, so it is valid for the length of `call` and no longer.
  unicode name[kNameUnits];
  // ReadText raises its own exception, so nothing is added here.
  if (!moxl::ReadText(env, text, name, kNameUnits, operation)) return;
  ThrowIfFailed(env, call(ContextOf(env, contextObj), name), operation);
}

// The client data of the partition list callback.
struct PartitionCBData {
  // These are local references and an environment of the calling thread. The record is therefore
  // good only on that thread and while the native that filled it is still running.
  JNIEnv* env;
  jobject contextObj;
  jobject callback;
  jmethodID method;
  jclass infoClass;
};

// Turns one record into Java objects and hands them to the Java callback, whose int goes back to
// the library unchanged. Each -1 returned for a failure here comes with a pending exception, which
// the native leaves for Java to see.
int listPartitionsCallback(DDCContext, const unicode* serverName, const void* info, void* clientData) {
  auto* d = static_cast<PartitionCBData*>(clientData);
  JNIEnv* env = d->env;
  // If the library calls again after a failed round, no further JNI work is done and the first
  // exception is kept.
  if (env->ExceptionCheck()) return -1;
  // The local references are released at the end of each round, so a long list does not pile them
  // up.
  Local<jstring> server(env, moxl::NewUString(env, serverName));
  if (env->ExceptionCheck()) return -1;
  // The library hands one record; its extent is bounded by the buffer size
  // the library works with.
  const auto* record = static_cast<const unsigned char*>(info);
  // The text pointer in the record must also fall within this range, or the record is refused.
  const PartitionBytes bytes{record, record + kSegmentDataSize};
  Local<jobject> object(env, GetMXPartitionInfo(env, d->infoClass, record, bytes, nullptr, "listPartitions (CB)"));
  // Creation can fail without an exception; one is raised then, so that a stopped listing is not
  // mistaken for a complete one.
  if (!object) {
    if (!env->ExceptionCheck()) ThrowJavaException(env, moxl::kOutOfMemory, "listPartitions (CB)");
    return -1;
  }
  const jint r = env->CallIntMethod(d->callback, d->method, d->contextObj, server.get(), object.get());
  // The int of a Java method that threw is undefined, so it is not used.
  return env->ExceptionCheck() ? -1 : r;
}

}  // namespace

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_abortPartitionOperation(JNIEnv* env, jclass, jobject contextObj,
                                                                       jlong partitionFlags) {
  // Low32 narrows the Java long to the 32 bits the library takes: 0x100000005 is passed as 5. The
  // other natives with partition flags do the same.
  onContext(env, contextObj, "abortPartitionOperation",
            [&](DDCContext c) { return DDCAbortPartitionOperation(c, Low32(partitionFlags)); });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_addReplica(JNIEnv* env, jclass, jobject contextObj,
                                                          jlong partitionFlags, jstring serverDN, jint replicaType) {
  // The name goes through onName, so a null or overlong server name ends in an exception before
  // the library is reached.
  onName(env, contextObj, serverDN, "addReplica", [&](DDCContext c, const unicode* name) {
    return DDCAddReplica(c, Low32(partitionFlags), name, static_cast<uint32_t>(replicaType));
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_removeReplica(JNIEnv* env, jclass, jobject contextObj,
                                                             jlong partitionFlags, jstring serverDN) {
  onName(env, contextObj, serverDN, "removeReplica",
         [&](DDCContext c, const unicode* name) { return DDCRemoveReplica(c, Low32(partitionFlags), name); });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_changeReplicaType(JNIEnv* env, jclass, jobject contextObj,
                                                                 jlong partitionFlags, jstring serverDN,
                                                                 jint newReplicaType) {
  // Flags and type are captured by reference from this frame, which outlasts the call.
  onName(env, contextObj, serverDN, "changeReplicaType", [&](DDCContext c, const unicode* name) {
    return DDCChangeReplicaType(c, Low32(partitionFlags), name, static_cast<uint32_t>(newReplicaType));
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_createOrphanPartition(JNIEnv* env, jclass, jobject contextObj,
                                                                     jstring newPartitionDN) {
  // The name here is that of the new partition, not a server, but it is held to the same length
  // limit.
  onName(env, contextObj, newPartitionDN, "createOrphanPartition",
         [](DDCContext c, const unicode* name) { return DDCCreateOrphanPartition(c, name); });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_removeOrphanPartition(JNIEnv* env, jclass, jobject contextObj) {
  // The function already has the shape onContext expects, so it is passed without a lambda.
  onContext(env, contextObj, "removeOrphanPartition", DDCRemoveOrphanPartition);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_joinPartitions(JNIEnv* env, jclass, jobject contextObj,
                                                              jlong partitionFlags) {
  onContext(env, contextObj, "joinPartition",
            [&](DDCContext c) { return DDCJoinPartitions(c, Low32(partitionFlags)); });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_splitPartition(JNIEnv* env, jclass, jobject contextObj,
                                                              jlong partitionFlags) {
  onContext(env, contextObj, "splitPartition",
            [&](DDCContext c) { return DDCSplitPartition(c, Low32(partitionFlags)); });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_repairTimeStamps(JNIEnv* env, jclass, jobject contextObj,
                                                                jlong partitionFlags) {
  onContext(env, contextObj, "repairTimeStamps",
            [&](DDCContext c) { return DDCRepairTimeStamps(c, Low32(partitionFlags)); });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_receiveAllUpdates(JNIEnv* env, jclass, jobject contextObj,
                                                                 jstring serverDN) {
  // The receiving request names a server; sendAllUpdates below works from the context alone.
  onName(env, contextObj, serverDN, "receiveAllUpdates",
         [](DDCContext c, const unicode* name) { return DDCReceiveAllUpdates(c, name); });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_sendAllUpdates(JNIEnv* env, jclass, jobject contextObj) {
  onContext(env, contextObj, "sendAllUpdates", DDCSendAllUpdates);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_requestPartitionSync(JNIEnv* env, jclass, jobject contextObj,
                                                                    jlong delay) {
  // The delay is cut to 32 bits: 0 to 4294967295 pass unchanged, and -1 becomes 4294967295.
  onContext(env, contextObj, "requestPartitionSync",
            [&](DDCContext c) { return DDCRequestPartitionSync(c, Low32(delay)); });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_requestSchemaSync(JNIEnv* env, jclass, jobject contextObj,
                                                                 jlong delay) {
  onContext(env, contextObj, "requestSchemaSync", [&](DDCContext c) { return DDCRequestSchemaSync(c, Low32(delay)); });
}

JNIEXPORT jlong JNICALL Java_tarvex_moxel_Moxel_getPartitionEntryCount(JNIEnv* env, jclass, jobject contextObj) {
  // Filled through the lambda's capture, since onContext itself returns nothing.
  uint32_t count = 0;
  onContext(env, contextObj, "getPartitionEntryCount",
            [&](DDCContext c) { return DDCGetPartitionEntryCount(c, &count); });
  // The pending exception is the one sign of failure here. Widening without a sign keeps a count
  // of 3000000000 positive, which a jint could not hold.
  return env->ExceptionCheck() ? 0 : moxl::Widen(count);
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_Moxel_getPartitionInfo(JNIEnv* env, jclass, jobject contextObj,
                                                                   jstring serverDN) {
  constexpr const char* kOp = "getPartitionInfo";
  // Context, name and class are settled before memory is taken and the library is asked, so bad
  // arguments cost no request.
  if (ThrowIfNull(env, contextObj, kOp)) return nullptr;
  unicode name[kNameUnits];
  if (!moxl::ReadText(env, serverDN, name, kNameUnits, kOp)) return nullptr;
  Local<jclass> cls(env, env->FindClass(kPartitionInfoClass));
  if (!cls) return nullptr;
  // Zeroed because the library does not report how much it wrote: the whole buffer is later
  // treated as readable, and an untouched fields word would read as a record with no fields.
  moxl::Block<unsigned char> buffer(static_cast<unsigned char*>(std::calloc(1, kSegmentDataSize)));
  if (buffer == nullptr) {
    ThrowJavaException(env, moxl::kOutOfMemory, kOp);
    return nullptr;
  }
  // Asks for all fields; the mask in the record tells which of them came, and the reader goes by
  // that.
  if (ThrowIfFailed(env, DDCGetPartitionInfo(ContextOf(env, contextObj), DDC_PI_ALL, kSegmentDataSize, buffer.get(),
                                             name),
                    kOp))
    return nullptr;
  // The name in the record is a pointer into this buffer, so the record must be read in place, not
  // from a copy made elsewhere.
  const PartitionBytes bytes{buffer.get(), buffer.get() + kSegmentDataSize};
  return GetMXPartitionInfo(env, cls.get(), buffer.get(), bytes, nullptr, kOp);
}

// The suffix of the function name encodes the Java parameter types, which tells this overload from
// the one with a callback. Changing the Java signature requires renaming the function.
JNIEXPORT jobjectArray JNICALL Java_tarvex_moxel_Moxel_listPartitions__Ltarvex_moxel_MXContext_2JLjava_lang_String_2(
    JNIEnv* env, jclass, jobject contextObj, jlong partitionFlags, jstring serverDN) {
  constexpr const char* kOp = "listPartitions";
  if (ThrowIfNull(env, contextObj, kOp)) return nullptr;
  unicode name[kNameUnits];
  if (!moxl::ReadText(env, serverDN, name, kNameUnits, kOp)) return nullptr;
  Local<jclass> cls(env, env->FindClass(kPartitionInfoClass));
  if (!cls) return nullptr;
  // Handle and flags are taken once, outside the lambda that CollectSegments uses to fill
  // segments.
  const DDCContext handle = ContextOf(env, contextObj);
  const uint32_t flags = Low32(partitionFlags);
  _databuffer* chain = nullptr;
  struct Free {
    // Holds the address of the chain pointer, not its value: the chain is still null at this point
    // and is set during collection. Thus it is freed on every return below.
    _databuffer** c;
    ~Free() { FreeChain(*c); }
  } freeChain{&chain};
  // The lambda fills one segment: `data` and `size` describe its room, `count` receives the number
  // of records. The segments must stay alive until the objects are built, as the records point to
  // texts inside them.
  if (!moxl::CollectSegments(env, &chain, kMinRecord, kOp, kOp, [&](void* data, uint32_t size, uint32_t* count) {
        return DDCListPartitionsToBuffer(handle, flags, DDC_PI_ALL, size, data, count, name);
      }))
    return nullptr;
  moxl::SegmentCursor cursor(chain);
  // Everything has been collected by now, so the array can be made at its final length.
  Local<jobjectArray> array(env, env->NewObjectArray(cursor.total(), cls.get(), nullptr));
  if (!array) {
    // The machine's own exception is replaced by one that carries the operation name; it must be
    // cleared first.
    env->ExceptionClear();
    ThrowJavaException(env, moxl::kOutOfMemory, kOp);
    return nullptr;
  }
  const unsigned char* data = nullptr;
  int32_t count = 0;
  jsize i = 0;
  while (cursor.NextSegment(&data, &count)) {
    // Limits are set for each segment, so a text pointer that leads into another segment is
    // refused.
    const PartitionBytes bytes{data, data + kSegmentDataSize};
    const unsigned char* record = data;
    for (int32_t k = 0; k < count; ++k) {
      // Records differ in length with their fields, so the next one can be found only by reading
      // this one. `record` goes in by value and is then moved on through its address.
      Local<jobject> info(env, GetMXPartitionInfo(env, cls.get(), record, bytes, &record, kOp));
      if (!info) return nullptr;
      // `i` runs on across segments while `k` restarts: segments of 3 and 2 records fill places 0
      // to 2 and 3 to 4.
      env->SetObjectArrayElement(array.get(), i++, info.get());
      if (env->ExceptionCheck()) return nullptr;
    }
  }
  // NextSegment returns false at the end of the chain as well as on an overrun, so the two are
  // told apart here. A partly filled array is not returned.
  if (cursor.overrun()) {
    ThrowMXException(env, kOp, moxl::kOverrunCode);
    return nullptr;
  }
  return array.release();
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_listPartitions__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXPartitionListCB_2(
    JNIEnv* env, jclass, jobject contextObj, jlong partitionFlags, jobject callbackObject) {
  constexpr const char* kOp = "listPartitions (CB)";
  if (ThrowIfNull(env, contextObj, kOp) || ThrowIfNull(env, callbackObject, kOp)) return;
  // The method is looked up on the object's own class, so an implementation of the callback
  // interface is found.
  Local<jclass> cbClass(env, env->GetObjectClass(callbackObject));
  Local<jclass> cls(env, env->FindClass(kPartitionInfoClass));
  if (!cls) return;
  // Parameter order and int result must agree with the CallIntMethod in listPartitionsCallback.
  jmethodID method = env->GetMethodID(cbClass.get(), "listPartitionsCallback",
                                      "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXPartitionInfo;)I");
  if (method == nullptr) return;
  // `data` and the class reference in it stay on this frame until the library call returns.
  PartitionCBData data{env, contextObj, callbackObject, method, cls.get()};
  const int rc = DDCListPartitionsToCB(ContextOf(env, contextObj), Low32(partitionFlags), DDC_PI_ALL,
                                       listPartitionsCallback, &data);
  // An exception from the callback takes precedence; the status would merely reflect the -1
  // returned for it.
  if (!env->ExceptionCheck()) ThrowIfFailed(env, rc, kOp);
}
