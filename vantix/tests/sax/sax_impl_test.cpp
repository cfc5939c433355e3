// Attribute lists, input sources, locators and error objects.
#include "vantix/sax_impl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "testsupport/temp_dir.h"

namespace {

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

std::u16string S(const unsigned short* s) {
  return s == nullptr ? u"<null>" : std::u16string(reinterpret_cast<const char16_t*>(s));
}

TEST(AttributeListImpl, OwnsWhatItAdds) {
  AttributeListImpl list;
  list.addAttribute(U(u"a"), U(u"1"));
  list.addAttribute(U(u"b"), U(u"ID"), U(u"2"));
  for (int i = 0; i < 20; ++i) list.addAttribute(U(u"x"), U(u"more"));
  ASSERT_EQ(list.getLength(), 22);
  EXPECT_EQ(S(list.getName(1)), u"b");
  EXPECT_EQ(S(list.getType(0)), u"CDATA");
  EXPECT_EQ(S(list.getType(U(u"b"))), u"ID");
  EXPECT_EQ(S(list.getValue(U(u"x"))), u"more");  // first row of that name
  EXPECT_EQ(S(list.getValue(U(u"B"))), u"<null>");  // names are case-sensitive
  for (int bad : {-1, -1000, 22, 1 << 30}) {
    EXPECT_EQ(list.getName(bad), nullptr);
    EXPECT_EQ(list.getType(bad), nullptr);
    EXPECT_EQ(list.getValue(bad), nullptr);
  }
  EXPECT_EQ(list.getValue(static_cast<const unsigned short*>(nullptr)), nullptr);
  list.addAttribute(nullptr, nullptr, nullptr);  // stored as empty texts
  EXPECT_EQ(S(list.getName(22)), u"");
  list.clear();
  EXPECT_EQ(list.getLength(), 0);
  EXPECT_EQ(list.getName(0), nullptr);
}

// Caller rows are used in place; the first addAttribute copies them, so the
// list later frees only its own copies (ASan would see anything else).
TEST(AttributeListImpl, CallerRowsAreCopiedBeforeAdding) {
  std::u16string name = u"id", type = u"CDATA", value = u"7";
  const unsigned short* rows[] = {U(name.c_str()), U(type.c_str()), U(value.c_str()), nullptr};
  {
    AttributeListImpl list;
    list.setAtts(rows);
    EXPECT_EQ(list.getLength(), 1);
    EXPECT_EQ(list.getValue(0), U(value.c_str()));  // no copy yet
    list.addAttribute(U(u"two"), U(u"2"));
    EXPECT_EQ(list.getLength(), 2);
    EXPECT_NE(list.getValue(0), U(value.c_str()));
    EXPECT_EQ(S(list.getValue(U(u"id"))), u"7");
    value[0] = u'9';
    EXPECT_EQ(S(list.getValue(U(u"id"))), u"7");
    list.setAtts(rows);  // frees the copies, takes the caller's rows again
    EXPECT_EQ(S(list.getValue(U(u"id"))), u"9");
    list.setAtts(nullptr);
    EXPECT_EQ(list.getLength(), 0);
  }
  EXPECT_EQ(rows[0], U(name.c_str()));
}

// A list refilled per element keeps its storage: rows stay intact while the
// storage grows under them, each refill starts empty, and clear() wipes the
// texts it held (values may be secrets; the storage is the list's own, so
// looking at it afterwards is safe).
TEST(AttributeListImpl, RefilledListKeepsRowsAndWipesOnClear) {
  AttributeListImpl list;
  const std::u16string secret = u"correct horse battery staple";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::u16string> values;
    for (int i = 0; i < 40 * (round + 1); ++i) {
      values.push_back(std::u16string(static_cast<size_t>(i % 7 + 1) * 20, u'a' + i % 26));
      list.addAttribute(U(u"attr"), U(values.back().c_str()));
    }
    ASSERT_EQ(list.getLength(), static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(S(list.getValue(static_cast<int>(i))), values[i]);
      EXPECT_EQ(S(list.getName(static_cast<int>(i))), u"attr");
    }
    list.addAttribute(U(u"password"), U(secret.c_str()));
    const unsigned short* held = list.getValue(U(u"password"));
    list.clear();
    EXPECT_EQ(list.getLength(), 0);
    EXPECT_EQ(list.getValue(0), nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(held), secret.size()),
              std::u16string(secret.size(), u'\0'));
  }
  // Caller rows, then own rows again in the kept storage.
  const unsigned short* rows[] = {U(u"id"), U(u"ID"), U(u"7"), nullptr};
  list.setAtts(rows);
  list.addAttribute(U(u"two"), U(u"2"));
  EXPECT_EQ(S(list.getType(0)), u"ID");
  EXPECT_EQ(S(list.getValue(1)), u"2");
  EXPECT_NE(list.getValue(0), rows[2]);
}

TEST(AttributeListExpat, ViewOfPairs) {
  const unsigned short* pairs[] = {U(u"a"), U(u"1"), U(u"b"), U(u"2"), nullptr};
  AttributeListExpat view;
  EXPECT_EQ(view.getLength(), 0);
  EXPECT_EQ(view.getName(0), nullptr);
  view.setAtts(pairs);
  ASSERT_EQ(view.getLength(), 2);
  EXPECT_EQ(S(view.getName(1)), u"b");
  EXPECT_EQ(view.getValue(1), pairs[3]);
  EXPECT_EQ(S(view.getType(0)), u"CDATA");
  EXPECT_EQ(S(view.getType(1)), u"CDATA");
  EXPECT_EQ(view.getType(2), nullptr);
  EXPECT_EQ(view.getType(-1), nullptr);
  EXPECT_EQ(view.getValue(-1), nullptr);
  EXPECT_EQ(S(view.getValue(U(u"a"))), u"1");
  EXPECT_EQ(S(view.getType(U(u"b"))), u"CDATA");
  EXPECT_EQ(view.getType(U(u"A")), nullptr);
  view.setAtts(nullptr);
  EXPECT_EQ(view.getLength(), 0);
}

std::vector<int> drain(InputSourceImpl& src, int count) {
  std::vector<int> reads;
  std::vector<unsigned char> buf(static_cast<size_t>(count));
  for (int i = 0; i < 10; ++i) {
    int n = src.readByteChunk(count, buf.data());
    reads.push_back(n);
    if (n == 0) break;
  }
  return reads;
}

TEST(InputSourceImpl, ChunksOfMemoryStreams) {
  const unsigned char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  InputSourceImpl src;
  EXPECT_EQ(drain(src, 4), std::vector<int>{0});  // nothing set
  src.setByteStream(bytes, 10);
  EXPECT_EQ(drain(src, 4), (std::vector<int>{4, 4, 2, 0}));
  int len = -1;
  EXPECT_EQ(src.getByteStream(&len), bytes);
  EXPECT_EQ(len, 10);

  // A character stream goes out as its bytes in memory order.
  const char16_t text[] = u"abc";
  src.setCharacterStream(U(text), 3);
  EXPECT_EQ(src.getByteStream(&len), nullptr);
  unsigned char buf[8];
  EXPECT_EQ(src.readByteChunk(8, buf), 6);
  EXPECT_EQ(std::memcmp(buf, text, 6), 0);
  EXPECT_EQ(src.readByteChunk(8, buf), 0);
  EXPECT_EQ(src.readByteChunk(-1, buf), 0);
  EXPECT_EQ(src.readByteChunk(8, nullptr), 0);

  src.setPublicId("-//P");
  src.setEncoding(U(u"UTF-16"));
  EXPECT_STREQ(src.getPublicId(), "-//P");
  EXPECT_EQ(S(src.getEncoding()), u"UTF-16");
  src.setPublicId(nullptr);
  EXPECT_EQ(src.getPublicId(), nullptr);
}

TEST(InputSourceImpl, FileBySystemId) {
  testsupport::TempDir dir("sax");
  const std::string path = dir.file("src.bin");
  ASSERT_TRUE(testsupport::writeFile(path, "0123456789"));

  InputSourceImpl src;
  src.setSystemId(path.c_str());
  EXPECT_STREQ(src.getSystemId(), path.c_str());
  // Once the file has ended it is not read again from its start.
  EXPECT_EQ(drain(src, 4), (std::vector<int>{4, 4, 2, 0}));
  EXPECT_EQ(drain(src, 4), std::vector<int>{0});
  // Exactly divisible: the short read is the empty one.
  src.setSystemId(path.c_str());
  EXPECT_EQ(drain(src, 5), (std::vector<int>{5, 5, 0}));
  // Left open half way: the destructor closes it.
  src.setSystemId(path.c_str());
  unsigned char buf[3];
  EXPECT_EQ(src.readByteChunk(3, buf), 3);

  InputSourceImpl missing;
  missing.setSystemId("/nonexistent-folder/none.xml");
  EXPECT_EQ(drain(missing, 4), std::vector<int>{0});
}

TEST(LocatorImpl, CopiesItsTexts) {
  std::u16string sys = u"file.xml";
  LocatorImpl a(U(u"-//P"), U(sys.c_str()), 3, 7);
  sys[0] = u'X';
  EXPECT_EQ(S(a.getSystemId()), u"file.xml");
  LocatorImpl b(a);
  a.setSystemId(nullptr);
  a.setLineNumber(9);
  EXPECT_EQ(a.getSystemId(), nullptr);
  EXPECT_EQ(S(b.getSystemId()), u"file.xml");
  EXPECT_EQ(S(b.getPublicId()), u"-//P");
  EXPECT_EQ(b.getLineNumber(), 3);
  EXPECT_EQ(b.getColumnNumber(), 7);
  LocatorImpl empty;
  EXPECT_EQ(empty.getPublicId(), nullptr);
  EXPECT_EQ(empty.getLineNumber(), 0);
}

TEST(SAXExceptions, MessagesAndOwnedLocator) {
  SAX::SAXException* plain = new SAXExceptionImpl(U(u"boom"));
  EXPECT_EQ(S(plain->getMessage()), u"boom");
  EXPECT_EQ(dynamic_cast<SAX::SAXParseException*>(plain), nullptr);
  plain->destroy();
  SAX::SAXException* none = new SAXExceptionImpl(nullptr);
  EXPECT_EQ(none->getMessage(), nullptr);
  none->destroy();

  SAXParseExceptionImpl* impl = new SAXParseExceptionImpl(U(u"bad"));
  SAX::SAXParseException* pe = impl;
  SAX::SAXException* asPlain = pe;
  EXPECT_EQ(S(asPlain->getMessage()), u"bad");
  EXPECT_EQ(asPlain->getSAXExceptionImpl(), pe->getSAXParseExceptionImpl());
  EXPECT_EQ(dynamic_cast<SAX::SAXParseException*>(asPlain), pe);
  EXPECT_EQ(pe->getLocator(), nullptr);
  pe->setLocator(new LocatorImpl(nullptr, nullptr, 2, 5));
  EXPECT_EQ(pe->getLocator()->getColumnNumber(), 5);
  // Replacing the locator releases the old one (LeakSanitizer checks it);
  // storing the same pointer again keeps it alive.
  pe->setLocator(new LocatorImpl(nullptr, nullptr, 3, 7));
  pe->setLocator(pe->getLocator());
  EXPECT_EQ(pe->getLocator()->getLineNumber(), 3);
  asPlain->destroy();  // also destroys the locator
}

}  // namespace
