// The PXFile natives of trustees, rights, volumes and space restrictions
// over the file-server double.
#include <string>

#include "file_world.h"

namespace moxltest {
namespace {

// JNI finds a static method by its exact descriptor, so each string here has to match the Java
// declaration and the argument list at its call: here op, context, path, an int and the array.
constexpr const char* kChangeTrusteesSig = "(ILtarvex/moxel/MXContext;Ljava/lang/String;I[Ljava/lang/Object;)V";
constexpr const char* kGetTrusteesSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;ILjava/lang/Object;)V";
constexpr const char* kPathsSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)V";
constexpr const char* kDirRightsSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;)I";
constexpr const char* kObjectRightsSig =
    "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I";
// Shared by two natives that read the string differently: getVolumesOnServerToCB takes a server
// name, getVolumeRestrictionsToCB a volume name.
constexpr const char* kVolumeCBSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/Object;)V";
constexpr const char* kObjectRestrictionSig =
    "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/String;)Ltarvex/moxel/PXFileRestriction;";
constexpr const char* kChangeSpaceSig = "(ILtarvex/moxel/MXContext;Ljava/lang/String;[Ljava/lang/Object;)V";
constexpr const char* kDirRestrictionSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/PXFileRestriction;";
constexpr const char* kChangeDirSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;I)V";
constexpr const char* kServer = "\\TREE\\system\\server";
// The name the directory gives for it.
constexpr const char* kServerName = "\\T=TREE\\O=system\\CN=server";

// Builds the Java arguments for the trustee calls and wraps the natives used in several tests.
// Each test starts from the empty SYS and VOL folders and creates the files it needs.
class Trustees : public FileTest {
 protected:
  // An ID of -1 asks the native to resolve dn instead; with another ID, as in (77, nullptr), the
  // ID goes out as given. A null dn becomes a Java null, which is a different case from an empty
  // string.
  jobject trustee(jint id, const char* dn, jshort rights) {
    return make("tarvex/moxel/PXFileTrustee", "(ILjava/lang/String;S)V", id, dn != nullptr ? str(dn) : nullptr,
                rights);
  }
  // Typed as Object[] because the descriptors ask for that, whatever the elements are. An empty
  // vector gives an array of length zero, not null.
  jobjectArray array(const std::vector<jobject>& elements) {
    jobjectArray a = env()->NewObjectArray(static_cast<jsize>(elements.size()), jni().cls("java/lang/Object"), nullptr);
    for (size_t i = 0; i < elements.size(); ++i) env()->SetObjectArrayElement(a, static_cast<jsize>(i), elements[i]);
    return a;
  }
  // Op 1 adds and op 2 removes; another op is refused with -255. An exception stays pending, so
  // the caller reads it with caught().
  void changeTrustees(jint op, const std::string& spec, jobjectArray list) {
    callVoid("changeTrustees", kChangeTrusteesSig, op, ctx(), str(spec), static_cast<jint>(6), list);
  }
  // Lists the trustees into the recorder; what was thrown.
  Thrown listTrustees(const std::string& spec, jobject rec) {
    callVoid("getTrusteesToCB", kGetTrusteesSig, ctx(), str(spec), static_cast<jint>(6), rec);
    // Taken before the caller reads the recorder, because most JNI calls are not allowed while an
    // exception is pending.
    return caught();
  }
  // For scans that should succeed: a thrown exception fails the test here, and the recorded lines
  // are returned.
  std::vector<std::string> listTrustees(const std::string& spec) {
    jobject rec = recorder();
    EXPECT_EQ(listTrustees(spec, rec), none());
    return lines(rec);
  }
  jobject dirRestriction(const std::string& spec) { return callObject("getDirSpaceRestriction", kDirRestrictionSig, ctx(), str(spec)); }
};

TEST_F(Trustees, AddedListedRemoved) {
  ASSERT_TRUE(testsupport::writeFile(file("SYS/report"), "r"));
  const jint server = static_cast<jint>(idOf(kServer));
  // One trustee by name and one by bare ID, so both ways of filling a record go through the same
  // request.
  changeTrustees(1, "SYS:report", array({trustee(-1, kServer, 0x1F), trustee(77, nullptr, 0x80)}));
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(sent(87, 10).size(), 1u);
  const Bytes add = sent(87, 10)[0];
  // A fixed part of 316 bytes, then six bytes for each trustee: 316 + 2 * 6 = 328.
  ASSERT_EQ(add.size(), 316u + 12);
  // The first byte is the subfunction, 10, and the closing 2, 0 is the number of trustees, low
  // byte first.
  EXPECT_EQ(Bytes(add.begin(), add.begin() + 9), (Bytes{10, 4, 0, 6, 0, 0xFF, 0xFF, 2, 0}));
  const Bytes where = path({"SYS", "report"});
  EXPECT_EQ(Bytes(add.begin() + 9, add.begin() + 9 + where.size()), where);
  // The path takes 7 + (1 + 3) + (1 + 6) = 18 bytes from offset 9, so this looks at offset 27, the
  // first byte after it.
  EXPECT_EQ(add[9 + where.size()], 0);  // the path area is zero beyond the path
  // The second record starts at 316 + 6 = 322: the ID in four bytes and the rights in two, both
  // low byte first.
  EXPECT_EQ(Bytes(add.begin() + 322, add.end()), (Bytes{77, 0, 0, 0, 0x80, 0}));
  // The list gives the directory's typed name although the trustee was added by the untyped one.
  // ID 77 has no name to show, so its field is empty and the trustee is still listed.
  EXPECT_EQ(listTrustees("SYS:report"),
            (std::vector<std::string>{"trustee," + std::to_string(server) + "," + kServerName + ",31",
                                      "trustee,77,,128"}));
  changeTrustees(2, "SYS:report", array({trustee(77, nullptr, 0)}));
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(sent(87, 11).size(), 1u);
  // The fixed part of a removal is four bytes shorter than that of an addition, 312, again with
  // six bytes for each trustee.
  EXPECT_EQ(sent(87, 11)[0].size(), 312u + 6);
  EXPECT_EQ(fileserver::trustees("SYS:report").size(), 1u);
  EXPECT_EQ(fileserver::trustees("SYS:report")[0].objectID, static_cast<uint32_t>(server));
}

TEST_F(Trustees, BatchesOfEighteen) {
  ASSERT_TRUE(testsupport::writeFile(file("SYS/f"), ""));
  std::vector<jobject> forty;
  for (jint i = 0; i < 40; ++i) forty.push_back(trustee(1000 + i, nullptr, 1));
  changeTrustees(1, "SYS:f", array(forty));
  EXPECT_EQ(caught(), none());
  std::vector<size_t> sizes;
  for (const Bytes& b : sent(87, 10)) sizes.push_back(b.size());
  // Forty trustees go out as 18, 18 and 4: 316 + 18 * 6 = 424 twice, then 316 + 4 * 6 = 340.
  EXPECT_EQ(sizes, (std::vector<size_t>{424, 424, 340}));
  EXPECT_EQ(fileserver::trustees("SYS:f").size(), 40u);
  // Listed in replies of twenty at the most.
  EXPECT_EQ(listTrustees("SYS:f").size(), 40u);
  // Two full replies hold all forty, and the scan stops there without a third request that would
  // come back empty.
  EXPECT_EQ(sent(87, 5).size(), 2u);
  // Clears the earlier requests so that the count below covers just the two calls with empty
  // arrays.
  fileserver::clearLog();
  changeTrustees(1, "SYS:f", array({}));
  changeTrustees(2, "SYS:f", array({}));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Trustees, ElementsThatDoNotResolve) {
  ASSERT_TRUE(testsupport::writeFile(file("SYS/f"), ""));
  // An empty name at index 3: its index is the code; nothing is sent.
  changeTrustees(1, "SYS:f",
                 array({trustee(1, nullptr, 1), trustee(2, nullptr, 1), trustee(3, nullptr, 1), trustee(-1, "", 1)}));
  // The three trustees before the bad one are valid and still not sent, so the whole array is
  // resolved before the first request.
  EXPECT_EQ(caught(), mx("PXFile.changeTrustees", 3));
  changeTrustees(2, "SYS:f", array({trustee(-1, nullptr, 1)}));
  // Code 0 is still an exception here: it is the index of the first element, not success.
  EXPECT_EQ(caught(), mx("PXFile.changeTrustees", 0));
  // A name the directory does not know: its resolution's failure.
  changeTrustees(1, "SYS:f", array({trustee(-1, "\\TREE\\nobody", 1)}));
  EXPECT_EQ(caught(), mx("PXFile.changeTrustees", -601));
  changeTrustees(3, "SYS:f", array({trustee(1, nullptr, 1)}));
  EXPECT_EQ(caught(), mx("PXFile.changeTrustees", -255));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Trustees, ScanEndsQuietlyOnNoMoreAndRefusesShortReplies) {
  // For this scan -156 means that there are no more trustees, so it ends without an exception.
  fileserver::scriptNext(87, 5, -156);
  EXPECT_TRUE(listTrustees("SYS:").empty());
  // A good reply is a four-byte sequence, a two-byte count and six bytes for each record, so 12
  // bytes for one trustee. The third case is well formed, but its sequence does not advance, and
  // following it would repeat the same request without end.
  struct Case {
    Bytes reply;
  } cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 1, 0, 0, 0, 1}},        // 11 bytes
      {{0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 1, 0, 0, 0, 1, 0}},     // three records in one
      {{0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0}},                  // the sequence it was asked with
  };
  for (const Case& c : cases) {
    jobject rec = recorder();
    fileserver::scriptNext(87, 5, 0, c.reply);
    EXPECT_EQ(listTrustees("SYS:", rec), mx("PXFile.getTrusteesToCB", -255));
    // Holds for the third case too, whose record is readable: the reply is checked before its
    // records reach the callback.
    EXPECT_TRUE(lines(rec).empty());
  }
  // A callback's nonzero result ends the scan with it.
  ASSERT_TRUE(testsupport::writeFile(file("SYS/f"), ""));
  for (uint32_t id : {5u, 6u, 7u}) fileserver::addTrustee("SYS:f", {id, 1});
  // Returns 42 at its second line, so the third trustee is not delivered.
  jobject stop = recorder(2, 42);
  EXPECT_EQ(listTrustees("SYS:f", stop), mx("PXFile.getTrusteesToCB", 42));
  EXPECT_EQ(lines(stop).size(), 2u);
}

TEST_F(Trustees, TrusteePathsOfAnObject) {
  ASSERT_EQ(::mkdir(file("VOL/docs").c_str(), 0700), 0);
  const uint32_t server = idOf(kServer);
  fileserver::addTrustee("VOL:docs", {server, 0x80});
  // Added after VOL:docs but listed before it, so the expected lines follow the double's order and
  // not the order of these calls.
  fileserver::addTrustee("VOL:", {server, 0x3});
  jobject rec = recorder();
  callVoid("scanTrusteePathsCB", kPathsSig, ctx(), str("VOL"), str(kServer), rec);
  EXPECT_EQ(caught(), none());
  // The rights byte zero-extended: 0x80 is 128, not -128.
  EXPECT_EQ(lines(rec), (std::vector<std::string>{std::string("path,") + kServer + ",VOL:,3",
                                                  std::string("path,") + kServer + ",VOL:docs,128"}));
  const Bytes first = sent(23)[0];
  // The leading 0, 8 is the length of what follows, high byte first: subfunction, volume number,
  // two 0xFF bytes and the four ID bytes, low byte first.
  EXPECT_EQ(first, (Bytes{0, 8, 0x47, 1, 0xFF, 0xFF, static_cast<uint8_t>(server), static_cast<uint8_t>(server >> 8),
                          static_cast<uint8_t>(server >> 16), static_cast<uint8_t>(server >> 24)}));
  // Server bytes that are not modified UTF-8 come through byte for byte.
  fileserver::scriptNext(23, 0x47, 0, {1, 0, 0, 0, 0, 0, 1, 5, 'V', 'O', 'L', ':', 0xE9});
  // Answers the request for the next path. A bad path at this point ends the scan quietly, which
  // is why nothing is thrown.
  fileserver::scriptNext(23, 0x47, fileserver::kBadPath);
  jobject latin = recorder();
  callVoid("scanTrusteePathsCB", kPathsSig, ctx(), str("VOL"), str(kServer), latin);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(lines(latin), std::vector<std::string>{std::string("path,") + kServer + ",VOL:\xC3\xA9,1"});
  // A path longer than the reply.
  fileserver::scriptNext(23, 0x47, 0, {1, 0, 0, 0, 0, 0, 1, 9, 'V', 'O', 'L'});
  callVoid("scanTrusteePathsCB", kPathsSig, ctx(), str("VOL"), str(kServer), recorder());
  // The exception names scanObjectTrusteePathsToCB, not the native called, scanTrusteePathsCB.
  EXPECT_EQ(caught(), mx("PXFile.scanObjectTrusteePathsToCB", -255));
}

TEST_F(Trustees, ObjectNamesThatDoNotResolveAreNeverSentAsIDs) {
  jobject rec = recorder();
  callVoid("scanTrusteePathsCB", kPathsSig, ctx(), str("VOL"), str(""), rec);
  // An empty name fails with -342 in these three natives, whereas changeTrustees reports the
  // element's index.
  EXPECT_EQ(caught(), mx("PXFile.scanObjectTrusteePathsToCB", -342));
  callInt("getObjectEffectiveRights", kObjectRightsSig, ctx(), str(""), str("SYS:"), str("f"));
  EXPECT_EQ(caught(), mx("PXFile.getObjectEffectiveRights", -342));
  callObject("getObjectVolumeRestriction", kObjectRestrictionSig, ctx(), str("SYS"), str(""));
  EXPECT_EQ(caught(), mx("PXFile.getObjectVolumeRestriction", -342));
  callObject("getObjectVolumeRestriction", kObjectRestrictionSig, ctx(), str("SYS"), str("\\TREE\\nobody"));
  // An unknown name fails inside the lookup, so the exception carries the lookup's own name
  // instead of the native's.
  EXPECT_EQ(caught().message, "nameToID");
  // Only the volume numbers were asked for.
  for (const auto& r : fileserver::log()) EXPECT_EQ(r.subfunction, 5) << r.function;
  EXPECT_TRUE(lines(rec).empty());
}

TEST_F(Trustees, EffectiveRights) {
  ASSERT_EQ(::mkdir(file("SYS/docs").c_str(), 0700), 0);
  const uint32_t server = idOf(kServer);
  // The folder exists but a.txt is not created: the double answers from this trustee entry alone.
  fileserver::addTrustee("SYS:docs\\a.txt", {server, 0x1F});
  EXPECT_EQ(callInt("getObjectEffectiveRights", kObjectRightsSig, ctx(), str(kServer), str("SYS:docs"), str("a.txt")),
            0x1F);
  const Bytes ask = sent(22, 0x32)[0];
  // The length 12 counts the subfunction, five bytes for handle and object ID, the name's length
  // byte and its five characters. Those five bytes are not compared here.
  EXPECT_EQ(Bytes(ask.begin(), ask.begin() + 3), (Bytes{0, 12, 0x32}));
  EXPECT_EQ(Bytes(ask.begin() + 8, ask.end()), (Bytes{5, 'a', '.', 't', 'x', 't'}));
  EXPECT_EQ(callInt("getEffectiveDirectoryRights", kDirRightsSig, ctx(), str("SYS:docs")), 0x1FF);
  EXPECT_EQ(caught(), none());
  // No handle for the folder: its code, and no rights of another folder.
  fileserver::clearLog();
  callInt("getObjectEffectiveRights", kObjectRightsSig, ctx(), str(kServer), str("SYS:missing"), str("a"));
  EXPECT_EQ(caught(), mx("PXFile.getObjectEffectiveRights", fileserver::kBadPath));
  EXPECT_TRUE(sent(22, 0x32).empty());
  // A file name of more UTF bytes than units; one of more than 255 bytes.
  fileserver::scriptNext(22, 0x32, 0, {1, 0});
  // Three characters but five UTF-8 bytes, and the length byte has to count bytes. The scripted
  // reply stands in for a file that does not exist.
  callInt("getObjectEffectiveRights", kObjectRightsSig, ctx(), str(kServer), str("SYS:docs"), str("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(sent(22, 0x32).back()[8], 5);
  // 128 + 128 = 256 bytes, one more than a length byte can hold, so the call fails with -156
  // before the rights request. The count of 1 below is the previous call's request.
  callInt("getObjectEffectiveRights", kObjectRightsSig, ctx(), str(kServer), str("SYS:docs"),
          str(std::string(128, 'a') + std::string(128, 'b')));
  EXPECT_EQ(caught(), mx("PXFile.getObjectEffectiveRights", -156));
  EXPECT_EQ(sent(22, 0x32).size(), 1u);
}

TEST_F(Trustees, Volumes) {
  jobject rec = recorder();
  callVoid("getVolumesOnServerToCB", kVolumeCBSig, ctx(), str("any server"), rec);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(lines(rec), (std::vector<std::string>{"volume,SYS", "volume,VOL"}));
  const auto asked = sent(18);
  // Numbers 0 to 253 are each asked once, so a number without a volume does not end the scan.
  ASSERT_EQ(asked.size(), 254u);
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], Bytes{static_cast<uint8_t>(i)});
  // A callback's result ends the scan.
  fileserver::clearLog();
  callVoid("getVolumesOnServerToCB", kVolumeCBSig, ctx(), str("s"), recorder(1, 9));
  EXPECT_EQ(caught(), mx("PXFile.getVolumesOnServerToCB", 9));
  // The callback runs as soon as a volume is found: stopping at the first one leaves a single
  // request.
  EXPECT_EQ(sent(18).size(), 1u);

  EXPECT_EQ(text(callObject("getVolumeNameSpaces", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/PXFileVolumeNameSpaces;",
                            ctx(), str("VOL"))),
            "VOL,1,0,0,0,1");
  EXPECT_EQ(sent(87, 24).back(), (Bytes{24, 0, 0, 1}));
  // The reply ends right after its first two bytes, with none of the entries they announce.
  fileserver::scriptNext(87, 24, 0, {3, 0});
  callObject("getVolumeNameSpaces", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/PXFileVolumeNameSpaces;",
             ctx(), str("VOL"));
  EXPECT_EQ(caught(), mx("PXFile.getVolumeNameSpaces", -255));

  const char* kPurgeSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/PXFileVolumePurgeInfo;";
  EXPECT_EQ(text(callObject("getVolumePurgeInfo", kPurgeSig, ctx(), str("SYS"))), "SYS,8,1000,600,10,5,40,8");
  // Parentheses matter: this is 28 bytes of value 1, while braces would give the two bytes 28 and
  // 1.
  fileserver::scriptNext(22, 0x2c, 0, Bytes(28, 1));
  callObject("getVolumePurgeInfo", kPurgeSig, ctx(), str("SYS"));
  EXPECT_EQ(caught(), mx("PXFile.getVolumePurgeInformation", -255));

  const std::string info =
      text(callObject("getVolumeInfo", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/PXFileVolumeInfo;",
                      ctx(), str("VOL")));
  EXPECT_EQ(caught(), none());
  // Name, removable, the purge figures, then the values at 2, 6, 10, ...
  EXPECT_EQ(info.substr(0, info.find(",14,")), "VOL,false,8,8,1000,600,10,5,40,2,6,10");
  // The field before the last is empty text, hence the two commas in a row.
  EXPECT_EQ(info.substr(info.size() - 13), ",118,122,,130") << info;
}

TEST_F(Trustees, VolumeNamesBeyondAByte) {
  // 128 + 1 + 126 = 255 characters but 256 UTF-8 bytes, so a check on the character count would
  // let this name through.
  callObject("getVolumePurgeInfo", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/PXFileVolumePurgeInfo;",
             ctx(), str(std::string(128, 'v') + "\xC3\xA9" + std::string(126, 'v')));
  EXPECT_EQ(caught(), mx("volumeNameToNumber", -156));
  EXPECT_EQ(requests(), 0u);
  fileserver::scriptNext(22, 5, fileserver::kNoSuchVolume);
  callObject("getVolumePurgeInfo", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/PXFileVolumePurgeInfo;",
             ctx(), str("V\xC3\x96L"));
  EXPECT_EQ(caught(), mx("volumeNameToNumber", fileserver::kNoSuchVolume));
  // Three characters sent as four bytes; the length 6 covers the subfunction, the length byte and
  // those four.
  EXPECT_EQ(sent(22, 5)[0], (Bytes{0, 6, 5, 4, 'V', 0xC3, 0x96, 'L'}));
}

TEST_F(Trustees, SpaceRestrictions) {
  const uint32_t server = idOf(kServer);
  jobject limit = make("tarvex/moxel/PXFileSpaceRestriction", "(Ljava/lang/String;I)V", str(kServer),
                       static_cast<jint>(4000));
  jobjectArray one = array({limit});
  callVoid("changeDiskSpaceRestrictions", kChangeSpaceSig, 1, ctx(), str("VOL"), one);
  EXPECT_EQ(caught(), none());
  const Bytes id = {static_cast<uint8_t>(server), static_cast<uint8_t>(server >> 8),
                    static_cast<uint8_t>(server >> 16), static_cast<uint8_t>(server >> 24)};
  // 4000 is 0x0FA0, sent low byte first as A0 0F 00 00. The length 10 is subfunction, volume
  // number, ID and limit: 1 + 1 + 4 + 4.
  EXPECT_EQ(sent(22, 0x21)[0], cat(cat({0, 10, 0x21, 1}, id), {0xA0, 0x0F, 0, 0}));
  fileserver::setUserRestriction(1, server, 4000, 250);
  jobject rec = recorder();
  callVoid("getVolumeRestrictionsToCB", kVolumeCBSig, ctx(), str("VOL"), rec);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(lines(rec), std::vector<std::string>{std::string("restriction,") + kServerName + ",4000,250"});
  // The single lookup returns the name as the caller gave it, while the scan above reports the
  // directory's typed form.
  EXPECT_EQ(text(callObject("getObjectVolumeRestriction", kObjectRestrictionSig, ctx(), str("VOL"), str(kServer))),
            std::string(kServer) + ",4000,250");
  callVoid("changeDiskSpaceRestrictions", kChangeSpaceSig, 2, ctx(), str("VOL"), one);
  // A removal carries no limit, so its length is 1 + 1 + 4 = 6.
  EXPECT_EQ(sent(22, 0x22)[0], cat({0, 6, 0x22, 1}, id));
  callVoid("changeDiskSpaceRestrictions", kChangeSpaceSig, 5, ctx(), str("VOL"), one);
  EXPECT_EQ(caught(), mx("PXFile.changeDiskSpaceRestrictions", -255));
  // Needed for the check below, since the first change already logged a request of subfunction
  // 0x21.
  fileserver::clearLog();
  jobject unnamed = make("tarvex/moxel/PXFileSpaceRestriction", "(Ljava/lang/String;I)V", str(""), 1);
  callVoid("changeDiskSpaceRestrictions", kChangeSpaceSig, 1, ctx(), str("VOL"), array({unnamed}));
  EXPECT_EQ(caught(), mx("PXFile.changeDiskSpaceRestrictions", -342));
  EXPECT_TRUE(sent(22, 0x21).empty());
  // A reply whose count does not match its records.
  fileserver::scriptNext(22, 0x20, 0, {2, 1, 0, 0, 0, 1, 0, 0, 0});
  callVoid("getVolumeRestrictionsToCB", kVolumeCBSig, ctx(), str("VOL"), recorder());
  EXPECT_EQ(caught(), mx("PXFile.getVolumeRestrictionsToCB", -255));
}

TEST_F(Trustees, FolderRestrictions) {
  ASSERT_EQ(::mkdir(file("SYS/home").c_str(), 0700), 0);
  // A folder without a restriction reads as the largest int with 0 beside it.
  EXPECT_EQ(text(dirRestriction("SYS:home")), "SYS:home,2147483647,0");
  callVoid("changeDirSpaceRestriction", kChangeDirSig, ctx(), str("SYS:home"), static_cast<jint>(5000));
  EXPECT_EQ(caught(), none());
  const Bytes change = sent(22, 0x24)[0];
  // 5000 is 0x1388, sent low byte first after the length, the subfunction and the folder's handle.
  EXPECT_EQ(Bytes(change.begin() + 4, change.end()), (Bytes{0x88, 0x13, 0, 0}));
  fileserver::setFolderRestriction("SYS:home", 5000, 1200);
  // The second figure is the limit less what the double reports: 5000 - 1200 = 3800.
  EXPECT_EQ(text(dirRestriction("SYS:home")), "SYS:home,5000,3800");
  // A limit above the largest int is cut to it.
  fileserver::scriptNext(22, 0x23, 0, {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  EXPECT_EQ(text(dirRestriction("SYS:home")), "SYS:home,2147483647,2147483647");
  // Announces one entry but stops after six bytes, where the full reply above has ten.
  fileserver::scriptNext(22, 0x23, 0, {1, 0, 1, 0, 0, 0});
  dirRestriction("SYS:home");
  EXPECT_EQ(caught(), mx("PXFile.getDirSpaceRestriction", -255));
  // Without a handle: the getter gives null, the change says why.
  EXPECT_EQ(dirRestriction("SYS:none"), nullptr);
  EXPECT_EQ(caught(), none());
  fileserver::clearLog();
  callVoid("changeDirSpaceRestriction", kChangeDirSig, ctx(), str("SYS:none"), static_cast<jint>(1));
  EXPECT_EQ(caught(), mx("PXFile.changeDirSpaceRestriction", fileserver::kBadPath));
  // Once the handle is refused, no request of function 22 goes out, so no other folder's limit is
  // changed.
  EXPECT_TRUE(sent(22).empty());
}

TEST_F(Trustees, CallbacksWithoutTheirMethodSendNothing) {
  // A plain Object has none of the callback methods, so the method lookup fails with the JVM's own
  // error.
  jobject plain = make("java/lang/Object", "()V");
  callVoid("getTrusteesToCB", kGetTrusteesSig, ctx(), str("SYS:"), static_cast<jint>(6), plain);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError");
  callVoid("scanTrusteePathsCB", kPathsSig, ctx(), str("VOL"), str(kServer), plain);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError");
  for (const char* native : {"getVolumesOnServerToCB", "getVolumeRestrictionsToCB"}) {
    callVoid(native, kVolumeCBSig, ctx(), str("VOL"), plain);
    EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError") << native;
  }
  callVoid("getTrusteesToCB", kGetTrusteesSig, ctx(), str("SYS:"), static_cast<jint>(6), nullptr);
  EXPECT_EQ(caught(), npe("PXFile.getTrusteesToCB"));
  // Not even a volume number was asked for: the callback is checked before the first request.
  EXPECT_EQ(requests(), 0u);
}

}  // namespace
}  // namespace moxltest
