// The path encoder of file requests, checked against the file-server
// double's decoder and for the room it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileserver/fileserver.h"
#include "files/px_path.h"

namespace {

using moxl::PutPXHandleAndPath;
using moxl::PXPathEnd;

// Encodes into a buffer of `size` bytes followed by guard bytes, which must
// stay untouched.
int encode(const std::string& path, size_t size, std::vector<uint8_t>* out, PXPathEnd* end) {
  // The 16 guard bytes lie past the size passed to the encoder, so a write just beyond its room
  // lands in memory the test owns and can be seen.
  std::vector<uint8_t> buffer(size + 16, 0xA5);
  const int rc = PutPXHandleAndPath(path.data(), path.size(), size, buffer.data(), end);
  // The guard is checked whatever the return code, so refused paths are held to the same limit as
  // accepted ones.
  for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xA5) << path << " wrote past " << size;
  buffer.resize(size);
  *out = buffer;
  return rc;
}

TEST(PathEncoder, DecodesToTheSameComponents) {
  struct Case {
    std::string path;
    std::vector<std::string> components;
  } cases[] = {
      {"SYS:", {"SYS"}},
      {"SYS:public\\*.txt", {"SYS", "public", "*.txt"}},
      {"VOL:a\\\\b\\", {"VOL", "a", "", "b", ""}},
      {":x", {"", "x"}},
      {"SYS:" + std::string(255, 'n'), {"SYS", std::string(255, 'n')}},
      {"SYS:d\\" + std::string(251, 'n') + "??", {"SYS", "d", std::string(251, 'n') + "??"}},
  };
  // A name's length must fit in one byte. 255 plain letters just fit, and so do 251 letters with
  // two marks, since each mark takes two bytes: 251 + 4 = 255.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    PXPathEnd end;
    ASSERT_EQ(encode(c.path, 600, &bytes, &end), 0) << c.path;
    fileserver::Path decoded;
    ASSERT_EQ(fileserver::decodePath(bytes.data(), end.end, &decoded), 0) << c.path;
    EXPECT_EQ(decoded.components, c.components) << c.path;
    EXPECT_EQ(decoded.size, end.end) << c.path;
    // The last field is the offset of the final component's length byte, so stepping over that
    // byte and the length it holds must land exactly on the end.
    EXPECT_EQ(end.last + 1 + bytes[end.last], end.end) << c.path;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0xFF}));
  }
}

TEST(PathEncoder, Codes) {
  struct Case {
    std::string path;
    size_t size;
    int code;
  } cases[] = {
      {"SYS:", 6, moxl::kPathNoRoom},
      {"SYS:", 0, moxl::kPathNoRoom},
      {"SYS:", 10, moxl::kPathNoRoom},
      {"SYS:ab", 12, moxl::kPathNoRoom},
      {"SYS:a*", 14, moxl::kPathNoRoom},  // the mark needs its byte too
      {"SYS", 100, moxl::kPathBadVolume},
      {"S*S:x", 100, moxl::kPathBadVolume},
      {std::string(256, 'v') + ":x", 1000, moxl::kPathBadVolume},
      {"SYS:a*\\b", 100, moxl::kPathBadName},
      {"SYS:" + std::string(256, 'n'), 1000, moxl::kPathBadName},
      {"SYS:" + std::string(254, 'n') + "**", 1000, moxl::kPathBadName},
  };
  // Marks are refused in the volume and in a component that another one follows: "SYS:a*" encodes,
  // "SYS:a*\b" does not. The oversized names get a 1000-byte buffer, so room cannot be the cause
  // of their refusal.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    PXPathEnd end;
    EXPECT_EQ(encode(c.path, c.size, &bytes, &end), c.code) << c.path << " in " << c.size;
  }
  // Exactly the room it needs is enough.
  std::vector<uint8_t> bytes;
  PXPathEnd end;
  // The table above refuses this path at 14 bytes, so 15 is the smallest size that works.
  EXPECT_EQ(encode("SYS:a*", 15, &bytes, &end), 0);
  EXPECT_EQ(end.end, 15u);
}

}  // namespace
