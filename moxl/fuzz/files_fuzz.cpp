// Every PXFile native in a real Java virtual machine (loaded once, through
// libzolt, when the fuzzer starts), with Java arguments and every reply of
// the server made from the input: the client functions the natives call
// are defined here and answer with the input's bytes and codes. Each call
// ends with its exception or without one, never a crash or a read past
// what arrived, and the machine's -Xcheck:jni output stays clean.
#include <jni.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dirapi/buffer.h"
#include "dirapi/client.h"
#include "dirapi/globals.h"
#include "fuzz_machine.h"
#include "dirapi/request.h"
#include "dirapi/resolve.h"
#include "jni/tarvex_moxel_PXFile.h"
#include "platform/kem.h"
#include "zolt/zolt.h"

// The loader's mutex, which the host defines.
KEM_MutexHandle jvmgate = nullptr;

// Drives the natives from one stream of input bytes, read through a single cursor. Each round
// builds a context and Java arguments from the stream, calls one native directly as a C function,
// and lets the client functions at the end of the file take their answers from the bytes that
// remain. Those functions have no parameter for the input, so they reach it through g_in, which is
// set only while an input runs. The machine has to be started first, since every helper works
// through the environment it returns.
extern "C" const char* __asan_default_options() {
  // The machine handles SIGSEGV itself; leaks cannot be told while it lives.
  return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";
}

namespace {

using moxlfuzz::Input;

// Belongs to the thread that started the machine, so everything here has to run on that thread.
JNIEnv* g_env = nullptr;
// Points at the Input on the stack of LLVMFuzzerTestOneInput and is null between inputs.
Input* g_in = nullptr;

// A code the server answers: mostly 0, else one the natives treat apart.
int code() {
  // Picks of 200 and up choose by remainder: 200 % 7 is 4, which gives -342. A used-up input reads
  // as 0 and so gives success.
  static const int kCodes[] = {-255, -156, -152, -150, -342, -601, 7};
  const uint8_t pick = g_in->u8();
  return pick < 200 ? 0 : kCodes[pick % (sizeof kCodes / sizeof kCodes[0])];
}

// Clears a waiting Java exception, since most JNI calls are not allowed while one is pending.
// Callers here ignore the result and use it only to clear.
bool pending() {
  if (!g_env->ExceptionCheck()) return false;
  g_env->ExceptionClear();
  return true;
}

// Gives null for one kind in eleven, which includes the 0 read from a used-up input. The 700-byte
// limit allows 350 raw units or 700 path characters.
jstring text(Input& in) {
  const uint8_t kind = in.u8();
  if (kind % 11 == 0) return nullptr;
  std::vector<uint8_t> raw = in.bytes(700);
  if (kind % 3 == 0) {
    // 16-bit units of any value.
    std::vector<jchar> units(raw.size() / 2);
    // Low byte first; an odd last byte is dropped by the division above.
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<jchar>(raw[2 * i] | raw[2 * i + 1] << 8);
    return g_env->NewString(units.data(), static_cast<jsize>(units.size()));
  }
  // Path-like text: letters, ':', '\', '*', '?'.
  static const char kAlphabet[] = "SYVOL:\\*?ab.\xC3\xA9";
  std::string s;
  // The size less one leaves out the terminating 0, so 14 characters can be picked: byte 19 gives
  // 19 % 14 = 5, the ':'.
  for (uint8_t b : raw) s.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  std::vector<jchar> units;
  // Each char becomes a unit of its own, so the last two give U+00C3 and U+00A9. Without the
  // unsigned cast a signed char would turn 0xC3 into 0xFFC3.
  for (char c : s) units.push_back(static_cast<unsigned char>(c));
  return g_env->NewString(units.data(), static_cast<jsize>(units.size()));
}

// The arguments after the signature must match it in number and type, as NewObjectV reads them by
// it. Null means that an exception is pending, either from before the call or from a class,
// constructor or construction that failed; the caller has to clear it.
jobject newObject(const char* cls, const char* signature, ...) {
  if (g_env->ExceptionCheck()) return nullptr;
  jclass c = g_env->FindClass(cls);
  if (c == nullptr) return nullptr;
  jmethodID m = g_env->GetMethodID(c, "<init>", signature);
  if (m == nullptr) return nullptr;
  va_list args;
  va_start(args, signature);
  jobject o = g_env->NewObjectV(c, m, args);
  va_end(args);
  return o;
}

jobject context(Input& in) {
  if (in.u8() % 13 == 0) return nullptr;
  return newObject("tarvex/moxel/MXContext", "(II)V", static_cast<jint>(in.u8()), 1);
}

jobject callback(Input& in) {
  const uint8_t kind = in.u8();
  if (kind % 13 == 0) return nullptr;
  if (kind % 13 == 1) return newObject("java/lang/Object", "()V");  // no callback method
  return newObject("tarvex/moxel/PXFileRecorder", "(II)V", static_cast<jint>(in.u8() % 8),
                   static_cast<jint>(in.u8() % 3));
}

// The first letter of the signature chooses the setter, and anything but I, S or B is taken for a
// String. A field the class lacks leaves its exception pending, so further calls do nothing until
// it is cleared.
void setField(jobject o, const char* name, const char* sig, Input& in) {
  if (o == nullptr || g_env->ExceptionCheck()) return;
  jclass c = g_env->GetObjectClass(o);
  jfieldID f = g_env->GetFieldID(c, name, sig);
  if (f == nullptr) return;
  switch (sig[0]) {
    case 'I': g_env->SetIntField(o, f, static_cast<jint>(in.u32())); break;
    case 'S': g_env->SetShortField(o, f, static_cast<jshort>(in.u32())); break;
    case 'B': g_env->SetByteField(o, f, static_cast<jbyte>(in.u8())); break;
    default: g_env->SetObjectField(o, f, text(in)); break;
  }
}

// An element of one of the classes the natives read, or a plain object.
jobject element(Input& in, int kind) {
  const uint8_t pick = in.u8();
  if (pick % 17 == 0) return nullptr;
  if (pick % 17 == 1) return newObject("java/lang/Object", "()V");
  static const char* const kClasses[] = {"tarvex/moxel/PXFileTrustee", "tarvex/moxel/PXFileSpaceRestriction",
                                         "tarvex/moxel/PXFileDOSEntryInfo", "tarvex/moxel/PXFileDirectoryEntryChange"};
  // One row for each class above, in the same order. The first letter of an entry is the field's
  // type and the rest its name: "IentryID" is the int field entryID. Shorter rows are filled up
  // with null, which ends the loop below; the third row uses all 17 places and ends with the
  // array.
  static const char* const kFields[][17] = {
      {"IentryID", "LDN", "Srights"},
      {"LobjectName", "IdiskSpaceLimit"},
      {"ImodifyDOSInfoMask", "SfileAttributes", "BfileMode", "BfileXAttributes", "ScreationDate", "ScreationTime",
       "Lcreator", "SarchivedDate", "SarchivedTime", "Larchiver", "SmodifiedDate", "SmodifiedTime", "Lmodifier",
       "SlastAccessDate", "SinheritanceGrantMask", "SinheritanceRevokeMask", "ImaximumSpace"},
      {"IchangeBits", "Iattributes", "ScreationDate", "ScreationTime", "Lcreator", "IarchivedDateAndTime",
       "Larchiver", "ImodifiedDateAndTime", "Lmodifier", "SlastAccessDate", "SinheritedRightsMask", "ImaximumSpace"}};
  jobject o = newObject(kClasses[kind], "()V");
  if (o == nullptr) {
    // The failed lookup left an exception pending, and newObject would return null at once if it
    // stayed.
    pending();
    // The element classes with constructors of their own.
    o = kind == 0 ? newObject(kClasses[0], "(ILjava/lang/String;S)V", -1, nullptr, 0)
                  : newObject(kClasses[1], "(Ljava/lang/String;I)V", nullptr, 0);
  }
  for (const char* f : kFields[kind]) {
    if (f == nullptr) break;
    // A quarter of the fields keep the value the constructor gave them.
    if (in.u8() % 4 == 0) continue;
    const char sig[2] = {f[0], 0};
    setField(o, f + 1, f[0] == 'L' ? "Ljava/lang/String;" : sig, in);
  }
  // Four input bytes would seldom make -1, so a third of the trustees get it on purpose.
  if (kind == 0 && in.u8() % 3 == 0) {
    jfieldID f = g_env->GetFieldID(g_env->GetObjectClass(o), "entryID", "I");
    if (f != nullptr) g_env->SetIntField(o, f, -1);
  }
  return o;
}

// Makes 0 to 44 elements. The array is an Object[] so that it can hold the plain objects element()
// mixes in; a typed array would refuse them with an ArrayStoreException. Null elements simply
// leave their slot null.
jobjectArray elements(Input& in, int kind) {
  if (in.u8() % 11 == 0) return nullptr;
  const jsize n = in.u8() % 45;
  jclass c = g_env->FindClass("java/lang/Object");
  jobjectArray a = c != nullptr ? g_env->NewObjectArray(n, c, nullptr) : nullptr;
  for (jsize i = 0; a != nullptr && i < n && !g_env->ExceptionCheck(); ++i) {
    jobject e = element(in, kind);
    if (e != nullptr) g_env->SetObjectArrayElement(a, i, e);
  }
  return a;
}

// Lengths run from 0 to 2040 in steps of 8, and the contents stay zero.
jbyteArray byteArray(Input& in) {
  if (in.u8() % 11 == 0) return nullptr;
  return g_env->NewByteArray(static_cast<jsize>(in.u8() * 8u));
}

// A quarter of the kinds give any 32-bit value. The others stay near zero, from 1 - 20 = -19 to
// 255 - 20 = 235, where small handles, flags and negative numbers lie.
jint number(Input& in) {
  const uint8_t kind = in.u8();
  if (kind % 4 == 0) return static_cast<jint>(in.u32());
  return static_cast<jint>(kind) - 20;
}

void callNative(Input& in) {
  JNIEnv* e = g_env;
  jclass cls = e->FindClass("tarvex/moxel/PXFile");
  if (cls == nullptr) std::abort();
  // The remainder has to match the number of cases below, 0 to 30; a native added to the switch
  // needs it raised, or it is not reached.
  const uint8_t which = in.u8() % 31;
  jobject c = context(in);
  switch (which) {
    case 0: Java_tarvex_moxel_PXFile_open(e, cls, c, text(in), number(in), number(in), number(in), number(in)); break;
    case 1: Java_tarvex_moxel_PXFile_close(e, cls, c, number(in)); break;
    case 2: Java_tarvex_moxel_PXFile_flush(e, cls, c, number(in)); break;
    case 3: Java_tarvex_moxel_PXFile_getSize(e, cls, c, number(in)); break;
    case 4: Java_tarvex_moxel_PXFile_delete(e, cls, c, text(in), number(in)); break;
    case 5: Java_tarvex_moxel_PXFile_rename(e, cls, c, text(in), text(in), number(in)); break;
    case 6: {
      // Made before the call so that its bytes are read ahead of the other arguments, whose order
      // of evaluation C++ leaves open.
      jbyteArray b = byteArray(in);
      // The shift of 0 to 32 bits also gives file positions past 4 GB. The count runs from -40 to
      // 2255 independently of the array's length, so negative counts and counts larger than the
      // array both occur.
      Java_tarvex_moxel_PXFile_read(e, cls, c, number(in), static_cast<jlong>(in.u32()) << (in.u8() % 33), b,
                                    static_cast<jint>(in.u8() * 9) - 40);
      break;
    }
    case 7: {
      jbyteArray b = byteArray(in);
      Java_tarvex_moxel_PXFile_write(e, cls, c, number(in), static_cast<jlong>(in.u32()), b,
                                     static_cast<jint>(in.u8() * 9) - 40);
      break;
    }
    // The remainder keeps its sign in C++, so the operation lies between -3 and 3.
    case 8: Java_tarvex_moxel_PXFile_changeTrustees(e, cls, number(in) % 4, c, text(in), number(in), elements(in, 0)); break;
    case 9: Java_tarvex_moxel_PXFile_getTrusteesToCB(e, cls, c, text(in), number(in), callback(in)); break;
    case 10: Java_tarvex_moxel_PXFile_scanTrusteePathsCB(e, cls, c, text(in), text(in), callback(in)); break;
    case 11: Java_tarvex_moxel_PXFile_getEffectiveDirectoryRights(e, cls, c, text(in)); break;
    case 12: Java_tarvex_moxel_PXFile_getObjectEffectiveRights(e, cls, c, text(in), text(in), text(in)); break;
    case 13: Java_tarvex_moxel_PXFile_getVolumeInfo(e, cls, c, text(in)); break;
    case 14: Java_tarvex_moxel_PXFile_getVolumePurgeInfo(e, cls, c, text(in)); break;
    case 15: Java_tarvex_moxel_PXFile_getVolumeNameSpaces(e, cls, c, text(in)); break;
    case 16: Java_tarvex_moxel_PXFile_getVolumesOnServerToCB(e, cls, c, text(in), callback(in)); break;
    case 17: Java_tarvex_moxel_PXFile_getVolumeRestrictionsToCB(e, cls, c, text(in), callback(in)); break;
    case 18: Java_tarvex_moxel_PXFile_getObjectVolumeRestriction(e, cls, c, text(in), text(in)); break;
    case 19:
      Java_tarvex_moxel_PXFile_changeDiskSpaceRestrictions(e, cls, number(in) % 4, c, text(in), elements(in, 1));
      break;
    case 20: Java_tarvex_moxel_PXFile_getDirSpaceRestriction(e, cls, c, text(in)); break;
    case 21: Java_tarvex_moxel_PXFile_changeDirSpaceRestriction(e, cls, c, text(in), number(in)); break;
    case 22: Java_tarvex_moxel_PXFile_modifyDOSEntryInformation(e, cls, c, text(in), element(in, 2)); break;
    case 23: Java_tarvex_moxel_PXFile_getDirectoryEntry(e, cls, c, text(in)); break;
    case 24: Java_tarvex_moxel_PXFile_setDirectoryEntry(e, cls, c, text(in), element(in, 3)); break;
    case 25: Java_tarvex_moxel_PXFile_duplicateExtendedAttribute(e, cls, c, text(in), text(in)); break;
    case 26: Java_tarvex_moxel_PXFile_searchForEntry(e, cls, c, text(in), text(in), number(in)); break;
    case 27: Java_tarvex_moxel_PXFile_searchToCB(e, cls, c, text(in), number(in), callback(in)); break;
    case 28: Java_tarvex_moxel_PXFile_scanSalvageableFilesToCB(e, cls, c, text(in), callback(in)); break;
    case 29: Java_tarvex_moxel_PXFile_purgeSalvageableFile(e, cls, c, number(in), number(in), number(in)); break;
    case 30:
      Java_tarvex_moxel_PXFile_recoverSalvageableFile(e, cls, c, number(in), number(in), number(in), text(in));
      break;
  }
  // Drops the exception the native may have ended with, so that the next round starts without one.
  pending();
}

}  // namespace

// --- the client functions the natives call, answering from the input ---

extern "C" int DDCDWPRequest(DDCContext, uint32_t, uint32_t requestSize, const void* request, uint32_t replySizeMax,
                             uint32_t* replySize, void* reply) {
  // The request must be readable to its end.
  if (requestSize != 0 && request == nullptr) std::abort();
  // Volatile keeps the compiler from removing the loop, whose only purpose is to touch each
  // request byte so that AddressSanitizer reports a request shorter than its stated size.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < requestSize; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(request)[i]);
  // With the input used up the server fails, which ends every scan.
  if (g_in->done()) return -255;
  // A failing code does not stop the reply from being filled below, so natives also meet data that
  // arrives with an error.
  const int rc = code();
  if (replySize == nullptr) return rc;
  std::vector<uint8_t> bytes = g_in->bytes(600);
  if (g_in->u8() % 3 == 0) {
    // A reply of exactly the room, or of the sizes the natives check.
    static const uint32_t kSizes[] = {1, 2, 4, 6, 8, 9, 28, 29, 76, 86, 96, 97, 128, 136};
    // May cut the bytes as well as extend them; added ones all get one fill value from the input.
    bytes.resize(g_in->u8() % 2 == 0 ? replySizeMax : kSizes[g_in->u8() % 14], g_in->u8());
  }
  // Keeps the copy within the caller's room even when the chosen size is larger.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), replySizeMax);
  if (n != 0) std::memcpy(reply, bytes.data(), n);
  // Now and then the size claims more than the room.
  *replySize = g_in->u8() == 255 ? replySizeMax + 1 : n;
  return rc;
}

// The copy is only a number, 100 above its source, which keeps it apart from the original without
// any table of contexts.
extern "C" int DDCDuplicateContext(DDCContext source, DDCContext* out) {
  const int rc = g_in->u8() == 254 ? -303 : 0;
  *out = rc == 0 ? source + 100 : DDC_NO_CONTEXT;
  return rc;
}

// Nothing to release, since contexts here are plain numbers.
extern "C" int DDCFreeContext(DDCContext) { return 0; }

// Insists on a name but leaves its text unread.
extern "C" int DDCNameToID(DDCContext, uint32_t, const unicode* dn) {
  if (dn == nullptr) std::abort();
  return code();
}

// A used-up input reads 0 and so gives 0xFFFFFFFF.
extern "C" DDSID DDCContextEntryID(DDCContext) { return g_in->u8() % 5 == 0 ? 0xFFFFFFFFu : g_in->u32(); }

extern "C" int DDCSetContextEntryID(DDCContext, DDSID) { return code(); }

extern "C" int DDCGetEntryInfo(DDCContext, uint32_t, uint32_t bufferSize, void* buffer) {
  // On failure the buffer is left unwritten.
  const int rc = code();
  if (rc != 0) return rc;
  // A pointer slot, then the name it points to.
  const size_t slot = sizeof(void*);
  std::vector<uint8_t> raw = g_in->bytes(600);
  // Leaves room for the terminating 0: with 8-byte pointers and a buffer of 520, (520 - 8) / 2 - 1
  // = 255 units at most. The buffer has to hold at least the slot and one unit, or the unsigned
  // subtraction wraps.
  const size_t units = std::min(raw.size() / 2, (bufferSize - slot) / 2 - 1);
  auto* name = reinterpret_cast<unicode*>(static_cast<uint8_t*>(buffer) + slot);
  for (size_t i = 0; i < units; ++i) name[i] = static_cast<unicode>(raw[2 * i] | raw[2 * i + 1] << 8);
  name[units] = 0;
  void* p = name;
  // The slot points into the caller's own buffer, so the name lasts just as long as that buffer
  // does.
  std::memcpy(buffer, &p, slot);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_env = moxlfuzz::StartMachine("files_fuzz", MOXL_JAR_DIR, {"moxel.jar"});
  return 0;
}

// Up to four natives run on one input, each going on where the last stopped reading. The local
// frame frees all Java references of a round at once, which is why the helpers delete none
// themselves. The JNI check output is looked at after the last round, so a report belongs to the
// input as a whole.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  g_in = &in;
  for (int round = 0; round < 4 && !in.done(); ++round) {
    if (g_env->PushLocalFrame(4096) != 0) std::abort();
    callNative(in);
    g_env->PopLocalFrame(nullptr);
  }
  g_in = nullptr;
  moxlfuzz::FailOnJniChecks("files_fuzz");
  return 0;
}
