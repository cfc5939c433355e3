// The shared requests and Java helpers of the PXFile natives
// (file_requests.h).
#include "file_requests.h"

#include <cstring>

#include "dirapi/buffer.h"
#include "dirapi/client.h"
#include "dirapi/filters.h"
#include "dirapi/request.h"
#include "dirapi/resolve.h"

namespace moxl {
namespace files {

// Turns Java strings, contexts and callbacks into what a core-protocol request needs, and request
// codes back into Java exceptions. A path goes from Utf through EncodePath into a request buffer,
// which Send or SendCounted passes to DDCDWPRequest; the name, volume and search helpers are built
// from these steps. Utf and Duplicate own what they acquire and give it back in their destructors.
// A function that throws leaves the exception pending and returns its failure value, so callers
// must stop before making another JNI call.
Utf::Utf(JNIEnv* env, jstring text) : env_(env), text_(text) {
  // With null text or a pending exception chars_ stays null, so ok() is false and the destructor
  // has nothing to give back.
  if (text == nullptr || env->ExceptionCheck()) return;
  chars_ = env->GetStringUTFChars(text, nullptr);
  // This counts bytes, not characters: "é" gives 2. Length bytes and request sizes are computed
  // from it.
  if (chars_ != nullptr) size_ = static_cast<size_t>(env->GetStringUTFLength(text));
}

Utf::~Utf() { release(); }

// Clearing chars_ lets the destructor run after an early release without giving the characters
// back twice. From then on ok() is false and data() is null, so a path must be encoded before its
// release.
void Utf::release() {
  if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  chars_ = nullptr;
}

bool AllPresent(JNIEnv* env, const char* operation, std::initializer_list<jobject> objects) {
  for (jobject o : objects)
    if (ThrowIfNull(env, o, operation)) return false;
  return true;
}

bool ThrowCode(JNIEnv* env, int code, const char* operation) {
  // An exception already pending wins over the code, so an out-of-memory error from reading a
  // string is not replaced by kBadReply.
  if (env->ExceptionCheck()) return true;
  return ThrowIfFailed(env, code, operation);
}

int Send(DDCContext context, uint32_t function, const uint8_t* request, size_t size, uint8_t* reply, uint32_t room,
         uint32_t* got) {
  // The size lands in a local first, so *got stays 0 unless the request succeeded and its size was
  // accepted.
  uint32_t replySize = 0;
  const int rc = DDCDWPRequest(context, function, static_cast<uint32_t>(size), request, reply != nullptr ? room : 0,
                               reply != nullptr ? &replySize : nullptr, reply);
  if (got != nullptr) *got = 0;
  if (rc != 0) return rc;
  if (reply == nullptr) return 0;
  // With room 6 and a reported size of 8 the caller gets kBadReply and *got 0, and never indexes
  // past its buffer.
  if (replySize > room) return kBadReply;
  if (got != nullptr) *got = replySize;
  return 0;
}

int SendCounted(DDCContext context, uint32_t function, uint8_t* request, size_t size, uint8_t* reply, uint32_t room,
                uint32_t* got) {
  // The count leaves out its own two bytes: a 4-byte request carries 2. Callers leave bytes 0..1
  // free for it, and size must be at least 2 or the subtraction wraps.
  PutHiLo16(request, static_cast<uint16_t>(size - 2));
  return Send(context, function, request, size, reply, room, got);
}

Duplicate::Duplicate(DDCContext source) {
  code_ = DDCDuplicateContext(source, &handle_);
  // On failure the handle is reset whatever the call wrote to it, and the destructor frees only
  // when code_ is 0.
  if (code_ != 0) handle_ = DDC_NO_CONTEXT;
}

Duplicate::~Duplicate() {
  if (code_ == 0) DDCFreeContext(handle_);
}

int EncodePath(const Utf& path, uint8_t* buffer, size_t at, size_t limit, PXPathEnd* end) {
  PXPathEnd local;
  const int rc = PutPXHandleAndPath(path.data(), path.size(), limit, buffer + at, &local);
  if (rc != 0) return rc;
  // The encoder counts from buffer + at, while callers need offsets from the start of the request.
  // "VOL:a" at offset 9 gives local.last 11 and local.end 13, hence 20 and 22.
  end->last = at + local.last;
  end->end = at + local.end;
  return 0;
}

int AllocDirHandle(DDCContext context, int mode, const Utf& path, uint8_t* handle) {
  *handle = 0;
  uint8_t request[313] = {12, 4, 0};
  PutLoHi16(request + 3, static_cast<uint16_t>(mode));
  PXPathEnd end;
  int rc = EncodePath(path, request, 5, 307, &end);
  if (rc != 0) return rc;
  uint8_t reply[6] = {};
  uint32_t got = 0;
  // The whole 313-byte buffer is sent, with zeros after the path, whereas the other path requests
  // here stop at end.end.
  rc = Send(context, 87, request, sizeof request, reply, sizeof reply, &got);
  if (rc != 0) return rc;
  if (got != sizeof reply) return kBadReply;
  *handle = reply[0];
  return 0;
}

bool EncodeSpec(JNIEnv* env, jstring spec, uint8_t* buffer, size_t at, size_t limit, PXPathEnd* end,
                const char* operation) {
  Utf text(env, spec);
  if (!text.ok()) return !ThrowCode(env, kBadReply, operation);
  return !ThrowCode(env, EncodePath(text, buffer, at, limit, end), operation);
}

bool DirHandleOf(JNIEnv* env, DDCContext context, jstring spec, int mode, uint8_t* handle, int* code,
                 const char* operation) {
  *code = 0;
  Utf text(env, spec);
  if (!text.ok()) {
    ThrowCode(env, kBadReply, operation);
    return false;
  }
  *code = AllocDirHandle(context, mode, text, handle);
  return *code == 0;
}

bool AskFolder(JNIEnv* env, DDCContext context, jstring spec, uint8_t subfunction, uint8_t* reply, uint32_t room,
               uint32_t* got, int* rc, const char* operation) {
  uint8_t handle = 0;
  int code = 0;
  if (!DirHandleOf(env, context, spec, 1, &handle, &code, operation)) return false;
  // SendCounted fills bytes 0..1 with 2, the count of the subfunction and the handle.
  uint8_t request[4] = {0, 0, subfunction, handle};
  *rc = SendCounted(context, 22, request, sizeof request, reply, room, got);
  return true;
}

int ResolveName(JNIEnv* env, DDCContext context, jstring name, uint32_t* id) {
  *id = 0;
  unicode text[257];
  // The tests run in this order so that no string is read when it is null or an exception is
  // pending. The buffer takes 256 units and a terminator.
  if (name == nullptr || env->ExceptionCheck() || GetUnicodeString(env, name, text, 257) == nullptr || text[0] == 0)
    return kNoSuchName;
  // The resolved entry is read back from the context itself, so this call changes the context's
  // state. Callers pass a duplicate to keep their own context where it was.
  const int rc = DDCNameToID(context, 17, text);
  if (rc != 0) return rc;
  *id = DDCContextEntryID(context);
  return *id != 0xFFFFFFFFu ? 0 : kNoSuchName;
}

bool NameToID(JNIEnv* env, DDCContext context, jstring name, uint32_t* id) {
  constexpr const char* kOp = "nameToID";
  *id = 0;
  if (env->ExceptionCheck()) return false;
  Duplicate dup(context);
  if (ThrowIfFailed(env, dup.code(), kOp)) return false;
  const int rc = ResolveName(env, dup.get(), name, id);
  // kNoSuchName is held back so that the caller can choose the operation text or another way to
  // report it; other failures are thrown here.
  if (rc != kNoSuchName) ThrowIfFailed(env, rc, kOp);
  return rc == 0;
}

bool NameToIDOrThrow(JNIEnv* env, DDCContext context, jstring name, const char* operation, uint32_t* id) {
  if (NameToID(env, context, name, id)) return true;
  // NameToID may already have thrown under its own text, and that exception is kept.
  if (!env->ExceptionCheck()) ThrowMXException(env, operation, kNoSuchName);
  return false;
}

jstring IdToName(JNIEnv* env, DDCContext context, uint32_t id) {
  Duplicate dup(context);
  if (ThrowIfFailed(env, dup.code(), "idToName")) return nullptr;
  // A pointer slot, then the name it points to.
  alignas(8) unicode buffer[518];
  buffer[0] = 0;
  const unicode* name = nullptr;
  // A failure of either call leaves name null and ends in an empty string, so a scan that names
  // many IDs goes on past one it cannot name.
  if (DDCSetContextEntryID(dup.get(), id) == 0 &&
      DDCGetEntryInfo(dup.get(), DDC_EI_ENTRY_DN, sizeof buffer, buffer) == 0)
    name = static_cast<const unicode*>(GetPtr(AlignPtr(buffer)));
  // The name must lie inside the buffer, terminated there.
  const unicode* endOf = buffer + sizeof buffer / sizeof buffer[0];
  // The pointer comes out of the filled buffer, so it is checked against the buffer's bounds
  // before the loop below reads through it.
  if (name != nullptr && (name < buffer || name >= endOf)) name = nullptr;
  if (name != nullptr) {
    const unicode* p = name;
    while (p < endOf && *p != 0) ++p;
    // No terminator was found before the end, and NewUString gets no length, so the name is
    // dropped.
    if (p == endOf) name = nullptr;
  }
  static const unicode kEmpty[1] = {0};
  return NewUString(env, name != nullptr ? name : kEmpty);
}

bool InitializeSearch(JNIEnv* env, DDCContext context, jstring filespec, uint8_t sequence[9]) {
  constexpr const char* kOp = "initializeSearch";
  Utf spec(env, filespec);
  if (!spec.ok()) {
    if (!env->ExceptionCheck()) ThrowMXException(env, kOp, kBadReply);
    return false;
  }
  uint8_t request[3 + 257] = {2, 4, 0};
  PXPathEnd end;
  int rc = EncodePath(spec, request, 3, 257, &end);
  // The encoded copy is all that is needed from here, so the characters are not held during the
  // request.
  spec.release();
  uint8_t reply[9] = {};
  uint32_t got = 0;
  if (rc == 0) rc = Send(context, 87, request, end.end, reply, sizeof reply, &got);
  if (ThrowIfFailed(env, rc, kOp)) return false;
  std::memcpy(sequence, reply, 9);
  return true;
}

bool VolumeNameToNumber(JNIEnv* env, DDCContext context, jstring volume, uint8_t* number) {
  constexpr const char* kOp = "volumeNameToNumber";
  *number = 0;
  Utf name(env, volume);
  if (!name.ok()) {
    if (!env->ExceptionCheck()) ThrowMXException(env, kOp, kBadReply);
    return false;
  }
  // The length must fit the single byte at request[3]; a longer name is refused before a context
  // is duplicated.
  if (name.size() > 255) return !ThrowIfFailed(env, kPathBadName, kOp);
  Duplicate dup(context);
  if (ThrowIfFailed(env, dup.code(), kOp)) return false;
  uint8_t request[4 + 255] = {0, 0, 5};
  request[3] = static_cast<uint8_t>(name.size());
  std::memcpy(request + 4, name.data(), name.size());
  uint8_t reply[10] = {};
  uint32_t got = 0;
  // A three-letter name sends 7 bytes, and SendCounted writes 5 as their count.
  int rc = SendCounted(dup.get(), 22, request, name.size() + 4, reply, sizeof reply, &got);
  if (rc == 0 && got != 1) rc = kBadReply;
  if (ThrowIfFailed(env, rc, kOp)) return false;
  *number = reply[0];
  return true;
}

bool PathNameToNumber(JNIEnv* env, DDCContext context, jstring path, EA_STRUCT* out) {
  constexpr const char* kOp = "pathNameToNumber";
  Utf spec(env, path);
  if (!spec.ok()) {
    if (!env->ExceptionCheck()) ThrowMXException(env, kOp, kBadReply);
    return false;
  }
  Duplicate dup(context);
  if (ThrowIfFailed(env, dup.code(), kOp)) return false;
  uint8_t request[9 + 257] = {6, 4, 4};
  PutLoHi16(request + 3, 0x8000);
  PutLoHi32(request + 5, 1024);
  PXPathEnd end;
  int rc = EncodePath(spec, request, 9, 257, &end);
  spec.release();
  uint8_t reply[360] = {};
  uint32_t got = 0;
  if (rc == 0) rc = Send(context, 87, request, end.end, reply, sizeof reply, &got);
  // Only a reply of exactly 76 bytes is accepted, which covers both fields at 52..59.
  if (rc == 0 && got != 76) rc = kBadReply;
  if (ThrowIfFailed(env, rc, kOp)) return false;
  // The two numbers have opposite byte orders. Bytes 00 00 00 05 mean 5 in the hi-lo directory
  // number, but would mean 0x05000000 in the lo-hi volume number.
  out->volumeNumber = GetLoHi32(reply + 56);
  out->directoryNumber = GetHiLo32(reply + 52);
  return true;
}

jstring ServerText(JNIEnv* env, const uint8_t* bytes, size_t n) {
  char text[256 + 1];
  // Longer input is cut to 256 bytes, which leaves room for the terminator. NewServerString gets
  // no length, so the terminator marks the end.
  if (n > 256) n = 256;
  std::memcpy(text, bytes, n);
  text[n] = 0;
  return NewServerString(env, text);
}

jmethodID CallbackMethod(JNIEnv* env, jobject callback, const char* name, const char* signature) {
  Local<jclass> cls(env, env->GetObjectClass(callback));
  if (!cls) return nullptr;
  // The method ID stays valid after the class reference goes, because the callback object keeps
  // its class loaded.
  return env->GetMethodID(cls.get(), name, signature);
}

bool CallbackGoesOn(JNIEnv* env, jint result, const char* operation) {
  if (env->ExceptionCheck()) return false;
  return !ThrowIfFailed(env, result, operation);
}

jclass ResultClass(JNIEnv* env, const char* name, const char* signature, jmethodID* constructor) {
  *constructor = nullptr;
  if (env->ExceptionCheck()) return nullptr;
  jclass cls = env->FindClass(name);
  if (cls == nullptr) return nullptr;
  *constructor = env->GetMethodID(cls, "<init>", signature);
  if (*constructor == nullptr) {
    // A failure hands back no class, so the reference is dropped here; on success it belongs to
    // the caller.
    env->DeleteLocalRef(cls);
    return nullptr;
  }
  return cls;
}

namespace {

jfieldID fieldOf(JNIEnv* env, jobject object, const char* name, const char* signature) {
  // This check lets the field readers follow one another: after a missing field the next one
  // returns false without touching JNI.
  if (env->ExceptionCheck()) return nullptr;
  Local<jclass> cls(env, env->GetObjectClass(object));
  if (!cls) return nullptr;
  return env->GetFieldID(cls.get(), name, signature);
}

}  // namespace

bool IntField(JNIEnv* env, jobject object, const char* name, jint* value) {
  jfieldID f = fieldOf(env, object, name, "I");
  if (f == nullptr) return false;
  *value = env->GetIntField(object, f);
  return true;
}

bool ShortField(JNIEnv* env, jobject object, const char* name, jshort* value) {
  jfieldID f = fieldOf(env, object, name, "S");
  if (f == nullptr) return false;
  *value = env->GetShortField(object, f);
  return true;
}

bool ByteField(JNIEnv* env, jobject object, const char* name, jbyte* value) {
  jfieldID f = fieldOf(env, object, name, "B");
  if (f == nullptr) return false;
  *value = env->GetByteField(object, f);
  return true;
}

bool StringField(JNIEnv* env, jobject object, const char* name, jstring* value) {
  jfieldID f = fieldOf(env, object, name, "Ljava/lang/String;");
  if (f == nullptr) return false;
  *value = static_cast<jstring>(env->GetObjectField(object, f));
  return true;
}

}  // namespace files
}  // namespace moxl
