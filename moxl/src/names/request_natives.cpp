// Static natives of tarvex.moxel.Moxel that send one raw request: a
// directory verb or core-protocol function, or a request to a named
// core-protocol extension.
#include "dirapi/request.h"
#include "jni/jni_util.h"
#include "tarvex_moxel_Moxel.h"

using moxl::ContextOf;
using moxl::ThrowIfFailed;

namespace {

// The elements of a byte[] for the length of one library call, released
// with copy-back (`keep`) or without.
class Elements {
 public:
  // `keep` is fixed here, before the library has run, so the choice between copy-back and discard
  // cannot depend on the outcome of the call.
  Elements(JNIEnv* env, jbyteArray array, bool keep) : env_(env), array_(array), keep_(keep) {
    bytes_ = env->GetByteArrayElements(array, nullptr);
  }
  ~Elements() {
    // JNI may have handed out a copy, so what the library wrote reaches the Java array for certain
    // only through mode 0. JNI_ABORT drops the copy instead. When the elements could not be had
    // there is nothing to release.
    if (bytes_ != nullptr) env_->ReleaseByteArrayElements(array_, bytes_, keep_ ? 0 : JNI_ABORT);
  }
  // A copy would release the same elements a second time.
  Elements(const Elements&) = delete;
  Elements& operator=(const Elements&) = delete;
  jbyte* get() const { return bytes_; }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  bool keep_;
  jbyte* bytes_ = nullptr;
};

// The context and both arrays are required; a size is one of 0 to the
// array's length.
bool checkArguments(JNIEnv* env, jobject context, jbyteArray request, jbyteArray reply, const char* op) {
  // The chain stops at the first null argument, so one exception at most is raised here.
  return !moxl::ThrowIfNull(env, context, op) && !moxl::ThrowIfNull(env, request, op) &&
         !moxl::ThrowIfNull(env, reply, op);
}

// Runs `call` with the request's elements (released without copy-back)
// and the reply's (copied back); false, with MXException(op, 0), when they
// cannot be had.
template <class F>
bool withElements(JNIEnv* env, jbyteArray request, jbyteArray reply, const char* op, F&& call) {
  // Both holders end with this function, the reply's first. Callers therefore throw for a bad
  // status after the arrays have been released.
  Elements in(env, request, false);
  if (in.get() == nullptr) {
    ThrowMXException(env, op, 0);
    return false;
  }
  Elements out(env, reply, true);
  if (out.get() == nullptr) {
    ThrowMXException(env, op, 0);
    return false;
  }
  call(in.get(), out.get());
  // True says that the call was made, not that it succeeded; its status travels in a variable the
  // lambda captures.
  return true;
}

bool sizeWithin(JNIEnv* env, jint size, jbyteArray array, const char* op) {
  // With a 10-byte array, 0 and 10 pass while -1 and 11 are refused. The lower bound matters
  // because callers cast the size to unsigned, where -1 would become 4294967295.
  if (size >= 0 && size <= env->GetArrayLength(array)) return true;
  ThrowJavaException(env, moxl::kIllegalArgument, op);
  return false;
}

}  // namespace

JNIEXPORT jint JNICALL Java_tarvex_moxel_Moxel_request(JNIEnv* env, jclass, jobject contextObj, jint requestType,
                                                       jint requestVerb, jint requestSize, jbyteArray request,
                                                       jint replySizeMax, jbyteArray reply) {
  constexpr const char* kOp = "request";
  // The sizes come after the null checks because GetArrayLength needs a real array.
  if (!checkArguments(env, contextObj, request, reply, kOp) || !sizeWithin(env, requestSize, request, kOp) ||
      !sizeWithin(env, replySizeMax, reply, kOp))
    return 0;
  const DDCContext handle = ContextOf(env, contextObj);
  uint32_t replySize = 0;
  int rc = 0;
  // Type 1 picks the directory verb; every other value, 0 and negatives included, goes to the
  // core-protocol function.
  auto call = requestType == 1 ? DDCRequest : DDCDWPRequest;
  if (!withElements(env, request, reply, kOp, [&](jbyte* in, jbyte* out) {
        rc = call(handle, static_cast<uint32_t>(requestVerb), static_cast<uint32_t>(requestSize), in,
                  static_cast<uint32_t>(replySizeMax), &replySize, out);
      }))
    return 0;
  if (ThrowIfFailed(env, rc, kOp)) return 0;
  // The count is held against the size the caller allowed, not the array's length: with 100
  // allowed, 100 passes and 101 throws. The reply array has been copied back by then.
  if (replySize > static_cast<uint32_t>(replySizeMax)) {
    ThrowMXException(env, kOp, moxl::kOverrunCode);
    return 0;
  }
  return static_cast<jint>(replySize);
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_Moxel_getDWPExtension(JNIEnv* env, jclass, jobject contextObj,
                                                               jstring extensionName) {
  constexpr const char* kOp = "getDWPExtension";
  // A null name yields 0 with no exception, and is tested first, so that holds even when the
  // context is null too.
  if (extensionName == nullptr || moxl::ThrowIfNull(env, contextObj, kOp)) return 0;
  const DDCContext handle = ContextOf(env, contextObj);
  const char* name = env->GetStringUTFChars(extensionName, nullptr);
  if (name == nullptr) {
    ThrowMXException(env, kOp, moxl::kUnreadableCode);
    return 0;
  }
  uint32_t xID = 0, version = 0;
  const int rc = DDCDWPXGetInfoByName(handle, name, &xID, &version, nullptr);
  // Released before the status is looked at, so success and failure share one release.
  env->ReleaseStringUTFChars(extensionName, name);
  if (ThrowIfFailed(env, rc, kOp)) return 0;
  // An id above 2147483647 shows as negative in Java; sendDWPExtension casts it back to the same
  // 32 bits.
  return static_cast<jint>(xID);
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_Moxel_sendDWPExtension(JNIEnv* env, jclass, jobject contextObj, jint xID,
                                                                jint requestSize, jbyteArray request,
                                                                jbyteArray reply) {
  constexpr const char* kOp = "sendDWPExtension";
  if (!checkArguments(env, contextObj, request, reply, kOp) || !sizeWithin(env, requestSize, request, kOp))
    return 0;
  const DDCContext handle = ContextOf(env, contextObj);
  const auto room = static_cast<uint32_t>(env->GetArrayLength(reply));
  // Carries the room into the call and the reply's length out of it. `room` keeps the original
  // value for the comparison afterwards.
  uint32_t replySize = room;
  int rc = 0;
  if (!withElements(env, request, reply, kOp, [&](jbyte* in, jbyte* out) {
        rc = DDCDWPXRequest(handle, static_cast<uint32_t>(xID), in, static_cast<uint32_t>(requestSize), out,
                            &replySize);
      }))
    return 0;
  if (ThrowIfFailed(env, rc, kOp)) return 0;
  if (replySize > room) {
    ThrowMXException(env, kOp, moxl::kOverrunCode);
    return 0;
  }
  return static_cast<jint>(replySize);
}
