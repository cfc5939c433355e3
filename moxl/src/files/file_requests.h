// What the PXFile natives share: the Java texts they encode, sending one
// core-protocol request, context duplicates, the directory handle, name,
// number and search helpers, Java callbacks and result objects.
//
// Every function here that throws leaves the exception pending and returns
// its failure value; none makes a JNI call with an exception pending.
#ifndef MOXL_FILES_FILE_REQUESTS_H
#define MOXL_FILES_FILE_REQUESTS_H

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "dirapi/byte_order.h"
#include "dirapi/types.h"
#include "jni/jni_util.h"
#include "px_path.h"

namespace moxl {
namespace files {

// Codes of the PXFile natives.
constexpr int kBadReply = -255;    // a reply of the wrong length, unreadable characters, a bad operation
constexpr int kNoSuchName = -342;  // an object name that is empty or does not resolve
constexpr int kNoMoreTrustees = -156;  // the server's end of a trustee scan

// The modified UTF-8 bytes of a Java string for the holder's life.
class Utf {
 public:
  Utf(JNIEnv* env, jstring text);
  ~Utf();
  Utf(const Utf&) = delete;
  Utf& operator=(const Utf&) = delete;
  // False when the characters could not be had (an exception may be pending).
  bool ok() const { return chars_ != nullptr; }
  const char* data() const { return chars_; }
  size_t size() const { return size_; }
  // Gives the characters back now.
  void release();

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_ = nullptr;
  size_t size_ = 0;
};

// True when none of the objects is null; else NullPointerException with
// the operation's text.
bool AllPresent(JNIEnv* env, const char* operation, std::initializer_list<jobject> objects);

// Throws an encoder's or request's code, or kBadReply for characters that
// could not be had (unless the machine's own error is pending). True when
// something is pending.
bool ThrowCode(JNIEnv* env, int code, const char* operation);

// Sends one request of `function` on the context: `size` bytes; the reply
// into reply[0 .. room), its size into *got. A null reply sends 0, 0 and
// null for the reply. Returns the request's code; a reply size beyond the
// room counts as kBadReply.
int Send(DDCContext context, uint32_t function, const uint8_t* request, size_t size, uint8_t* reply = nullptr,
         uint32_t room = 0, uint32_t* got = nullptr);

// The 22 and 23 requests: bytes 0..1 hold, hi-lo, the count of the bytes
// that follow them; sends `size` bytes in all.
int SendCounted(DDCContext context, uint32_t function, uint8_t* request, size_t size, uint8_t* reply = nullptr,
                uint32_t room = 0, uint32_t* got = nullptr);

// A duplicate of a context, freed when the holder goes.
class Duplicate {
 public:
  explicit Duplicate(DDCContext source);
  ~Duplicate();
  Duplicate(const Duplicate&) = delete;
  Duplicate& operator=(const Duplicate&) = delete;
  // 0, or the code of the failed duplication.
  int code() const { return code_; }
  DDCContext get() const { return handle_; }

 private:
  DDCContext handle_ = DDC_NO_CONTEXT;
  int code_ = 0;
};

// Encodes a path at buffer[at] in at most `limit` bytes: 0 with *end
// relative to buffer, or the encoder's code.
int EncodePath(const Utf& path, uint8_t* buffer, size_t at, size_t limit, PXPathEnd* end);

// Reads the text of a Java path and encodes it at buffer[at] within
// `limit`: true with *end; false with the encoder's code, or kBadReply
// for characters that cannot be had, thrown as MXException(operation).
bool EncodeSpec(JNIEnv* env, jstring spec, uint8_t* buffer, size_t at, size_t limit, PXPathEnd* end,
                const char* operation);

// A directory handle for the path (87/12 with the allocate mode): 0 with
// *handle; the encoder's or request's code, or kBadReply, with *handle 0.
int AllocDirHandle(DDCContext context, int mode, const Utf& path, uint8_t* handle);

// The same for a Java path. False: the characters could not be had
// (kBadReply thrown as MXException(operation)), or the handle failed with
// the code in *code (nothing thrown).
bool DirHandleOf(JNIEnv* env, DDCContext context, jstring spec, int mode, uint8_t* handle, int* code,
                 const char* operation);

// Asks 22/subfunction [directory handle] with the handle (mode 1) of a
// Java path, the reply into reply[0 .. room). False when there is no
// handle (for unreadable characters kBadReply is thrown); else true with
// the request's code in *rc and the reply's size in *got.
bool AskFolder(JNIEnv* env, DDCContext context, jstring spec, uint8_t subfunction, uint8_t* reply, uint32_t room,
               uint32_t* got, int* rc, const char* operation);

// Resolves an object name on `context` itself (DDCNameToID with flags 17,
// then DDCContextEntryID): 0 with *id; kNoSuchName when the name is empty,
// cannot be had or resolves to 0xFFFFFFFF; else the resolution's code.
// Nothing is thrown (an exception raised reading the name stays pending).
int ResolveName(JNIEnv* env, DDCContext context, jstring name, uint32_t* id);

// The entry ID of an object name, resolved on a duplicate of the context.
// True with *id. False: either an exception is pending (a failed
// duplication or resolution, MXException "nameToID" with its code), or
// the name is empty, cannot be had or resolves to 0xFFFFFFFF (nothing
// pending; the caller reports kNoSuchName).
bool NameToID(JNIEnv* env, DDCContext context, jstring name, uint32_t* id);
// The same for the caller that throws: a pending exception stays; the
// kNoSuchName case is thrown as MXException(operation, kNoSuchName). True
// with *id.
bool NameToIDOrThrow(JNIEnv* env, DDCContext context, jstring name, const char* operation, uint32_t* id);

// A new Java string of the name of an entry ID; an empty string when the
// ID cannot be set or its name read. Null with MXException "idToName"
// when the context cannot be duplicated.
jstring IdToName(JNIEnv* env, DDCContext context, uint32_t id);

// The 9-byte search sequence of a directory (87/2). True; false with
// MXException "initializeSearch" and the code thrown.
bool InitializeSearch(JNIEnv* env, DDCContext context, jstring filespec, uint8_t sequence[9]);

// The number of a volume (22/5 on a duplicate). True; false with
// MXException "volumeNameToNumber" and the code thrown (a name of more
// than 255 bytes: kPathBadName, nothing sent).
bool VolumeNameToNumber(JNIEnv* env, DDCContext context, jstring volume, uint8_t* number);

// The volume and directory numbers of a path (87/6).
struct EA_STRUCT {
  uint32_t volumeNumber;
  uint32_t directoryNumber;
};
// True; false with MXException "pathNameToNumber" and the code thrown.
bool PathNameToNumber(JNIEnv* env, DDCContext context, jstring path, EA_STRUCT* out);

// A Java string of `n` server bytes (the bridge's conversion of server
// text). Null with an exception pending when it cannot be made.
jstring ServerText(JNIEnv* env, const uint8_t* bytes, size_t n);

// A callback method of an object's class: null, the machine's error
// pending, when the object's class lacks it.
jmethodID CallbackMethod(JNIEnv* env, jobject callback, const char* name, const char* signature);
// What a callback returned: 0 goes on; nonzero, thrown as
// MXException(operation, value), ends the scan; a Java exception the
// callback raised ends it too (left pending). True to go on.
bool CallbackGoesOn(JNIEnv* env, jint result, const char* operation);

// A result class and its constructor: null, the machine's error pending,
// when either is missing.
jclass ResultClass(JNIEnv* env, const char* name, const char* signature, jmethodID* constructor);

// The fields of an element object that the natives read; a missing field
// is reported false with the machine's error pending (the native then
// ends without an exception of its own).
bool IntField(JNIEnv* env, jobject object, const char* name, jint* value);
bool ShortField(JNIEnv* env, jobject object, const char* name, jshort* value);
bool ByteField(JNIEnv* env, jobject object, const char* name, jbyte* value);
// The String field (a local reference, possibly null) into *value.
bool StringField(JNIEnv* env, jobject object, const char* name, jstring* value);

}  // namespace files
}  // namespace moxl

#endif
