// The file natives of PXFile over the file-server double: the path
// structure, open, close, flush, size, delete, rename, read and write.
#include <string>

#include "file_world.h"

namespace moxltest {
namespace {

// Exercises the natives at two levels: whole request bytes against replies put in by scriptNext(),
// and plain use in which the double works on real files under the test's folder. Arguments that
// cannot be sent must fail before a request is made, which requests() shows. Reads and writes are
// cut into chunks, and chunks() recovers their lengths from the log. openFileOf() clears the log
// after opening, so what a test counts afterwards is its own traffic.
constexpr const char* kOpenSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;IIII)I";
// Serves both flush and close, which take a context and a handle.
constexpr const char* kHandleSig = "(Ltarvex/moxel/MXContext;I)V";
constexpr const char* kSizeSig = "(Ltarvex/moxel/MXContext;I)I";
constexpr const char* kDeleteSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;I)V";
constexpr const char* kRenameSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ljava/lang/String;I)V";
// Serves write as well: both take handle, position, array and length, and return a count.
constexpr const char* kReadSig = "(Ltarvex/moxel/MXContext;IJ[BI)I";

class Files : public FileTest {
 protected:
  // The default mode 0x0B also creates the file when it is missing, as the tests on real files
  // need.
  jint open(const std::string& spec, jint mode = 0x0B) {
    return callInt("open", kOpenSig, ctx(), str(spec), mode, static_cast<jint>(6), static_cast<jint>(0x20),
                   static_cast<jint>(3));
  }
  jint read(jint handle, jlong position, jbyteArray buffer, jint length) {
    return callInt("read", kReadSig, ctx(), handle, position, buffer, length);
  }
  jint write(jint handle, jlong position, jbyteArray buffer, jint length) {
    return callInt("write", kReadSig, ctx(), handle, position, buffer, length);
  }
  void remove(const std::string& spec) { callVoid("delete", kDeleteSig, ctx(), str(spec), static_cast<jint>(6)); }
  // A file of `n` bytes, byte i being i % 251, opened.
  jint openFileOf(size_t n) {
    std::string content;
    // 251 does not divide 512, so data taken from a neighbouring chunk would show different bytes.
    for (size_t i = 0; i < n; ++i) content.push_back(static_cast<char>(i % 251));
    EXPECT_TRUE(testsupport::writeFile(file("SYS/data"), content));
    const jint h = open("SYS:data", 1);
    EXPECT_EQ(caught(), none());
    fileserver::clearLog();
    return h;
  }
  // The chunk lengths of the read or write requests logged.
  std::vector<uint32_t> chunks(uint32_t function) {
    std::vector<uint32_t> out;
    // A request has seven bytes of handle prefix, four of position and two of length, hi-lo. A
    // shorter one counts as 0, so it shows up as a mismatch.
    for (const Bytes& b : sent(function)) out.push_back(b.size() >= 13 ? (b[11] << 8 | b[12]) : 0);
    return out;
  }
};

// Empty components, from a doubled or a trailing backslash, are sent with length 0 and are not
// dropped.
TEST_F(Files, PathStructureBytes) {
  ASSERT_EQ(::mkdir(file("SYS/public").c_str(), 0700), 0);
  struct Case {
    const char* spec;
    Bytes path;  // the path structure sent, to the request's end
  } cases[] = {
      {"SYS:", {0, 0, 0, 0, 0, 0xFF, 1, 3, 'S', 'Y', 'S'}},
      {"SYS:public\\*.txt", cat(path({"SYS", "public", ""}), {0xFF, '*', '.', 't', 'x', 't'})},
      {"SYS:a\\\\b\\", path({"SYS", "a", "", "b", ""})},
  };
  // The index steps over the header (6), the component count (1), "SYS" with its length (4) and
  // "public" with its length (7), and lands on the last length byte, 18.
  cases[1].path[6 + 1 + 4 + 7] = 6;  // the pattern's length byte counts its mark
  for (const Case& c : cases) {
    fileserver::clearLog();
    // With a scripted success none of the names has to exist.
    fileserver::scriptNext(87, 8, 0);
    remove(c.spec);
    EXPECT_EQ(caught(), none()) << c.spec;
    ASSERT_EQ(sent(87, 8).size(), 1u) << c.spec;
    EXPECT_EQ(sent(87, 8)[0], cat({8, 4, 0, 6, 0}, c.path)) << c.spec;
  }
}

// The code tells which part failed: -152 for the volume, -156 for a component, and -119 when each
// component fits but the whole path does not.
TEST_F(Files, PathErrorsSendNothing) {
  struct Case {
    std::string spec;
    int code;
  } cases[] = {
      {"SYS:pub*\\a", -156},
      {"SYSpublic", -152},
      {"S?S:x", -152},
      {std::string(256, 'V') + ":x", -152},
      {"SYS:" + std::string(256, 'a'), -156},
      // Wildcard marks that would grow the length byte past 255.
      {"SYS:" + std::string(250, 'a') + "******", -156},
      // More than the request's path area.
      {"SYS:" + std::string(200, 'a') + "\\" + std::string(200, 'b') + "\\" + std::string(200, 'c'), -119},
  };
  for (const Case& c : cases) {
    remove(c.spec);
    EXPECT_EQ(caught(), mx("PXFile.delete", c.code)) << c.spec;
  }
  // The log is not cleared between the cases, so one check covers them all.
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Files, RenameSendsBothHeadersThenBothComponents) {
  fileserver::scriptNext(87, 4, 0);
  callVoid("rename", kRenameSig, ctx(), str("VOL:a\\b"), str("VOL:c"), static_cast<jint>(0x106));
  EXPECT_EQ(caught(), none());
  // Both headers come before any name. Their counts, 3 for VOL, a, b and 2 for VOL, c, tell where
  // the first path ends.
  const Bytes expected = {4, 4, 1, 6, 1,                                    // searchAttrs lo-hi
                          0, 0, 0, 0, 0, 0xFF, 3, 0, 0, 0, 0, 0, 0xFF, 2,  // the two headers
                          3, 'V', 'O', 'L', 1, 'a', 1, 'b', 3, 'V', 'O', 'L', 1, 'c'};
  ASSERT_EQ(sent(87, 4).size(), 1u);
  EXPECT_EQ(sent(87, 4)[0], expected);
  // Five bytes in front, then 7 + 7 for the headers and 8 + 6 for the names.
  EXPECT_EQ(expected.size(), 33u);
}

TEST_F(Files, OpenRequestAndHandle) {
  // The handle is the first four bytes, hi-lo; all six must arrive even though the last two are
  // not part of it.
  fileserver::scriptNext(87, 30, 0, {0x12, 0x34, 0x56, 0x78, 0, 0});
  EXPECT_EQ(open("SYS:f", 0x1AB), 0x12345678);
  EXPECT_EQ(caught(), none());
  // Of the mode 0x1AB only the low byte 0xAB is sent.
  const Bytes expected = cat({30, 4, 0, 0xAB, 0, 6, 0, 0, 0, 0, 0, 0, 0x80, 0x20, 0, 0, 0, 3, 0}, path({"SYS", "f"}));
  ASSERT_EQ(sent(87, 30).size(), 1u);
  EXPECT_EQ(sent(87, 30)[0], expected);
  EXPECT_EQ(fileserver::log()[0].replyRoom, 6u);
  // Five bytes back are too few for a handle.
  fileserver::scriptNext(87, 30, 0, {1, 2, 3, 4, 5});
  open("SYS:f");
  EXPECT_EQ(caught(), mx("PXFile.open", -255));
  fileserver::scriptNext(87, 30, -156);
  open("SYS:f");
  EXPECT_EQ(caught(), mx("PXFile.open", -156));
}

TEST_F(Files, MainRoadOnRealFiles) {
  const jint h = open("SYS:notes.txt");
  ASSERT_EQ(caught(), none());
  jbyteArray text = jni().byteArray("hello, network files");
  EXPECT_EQ(write(h, 0, text, 20), 20);
  EXPECT_EQ(callInt("getSize", kSizeSig, ctx(), h), 20);
  callVoid("flush", kHandleSig, ctx(), h);
  jbyteArray back = jni().byteArray(std::string(20, '.'));
  // From position 7 only 13 of the 20 bytes remain, and the rest of the buffer must keep its dots.
  EXPECT_EQ(read(h, 7, back, 20), 13);
  EXPECT_EQ(jni().bytes(back), std::string("network files") + std::string(7, '.'));
  callVoid("close", kHandleSig, ctx(), h);
  EXPECT_EQ(caught(), none());
  const Bytes closeRequest = {0, 0, 0, static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
                              static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
  // Flush and close send the same bytes, three zeros and the handle hi-lo, and differ only in the
  // function number.
  EXPECT_EQ(sent(66), std::vector<Bytes>{closeRequest});
  EXPECT_EQ(sent(59), std::vector<Bytes>{closeRequest});
  EXPECT_EQ(testsupport::readFile(file("SYS/notes.txt")), "hello, network files");

  callVoid("rename", kRenameSig, ctx(), str("SYS:notes.txt"), str("SYS:kept.txt"), static_cast<jint>(6));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(testsupport::readFile(file("SYS/kept.txt")), "hello, network files");
  EXPECT_FALSE(testsupport::fileExists(file("SYS/notes.txt")));
  remove("SYS:kept.txt");
  EXPECT_EQ(caught(), none());
  EXPECT_FALSE(testsupport::fileExists(file("SYS/kept.txt")));
  // Gone: the double says so, and the bridge throws its code.
  remove("SYS:kept.txt");
  EXPECT_EQ(caught(), mx("PXFile.delete", fileserver::kNoSuchFile));
  // The handle was closed above, so closing it again brings the server's error.
  callVoid("close", kHandleSig, ctx(), h);
  EXPECT_EQ(caught(), mx("PXFile.close", fileserver::kNoSuchFile));
}

TEST_F(Files, ParentComponentsStayInsideTheVolume) {
  // Parent components above the volume's root lead nowhere, so the file ends up directly in SYS.
  const jint h = open("SYS:..\\..\\..\\escape");
  EXPECT_EQ(caught(), none());
  callVoid("close", kHandleSig, ctx(), h);
  EXPECT_TRUE(testsupport::fileExists(file("SYS/escape")));
  EXPECT_FALSE(testsupport::fileExists(file("escape")));
  EXPECT_FALSE(testsupport::fileExists(file("../escape")));
  // A component that would name a folder of the host is refused.
  open("SYS:a/b");
  EXPECT_EQ(caught(), mx("PXFile.open", fileserver::kBadPath));
}

TEST_F(Files, ReadChunksToBoundaries) {
  const jint h = openFileOf(1500);
  jbyteArray buffer = jni().byteArray(std::string(1000, '.'));
  EXPECT_EQ(read(h, 500, buffer, 1000), 1000);
  // Chunks end at multiples of 512: 12 bytes from 500 to 512, then 512 to 1024, then 476 up to
  // 1500.
  EXPECT_EQ(chunks(72), (std::vector<uint32_t>{12, 512, 476}));
  const std::string got = jni().bytes(buffer);
  // Steps of 97 touch all three chunks, so a chunk copied to the wrong place in the array is
  // noticed.
  for (size_t i = 0; i < got.size(); i += 97) EXPECT_EQ(static_cast<uint8_t>(got[i]), (500 + i) % 251) << i;
  // The request: handle prefix, position and chunk hi-lo.
  const Bytes first = sent(72)[0];
  // Position 500 is 0x01F4.
  EXPECT_EQ(Bytes(first.begin() + 7, first.end()), (Bytes{0, 0, 0x01, 0xF4, 0, 12}));
}

TEST_F(Files, ReadAtOddPositionsEndOfFileAndShortReads) {
  const jint h = openFileOf(600);
  jbyteArray buffer = jni().byteArray(std::string(10, '.'));
  // The double puts one pad byte before data at an odd position.
  EXPECT_EQ(read(h, 3, buffer, 4), 4);
  EXPECT_EQ(jni().bytes(buffer), std::string("\x03\x04\x05\x06......", 10));
  // At the end of the file the result is -1, as in Java streams; a read that gets some bytes
  // returns their number, and a length of 0 gives 0.
  EXPECT_EQ(read(h, 600, buffer, 10), -1);
  EXPECT_EQ(read(h, 595, buffer, 10), 5);
  EXPECT_EQ(read(h, 0, buffer, 0), 0);
  EXPECT_EQ(caught(), none());
  // Scripted: an odd position takes its data from reply offset 3.
  fileserver::scriptNext(72, -1, 0, {0, 2, 0xEE, 'x', 'y'});
  // The reply is the count 2, hi-lo, one pad byte 0xEE, then the data; the pad must not reach the
  // array.
  EXPECT_EQ(read(h, 1, buffer, 2), 2);
  EXPECT_EQ(jni().bytes(buffer).substr(0, 2), "xy");
}

TEST_F(Files, ReadRefusesCountsBeyondTheReply) {
  const jint h = openFileOf(0);
  struct Case {
    jlong position;
    Bytes reply;
  } cases[] = {
      {0, {0, 5, 'a', 'b', 'c', 'd', 'e', 'f'}},  // more than the chunk of 4
      {1, {0, 3, 0, 'a', 'b'}},                   // odd: count + 3 beyond the reply
      {0, {0, 4, 'a', 'b'}},                      // count + 2 beyond the reply
      {0, {0}},                                   // no count
  };
  for (const Case& c : cases) {
    jbyteArray buffer = jni().byteArray(std::string(4, '.'));
    // The -1 stands in the subfunction's place, as read requests are logged by function alone.
    fileserver::scriptNext(72, -1, 0, c.reply);
    read(h, c.position, buffer, 4);
    EXPECT_EQ(caught(), mx("PXFile.read", -255));
    // The count is checked before anything is copied, so the array is untouched.
    EXPECT_EQ(jni().bytes(buffer), "....");
  }
  // A failure after a first chunk keeps what was read.
  jbyteArray buffer = jni().byteArray(std::string(600, '.'));
  // A count of 2, 0 is 512, the first full chunk of the 600 asked for; the second request then
  // fails.
  fileserver::scriptNext(72, -1, 0, cat({2, 0}, Bytes(512, 'r')));
  fileserver::scriptNext(72, -1, -150);
  read(h, 0, buffer, 600);
  EXPECT_EQ(caught(), mx("PXFile.read", -150));
  EXPECT_EQ(jni().bytes(buffer), std::string(512, 'r') + std::string(88, '.'));
}

TEST_F(Files, WriteChunksAndAnEmptyWrite) {
  const jint h = openFileOf(0);
  std::string data(700, 'w');
  EXPECT_EQ(write(h, 100, jni().byteArray(data), 700), 700);
  // 412 bytes reach the boundary at 512, and 288 are left.
  EXPECT_EQ(chunks(73), (std::vector<uint32_t>{412, 288}));
  EXPECT_EQ(testsupport::readFile(file("SYS/data")), std::string(100, '\0') + data);
  fileserver::clearLog();
  EXPECT_EQ(write(h, 5, jni().byteArray("x"), 0), 0);
  ASSERT_EQ(sent(73).size(), 1u);
  // A write of no bytes still sends one request, of the 13 fixed bytes alone.
  EXPECT_EQ(sent(73)[0].size(), 13u);
  fileserver::scriptNext(73, -1, -150);
  write(h, 0, jni().byteArray(data), 600);
  EXPECT_EQ(caught(), mx("PXFile.write", -150));
  // The empty write and the first chunk of 512; the remaining 88 bytes are not sent.
  EXPECT_EQ(sent(73).size(), 2u);  // stopped at the first failure
}

// Handle 1 was never opened, which does not matter because the arguments are checked before any
// request.
TEST_F(Files, LengthsOutsideTheArrayAndNullsSendNothing) {
  jbyteArray buffer = jni().byteArray("abcd");
  // The array holds four bytes, so 5 is one too many.
  for (jint length : {-1, 5, -600}) {
    read(1, 0, buffer, length);
    EXPECT_EQ(caught(), iae("PXFile.read"));
    write(1, 0, buffer, length);
    EXPECT_EQ(caught(), iae("PXFile.write"));
  }
  // A null array is refused even when the length is 0.
  read(1, 0, nullptr, 0);
  EXPECT_EQ(caught(), npe("PXFile.read"));
  write(1, 0, nullptr, 0);
  EXPECT_EQ(caught(), npe("PXFile.write"));
  callInt("open", kOpenSig, ctx(), nullptr, 0, 0, 0, 0);
  EXPECT_EQ(caught(), npe("PXFile.open"));
  callVoid("rename", kRenameSig, ctx(), str("SYS:a"), nullptr, 0);
  EXPECT_EQ(caught(), npe("PXFile.rename"));
  callVoid("close", kHandleSig, nullptr, 1);
  EXPECT_EQ(caught(), npe("PXFile.close"));
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Files, SizeNeedsFourBytes) {
  // Three bytes cannot hold a size, and the result is 0. A failure code from the server, by
  // contrast, is thrown.
  fileserver::scriptNext(71, -1, 0, {0, 0, 1});
  EXPECT_EQ(callInt("getSize", kSizeSig, ctx(), static_cast<jint>(9)), 0);
  fileserver::scriptNext(71, -1, -150);
  callInt("getSize", kSizeSig, ctx(), static_cast<jint>(9));
  EXPECT_EQ(caught(), mx("PXFile.getSize", -150));
}

}  // namespace
}  // namespace moxltest
