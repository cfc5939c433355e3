// Document dumps: the "XML Document:" header rules, the dump format and the
// masking of sensitive elements, for DOM documents and document holders.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "trace_test_util.h"
#include "vantix/dom_impl.h"
#include "vantix/stream.h"
#include "vantix/trace_dom_writer.h"
#include "trace/trace_impl.h"
#include "vantix/xml_document.h"

using namespace tracetest;

namespace {

// A node to build: an element (name set) or a text (name null).
struct N {
  // Decides what build makes: when set, text is ignored; when null, attrs and kids are.
  const char16_t* name;
  // A list rather than a map, so attributes are set in the order written, which is also the order
  // the expected dumps show.
  std::vector<std::pair<const char16_t*, const char16_t*>> attrs;
  std::vector<N> kids;
  const char16_t* text;
};
N E(const char16_t* name, std::vector<std::pair<const char16_t*, const char16_t*>> attrs = {},
    std::vector<N> kids = {}) {
  return N{name, std::move(attrs), std::move(kids), nullptr};
}
N T(const char16_t* text) { return N{nullptr, {}, {}, text}; }

// Creates every node through doc, the document it will be attached to, and recurses for the
// children. Each subtree is complete before the caller appends it, so the returned node still has
// no parent.
DOM::Node* build(DOM::Document* doc, const N& n) {
  if (!n.name) {
    const unsigned short* t = U(n.text);
    return doc->createTextNode(t, 0, static_cast<int>(DSunilen(t)));
  }
  DOM::Element* e = doc->createElement(U(n.name));
  for (const auto& a : n.attrs) e->setAttribute(U(a.first), U(a.second));
  for (const N& k : n.kids) e->appendChild(build(doc, k));
  return e;
}

// Owns the document and destroys it at scope end. Copying is deleted because two owners would
// destroy it twice.
struct Doc {
  explicit Doc(const N& root) : doc(DocumentImpl::newDocument()) { doc->appendChild(build(doc, root)); }
  ~Doc() { doc->destroy(); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  // Valid only while this object lives, so the tests declare it before the trace objects and
  // writers that use it.
  DOM::Document* doc;
};

// The dump of a root r holding the one element whose text is body.
std::string dumpOf(const std::string& body) { return "TRACE:  \n<r>\n\t" + body + "\n</r>\n"; }

const char kMasked[] = "<!-- content suppressed -->";

using DocumentTraceTest = RecordingTest;

// Element names, attribute names and attribute values match without regard to case, but a value
// must match as a whole: "Private Keys" stays in clear. Attributes of a masked element are still
// written. Each direct child is replaced by one marker, so modify-attr with two children shows
// two, and an empty password shows none.
TEST_F(DocumentTraceTest, MaskingOfSensitiveElements) {
  const std::string m = kMasked;
  struct Case {
    const char* name;
    N element;
    // The text inside r. After element children the closing tag still gets its own line
    // ("\n\t</attr>"), even when they are masked; after text it follows directly.
    std::string body;
  };
  const std::vector<Case> cases = {
      {"password text", E(u"password", {}, {T(u"secret")}), "<password>" + m + "</password>"},
      {"password keeps its attributes", E(u"password", {{u"type", u"shim"}}, {T(u"secret")}),
       "<password type=\"shim\">" + m + "</password>"},
      {"empty password", E(u"password"), "<password/>"},
      {"check-password", E(u"check-password", {}, {T(u"secret")}), "<check-password>" + m + "</check-password>"},
      {"password in other case", E(u"Password", {}, {T(u"secret")}), "<Password>" + m + "</Password>"},
      {"attr Private Key", E(u"attr", {{u"attr-name", u"Private Key"}}, {E(u"value", {}, {T(u"k")})}),
       "<attr attr-name=\"Private Key\">" + m + "\n\t</attr>"},
      {"add-attr CA Private Key",
       E(u"add-attr", {{u"attr-name", u"CA Private Key"}}, {E(u"value", {}, {T(u"k")})}),
       "<add-attr attr-name=\"CA Private Key\">" + m + "\n\t</add-attr>"},
      {"modify-attr Passwords Used",
       E(u"modify-attr", {{u"attr-name", u"Passwords Used"}}, {E(u"add-value"), E(u"remove-value")}),
       "<modify-attr attr-name=\"Passwords Used\">" + m + m + "\n\t</modify-attr>"},
      {"search-attr", E(u"search-attr", {{u"attr-name", u"Private Key"}}, {T(u"k")}),
       "<search-attr attr-name=\"Private Key\">" + m + "</search-attr>"},
      {"private key in other case", E(u"attr", {{u"attr-name", u"private key"}}, {E(u"value", {}, {T(u"k")})}),
       "<attr attr-name=\"private key\">" + m + "\n\t</attr>"},
      {"attribute name in other case", E(u"ATTR", {{u"Attr-Name", u"PASSWORDS USED"}}, {T(u"k")}),
       "<ATTR Attr-Name=\"PASSWORDS USED\">" + m + "</ATTR>"},
      {"key after another attribute", E(u"attr", {{u"type", u"x"}, {u"attr-name", u"Private Key"}}, {T(u"k")}),
       "<attr type=\"x\" attr-name=\"Private Key\">" + m + "</attr>"},
      {"Description in clear", E(u"attr", {{u"attr-name", u"Description"}}, {E(u"value", {}, {T(u"d")})}),
       "<attr attr-name=\"Description\">\n\t\t<value>d</value>\n\t</attr>"},
      {"a longer name in clear", E(u"attr", {{u"attr-name", u"Private Keys"}}, {T(u"d")}),
       "<attr attr-name=\"Private Keys\">d</attr>"},
      {"no attr-name in clear", E(u"attr", {{u"name", u"Private Key"}}, {T(u"d")}),
       "<attr name=\"Private Key\">d</attr>"},
      {"other element in clear", E(u"remove-attr", {{u"attr-name", u"Private Key"}}, {T(u"d")}),
       "<remove-attr attr-name=\"Private Key\">d</remove-attr>"},
      {"nested password", E(u"attr", {{u"attr-name", u"Description"}}, {E(u"password", {}, {T(u"pw")})}),
       "<attr attr-name=\"Description\">\n\t\t<password>" + m + "</password>\n\t</attr>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The element sits one level below r, which is why the bodies are indented by one tab and
    // their children by two.
    Doc d(E(u"r", {}, {c.element}));
    TraceHolder t("Loader");
    t->trace(d.doc, 1);
    // The dump is one entry although it spans several lines. Comparing the whole list also shows
    // that nothing lingers from the previous row.
    EXPECT_EQ(takeLines(), (std::vector<std::string>{"TRACE:  Loader: XML Document:\n", dumpOf(c.body)}));
  }
}

// The documented example: tags and attributes intact, content replaced;
// Description in full; no identifier or indentation in the dump.
TEST_F(DocumentTraceTest, DumpOfAWholeDocument) {
  Doc d(E(u"qel", {}, {E(u"input", {}, {
      E(u"password", {}, {T(u"pw1")}),
      E(u"attr", {{u"attr-name", u"Private Key"}}, {E(u"value", {}, {T(u"key1")})}),
      E(u"attr", {{u"attr-name", u"Description"}}, {E(u"value", {}, {T(u"a<b")})}),
  })}));
  // The call below gives no level and so uses 2; with an object level of 1 nothing would be sent.
  setInitLevel(2);
  TraceHolder t("Loader");
  // These three tabs show up in the header line alone; the tabs in the dump count element depth.
  t->pushIndent(3);
  t->trace(d.doc);
  std::vector<std::string> lines = takeLines();
  // Stops the test here, since indexing a shorter list would be undefined.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "TRACE:  Loader: \t\t\tXML Document:\n");
  EXPECT_EQ(lines[1],
            "TRACE:  \n<qel>\n\t<input>\n"
            "\t\t<password><!-- content suppressed --></password>\n"
            "\t\t<attr attr-name=\"Private Key\"><!-- content suppressed -->\n\t\t</attr>\n"
            "\t\t<attr attr-name=\"Description\">\n\t\t\t<value>a&lt;b</value>\n\t\t</attr>\n"
            "\t</input>\n</qel>\n");
  // Looks for the secrets apart from any layout, so a change to the expected dump above cannot
  // hide a leak.
  EXPECT_EQ(lines[1].find("pw1"), std::string::npos);
  EXPECT_EQ(lines[1].find("key1"), std::string::npos);
}

// Which of header and dump are sent, for both document kinds.
TEST_F(DocumentTraceTest, HeaderRules) {
  enum Kind { DOM_DOC, HOLDER };
  struct Case {
    const char* name;
    Kind kind;
    // A call is sent when its level does not exceed this one, except that 0 sends nothing even for
    // a call at 0 or -1. For a holder this level, not the call's, also decides the header: at 1
    // the dump goes out alone, while at 2 a call at level 1 gets both. A DOM document gets its
    // header at 1 already.
    int objectLevel;
    int callLevel;  // 0 below means the default level (2)
    bool header;
    bool dump;
  };
  // Marks the rows that call trace without a level. It has to differ from 0 and -1, which other
  // rows pass as real levels.
  const int kDefault = -100;
  const Case cases[] = {
      {"dom at its level", DOM_DOC, 1, 1, true, true},
      {"dom default level at 2", DOM_DOC, 2, kDefault, true, true},
      {"dom default level at 1", DOM_DOC, 1, kDefault, false, false},
      {"dom above the level", DOM_DOC, 1, 2, false, false},
      {"dom at level 0", DOM_DOC, 0, 0, false, false},
      {"dom at level 0, call below", DOM_DOC, 0, -1, false, false},
      {"holder at 1: no header", HOLDER, 1, 1, false, true},
      {"holder at 2, call 1", HOLDER, 2, 1, true, true},
      {"holder default level at 2", HOLDER, 2, kDefault, true, true},
      {"holder default level at 1", HOLDER, 1, kDefault, false, false},
      {"holder above the level", HOLDER, 1, 2, false, false},
      {"holder at level 0", HOLDER, 0, 0, false, false},
  };
  // One dump serves both kinds, since a holder made from a DOM must print just like the DOM
  // itself.
  const std::string dump = dumpOf("<password>" + std::string(kMasked) + "</password>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d(E(u"r", {}, {E(u"password", {}, {T(u"pw")})}));
    setInitLevel(c.objectLevel);
    TraceHolder t("L");
    if (c.kind == DOM_DOC) {
      if (c.callLevel == kDefault)
        t->trace(d.doc);
      else
        t->trace(d.doc, c.callLevel);
    } else {
      XmlDocument* holder = XmlDocument_newFromDOM(d.doc);
      ASSERT_NE(holder, nullptr);
      if (c.callLevel == kDefault)
        t->trace(holder);
      else
        t->trace(holder, c.callLevel);
      // The holder goes first; the document is still d's to destroy at the end of the pass.
      XmlDocument_destroy(holder);
    }
    // Stays empty when neither is due, so silent rows are checked as strictly as the others.
    std::vector<std::string> expected;
    if (c.header) expected.push_back("TRACE:  L: XML Document:\n");
    if (c.dump) expected.push_back(dump);
    EXPECT_EQ(takeLines(), expected);
  }
}

TEST_F(DocumentTraceTest, NullDocumentsAndUnparsableHolders) {
  // Not well-formed: the password element is still open when r closes.
  static const unsigned char broken[] = "<r><password>pw</r>";
  struct Case {
    const char* name;
    int which;  // 0 null DOM, 1 null holder, 2 unparsable holder
    int objectLevel;
    int callLevel;
    std::vector<std::string> expected;
  };
  // An unparsable holder is reported as a null document. At level 2 its header has gone out by
  // then, so both lines appear; at 1 the header is left out, as for a readable holder.
  const Case cases[] = {
      {"null dom", 0, 1, 1, {"TRACE:  L: null document\n"}},
      {"null dom above the level", 0, 1, 2, {}},
      {"null holder", 1, 1, 1, {"TRACE:  L: null document\n"}},
      {"null holder at 0", 1, 0, 0, {}},
      {"unparsable holder at 1", 2, 1, 1, {"TRACE:  L: null document\n"}},
      {"unparsable holder at 2", 2, 2, 2, {"TRACE:  L: XML Document:\n", "TRACE:  L: null document\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setInitLevel(c.objectLevel);
    TraceHolder t("L");
    if (c.which == 0) {
      // The cast picks the overload; a bare nullptr would fit both pointer types.
      t->trace(static_cast<DOM::Document*>(nullptr), c.callLevel);
    } else if (c.which == 1) {
      t->trace(static_cast<XmlDocument*>(nullptr), c.callLevel);
    } else {
      XmlDocument* holder =
          XmlDocument_newFromBytes(broken, static_cast<int>(sizeof broken - 1), U(u"UTF-8"), 1);
      // Making the holder succeeds even with malformed bytes; the failure appears only when trace
      // needs the tree.
      ASSERT_NE(holder, nullptr);
      t->trace(holder, c.callLevel);
      XmlDocument_destroy(holder);
    }
    EXPECT_EQ(takeLines(), c.expected);
  }
}

// A holder of bytes is parsed for the dump; the secrets stay masked.
TEST_F(DocumentTraceTest, HolderOfBytesIsDumpedMasked) {
  static const unsigned char bytes[] =
      "<?xml version=\"1.0\"?><r><attr attr-name=\"Private Key\"><value>k</value></attr></r>";
  // The size leaves out the terminating zero that the literal adds to the array.
  XmlDocument* holder = XmlDocument_newFromBytes(bytes, static_cast<int>(sizeof bytes - 1), U(u"UTF-8"), 1);
  ASSERT_NE(holder, nullptr);
  setInitLevel(2);
  {
    // The inner block ends the trace object before the holder it was given is destroyed.
    TraceHolder t("L");
    t->trace(holder);
  }
  XmlDocument_destroy(holder);
  // The XML declaration of the input does not appear: the dump starts at r.
  EXPECT_EQ(takeLines(),
            (std::vector<std::string>{"TRACE:  L: XML Document:\n",
                                      dumpOf("<attr attr-name=\"Private Key\">" + std::string(kMasked) +
                                             "\n\t</attr>")}));
}

// A document the writer refuses is not dumped at all (never half).
TEST_F(DocumentTraceTest, UnwritableDocumentSendsOnlyTheHeader) {
  Doc d(E(u"r", {}, {E(u"password", {}, {T(u"pw")})}));
  // XML forbids two hyphens in a row inside a comment. It is appended after the password element,
  // so the writer meets it when it is already past valid content, and none of that may come out.
  d.doc->getDocumentElement()->appendChild(d.doc->createComment(U(u"bad -- comment")));
  TraceHolder t("L");
  t->trace(d.doc, 1);
  EXPECT_EQ(takeLines(), std::vector<std::string>{"TRACE:  L: XML Document:\n"});
}

// The writer on its own: no map masks nothing; "*" accepts every value;
// entries copy deeply.
TEST(TraceDOMWriter, MapsAndEntries) {
  typedef Trace_DOMWriter::AttributeEntry A;
  typedef Trace_DOMWriter::ElementEntry Entry;
  // One matching pair is enough. kind="anything" matches through "*", class="hidden" matches
  // Hidden despite the case, and class="Open" matches neither and stays in clear.
  const A keyed[] = {A(U(u"kind"), U(u"*")), A(U(u"class"), U(u"Secret")), A(U(u"class"), U(u"Hidden"))};
  Trace_DOMWriter::ElementMap map;
  {
    Entry original(U(u"item"), keyed, 3);
    Entry copy(original);
    // Starts with another name and no attributes, so the assignment has to replace both for the
    // map to work.
    Entry assigned(U(u"other"), nullptr, 0);
    assigned = copy;
    kustring key(U(u"item"));
    map.emplace(key, assigned);
  }  // the map's entry outlives the ones it was copied from

  // The password element is there to show that a map given to the writer is the whole list: this
  // one does not name it, so its text is written.
  Doc d(E(u"r", {}, {E(u"item", {{u"kind", u"anything"}}, {T(u"a")}), E(u"item", {{u"class", u"hidden"}}, {T(u"b")}),
                     E(u"item", {{u"class", u"Open"}}, {T(u"c")}), E(u"password", {}, {T(u"d")})}));
  struct Case {
    const char* name;
    const Trace_DOMWriter::ElementMap* map;
    const char* expected;
  };
  // The expected texts end at the closing tag of r; the newline that ends a traced dump is not
  // part of what the writer itself produces.
  const Case cases[] = {
      {"no map",
       nullptr,
       "\n<r>\n\t<item kind=\"anything\">a</item>\n\t<item class=\"hidden\">b</item>\n\t<item class=\"Open\">c</item>"
       "\n\t<password>d</password>\n</r>"},
      {"own map",
       &map,
       "\n<r>\n\t<item kind=\"anything\"><!-- content suppressed --></item>\n\t<item class=\"hidden\">"
       "<!-- content suppressed --></item>\n\t<item class=\"Open\">c</item>\n\t<password>d</password>\n</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArrayOutputStream out(64, 64);
    {
      // The writer lives in an inner block, so it is gone before the bytes are read, while the
      // stream it writes to lives on.
      Trace_DOMWriter w(d.doc, &out);
      w.setIndent(1);
      w.setWriteDeclaration(0);
      w.setSensitiveElements(c.map);
      // Sensitivity belongs to elements. Neither the document nor the text inside the first item
      // counts, although the own map masks that item.
      EXPECT_FALSE(w.isSensitive(d.doc));
      EXPECT_FALSE(w.isSensitive(d.doc->getDocumentElement()->getFirstChild()->getFirstChild()));
      // Stops here unless the write reports success, as the bytes would mean nothing otherwise.
      ASSERT_EQ(w.write(), 1);
    }
    int length = 0;
    const unsigned char* bytes = out.getBytes(&length);
    // Built from pointer and length, so the bytes need no terminator, and copied while the stream
    // still exists.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)), c.expected);
  }
}

}  // namespace
