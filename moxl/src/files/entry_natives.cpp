// The PXFile natives of directory entries, DOS information, extended
// attributes, search and salvage, each as core-protocol requests. The
// file server's records are read and written at their byte offsets.
#include <cstring>

#include "file_requests.h"
#include "jni/tarvex_moxel_PXFile.h"

using namespace moxl::files;
using moxl::ContextOf;
using moxl::Local;
using moxl::PXPathEnd;
using moxl::Widen;

namespace {

// Offsets in the 38-byte DOS information record.
namespace dos {
// The last field, maximumSpace, starts at 34 and takes 4 bytes, so the record ends at 38 and the
// path can follow directly after it.
constexpr size_t kSize = 38;
// The three ids are 4 bytes wide, which is why the offsets jump from 8 to 12, from 16 to 20 and
// from 24 to 28.
constexpr size_t fileAttributes = 0, fileMode = 2, fileXAttributes = 3, creationDate = 4, creationTime = 6,
                 creatorsID = 8, modifiedDate = 12, modifiedTime = 14, modifiersID = 16, archivedDate = 20,
                 archivedTime = 22, archiversID = 24, lastAccessDate = 28, inheritanceGrantMask = 30,
                 inheritanceRevokeMask = 32, maximumSpace = 34;
}  // namespace dos

// Offsets in the directory (128 bytes) and file (154 bytes) entry records.
namespace entry {
// getDirectoryEntry accepts a reply of exactly 128 bytes; setDirectoryEntry fills one record of
// each size and sends the first 128 bytes of the one it picks.
constexpr size_t kDirectorySize = 128, kFileSize = 154;
// Two offsets have a double meaning because the records differ there: 44 is lastUpdatedID in a
// file but nextTrusteeEntry in a directory, and 96 is fileRightsMask in a file but maximumSpace in
// a directory. A value written to the wrong record would land in another field.
constexpr size_t subdirectory = 0, attributes = 4, uniqueID = 8, flags = 9, nameSpace = 10,
                 creationDateAndTime = 24, ownerID = 28, lastArchivedDateAndTime = 32, lastArchivedID = 36,
                 lastUpdatedDateAndTime = 40, lastUpdatedID = 44, nextTrusteeEntry = 44, maximumSpace = 96,
                 directoryRightsMask = 100, fileRightsMask = 96, lastAccessDate = 98;
}  // namespace entry

// A short field written lo-hi at `at` when its mask bit is set.
bool putShort(JNIEnv* env, jobject object, const char* name, uint8_t* at) {
  // The mask test is left to the callers. When the field cannot be read, the two bytes at `at`
  // stay untouched and the caller returns before anything is sent.
  jshort v = 0;
  if (!ShortField(env, object, name, &v)) return false;
  PutLoHi16(at, static_cast<uint16_t>(v));
  return true;
}

// The ID of a String field's name, or false with the exception thrown.
bool idOfField(JNIEnv* env, DDCContext context, jobject object, const char* name, const char* op, uint32_t* id) {
  // The string reference is held just for the lookup, and *id is meaningful only when the result
  // is true.
  jstring text = nullptr;
  if (!StringField(env, object, name, &text)) return false;
  Local<jstring> hold(env, text);
  return NameToIDOrThrow(env, context, text, op, id);
}

// A DOS date's year, month - 1 and day; a DOS time's hours, minutes and
// seconds.
void putDate(jvalue* args, size_t* k, uint16_t date) {
  // 7 bits of years since 1980, 4 of month and 5 of day. 0x5A21 gives 2025, 0, 1, which is 1
  // January 2025. A zero date gives 1980, -1, 0, so an unset date reaches Java with month -1.
  args[(*k)++].i = (date >> 9) + 1980;
  args[(*k)++].i = ((date >> 5) & 0xF) - 1;
  args[(*k)++].i = date & 0x1F;
}
void putTime(jvalue* args, size_t* k, uint16_t time) {
  // 5 bits of hours, 6 of minutes and 5 of two-second steps. 0x83C5 gives 16, 30, 10; odd seconds
  // cannot be expressed.
  args[(*k)++].i = time >> 11;
  args[(*k)++].i = (time >> 5) & 0x3F;
  args[(*k)++].i = (time & 0x1F) * 2;
}

// A one-byte name length: the UTF bytes of a Java string, at most 255.
// False with kBadReply (characters) or kPathBadName (too long) thrown.
bool shortName(JNIEnv* env, const Utf& name, const char* op) {
  // ThrowCode yields true once it has thrown, so the negation returns false to the caller. The
  // limit of 255 keeps the later cast of the size to one byte exact.
  if (!name.ok()) return !ThrowCode(env, kBadReply, op);
  if (name.size() > 255) return !ThrowCode(env, moxl::kPathBadName, op);
  return true;
}

}  // namespace

// Copies the fields whose bits are set in modifyDOSInfoMask from the Java object into one request:
// the mask at 5, the record at 9, the path from 47. Fields without their bit are not read and go
// out as zero, and the mask tells the server which ones count. Any field or name that fails ends
// the call before the request is sent.
JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_modifyDOSEntryInformation(JNIEnv* env, jclass, jobject contextObj,
                                                                          jstring filespec, jobject dosEntryInfo) {
  constexpr const char* kOp = "PXFile.modifyDOSEntryInformation";
  if (!AllPresent(env, kOp, {contextObj, filespec, dosEntryInfo})) return;
  const DDCContext context = ContextOf(env, contextObj);
  // Names are turned into ids on this duplicate, while the request itself goes out on the caller's
  // context.
  Duplicate dup(context);
  if (ThrowCode(env, dup.code(), kOp)) return;
  // The record at 9, the path after it.
  constexpr size_t kPathAt = 9 + dos::kSize;
  // The initializer zeroes the rest of the array, which is what leaves unselected fields at zero.
  uint8_t request[kPathAt + 257] = {7, 4, 0};
  PutLoHi16(request + 3, 0x8006);
  PXPathEnd end;
  // end.end becomes the length of the whole request, since the path is its last part.
  if (!EncodeSpec(env, filespec, request, kPathAt, 257, &end, kOp)) return;
  jint mask = 0;
  if (!IntField(env, dosEntryInfo, "modifyDOSInfoMask", &mask)) return;
  uint8_t* info = request + 9;
  const jobject o = dosEntryInfo;
  // One bit covers three fields, so setting it to change fileAttributes also sends fileMode and
  // fileXAttributes from the object.
  if (mask & 0x2) {
    jbyte mode = 0, x = 0;
    if (!putShort(env, o, "fileAttributes", info + dos::fileAttributes) || !ByteField(env, o, "fileMode", &mode) ||
        !ByteField(env, o, "fileXAttributes", &x))
      return;
    info[dos::fileMode] = static_cast<uint8_t>(mode);
    info[dos::fileXAttributes] = static_cast<uint8_t>(x);
  }
  struct ShortBit {
    jint bit;
    const char* field;
    size_t at;
  };
  // Bit 0x1000 has two rows because it stands for both inheritance masks. A mask of 0x1004 writes
  // creationDate at request byte 13 and the two masks at 39 and 41.
  static const ShortBit shorts[] = {
      {0x4, "creationDate", dos::creationDate},       {0x8, "creationTime", dos::creationTime},
      {0x20, "archivedDate", dos::archivedDate},      {0x40, "archivedTime", dos::archivedTime},
      {0x100, "modifiedDate", dos::modifiedDate},     {0x200, "modifiedTime", dos::modifiedTime},
      {0x800, "lastAccessDate", dos::lastAccessDate}, {0x1000, "inheritanceGrantMask", dos::inheritanceGrantMask},
      {0x1000, "inheritanceRevokeMask", dos::inheritanceRevokeMask},
  };
  for (const ShortBit& s : shorts)
    if ((mask & s.bit) && !putShort(env, o, s.field, info + s.at)) return;
  // The same row type serves here, but these fields are names in Java and 4-byte ids in the
  // record, so they need their own loop.
  static const ShortBit ids[] = {
      {0x10, "creator", dos::creatorsID}, {0x80, "archiver", dos::archiversID}, {0x400, "modifier", dos::modifiersID}};
  for (const ShortBit& s : ids) {
    if (!(mask & s.bit)) continue;
    uint32_t id = 0;
    if (!idOfField(env, dup.get(), o, s.field, kOp, &id)) return;
    PutLoHi32(info + s.at, id);
  }
  // This one is a full 32-bit field, so it cannot go through the table of shorts.
  if (mask & 0x2000) {
    jint space = 0;
    if (!IntField(env, o, "maximumSpace", &space)) return;
    PutLoHi32(info + dos::maximumSpace, static_cast<uint32_t>(space));
  }
  // The caller's mask is sent whole, without dropping bits that have no branch above.
  PutLoHi32(request + 5, static_cast<uint32_t>(mask));
  ThrowCode(env, Send(context, 87, request, end.end), kOp);
}

// Fetches the 128-byte record of a folder, looks up the names of its owner and archiver with
// further requests, and passes the lot to the constructor of PXFileDirectoryEntryInfo. A null
// result means that no object was made.
JNIEXPORT jobject JNICALL Java_tarvex_moxel_PXFile_getDirectoryEntry(JNIEnv* env, jclass, jobject contextObj,
                                                                     jstring dirspec) {
  constexpr const char* kOp = "PXFile.getDirectoryEntry";
  if (!AllPresent(env, kOp, {contextObj, dirspec})) return nullptr;
  const DDCContext context = ContextOf(env, contextObj);
  // The buffer is larger than the record, so a reply longer than 128 bytes has room to show as a
  // wrong length.
  uint8_t reply[200] = {};
  uint32_t got = 0;
  int rc = 0;
  if (!AskFolder(env, context, dirspec, 0x1f, reply, sizeof reply, &got, &rc, kOp)) return nullptr;
  // The highest field read below ends at byte 102, so this one check covers every read from the
  // reply.
  if (rc == 0 && got != entry::kDirectorySize) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  jmethodID init = nullptr;
  Local<jclass> cls(env, ResultClass(env, "tarvex/moxel/PXFileDirectoryEntryInfo",
                                     "(IIBBBLjava/lang/String;SSLjava/lang/String;SSLjava/lang/String;SSLjava/lang/"
                                     "String;IIS)V",
                                     &init));
  if (!cls) return nullptr;
  // One empty string fills both text arguments for which the record gives no value.
  Local<jstring> empty(env, env->NewStringUTF(""));
  if (!empty) return nullptr;
  Local<jstring> owner(env, IdToName(env, context, GetLoHi32(reply + entry::ownerID)));
  if (!owner) return nullptr;
  Local<jstring> archiver(env, IdToName(env, context, GetLoHi32(reply + entry::lastArchivedID)));
  if (!archiver) return nullptr;
  const uint32_t created = GetLoHi32(reply + entry::creationDateAndTime);
  const uint32_t archived = GetLoHi32(reply + entry::lastArchivedDateAndTime);
  const uint32_t updated = GetLoHi32(reply + entry::lastUpdatedDateAndTime);
  // Date and time share 32 bits with the date on top: 0x5A2183C5 splits into 0x5A21 and 0x83C5. As
  // a jshort the time is then negative (-31803), so Java code has to mask it before taking it
  // apart.
  auto high = [](uint32_t v) { return static_cast<jshort>(v >> 16); };
  auto low = [](uint32_t v) { return static_cast<jshort>(v & 0xFFFF); };
  // A varargs call has no type check, so order and widths must follow the signature given to
  // ResultClass. The second empty string stands where a modifier's name would go: in a directory,
  // byte 44 is the next trustee entry and not an id.
  return env->NewObject(cls.get(), init, static_cast<jint>(GetLoHi32(reply + entry::subdirectory)),
                        static_cast<jint>(GetLoHi32(reply + entry::attributes)),
                        static_cast<jbyte>(reply[entry::uniqueID]), static_cast<jbyte>(reply[entry::flags]),
                        static_cast<jbyte>(reply[entry::nameSpace]), empty.get(), high(created), low(created),
                        owner.get(), high(archived), low(archived), archiver.get(), high(updated), low(updated),
                        empty.get(), static_cast<jint>(GetHiLo32(reply + entry::nextTrusteeEntry)),
                        static_cast<jint>(GetLoHi32(reply + entry::maximumSpace)),
                        static_cast<jshort>(GetLoHi16(reply + entry::directoryRightsMask)));
}

// Builds a directory record and a file record side by side from the fields that changeBits
// selects, then sends the one that the attributes call for. The folder handle is obtained first,
// and the names are looked up on a duplicate of the context. As long as fields are being gathered
// nothing is changed on the server, so a failure there leaves the entry as it was.
JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_setDirectoryEntry(JNIEnv* env, jclass, jobject contextObj,
                                                                  jstring dirspec, jobject directoryEntryInfo) {
  constexpr const char* kOp = "PXFile.setDirectoryEntry";
  if (!AllPresent(env, kOp, {contextObj, dirspec, directoryEntryInfo})) return;
  const DDCContext context = ContextOf(env, contextObj);
  Duplicate dup(context);
  if (ThrowCode(env, dup.code(), kOp)) return;
  uint8_t handle = 0;
  int code = 0;
  if (!DirHandleOf(env, context, dirspec, 1, &handle, &code, kOp)) {
    // Not done without a handle: say why.
    if (code != 0) ThrowCode(env, code, kOp);
    return;
  }
  const jobject o = directoryEntryInfo;
  jint changeBits = 0, attributes = 0;
  // attributes is read even when bit 0x2 is clear, because its bit 0x10 decides below which record
  // is sent.
  if (!IntField(env, o, "changeBits", &changeBits) || !IntField(env, o, "attributes", &attributes)) return;
  // Just the low 16 bits are used: 0x00120010 becomes 0x0010, which is still a directory.
  attributes &= 0xFFFF;
  const bool isDirectory = (attributes & 0x10) != 0;
  // Both start as zeros, so a field that was not selected goes out as 0 and changeBits is what
  // marks the valid ones.
  uint8_t dir[entry::kDirectorySize] = {}, file[entry::kFileSize] = {};
  // Both records get what both have.
  auto both32 = [&](size_t at, uint32_t v, bool hiLo) {
    // Fit only for offsets that mean the same in both records. Fields at 44, 96, 98 and 100 are
    // written to their own record further down.
    for (uint8_t* r : {dir, file}) (hiLo ? PutHiLo32 : PutLoHi32)(r + at, v);
  };
  // Bit 0x10 picks the record whether or not the attributes themselves are to be changed.
  if (changeBits & 0x2) both32(entry::attributes, static_cast<uint32_t>(attributes), false);
  // Either bit sends both halves, as they share one 32-bit field. With date 0x5A21 and time 0x83C5
  // the result is 0x5A2183C5; a sign-extended time would be 0xFFFF83C5 and turn the date into
  // 0xFFFF.
  if (changeBits & 0xC) {
    jshort date = 0, time = 0;
    if (!ShortField(env, o, "creationDate", &date) || !ShortField(env, o, "creationTime", &time)) return;
    // Each half unsigned: a time from 16:00 must not run over the date.
    both32(entry::creationDateAndTime,
           static_cast<uint32_t>(static_cast<uint16_t>(date)) << 16 | static_cast<uint16_t>(time), false);
  }
  if (changeBits & 0x10) {
    uint32_t id = 0;
    if (!idOfField(env, dup.get(), o, "creator", kOp, &id)) return;
    both32(entry::ownerID, id, true);
  }
  // The object holds this date and time already joined in one int, so either of the two bits
  // copies the whole value.
  if (changeBits & 0x60) {
    jint v = 0;
    if (!IntField(env, o, "archivedDateAndTime", &v)) return;
    both32(entry::lastArchivedDateAndTime, static_cast<uint32_t>(v), false);
  }
  if (changeBits & 0x80) {
    uint32_t id = 0;
    if (!idOfField(env, dup.get(), o, "archiver", kOp, &id)) return;
    both32(entry::lastArchivedID, id, true);
  }
  // Joined in the same way as the archived pair; bits 0x100 and 0x200 both select the whole field.
  if (changeBits & 0x300) {
    jint v = 0;
    if (!IntField(env, o, "modifiedDateAndTime", &v)) return;
    both32(entry::lastUpdatedDateAndTime, static_cast<uint32_t>(v), false);
  }
  // The mask sits at 100 in a directory and at 96 in a file, so it needs two separate writes.
  // Sharing 96 would put it into the directory's maximumSpace.
  if (changeBits & 0x1000) {
    jshort v = 0;
    if (!ShortField(env, o, "inheritedRightsMask", &v)) return;
    PutLoHi16(dir + entry::directoryRightsMask, static_cast<uint16_t>(v));
    PutLoHi16(file + entry::fileRightsMask, static_cast<uint16_t>(v));
  }
  // Written to the file record alone, because these bytes are the next trustee entry in a
  // directory.
  if (changeBits & 0x400) {
    uint32_t id = 0;
    if (!idOfField(env, dup.get(), o, "modifier", kOp, &id)) return;
    PutHiLo32(file + entry::lastUpdatedID, id);
  }
  // For files alone: in a directory, byte 98 is the upper half of maximumSpace, which runs from 96
  // to 99.
  if ((changeBits & 0x800) && !putShort(env, o, "lastAccessDate", file + entry::lastAccessDate)) return;
  // For directories alone: in a file these four bytes are the rights mask and the last access
  // date.
  if (changeBits & 0x2000) {
    jint v = 0;
    if (!IntField(env, o, "maximumSpace", &v)) return;
    PutLoHi32(dir + entry::maximumSpace, static_cast<uint32_t>(v));
  }
  // Handle at 3, change bits at 9, record from 13; bytes 5 to 8 stay zero. 13 + 128 makes the 141
  // bytes.
  uint8_t request[141] = {};
  PutHiLo16(request, 148);
  request[2] = 0x25;
  request[3] = handle;
  request[4] = 6;
  PutLoHi32(request + 9, static_cast<uint32_t>(changeBits));
  // Cutting the 154-byte file record to 128 loses nothing that was set here, since the last file
  // field written ends at byte 100.
  std::memcpy(request + 13, isDirectory ? dir : file, 128);
  ThrowCode(env, Send(context, 22, request, sizeof request), kOp);
}

// Resolves both paths to a volume number and a directory number and lets the server do the
// copying, so no attribute data passes through this process.
JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_duplicateExtendedAttribute(JNIEnv* env, jclass, jobject contextObj,
                                                                           jstring srcspec, jstring dstspec) {
  constexpr const char* kOp = "PXFile.duplicateExtendedAttribute";
  if (!AllPresent(env, kOp, {contextObj, srcspec, dstspec})) return;
  const DDCContext context = ContextOf(env, contextObj);
  EA_STRUCT src{}, dst{};
  // The `||` stops at the first path that fails, so the second is not looked up then.
  if (!PathNameToNumber(env, context, srcspec, &src) || !PathNameToNumber(env, context, dstspec, &dst)) return;
  uint8_t request[21] = {5};
  PutLoHi16(request + 1, 2);
  PutLoHi16(request + 3, 2);
  PutLoHi32(request + 5, src.volumeNumber);
  PutLoHi32(request + 9, src.directoryNumber);
  PutLoHi32(request + 13, dst.volumeNumber);
  PutLoHi32(request + 17, dst.directoryNumber);
  // The reply is received but not read; success rests on the return code alone.
  uint8_t reply[64] = {};
  uint32_t got = 0;
  ThrowCode(env, Send(context, 86, request, sizeof request, reply, sizeof reply, &got), kOp);
}

// Starts a search in the folder, asks for one entry by name, and unpacks a reply whose layout
// depends on returnInfoMask. The length needed for the selected fields is worked out and checked
// first, because the unpacking moves a pointer without checks of its own. Ids are then turned into
// names, and everything goes into a 40-argument constructor.
JNIEXPORT jobject JNICALL Java_tarvex_moxel_PXFile_searchForEntry(JNIEnv* env, jclass, jobject contextObj,
                                                                  jstring dirspec, jstring filename,
                                                                  jint returnInfoMask) {
  constexpr const char* kOp = "PXFile.searchForEntry";
  if (!AllPresent(env, kOp, {contextObj, dirspec, filename})) return nullptr;
  const DDCContext context = ContextOf(env, contextObj);
  Utf name(env, filename);
  if (!shortName(env, name, kOp)) return nullptr;
  uint8_t request[19 + 255] = {3, 4, 0};
  // The search sequence has bytes 9 to 17 to itself; the name's length byte follows at 18.
  if (!InitializeSearch(env, context, dirspec, request + 9)) return nullptr;
  PutLoHi16(request + 3, 0x8000);
  const uint32_t mask = static_cast<uint32_t>(returnInfoMask);
  PutLoHi32(request + 5, mask);
  request[18] = static_cast<uint8_t>(name.size());
  std::memcpy(request + 19, name.data(), name.size());
  // Taken before the release, because name must not be used afterwards.
  const size_t size = 19 + name.size();
  // The bytes are already in the request, so the string need not be held while waiting for the
  // server.
  name.release();
  uint8_t reply[342] = {};
  uint32_t got = 0;
  int rc = Send(context, 87, request, size, reply, sizeof reply, &got);
  // With the top bit clear, the reply is read as holding the full set of fields whatever the other
  // bits say; with it set, just the selected ones are expected.
  const bool all = (mask & 0x80000000u) == 0;
  if (rc == 0 && all && got <= 85) rc = kBadReply;
  // Every field the mask selects must have arrived.
  struct Field {
    bool present;
    size_t width;
  };
  // These rows must keep the same conditions and widths as the reads further down. If a read is
  // added or widened without its row, the length check no longer covers it.
  const Field layout[] = {{all, 4},
                          {all || (mask & 0x4), 6},
                          {all || (mask & 0x8), 4},
                          {all, 6},
                          {all || (mask & 0x100), 8},
                          {all || (mask & 0x80), 10},
                          {all || (mask & 0x40), 8},
                          {all || (mask & 0x800), 2},
                          {all, 28},
                          {(mask & 0x80400000u) != 0, 4}};
  // The first 10 bytes are skipped by the reads. Mask 0 needs 10 + 76 = 86 bytes; mask 0x80000004
  // needs 10 + 6 + 4 = 20, as its top bit also selects the last field.
  size_t needed = 10;
  for (const Field& f : layout) needed += f.present ? f.width : 0;
  if (rc == 0 && got < needed) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return nullptr;
  const uint8_t* p = reply + 10;
  // Both readers advance the same pointer, so the order of the calls below is the layout of the
  // reply and must not be changed.
  auto u32 = [&p]() {
    const uint32_t v = GetLoHi32(p);
    p += 4;
    return v;
  };
  auto u16 = [&p]() {
    const uint16_t v = GetLoHi16(p);
    p += 2;
    return v;
  };
  // Fields that were not selected keep these zeros and reach Java as 0.
  uint32_t spaceAlloc = 0, attributes = 0, size32 = 0, ttl = 0, creatorID = 0, modifierID = 0, archiverID = 0;
  uint16_t flags = 0, streams = 0, cTime = 0, cDate = 0, mTime = 0, mDate = 0, aDate = 0, arTime = 0, arDate = 0,
           rightsMask = 0;
  uint32_t numbers[7] = {}, x = 0;
  if (all) spaceAlloc = u32();
  if (all || (mask & 0x4)) {
    attributes = u32();
    flags = u16();
  }
  if (all || (mask & 0x8)) size32 = u32();
  if (all) {
    ttl = u32();
    streams = u16();
  }
  if (all || (mask & 0x100)) {
    cTime = u16();
    cDate = u16();
    creatorID = u32();
  }
  if (all || (mask & 0x80)) {
    mTime = u16();
    mDate = u16();
    modifierID = u32();
    aDate = u16();
  }
  if (all || (mask & 0x40)) {
    arTime = u16();
    arDate = u16();
    archiverID = u32();
  }
  if (all || (mask & 0x800)) rightsMask = u16();
  if (all)
    for (uint32_t& n : numbers) n = u32();
  // The top bit alone is enough to select this field, as is 0x00400000 without it.
  if (mask & 0x80400000u) x = u32();
  jmethodID init = nullptr;
  Local<jclass> cls(env, ResultClass(env, "tarvex/moxel/PXFileEntryInfo",
                                     "(IJJIJJIJJJJJJJIJLjava/lang/String;JLjava/lang/String;JLjava/lang/String;"
                                     "IIIIIIIIIJJLjava/lang/String;JJLjava/lang/String;JJJJ)V",
                                     &init));
  if (!cls) return nullptr;
  // The lookups run for unselected ids too, with id 0. They come after the last read, so the reply
  // is fully unpacked by then.
  Local<jstring> creator(env, IdToName(env, context, creatorID));
  if (!creator) return nullptr;
  Local<jstring> modifier(env, IdToName(env, context, modifierID));
  if (!modifier) return nullptr;
  Local<jstring> archiver(env, IdToName(env, context, archiverID));
  if (!archiver) return nullptr;
  Local<jstring> empty(env, env->NewStringUTF(""));
  if (!empty) return nullptr;
  // numbers: directoryEntryNumber, dosDirectoryEntryNumber, volumeNumber,
  // extAttrDataSize, extAttrCount, extAttrKeySize, creatorNameSpaceNumber.
  jvalue a[40];
  // k must end at 40, the number of arguments in the signature. Dropping or adding one line shifts
  // every later value into the wrong parameter.
  size_t k = 0;
  a[k++].i = returnInfoMask;
  a[k++].j = Widen(spaceAlloc);
  a[k++].j = Widen(attributes);
  a[k++].i = flags;
  a[k++].j = Widen(size32);
  a[k++].j = Widen(ttl);
  a[k++].i = streams;
  // The constructor wants the extended attribute numbers and the name space ahead of the three
  // entry and volume numbers, hence the changed order.
  for (size_t i : {3, 4, 5, 6, 0, 1, 2}) a[k++].j = Widen(numbers[i]);
  a[k++].i = rightsMask;
  a[k++].j = Widen(creatorID);
  a[k++].l = creator.get();
  a[k++].j = Widen(modifierID);
  a[k++].l = modifier.get();
  a[k++].j = Widen(archiverID);
  a[k++].l = archiver.get();
  // The reply has each time before its date; the constructor takes the date first. The access date
  // has no time.
  for (uint16_t v : {cDate, cTime, mDate, mTime, arDate, arTime, aDate}) a[k++].i = v;
  // The array starts uninitialized, so arguments without a value from the reply must still be set.
  a[k++].i = 0;
  a[k++].i = 0;
  a[k++].j = 0;
  a[k++].j = 0;
  a[k++].l = empty.get();
  a[k++].j = 0;
  a[k++].j = 0;
  a[k++].l = empty.get();
  a[k++].j = 0;
  a[k++].j = Widen(x);
  a[k++].j = 0;
  a[k++].j = 0;
  return env->NewObjectA(cls.get(), init, a);
}

// Splits filespec into a folder and a pattern, obtains a search sequence for the folder, then asks
// for batches of matching entries and calls searchCB once for each. Every reply carries the
// sequence for the next request and a flag for more to come. The search ends when the server has
// no more, when the callback says stop, or on an error.
JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_searchToCB(JNIEnv* env, jclass, jobject contextObj, jstring filespec,
                                                           jint searchAttrs, jobject searchCB) {
  constexpr const char* kOp = "PXFile.searchToCB";
  if (!AllPresent(env, kOp, {contextObj, filespec, searchCB})) return;
  // Found before any request, so an object without this method costs no traffic.
  jmethodID callback = CallbackMethod(env, searchCB, "searchCallback",
                                      "(Ltarvex/moxel/MXContext;Ltarvex/moxel/PXFileSearchInfo;)I");
  if (callback == nullptr) return;
  jmethodID init = nullptr;
  Local<jclass> cls(env, ResultClass(env, "tarvex/moxel/PXFileSearchInfo", "(Ljava/lang/String;ISIIIIIIIIIIIIIIIIII)V",
                                     &init));
  if (!cls) return;
  const DDCContext context = ContextOf(env, contextObj);
  // The folder's search sequence; the last component is the pattern.
  uint8_t first[3 + 530] = {2, 4, 0};
  PXPathEnd end;
  {
    Utf spec(env, filespec);
    if (!spec.ok()) {
      ThrowCode(env, kBadReply, kOp);
      return;
    }
    // Afterwards end.last is the index of the last component's length byte.
    if (ThrowCode(env, EncodePath(spec, first, 3, 530, &end), kOp)) return;
  }
  uint8_t& count = first[3 + moxl::kPathCountOffset];
  // At least one component must be left for the folder once the pattern is taken off.
  if (count <= 1) {
    ThrowCode(env, kBadReply, kOp);
    return;
  }
  // Lowering the count, say from 3 to 2, takes the pattern out of the path, but its bytes stay in
  // the buffer and are copied from there below.
  --count;
  uint8_t sequence[16] = {};
  uint32_t got = 0;
  int rc = Send(context, 87, first, end.end, sequence, sizeof sequence, &got);
  // All nine bytes of the sequence are copied into the next request, so fewer will not do.
  if (rc == 0 && got <= 8) rc = kBadReply;
  if (ThrowCode(env, rc, kOp)) return;
  // A length byte is at most 255, so length and pattern fit the 276-byte request from index 20 on.
  const size_t patternLength = first[end.last];
  uint8_t request[21 + 255] = {20, 4, 0};
  PutLoHi16(request + 3, static_cast<uint16_t>(searchAttrs));
  // Under the widths in searchForEntry, bits 0x4, 0x8, 0x80 and 0x100 come to 6 + 4 + 10 + 8 = 28
  // bytes, the fixed part of each record below.
  PutLoHi32(request + 5, 0x8000018Du);
  PutLoHi16(request + 9, 0x7FFF);
  std::memcpy(request + 11, sequence, 9);
  std::memcpy(request + 20, first + end.last, 1 + patternLength);
  moxl::Block<uint8_t> reply(static_cast<uint8_t*>(std::malloc(10252)));
  if (!reply) {
    ThrowJavaException(env, moxl::kOutOfMemory, kOp);
    return;
  }
  for (;;) {
    rc = Send(context, 87, request, 21 + patternLength, reply.get(), 10252, &got);
    // This must stay ahead of the length check: there the same code marks a short reply, which has
    // to throw and not end the search quietly.
    if (rc == kBadReply) return;  // no more entries
    // The smallest reply is 12 bytes: nine of sequence, the flag for more, and a two-byte record
    // count.
    if (rc == 0 && got <= 11) rc = kBadReply;
    if (ThrowCode(env, rc, kOp)) return;
    const uint8_t* r = reply.get();
    const bool more = r[9] != 0;
    // More to come under the same sequence would ask for the same again.
    if (more && std::memcmp(request + 11, r, 9) == 0) {
      ThrowCode(env, kBadReply, kOp);
      return;
    }
    // Has to follow the comparison above, which needs the sequence that was just sent.
    std::memcpy(request + 11, r, 9);
    const uint32_t records = GetLoHi16(r + 10);
    size_t at = 12;
    for (uint32_t i = 0; i < records; ++i) {
      constexpr size_t kFixed = 28;
      // `at` never passes got, so the unsigned subtractions cannot wrap. With got 52 and at 12, 40
      // bytes are left: 29 for the fixed part and the length byte, and up to 11 for the name.
      if (got - at < kFixed + 1 || got - at - kFixed - 1 < r[at + kFixed]) {
        ThrowCode(env, kBadReply, kOp);
        return;
      }
      const uint8_t* e = r + at;
      // The references made in one pass end with it, so a long search does not pile them up.
      Local<jstring> name(env, ServerText(env, e + kFixed + 1, e[kFixed]));
      if (!name) return;
      jvalue a[21];
      size_t k = 0;
      a[k++].l = name.get();
      a[k++].i = static_cast<jint>(GetLoHi32(e));
      a[k++].s = static_cast<jshort>(GetLoHi16(e + 4));
      a[k++].i = static_cast<jint>(GetLoHi32(e + 6));
      // Date and time swap places: the record has the time first, while the constructor takes the
      // date first. Together with the other groups this fills exactly 21 arguments.
      putDate(a, &k, GetLoHi16(e + 22));
      putTime(a, &k, GetLoHi16(e + 20));
      a[k++].i = static_cast<jint>(GetHiLo32(e + 24));
      putDate(a, &k, GetLoHi16(e + 12));
      putTime(a, &k, GetLoHi16(e + 10));
      a[k++].i = static_cast<jint>(GetHiLo32(e + 14));
      putDate(a, &k, GetLoHi16(e + 18));
      Local<jobject> info(env, env->NewObjectA(cls.get(), init, a));
      if (!info) return;
      const jint result = env->CallIntMethod(searchCB, callback, contextObj, info.get());
      // Stops the whole search and not just this batch.
      if (!CallbackGoesOn(env, result, kOp)) return;
      // Records follow each other without padding: a name of 8 bytes moves on by 37.
      at += kFixed + 1 + e[kFixed];
    }
    if (!more) return;
  }
}

// Asks for one deleted file at a time. The sequence in each reply is put into the next request,
// starting from 0xFFFFFFFF, and the same value in a reply marks the end.
JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_scanSalvageableFilesToCB(JNIEnv* env, jclass, jobject contextObj,
                                                                         jstring dirspec, jobject deletedFileCB) {
  constexpr const char* kOp = "PXFile.scanSalvageableFiles";
  if (!AllPresent(env, kOp, {contextObj, dirspec, deletedFileCB})) return;
  jmethodID callback =
      CallbackMethod(env, deletedFileCB, "deletedFileCallback",
                     "(Ltarvex/moxel/MXContext;Ljava/lang/String;ISSLjava/lang/String;III)I");
  if (callback == nullptr) return;
  const DDCContext context = ContextOf(env, contextObj);
  uint8_t request[11 + 257] = {16, 4, 0};
  PutLoHi32(request + 3, 9);
  PutLoHi32(request + 7, 0xFFFFFFFFu);
  PXPathEnd end;
  // The path lies behind the sequence at a fixed place, so it is encoded once and each round
  // changes just the four bytes at 7.
  if (!EncodeSpec(env, dirspec, request, 11, 257, &end, kOp)) return;
  for (;;) {
    // Zeroed in each round, so that the sequence read below is defined even when the request
    // failed.
    uint8_t reply[360] = {};
    uint32_t got = 0;
    int rc = Send(context, 87, request, end.end, reply, sizeof reply, &got);
    if (rc == kBadReply) return;  // no more deleted files
    if (rc == 0 && got < 96) rc = kBadReply;
    const uint32_t sequence = GetLoHi32(reply);
    // The closing reply need not carry a name, so the name is checked just for real entries: 97
    // bytes plus its length, 109 for a name of 12.
    if (rc == 0 && sequence != 0xFFFFFFFFu && (got < 97 || got - 97 < reply[96])) rc = kBadReply;
    // A sequence that does not move on would ask for the same again.
    if (rc == 0 && sequence != 0xFFFFFFFFu && sequence == GetLoHi32(request + 7)) rc = kBadReply;
    if (ThrowCode(env, rc, kOp)) return;
    // Looked at after the error check, because a failed request leaves no meaningful sequence.
    if (sequence == 0xFFFFFFFFu) return;
    Local<jstring> name(env, ServerText(env, reply + 97, reply[96]));
    if (!name) return;
    Local<jstring> deletor(env, IdToName(env, context, GetLoHi32(reply + 8)));
    if (!deletor) return;
    const jint result = env->CallIntMethod(
        deletedFileCB, callback, contextObj, name.get(), static_cast<jint>(GetLoHi32(reply + 30)),
        static_cast<jshort>(GetLoHi16(reply + 4)), static_cast<jshort>(GetLoHi16(reply + 6)), deletor.get(),
        static_cast<jint>(GetLoHi32(reply + 12)), static_cast<jint>(GetLoHi32(reply + 16)),
        static_cast<jint>(sequence));
    if (!CallbackGoesOn(env, result, kOp)) return;
    // Moves on after the callback has agreed to continue.
    PutLoHi32(request + 7, sequence);
  }
}

namespace {

// The 15 bytes of purge and recover: subfunction, name space, 0, then the
// scan sequence, volume number and directory base lo-hi.
void salvageHeader(uint8_t* request, uint8_t subfunction, jint scanSequence, jint volumeNumber, jint directoryBase) {
  // Sets all 15 bytes, so callers can pass an uninitialized array. The sequence lies at 3, the
  // volume at 7 and the directory base at 11.
  request[0] = subfunction;
  request[1] = 4;
  request[2] = 0;
  PutLoHi32(request + 3, static_cast<uint32_t>(scanSequence));
  PutLoHi32(request + 7, static_cast<uint32_t>(volumeNumber));
  PutLoHi32(request + 11, static_cast<uint32_t>(directoryBase));
}

}  // namespace

// The shared header is the whole request; the three numbers are passed on unchecked for the server
// to judge.
JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_purgeSalvageableFile(JNIEnv* env, jclass, jobject contextObj,
                                                                     jint scanSequence, jint volumeNumber,
                                                                     jint directoryBase) {
  constexpr const char* kOp = "PXFile.purgeSalvageableFile";
  if (!AllPresent(env, kOp, {contextObj})) return;
  uint8_t request[15];
  salvageHeader(request, 18, scanSequence, volumeNumber, directoryBase);
  ThrowCode(env, Send(ContextOf(env, contextObj), 87, request, sizeof request), kOp);
}

// Sends the same header as the purge with another subfunction, followed by the name the file is to
// get, as a length byte at 15 and the bytes from 16.
JNIEXPORT void JNICALL Java_tarvex_moxel_PXFile_recoverSalvageableFile(JNIEnv* env, jclass, jobject contextObj,
                                                                       jint scanSequence, jint volumeNumber,
                                                                       jint directoryBase, jstring newName) {
  constexpr const char* kOp = "PXFile.recoverSalvageableFile";
  if (!AllPresent(env, kOp, {contextObj, newName})) return;
  Utf name(env, newName);
  if (!shortName(env, name, kOp)) return;
  // An empty name is refused here, before any request is made.
  if (name.size() == 0) {
    ThrowCode(env, kNoSuchName, kOp);
    return;
  }
  uint8_t request[16 + 255];
  salvageHeader(request, 17, scanSequence, volumeNumber, directoryBase);
  request[15] = static_cast<uint8_t>(name.size());
  std::memcpy(request + 16, name.data(), name.size());
  // Only the bytes written above go out; the rest of the array is uninitialized.
  ThrowCode(env, Send(ContextOf(env, contextObj), 87, request, 16 + name.size()), kOp);
}
