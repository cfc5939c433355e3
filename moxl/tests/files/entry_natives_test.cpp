// The PXFile natives of directory entries, DOS information, extended
// attributes, search and salvage over the file-server double.
#include <string>

#include "file_world.h"

namespace moxltest {
namespace {

// Calls the natives with real Java objects and compares three things: the request bytes the
// file-server double logged, the exception thrown, and the lines a recorder collected from
// callbacks. The fixture makes the folder that the tests address as SYS:docs, and its helpers fill
// the argument objects. sent() picks logged requests by function and subfunction, and scriptNext()
// puts a made-up reply in place of the double's own, which is how short or repeating replies are
// produced. The log grows through a test, so clearLog() comes before checks that count or index
// later requests.
constexpr const char* kModifySig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/Object;)V";
constexpr const char* kGetEntrySig =
    "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/PXFileDirectoryEntryInfo;";
constexpr const char* kDuplicateSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/String;)V";
constexpr const char* kSearchForSig =
    "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/String;I)Ltarvex/moxel/PXFileEntryInfo;";
constexpr const char* kSearchSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;ILjava/lang/Object;)V";
constexpr const char* kScanSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/Object;)V";
// The three ints go out in this order, four bytes each, lo-hi: the salvage sequence, a number that
// is 0 in these tests, and the folder number.
constexpr const char* kPurgeSig = "(Ltarvex/moxel/MXContext;III)V";
constexpr const char* kRecoverSig = "(Ltarvex/moxel/MXContext;IIILjava/lang/String;)V";
constexpr const char* kDeleteSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;I)V";

class Entries : public FileTest {
 protected:
  // The folder has to exist on the host before a test names it, since handles and folder numbers
  // are looked up there.
  void SetUp() override {
    FileTest::SetUp();
    ASSERT_EQ(::mkdir(file("SYS/docs").c_str(), 0700), 0);
  }
  // A new object of a class with its fields set.
  jobject dosInfo(jint mask) {
    jobject o = make("tarvex/moxel/PXFileDOSEntryInfo", "()V");
    setInt(o, "modifyDOSInfoMask", mask);
    return o;
  }
  jobject entryChange(jint changeBits, jint attributes) {
    jobject o = make("tarvex/moxel/PXFileDirectoryEntryChange", "()V");
    setInt(o, "changeBits", changeBits);
    setInt(o, "attributes", attributes);
    return o;
  }
  // Name and type must both match the Java field, because GetFieldID looks a field up by the two
  // together.
  void setInt(jobject o, const char* name, jint v) {
    env()->SetIntField(o, env()->GetFieldID(env()->GetObjectClass(o), name, "I"), v);
  }
  void setShort(jobject o, const char* name, jshort v) {
    env()->SetShortField(o, env()->GetFieldID(env()->GetObjectClass(o), name, "S"), v);
  }
  void setString(jobject o, const char* name, const std::string& v) {
    env()->SetObjectField(o, env()->GetFieldID(env()->GetObjectClass(o), name, "Ljava/lang/String;"), str(v));
  }
  // Shares its signature with modifyDOSEntryInformation: the last parameter is a plain Object in
  // both, so one constant serves.
  void setEntry(const std::string& spec, jobject change) {
    callVoid("setDirectoryEntry", kModifySig, ctx(), str(spec), change);
  }
  Thrown scan(const std::string& spec, jobject rec) {
    callVoid("scanSalvageableFilesToCB", kScanSig, ctx(), str(spec), rec);
    return caught();
  }
  // The 6 is the search attributes, which appear lo-hi as the bytes 6, 0 in the follow-up
  // requests.
  Thrown search(const std::string& spec, jobject rec) {
    callVoid("searchToCB", kSearchSig, ctx(), str(spec), static_cast<jint>(6), rec);
    return caught();
  }
};

TEST_F(Entries, ModifyDOSInformationByMask) {
  ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/a.txt"), "a"));
  // Only the creation date is selected. The time and the creator are set as well, to show that a
  // field outside the mask leaves its place in the record zero.
  jobject info = dosInfo(0x4);
  setShort(info, "creationDate", 0x2A21);
  setShort(info, "creationTime", 0x1234);  // not in the mask
  setString(info, "creator", "\\TREE\\system\\server");
  callVoid("modifyDOSEntryInformation", kModifySig, ctx(), str("SYS:docs\\a.txt"), info);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(sent(87, 7).size(), 1u);
  const Bytes r = sent(87, 7)[0];
  // Nine bytes stand before the record; the last four are the mask 0x4, lo-hi.
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 9), (Bytes{7, 4, 0, 6, 0x80, 4, 0, 0, 0}));
  // The record has a fixed 38 bytes whatever the mask selects, so the path begins at 9 + 38 = 47.
  // The date 0x2A21 lies at offset 4 as 0x21, 0x2A.
  Bytes record(38, 0);
  record[4] = 0x21;
  record[5] = 0x2A;
  EXPECT_EQ(Bytes(r.begin() + 9, r.begin() + 47), record);
  EXPECT_EQ(Bytes(r.begin() + 47, r.end()), path({"SYS", "docs", "a.txt"}));
  // The IDs of names; a name that does not resolve is never sent as one.
  const uint32_t server = idOf("\\TREE\\system\\server");
  fileserver::clearLog();
  callVoid("modifyDOSEntryInformation", kModifySig, ctx(), str("SYS:docs\\a.txt"), dosInfo(0x10));
  EXPECT_EQ(caught(), mx("PXFile.modifyDOSEntryInformation", -342));
  // The new object is kept in info, because the call after the next check sends it again with both
  // names filled in.
  callVoid("modifyDOSEntryInformation", kModifySig, ctx(), str("SYS:docs\\a.txt"), info = dosInfo(0x410));
  EXPECT_EQ(caught(), mx("PXFile.modifyDOSEntryInformation", -342));
  EXPECT_EQ(requests(), 0u);
  setString(info, "creator", "\\TREE\\system\\server");
  setString(info, "modifier", "\\TREE\\system\\server");
  callVoid("modifyDOSEntryInformation", kModifySig, ctx(), str("SYS:docs\\a.txt"), info);
  EXPECT_EQ(caught(), none());
  const Bytes withIDs = sent(87, 7)[0];
  // Offsets count from the record's start at 9. Each ID goes lo-hi, so its low byte comes first;
  // both names are the same entry and give the same byte.
  EXPECT_EQ(withIDs[9 + 8], static_cast<uint8_t>(server));
  EXPECT_EQ(withIDs[9 + 16], static_cast<uint8_t>(server));
}

// Runs one change through both record layouts. The attribute bit 0x10 selects the directory
// layout, and without it the file layout is used, which puts the rights mask at 96 instead of 100.
TEST_F(Entries, SetDirectoryEntryRecords) {
  const uint32_t server = idOf("\\TREE\\system\\server");
  struct Case {
    jint attributes;
    size_t rightsAt;  // where the inherited rights mask stands in the record sent
  } cases[] = {{0x10, 100}, {0x20, 96}};
  for (const Case& c : cases) {
    fileserver::clearLog();
    // The bits add up to 0x341C, which the request header carries lo-hi as 0x1C, 0x34, 0, 0.
    jobject change = entryChange(0x1000 | 0x400 | 0x2000 | 0xC | 0x10, c.attributes);
    setShort(change, "inheritedRightsMask", 0x1FB);
    setString(change, "modifier", "\\TREE\\system\\server");
    setString(change, "creator", "\\TREE\\system\\server");
    setInt(change, "maximumSpace", 0x01020304);
    setShort(change, "creationDate", 0x2A21);
    setShort(change, "creationTime", static_cast<jshort>(0x8000));  // 16:00, whose top bit must stay in the time
    setEntry("SYS:docs", change);
    EXPECT_EQ(caught(), none());
    ASSERT_EQ(sent(22, 0x25).size(), 1u);
    const Bytes r = sent(22, 0x25)[0];
    // 13 bytes of header and a record of 128.
    ASSERT_EQ(r.size(), 141u);
    // The length field says 148 although 141 bytes go; [3] is the handle.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 13), (Bytes{0, 148, 0x25, r[3], 6, 0, 0, 0, 0, 0x1C, 0x34, 0, 0}));
    const Bytes rec(r.begin() + 13, r.end());
    EXPECT_EQ(rec[c.rightsAt], 0xFB) << c.attributes;
    // Time and date share one four-byte number, 0x2A218000, stored lo-hi with the time in the low
    // half. A time widened with its sign would set all the upper bits and spoil the date.
    EXPECT_EQ(Bytes(rec.begin() + 24, rec.begin() + 28), (Bytes{0x00, 0x80, 0x21, 0x2A}));
    EXPECT_EQ(Bytes(rec.begin() + 28, rec.begin() + 32),
              (Bytes{static_cast<uint8_t>(server >> 24), static_cast<uint8_t>(server >> 16),
                     static_cast<uint8_t>(server >> 8), static_cast<uint8_t>(server)}));  // hi-lo
    // The same offsets mean different things in the two layouts, so each branch also checks that
    // the other layout's field was not written.
    if (c.attributes == 0x10) {
      EXPECT_EQ(Bytes(rec.begin() + 96, rec.begin() + 100), (Bytes{4, 3, 2, 1}));  // only the directory's
      EXPECT_EQ(Bytes(rec.begin() + 44, rec.begin() + 48), Bytes(4, 0));
    } else {
      // The ID is hi-lo here, so its low byte is the last of the four at 44.
      EXPECT_EQ(rec[44 + 3], static_cast<uint8_t>(server));  // the modifier, only the file's
      EXPECT_EQ(Bytes(rec.begin() + 98, rec.begin() + 100), Bytes(2, 0));
    }
  }
}

TEST_F(Entries, SetDirectoryEntryFailures) {
  // No handle: its code, nothing set.
  setEntry("SYS:nowhere", entryChange(0x2, 0x10));
  EXPECT_EQ(caught(), mx("PXFile.setDirectoryEntry", fileserver::kBadPath));
  // A name that does not resolve.
  setEntry("SYS:docs", entryChange(0x80, 0x10));
  EXPECT_EQ(caught(), mx("PXFile.setDirectoryEntry", -342));
  EXPECT_TRUE(sent(22, 0x25).empty());
}

TEST_F(Entries, GetDirectoryEntry) {
  jobject change = entryChange(0x2 | 0x300 | 0x2000, 0x10);
  // The date is the upper half and the time the lower: 0x2A21 reads back below as 10785 and 0x6000
  // as 24576.
  setInt(change, "modifiedDateAndTime", 0x2A216000);
  setInt(change, "maximumSpace", 77);
  setEntry("SYS:docs", change);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(text(callObject("getDirectoryEntry", kGetEntrySig, ctx(), str("SYS:docs"))),
            "0,16,0,0,0,,0,0,,0,0,,10785,24576,,0,77,0");
  // One byte less than the 128-byte record, which is refused instead of being read in part.
  fileserver::scriptNext(22, 0x1f, 0, Bytes(127, 0));
  callObject("getDirectoryEntry", kGetEntrySig, ctx(), str("SYS:docs"));
  EXPECT_EQ(caught(), mx("PXFile.getDirectoryEntry", -255));
  // A folder that gives no handle yields null without an exception, unlike setDirectoryEntry,
  // which throws the server's code.
  EXPECT_EQ(callObject("getDirectoryEntry", kGetEntrySig, ctx(), str("SYS:nowhere")), nullptr);
  EXPECT_EQ(caught(), none());
}

TEST_F(Entries, DuplicateExtendedAttribute) {
  ASSERT_EQ(::mkdir(file("VOL/copy").c_str(), 0700), 0);
  callVoid("duplicateExtendedAttribute", kDuplicateSig, ctx(), str("SYS:docs"), str("VOL:copy"));
  EXPECT_EQ(caught(), none());
  const uint32_t src = fileserver::folderNumber("SYS:docs"), dst = fileserver::folderNumber("VOL:copy");
  ASSERT_EQ(sent(86).size(), 1u);
  // Each folder number follows a four-byte number, 0 for SYS: and 1 for VOL:. Only the low byte of
  // a folder number is compared and the rest must be zero, so this holds for numbers below 256.
  EXPECT_EQ(sent(86)[0], (Bytes{5, 2, 0, 2, 0, 0, 0, 0, 0, static_cast<uint8_t>(src), 0, 0, 0, 1, 0, 0, 0,
                                static_cast<uint8_t>(dst), 0, 0, 0}));
  // A look-up that fails sends nothing.
  fileserver::clearLog();
  callVoid("duplicateExtendedAttribute", kDuplicateSig, ctx(), str("SYS:docs"), str("VOL:none"));
  // The exception carries the name of the look-up that failed, not that of the native called.
  EXPECT_EQ(caught(), mx("pathNameToNumber", fileserver::kNoSuchFile));
  EXPECT_TRUE(sent(86).empty());
}

TEST_F(Entries, SearchForEntry) {
  ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/a.txt"), "abc"));
  // A mask of 0 asks for all the fields.
  const std::string all = text(callObject("searchForEntry", kSearchForSig, ctx(), str("SYS:docs"), str("a.txt"),
                                          static_cast<jint>(0)));
  EXPECT_EQ(caught(), none());
  // mask, space, attributes, flags, size, ...
  EXPECT_EQ(all.substr(0, 14), "0,4096,32,0,3,");
  const Bytes r = sent(87, 3)[0];
  // The name follows 18 fixed bytes, with its length in one byte before it.
  EXPECT_EQ(Bytes(r.begin() + 18, r.end()), (Bytes{5, 'a', '.', 't', 'x', 't'}));
  // Only the fields of the mask, and X with bit 0x400000.
  const std::string some = text(callObject("searchForEntry", kSearchForSig, ctx(), str("SYS:docs"), str("a.txt"),
                                           static_cast<jint>(0x80400008)));
  // The first number is the mask 0x80400008 printed as a signed int. Bit 0x8 selects the size, so
  // 3 is filled in while the space and the attributes stay 0.
  EXPECT_EQ(some.substr(0, 27), "-2143289336,0,0,0,3,0,0,0,0") << some;
  EXPECT_NE(some.find(",66,0,0"), std::string::npos) << some;
  // Replies that lack a selected field.
  struct Case {
    jint mask;
    Bytes reply;
  } cases[] = {
      {static_cast<jint>(0x80000004), Bytes(15, 0)},
      {static_cast<jint>(0x80400000), Bytes(13, 0)},
      {0x400000, Bytes(86, 0)},
  };
  // How much reply is needed depends on the mask: with the top bit set, 15 and 13 bytes are still
  // too short for the selected field, and without it even 86 are.
  for (const Case& c : cases) {
    fileserver::scriptNext(87, 3, 0, c.reply);
    callObject("searchForEntry", kSearchForSig, ctx(), str("SYS:docs"), str("a.txt"), c.mask);
    EXPECT_EQ(caught(), mx("PXFile.searchForEntry", -255)) << c.mask;
  }
  // The 260 characters that follow do not fit a one-byte length, so the call must fail before a
  // request goes out.
  fileserver::clearLog();
  callObject("searchForEntry", kSearchForSig, ctx(), str("SYS:docs"), str(std::string(200, 'a') + std::string(60, 'b')),
             static_cast<jint>(0));
  EXPECT_EQ(caught(), mx("PXFile.searchForEntry", -156));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Entries, SearchToCallbacks) {
  // Ten matches are more than one reply of the double holds, which forces a second round; the file
  // "other" must not appear.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/f" + std::to_string(i) + ".txt"), "x"));
  ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/other"), ""));
  jobject rec = recorder();
  EXPECT_EQ(search("SYS:docs\\*.txt", rec), none());
  const auto got = lines(rec);
  ASSERT_EQ(got.size(), 10u);
  // Creation date 0x2A21: 2001, month 0, day 1; time 0x6000: 12:00:00.
  EXPECT_EQ(got[0], "search,f0.txt,32,0,1,2001,0,1,12,0,0,0,2001,0,1,12,0,0,0,2001,0,1");
  // The first request leaves the pattern out of its count but carries it.
  const Bytes first = sent(87, 2)[0];
  // A mark of 0xFF goes before the wildcard, and the length 6 counts the mark and the five
  // characters of "*.txt".
  EXPECT_EQ(first, cat({2, 4, 0}, cat(path({"SYS", "docs"}), {6, 0xFF, '*', '.', 't', 'x', 't'})));
  const auto more = sent(87, 20);
  ASSERT_EQ(more.size(), 2u);  // eight, then two
  // After the search attributes comes 0x8000018D, lo-hi, and then 0x7FFF in two bytes.
  EXPECT_EQ(Bytes(more[0].begin(), more[0].begin() + 11), (Bytes{20, 4, 0, 6, 0, 0x8D, 1, 0, 0x80, 0xFF, 0x7F}));
  // Bytes 11 to 19, skipped here, are the nine-byte search position taken from the previous reply.
  // It differs from request to request, while the pattern after it stays the same.
  EXPECT_EQ(Bytes(more[0].begin() + 20, more[0].end()), (Bytes{6, 0xFF, '*', '.', 't', 'x', 't'}));

  // A volume alone leaves no component to serve as the pattern.
  EXPECT_EQ(search("SYS:", recorder()), mx("PXFile.searchToCB", -255));
  EXPECT_EQ(search("SYS:docs\\none*", recorder()), none());  // no match ends quietly
  // Nine bytes of position, no more to come, and a count of one entry, lo-hi, but only three bytes
  // where the entry should be.
  fileserver::scriptNext(87, 20, 0, cat(Bytes(10, 0), {1, 0, 1, 2, 3}));
  EXPECT_EQ(search("SYS:docs\\*", recorder()), mx("PXFile.searchToCB", -255));
  // The third callback returns 11, which ends the search although eleven files match, and becomes
  // the exception's code.
  jobject stop = recorder(3, 11);
  EXPECT_EQ(search("SYS:docs\\*", stop), mx("PXFile.searchToCB", 11));
  EXPECT_EQ(lines(stop).size(), 3u);
}

TEST_F(Entries, SalvageListRecoverPurge) {
  ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/keep.txt"), "kept"));
  ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/drop.txt"), "dropped"));
  callVoid("delete", kDeleteSig, ctx(), str("SYS:docs\\*.txt"), static_cast<jint>(6));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(fileserver::salvageable(), (std::vector<std::string>{"drop.txt", "keep.txt"}));
  jobject rec = recorder();
  EXPECT_EQ(scan("SYS:docs", rec), none());
  const uint32_t folder = fileserver::folderNumber("SYS:docs");
  const std::string tail = ",0," + std::to_string(folder);
  // The sizes 7 and 4 are those of "dropped" and "kept". One field is empty, since a comma ends
  // the text and another begins the tail. The last number is the sequence that recover and purge
  // take.
  EXPECT_EQ(lines(rec), (std::vector<std::string>{"deleted,drop.txt,7,24576,10785," + tail + ",1",
                                                   "deleted,keep.txt,4,24576,10785," + tail + ",2"}));
  // Sequence 2 is keep.txt, so its content must return under the new name; the purge below takes
  // sequence 1, drop.txt, and leaves the list empty.
  callVoid("recoverSalvageableFile", kRecoverSig, ctx(), 2, 0, static_cast<jint>(folder), str("back.txt"));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(testsupport::readFile(file("SYS/docs/back.txt")), "kept");
  callVoid("purgeSalvageableFile", kPurgeSig, ctx(), 1, 0, static_cast<jint>(folder));
  EXPECT_EQ(caught(), none());
  EXPECT_TRUE(fileserver::salvageable().empty());
  EXPECT_EQ(sent(87, 18)[0], (Bytes{18, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(folder), 0, 0, 0}));
  // 15 bytes of numbers, one length byte, and the eight characters of "back.txt".
  EXPECT_EQ(sent(87, 17)[0].size(), 16u + 8);
}

TEST_F(Entries, SalvageFailures) {
  fileserver::clearLog();
  callVoid("recoverSalvageableFile", kRecoverSig, ctx(), 1, 0, 1, str(""));
  EXPECT_EQ(caught(), mx("PXFile.recoverSalvageableFile", -342));
  // 128 + 2 + 126 is 256 bytes in UTF-8 but only 255 characters, so a check that counted
  // characters would let it through.
  callVoid("recoverSalvageableFile", kRecoverSig, ctx(), 1, 0, 1, str(std::string(128, 'a') + "\xC3\xA9" + std::string(126, 'a')));
  EXPECT_EQ(caught(), mx("PXFile.recoverSalvageableFile", -156));
  EXPECT_EQ(requests(), 0u);
  // UTF bytes, not units, in the name's length.
  fileserver::scriptNext(87, 17, 0);
  callVoid("recoverSalvageableFile", kRecoverSig, ctx(), 1, 0, 1, str("\xC3\xA9"));
  EXPECT_EQ(sent(87, 17)[0], (Bytes{17, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0xC3, 0xA9}));

  ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/a"), "1"));
  ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/b"), "2"));
  callVoid("delete", kDeleteSig, ctx(), str("SYS:docs\\?"), static_cast<jint>(6));
  jobject stop = recorder(1, 7);
  // The exception names the native without the "ToCB" that stands in its Java name.
  EXPECT_EQ(scan("SYS:docs", stop), mx("PXFile.scanSalvageableFiles", 7));
  EXPECT_EQ(lines(stop).size(), 1u);
  Bytes shortName(97, 0);
  // Byte 96 is the length of the name: it promises five bytes and only two follow.
  shortName[96] = 5;
  fileserver::scriptNext(87, 16, 0, cat(shortName, {'a', 'b'}));
  EXPECT_EQ(scan("SYS:docs", recorder()), mx("PXFile.scanSalvageableFiles", -255));
  // This reply ends before the length byte at 96 is reached.
  fileserver::scriptNext(87, 16, 0, Bytes(95, 0));
  EXPECT_EQ(scan("SYS:docs", recorder()), mx("PXFile.scanSalvageableFiles", -255));
}

TEST_F(Entries, ScansThatDoNotMoveOnEnd) {
  // The same salvage sequence twice: one callback, then -255.
  Bytes entry(98, 0);
  entry[0] = 5;
  entry[96] = 1;
  entry[97] = 'x';
  fileserver::scriptNext(87, 16, 0, entry);
  fileserver::scriptNext(87, 16, 0, entry);
  jobject rec = recorder();
  EXPECT_EQ(scan("SYS:docs", rec), mx("PXFile.scanSalvageableFiles", -255));
  EXPECT_EQ(lines(rec).size(), 1u);
  // More search entries promised under the sequence just sent.
  ASSERT_TRUE(testsupport::writeFile(file("SYS/docs/f"), ""));
  fileserver::clearLog();
  // The reply to the first search request is the nine-byte position, here all 3s. The reply after
  // it repeats that position, says more will come and delivers no entry.
  fileserver::scriptNext(87, 2, 0, Bytes(9, 3));
  fileserver::scriptNext(87, 20, 0, cat(Bytes(9, 3), {1, 0, 0}));
  EXPECT_EQ(search("SYS:docs\\*", recorder()), mx("PXFile.searchToCB", -255));
  // One follow-up request and no second: a position that does not advance would otherwise keep the
  // search going without end.
  EXPECT_EQ(sent(87, 20).size(), 1u);
}

}  // namespace
}  // namespace moxltest
