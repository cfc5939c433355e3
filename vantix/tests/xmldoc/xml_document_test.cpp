// XmlDocumentImpl: every held form against every holder operation (result,
// pointer identity, the form held afterwards and who owns it), the caller's
// forms never freed or copied, failed conversions that keep the document,
// handlers detached after parses, encodings and byte orders.
#include "vantix/xml_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xmldoc/dom_to_sax.h"
#include "vantix/stream.h"
#include "vantix/xml_writer.h"
#include "xmldoc_test_util.h"

using namespace xdtest;

namespace {

// The content covers what a conversion could lose: an escaped ampersand in text, quotes inside an
// attribute value, a comment, a processing instruction, an empty element, and characters of two
// bytes (C3 A9) and three bytes (E2 82 AC) in UTF-8. The last one exists in neither ISO-8859-1 nor
// ASCII.
const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<r a=\"1\" b='&quot;q&quot;'><x>t&amp;u</x><!--c--><?p d?><y/>caf\xC3\xA9 \xE2\x82\xAC</r>";

// Reads the holder's fields.
class Probe : public XmlDocumentImpl {
 public:
  using XmlDocumentImpl::XmlDocumentImpl;
  // Spells the held forms as tags in the fixed order B, D, S, I, W, so one string comparison
  // checks both what is held and who owns it. Bytes of the caller's with a parser made by the
  // holder read "B:caller:UTF-8:BE S:expat I:own"; an empty holder gives "". The encoding is
  // printed as stored, so "utf-8" and "UTF-8" stay distinguishable in the expectations.
  std::string state() const {
    std::string s;
    if (bytes) {
      s += std::string("B:") + (weOwnBytes ? "own:" : "caller:") + narrow(encoding) +
           (endian ? ":BE " : ":LE ");
    }
    if (document) s += std::string("D:") + (weOwnDocument ? "own " : "caller ");
    if (parser) s += std::string("S:") + (weOwnParser ? (isExpatParser ? "expat " : "walk ") : "caller ");
    // The source has no ownership flag of its own here: weOwnParser decides for both, which is why
    // a source made without a parser still shows as "I:own".
    if (inputSource) s += std::string("I:") + (weOwnParser ? "own " : "caller ");
    if (xmlWriter) s += "W ";
    if (!s.empty()) s.pop_back();
    return s;
  }
  const void* heldBytes() const { return bytes; }
  const void* heldDocument() const { return document; }
  const void* heldParser() const { return parser; }
  const void* heldSource() const { return inputSource; }
};

// Compares from the document element down, so a differing XML declaration or document type does
// not count. A null document gives "null", which no real tree dumps as.
std::string rootOf(DOM::Document* doc) { return doc ? dump(doc->getDocumentElement()) : "null"; }

// The document element of bytes parsed in the given encoding.
std::string rootOfBytes(const unsigned char* b, int n, const unsigned short* enc) {
  // Parses with a parser and builder of its own, independent of the holder under test. With a null
  // enc no encoding is set on the source, so the bytes must identify themselves. Failures come
  // back as the strings "null" and "parse error", which then fail the comparison with the expected
  // root instead of crashing the test.
  if (!b) return "null";
  DOM::Document* doc = DocumentImpl::newDocument();
  SAXtoDOM builder(doc);
  SAXexpatParser parser;
  parser.setDocumentHandler(&builder);
  InputSourceImpl source;
  source.setByteStream(b, n);
  if (enc) source.setEncoding(enc);
  SAX::SAXException* e = parser.parse(&source);
  std::string r = e ? "parse error" : rootOf(doc);
  if (e) e->destroy();
  doc->destroy();
  return r;
}

// The caller's forms, checked to be untouched after every case.
struct CallerForms {
  // The source set up in the constructor points into this string, so the string must not be
  // changed or the struct copied while the source is in use.
  std::string bytes = kXml;
  DOM::Document* doc = parseXml(kXml);
  DOM::Document* other = parseXml("<other/>");
  SAXexpatParser parser;
  InputSourceImpl source;
  CallerForms() {
    source.setByteStream(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  }
  // Destroys the documents itself, so a holder that had wrongly freed one would cause a second
  // destruction here. A holder using these forms has to be gone before this runs; the tests
  // declare it after the CallerForms or destroy it explicitly.
  ~CallerForms() {
    doc->destroy();
    other->destroy();
  }
  const unsigned char* b() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
  int n() const { return static_cast<int>(bytes.size()); }
  void expectIntact(const std::string& root) {
    EXPECT_EQ(bytes, kXml);
    EXPECT_EQ(rootOf(doc), root);
    EXPECT_EQ(rootOf(other), "<other></other>");
    // The parser still works with a handler of the caller's own, and the
    // holder left no handler of its own behind (a DTD handler would be hit
    // by this document's notation).
    Recorder r;
    // Only the document handler is replaced. The DTD handler is deliberately left as the holder
    // left it, because setting or clearing it here would hide a stale one.
    parser.setDocumentHandler(&r);
    std::string withDtd = "<!DOCTYPE z [<!NOTATION n SYSTEM 'v'>]><z/>";
    InputSourceImpl s;
    s.setByteStream(reinterpret_cast<const unsigned char*>(withDtd.data()),
                    static_cast<int>(withDtd.size()));
    SAX::SAXException* e = parser.parse(&s);
    EXPECT_EQ(e, nullptr);
    if (e) e->destroy();
    // The notation is missing from the expected events because the recorder was not registered for
    // declarations.
    EXPECT_EQ(r.joined(), "startDocument|start z|end z|endDocument|");
    // The recorder is local to this function while the parser lives on, so it is detached before
    // it goes out of scope.
    parser.setDocumentHandler(nullptr);
  }
};

// The values index both kFormNames and the columns of Row::expect, so the three orders must agree.
// kForms is the count and must stay last.
enum Form { kBytes, kDom, kSax, kOwnedDom, kOwnedBytes, kOwnedSax, kWalk, kEmpty, kForms };
const char* const kFormNames[] = {"bytes",       "dom",       "sax",  "owned-dom",
                                  "owned-bytes", "owned-sax", "walk", "empty"};

// Reaches the owned and mixed forms by running the holder's own conversions, so a fault in one of
// those shows up in several rows. The resulting states are: owned-dom "D:own", owned-bytes
// "B:own:UTF-16:LE", owned-sax "B:caller:UTF-8:BE S:expat I:own" and walk "D:caller S:walk". In
// owned-sax it is the parser and source that are owned; the bytes remain the caller's.
std::unique_ptr<Probe> make(Form f, CallerForms& c) {
  int n = 0;
  switch (f) {
    case kBytes:
      return std::make_unique<Probe>(c.b(), c.n(), U(u"UTF-8"), 1);
    case kDom:
      return std::make_unique<Probe>(c.doc);
    case kSax:
      return std::make_unique<Probe>(&c.parser, &c.source);
    case kOwnedDom: {
      auto p = std::make_unique<Probe>(c.b(), c.n(), U(u"UTF-8"), 1);
      p->getDocument();
      return p;
    }
    case kOwnedBytes: {
      auto p = std::make_unique<Probe>(c.doc);
      p->getDocumentBytes(U(u"UTF-16"), 0, &n);
      return p;
    }
    case kOwnedSax: {
      auto p = std::make_unique<Probe>(c.b(), c.n(), U(u"UTF-8"), 1);
      p->getDocumentSAX();
      p->getDocumentInputSource();
      return p;
    }
    case kWalk: {
      auto p = std::make_unique<Probe>(c.doc);
      p->getDocumentSAX();
      return p;
    }
    default:
      return std::make_unique<Probe>();
  }
}

// What an operation gave: "null", "caller" (the caller's own object),
// "held" (what the holder held before), "new"; and a check of the content.
struct Outcome {
  std::string kind;
  std::string content;  // document element of the result, or "" when not checked
  // The default lets classify and the operations fill in two members only; setterOp is the one
  // that names another tree.
  std::string expected = "";  // what content must be; "" for the original's
};

using Op = std::function<Outcome(Probe&, CallerForms&)>;

// The order of the tests matters: when the holder holds the caller's own object, the result equals
// both pointers, and "caller" has to win. "held" therefore means an object the holder had made
// earlier.
Outcome classify(const void* result, const void* caller, const void* held) {
  if (!result) return {"null", ""};
  if (result == caller) return {"caller", ""};
  if (result == held) return {"held", ""};
  return {"new", ""};
}

// Starts n at -1 so that the null case proves the holder wrote 0 itself. A buffer that is returned
// gets parsed in the requested encoding, and the repeated request must yield the same pointer and
// length, which shows that the holder keeps the buffer instead of converting again.
Op bytesOp(const char16_t* enc, int endian) {
  return [enc, endian](Probe& p, CallerForms& c) {
    const void* held = p.heldBytes();
    int n = -1;
    unsigned char* b = p.getDocumentBytes(U(enc), endian, &n);
    Outcome o = classify(b, c.b(), held);
    if (!b) {
      EXPECT_EQ(n, 0);
    } else {
      o.content = rootOfBytes(b, n, U(enc));
      // The same request again gives the same buffer.
      int n2 = 0;
      EXPECT_EQ(p.getDocumentBytes(U(enc), endian, &n2), b);
      EXPECT_EQ(n2, n);
    }
    return o;
  };
}

// The held pointer is read before the call, since the conversion may replace it. Asking twice must
// give the same tree, not a second parse.
Outcome docOp(Probe& p, CallerForms& c) {
  const void* held = p.heldDocument();
  DOM::Document* d = p.getDocument();
  Outcome o = classify(d, c.doc, held);
  if (d) {
    o.content = rootOf(d);
    EXPECT_EQ(p.getDocument(), d);
  }
  return o;
}

// No content is set, so the table checks only identity and state for a parser; what it delivers is
// covered by the write rows.
Outcome saxOp(Probe& p, CallerForms& c) {
  const void* held = p.heldParser();
  SAX::Parser* s = p.getDocumentSAX();
  Outcome o = classify(s, &c.parser, held);
  if (s) {
    EXPECT_EQ(p.getDocumentSAX(), s);
  }
  return o;
}

Outcome sourceOp(Probe& p, CallerForms& c) {
  const void* held = p.heldSource();
  SAX::InputSource* s = p.getDocumentInputSource();
  Outcome o = classify(s, &c.source, held);
  if (s) {
    EXPECT_EQ(p.getDocumentInputSource(), s);
  }
  return o;
}

// The kind is the return value as a string. The output is parsed without a given encoding, so what
// was written has to be readable on its own.
Outcome writeOp(Probe& p, CallerForms&) {
  ByteArrayOutputStream out;
  int r = p.writeDocument(&out, U(u"UTF-8"), 1);
  int n = 0;
  unsigned char* b = out.getBytes(&n);
  return {r ? "1" : "0", r ? rootOfBytes(b, n, nullptr) : ""};
}

// The writer belongs to the holder from getXmlWriter until releaseXmlWriter, which the W tag
// before and after confirms. For the empty holder write() returns 1, unlike writeDocument, which
// returns 0 there; the test on n keeps that empty output from being parsed as a document.
Outcome writerOp(Probe& p, CallerForms&) {
  ByteArrayOutputStream out;
  XmlWriter* w = p.getXmlWriter(&out);
  EXPECT_NE(w, nullptr);
  EXPECT_NE(p.state().find("W"), std::string::npos);
  int r = w->write();
  p.releaseXmlWriter();
  EXPECT_EQ(p.state().find("W"), std::string::npos);
  int n = 0;
  unsigned char* b = out.getBytes(&n);
  return {r ? "1" : "0", r && n ? rootOfBytes(b, n, nullptr) : ""};
}

// Setting a document replaces whatever was held, so each form ends as "D:caller". The content
// expected is that of the other tree, not of kXml.
Outcome setterOp(Probe& p, CallerForms& c) {
  p.setDocument(c.other);
  return {"", rootOf(p.getDocument()), "<other></other>"};
}

// Does nothing on purpose: its row has null expectations, leaving only the holder's destruction
// and the check of the caller's forms.
Outcome noOp(Probe&, CallerForms&) { return {"", ""}; }

struct Row {
  const char* op;
  Op run;
  // Per form: outcome kind, then the state afterwards.
  const char* expect[kForms][2];
};

}  // namespace

TEST(XmlDocumentTest, EveryFormAgainstEveryOperation) {
  // The temporary document is destroyed at the end of this statement; rootOf returns a string, so
  // nothing refers to the tree afterwards.
  const std::string root = rootOf(std::unique_ptr<DOM::Document, void (*)(DOM::Document*)>(
                                      parseXml(kXml), [](DOM::Document* d) { d->destroy(); })
                                      .get());
  // Encoding names match regardless of case, and a match keeps the stored tag: asking for "utf-8"
  // with 5 returns the caller's buffer, still tagged "UTF-8:BE". A new buffer takes the spelling
  // asked for, and 5 counts as big-endian. Endian is ignored when UTF-8 matches but not for
  // UTF-16, so little-endian bytes asked for as big-endian give null. Bytes alone are not
  // converted to another encoding, while the same bytes with a parser and source (owned-sax) are.
  const Row rows[] = {
      {"bytes in the held encoding",
       bytesOp(u"utf-8", 5),
       {{"caller", "B:caller:UTF-8:BE"},
        {"new", "B:own:utf-8:BE"},
        {"new", "B:own:utf-8:BE"},
        {"new", "B:own:utf-8:BE"},
        {"null", "B:own:UTF-16:LE"},
        {"caller", "B:caller:UTF-8:BE S:expat I:own"},
        {"new", "B:own:utf-8:BE"},
        {"null", ""}}},
      {"UTF-8 differing only in endian",
       bytesOp(u"UTF-8", 0),
       {{"caller", "B:caller:UTF-8:BE"},
        {"new", "B:own:UTF-8:LE"},
        {"new", "B:own:UTF-8:LE"},
        {"new", "B:own:UTF-8:LE"},
        {"null", "B:own:UTF-16:LE"},
        {"caller", "B:caller:UTF-8:BE S:expat I:own"},
        {"new", "B:own:UTF-8:LE"},
        {"null", ""}}},
      {"UTF-16 big-endian",
       bytesOp(u"UTF-16", 1),
       {{"null", "B:caller:UTF-8:BE"},
        {"new", "B:own:UTF-16:BE"},
        {"new", "B:own:UTF-16:BE"},
        {"new", "B:own:UTF-16:BE"},
        {"null", "B:own:UTF-16:LE"},
        {"new", "B:own:UTF-16:BE"},
        {"new", "B:own:UTF-16:BE"},
        {"null", ""}}},
      {"UTF-16 little-endian",
       bytesOp(u"utf-16", 0),
       {{"null", "B:caller:UTF-8:BE"},
        {"new", "B:own:utf-16:LE"},
        {"new", "B:own:utf-16:LE"},
        {"new", "B:own:utf-16:LE"},
        {"held", "B:own:UTF-16:LE"},
        {"new", "B:own:utf-16:LE"},
        {"new", "B:own:utf-16:LE"},
        {"null", ""}}},
      {"getDocument",
       docOp,
       {{"new", "D:own"},
        {"caller", "D:caller"},
        {"new", "D:own"},
        {"held", "D:own"},
        {"new", "D:own"},
        {"new", "D:own"},
        {"caller", "D:caller S:walk"},
        {"null", ""}}},
      {"getDocumentSAX",
       saxOp,
       {{"new", "B:caller:UTF-8:BE S:expat"},
        {"new", "D:caller S:walk"},
        {"caller", "S:caller I:caller"},
        {"new", "D:own S:walk"},
        {"new", "B:own:UTF-16:LE S:expat"},
        {"held", "B:caller:UTF-8:BE S:expat I:own"},
        {"held", "D:caller S:walk"},
        {"null", ""}}},
      {"getDocumentInputSource",
       sourceOp,
       {{"new", "B:caller:UTF-8:BE I:own"},
        {"new", "D:caller I:own"},
        {"caller", "S:caller I:caller"},
        {"new", "D:own I:own"},
        {"new", "B:own:UTF-16:LE I:own"},
        {"held", "B:caller:UTF-8:BE S:expat I:own"},
        {"new", "D:caller S:walk I:own"},
        {"null", ""}}},
      {"writeDocument",
       writeOp,
       {{"1", "B:caller:UTF-8:BE S:expat I:own"},
        {"1", "D:caller"},
        {"1", "S:caller I:caller"},
        {"1", "D:own"},
        {"1", "B:own:UTF-16:LE S:expat I:own"},
        {"1", "B:caller:UTF-8:BE S:expat I:own"},
        {"1", "D:caller S:walk"},
        {"0", ""}}},
      {"getXmlWriter, write, releaseXmlWriter",
       writerOp,
       {{"1", "B:caller:UTF-8:BE S:expat I:own"},
        {"1", "D:caller"},
        {"1", "S:caller I:caller"},
        {"1", "D:own"},
        {"1", "B:own:UTF-16:LE S:expat I:own"},
        {"1", "B:caller:UTF-8:BE S:expat I:own"},
        {"1", "D:caller S:walk"},
        {"1", ""}}},
      {"setDocument",
       setterOp,
       {{"", "D:caller"},
        {"", "D:caller"},
        {"", "D:caller"},
        {"", "D:caller"},
        {"", "D:caller"},
        {"", "D:caller"},
        {"", "D:caller"},
        {"", "D:caller"}}},
      {"destruction", noOp, {}},
  };
  for (const Row& row : rows) {
    for (int f = 0; f < kForms; ++f) {
      SCOPED_TRACE(std::string(row.op) + " on " + kFormNames[f]);
      // Each case gets fresh caller forms, because operations install handlers on the caller's
      // parser and a leftover must be traced to the case that caused it.
      CallerForms caller;
      std::unique_ptr<Probe> holder = make(static_cast<Form>(f), caller);
      Outcome o = row.run(*holder, caller);
      if (row.expect[f][0]) {
        EXPECT_EQ(o.kind, row.expect[f][0]);
        EXPECT_EQ(holder->state(), row.expect[f][1]);
      }
      if (!o.content.empty()) {
        EXPECT_EQ(o.content, o.expected.empty() ? root : o.expected);
      }
      // Released through the interface, as hosts do.
      XmlDocument* asInterface = holder.release();
      // The caller's forms are examined only after the holder is gone, so damage done by its
      // destructor is caught as well as damage done by the operation.
      XmlDocument_destroy(asInterface);
      caller.expectIntact(root);
    }
  }
}

TEST(XmlDocumentTest, FailedConversionKeepsTheDocument) {
  CallerForms caller;
  const std::string root = rootOf(caller.doc);
  {
    // An unknown encoding: nothing changes.
    XmlDocumentImpl h(caller.doc);
    // A non-zero start shows that a failed conversion sets the length to 0. The valid request
    // further down then proves that the holder can still convert after the failure.
    int n = 7;
    EXPECT_EQ(h.getDocumentBytes(U(u"EBCDIC"), 1, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(h.getDocument(), caller.doc);
    unsigned char* b = h.getDocumentBytes(U(u"UTF-8"), 1, &n);
    EXPECT_EQ(rootOfBytes(b, n, nullptr), root);
  }
  {
    // Owned DOM: an unknown encoding keeps the owned tree.
    XmlDocumentImpl h(caller.b(), caller.n(), U(u"UTF-8"), 1);
    // The holder owns this tree, so the pointer stays usable only while the holder keeps it.
    // Dumping it after the refused conversion would touch freed memory if the tree had been
    // dropped too early.
    DOM::Document* d = h.getDocument();
    ASSERT_NE(d, nullptr);
    int n = 0;
    EXPECT_EQ(h.getDocumentBytes(U(u"no-such"), 1, &n), nullptr);
    EXPECT_EQ(h.getDocument(), d);
    EXPECT_EQ(rootOf(d), root);
  }
}

TEST(XmlDocumentTest, FailedParseThenWriteTouchesNoFreedHandler) {
  // A declaration before the error: the parser reports it to whatever DTD
  // handler it still has when the document is written after the failed parse.
  const std::string bad = "<!DOCTYPE r [<!NOTATION n SYSTEM 'v'>]><r><open></r>";
  // The holder refers to this buffer without copying it, as the pointer comparisons below show, so
  // the string has to outlive the holder.
  XmlDocumentImpl h(reinterpret_cast<const unsigned char*>(bad.data()),
                    static_cast<int>(bad.size()), U(u"UTF-8"), 1);
  EXPECT_EQ(h.getDocument(), nullptr);
  int n = 0;
  // The bytes stay, for the same encoding.
  EXPECT_EQ(h.getDocumentBytes(U(u"UTF-8"), 1, &n),
            reinterpret_cast<const unsigned char*>(bad.data()));
  EXPECT_EQ(n, static_cast<int>(bad.size()));
  ByteArrayOutputStream out;
  EXPECT_EQ(h.writeDocument(&out, U(u"UTF-8"), 1), 0);
  // A conversion to another encoding fails and keeps the bytes as well.
  EXPECT_EQ(h.getDocumentBytes(U(u"UTF-16"), 1, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(h.getDocumentBytes(U(u"UTF-8"), 1, &n),
            reinterpret_cast<const unsigned char*>(bad.data()));
  EXPECT_EQ(h.getDocument(), nullptr);
}

TEST(XmlDocumentTest, DocumentsWithDeclarationsConvertAndWrite) {
  const std::string xml = "<!DOCTYPE r [<!NOTATION n SYSTEM 'v'><!ENTITY e SYSTEM 'f' NDATA n>]>"
                          "<r>x</r>";
  XmlDocumentImpl h(reinterpret_cast<const unsigned char*>(xml.data()),
                    static_cast<int>(xml.size()), U(u"UTF-8"), 1);
  // Makes the holder create its parser first, so that the document is then built while a parser is
  // already held.
  h.getDocumentSAX();
  DOM::Document* d = h.getDocument();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dump(d), "<!DOCTYPE r E(e,null,f,n) N(n,null,v)><r>[x]</r>");
  // Walked back through the holder's DOMtoSAX into a recorder.
  Recorder r;
  SAX::Parser* p = h.getDocumentSAX();
  p->setDocumentHandler(&r);
  p->setDTDHandler(&r);
  ASSERT_EQ(p->parse(h.getDocumentInputSource()), nullptr);
  // The walk reports entities before notations, although the source text declares the notation
  // first. The order comes from the document type in the tree, not from the original text.
  EXPECT_EQ(r.joined(),
            "startDocument|entity e null f n|notation n null v|start r|chars x|end r|endDocument|");
  p->setDTDHandler(nullptr);
  ByteArrayOutputStream out;
  EXPECT_EQ(h.writeDocument(&out, U(u"UTF-8"), 1), 1);
}

TEST(XmlDocumentTest, EncodingsRoundTrip) {
  struct Case {
    const char16_t* encoding;
    int endian;
    // Only the UTF-16 outputs begin with a byte order mark, FE FF for big-endian and FF FE for
    // little-endian; the others begin directly with the XML declaration.
    const char* starts;  // first bytes of the output
  };
  const Case cases[] = {
      {u"UTF-8", 1, "<?xml"},          {u"UTF-16", 1, "\xFE\xFF"}, {u"UTF-16", 0, "\xFF\xFE"},
      {u"ISO-8859-1", 1, "<?xml"},     {u"US-ASCII", 1, "<?xml"},  {u"ASCII", 1, "<?xml"},
  };
  CallerForms caller;
  const std::string root = rootOf(caller.doc);
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(U(c.encoding)) + (c.endian ? " BE" : " LE"));
    XmlDocumentImpl fromDom(caller.doc);
    int n = 0;
    unsigned char* b = fromDom.getDocumentBytes(U(c.encoding), c.endian, &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), std::string(c.starts).size()), c.starts);
    // Bytes tagged with their encoding come back as the same tree.
    XmlDocument* fromBytes = XmlDocument_newFromBytes(b, n, U(c.encoding), c.endian);
    // For ISO-8859-1 and ASCII the trees can only match if characters outside the encoding were
    // written as character references. The buffer is still owned by fromDom, which outlives this
    // second holder.
    EXPECT_EQ(rootOf(fromBytes->getDocument()), root);
    XmlDocument_destroy(fromBytes);
  }
}

// A document a little longer than a power of two reaches expat in two
// calls from the holder (a smaller copy in expat's buffer): the tree is the
// one a single call gives, also with a long token where the calls meet, and
// a fault in either part is still a fault.
TEST(XmlDocumentTest, DocumentsJustOverAPowerOfTwoGiveTheSameTree) {
  // Returns exactly size bytes. A row takes at most 35 bytes here, so stopping 40 short never
  // overshoots; spaces then fill up to size - 6, and the closing tag takes the last 6. The long
  // element is added once: rows are shorter than the 100-byte window past the middle, so one must
  // end inside it, and the token then carries the size far beyond it.
  auto make = [](size_t size, size_t longToken) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qel>";
    for (int i = 0; xml.size() + 40 < size; ++i) {
      xml += "<a n=\"" + std::to_string(i) + "\">t\xC3\xA9xt &amp; " + std::to_string(i) + "</a>\n";
      if (longToken && xml.size() > size / 2 && xml.size() < size / 2 + 100) {
        xml += "<long v=\"" + std::string(longToken, 'v') + "\"/>";
      }
    }
    while (xml.size() + 6 < size) xml += " ";
    return xml + "</qel>";
  };
  struct Case {
    size_t size;
    size_t longToken;
  };
  const Case cases[] = {{128 * 1024 + 7, 0},       {256 * 1024 + 5000, 0}, {1024 * 1024 + 20, 0},
                        {128 * 1024 + 1000, 30000}, {1024 * 1024 + 77, 9000}};
  for (const Case& c : cases) {
    for (size_t cut : {size_t(0), size_t(1), size_t(2)}) {
      std::string xml = make(c.size, c.longToken);
      SCOPED_TRACE(std::to_string(xml.size()) + " bytes, long token " +
                   std::to_string(c.longToken) + ", cut " + std::to_string(cut));
      // cut 1: unclosed at the end; cut 2: a fault near the start.
      if (cut == 1) xml.resize(xml.size() - 3);
      // The prolog and root tag take 44 bytes, so offset 60 is the "a" of the first "&amp;"; the
      // text becomes "&<mp;", which is not well-formed.
      if (cut == 2) xml[60] = '<';
      DocPtr one(parseXml(xml));
      XmlDocument* h = XmlDocument_newFromBytes(reinterpret_cast<const unsigned char*>(xml.data()),
                                                static_cast<int>(xml.size()), U(u"UTF-8"), 1);
      DOM::Document* two = h->getDocument();
      // Both ways must agree on success or failure first; trees are compared only when both parses
      // succeeded. The holder owns its tree, so it is dumped before the holder is destroyed.
      EXPECT_EQ(two != nullptr, one != nullptr);
      if (one && two) {
        EXPECT_EQ(dump(two), dump(one.get()));
      }
      XmlDocument_destroy(h);
    }
  }
}

TEST(XmlDocumentTest, BytesInAnotherEncodingNeedTheDocumentFirst) {
  CallerForms caller;
  XmlDocument* h = XmlDocument_newFromBytes(caller.b(), caller.n(), U(u"UTF-8"), 1);
  int n = 5;
  // With plain bytes held, a request for another encoding does not parse them on its own account.
  // Once getDocument has replaced them by a tree, the same request succeeds.
  EXPECT_EQ(h->getDocumentBytes(U(u"UTF-16"), 1, &n), nullptr);
  EXPECT_EQ(n, 0);
  ASSERT_NE(h->getDocument(), nullptr);
  unsigned char* b = h->getDocumentBytes(U(u"UTF-16"), 1, &n);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[1], 0xFF);
  // The DOM went with the conversion; a new tree is parsed from the bytes.
  DOM::Document* again = h->getDocument();
  EXPECT_EQ(rootOf(again), rootOf(caller.doc));
  XmlDocument_destroy(h);
}

TEST(XmlDocumentTest, ParserWithoutSourceConvertsAndWrites) {
  // A parser that reads from elsewhere, as the wire decoder does.
  CallerForms caller;
  DOMtoSAX walker(caller.doc);
  const std::string root = rootOf(caller.doc);
  {
    // The inner scope ends the holder before the walker is used again, so the checks that follow
    // see what the holder left behind.
    XmlDocumentImpl h(&walker, nullptr);
    EXPECT_EQ(h.getDocumentInputSource(), nullptr);
    ByteArrayOutputStream out;
    EXPECT_EQ(h.writeDocument(&out, U(u"UTF-8"), 1), 1);
    int n = 0;
    unsigned char* b = out.getBytes(&n);
    EXPECT_EQ(rootOfBytes(b, n, nullptr), root);
    // This comes after the write because building the document replaces the parser form; the
    // writer and the builder each get their own run of the walker.
    DOM::Document* d = h.getDocument();
    EXPECT_EQ(rootOf(d), root);
  }
  // The walker was neither deleted nor left with the holder's handlers.
  Recorder r;
  walker.setDocumentHandler(&r);
  // A DOMtoSAX walks its tree and needs no source, so null is accepted here.
  EXPECT_EQ(walker.parse(nullptr), nullptr);
  EXPECT_EQ(r.events.front(), "startDocument");
}

TEST(XmlDocumentTest, UnparsableSAXFormGivesNoDocument) {
  struct Throwing : DOMtoSAX {
    Throwing() : DOMtoSAX(nullptr) {}
    // Throws an int, not a SAXException, so the holder has to cope with exceptions of foreign
    // types too: getDocument gives null and the parser stays held.
    SAX::SAXException* parse(SAX::InputSource*) override { throw 42; }
  } thrower;
  XmlDocumentImpl h(&thrower, nullptr);
  EXPECT_EQ(h.getDocument(), nullptr);
  EXPECT_NE(h.getDocumentSAX(), nullptr);

  const std::string bad = "<a><b></a>";
  XmlDocumentImpl fromBytes(reinterpret_cast<const unsigned char*>(bad.data()),
                            static_cast<int>(bad.size()), nullptr, 1);
  EXPECT_EQ(fromBytes.getDocument(), nullptr);
  // The endian flag differs as well, 1 when the bytes were given and 0 when they are asked for,
  // and the buffer is still returned.
  int n = 0;
  // A null encoding name matches a request without one.
  EXPECT_EQ(fromBytes.getDocumentBytes(nullptr, 0, &n),
            reinterpret_cast<const unsigned char*>(bad.data()));
}

TEST(XmlDocumentTest, SettersGivenTheHoldersOwnFormsKeepThem) {
  CallerForms caller;
  XmlDocumentImpl h(caller.b(), caller.n(), U(u"UTF-8"), 1);
  DOM::Document* d = h.getDocument();
  h.setDocument(d);  // its own tree: kept, not destroyed first
  EXPECT_EQ(h.getDocument(), d);
  SAX::Parser* p = h.getDocumentSAX();
  // Parser and source are both the holder's own here, so the setter must recognise them before it
  // releases its old forms.
  h.setDocumentSAX(p, h.getDocumentInputSource());
  EXPECT_EQ(h.getDocumentSAX(), p);
  int n = 0;
  // This conversion drops the tree and the parser, so d and p must not be used from here on.
  unsigned char* b = h.getDocumentBytes(U(u"UTF-16"), 1, &n);
  h.setDocumentBytes(b, n, U(u"UTF-16"), 1);
  EXPECT_EQ(h.getDocumentBytes(U(u"UTF-16"), 1, &n), b);
  EXPECT_EQ(rootOf(h.getDocument()), rootOf(caller.doc));
}

TEST(XmlDocumentTest, FactoryEdgeCases) {
  XmlDocument_destroy(nullptr);
  // The length of 10 has no meaning without a buffer: the holder counts as empty and reports 0.
  XmlDocument* empty = XmlDocument_newFromBytes(nullptr, 10, U(u"UTF-8"), 1);
  int n = 3;
  EXPECT_EQ(empty->getDocumentBytes(U(u"UTF-8"), 1, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(empty->getDocument(), nullptr);
  EXPECT_EQ(empty->getXmlDocumentImpl(), static_cast<XmlDocumentImpl*>(empty));
  XmlDocument_destroy(empty);
  XmlDocument* none = XmlDocument_newFromSAX(nullptr, nullptr);
  EXPECT_EQ(none->getDocumentSAX(), nullptr);
  ByteArrayOutputStream out;
  // With nothing held, the write fails with 0 before the null encoding name could matter to the
  // result.
  EXPECT_EQ(none->writeDocument(&out, nullptr, 1), 0);
  XmlDocument_destroy(none);
  XmlDocument* nodom = XmlDocument_newFromDOM(nullptr);
  EXPECT_EQ(nodom->getDocument(), nullptr);
  XmlDocument_destroy(nodom);
}
