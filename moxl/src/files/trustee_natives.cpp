// The PXFile natives of trustees, rights, volumes and space restrictions,
// each as core-protocol requests.
#include <cstring>

#include "file_requests.h"
#include "jni/tarvex_moxel_PXFile.h"

using namespace moxl::files;
using moxl::ContextOf;
using moxl::Local;
using moxl::PXPathEnd;
using moxl::Widen;

namespace {

// Reads and changes trustees, rights, volume figures and space restrictions through numbered
// core-protocol requests. Each native rejects null arguments first, then turns names and paths
// into numbers, handles or encoded bytes, fills a fixed request buffer and sends it. Reply lengths
// are checked against the fields to be read before those become Java values. Scans repeat a
// request with the position taken from the last reply and call the Java callback for each record,
// until the server ends the scan, the callback returns nonzero or an exception is pending. Calls
// that resolve a name do so on a duplicate, so the caller's context keeps its state.
constexpr size_t kTrusteesPerRequest = 18;

// A restriction result (name, limit, in use), or null.
jobject newRestriction(JNIEnv* env, jstring name, jint limit, jint inUse) {
  // ResultClass sets init only when it also returns a class, so the one test of cls covers both.
  jmethodID init = nullptr;
  Local<jclass> cls(env, ResultClass(env, "tarvex/moxel/PXFileRestriction", "(Ljava/lang/String;II)V", &init));
  if (!cls) return nullptr;
  return env->NewObject(cls.get(), init, name, limit, inUse);
}

}  // namespace

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_changeTrustees(JNIEnv* env, jclass, jint operation,
                                                               jobject contextObj, jstring filespec,
                                                               jint searchAttrs, jobjectArray trusteeArray) {
  constexpr const char* kOp = "PXFile.changeTrustees";
  if (!AllPresent(env, kOp, {contextObj, filespec, trusteeArray})) return;
  const DDCContext context = ContextOf(env, contextObj);
  // The DN lookups below move the context they run on, so they use this duplicate while the
  // requests go out on the caller's context. One duplicate serves the whole array.
  Duplicate dup(context);
  if (ThrowCode(env, dup.code(), kOp)) return;
  // Room for the larger layout: 316 bytes up to the records and 18 records of 6 bytes, 424 in all.
  // The zero fill matters because the gap between the end of the path and the records is sent too.
  uint8_t request[316 + 6 * kTrusteesPerRequest] = {};
  size_t countAt = 0, recordsAt = 0;
  PXPathEnd end;
  // The two operations differ in layout. Operation 1 has the search attributes and a further word
  // before its count at 7, with the path at 9; operation 2 has its count at 3 and the path at 5.
  // In both the path has 307 bytes, so the records start at 9 + 307 = 316 or 5 + 307 = 312 however
  // short the path is.
  if (operation == 1) {
    request[0] = 10;
    PutLoHi16(request + 3, static_cast<uint16_t>(searchAttrs));
    PutLoHi16(request + 5, 0xFFFF);
    countAt = 7;
    recordsAt = 316;
    if (!EncodeSpec(env, filespec, request, 9, 307, &end, kOp)) return;
  } else if (operation == 2) {
    request[0] = 11;
    countAt = 3;
    recordsAt = 312;
    if (!EncodeSpec(env, filespec, request, 5, 307, &end, kOp)) return;
  } else {
    ThrowCode(env, kBadReply, kOp);
    return;
  }
  request[1] = 4;
  // An empty array sends nothing and throws nothing. The header and path are encoded once, and
  // each turn of the loop rewrites only the count and the records.
  const jsize n = env->GetArrayLength(trusteeArray);
  // Twenty trustees make two requests: 18 records, then 2. A batch is sent only once all its
  // elements have been read, but batches sent before a failing element stay in force.
  for (jsize first = 0; first < n; first += static_cast<jsize>(kTrusteesPerRequest)) {
    size_t count = 0;
    for (jsize i = first; i < n && count < kTrusteesPerRequest; ++i, ++count) {
      Local<jobject> element(env, env->GetObjectArrayElement(trusteeArray, i));
      // A failed array read also gives a null element, so the pending exception is tested first
      // and a NullPointerException is thrown only for a real null.
      if (env->ExceptionCheck()) return;
      if (!element) {
        ThrowJavaException(env, moxl::kNullPointer, kOp);
        return;
      }
      jint id = 0;
      jshort rights = 0;
      if (!IntField(env, element.get(), "entryID", &id)) return;
      // An entry ID of -1 stands for "not given" and makes the DN decide. It is the same bit
      // pattern, 0xFFFFFFFF, that ResolveName treats as no entry.
      if (id == -1) {
        jstring dn = nullptr;
        if (!StringField(env, element.get(), "DN", &dn)) return;
        Local<jstring> name(env, dn);
        uint32_t resolved = 0;
        const int rc = ResolveName(env, dup.get(), dn, &resolved);
        // ResolveName also returns kNoSuchName when reading the string raised an exception, so
        // that exception must be seen before the place in the array is thrown.
        if (env->ExceptionCheck()) return;
        // An empty or unknown name is reported by its place in the array
        // (0 for the first, thrown all the same).
        if (rc == kNoSuchName) {
          ThrowMXException(env, kOp, i);
          return;
        }
        if (ThrowCode(env, rc, kOp)) return;
        id = static_cast<jint>(resolved);
      }
      // Read after the ID is settled, so an unresolved name is reported before a missing rights
      // field.
      if (!ShortField(env, element.get(), "rights", &rights)) return;
      // A record is 6 bytes: the ID in four, then the rights in two, both lo-hi. The second record
      // of operation 1 is at 322.
      uint8_t* record = request + recordsAt + 6 * count;
      PutLoHi32(record, static_cast<uint32_t>(id));
      PutLoHi16(record + 4, static_cast<uint16_t>(rights));
    }
    PutLoHi16(request + countAt, static_cast<uint16_t>(count));
    // The size ends at the last record filled, so records left over from a fuller batch are not
    // sent: a second batch of 2 sends 316 + 12 = 328 bytes.
    if (ThrowCode(env, Send(context, 87, request, recordsAt + 6 * count), kOp)) return;
  }
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_getTrusteesToCB(JNIEnv* env, jclass, jobject contextObj,
                                                                jstring filespec, jint searchAttrs,
                                                                jobject trusteeCB) {
  constexpr const char* kOp = "PXFile.getTrusteesToCB";
  if (!AllPresent(env, kOp, {contextObj, filespec, trusteeCB})) return;
  // Looked up before anything is sent, so a callback object without the method costs no request.
  jmethodID callback = CallbackMethod(env, trusteeCB, "trusteeCallback",
                                      "(Ltarvex/moxel/MXContext;ILjava/lang/String;S)I");
  if (callback == nullptr) return;
  const DDCContext context = ContextOf(env, contextObj);
  // The path starts at 9. Bytes 5..8 hold the scan position, which is zero for the first request
  // and is then copied from each reply.
  uint8_t request[9 + 519] = {5, 4, 0};
  PutLoHi16(request + 3, static_cast<uint16_t>(searchAttrs));
  PXPathEnd end;
  if (!EncodeSpec(env, filespec, request, 9, 519, &end, kOp)) return;
  for (;;) {
    uint8_t reply[126] = {};
    uint32_t got = 0;
    int rc = Send(context, 87, request, end.end, reply, sizeof reply, &got);
    // The value -156 is also kPathBadName, but encoding errors were thrown before the loop; here
    // it is the request's own code and a normal end.
    if (rc == kNoMoreTrustees) return;
    // The shortest reply accepted is 12 bytes: a 4-byte position, a 2-byte count and one 6-byte
    // record. This also keeps got - 6 below from wrapping.
    if (rc == 0 && got <= 11) rc = kBadReply;
    const uint32_t count = rc == 0 ? GetLoHi16(reply + 4) : 0;
    // The server's count is held to the records that arrived: 18 bytes leave (18 - 6) / 6 = 2, so
    // a count of 3 is refused.
    if (rc == 0 && count > (got - 6) / 6) rc = kBadReply;
    // A sequence that does not move on would ask for the same again.
    if (rc == 0 && GetLoHi32(reply) != 0xFFFFFFFFu && std::memcmp(request + 5, reply, 4) == 0) rc = kBadReply;
    if (ThrowCode(env, rc, kOp)) return;
    // The raw bytes go back as they came, with no change of byte order. This must follow the
    // comparison above, which needs the previous position.
    std::memcpy(request + 5, reply, 4);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* record = reply + 6 + 6 * i;
      const uint32_t id = GetLoHi32(record);
      Local<jstring> name(env, IdToName(env, context, id));
      // An ID without a readable name gives an empty string and is still reported; null means that
      // an exception is pending.
      if (!name) return;
      const jint result = env->CallIntMethod(trusteeCB, callback, contextObj, static_cast<jint>(id), name.get(),
                                             static_cast<jshort>(GetLoHi16(record + 4)));
      if (!CallbackGoesOn(env, result, kOp)) return;
    }
    // The final position is tested after the records, because the last reply can carry some too.
    if (GetLoHi32(reply) == 0xFFFFFFFFu) return;
  }
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_scanTrusteePathsCB(JNIEnv* env, jclass, jobject contextObj,
                                                                   jstring volumeName, jstring objectName,
                                                                   jobject scanTrusteePathCB) {
  constexpr const char* kOp = "PXFile.scanObjectTrusteePathsToCB";
  if (!AllPresent(env, kOp, {contextObj, volumeName, objectName, scanTrusteePathCB})) return;
  jmethodID callback = CallbackMethod(env, scanTrusteePathCB, "scanTrusteePathsCallback",
                                      "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/String;S)I");
  if (callback == nullptr) return;
  const DDCContext context = ContextOf(env, contextObj);
  Duplicate dup(context);
  if (ThrowCode(env, dup.code(), kOp)) return;
  uint8_t volume = 0;
  uint32_t id = 0;
  // The second call is skipped when the first fails, so it never runs with an exception pending.
  // Each of them works on a further duplicate of its own.
  if (!VolumeNameToNumber(env, dup.get(), volumeName, &volume) || !NameToIDOrThrow(env, dup.get(), objectName, kOp, &id))
    return;
  uint8_t request[10] = {0, 0, 0x47};
  request[3] = volume;
  // The scan starts from 0xFFFF. The reply's sequence replaces it each turn, while the volume and
  // the ID stay fixed.
  PutLoHi16(request + 4, 0xFFFF);
  PutLoHi32(request + 6, id);
  for (;;) {
    uint8_t reply[512] = {};
    uint32_t got = 0;
    int rc = SendCounted(context, 23, request, sizeof request, reply, sizeof reply, &got);
    if (rc == kNoMoreTrustees) return;
    // Byte 7 is the path's length and the path starts at 8, so a length of 20 needs at least 28
    // bytes. The test of got < 8 comes first, so the length byte counts only when it arrived.
    if (rc == 0 && (got < 8 || got < 8u + reply[7])) rc = kBadReply;
    if (ThrowCode(env, rc, kOp)) return;
    const uint16_t sequence = GetLoHi16(reply);
    // Sequence 0 ends the scan, and the path in such a reply is not reported.
    if (sequence == 0) return;
    if (sequence == GetLoHi16(request + 4)) {
      ThrowCode(env, kBadReply, kOp);  // the same again
      return;
    }
    PutLoHi16(request + 4, sequence);
    Local<jstring> path(env, ServerText(env, reply + 8, reply[7]));
    if (!path) return;
    // The rights byte, zero-extended as every other rights value.
    const jint result = env->CallIntMethod(scanTrusteePathCB, callback, contextObj, objectName, path.get(),
                                           static_cast<jshort>(reply[6]));
    if (!CallbackGoesOn(env, result, kOp)) return;
  }
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_PXFile_getEffectiveDirectoryRights(JNIEnv* env, jclass, jobject contextObj,
                                                                            jstring dirspec) {
  constexpr const char* kOp = "PXFile.getEffectiveDirectoryRights";
  if (!AllPresent(env, kOp, {contextObj, dirspec})) return 0;
  // The path starts at 9 with up to 257 bytes; bytes 5..8 remain zero.
  uint8_t request[9 + 257] = {29, 4, 4};
  PutLoHi16(request + 3, 0x8000);
  PXPathEnd end;
  if (!EncodeSpec(env, dirspec, request, 9, 257, &end, kOp)) return 0;
  uint8_t reply[342] = {};
  uint32_t got = 0;
  int rc = Send(ContextOf(env, contextObj), 87, request, end.end, reply, sizeof reply, &got);
  // Only the first two bytes are read, so a longer reply is accepted as it is.
  if (rc == 0 && got < 2) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return 0;
  // Zero can be a real result here, while the failure paths return 0 with an exception pending;
  // the exception tells them apart.
  return GetLoHi16(reply);
}

JNIEXPORT jint JNICALL Java_tarvex_moxel_PXFile_getObjectEffectiveRights(JNIEnv* env, jclass, jobject contextObj,
                                                                         jstring objectName, jstring dirspec,
                                                                         jstring filename) {
  constexpr const char* kOp = "PXFile.getObjectEffectiveRights";
  if (!AllPresent(env, kOp, {contextObj, objectName, dirspec, filename})) return 0;
  const DDCContext context = ContextOf(env, contextObj);
  uint32_t id = 0;
  if (!NameToIDOrThrow(env, context, objectName, kOp, &id)) return 0;
  // The file name is read and measured before the directory handle is asked for, so an unusable
  // name does not allocate one.
  Utf name(env, filename);
  if (!name.ok()) return ThrowCode(env, kBadReply, kOp), 0;
  if (name.size() > 255) return ThrowCode(env, moxl::kPathBadName, kOp), 0;
  uint8_t handle = 0;
  int code = 0;
  // A false result with code 0 means that DirHandleOf has already thrown. A nonzero code has not
  // been thrown yet and is reported under this native's text.
  if (!DirHandleOf(env, context, dirspec, 0, &handle, &code, kOp)) {
    // Without a handle the request would ask for another directory.
    if (code != 0) ThrowCode(env, code, kOp);
    return 0;
  }
  uint8_t request[9 + 255] = {0, 0, 0x32};
  PutLoHi32(request + 3, id);
  request[7] = handle;
  // One byte holds the length, hence the limit of 255 above. An empty name is sent as length 0
  // with nothing after it.
  request[8] = static_cast<uint8_t>(name.size());
  std::memcpy(request + 9, name.data(), name.size());
  uint8_t reply[342] = {};
  uint32_t got = 0;
  // For an 8-byte name 17 bytes go out, and SendCounted writes 15 as their count.
  int rc = SendCounted(context, 22, request, 9 + name.size(), reply, sizeof reply, &got);
  if (rc == 0 && got != 2) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return 0;
  return GetLoHi16(reply);
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_PXFile_getVolumeInfo(JNIEnv* env, jclass, jobject contextObj,
                                                                 jstring volumeName) {
  constexpr const char* kOp = "PXFile.getVolumeInfo";
  if (!AllPresent(env, kOp, {contextObj, volumeName})) return nullptr;
  const DDCContext context = ContextOf(env, contextObj);
  uint8_t volume = 0;
  // Failures in this step carry the text "volumeNameToNumber" rather than kOp, because the helper
  // throws them itself.
  if (!VolumeNameToNumber(env, context, volumeName, &volume)) return nullptr;
  // The purge figures.
  uint8_t purge[285] = {};
  uint32_t got = 0;
  // One buffer serves both counted requests. The first uses 4 bytes with the volume as a single
  // byte; the second uses all 7, with the volume widened to four bytes from offset 3.
  uint8_t request22[7] = {0, 0, 0x2c, volume};
  int rc = SendCounted(context, 22, request22, 4, purge, sizeof purge, &got);
  // The furthest byte read from this reply is 28, inside the 31 required.
  if (rc == 0 && (got < 31 || got > 285)) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  // The volume's name record.
  uint8_t info[28] = {};
  rc = Send(context, 18, &volume, 1, info, sizeof info, &got);
  // The flag used below is byte 27, the last one, so the full 28 bytes are required.
  if (rc == 0 && got != 28) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  // The extended figures.
  uint8_t ext[390] = {};
  request22[2] = 0x33;
  PutLoHi32(request22 + 3, volume);
  rc = SendCounted(context, 22, request22, 7, ext, sizeof ext, &got);
  // The last field read ends at byte 133, inside the 136 required.
  if (rc == 0 && (got < 136 || got > 390)) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  jmethodID init = nullptr;
  Local<jclass> cls(env, ResultClass(env, "tarvex/moxel/PXFileVolumeInfo",
                                     "(Ljava/lang/String;ZJJJJJJJIIJJJJJJJJJJJJJJJJJJJJJJJJJJJJLjava/lang/String;I)V",
                                     &init));
  if (!cls) return nullptr;
  // Fetched before the argument array is filled, since IdToName can throw and the constructor must
  // not be called then.
  Local<jstring> owner(env, IdToName(env, context, GetLoHi32(ext + 126)));
  if (!owner) return nullptr;
  // NewObjectA reads each jvalue by its position in the signature, so the order and member type of
  // every assignment must match the string above. A shift by one would pass a number where a
  // reference is expected.
  jvalue args[42];
  size_t k = 0;
  args[k++].l = volumeName;
  args[k++].z = info[27] != 0 ? JNI_TRUE : JNI_FALSE;
  // The first purge figure is hi-lo; the ones from offset 4 on are lo-hi.
  args[k++].j = Widen(GetHiLo32(purge));
  args[k++].j = Widen(purge[28]);
  // Five values, at 4, 8, 12, 16 and 20.
  for (size_t at = 4; at <= 20; at += 4) args[k++].j = Widen(GetLoHi32(purge + at));
  args[k++].i = static_cast<jint>(GetLoHi32(ext + 2));
  args[k++].i = static_cast<jint>(GetLoHi32(ext + 6));
  // Twenty-three values, the last at 98..101. Bytes 102..105 are passed over, and the next loop
  // resumes at 106 with five more.
  for (size_t at = 10; at <= 98; at += 4) args[k++].j = Widen(GetLoHi32(ext + at));
  for (size_t at = 106; at <= 122; at += 4) args[k++].j = Widen(GetLoHi32(ext + at));
  args[k++].l = owner.get();
  args[k++].i = static_cast<jint>(GetLoHi32(ext + 130));
  return env->NewObjectA(cls.get(), init, args);
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_PXFile_getVolumePurgeInfo(JNIEnv* env, jclass, jobject contextObj,
                                                                      jstring volumeName) {
  constexpr const char* kOp = "PXFile.getVolumePurgeInformation";
  if (!AllPresent(env, kOp, {contextObj, volumeName})) return nullptr;
  const DDCContext context = ContextOf(env, contextObj);
  uint8_t volume = 0;
  if (!VolumeNameToNumber(env, context, volumeName, &volume)) return nullptr;
  uint8_t request[4] = {0, 0, 0x2c, volume};
  uint8_t reply[287] = {};
  uint32_t got = 0;
  int rc = SendCounted(context, 22, request, sizeof request, reply, sizeof reply, &got);
  // Every field read lies in the first 29 bytes.
  if (rc == 0 && got < 29) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  jmethodID init = nullptr;
  Local<jclass> cls(env, ResultClass(env, "tarvex/moxel/PXFileVolumePurgeInfo", "(Ljava/lang/String;JJJJJJB)V",
                                     &init));
  if (!cls) return nullptr;
  // These are variable arguments, which C++ does not convert to the constructor's types: each J
  // parameter needs a 64-bit value. The first figure is hi-lo and the next five are lo-hi.
  return env->NewObject(cls.get(), init, volumeName, Widen(GetHiLo32(reply)), Widen(GetLoHi32(reply + 4)),
                        Widen(GetLoHi32(reply + 8)), Widen(GetLoHi32(reply + 12)), Widen(GetLoHi32(reply + 16)),
                        Widen(GetLoHi32(reply + 20)), static_cast<jbyte>(reply[28]));
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_PXFile_getVolumeNameSpaces(JNIEnv* env, jclass, jobject contextObj,
                                                                       jstring volumeName) {
  constexpr const char* kOp = "PXFile.getVolumeNameSpaces";
  if (!AllPresent(env, kOp, {contextObj, volumeName})) return nullptr;
  const DDCContext context = ContextOf(env, contextObj);
  uint8_t volume = 0;
  if (!VolumeNameToNumber(env, context, volumeName, &volume)) return nullptr;
  // Bytes 0..1 are part of this request and not a length, so it goes through Send and not
  // SendCounted.
  uint8_t request[4] = {24, 0, 0, volume};
  uint8_t reply[287] = {};
  uint32_t got = 0;
  int rc = Send(context, 87, request, sizeof request, reply, sizeof reply, &got);
  // Byte 0 the count, then one byte per name space.
  if (rc == 0 && (got == 0 || got < 1u + reply[0])) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  // The flags are jlong because the constructor takes five J parameters through variable
  // arguments.
  jlong has[5] = {};
  // The listed numbers serve as indexes: a reply of 2, 0, 4 sets has[0] and has[4]. Numbers of 5
  // and above are skipped, and a repeated one changes nothing.
  for (size_t i = 0; i < reply[0]; ++i)
    if (reply[1 + i] < 5) has[reply[1 + i]] = 1;
  jmethodID init = nullptr;
  Local<jclass> cls(env, ResultClass(env, "tarvex/moxel/PXFileVolumeNameSpaces", "(Ljava/lang/String;JJJJJ)V",
                                     &init));
  if (!cls) return nullptr;
  return env->NewObject(cls.get(), init, volumeName, has[0], has[1], has[2], has[3], has[4]);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_getVolumesOnServerToCB(JNIEnv* env, jclass, jobject contextObj,
                                                                       jstring serverName,
                                                                       jobject volumesOnServerCB) {
  constexpr const char* kOp = "PXFile.getVolumesOnServerToCB";
  if (!AllPresent(env, kOp, {contextObj, serverName, volumesOnServerCB})) return;
  jmethodID callback = CallbackMethod(env, volumesOnServerCB, "volumesOnServerCallback",
                                      "(Ltarvex/moxel/MXContext;Ljava/lang/String;)I");
  if (callback == nullptr) return;
  {
    // The server's name is not used: the context's server is asked.
    Utf server(env, serverName);
    if (!server.ok()) return;
  }
  const DDCContext context = ContextOf(env, contextObj);
  // Every number from 0 to 253 is asked in turn, so a full run makes 254 requests. A failing
  // request ends the run with its code, and volumes already reported stay reported.
  for (unsigned number = 0; number <= 253; ++number) {
    const uint8_t request = static_cast<uint8_t>(number);
    uint8_t reply[390] = {};
    uint32_t got = 0;
    int rc = Send(context, 18, &request, 1, reply, sizeof reply, &got);
    if (rc == 0 && got == 0) rc = kBadReply;
    if (ThrowCode(env, rc, kOp)) return;
    // The name: bytes 10..25 as far as they arrived, up to a 0 byte.
    size_t n = 0;
    while (n < 16 && 10 + n < got && reply[10 + n] != 0) ++n;
    // An empty name means that there is nothing to report at this number; the scan moves on and
    // does not end.
    if (n == 0) continue;
    Local<jstring> name(env, ServerText(env, reply + 10, n));
    if (!name) return;
    const jint result = env->CallIntMethod(volumesOnServerCB, callback, contextObj, name.get());
    if (!CallbackGoesOn(env, result, kOp)) return;
  }
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_getVolumeRestrictionsToCB(JNIEnv* env, jclass, jobject contextObj,
                                                                          jstring volumeName,
                                                                          jobject volumeRestrictionCB) {
  constexpr const char* kOp = "PXFile.getVolumeRestrictionsToCB";
  if (!AllPresent(env, kOp, {contextObj, volumeName, volumeRestrictionCB})) return;
  jmethodID callback = CallbackMethod(env, volumeRestrictionCB, "volumeRestrictionCallback",
                                      "(Ltarvex/moxel/MXContext;Ljava/lang/String;II)I");
  if (callback == nullptr) return;
  const DDCContext context = ContextOf(env, contextObj);
  uint8_t volume = 0;
  if (!VolumeNameToNumber(env, context, volumeName, &volume)) return;
  // The position counts the records received so far. After a first reply of 3 the next request
  // starts at 3.
  uint32_t sequence = 0;
  for (;;) {
    uint8_t request[8] = {0, 0, 0x20, volume};
    PutLoHi32(request + 4, sequence);
    uint8_t reply[512] = {};
    uint32_t got = 0;
    int rc = SendCounted(context, 22, request, sizeof request, reply, sizeof reply, &got);
    // Read as signed, so a byte of 0x80 or more is negative and counts as an end, not as a large
    // count. The buffer starts zeroed, which keeps this defined when the request fails.
    const int count = static_cast<int8_t>(reply[0]);
    // Records are 8 bytes after the count byte, so 3 of them need exactly 25; without records the
    // reply must be the count byte alone. The 512-byte room takes at most 63 records (505 bytes),
    // and Send refuses more.
    if (rc == 0 && got != (count > 0 ? static_cast<uint32_t>(count) * 8 + 1 : 1u)) rc = kBadReply;
    if (ThrowCode(env, rc, kOp)) return;
    if (count < 1) return;
    sequence += static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) {
      const uint8_t* record = reply + 1 + 8 * i;
      const uint32_t id = GetLoHi32(record);
      uint8_t ask[8] = {0, 0, 0x29, volume};
      PutLoHi32(ask + 4, id);
      uint8_t use[8] = {};
      // The listing gives the ID and the limit but not the amount in use, so one more request is
      // made per record. It reuses got, which is no longer needed for the listing.
      rc = SendCounted(context, 22, ask, sizeof ask, use, sizeof use, &got);
      if (rc == 0 && got != 8) rc = kBadReply;
      if (ThrowCode(env, rc, kOp)) return;
      Local<jstring> name(env, IdToName(env, context, id));
      if (!name) return;
      const jint result = env->CallIntMethod(volumeRestrictionCB, callback, contextObj, name.get(),
                                             static_cast<jint>(GetLoHi32(record + 4)),
                                             static_cast<jint>(GetLoHi32(use + 4)));
      if (!CallbackGoesOn(env, result, kOp)) return;
    }
  }
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_PXFile_getObjectVolumeRestriction(JNIEnv* env, jclass,
                                                                              jobject contextObj, jstring volumeName,
                                                                              jstring objectName) {
  constexpr const char* kOp = "PXFile.getObjectVolumeRestriction";
  if (!AllPresent(env, kOp, {contextObj, volumeName, objectName})) return nullptr;
  const DDCContext context = ContextOf(env, contextObj);
  uint8_t volume = 0;
  uint32_t id = 0;
  // The volume is resolved first, so when both names are bad the volume's error is the one thrown.
  if (!VolumeNameToNumber(env, context, volumeName, &volume) || !NameToIDOrThrow(env, context, objectName, kOp, &id))
    return nullptr;
  uint8_t request[8] = {0, 0, 0x29, volume};
  PutLoHi32(request + 4, id);
  uint8_t reply[8] = {};
  uint32_t got = 0;
  int rc = SendCounted(context, 22, request, sizeof request, reply, sizeof reply, &got);
  // Both 4-byte fields are read, so exactly 8 bytes are required.
  if (rc == 0 && got != 8) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  return newRestriction(env, objectName, static_cast<jint>(GetLoHi32(reply)),
                        static_cast<jint>(GetLoHi32(reply + 4)));
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_changeDiskSpaceRestrictions(JNIEnv* env, jclass, jint operation,
                                                                            jobject contextObj, jstring volumeName,
                                                                            jobjectArray restrictionArray) {
  constexpr const char* kOp = "PXFile.changeDiskSpaceRestrictions";
  if (!AllPresent(env, kOp, {contextObj, volumeName, restrictionArray})) return;
  const DDCContext context = ContextOf(env, contextObj);
  // Used for the name lookups only, which move the context they run on; the requests go to the
  // caller's context.
  Duplicate dup(context);
  if (ThrowCode(env, dup.code(), kOp)) return;
  uint8_t volume = 0;
  if (!VolumeNameToNumber(env, context, volumeName, &volume)) return;
  const jsize n = env->GetArrayLength(restrictionArray);
  // Each element gets its own request, so a failure partway leaves the earlier elements changed.
  for (jsize i = 0; i < n; ++i) {
    Local<jobject> element(env, env->GetObjectArrayElement(restrictionArray, i));
    if (env->ExceptionCheck()) return;
    if (!element) {
      ThrowJavaException(env, moxl::kNullPointer, kOp);
      return;
    }
    jstring objectName = nullptr;
    jint limit = 0;
    if (!StringField(env, element.get(), "objectName", &objectName)) return;
    Local<jstring> name(env, objectName);
    // The limit is read for both operations, so the field must exist even for operation 2, which
    // does not send it.
    if (!IntField(env, element.get(), "diskSpaceLimit", &limit)) return;
    uint32_t id = 0;
    const int rc = ResolveName(env, dup.get(), objectName, &id);
    // A null, empty or unknown name is thrown as kNoSuchName here, unlike changeTrustees, which
    // throws the element's place in the array.
    if (env->ExceptionCheck() || ThrowCode(env, rc, kOp)) return;
    if (operation != 1 && operation != 2) {
      ThrowCode(env, kBadReply, kOp);
      return;
    }
    uint8_t request[12] = {0, 0, static_cast<uint8_t>(operation == 1 ? 0x21 : 0x22), volume};
    PutLoHi32(request + 4, id);
    PutLoHi32(request + 8, static_cast<uint32_t>(limit));
    // Operation 1 sends 12 bytes, ending with the limit; operation 2 sends 8 and stops after the
    // ID, so the limit written to the buffer stays behind.
    if (ThrowCode(env, SendCounted(context, 22, request, operation == 1 ? 12 : 8), kOp)) return;
  }
}

JNIEXPORT jobject JNICALL Java_tarvex_moxel_PXFile_getDirSpaceRestriction(JNIEnv* env, jclass, jobject contextObj,
                                                                          jstring dirspec) {
  constexpr const char* kOp = "PXFile.getDirSpaceRestriction";
  if (!AllPresent(env, kOp, {contextObj, dirspec})) return nullptr;
  const DDCContext context = ContextOf(env, contextObj);
  uint8_t reply[512] = {};
  uint32_t got = 0;
  int rc = 0;
  // Without a handle the result is null, and an exception is pending only if the path's characters
  // could not be read.
  if (!AskFolder(env, context, dirspec, 0x23, reply, sizeof reply, &got, &rc, kOp)) return nullptr;
  const int count = static_cast<int8_t>(reply[0]);
  // Records are 9 bytes after the count byte, so one record makes 10 bytes and two make 19. The
  // length is tested only when there is a record to read.
  if (rc == 0 && count >= 1 && got != static_cast<uint32_t>(count) * 9 + 1) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  // These values stand when the reply lists no record: the largest jint as the limit and nothing
  // in use.
  jint limit = 0x7FFFFFFF, inUse = 0;
  if (count >= 1) {
    // Only the first record is used. It starts at byte 1, with its limit at 2..5 and the amount
    // still free at 6..9.
    const uint32_t max = GetLoHi32(reply + 2);
    // Limits that do not fit a positive jint are capped, so 0xFFFFFFFF becomes 0x7FFFFFFF and not
    // -1.
    limit = max < 0x7FFFFFFFu ? static_cast<jint>(max) : 0x7FFFFFFF;
    // A limit of 1000 with 400 free gives 600 in use. The subtraction is unsigned, so a free
    // amount above the limit wraps instead of overflowing a signed value.
    inUse = static_cast<jint>(static_cast<uint32_t>(limit) - GetLoHi32(reply + 6));
  }
  return newRestriction(env, dirspec, limit, inUse);
}

JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_changeDirSpaceRestriction(JNIEnv* env, jclass, jobject contextObj,
                                                                          jstring dirspec, jint diskSpaceLimit) {
  constexpr const char* kOp = "PXFile.changeDirSpaceRestriction";
  if (!AllPresent(env, kOp, {contextObj, dirspec})) return;
  const DDCContext context = ContextOf(env, contextObj);
  uint8_t handle = 0;
  int code = 0;
  if (!DirHandleOf(env, context, dirspec, 1, &handle, &code, kOp)) {
    // Not done without a handle: say why.
    if (code != 0) ThrowCode(env, code, kOp);
    return;
  }
  uint8_t request[8] = {0, 0, 0x24, handle};
  // The limit is sent bit for bit, so a negative jint arrives as a large unsigned number.
  PutLoHi32(request + 4, static_cast<uint32_t>(diskSpaceLimit));
  // The result of ThrowCode is not needed, since nothing follows; a failure is left pending for
  // Java.
  ThrowCode(env, SendCounted(context, 22, request, sizeof request), kOp);
}
