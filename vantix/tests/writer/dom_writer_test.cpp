// DOMWriter: declaration and DOCTYPE forms, node kinds, indentation and
// xml:space, settings, and what the writer refuses to write.
#include "vantix/dom_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vantix/dom_impl.h"
#include "writer_test_util.h"

using namespace wtest;

namespace {

// A document that lives for one test; name checks off so that the tests can
// build nodes the factory would refuse.
struct Doc {
  DOM::Document* doc = DocumentImpl::newDocument();
  Doc() { static_cast<DocumentImpl*>(doc->getDocumentImpl())->setCheckNames(false); }
  ~Doc() { doc->destroy(); }

  DOM::Element* element(const char16_t* name, DOM::Node* parent = nullptr) {
    DOM::Element* e = doc->createElement(W(name).c_str());
    (parent != nullptr ? parent : doc)->appendChild(e);
    return e;
  }
  DOM::Node* text(const char16_t* data, DOM::Node* parent) {
    ustring d = W(data);
    return parent->appendChild(doc->createTextNode(d.c_str(), 0, static_cast<int>(d.size())));
  }
  DOM::Node* cdata(const char16_t* data, DOM::Node* parent) {
    ustring d = W(data);
    return parent->appendChild(
        doc->createCDATASection(d.c_str(), 0, static_cast<int>(d.size())));
  }
  DOM::Node* pi(const char16_t* target, const char16_t* data, DOM::Node* parent) {
    return parent->appendChild(
        doc->createProcessingInstruction(W(target).c_str(), W(data).c_str()));
  }
  DOM::Node* comment(const char16_t* data, DOM::Node* parent) {
    return parent->appendChild(doc->createComment(W(data).c_str()));
  }
  void attr(DOM::Element* e, const char16_t* name, const char16_t* value) {
    e->setAttribute(W(name).c_str(), W(value).c_str());
  }
};

struct Result {
  int rc;
  std::string bytes;
};

// Writes node to a byte stream; `setup` adjusts the writer first. The
// declaration is off unless setup turns it on.
Result writeNode(DOM::Node* node, const std::function<void(DOMWriter&)>& setup = nullptr) {
  ByteArrayOutputStream out;
  DOMWriter w(node, &out);
  w.setWriteDeclaration(0);
  if (setup) setup(w);
  int rc = w.write();
  return {rc, bytesOf(out)};
}

TEST(DOMWriter, DeclarationForms) {
  struct Case {
    const char16_t* encoding;
    bool standalone;
    const char* expected;
  } cases[] = {
      {nullptr, false, "<?xml version=\"1.0\"?><a/>"},
      {u"", false, "<?xml version=\"1.0\"?><a/>"},
      {u"UTF-8", false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {u"us-ascii", true, "<?xml version=\"1.0\" encoding=\"us-ascii\" standalone=\"yes\"?><a/>"},
      {nullptr, true, "<?xml version=\"1.0\" standalone=\"yes\"?><a/>"},
  };
  for (const Case& c : cases) {
    Doc d;
    d.element(u"a");
    Result r = writeNode(d.doc, [&](DOMWriter& w) {
      w.setWriteDeclaration(1);
      if (c.encoding != nullptr) w.setEncoding(W(c.encoding).c_str());
      w.setStandalone(c.standalone);
    });
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.bytes, c.expected);
  }
}

TEST(DOMWriter, DoctypeForms) {
  struct Case {
    const char16_t* publicId;
    const char16_t* systemId;
    bool withDoctypeNode;
    int rc;
    const char* expected;
  } cases[] = {
      {nullptr, u"qel.dtd", false, 1, "<!DOCTYPE qel SYSTEM \"qel.dtd\" ><qel/>"},
      {u"-//T//DTD qel//EN", u"qel.dtd", false, 1,
       "<!DOCTYPE qel PUBLIC \"-//T//DTD qel//EN\" \"qel.dtd\" ><qel/>"},
      {u"", u"qel.dtd", false, 1, "<!DOCTYPE qel SYSTEM \"qel.dtd\" ><qel/>"},
      {u"-//T//EN", u"", false, 1, "<qel/>"},
      {u"-//T//EN", nullptr, false, 1, "<qel/>"},
      {nullptr, u"say\"x\".dtd", false, 1, "<!DOCTYPE qel SYSTEM 'say\"x\".dtd' ><qel/>"},
      {u"it's", u"s", false, 1, "<!DOCTYPE qel PUBLIC \"it's\" \"s\" ><qel/>"},
      {nullptr, u"s", true, 1, "<!DOCTYPE typed SYSTEM \"s\" ><qel/>"},
      // Refused: an identifier that would end its literal early, a public id
      // with a character a PUBLIC literal cannot hold.
      {nullptr, u"x' [<!ENTITY e \"v\">]><!--", false, 0, ""},
      {u"a\"b", u"s", false, 0, ""},
  };
  for (const Case& c : cases) {
    Doc d;
    if (c.withDoctypeNode)
      static_cast<DocumentImpl*>(d.doc->getDocumentImpl())->createDocumentType(W(u"typed").c_str());
    d.element(u"qel");
    Result r = writeNode(d.doc, [&](DOMWriter& w) {
      if (c.publicId != nullptr) w.setDoctypePublic(W(c.publicId).c_str());
      if (c.systemId != nullptr) w.setDoctypeSystem(W(c.systemId).c_str());
    });
    EXPECT_EQ(r.rc, c.rc) << c.expected;
    EXPECT_EQ(r.bytes, c.expected);
  }
}

TEST(DOMWriter, DoctypeNeedsAName) {
  Doc d;  // no element and no document type: no DOCTYPE
  d.comment(u"c", d.doc);
  Result r = writeNode(d.doc, [](DOMWriter& w) { w.setDoctypeSystem(W(u"s").c_str()); });
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.bytes, "<!--c-->");
}

TEST(DOMWriter, NodeKinds) {
  Doc d;
  DOM::Element* a = d.element(u"a");
  d.attr(a, u"x", u"1");
  d.attr(a, u"y", u"\"");
  d.element(u"empty", a);
  DOM::Element* t = d.element(u"t", a);
  d.text(u"", t);  // an empty text still makes a start and end tag
  d.text(u"x<y", a);
  d.cdata(u"c]]>d", a);
  d.pi(u"go", u"now", a);
  d.pi(u"bare", u"", a);
  d.comment(u" note ", a);
  a->appendChild(d.doc->createEntityReference(W(u"ent").c_str()));  // writes nothing
  Result r = writeNode(d.doc);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.bytes,
            "<a x=\"1\" y='\"'><empty/><t></t>x&lt;y<![CDATA[c]]]]><![CDATA[>d]]>"
            "<?go now?><?bare?><!-- note --></a>");

  // A fragment writes its children; a lone attribute its own form.
  DOM::DocumentFragment* f = d.doc->createDocumentFragment();
  d.text(u"one ", f);
  d.element(u"two", f);
  EXPECT_EQ(writeNode(f).bytes, "one <two/>");
  f->destroy();
  EXPECT_EQ(writeNode(a->getAttributeNode(W(u"x").c_str())).bytes, " x=\"1\"");
}

TEST(DOMWriter, TextWithoutEscaping) {
  Doc d;
  DOM::Element* a = d.element(u"a");
  d.text(u"<b>&amp;</b>", a);
  Result r = writeNode(d.doc, [](DOMWriter& w) { w.setDisableTextEscaping(1); });
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.bytes, "<a><b>&amp;</b></a>");
}

// The indented form, byte for byte: a holds an empty b and a c with text.
TEST(DOMWriter, Indentation) {
  struct Case {
    const char* name;
    std::function<void(Doc&)> build;
    const char* expected;
  } cases[] = {
      {"plain",
       [](Doc& d) {
         DOM::Element* a = d.element(u"a");
         d.element(u"b", a);
         d.text(u"x", d.element(u"c", a));
       },
       "\n<a>\n\t<b/>\n\t<c>x</c>\n</a>"},
      {"preserve",
       [](Doc& d) {
         DOM::Element* a = d.element(u"a");
         DOM::Element* p = d.element(u"p", a);
         d.attr(p, u"xml:space", u"preserve");
         d.element(u"b", d.element(u"q", p));
         d.element(u"after", a);
       },
       "\n<a>\n\t<p xml:space=\"preserve\"><q><b/></q></p>\n\t<after/>\n</a>"},
      {"default inside preserve",
       [](Doc& d) {
         DOM::Element* a = d.element(u"a");
         d.attr(a, u"xml:space", u"preserve");
         DOM::Element* q = d.element(u"q", a);
         d.attr(q, u"xml:space", u"default");
         d.element(u"b", q);
       },
       "\n<a xml:space=\"preserve\"><q xml:space=\"default\">\n\t\t<b/>\n\t</q></a>"},
      {"mixed content",
       [](Doc& d) {
         DOM::Element* a = d.element(u"a");
         d.text(u"t", a);
         d.element(u"b", a);
         d.comment(u"c", a);
       },
       "\n<a>t<b/>\n\t<!--c-->\n</a>"},
      {"prolog",
       [](Doc& d) {
         d.pi(u"p", u"d", d.doc);
         d.comment(u"c", d.doc);
         d.element(u"a");
       },
       "\n<?p d?>\n<!--c-->\n<a/>"},
  };
  for (const Case& c : cases) {
    Doc d;
    c.build(d);
    Result r = writeNode(d.doc, [](DOMWriter& w) { w.setIndent(1); });
    EXPECT_EQ(r.rc, 1) << c.name;
    EXPECT_EQ(r.bytes, c.expected) << c.name;
  }
}

// "]]" and ">" in adjacent text nodes still make no "]]>"; a surrogate pair
// split across two text nodes is one character.
TEST(DOMWriter, AdjacentTextNodes) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
    int rc;
    const char* expected;
  } cases[] = {
      {u"x]]", u">y", 1, "<r>x]]&gt;y</r>"},
      {u"]", u"]>", 1, "<r>]]&gt;</r>"},
      {u"a\xD83D", u"\xDE00" u"b", 1, "<r>a&#x1F600;b</r>"},
      {u"a\xD83D", u"b", 0, "<r>a"},
  };
  for (const Case& c : cases) {
    Doc d;
    DOM::Element* r = d.element(u"r");
    d.text(c.first, r);
    d.text(c.second, r);
    Result res = writeNode(d.doc);
    EXPECT_EQ(res.rc, c.rc) << c.expected;
    EXPECT_EQ(res.bytes, c.expected);
    if (c.rc == 1) {
      EventRecorder ev;
      EXPECT_TRUE(parseBytes(res.bytes, ev)) << res.bytes;
    }
  }
  // Half a pair before markup or at the very end is refused too.
  Doc d;
  DOM::Element* r = d.element(u"r");
  d.text(u"\xD83D", r);
  d.element(u"e", r);
  EXPECT_EQ(writeNode(d.doc).rc, 0);
  Doc d2;
  d2.text(u"\xD83D", d2.element(u"r"));
  EXPECT_EQ(writeNode(d2.doc).rc, 0);
}

// Content that would inject markup or cannot be read back is refused: write()
// gives 0 and nothing after the offending node is written.
TEST(DOMWriter, RefusesWhatIsNotXml) {
  struct Case {
    const char* what;
    std::function<void(Doc&, DOM::Element*)> add;
  } cases[] = {
      {"element name", [](Doc& d, DOM::Element* r) { d.element(u"a b=\"x\"><c", r); }},
      {"empty element name", [](Doc& d, DOM::Element* r) { d.element(u"", r); }},
      {"attribute name", [](Doc& d, DOM::Element* r) { d.attr(d.element(u"e", r), u"x=\"1\" y", u"v"); }},
      {"attribute value", [](Doc& d, DOM::Element* r) { d.attr(d.element(u"e", r), u"x", u"\uFFFF"); }},
      {"comment -->", [](Doc& d, DOM::Element* r) { d.comment(u"x --><evil/><!-- ", r); }},
      {"comment --", [](Doc& d, DOM::Element* r) { d.comment(u"a--b", r); }},
      {"comment ending in -", [](Doc& d, DOM::Element* r) { d.comment(u"a-", r); }},
      {"pi data ?>", [](Doc& d, DOM::Element* r) { d.pi(u"t", u"x?><evil/>", r); }},
      {"pi target xml", [](Doc& d, DOM::Element* r) { d.pi(u"XmL", u"v", r); }},
      {"pi target not a name", [](Doc& d, DOM::Element* r) { d.pi(u"a b", u"v", r); }},
      {"control character", [](Doc& d, DOM::Element* r) { d.text(u"a\u0001b", r); }},
      {"lone low surrogate", [](Doc& d, DOM::Element* r) { d.text(u"\xDC00", r); }},
      {"cdata", [](Doc& d, DOM::Element* r) { d.cdata(u"\uFFFE", r); }},
  };
  for (const Case& c : cases) {
    Doc d;
    DOM::Element* r = d.element(u"r");
    d.element(u"before", r);
    c.add(d, r);
    d.element(u"after", r);
    Result res = writeNode(d.doc);
    EXPECT_EQ(res.rc, 0) << c.what;
    EXPECT_EQ(res.bytes.rfind("<r><before/>", 0), 0u) << c.what << ": " << res.bytes;
    EXPECT_EQ(res.bytes.find("after"), std::string::npos) << c.what << ": " << res.bytes;
    EXPECT_EQ(res.bytes.find("evil"), std::string::npos) << c.what << ": " << res.bytes;
  }
}

TEST(DOMWriter, RefusesBadEncodingNameInDeclaration) {
  Doc d;
  d.element(u"a");
  ByteArrayOutputStream out;
  EncodingStreamWriter text(&out, W(u"UTF-8").c_str());
  DOMWriter w(d.doc, &text);  // the caller's writer: the name is only written
  w.setEncoding(W(u"x\"?><evil/><?x y=\"").c_str());
  EXPECT_EQ(w.write(), 0);
  EXPECT_EQ(bytesOf(out), "");
}

TEST(DOMWriter, DepthLimit) {
  for (int levels : {DOMWriter::MAX_DEPTH, DOMWriter::MAX_DEPTH + 1}) {
    Doc d;
    DOM::Node* parent = d.doc;
    for (int i = 0; i < levels; ++i) parent = d.element(u"n", parent);
    Result r = writeNode(d.doc);
    EXPECT_EQ(r.rc, levels <= DOMWriter::MAX_DEPTH ? 1 : 0) << levels;
  }
}

TEST(DOMWriter, UnknownEncoding) {
  Doc d;
  d.element(u"a");
  ByteArrayOutputStream out;
  DOMWriter w(d.doc, &out);
  w.setEncoding(W(u"UTF8").c_str());
  EXPECT_EQ(w.write(), 0);
  EXPECT_EQ(out.getDataSize(), 0);
  EXPECT_EQ(ustring(w.getEncoding()), W(u"UTF8"));
  w.setEncoding(W(u"utf-8").c_str());
  EXPECT_EQ(w.write(), 1);
  EXPECT_EQ(ustring(w.getEncoding()), W(u"UTF-8"));  // the encoder's own name
  EXPECT_EQ(bytesOf(out), "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>");
}

TEST(DOMWriter, SettingsAndRepeatedWrites) {
  Doc d;
  d.text(u"\u20AC", d.element(u"a"));
  ByteArrayOutputStream out;
  DOMWriter w(d.doc, &out);
  EXPECT_EQ(w.getWriteDeclaration(), 1);
  EXPECT_EQ(w.getEndian(), 1);
  EXPECT_EQ(w.getEncoding(), nullptr);
  EXPECT_EQ(w.getXmlWriterImpl(), static_cast<void*>(&w));
  w.setIndent(5);
  EXPECT_EQ(w.getIndent(), 1);
  w.setWriteDeclaration(0);
  w.setEncoding(W(u"UTF-16").c_str());
  w.setEndian(0);
  ASSERT_EQ(w.write(), 1);
  EXPECT_EQ(bytesOf(out), std::string("\xFF\xFE\n\0<\0a\0>\0\xAC\x20<\0/\0a\0>\0", 20));
  // A second write starts again at level 0; the encoder writes no second mark.
  ASSERT_EQ(w.write(), 1);
  EXPECT_EQ(out.getDataSize(), 38);
  w.setDoctypeSystem(W(u"s").c_str());
  w.setDoctypePublic(W(u"p").c_str());
  EXPECT_EQ(ustring(w.getDoctypeSystem()), W(u"s"));
  EXPECT_EQ(ustring(w.getDoctypePublic()), W(u"p"));
  w.setDoctypePublic(nullptr);
  EXPECT_EQ(w.getDoctypePublic(), nullptr);
}

// Characters the encoding cannot represent become references in text and
// attribute values; in a name the encoder's exception passes out.
TEST(DOMWriter, UnrepresentableCharacters) {
  Doc d;
  DOM::Element* a = d.element(u"a");
  d.attr(a, u"v", u"\u00E9");
  d.text(u"\u00E9\U0001F600", a);
  Result r = writeNode(d.doc, [](DOMWriter& w) { w.setEncoding(W(u"US-ASCII").c_str()); });
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.bytes, "<a v=\"&#xE9;\">&#xE9;&#x1F600;</a>");

  Doc n;
  n.element(u"\u00E9l\u00E8ve");
  ByteArrayOutputStream out;
  DOMWriter w(n.doc, &out);
  w.setEncoding(W(u"US-ASCII").c_str());
  try {
    w.write();
    ADD_FAILURE() << "no exception";
  } catch (CharEncodingException* e) {
    EXPECT_EQ(e->getValue(), 0xE9u);
    delete e;
  }
}

// A stream that does not take all the bytes makes write() fail, also when
// the writer is used again.
TEST(DOMWriter, ShortWriteFails) {
  Doc d;
  DOM::Element* a = d.element(u"a");
  for (int i = 0; i < 50; ++i) d.text(u"0123456789", a);
  ShortStream out(100);
  DOMWriter w(d.doc, &out);
  EXPECT_EQ(w.write(), 0);
  EXPECT_EQ(out.bytes.size(), 100u);
  EXPECT_EQ(w.write(), 0);
  EXPECT_EQ(out.bytes.size(), 100u);

  ShortStream roomy(1 << 20);
  DOMWriter ok(d.doc, &roomy);
  EXPECT_EQ(ok.write(), 1);
}

TEST(DOMWriter, NothingToWriteTo) {
  Doc d;
  d.element(u"a");
  DOMWriter w(d.doc, static_cast<OutputStream*>(nullptr));
  EXPECT_EQ(w.write(), 0);
}

}  // namespace

namespace {

// The text writer itself: a stream that takes fewer bytes than it is given
// marks the writer failed, and nothing more is sent after the gap.
TEST(EncodingStreamWriterFailure, ShortWriteIsSticky) {
  ShortStream out(3);
  EncodingStreamWriter w(&out, W(u"UTF-8").c_str());
  w.write(W(u"abcdef").c_str());
  EXPECT_FALSE(w.failed());
  w.flush();
  EXPECT_TRUE(w.failed());
  w.write(W(u"gh").c_str());
  w.flush();
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(out.bytes, "abc");

  EncodingStreamWriter none(nullptr, W(u"UTF-8").c_str());
  none.write(W(u"x").c_str());
  none.flush();
  EXPECT_TRUE(none.failed());
}

}  // namespace
