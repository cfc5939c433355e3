// Base64 encoding and decoding: the RFC 4648 vectors, offsets, refusals.
#include "vantix/base64_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::u16string U16(const unicode* s) {
  std::u16string out;
  for (; s != nullptr && *s != 0; ++s) out.push_back(static_cast<char16_t>(*s));
  return out;
}

// Terminated 16-bit copy of a u"" text.
std::vector<unicode> W(const std::u16string& s) {
  std::vector<unicode> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

std::u16string encode(const std::string& bytes, int off, int len) {
  unicode* out = Base64Codec_encode(reinterpret_cast<const unsigned char*>(bytes.data()), off, len);
  EXPECT_NE(out, nullptr);
  std::u16string r = U16(out);
  Base64Codec_encodeFree(out);
  return r;
}

// Decodes text; *ok false when it was refused.
std::string decode(const std::u16string& text, bool* ok) {
  std::vector<unicode> w = W(text);
  int length = -1;
  unsigned char* out = Base64Codec_decode(w.data(), &length);
  *ok = out != nullptr;
  std::string r;
  if (out != nullptr) r.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
  else EXPECT_EQ(length, 0);
  Base64Codec_decodeFree(out);
  return r;
}

struct Vector {
  const char* bytes;
  const char16_t* text;
};

// RFC 4648 section 10, and the classic "Man".
const Vector kVectors[] = {
    {"", u""},         {"f", u"Zg=="},         {"fo", u"Zm8="},     {"foo", u"Zm9v"},
    {"foob", u"Zm9vYg=="}, {"fooba", u"Zm9vYmE="}, {"foobar", u"Zm9vYmFy"}, {"Man", u"TWFu"},
    {"Ma", u"TWE="},   {"M", u"TQ=="},
};

TEST(Base64CodecTest, EncodesAndDecodesTheStandardVectors) {
  for (const Vector& v : kVectors) {
    std::string bytes(v.bytes);
    EXPECT_EQ(encode(bytes, 0, static_cast<int>(bytes.size())), v.text) << v.bytes;
    bool ok = false;
    EXPECT_EQ(decode(v.text, &ok), bytes) << v.bytes;
    EXPECT_TRUE(ok) << v.bytes;
  }
}

TEST(Base64CodecTest, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(255 - i));
  std::u16string text = encode(all, 0, 256);
  EXPECT_EQ(text.size(), 344u);  // 86 groups, the last one padded
  EXPECT_NE(text.find(u'+'), std::u16string::npos);
  EXPECT_NE(text.find(u'/'), std::u16string::npos);
  bool ok = false;
  EXPECT_EQ(decode(text, &ok), all);
  EXPECT_TRUE(ok);
}

TEST(Base64CodecTest, EncodesOnlyTheBytesFromOffToLen) {
  const std::string data = "xyzMan!!";
  EXPECT_EQ(encode(data, 3, 6), u"TWFu");
  EXPECT_EQ(encode(data, 3, 5), u"TWE=");
  EXPECT_EQ(encode(data, 5, 5), u"");
  EXPECT_EQ(encode(data, 0, 0), u"");
}

TEST(Base64CodecTest, RefusesImpossibleRanges) {
  // Exactly sized, so any read outside the range would be caught.
  std::unique_ptr<unsigned char[]> data(new unsigned char[3]{'M', 'a', 'n'});
  struct Case {
    const unsigned char* data;
    int off, len;
  } cases[] = {
      {data.get(), 3, 0},   // len before off
      {data.get(), 2, 1},
      {data.get(), -1, 2},  // negative offset
      {nullptr, 0, 3},      // bytes from no data
  };
  for (const Case& c : cases) {
    unicode* out = Base64Codec_encode(c.data, c.off, c.len);
    EXPECT_EQ(out, nullptr) << c.off << ".." << c.len;
    Base64Codec_encodeFree(out);
  }
  unicode* empty = Base64Codec_encode(nullptr, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  Base64Codec_encodeFree(empty);
}

TEST(Base64CodecTest, RefusesTextThatDoesNotDecodeCleanly) {
  const char16_t* refused[] = {
      u"TWE",        // unpadded short group
      u"TW Fu",      // a space
      u"TWFu\n",     // a line break
      u"TWFu\r\nTWFu",
      u"T",          // a lone character
      u"=",          // padding only
      u"====",
      u"TQ==TQ==",   // padding in the middle
      u"TWFu=",      // stray padding
      u"TW-u",       // URL-safe alphabet is not ours
      u"TW_u",
      u"\u0154WFu",  // 'T' + 0x100: only whole units in the alphabet count
      u"TWFuTQ",     // unpadded tail
  };
  for (const char16_t* t : refused) {
    bool ok = true;
    decode(t, &ok);
    EXPECT_FALSE(ok) << std::string(t, t + std::char_traits<char16_t>::length(t));
  }
}

TEST(Base64CodecTest, DecodeHandlesEmptyAndNullArguments) {
  bool ok = false;
  EXPECT_EQ(decode(u"", &ok), "");
  EXPECT_TRUE(ok);

  int length = 7;
  EXPECT_EQ(Base64Codec_decode(nullptr, &length), nullptr);
  EXPECT_EQ(length, 0);

  std::vector<unicode> w = W(u"TWFu");
  unsigned char* out = Base64Codec_decode(w.data(), nullptr);  // count not wanted
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 'M');
  Base64Codec_decodeFree(out);
  Base64Codec_decodeFree(nullptr);
  Base64Codec_encodeFree(nullptr);
}

}  // namespace
