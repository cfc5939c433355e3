// The file natives of tarvex.moxel.PXFile: open, close, flush, size,
// delete, rename, read and write, each as core-protocol requests.
#include <cstring>

#include "file_requests.h"
#include "jni/tarvex_moxel_PXFile.h"

using namespace moxl::files;
using moxl::ContextOf;
using moxl::PXPathEnd;

namespace {

// The 7-byte prefix that carries a file handle.
constexpr size_t kHandlePrefix = 7;
// Three zero bytes, then the handle with its high byte first: 0x01020304 gives 00 00 00 01 02 03
// 04. open reads the handle from its reply in the same order, so it returns to the server
// unchanged. Bytes after the prefix are left for the caller to fill.
void putHandle(uint8_t* request, jint handle) {
  std::memset(request, 0, kHandlePrefix);
  PutHiLo32(request + 3, static_cast<uint32_t>(handle));
}

// Sends a request that is only the handle prefix.
void handleOnly(JNIEnv* env, jobject contextObj, jint fileHandle, uint32_t function, const char* op) {
  // Serves close and flush, which differ just in the function number. No reply data is asked for.
  if (!AllPresent(env, op, {contextObj})) return;
  uint8_t request[kHandlePrefix];
  putHandle(request, fileHandle);
  ThrowCode(env, Send(ContextOf(env, contextObj), function, request, sizeof request), op);
}

// The bytes that lie ahead of a position: up to the next multiple of 512,
// no more than `remaining`.
jint chunkAt(uint32_t position, jint remaining) {
  // From position 1000 the first chunk is 24 bytes, and from 1024 on it is 512. An aligned
  // position gives 512 and not 0, so read and write always move on while bytes remain.
  const jint toBoundary = static_cast<jint>(512 - position % 512);
  return toBoundary < remaining ? toBoundary : remaining;
}

// A buffer and a length within it; else IllegalArgumentException (or
// NullPointerException for a null buffer).
bool lengthWithin(JNIEnv* env, jbyteArray buffer, jint length, const char* op) {
  // Read and write copy within the first `length` bytes of the array, so this check keeps their
  // region calls in range. A length of 0 passes.
  if (!AllPresent(env, op, {buffer})) return false;
  if (length >= 0 && length <= env->GetArrayLength(buffer)) return true;
  ThrowJavaException(env, moxl::kIllegalArgument, op);
  return false;
}

}  // namespace

// Packs the modes, attributes and rights ahead of the path and returns the handle that the other
// natives here take. On failure the result is -1 with an exception pending.
JNIEXPORT jint JNICALL Java_tarvex_moxel_PXFile_open(JNIEnv* env, jclass, jobject contextObj, jstring filespec,
                                                     jint openMode, jint searchAttrs, jint createAttrs,
                                                     jint accessRights) {
  constexpr const char* kOp = "PXFile.open";
  if (!AllPresent(env, kOp, {contextObj, filespec})) return -1;
  uint8_t request[19 + 519] = {30, 4, 0};
  request[3] = static_cast<uint8_t>(openMode);
  PutLoHi16(request + 5, static_cast<uint16_t>(searchAttrs));
  PutLoHi32(request + 9, 0x80000000u);
  PutLoHi32(request + 13, static_cast<uint32_t>(createAttrs));
  PutLoHi16(request + 17, static_cast<uint16_t>(accessRights));
  PXPathEnd end;
  if (!EncodeSpec(env, filespec, request, 19, 519, &end, kOp)) return -1;
  uint8_t reply[6] = {};
  uint32_t got = 0;
  int rc = Send(ContextOf(env, contextObj), 87, request, end.end, reply, sizeof reply, &got);
  // Six bytes are required although just the first four, the handle, are used.
  if (rc == 0 && got <= 5) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return -1;
  return static_cast<jint>(GetHiLo32(reply));
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_close(JNIEnv* env, jclass, jobject contextObj, jint fileHandle) {
  handleOnly(env, contextObj, fileHandle, 66, "PXFile.close");
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_flush(JNIEnv* env, jclass, jobject contextObj, jint fileHandle) {
  handleOnly(env, contextObj, fileHandle, 59, "PXFile.flush");
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_PXFile_getSize(JNIEnv* env, jclass, jobject contextObj, jint fileHandle) {
  constexpr const char* kOp = "PXFile.getSize";
  if (!AllPresent(env, kOp, {contextObj})) return 0;
  uint8_t request[kHandlePrefix];
  putHandle(request, fileHandle);
  uint8_t reply[4] = {};
  uint32_t got = 0;
  if (ThrowCode(env, Send(ContextOf(env, contextObj), 71, request, sizeof request, reply, sizeof reply, &got), kOp))
    return 0;
  // A reply of another length gives 0 without an exception, as does an empty file.
  return got == 4 ? static_cast<jint>(GetHiLo32(reply)) : 0;
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_delete(JNIEnv* env, jclass, jobject contextObj, jstring filespec,
                                                       jint searchAttrs) {
  constexpr const char* kOp = "PXFile.delete";
  if (!AllPresent(env, kOp, {contextObj, filespec})) return;
  uint8_t request[5 + 519] = {8, 4, 0};
  PutLoHi16(request + 3, static_cast<uint16_t>(searchAttrs));
  PXPathEnd end;
  if (!EncodeSpec(env, filespec, request, 5, 519, &end, kOp)) return;
  ThrowCode(env, Send(ContextOf(env, contextObj), 87, request, end.end), kOp);
}

// EncodeSpec writes a 7-byte header and the components directly behind it, but this request wants
// both headers together. So the source is encoded, its components are set aside, the destination
// is encoded over them, and the two sets of components are then put in order.
JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_rename(JNIEnv* env, jclass, jobject contextObj, jstring srcFilespec,
                                                       jstring dstFilespec, jint searchAttrs) {
  constexpr const char* kOp = "PXFile.rename";
  if (!AllPresent(env, kOp, {contextObj, srcFilespec, dstFilespec})) return;
  // Both headers first (source at 5, destination at 12), then the source's
  // components, then the destination's.
  uint8_t request[1043] = {4, 4, 1};
  PutLoHi16(request + 3, static_cast<uint16_t>(searchAttrs));
  PXPathEnd src, dst;
  if (!EncodeSpec(env, srcFilespec, request, 5, 519, &src, kOp)) return;
  uint8_t saved[512];
  // The source header takes bytes 5 to 11, so its components start at 12, where the destination
  // header is written next.
  const size_t srcLength = src.end - 12;
  std::memcpy(saved, request + 12, srcLength);
  if (!EncodeSpec(env, dstFilespec, request, 12, 519, &dst, kOp)) return;
  const size_t dstLength = dst.end - 19;
  // Must come before the copy below, which fills the place the destination leaves. With 20 source
  // and 15 destination bytes, the destination moves from 19 to 39 and the request is 54 bytes
  // long. The ranges can overlap, hence memmove.
  std::memmove(request + 19 + srcLength, request + 19, dstLength);
  std::memcpy(request + 19, saved, srcLength);
  ThrowCode(env, Send(ContextOf(env, contextObj), 87, request, 19 + srcLength + dstLength), kOp);
}

// Reads in chunks that do not cross a 512-byte boundary until the length is met or a short chunk
// shows the end of the file. Returns the bytes read, or -1 when there were none; after an error
// the count so far is returned with an exception pending.
JNIEXPORT jint JNICALL Java_tarvex_moxel_PXFile_read(JNIEnv* env, jclass, jobject contextObj, jint fileHandle,
                                                     jlong position, jbyteArray buffer, jint length) {
  constexpr const char* kOp = "PXFile.read";
  if (!AllPresent(env, kOp, {contextObj}) || !lengthWithin(env, buffer, length, kOp)) return 0;
  // Handled early so that an empty request gives 0 and not the -1 for end of file.
  if (length < 1) return 0;
  const DDCContext context = ContextOf(env, contextObj);
  uint32_t at = moxl::Low32(position);
  jint total = 0, remaining = length;
  while (remaining > 0) {
    const jint chunk = chunkAt(at, remaining);
    uint8_t request[13];
    putHandle(request, fileHandle);
    PutHiLo32(request + 7, at);
    PutHiLo16(request + 11, static_cast<uint16_t>(chunk));
    // 514 bytes are always enough: 512 occur just at an aligned position with 2 bytes ahead, and
    // an odd position gives at most 511 with 3 ahead.
    uint8_t reply[514] = {};
    uint32_t got = 0;
    int rc = Send(context, 72, request, sizeof request, reply, sizeof reply, &got);
    // Data that starts at an odd position comes after one pad byte.
    const uint32_t offset = (at & 1) != 0 ? 3 : 2;
    const uint32_t count = got >= 2 ? GetHiLo16(reply) : 0;
    // Keeps the copy below inside both the reply and the part of the Java array that is still
    // open.
    if (rc == 0 && (got < 2 || count > static_cast<uint32_t>(chunk) || count + offset > got)) rc = kBadReply;
    if (ThrowCode(env, rc, kOp)) return total;
    env->SetByteArrayRegion(buffer, length - remaining, static_cast<jsize>(count),
                            reinterpret_cast<const jbyte*>(reply + offset));
    if (env->ExceptionCheck()) return total;
    total += static_cast<jint>(count);
    // Fewer bytes than asked for means the end of the file, so no further request is made.
    if (count < static_cast<uint32_t>(chunk)) break;
    at += count;
    remaining -= static_cast<jint>(count);
  }
  return total == 0 ? -1 : total;
}

// Sends chunks cut as in read. After an error it returns the bytes of the chunks that went
// through, with the exception pending.
JNIEXPORT jint JNICALL Java_tarvex_moxel_PXFile_write(JNIEnv* env, jclass, jobject contextObj, jint fileHandle,
                                                      jlong position, jbyteArray buffer, jint length) {
  constexpr const char* kOp = "PXFile.write";
  if (!AllPresent(env, kOp, {contextObj}) || !lengthWithin(env, buffer, length, kOp)) return 0;
  const DDCContext context = ContextOf(env, contextObj);
  uint32_t at = moxl::Low32(position);
  jint total = 0, remaining = length;
  // The test comes last, so a length of 0 still sends one request with a zero count and no data.
  do {
    const jint chunk = chunkAt(at, remaining);
    uint8_t request[13 + 512];
    putHandle(request, fileHandle);
    PutHiLo32(request + 7, at);
    PutHiLo16(request + 11, static_cast<uint16_t>(chunk));
    env->GetByteArrayRegion(buffer, total, chunk, reinterpret_cast<jbyte*>(request + 13));
    if (env->ExceptionCheck()) break;
    if (ThrowCode(env, Send(context, 73, request, 13 + static_cast<size_t>(chunk)), kOp)) break;
    // Advanced after the send has succeeded, so total does not include a failed chunk.
    total += chunk;
    at += static_cast<uint32_t>(chunk);
    remaining -= chunk;
  } while (remaining > 0);
  return total;
}
