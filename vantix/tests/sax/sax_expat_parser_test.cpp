// SAXexpatParser: events, input paths, errors, handler failures and the
// protections expat keeps.
#include "vantix/sax_expat_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "testsupport/u16.h"

namespace {

// Changes the pointer type and nothing else, so that u"" literals fit the 16-bit text parameters
// of the SAX interfaces. No copy is made.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

using testsupport::TempDir;
using testsupport::writeFile;

// 16-bit text for logs: ASCII as is, newline as \n, anything else as \uXXXX.
std::string narrow(const unsigned short* s, int n = -1) { return testsupport::escaped(s, n); }

std::string message(SAX::SAXException* e) { return e == nullptr ? "<none>" : narrow(e->getMessage()); }

// Logs every event as text (adjacent character events joined) and can fail
// at a chosen event in one of several ways.
class Recorder : public SAX::DocumentHandler, public SAX::DTDHandler, public SAX::ErrorHandler {
 public:
  // Return hands the exception back as the callback's result and ThrowSAX throws the same kind of
  // object. ThrowParse throws a SAXParseExceptionImpl pointer, and ThrowForeign something that is
  // no SAX exception at all.
  enum Fail { None, Return, ThrowSAX, ThrowParse, ThrowForeign };

  // The event is matched as a prefix of the log entry, so "start(b" picks the first element whose
  // name begins with b. The word "chars" is special: it picks the next characters call. Just one
  // event fails, because event() clears the mode.
  void failAt(const std::string& event, Fail how) {
    failEvent = event;
    mode = how;
  }
  // Pending text is flushed first, otherwise character data at the very end of the log would be
  // missing. A second call gives the same string, as nothing is pending by then.
  std::string text() {
    flushChars();
    std::string all;
    for (const std::string& e : log) all += (all.empty() ? "" : " ") + e;
    return all;
  }

  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator* l) override { locator = l; }
  SAX::SAXException* startDocument() override { return event("startDoc"); }
  SAX::SAXException* endDocument() override { return event("endDoc"); }
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override {
    std::string e = "start(" + narrow(name);
    for (int i = 0; i < atts->getLength(); ++i)
      e += " " + narrow(atts->getName(i)) + "=" + narrow(atts->getValue(i));
    return event(e + ")");
  }
  SAX::SAXException* endElement(const unsigned short* name) override {
    return event("end(" + narrow(name) + ")");
  }
  // Expat may report one run of text in several pieces, so they are collected and logged as one
  // entry when the next event comes. To fail here, event() is called with an empty string: it
  // flushes the collected text and adds no entry of its own.
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override {
    chars += narrow(text + start, length);
    if (failEvent == "chars") return event("");
    return nullptr;
  }
  SAX::SAXException* ignorableWhitespace(const unsigned short*, int, int) override {
    return event("ignorable");
  }
  SAX::SAXException* processingInstruction(const unsigned short* target,
                                           const unsigned short* data) override {
    return event("pi(" + narrow(target) + "|" + narrow(data) + ")");
  }
  SAX::SAXException* comment(const unsigned short* text) override {
    return event("comment(" + narrow(text) + ")");
  }
  // Keeps the flag so that a test can see that registering the handler switched its exceptions on.
  int enableExceptions(int flag) override { return exceptionsEnabled = flag; }

  void* getDTDHandlerImpl() override { return this; }
  SAX::SAXException* notationDecl(const unsigned short* name, const unsigned short* publicId,
                                  const unsigned short* systemId) override {
    return event("notation(" + narrow(name) + "|" + narrow(publicId) + "|" + narrow(systemId) + ")");
  }
  SAX::SAXException* unparsedEntityDecl(const unsigned short* name, const unsigned short* publicId,
                                        const unsigned short* systemId,
                                        const unsigned short* notationName) override {
    return event("unparsed(" + narrow(name) + "|" + narrow(publicId) + "|" + narrow(systemId) +
                 "|" + narrow(notationName) + ")");
  }

  void* getErrorHandlerImpl() override { return this; }
  // Warnings and errors go into the same log as the events, so an unexpected one breaks the
  // comparison with the expected string.
  void warning(SAX::SAXParseException*) override { log.push_back("warning"); }
  void error(SAX::SAXParseException*) override { log.push_back("error"); }
  // Stores the pointer without taking ownership; the exception goes on to the caller, who destroys
  // it. The call is counted but left out of the log.
  void fatalError(SAX::SAXParseException* e) override {
    fatal = e;
    ++fatalCalls;
  }

  SAX::Locator* locator = nullptr;
  SAX::SAXParseException* fatal = nullptr;
  int fatalCalls = 0;
  int exceptionsEnabled = 0;
  void* failure = nullptr;  // the failing object, as getSAXExceptionImpl() gives it

 private:
  void flushChars() {
    if (!chars.empty()) log.push_back("chars(" + chars + ")");
    chars.clear();
  }
  // Common end of the logging callbacks: flushes pending text, logs the entry, then returns null
  // or fails in the chosen way. The entry is logged before the failure, so the expected strings
  // end with the failing event itself.
  SAX::SAXException* event(const std::string& e) {
    flushChars();
    if (!e.empty()) log.push_back(e);
    // A named event fails on a prefix match. The empty string sent by characters() cannot match
    // "chars" as a prefix, hence the extra condition.
    if (mode == None || (e.rfind(failEvent, 0) != 0 && !(e.empty() && failEvent == "chars")))
      return nullptr;
    Fail how = mode;
    // Cleared before anything is thrown, so a Recorder that is called again afterwards, for
    // instance for endDocument, does not fail a second time.
    mode = None;
    switch (how) {
      case ThrowForeign:
        throw std::runtime_error("handler broke");
      case ThrowParse: {
        SAXParseExceptionImpl* pe = new SAXParseExceptionImpl(U(u"handler parse error"));
        failure = pe->getSAXParseExceptionImpl();
        // The static type of the pointer decides which catch clauses match: this one goes out as
        // SAXParseExceptionImpl*, the one below as SAX::SAXException*.
        throw pe;
      }
      default: {
        SAX::SAXException* x = new SAXExceptionImpl(U(u"handler said stop"));
        failure = x->getSAXExceptionImpl();
        if (how == ThrowSAX) throw x;
        return x;
      }
    }
  }

  std::vector<std::string> log;
  std::string chars;
  std::string failEvent;
  Fail mode = None;
};

enum class Path { Bytes, Chars, File };

const char* pathName(Path p) {
  return p == Path::Bytes ? "byte stream" : p == Path::Chars ? "character stream" : "file";
}

// Parses doc (UTF-8) through one of the three input paths.
SAX::SAXException* parseVia(SAXexpatParser& parser, Path path, const std::string& doc) {
  // The source, the converted text and the folder are declared outside the switch because they
  // must live until parse() has returned. A returned exception belongs to the caller.
  InputSourceImpl src;
  testsupport::u16string text;
  TempDir dir("sax");
  switch (path) {
    case Path::Bytes:
      src.setByteStream(reinterpret_cast<const unsigned char*>(doc.data()),
                        static_cast<int>(doc.size()));
      break;
    case Path::Chars:
      text = testsupport::u16(doc);
      src.setCharacterStream(text.c_str(), static_cast<int>(text.size()));
      break;
    case Path::File:
      EXPECT_TRUE(writeFile(dir.file("doc.xml"), doc));
      src.setSystemId(dir.file("doc.xml").c_str());
      break;
  }
  return parser.parse(&src);
}

struct EventCase {
  const char* doc;
  const char* events;
};

// Expected logs are in Recorder's notation: &amp;&lt; arrives joined as &<, a missing public id
// prints as null, and a character beyond 16 bits appears as its two surrogates. A line break after
// the root element gives no event. The entry with the notations is also used by its index, 3, so
// new rows belong at the end.
const EventCase kEventCases[] = {
    {"<a x=\"1\" y='2'>hi<b/>&amp;&lt;</a>",
     "startDoc start(a x=1 y=2) chars(hi) start(b) end(b) chars(&<) end(a) endDoc"},
    {"<a><![CDATA[<x>&]]>t</a>", "startDoc start(a) chars(<x>&t) end(a) endDoc"},
    {"<?xml version=\"1.0\"?>\n<!--c1--><?t d e?><a><!--c2--></a>",
     "startDoc comment(c1) pi(t|d e) start(a) comment(c2) end(a) endDoc"},
    {"<!DOCTYPE a [<!NOTATION gif PUBLIC \"-//G\" \"gif.exe\"><!NOTATION png SYSTEM \"png.exe\">"
     "<!ENTITY pic SYSTEM \"p.gif\" NDATA gif><!ENTITY pub PUBLIC \"-//E\" \"e.gif\" NDATA png>]><a/>",
     "startDoc notation(gif|-//G|gif.exe) notation(png|null|png.exe) unparsed(pic|null|p.gif|gif) "
     "unparsed(pub|-//E|e.gif|png) start(a) end(a) endDoc"},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>",
     "startDoc start(a) chars(\\u00E9\\u20AC\\uD83D\\uDE00) end(a) endDoc"},
    {"<!DOCTYPE a [<!ENTITY e \"ent\"><!ATTLIST a d CDATA \"dflt\">]><a>&e;&#x41;</a>",
     "startDoc start(a d=dflt) chars(entA) end(a) endDoc"},
    {"<a>\n  <b>t</b>\n</a>\n",
     "startDoc start(a) chars(\\n  ) start(b) chars(t) end(b) chars(\\n) end(a) endDoc"},
};

TEST(SAXexpatParser, EventsOnEveryInputPath) {
  SAXexpatParser parser;  // one parser for all: each parse starts afresh
  for (Path path : {Path::Bytes, Path::Chars, Path::File}) {
    for (const EventCase& c : kEventCases) {
      SCOPED_TRACE(std::string(pathName(path)) + ": " + c.doc);
      // A fresh Recorder for each parse, registered again in all three roles, keeps one document's
      // log from running into the next while the parser itself is reused.
      Recorder rec;
      parser.setDocumentHandler(&rec);
      parser.setDTDHandler(&rec);
      parser.setErrorHandler(&rec);
      EXPECT_EQ(rec.exceptionsEnabled, 1);
      SAX::SAXException* e = parseVia(parser, path, c.doc);
      EXPECT_EQ(e, nullptr) << message(e);
      if (e != nullptr) e->destroy();
      EXPECT_EQ(rec.text(), c.events);
      EXPECT_NE(rec.locator, nullptr);
      EXPECT_EQ(rec.fatalCalls, 0);
    }
  }
}

// Uses the document with notations and unparsed entities. With no DTD handler set, those four
// entries vanish from the log and the element events stay as they were.
TEST(SAXexpatParser, WithoutDTDHandlerDeclarationsAreSkipped) {
  SAXexpatParser parser;
  Recorder rec;
  parser.setDocumentHandler(&rec);
  EXPECT_EQ(parseVia(parser, Path::Bytes, kEventCases[3].doc), nullptr);
  EXPECT_EQ(rec.text(), "startDoc start(a) end(a) endDoc");
}

// A source whose byte stream is offered as well as its character stream.
class BothStreams : public InputSourceImpl {
 public:
  // This stream is the unfinished document <x>. If the parser preferred bytes over characters, the
  // parse would fail and no element c would be logged.
  unsigned char* getByteStream(int* length) override {
    *length = 3;
    return const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("<x>"));
  }
};

TEST(SAXexpatParser, EncodingsOfInMemoryStreams) {
  SAXexpatParser parser;
  Recorder rec;
  parser.setDocumentHandler(&rec);

  BothStreams both;
  std::u16string text = u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><c>\u00e9</c>";
  both.setCharacterStream(U(text.c_str()), static_cast<int>(text.size()));
  EXPECT_EQ(parser.parse(&both), nullptr);
  EXPECT_EQ(rec.text(), "startDoc start(c) chars(\\u00E9) end(c) endDoc");

  // A byte stream in the encoding the source names, and without it.
  const unsigned char latin[] = {'<', 'a', '>', 0xE9, '<', '/', 'a', '>'};
  Recorder named;
  parser.setDocumentHandler(&named);
  InputSourceImpl src;
  src.setByteStream(latin, sizeof latin);
  // Byte 0xE9 is a whole character in ISO-8859-1, and nothing in the document says so; the name
  // set on the source is all the parser has to go by.
  src.setEncoding(U(u"ISO-8859-1"));
  EXPECT_EQ(parser.parse(&src), nullptr);
  EXPECT_EQ(named.text(), "startDoc start(a) chars(\\u00E9) end(a) endDoc");

  Recorder unnamed;
  parser.setDocumentHandler(&unnamed);
  InputSourceImpl plain;
  // With no encoding named, expat takes the bytes as UTF-8. There 0xE9 opens a three-byte
  // sequence, and the < that follows cannot continue it, so the token is invalid.
  plain.setByteStream(latin, sizeof latin);
  SAX::SAXException* e = parser.parse(&plain);
  EXPECT_EQ(message(e), "not well-formed (invalid token)");
  if (e != nullptr) e->destroy();
}

struct ErrorCase {
  const char* doc;
  const char* message;
  int line, column;  // of the last event before the error
};

TEST(SAXexpatParser, MalformedInputGivesParseException) {
  const ErrorCase cases[] = {
      {"<a>", "no element found", 1, 0},
      {"<a>\n<b>\n</a>", "mismatched tag", 2, 3},
      {"", "no element found", 0, 0},
      {"<a></a><b/>", "junk after document element", 1, 3},
      {"<a b='1' b='2'/>", "duplicate attribute", 0, 0},
      {"<a>&undefined;</a>", "undefined entity", 1, 0},
      {"<a>\xFF</a>", "not well-formed (invalid token)", 1, 0},
  };
  SAXexpatParser parser;
  // Both ways of reporting must give the same exception, so the checks below are shared: a thrown
  // error is caught into e, a returned one assigned to it. If nothing is thrown, e stays null and
  // the assertion ends the test.
  for (bool throwing : {false, true}) {
    parser.enableExceptions(throwing ? 1 : 0);
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(std::string(throwing ? "thrown: " : "returned: ") + c.doc);
      Recorder rec;
      parser.setDocumentHandler(&rec);
      parser.setErrorHandler(&rec);
      SAX::SAXException* e = nullptr;
      if (throwing) {
        try {
          parseVia(parser, Path::Bytes, c.doc);
          ADD_FAILURE() << "nothing thrown";
        } catch (SAX::SAXParseException* pe) {
          e = pe;
        }
      } else {
        e = parseVia(parser, Path::Bytes, c.doc);
      }
      ASSERT_NE(e, nullptr);
      SAX::SAXParseException* pe = dynamic_cast<SAX::SAXParseException*>(e);
      ASSERT_NE(pe, nullptr);
      EXPECT_EQ(message(e), c.message);
      EXPECT_EQ(rec.fatal, pe);  // the error handler saw the same object first
      EXPECT_EQ(rec.fatalCalls, 1);
      ASSERT_NE(pe->getLocator(), nullptr);
      EXPECT_NE(pe->getLocator(), rec.locator);  // a copy, owned by the error
      EXPECT_EQ(pe->getLocator()->getLineNumber(), c.line);
      EXPECT_EQ(pe->getLocator()->getColumnNumber(), c.column);
      // The last "endDoc" must sit exactly 6 characters, its own length, before the end of the
      // log. Unlike an error from a handler, a parse error is still followed by endDocument.
      EXPECT_EQ(rec.text().rfind("endDoc"), rec.text().size() - 6);  // still told the end
      // Whether returned or thrown, the exception is the caller's to destroy, and the locator copy
      // it holds goes with it.
      e->destroy();
    }
  }
}

// Reads the parser's locator inside events (or not), in endDocument, in
// fatalError and after the parse, and can fail at its n-th event.
class PositionRecorder : public SAX::DocumentHandler, public SAX::ErrorHandler {
 public:
  // Events are counted from 1, so 0 stands for a run in which no event fails.
  PositionRecorder(bool readInEvents, int failAtEvent)
      : readInEvents(readInEvents), failAtEvent(failAtEvent) {}

  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator* l) override { locator = l; }
  SAX::SAXException* startDocument() override { return nullptr; }
  SAX::SAXException* endDocument() override {
    atEnd = where();
    return nullptr;
  }
  SAX::SAXException* startElement(const unsigned short*, SAX::AttributeList*) override { return event(); }
  SAX::SAXException* endElement(const unsigned short*) override { return event(); }
  SAX::SAXException* characters(const unsigned short*, int, int) override { return event(); }
  SAX::SAXException* ignorableWhitespace(const unsigned short*, int, int) override { return event(); }
  SAX::SAXException* processingInstruction(const unsigned short*, const unsigned short*) override {
    return event();
  }
  SAX::SAXException* comment(const unsigned short*) override { return event(); }
  int enableExceptions(int flag) override { return flag; }

  void* getErrorHandlerImpl() override { return this; }
  void warning(SAX::SAXParseException*) override {}
  void error(SAX::SAXParseException*) override {}
  void fatalError(SAX::SAXParseException* e) override {
    // Reads two locators at the same moment: the parser's live one and the copy carried by the
    // exception. The chunked run sets the expected value for both.
    inFatal = where();
    copied = std::to_string(e->getLocator()->getLineNumber()) + ":" +
             std::to_string(e->getLocator()->getColumnNumber());
  }

  // Everything seen, as text.
  std::string text() {
    std::string all = inEvents + "| end " + atEnd + " fatal " + inFatal + " copy " + copied;
    // Reads the locator once more after the parse has returned, so the parser must still be alive
    // when text() is called.
    return all + " after " + where();
  }

 private:
  // Uses the locator without a null check, so the parser has to hand it over before the first
  // callback that reads it.
  std::string where() {
    return std::to_string(locator->getLineNumber()) + ":" + std::to_string(locator->getColumnNumber());
  }
  // The position is read before the failure is made, so the failing event's own position is part
  // of the result.
  SAX::SAXException* event() {
    ++events;
    if (readInEvents) inEvents += where() + " ";
    if (events == failAtEvent) return new SAXExceptionImpl(U(u"stop"));
    return nullptr;
  }

  bool readInEvents;
  int failAtEvent;
  int events = 0;
  SAX::Locator* locator = nullptr;
  // A dash marks a callback that never came, which keeps it apart from a real position such as
  // 0:0.
  std::string inEvents, atEnd = "-", inFatal = "-", copied = "-";
};

// A source offered only chunk by chunk, as a stream that is not in memory.
class ChunksOnly : public InputSourceImpl {
 public:
  // Reporting no stream in memory leaves the parser with the chunk reads inherited from
  // InputSourceImpl, although the test sets the same data on this source as on the plain one.
  unsigned char* getByteStream(int* length) override {
    *length = 0;
    return nullptr;
  }
  const unsigned short* getCharacterStream(int* length) override {
    *length = 0;
    return nullptr;
  }
};

// An in-memory document is parsed without finding positions until the
// locator is read; what it gives must be what following every event gives
// (chunked input): inside events, at the end, for a parse error and after
// a handler stopped the parse.
TEST(SAXexpatParser, PositionsFoundWhenReadAreThoseOfEveryEvent) {
  // The documents mix what makes positions hard to find afterwards: the three kinds of line end, a
  // byte order mark, characters of several bytes, a line break inside an entity's text and in a
  // CDATA section, and four malformed documents.
  const char* docs[] = {
      "<?xml version='1.0'?>\r\n<a>\r\n <b x='1'>t&amp;x</b>\r\n <!--c-->\r\n <?p d?>\n</a>\n<!--t-->\n",
      "\xEF\xBB\xBF<a>\xC3\xA9\n\xF0\x9F\x98\x80<b/>\r<c/>\r\r\n</a>",
      "<!DOCTYPE a [<!ENTITY e \"x\ny\"><!NOTATION n SYSTEM \"n\">]>\n<a>&e;<![CDATA[q\nr]]>&#10;z</a>",
      "<a>\n<b>\n</a>",
      "<a>text\n  <b></b>\n",
      "<a></a>\n<b/>",
      "<a b='1' b='2'/>",
  };
  SAXexpatParser parser;
  for (const char* doc : docs) {
    for (bool inEvents : {true, false}) {
      // Runs with no failure, a failure at the first event and one at the third. With two ways of
      // reading the locator and two kinds of stream, each document gives 12 combinations, and each
      // of them is parsed twice.
      for (int failAt : {0, 1, 3}) {
        for (bool chars : {false, true}) {
          SCOPED_TRACE(std::string(doc) + (inEvents ? " read in events" : "") + " fail at " +
                       std::to_string(failAt) + (chars ? " as characters" : " as bytes"));
          testsupport::u16string text = testsupport::u16(doc);
          // Takes the source by reference so that both kinds go through identical steps. The
          // result is built while the parser is still alive, because text() reads the locator
          // after the parse.
          auto run = [&](InputSourceImpl& src) {
            if (chars) {
              src.setCharacterStream(text.c_str(), static_cast<int>(text.size()));
            } else {
              src.setByteStream(reinterpret_cast<const unsigned char*>(doc),
                                static_cast<int>(strlen(doc)));
            }
            PositionRecorder rec(inEvents, failAt);
            parser.setDocumentHandler(&rec);
            parser.setErrorHandler(&rec);
            SAX::SAXException* e = parser.parse(&src);
            if (e != nullptr) e->destroy();
            return rec.text();
          };
          InputSourceImpl inMemory;
          ChunksOnly chunked;
          // No position is written out as a number here. The chunked run is the reference, and
          // both runs give one string, so a difference shows which reading went wrong.
          EXPECT_EQ(run(inMemory), run(chunked));
        }
      }
    }
  }
}

struct FailureCase {
  const char* at;
  Recorder::Fail how;
  const char* events;
};

// A handler's error stops the events at once, skips endDocument and is
// returned (or thrown) as it is, without locator and without fatalError.
TEST(SAXexpatParser, HandlerErrorsStopTheParse) {
  // One small document that reaches a notation, elements, text and a processing instruction, so a
  // single string serves as input for a failure at each of them.
  const char* doc = "<!DOCTYPE a [<!NOTATION n SYSTEM \"n\">]><a><b>x</b><?p?><c/></a>";
  const FailureCase cases[] = {
      {"start(b", Recorder::Return, "startDoc notation(n|null|n) start(a) start(b)"},
      {"start(b", Recorder::ThrowSAX, "startDoc notation(n|null|n) start(a) start(b)"},
      {"start(b", Recorder::ThrowParse, "startDoc notation(n|null|n) start(a) start(b)"},
      {"chars", Recorder::Return, "startDoc notation(n|null|n) start(a) start(b) chars(x)"},
      {"end(b", Recorder::ThrowSAX, "startDoc notation(n|null|n) start(a) start(b) chars(x) end(b)"},
      {"pi(", Recorder::Return, "startDoc notation(n|null|n) start(a) start(b) chars(x) end(b) pi(p|)"},
      {"notation", Recorder::ThrowSAX, "startDoc notation(n|null|n)"},
      {"startDoc", Recorder::Return, "startDoc"},
      {"endDoc", Recorder::ThrowSAX,
       "startDoc notation(n|null|n) start(a) start(b) chars(x) end(b) pi(p|) start(c) end(c) end(a) "
       "endDoc"},
  };
  for (Path path : {Path::Bytes, Path::Chars, Path::File}) {
    for (bool throwing : {false, true}) {
      for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::string(pathName(path)) + (throwing ? " thrown " : " returned ") + c.at +
                     " mode " + std::to_string(c.how));
        // Each case gets its own parser, so a stopped parse cannot influence the next case.
        SAXexpatParser parser;
        // This setting alone decides how the caller gets the error; whether the handler returned
        // or threw it makes no difference. A handler's returned error is thrown when it is on, and
        // a thrown one is returned when it is off.
        parser.enableExceptions(throwing ? 1 : 0);
        Recorder rec;
        parser.setDocumentHandler(&rec);
        parser.setDTDHandler(&rec);
        parser.setErrorHandler(&rec);
        rec.failAt(c.at, c.how);
        SAX::SAXException* e = nullptr;
        try {
          e = parseVia(parser, path, doc);
          EXPECT_FALSE(throwing);
        } catch (SAX::SAXException* x) {
          EXPECT_TRUE(throwing);
          e = x;
        }
        ASSERT_NE(e, nullptr);
        // Compares identity, not text: the very object made by the handler must come out, neither
        // copied nor wrapped in a parse exception.
        EXPECT_EQ(e->getSAXExceptionImpl(), rec.failure);
        EXPECT_EQ(rec.fatalCalls, 0);
        EXPECT_EQ(rec.text(), c.events);
        e->destroy();
      }
    }
  }
}

// Anything else a handler throws never unwinds through expat: from an
// in-memory source it reaches the caller unchanged once expat has returned;
// from chunked reading it becomes the parser's own read error.
TEST(SAXexpatParser, ForeignExceptionsFromHandlers) {
  const char* doc = "<a><b>x</b><c/></a>";
  for (Path path : {Path::Bytes, Path::Chars}) {
    SAXexpatParser parser;
    Recorder rec;
    parser.setDocumentHandler(&rec);
    rec.failAt("start(b", Recorder::ThrowForeign);
    // The exception passes through although the parser's own exceptions were not switched on,
    // since that setting concerns SAX errors. The log below has no endDoc, so endDocument is
    // skipped here as well.
    EXPECT_THROW(parseVia(parser, path, doc), std::runtime_error);
    EXPECT_EQ(rec.text(), "startDoc start(a) start(b)");
    // The parser is usable afterwards.
    Recorder again;
    // The same parser parses the same document again and must give the full list of events, with
    // nothing left over from the broken parse.
    parser.setDocumentHandler(&again);
    EXPECT_EQ(parseVia(parser, path, doc), nullptr);
    EXPECT_EQ(again.text(), "startDoc start(a) start(b) chars(x) end(b) start(c) end(c) end(a) endDoc");
  }
  SAXexpatParser parser;
  Recorder rec;
  parser.setDocumentHandler(&rec);
  parser.setErrorHandler(&rec);
  rec.failAt("start(b", Recorder::ThrowForeign);
  // Read from a file, the same failure is turned into a parse error: it is returned, fatalError
  // hears of it once, and endDocument follows, so the log ends with endDoc.
  SAX::SAXException* e = parseVia(parser, Path::File, doc);
  EXPECT_EQ(message(e), "SAXexpatParser: an error occurred");
  EXPECT_NE(dynamic_cast<SAX::SAXParseException*>(e), nullptr);
  EXPECT_EQ(rec.fatalCalls, 1);
  EXPECT_EQ(rec.text(), "startDoc start(a) start(b) endDoc");
  if (e != nullptr) e->destroy();
}

// Records the size of every chunk read; can throw on a chosen read.
class CountingSource : public InputSourceImpl {
 public:
  int readByteChunk(int count, unsigned char* buffer) override {
    // The number of finished reads is the index of the current one, so a value of 1 lets the first
    // read succeed and fails the second. The default of -1 matches no read. A read that throws is
    // not recorded.
    if (static_cast<int>(reads.size()) == throwOnRead) throw std::runtime_error("read failed");
    int n = InputSourceImpl::readByteChunk(count, buffer);
    reads.push_back(n);
    return n;
  }
  std::vector<int> reads;
  int throwOnRead = -1;
};

// File sizes around the chunk size, complete and cut short. A document that
// ends on a chunk boundary, or a file that is empty or missing, must still
// be finished: cut short it is an error, never a success.
TEST(SAXexpatParser, ChunkBoundaries) {
  const int K = SAXexpatParser::CHUNK_SIZE;
  // The first size is the smallest with any text: the tags of <r></r> take 7 bytes, which leaves
  // one x.
  const int sizes[] = {8, K - 1, K, K + 1, 2 * K, 3 * K, 3 * K + 1};
  SAXexpatParser parser;
  TempDir dir("sax");
  for (int size : sizes) {
    for (bool complete : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (complete ? " complete" : " cut short"));
      // Cut short, the four bytes of the end tag become four more x, so both variants have exactly
      // the same size and give the same chunk reads.
      std::string doc = "<r>" + std::string(static_cast<size_t>(size - 7), 'x') + (complete ? "</r>" : "xxxx");
      ASSERT_EQ(doc.size(), static_cast<size_t>(size));
      const std::string file = dir.file("chunks.xml");
      ASSERT_TRUE(writeFile(file, doc));
      Recorder rec;
      parser.setDocumentHandler(&rec);
      CountingSource src;
      src.setSystemId(file.c_str());
      SAX::SAXException* e = parser.parse(&src);
      // One full chunk for each whole K, then the remainder. A size of 2 * K gives K, K, 0: the
      // parser learns of the end from a short read, so a file that ends on a boundary costs one
      // extra read that returns 0.
      std::vector<int> expected(static_cast<size_t>(size / K), K);
      expected.push_back(size % K);
      EXPECT_EQ(src.reads, expected);
      if (complete) {
        EXPECT_EQ(e, nullptr) << message(e);
        EXPECT_EQ(rec.text(), "startDoc start(r) chars(" + std::string(static_cast<size_t>(size - 7), 'x') +
                                  ") end(r) endDoc");
      } else {
        EXPECT_EQ(message(e), "no element found");
      }
      if (e != nullptr) e->destroy();
    }
  }

  const struct {
    const char* what;
    bool create;
  } absent[] = {{"empty file", true}, {"missing file", false}};
  for (const auto& a : absent) {
    SCOPED_TRACE(a.what);
    // A folder of its own for each case, so the missing file cannot exist because an earlier case
    // created it.
    TempDir own("sax");
    const std::string file = own.file("absent.xml");
    if (a.create) {
      ASSERT_TRUE(writeFile(file, ""));
    }
    Recorder rec;
    parser.setDocumentHandler(&rec);
    parser.setErrorHandler(&rec);
    CountingSource src;
    src.setSystemId(file.c_str());
    SAX::SAXException* e = parser.parse(&src);
    // In both cases there is one read that returns 0. A missing file is thus reported like an
    // empty one, as a document without an element.
    EXPECT_EQ(src.reads, std::vector<int>{0});
    EXPECT_EQ(message(e), "no element found");
    EXPECT_EQ(rec.fatalCalls, 1);
    if (e != nullptr) e->destroy();
  }
}

TEST(SAXexpatParser, FailingReadBecomesReadError) {
  TempDir dir("sax");
  const std::string file = dir.file("readfail.xml");
  ASSERT_TRUE(writeFile(file, "<r>" + std::string(3 * SAXexpatParser::CHUNK_SIZE, 'x') + "</r>"));
  SAXexpatParser parser;
  Recorder rec;
  parser.setDocumentHandler(&rec);
  CountingSource src;
  src.setSystemId(file.c_str());
  // The first chunk arrives and the second read throws.
  src.throwOnRead = 1;
  SAX::SAXException* e = parser.parse(&src);
  EXPECT_EQ(message(e), "SAXexpatParser: an error occurred");
  // The first chunk holds the 3 bytes of <r> and then CHUNK_SIZE - 3 letters. Those are reported
  // before the failure, and endDocument still follows.
  EXPECT_EQ(rec.text(), "startDoc start(r) chars(" + std::string(SAXexpatParser::CHUNK_SIZE - 3, 'x') +
                            ") endDoc");
  if (e != nullptr) e->destroy();
}

TEST(SAXexpatParser, NoHandlerReadsNothing) {
  SAXexpatParser parser;
  CountingSource src;
  // Parsing a missing file with a handler set gives "no element found", so a null result together
  // with no recorded read shows that the source was not touched.
  src.setSystemId("/nonexistent-folder/none.xml");
  EXPECT_EQ(parser.parse(&src), nullptr);
  EXPECT_TRUE(src.reads.empty());
  Recorder rec;
  parser.setDocumentHandler(&rec);
  // Passing null takes the handler away again. The parse then does nothing, as before, and the
  // Recorder's log stays empty.
  parser.setDocumentHandler(nullptr);
  parser.setDTDHandler(nullptr);
  EXPECT_EQ(parser.parse(&src), nullptr);
  EXPECT_TRUE(src.reads.empty());
  EXPECT_EQ(rec.text(), "");

  // Called while exceptions are still off, so the refusal comes back as a return value that the
  // test destroys.
  SAX::SAXException* e = parser.setLocale(U(u"de"));
  EXPECT_EQ(message(e), "SAXexpatParser::setLocale() not supported");
  e->destroy();
  EXPECT_EQ(parser.enableExceptions(1), 1);
  EXPECT_EQ(parser.getParserImpl(), &parser);
}

TEST(SAXexpatParser, NoExternalEntityIsRead) {
  const std::string data = VANTIX_TEST_DATA;
  // Tries three ways of pulling in a file: the external subset, a general entity and a parameter
  // entity. Since a declaration could be in the part that is not read, &leak; is skipped and gives
  // no error, unlike the undefined entity in a document without a DTD.
  const std::string doc =
      "<!DOCTYPE a SYSTEM \"file://" + data + "/external.dtd\" [\n"
      "<!ENTITY s SYSTEM \"file://" + data + "/secret.txt\">\n"
      "<!ENTITY % p SYSTEM \"file://" + data + "/external.dtd\"> %p;\n"
      "]><a>&s;&leak;</a>";
  for (Path path : {Path::Bytes, Path::File}) {
    SCOPED_TRACE(pathName(path));
    SAXexpatParser parser;
    Recorder rec;
    parser.setDocumentHandler(&rec);
    parser.setDTDHandler(&rec);
    SAX::SAXException* e = parseVia(parser, path, doc);
    EXPECT_EQ(e, nullptr) << message(e);
    if (e != nullptr) e->destroy();
    // The element comes out empty: neither reference adds text, and no declaration reaches the DTD
    // handler.
    EXPECT_EQ(rec.text(), "startDoc start(a) end(a) endDoc");
  }
}

// Counts events cheaply, for the large inputs.
class Counter : public SAX::DocumentHandler {
 public:
  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override { return nullptr; }
  SAX::SAXException* endDocument() override { return nullptr; }
  SAX::SAXException* startElement(const unsigned short*, SAX::AttributeList* atts) override {
    // The current depth is raised before it is compared, so the root counts as 1.
    if (++depth > maxDepth) maxDepth = depth;
    // Attribute values are measured by walking to their terminator, which also shows that a very
    // long value arrives whole.
    for (int i = 0; atts && i < atts->getLength(); ++i) {
      const unsigned short* v = atts->getValue(i);
      while (*v++) ++valueUnits;
    }
    return nullptr;
  }
  SAX::SAXException* endElement(const unsigned short*) override {
    --depth;
    return nullptr;
  }
  SAX::SAXException* characters(const unsigned short*, int, int length) override {
    chars += length;
    return nullptr;
  }
  SAX::SAXException* ignorableWhitespace(const unsigned short*, int, int) override { return nullptr; }
  SAX::SAXException* processingInstruction(const unsigned short*, const unsigned short*) override {
    return nullptr;
  }
  SAX::SAXException* comment(const unsigned short*) override { return nullptr; }
  int enableExceptions(int flag) override { return flag; }

  int depth = 0;
  int maxDepth = 0;
  long long chars = 0;
  long long valueUnits = 0;  // units of all attribute values
};

TEST(SAXexpatParser, BillionLaughsIsRefused) {
  std::string doc = "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
  // Each level refers ten times to the one below, so lol9 would expand to a thousand million
  // copies of a 3-letter text from a document of well under a thousand bytes of declarations per
  // level.
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&lol" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  doc += "]><lolz>&lol9;</lolz>";
  SAXexpatParser parser;
  Counter counter;
  parser.setDocumentHandler(&counter);
  // A parse before: protection holds for a reused parser too.
  EXPECT_EQ(parseVia(parser, Path::Bytes, "<a/>"), nullptr);
  for (Path path : {Path::Bytes, Path::File}) {
    SAX::SAXException* e = parseVia(parser, path, doc);
    EXPECT_EQ(message(e), "limit on input amplification factor (from DTD and entities) breached");
    // The counter is not reset between the two paths, so the bound covers both together. It lies
    // far below the 3,000,000,000 characters of a full expansion.
    EXPECT_LT(counter.chars, 100000000);
    if (e != nullptr) e->destroy();
  }
}

TEST(SAXexpatParser, DeepNesting) {
  const int depth = 100000;
  std::string open, close;
  for (int i = 0; i < depth; ++i) open += "<a>";
  for (int i = 0; i < depth; ++i) close += "</a>";
  SAXexpatParser parser;
  Counter counter;
  parser.setDocumentHandler(&counter);
  // The file is 700,000 bytes, 3 for each start tag and 4 for each end tag. After it the depth
  // must be back at 0, so each start had its end.
  EXPECT_EQ(parseVia(parser, Path::File, open + close), nullptr);
  EXPECT_EQ(counter.maxDepth, depth);
  EXPECT_EQ(counter.depth, 0);
  // The same nesting left open must end in an ordinary parse error as well.
  SAX::SAXException* e = parseVia(parser, Path::Bytes, open);
  EXPECT_EQ(message(e), "no element found");
  if (e != nullptr) e->destroy();
}

// One token of many megabytes (an attribute value, a comment) read from a
// file in chunks: expat is handed ever larger slices while the token stays
// unfinished, so the parse takes time linear in the token. Fed a chunk at a
// time it took minutes; the bound only tells a hang from a parse.
TEST(SAXexpatParser, OneLongTokenDoesNotTakeQuadraticTime) {
  // That is 25,165,824 units. The value is plain ASCII, so the file is only a few bytes longer.
  const size_t units = 24u << 20;
  const std::string value(units, 'v');
  const struct {
    const char* what;
    std::string doc;
    long long valueUnits;
  } cases[] = {
      {"attribute value", "<a v=\"" + value + "\"/>", static_cast<long long>(units)},
      {"comment", "<a><!--" + value + "--></a>", 0},
  };
  SAXexpatParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Counter counter;
    parser.setDocumentHandler(&counter);
    // The steady clock is not moved by changes to the system time. The measured span includes
    // writing the file in parseVia, not just the parse.
    const auto start = std::chrono::steady_clock::now();
    SAX::SAXException* e = parseVia(parser, Path::File, c.doc);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(e, nullptr) << message(e);
    if (e != nullptr) e->destroy();
    EXPECT_EQ(counter.valueUnits, c.valueUnits);
    EXPECT_EQ(counter.maxDepth, 1);
    EXPECT_LT(seconds, 15.0);
  }
  // The last Counter ended with the loop, so the parser is made to forget its pointer.
  parser.setDocumentHandler(nullptr);
}

}  // namespace
