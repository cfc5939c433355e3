// Natives of connections and servers: connecting a context by name, to an
// address or to a referral, the connected and default addresses, the
// transport types, the server's name and referral, iterations,
// connections and replica pointers.
#include <cstring>

#include "dirapi/connection.h"
#include "dirapi/session.h"
#include "jni/jni_util.h"
#include "names/names.h"
#include "tarvex_moxel_MXContext.h"
#include "tarvex_moxel_Moxel.h"

using moxl::ContextOf;
using moxl::kOutOfMemory;
using moxl::ThrowIfFailed;

namespace {

// Room of the address records of getConnectedAddress and getDefaultAddress.
constexpr uint32_t kAddressBytes = 512;
// The record is a DDCNETADDRESS header with the address bytes straight after it, so this size must
// cover both: 524 less the 512 of kAddressBytes leaves 12 bytes for the header. Raise the two
// constants together, or the library is told of more room than was allocated.
constexpr size_t kAddressRecordSize = 524;
// Room of the server referral, and of the transport type list.
constexpr uint32_t kReferralBytes = 8196;
constexpr uint32_t kTransportTypes = 100;

// An address the library fills into a record of kAddressRecordSize bytes,
// back to Java; a length past the room it was given is refused.
template <class F>
jobject addressOf(JNIEnv* env, const char* op, F&& call) {
  // The Block owns the record, so each return below gives it up without a call of its own. The
  // zeroed memory means that bytes the library does not fill read as 0.
  moxl::Block<DDCNETADDRESS> record(static_cast<DDCNETADDRESS*>(std::calloc(1, kAddressRecordSize)));
  if (record == nullptr) {
    ThrowJavaException(env, kOutOfMemory, op);
    return nullptr;
  }
  uint32_t type = 0, length = 0;
  // `record.get() + 1` steps over one whole header, not one byte: it is where the address bytes
  // begin. The lambda behind `call` passes kAddressBytes as the room from that point on.
  if (ThrowIfFailed(env, call(&type, &length, reinterpret_cast<uint8_t*>(record.get() + 1)), op)) return nullptr;
  // The length is the library's own claim and decides how many bytes are copied to Java, so it is
  // tested before use: 512 still passes, 513 ends in kOverrunCode.
  if (length > kAddressBytes) {
    ThrowMXException(env, op, moxl::kOverrunCode);
    return nullptr;
  }
  return CreateMXNetworkAddress(env, type, length, reinterpret_cast<const uint8_t*>(record.get() + 1));
}

}  // namespace

// The name is read into a buffer on this stack frame and `text` may point into it, so it has to be
// used before the method returns.
JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_connect__Ljava_lang_StringBuffer_2(JNIEnv* env, jobject self,
                                                                                      jobject dn) {
  constexpr const char* kOp = "connect (by name)";
  if (moxl::ThrowIfNull(env, dn, kOp)) return;
  unicode name[DDS_CONTEXT_NAME_UNITS];
  bool tooLong = false;
  const unicode* text = GetUnicodeString(env, dn, name, DDS_CONTEXT_NAME_UNITS, &tooLong);
  // GetUnicodeString reports an overlong name through the flag, and it becomes an exception here.
  // The single ExceptionCheck that follows then covers both this case and an exception that the
  // reading itself left pending.
  if (tooLong) ThrowJavaException(env, moxl::kIllegalArgument, kOp);
  if (env->ExceptionCheck()) return;
  ThrowIfFailed(env, DDCConnectToServerByName(ContextOf(env, self), text), kOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_connect__JLtarvex_moxel_MXNetworkAddress_2(JNIEnv* env,
                                                                                              jobject self,
                                                                                              jlong connectionFlags,
                                                                                              jobject netAddress) {
  constexpr const char* kOp = "connect (to address)";
  // A null address is no error here: the method returns without connecting and without an
  // exception.
  if (netAddress == nullptr) return;
  const DDCContext handle = ContextOf(env, self);
  moxl::Block<DDCNETADDRESS> address(CreateDDCNetworkAddress(env, netAddress));
  // A null result with nothing pending is taken as a failed allocation. If an exception is already
  // pending it is left in place, since it tells the cause more exactly.
  if (address == nullptr && !env->ExceptionCheck()) ThrowJavaException(env, kOutOfMemory, kOp);
  if (env->ExceptionCheck()) return;
  // Type and length come from the header, the bytes from right behind it, the same layout that
  // addressOf reads. The Block keeps them alive until the library call has returned.
  ThrowIfFailed(env,
                DDCConnectToAddress(handle, moxl::Low32(connectionFlags), address->type, address->length,
                                    address.get() + 1),
                kOp);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_connect__JLtarvex_moxel_MXReferral_2(JNIEnv* env, jobject self,
                                                                                        jlong connectionFlags,
                                                                                        jobject referral) {
  constexpr const char* kOp = "connect (to referral)";
  const DDCContext handle = ContextOf(env, self);
  moxl::Block<uint8_t> blob(CreateDDCReferral(env, referral, kOp));
  // A null referral is let through, unlike in setReplicaPointer: the memory test applies just when
  // there was a referral to convert, and the connect call then gets whatever pointer the
  // conversion gave.
  if (referral != nullptr && blob == nullptr && !env->ExceptionCheck()) ThrowJavaException(env, kOutOfMemory, kOp);
  if (env->ExceptionCheck()) return;
  ThrowIfFailed(env, DDCConnectToReferral(handle, moxl::Low32(connectionFlags), blob.get()), kOp);
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_MXContext_getConnectedAddress(JNIEnv* env, jobject self) {
  const DDCContext handle = ContextOf(env, self);
  // The lambda adds what addressOf does not know, the context handle. Capturing by reference is
  // sound because addressOf runs it before this method returns.
  return addressOf(env, "getConnectedAddress", [&](uint32_t* type, uint32_t* length, uint8_t* bytes) {
    return DDCGetConnectedAddress(handle, type, kAddressBytes, length, bytes);
  });
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_Moxel_getDefaultAddress(JNIEnv* env, jclass) {
  // The default address belongs to no context, so this is a class native and its lambda captures
  // nothing it needs.
  return addressOf(env, "getDefaultAddress", [&](uint32_t* type, uint32_t* length, uint8_t* bytes) {
    return DDCGetDefaultAddress(type, kAddressBytes, length, bytes);
  });
}

JNIEXPORT void JNICALL Java_tarvex_moxel_Moxel_setDefaultAddress(JNIEnv* env, jclass, jobject netAddress) {
  constexpr const char* kOp = "setDefaultAddress";
  // Null leaves the present default address as it is; it does not clear it.
  if (netAddress == nullptr) return;
  moxl::Block<DDCNETADDRESS> address(CreateDDCNetworkAddress(env, netAddress));
  if (address == nullptr || env->ExceptionCheck()) return;
  ThrowIfFailed(env, DDCSetDefaultAddress(address->type, address->length, address.get() + 1), kOp);
}

JNIEXPORT jintArray JNICALL Java_tarvex_moxel_Moxel_getTransportTypes(JNIEnv* env, jclass) {
  constexpr const char* kOp = "getTransportTypes";
  uint32_t types[kTransportTypes];
  std::memset(types, 0, sizeof types);
  uint32_t count = 0;
  if (ThrowIfFailed(env, DDCTransportTypes(kTransportTypes, &count, types), kOp)) return nullptr;
  // The count is checked before it sizes the Java array and the copy out of `types`: with 101 the
  // copy would read past the 100 entries.
  if (count > kTransportTypes) {
    ThrowMXException(env, kOp, moxl::kOverrunCode);
    return nullptr;
  }
  jintArray a = env->NewIntArray(static_cast<jsize>(count));
  // A null array means that NewIntArray failed with its exception pending, so nothing may be
  // copied. A count of 0 gives an empty array, not null.
  if (a != nullptr && count != 0) env->SetIntArrayRegion(a, 0, static_cast<jsize>(count), reinterpret_cast<jint*>(types));
  return a;
}

JNIEXPORT jstring JNICALL Java_tarvex_moxel_MXContext_getServerName(JNIEnv* env, jobject self) {
  unicode name[DDS_CONTEXT_NAME_UNITS];
  std::memset(name, 0, sizeof name);
  // Room 0 and null pointers ask for the name alone; getServerReferral makes the same call with
  // room for the blob.
  if (ThrowIfFailed(env, DDCGetServerName(ContextOf(env, self), name, 0, nullptr, nullptr), "getServerName"))
    return nullptr;
  // The last unit is forced to 0 so that NewUString, which is given no length, stops inside the
  // buffer.
  name[DDS_CONTEXT_NAME_UNITS - 1] = 0;
  return moxl::NewUString(env, name);
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_MXContext_getServerReferral(JNIEnv* env, jobject self) {
  constexpr const char* kOp = "getServerReferral";
  unicode name[DDS_CONTEXT_NAME_UNITS];
  // The blob's room is 8196 bytes, taken from the heap and zeroed, so that CheckReferral never
  // reads unset memory when it looks at the whole room.
  moxl::Block<uint8_t> referral(static_cast<uint8_t*>(std::calloc(1, kReferralBytes)));
  if (referral == nullptr) {
    ThrowJavaException(env, kOutOfMemory, kOp);
    return nullptr;
  }
  uint32_t length = 0;
  if (ThrowIfFailed(env, DDCGetServerName(ContextOf(env, self), name, kReferralBytes, &length, referral.get()), kOp))
    return nullptr;
  // The blob must lie within the room it was given before its size is read.
  if (length > kReferralBytes || CheckReferral(referral.get(), kReferralBytes, nullptr, nullptr) != 0) {
    ThrowMXException(env, kOp, moxl::kOverrunCode);
    return nullptr;
  }
  // CreateMXReferral gets a pointer and no size, so it depends on the check above having accepted
  // the blob first.
  return CreateMXReferral(env, referral.get());
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_closeIteration(JNIEnv* env, jobject self, jlong iterationHandle,
                                                                  jlong verb) {
  ThrowIfFailed(env,
                DDCCloseIteration(ContextOf(env, self), moxl::Low32(iterationHandle), moxl::Low32(verb)),
                "closeIteration");
}

// The connection number is passed on as unsigned with its bits unchanged, so a Java -1 reaches the
// library as 0xFFFFFFFF.
JNIEXPORT jstring JNICALL Java_tarvex_moxel_MXContext_getConnectionDN(JNIEnv* env, jobject self, jint connection) {
  unicode name[DDS_CONTEXT_NAME_UNITS];
  std::memset(name, 0, sizeof name);
  if (ThrowIfFailed(env, DDCGetConnectionDN(ContextOf(env, self), static_cast<uint32_t>(connection), name),
                    "getConnectionDN"))
    return nullptr;
  name[DDS_CONTEXT_NAME_UNITS - 1] = 0;
  return moxl::NewUString(env, name);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_MXContext_setReplicaPointer(JNIEnv* env, jobject self, jint replicaType,
                                                                     jint replicaNumber, jobject referral,
                                                                     jlong replicaRootID) {
  constexpr const char* kOp = "setReplicaPointer";
  if (referral == nullptr) {
    // The call needs a referral, so null is refused before anything is converted. The explanation
    // travels in the operation text, as code 0 carries none.
    ThrowMXException(env, "setReplicaPointer No server referral specified", 0);
    return;
  }
  const DDCContext handle = ContextOf(env, self);
  moxl::Block<uint8_t> blob(CreateDDCReferral(env, referral, kOp));
  if (blob == nullptr && !env->ExceptionCheck()) ThrowJavaException(env, kOutOfMemory, kOp);
  // One test covers a failed ContextOf, a failed conversion and the memory error thrown just
  // above; past it `blob` is not null.
  if (env->ExceptionCheck()) return;
  ThrowIfFailed(env,
                DDCSetReplicaPointer(handle, static_cast<uint32_t>(replicaType), static_cast<uint32_t>(replicaNumber),
                                     blob.get(), moxl::Low32(replicaRootID)),
                kOp);
}
