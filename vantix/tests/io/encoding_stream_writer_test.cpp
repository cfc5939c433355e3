// EncodingStreamWriter over byte streams.
#include "vantix/encoding_stream_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Units = std::vector<unsigned short>;

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Records every call it gets.
class RecordingStream : public OutputStream {
 public:
  void* getOutputStreamImpl() override { return this; }
  void close() override { ++closes; }
  void flush() override { ++flushes; }
  int write(const unsigned char* bytes, int length) override {
    data.insert(data.end(), bytes, bytes + length);
    writes.push_back(length);
    return length;
  }
  int write(unsigned char byte) override { return write(&byte, 1); }

  Bytes data;
  std::vector<int> writes;
  int closes = 0;
  int flushes = 0;
};

// A reference UTF-8 encoding of well-formed 16-bit text.
Bytes utf8(const Units& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned int c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(static_cast<unsigned char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<unsigned char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<unsigned char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<unsigned char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Text of one-, two-, three- and four-byte characters in a repeating mix.
Units mixedText(size_t chars) {
  Units t;
  for (size_t i = 0; i < chars; ++i) {
    switch (i % 5) {
      case 0: case 1: t.push_back(static_cast<unsigned short>('a' + i % 26)); break;
      case 2: t.push_back(0xE9); break;
      case 3: t.push_back(0x20AC); break;
      default: t.push_back(0xD83D); t.push_back(0xDE00); break;
    }
  }
  return t;
}

// Runs longer than the buffer go out in several loads, in order and complete,
// for the default buffer and for tiny ones with many seams.
TEST(EncodingStreamWriter, LongRunsAcrossBufferLoads) {
  const Units text = mixedText(20000);
  for (int bufferSize : {8192, 16, 17, 100}) {
    SCOPED_TRACE(bufferSize);
    RecordingStream out;
    {
      EncodingStreamWriter w(&out, U(u"UTF-8"));
      if (bufferSize != 8192) w.setBufferSize(bufferSize);
      w.write(U(u"<"));
      w.write(text.data(), static_cast<int>(text.size()));
      w.write(static_cast<unsigned short>('>'));
      w.flush();
      for (int n : out.writes) EXPECT_LE(n, bufferSize);
      EXPECT_GT(out.writes.size(), 1u);
    }
    Bytes expected = utf8(text);
    expected.insert(expected.begin(), '<');
    expected.push_back('>');
    EXPECT_EQ(out.data, expected);
    EXPECT_EQ(out.closes, 0);  // the destructor does not close the stream
  }
}

TEST(EncodingStreamWriter, ByteOrderAndOwnEncoder) {
  const struct {
    int endian;
    Bytes out;
  } cases[] = {{1, {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}}, {0, {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}}};
  for (const auto& c : cases) {
    ByteArrayOutputStream out;
    {
      EncodingStreamWriter w(&out, U(u"utf-16"), c.endian);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w.getEncoding())), u"UTF-16");
      w.write(U(u"A"));
      w.write(U(u"B"));
    }
    int n = 0;
    unsigned char* p = out.getBytes(&n);
    EXPECT_EQ(Bytes(p, p + n), c.out);
  }

  // A caller's encoder is used, not owned.
  UTF8Encoder encoder;
  RecordingStream out;
  {
    EncodingStreamWriter w(&out, &encoder);
    w.write(U(u"\u00e9"));
  }
  EXPECT_EQ(out.data, (Bytes{0xC3, 0xA9}));
}

TEST(EncodingStreamWriter, UnknownEncoding) {
  RecordingStream out;
  try {
    EncodingStreamWriter w(&out, U(u"UTF8"));
    FAIL();
  } catch (UnsupportedEncodingException* x) {
    delete x;
  }
  try {
    EncodingStreamWriter w(&out, U(u"EBCDIC"), 1);
    FAIL();
  } catch (UnsupportedEncodingException* x) {
    delete x;
  }
}

TEST(EncodingStreamWriter, FlushAndClose) {
  RecordingStream out;
  EncodingStreamWriter w(&out, U(u"ASCII"));
  w.flush();
  EXPECT_EQ(out.flushes, 0);  // nothing waiting: the stream is not flushed
  EXPECT_FALSE(w.tryFlush());
  w.write(U(u"ab"));
  EXPECT_TRUE(w.tryFlush());
  EXPECT_EQ(out.flushes, 1);
  EXPECT_EQ(out.writes, std::vector<int>{2});
  w.write(U(u"c"));
  w.close();
  EXPECT_EQ(out.closes, 1);
  EXPECT_EQ(std::string(out.data.begin(), out.data.end()), "abc");
  EXPECT_EQ(w.write(static_cast<const unsigned short*>(nullptr)), 0);
  w.setBufferSize(0);
  EXPECT_EQ(w.getBufferSize(), EncodingStreamWriter::MIN_BUFFER_SIZE);
}

// An unrepresentable character rolls back the current step only: bytes sent
// to the stream by a flush earlier in the run stay sent, and no stale bytes
// from the failed step are written later.
TEST(EncodingStreamWriter, UnrepresentableCharacterAfterFlush) {
  RecordingStream out;
  EncodingStreamWriter w(&out, U(u"US-ASCII"));
  w.setBufferSize(32);
  w.write(U(u"xyz"));
  Units run(40, 'a');
  run.push_back(0xE9);
  try {
    w.write(run.data(), static_cast<int>(run.size()));
    FAIL();
  } catch (CharEncodingException* x) {
    EXPECT_EQ(x->getValue(), 0xE9u);
    EXPECT_EQ(x->getOffset(), 40);
    delete x;
  }
  w.write(U(u"&#xe9;"));
  w.close();
  std::string expected = "xyz" + std::string(29, 'a') + "&#xe9;";
  EXPECT_EQ(std::string(out.data.begin(), out.data.end()), expected);

  // Without a flush in between, nothing of the failed run is written.
  RecordingStream out2;
  EncodingStreamWriter w2(&out2, U(u"ISO-8859-1"));
  w2.write(U(u"ok"));
  try {
    w2.write(U(u"ab\u0100"));
    FAIL();
  } catch (CharEncodingException* x) {
    delete x;
  }
  w2.close();
  EXPECT_EQ(std::string(out2.data.begin(), out2.data.end()), "ok");
}

// A run much longer than the buffer goes out in pieces; a character the
// encoding cannot represent still rolls back everything of the run after the
// last flush, so the output is the text before it, some whole prefix of the
// run, then the replacement: never a byte twice, never a hole.
TEST(EncodingStreamWriter, UnrepresentableCharacterInALongRun) {
  for (size_t runLength : {size_t(5000), size_t(30000)}) {
    SCOPED_TRACE(runLength);
    RecordingStream out;
    EncodingStreamWriter w(&out, U(u"US-ASCII"));
    w.write(U(u"xyz"));
    Units run(runLength, 'a');
    run.push_back(0xE9);
    try {
      w.write(run.data(), static_cast<int>(run.size()));
      FAIL();
    } catch (CharEncodingException* x) {
      EXPECT_EQ(x->getOffset(), static_cast<int>(runLength));
      delete x;
    }
    w.write(U(u"&#xe9;"));
    w.close();
    std::string got(out.data.begin(), out.data.end());
    ASSERT_GE(got.size(), 9u);
    EXPECT_EQ(got.substr(0, 3), "xyz");
    EXPECT_EQ(got.substr(got.size() - 6), "&#xe9;");
    std::string middle = got.substr(3, got.size() - 9);
    EXPECT_EQ(middle, std::string(middle.size(), 'a'));
    if (runLength < 8192) {
      EXPECT_EQ(middle, "");  // no flush happened in the run
    }
    EXPECT_LT(middle.size(), runLength);
  }
}

}  // namespace
