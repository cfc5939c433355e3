// Byte buffer and file streams.
#include "vantix/stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes out, because getBytes lends the stream's own buffer and keeps ownership. The
// pointer is null when the stream has no buffer, as after releaseBytes, and that gives an empty
// result.
Bytes contents(const ByteArrayOutputStream& s) {
  int n = 0;
  unsigned char* p = s.getBytes(&n);
  return p == nullptr ? Bytes() : Bytes(p, p + n);
}

// Values repeat only after 256 bytes, since 7 is odd, so a lost, doubled or shifted byte shows up
// in a comparison.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  return b;
}

// Construction arguments, including increments that are zero or negative
// (which must still make room), and a stream of writes in mixed sizes.
TEST(ByteArrayOutputStream, GrowsForAnyIncrement) {
  const struct {
    int start, increment;
  } shapes[] = {{0, 0}, {10, 0}, {1, 0}, {1, -5}, {4, 1}, {-3, -3}, {4096, 2048}};
  const Bytes data = pattern(70000);
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.start) + "/" + std::to_string(shape.increment));
    ByteArrayOutputStream s(shape.start, shape.increment);
    size_t at = 0;
    size_t step = 1;
    while (at < data.size()) {
      size_t n = std::min(step, data.size() - at);
      if (n == 1) {
        EXPECT_EQ(s.write(data[at]), 1);
      } else {
        EXPECT_EQ(s.write(data.data() + at, static_cast<int>(n)), static_cast<int>(n));
      }
      at += n;
      // Sizes run 1, 4, 13, 40, 121 and so on, to 5000 at most; the modulo then wraps them, so
      // writes end at many different places in the buffer.
      step = step * 3 % 5000 + 1;
    }
    EXPECT_EQ(s.getDataSize(), static_cast<int>(data.size()));
    EXPECT_EQ(contents(s), data);
  }
}

TEST(ByteArrayOutputStream, LargeDocument) {
  ByteArrayOutputStream s;
  const Bytes piece = pattern(1000);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(s.write(piece.data(), 1000), 1000);
  ASSERT_EQ(s.getDataSize(), 10000000);
  int n = 0;
  unsigned char* p = s.getBytes(&n);
  EXPECT_EQ(Bytes(p + 9999000, p + 10000000), piece);
}

TEST(ByteArrayOutputStream, RejectsBadWrites) {
  ByteArrayOutputStream s(10, 0);
  unsigned char b = 'x';
  EXPECT_EQ(s.write(&b, 0), 0);
  EXPECT_EQ(s.write(&b, -1), 0);
  EXPECT_EQ(s.write(nullptr, 5), 0);
  // One byte must be in the stream first, so that the INT_MAX write would take the size past the
  // int range. b is a single byte, so that length has to be refused before copying.
  EXPECT_EQ(s.write(b), 1);
  // Data past INT_MAX cannot be held: nothing is written (and nothing read).
  EXPECT_EQ(s.write(&b, INT_MAX), 0);
  EXPECT_EQ(s.getDataSize(), 1);
}

TEST(ByteArrayOutputStream, CloseReleaseAndCopy) {
  ByteArrayOutputStream s(10, 0);
  const Bytes twelve = pattern(12);
  // Twelve bytes exceed the start size of 10, so the buffer has to grow even with an increment of
  // 0.
  EXPECT_EQ(s.write(twelve.data(), 12), 12);
  unsigned char copy[12];
  EXPECT_EQ(s.getBytes(copy), 12);
  EXPECT_EQ(Bytes(copy, copy + 12), twelve);
  s.close();
  EXPECT_EQ(s.getDataSize(), 0);

  s.write(twelve.data(), 5);
  int n = -1;
  // releaseBytes passes ownership to the caller, who frees the array with delete[]; the stream is
  // left without a buffer.
  unsigned char* released = s.releaseBytes(&n);
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(Bytes(released, released + 5), Bytes(twelve.begin(), twelve.begin() + 5));
  delete[] released;
  EXPECT_EQ(s.getDataSize(), 0);
  EXPECT_EQ(s.getBytes(&n), nullptr);
  EXPECT_EQ(n, 0);
  // A write after a release starts a new buffer.
  EXPECT_EQ(s.write(twelve.data(), 12), 12);
  EXPECT_EQ(contents(s), twelve);
  s.growArray();
  EXPECT_EQ(contents(s), twelve);
}

TEST(FileStreams, WriteThenRead) {
  testsupport::TempDir scratch("io");
  const std::string path = scratch.file("rw.bin");
  const Bytes data = pattern(300);
  {
    FileOutputStream out(path.c_str());
    ASSERT_TRUE(out.isFileOpen());
    EXPECT_EQ(out.write(data.data(), 299), 299);
    EXPECT_EQ(out.write(data[299]), 1);
    out.flush();
    out.close();
    EXPECT_FALSE(out.isFileOpen());
    EXPECT_EQ(out.write(data.data(), 3), 0);
    EXPECT_EQ(out.write(data[0]), 0);
  }
  FileInputStream in(path.c_str());
  ASSERT_TRUE(in.isFileOpen());
  EXPECT_TRUE(in.markSupported());
  EXPECT_EQ(in.reset(), 0);  // no mark yet
  EXPECT_EQ(in.read(), data[0]);
  unsigned char buf[16] = {};
  EXPECT_EQ(in.read(buf, 2, 10), 10);
  EXPECT_EQ(Bytes(buf + 2, buf + 12), Bytes(data.begin() + 1, data.begin() + 11));
  // Eleven bytes have been read, so the mark is at 11. The skip leads to 111, and after reset the
  // next read gives data[11] and leaves the position at 12.
  EXPECT_EQ(in.mark(0), 1);
  EXPECT_EQ(in.skip(100), 100);
  EXPECT_EQ(in.read(), data[111]);
  EXPECT_EQ(in.reset(), 1);
  EXPECT_EQ(in.read(), data[11]);
  // Skips stay inside the file.
  EXPECT_EQ(in.skip(-1000), -12);
  EXPECT_EQ(in.read(), data[0]);
  EXPECT_EQ(in.skip(1000), 299);
  // A single read reports the end as -1, since 0 is a valid byte, while a block read reports a
  // count of 0.
  EXPECT_EQ(in.read(), -1);
  EXPECT_EQ(in.read(buf, 0, 4), 0);
  EXPECT_EQ(in.read(buf, -1, 4), 0);
  in.close();
  EXPECT_EQ(in.read(), -1);
  EXPECT_EQ(in.skip(5), 0);
  EXPECT_EQ(in.mark(0), 0);
  EXPECT_EQ(in.reset(), 0);
}

TEST(FileStreams, FailedOpensAndHandedInFiles) {
  testsupport::TempDir scratch("io");
  FileOutputStream noDir("/nonexistent-folder/x/y.bin");
  EXPECT_FALSE(noDir.isFileOpen());
  unsigned char b = 1;
  EXPECT_EQ(noDir.write(&b, 1), 0);
  FileOutputStream noName(static_cast<const char*>(nullptr));
  EXPECT_FALSE(noName.isFileOpen());

  InputStream* missing = new FileInputStream("/nonexistent-folder/none.bin");
  EXPECT_EQ(missing->read(), -1);
  EXPECT_EQ(missing->read(&b, 0, 1), 0);
  missing->destroy();

  // A handed-in file is owned and closed by the stream.
  const std::string path = scratch.file("handed.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  {
    // Leaving the scope closes the file, which also pushes out the three buffered bytes before it
    // is opened again for reading.
    FileOutputStream out(f);
    EXPECT_EQ(out.write(reinterpret_cast<const unsigned char*>("abc"), 3), 3);
  }
  FileInputStream in(std::fopen(path.c_str(), "rb"));
  unsigned char buf[4] = {};
  EXPECT_EQ(in.read(buf, 0, 4), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
}

}  // namespace
