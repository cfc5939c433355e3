// The event operations of the Java-to-native parser, without a machine:
// arrays as the Java side passes them, checked against their length before
// anything is read; handler errors reported and turned into Java
// exceptions.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "jni/sax_bridge.h"
#include "support/sax_recorder.h"

namespace {

using namespace std::string_literals;
using ktdimtest::RecordingHandler;
using ktdimtest::RecordingJavaToNativeSAX;

// A Java char[]: exactly the given units (0 units included).
struct Chars {
  explicit Chars(const std::u16string& s) : units(s.begin(), s.end()) {}
  // The result points into units, so it holds only as long as this object. A temporary Chars lives
  // to the end of the full expression, which is long enough for the call it is passed to. No units
  // give a null pointer with length 0.
  JavaChars get() const {
    return JavaChars{units.empty() ? nullptr : reinterpret_cast<const unsigned short*>(units.data()),
                     static_cast<int>(units.size())};
  }
  std::vector<char16_t> units;
};

// A text with its 0 unit, as every text but character data arrives.
JavaChars z(const std::u16string& s) {
  // Growing the outer vector moves the inner ones but leaves their buffers in place, so pointers
  // handed out earlier stay good. One list per thread means that the concurrent test needs no lock
  // here.
  static thread_local std::vector<std::vector<char16_t>> kept;  // alive for the test
  kept.emplace_back(s.begin(), s.end());
  // The 0 unit counts in the length: z(u"ab") has 3 units and z(u"") has 1.
  kept.back().push_back(0);
  return JavaChars{reinterpret_cast<const unsigned short*>(kept.back().data()),
                   static_cast<int>(kept.back().size())};
}

// One handler takes document, DTD and error events, and the parser writes its Java exceptions to
// that handler's lines. With everything in one list, a test can check the order of events, reports
// and exceptions.
class JavaToNativeSAXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parser.setDocumentHandler(&handler);
    parser.setDTDHandler(&handler);
    parser.setErrorHandler(&handler);
  }
  // Must be declared before lines and parser: both are initialised from handler.lines, and members
  // are destroyed in reverse order, so the parser goes first.
  RecordingHandler handler;
  std::vector<std::string>& lines = handler.lines;
  RecordingJavaToNativeSAX parser{&handler.lines};
};

// The report is the same whichever array was wrong, so all malformed cases can share it.
const std::string kMalformedReport = "fatalError Malformed Java array at Java to native error (null) -1 -1";

TEST_F(JavaToNativeSAXTest, EventsReachTheHandlersWithPackedAttributes) {
  EXPECT_EQ(handler.exceptions, 1);  // switched on by the parser
  parser.startDocument();
  parser.notationDecl(z(u"n"), z(u""), z(u"n.dtd"));
  parser.unparsedEntityDecl(z(u"e"), z(u"p"), z(u"e.bin"), z(u"n"));
  // An empty value: its row is the 0 unit that ends the type. The array may
  // be longer than the packed data.
  parser.startElement(z(u"a"), Chars(u"x\0CDATA\0one\0y\0CDATA\0\0spare"s).get(), 2);
  // Start 2 and length 4 pick units 2 to 5 of the 8, which is "text".
  parser.characters(Chars(u"..text..").get(), 2, 4);
  // A null array is fine here because nothing is asked of it; the empty event still reaches the
  // handler. A null name, by contrast, is refused.
  parser.characters(Chars(u"").get(), 0, 0);
  parser.comment(z(u" c "));
  parser.processingInstruction(z(u"pi"), z(u"d"));
  parser.startElement(z(u"b"), Chars(u"").get(), 0);  // no attributes: empty array, 0
  parser.endElement(z(u"b"));
  // The s suffix keeps the 0 units inside the literal. Without it the string would stop at the
  // first one and hold just k.
  parser.startElement(z(u"c"), Chars(u"k\0T\0v\0"s).get(), 1);  // the row table is reused
  parser.endElement(z(u"c"));
  parser.endElement(z(u"a"));
  parser.endDocument();
  const std::vector<std::string> expected = {"startDocument",
                                             "notationDecl n [] [n.dtd]",
                                             "unparsedEntityDecl e [p] [e.bin] n",
                                             "startElement a x:CDATA=[one] y:CDATA=[]",
                                             "characters [text]",
                                             "characters []",
                                             "comment [ c ]",
                                             "processingInstruction pi [d]",
                                             "startElement b",
                                             "endElement b",
                                             "startElement c k:T=[v]",
                                             "endElement c",
                                             "endElement a",
                                             "endDocument"};
  EXPECT_EQ(lines, expected);
}

TEST_F(JavaToNativeSAXTest, MalformedArraysAreRefusedUnread) {
  struct Case {
    const char* what;
    void (*run)(JavaToNativeSAX&);
  };
  // An attribute takes three rows (name, type, value), so a count of 2 needs 6 where the array has
  // 3. The count 0x55555556 times 3 is 0x100000002, which wraps to 2 in 32 bits and would then
  // seem to fit. Likewise 2 + 0x7fffffff wraps to a negative end in a 32-bit int, which would pass
  // a plain comparison with the length 3.
  static const Case cases[] = {
      {"name without its 0 unit", [](JavaToNativeSAX& p) { p.endElement(Chars(u"abc").get()); }},
      {"null name", [](JavaToNativeSAX& p) { p.endElement(JavaChars{nullptr, 0}); }},
      {"count beyond the array",
       [](JavaToNativeSAX& p) { p.startElement(z(u"a"), Chars(u"x\0T\0v\0"s).get(), 2); }},
      {"count that would overflow the rows",
       [](JavaToNativeSAX& p) { p.startElement(z(u"a"), Chars(u"x\0T\0v\0"s).get(), 0x55555556); }},
      {"negative count", [](JavaToNativeSAX& p) { p.startElement(z(u"a"), Chars(u"").get(), -1); }},
      {"last value without its 0 unit",
       [](JavaToNativeSAX& p) { p.startElement(z(u"a"), Chars(u"x\0T\0vvv"s).get(), 1); }},
      {"characters past the end", [](JavaToNativeSAX& p) { p.characters(Chars(u"abc").get(), 1, 3); }},
      {"negative start", [](JavaToNativeSAX& p) { p.characters(Chars(u"abc").get(), -1, 1); }},
      {"negative length", [](JavaToNativeSAX& p) { p.characters(Chars(u"abc").get(), 0, -1); }},
      {"huge range", [](JavaToNativeSAX& p) { p.characters(Chars(u"abc").get(), 2, 0x7fffffff); }},
      {"comment without its 0 unit", [](JavaToNativeSAX& p) { p.comment(Chars(u"c").get()); }},
      {"data without its 0 unit", [](JavaToNativeSAX& p) { p.processingInstruction(z(u"t"), Chars(u"d").get()); }},
      {"system id without its 0 unit",
       [](JavaToNativeSAX& p) { p.notationDecl(z(u"n"), z(u""), Chars(u"s").get()); }},
      {"notation name without its 0 unit",
       [](JavaToNativeSAX& p) { p.unparsedEntityDecl(z(u"e"), z(u""), z(u"s"), Chars(u"").get()); }},
  };
  for (const Case& c : cases) {
    // The same parser takes every case in turn, so a refused array must also leave it fit for the
    // next call.
    lines.clear();
    c.run(parser);
    // Exactly two lines, the report and then the exception. An event line would mean that the
    // handler had been called with the bad data.
    EXPECT_EQ(lines, (std::vector<std::string>{kMalformedReport, "java Malformed Java array"})) << c.what;
  }
}

TEST_F(JavaToNativeSAXTest, HandlerErrorsBecomeJavaExceptions) {
  for (int exceptions : {1, 0}) {  // thrown, then returned
    lines.clear();
    parser.setDocumentHandler(&handler);
    // Set after the handler is attached, because attaching can change this mode: SetUp leaves it
    // at 1.
    handler.enableExceptions(exceptions);
    handler.failOn = "startElement";
    parser.startElement(z(u"a"), Chars(u"").get(), 0);
    // The event line comes first, as the handler records before it fails. Both ways of failing
    // must give the same three lines.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "startElement a",
                         "fatalError handler failed at startElement at Java to native error (null) -1 -1",
                         "java handler failed at startElement"}));
  }
  // Without an error handler only the Java exception remains.
  lines.clear();
  parser.setErrorHandler(nullptr);
  // The loop's last round left exceptions off, so this error is returned, not thrown.
  handler.failOn = "endDocument";
  parser.endDocument();
  EXPECT_EQ(lines, (std::vector<std::string>{"endDocument", "java handler failed at endDocument"}));
}

TEST_F(JavaToNativeSAXTest, WithoutHandlersEventsAreDropped) {
  // Shares the fixture's lines, so a Java exception would show up there as well as an event.
  RecordingJavaToNativeSAX bare(&lines);
  bare.startDocument();
  bare.startElement(z(u"a"), Chars(u"x\0T\0v\0"s).get(), 1);
  bare.notationDecl(z(u"n"), z(u""), z(u""));
  bare.endDocument();
  EXPECT_TRUE(lines.empty());
  parser.setDTDHandler(nullptr);  // null detaches
  parser.notationDecl(z(u"n"), z(u""), z(u""));
  EXPECT_TRUE(lines.empty());
}

TEST_F(JavaToNativeSAXTest, ParseNeedsAHandlerAndAJavaSource) {
  RecordingJavaToNativeSAX bare(&lines);
  // Without a document handler the parser returns before it looks at the source, so even null is
  // accepted.
  EXPECT_EQ(bare.parse(nullptr), nullptr);  // nothing is read
  InputSourceImpl plain;
  SAX::SAXException* e = parser.parse(&plain);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ktdimtest::narrow(e->getMessage()), "JavaToNativeSAX::parse() Java-side method not found");
  // The receiver owns the exception and must destroy it, whether it was returned or caught.
  e->destroy();
  InputSourceJNI withoutObject(nullptr, nullptr);
  parser.enableExceptions(1);
  SAX::SAXException* thrown = nullptr;
  try {
    // The return value is not looked at: if the error were returned instead of thrown, thrown
    // would stay null and the check below would fail.
    parser.parse(&withoutObject);
  } catch (SAX::SAXException* caught) {
    thrown = caught;
  }
  ASSERT_NE(thrown, nullptr) << "thrown when exceptions are on";
  thrown->destroy();
  parser.enableExceptions(0);
  e = parser.setLocale(nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ktdimtest::narrow(e->getMessage()), "JavaToNativeSAX::setLocale() not supported");
  e->destroy();
}

// Parsers share nothing: one per thread, all at once.
TEST(JavaToNativeSAXThreads, ParsersRunConcurrently) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, and each thread writes only its own element,
  // so no lock is needed. The main thread reads them after the joins.
  std::vector<std::vector<std::string>> results(4);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&results, t] {
      RecordingHandler h;
      RecordingJavaToNativeSAX p(&h.lines);
      p.setDocumentHandler(&h);
      p.setErrorHandler(&h);
      const Chars packed(u"k\0T\0v\0"s);
      // A round gives four lines: the element, the characters, the report and the Java exception.
      // 200 rounds make the 800 checked below, with the first exception at index 3.
      for (int i = 0; i < 200; ++i) {
        p.startElement(z(u"e"), packed.get(), 1);
        p.characters(packed.get(), 0, 1);
        p.endElement(Chars(u"e").get());  // malformed
      }
      results[t] = h.lines;
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) {
    ASSERT_EQ(r.size(), 800u);
    EXPECT_EQ(r[0], "startElement e k:T=[v]");
    EXPECT_EQ(r[1], "characters [k]");
    EXPECT_EQ(r[3], "java Malformed Java array");
  }
}

}  // namespace
