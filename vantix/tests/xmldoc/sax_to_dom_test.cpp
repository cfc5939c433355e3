// SAXtoDOM: trees built from event sequences, merging of character events,
// attributes and ID flags, declarations, and DOM failures as SAX errors.
#include "vantix/sax_to_dom.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xmldoc_test_util.h"

using namespace xdtest;

namespace {

const unsigned short* T(const char16_t* s) { return U(s); }

// One step of an event script; the result is checked to be null.
using Step = std::function<SAX::SAXException*(SAXtoDOM&)>;

Step start(const char16_t* name) {
  return [name](SAXtoDOM& h) { return h.startElement(T(name), nullptr); };
}
Step end(const char16_t* name) {
  return [name](SAXtoDOM& h) { return h.endElement(T(name)); };
}
// Characters given from an offset inside a larger buffer, as parsers do.
Step chars(const char16_t* text) {
  return [text](SAXtoDOM& h) {
    std::u16string buf = u"##";
    buf += text;
    buf += u"##";
    return h.characters(U(buf.c_str()), 2, static_cast<int>(buf.size()) - 4);
  };
}
Step blanks(const char16_t* text) {
  return [text](SAXtoDOM& h) {
    std::u16string s = text;
    return h.ignorableWhitespace(U(s.c_str()), 0, static_cast<int>(s.size()));
  };
}
Step comment(const char16_t* text) {
  return [text](SAXtoDOM& h) { return h.comment(T(text)); };
}
Step pi(const char16_t* target, const char16_t* data) {
  return [target, data](SAXtoDOM& h) { return h.processingInstruction(T(target), T(data)); };
}

struct Script {
  const char* what;
  std::vector<Step> steps;
  const char* tree;
};

}  // namespace

TEST(SAXtoDOMTest, EventScriptsBuildTheExpectedTree) {
  const Script scripts[] = {
      {"empty element", {start(u"a"), end(u"a")}, "<a></a>"},
      {"adjacent characters merge",
       {start(u"a"), chars(u"x"), chars(u"y"), blanks(u" "), chars(u"z"), end(u"a")},
       "<a>[xy z]</a>"},
      {"a node between runs keeps them apart",
       {start(u"a"), chars(u"x"), comment(u"c"), chars(u"y"), pi(u"t", u"d"), chars(u"w"),
        start(u"b"), end(u"b"), chars(u"v"), end(u"a")},
       "<a>[x]<!--c-->[y]<?t d?>[w]<b></b>[v]</a>"},
      {"runs in nested elements",
       {start(u"a"), chars(u"1"), start(u"b"), chars(u"2"), chars(u"3"), end(u"b"), chars(u"4"),
        chars(u"5"), end(u"a")},
       "<a>[1]<b>[23]</b>[45]</a>"},
      {"empty characters make an empty text node",
       {start(u"a"), chars(u""), end(u"a"), }, "<a>[]</a>"},
      {"text beside the document element merges at document level",
       {chars(u"p"), chars(u"q"), start(u"a"), end(u"a"), chars(u"r"), chars(u"s")},
       "[pq]<a></a>[rs]"},
      {"an extra end element stays at the document",
       {start(u"a"), end(u"a"), end(u"a"), comment(u"after")}, "<a></a><!--after-->"},
      {"xml-named processing instructions are taken as they are",
       {pi(u"xml-stylesheet", u"href='s'"), start(u"a"), end(u"a")},
       "<?xml-stylesheet href='s'?><a></a>"},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.what);
    DocPtr doc(DocumentImpl::newDocument());
    SAXtoDOM h(doc.get());
    ASSERT_EQ(h.startDocument(), nullptr);
    for (const Step& step : s.steps) ASSERT_EQ(step(h), nullptr);
    ASSERT_EQ(h.endDocument(), nullptr);
    EXPECT_EQ(dump(doc.get()), s.tree);
  }
}

TEST(SAXtoDOMTest, ManySmallCharacterEventsEndAsOneNode) {
  // One event per unit, as an entity-heavy text gives: the run must end as
  // one node with every unit in order.
  const int kUnits = 100000;
  DocPtr doc(DocumentImpl::newDocument());
  SAXtoDOM h(doc.get());
  h.startDocument();
  h.startElement(T(u"a"), nullptr);
  std::u16string expected;
  for (int i = 0; i < kUnits; ++i) {
    char16_t u = static_cast<char16_t>('a' + i % 26);
    expected += u;
    ASSERT_EQ(h.characters(U(&u), 0, 1), nullptr);
  }
  h.endElement(T(u"a"));
  h.endDocument();
  DOM::Node* a = doc->getDocumentElement();
  ASSERT_EQ(a->getFirstChild(), a->getLastChild());
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(a->getFirstChild()->getNodeValue())),
            expected);
}

TEST(SAXtoDOMTest, AttributesKeepOrderTypeAndLastValue) {
  DocPtr doc(DocumentImpl::newDocument());
  SAXtoDOM h(doc.get());
  AttributeListImpl atts;
  atts.addAttribute(T(u"x"), T(u"1"));
  atts.addAttribute(T(u"key"), T(u"ID"), T(u"k"));
  atts.addAttribute(T(u"y"), T(u"NMTOKEN"), T(u"2"));
  atts.addAttribute(T(u"x"), T(u"again"));  // a repeated name: the later value wins
  h.startDocument();
  ASSERT_EQ(h.startElement(T(u"a"), &atts), nullptr);
  h.endElement(T(u"a"));
  h.endDocument();
  EXPECT_EQ(dump(doc.get()), "<a x=\"again\" key=\"k\"#ID y=\"2\"></a>");
}

// Enough names for the element's map to index them: a repeated name still
// keeps its first place and takes its last value, and so does one repeated
// after other elements added names of their own.
TEST(SAXtoDOMTest, ManyAttributesKeepOrderAndLastValue) {
  DocPtr doc(DocumentImpl::newDocument());
  SAXtoDOM h(doc.get());
  AttributeListImpl atts;  // keeps copies of what it is given
  auto add = [&](const std::string& name, const std::string& value) {
    atts.addAttribute(wide(name).data(), wide(value).data());
  };
  std::string expected = "<a";
  for (int i = 0; i < 2000; ++i) {
    std::string name = "n" + std::to_string(i);
    add(name, std::to_string(i));
    expected += " " + name + "=\"" + (i % 400 == 3 ? std::string("last") : std::to_string(i)) + "\"";
  }
  for (int i = 3; i < 2000; i += 400) add("n" + std::to_string(i), "last");
  expected += "></a>";
  h.startDocument();
  ASSERT_EQ(h.startElement(T(u"a"), &atts), nullptr);
  h.endElement(T(u"a"));
  h.endDocument();
  EXPECT_EQ(dump(doc.get()), expected);
}

TEST(SAXtoDOMTest, StartDocumentEmptiesTheDocument) {
  DocPtr doc(parseXml("<old>text</old>"));
  ASSERT_TRUE(doc);
  SAXtoDOM h(doc.get());
  h.startDocument();
  h.startElement(T(u"new"), nullptr);
  h.endElement(T(u"new"));
  h.endDocument();
  EXPECT_EQ(dump(doc.get()), "<new></new>");
}

TEST(SAXtoDOMTest, ATextRunContinuesTextThatWasAlreadyThere) {
  // Without startDocument the handler adds to what the document holds.
  DocPtr doc(DocumentImpl::newDocument());
  doc->appendChild(doc->createTextNode(T(u"ab"), 0, 2));
  SAXtoDOM h(doc.get());
  EXPECT_EQ(h.characters(T(u"c"), 0, 1), nullptr);
  EXPECT_EQ(h.characters(T(u"d"), 0, 1), nullptr);
  EXPECT_EQ(h.endDocument(), nullptr);
  EXPECT_EQ(dump(doc.get()), "[abcd]");
}

TEST(SAXtoDOMTest, DeclarationsGoIntoADocumentTypeNamedAfterTheRoot) {
  DocPtr doc(DocumentImpl::newDocument());
  SAXtoDOM h(doc.get());
  h.startDocument();
  ASSERT_EQ(h.notationDecl(T(u"gif"), nullptr, T(u"viewer")), nullptr);
  ASSERT_EQ(h.unparsedEntityDecl(T(u"pic"), T(u"pub"), T(u"pic.gif"), T(u"gif")), nullptr);
  ASSERT_NE(doc->getDoctype(), nullptr);
  EXPECT_EQ(doc->getDoctype()->getName(), nullptr);
  h.startElement(T(u"root"), nullptr);
  h.endElement(T(u"root"));
  ASSERT_EQ(h.endDocument(), nullptr);
  EXPECT_EQ(dump(doc.get()),
            "<!DOCTYPE root E(pic,pub,pic.gif,gif) N(gif,null,viewer)><root></root>");

  // Parsed from text the same way, and a document without declarations
  // gets no document type.
  DocPtr parsed(parseXml("<!DOCTYPE r [<!NOTATION n SYSTEM 's'>]><r/>"));
  EXPECT_EQ(dump(parsed.get()), "<!DOCTYPE r N(n,null,s)><r></r>");
  DocPtr plain(parseXml("<!DOCTYPE r><r/>"));
  EXPECT_EQ(plain->getDoctype(), nullptr);
}

// A run's text ends at its first 0 unit, whichever event brings it; what
// comes after it, in that event and in later ones, is dropped.
TEST(SAXtoDOMTest, ARunEndsAtItsFirstZeroUnit) {
  struct Case {
    std::vector<std::u16string> events;
    const char* tree;
  };
  const Case cases[] = {
      {{std::u16string(u"ab\0cd", 5)}, "<a>[ab]</a>"},
      {{u"ab", std::u16string(u"c\0d", 3), u"ef"}, "<a>[abc]</a>"},
      {{std::u16string(u"\0x", 2), u"yz"}, "<a>[]</a>"},
      {{u"x", u"", u"y", std::u16string(u"\0", 1)}, "<a>[xy]</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    DocPtr doc(DocumentImpl::newDocument());
    SAXtoDOM h(doc.get());
    h.startDocument();
    h.startElement(T(u"a"), nullptr);
    for (const std::u16string& e : c.events) {
      ASSERT_EQ(h.characters(U(e.data()), 0, static_cast<int>(e.size())), nullptr);
    }
    h.endElement(T(u"a"));
    h.endDocument();
    EXPECT_EQ(dump(doc.get()), c.tree);
  }
}

// A run still open when the events stop goes with the handler, also after
// its document was destroyed; a new document drops it.
TEST(SAXtoDOMTest, AnOpenRunGoesWithTheHandler) {
  for (bool documentFirst : {true, false}) {
    DOM::Document* doc = DocumentImpl::newDocument();
    auto h = std::make_unique<SAXtoDOM>(doc);
    h->startDocument();
    h->startElement(T(u"a"), nullptr);
    h->characters(T(u"secret"), 0, 6);
    if (documentFirst) {
      doc->destroy();
      h.reset();
    } else {
      h.reset();
      doc->destroy();
    }
  }
  DocPtr doc(DocumentImpl::newDocument());
  SAXtoDOM h(doc.get());
  h.startDocument();
  h.characters(T(u"dropped"), 0, 7);
  h.startDocument();
  h.startElement(T(u"b"), nullptr);
  h.endElement(T(u"b"));
  h.endDocument();
  EXPECT_EQ(dump(doc.get()), "<b></b>");
}

TEST(SAXtoDOMTest, DomFailuresBecomeSAXErrors) {
  struct Case {
    const char* what;
    std::function<SAX::SAXException*(SAXtoDOM&)> event;
  };
  const Case cases[] = {
      {"negative length", [](SAXtoDOM& h) { return h.characters(T(u"abc"), 0, -1); }},
      {"negative start", [](SAXtoDOM& h) { return h.characters(T(u"abc"), -1, 1); }},
      {"element into a locked document",
       [](SAXtoDOM& h) { return h.startElement(T(u"b"), nullptr); }},
      {"comment into a locked document", [](SAXtoDOM& h) { return h.comment(T(u"c")); }},
      // A text run is stored when it ends: the refusal comes with the event
      // that ends it.
      {"text run into a locked document",
       [](SAXtoDOM& h) {
         SAX::SAXException* e = h.characters(T(u"abc"), 0, 3);
         if (e == nullptr) e = h.characters(T(u"def"), 0, 3);
         return e != nullptr ? e : h.endDocument();
       }},
  };
  for (int throwing = 0; throwing < 2; ++throwing) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " throwing " << throwing);
      DocPtr doc(DocumentImpl::newDocument());
      SAXtoDOM h(doc.get());
      EXPECT_EQ(h.enableExceptions(throwing), throwing);
      h.startDocument();
      if (std::string(c.what).find("locked") != std::string::npos) {
        static_cast<DocumentImpl*>(doc->getDocumentImpl())->lock();
      }
      SAX::SAXException* error = nullptr;
      if (throwing) {
        try {
          c.event(h);
        } catch (SAX::SAXException* e) {
          error = e;
        }
      } else {
        error = c.event(h);
      }
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->getMessage(), nullptr);  // the library's DOM errors carry no text
      error->destroy();
      static_cast<DocumentImpl*>(doc->getDocumentImpl())->unlock();
      EXPECT_EQ(dump(doc.get()), "");  // nothing half-made was left in the tree
    }
  }
}

TEST(SAXtoDOMTest, SwitchesExceptionsOnAndNameChecksOff) {
  DocPtr doc(DocumentImpl::newDocument());
  SAXtoDOM h(doc.get());
  auto* impl = static_cast<DocumentImpl*>(doc->getDocumentImpl());
  EXPECT_TRUE(impl->exceptionsEnabled());
  EXPECT_FALSE(impl->checkNames());
}

TEST(SAXtoDOMTest, NullInputsDoNotCrash) {
  DocPtr doc(DocumentImpl::newDocument());
  SAXtoDOM h(doc.get());
  h.startDocument();
  EXPECT_EQ(h.startElement(T(u"a"), nullptr), nullptr);
  EXPECT_EQ(h.characters(nullptr, 0, 5), nullptr);  // no text: an empty run
  EXPECT_EQ(h.comment(nullptr), nullptr);
  EXPECT_EQ(h.endElement(nullptr), nullptr);
  EXPECT_EQ(h.endDocument(), nullptr);
  EXPECT_EQ(dump(doc.get()), "<a>[]<!----></a>");

  SAXtoDOM none(nullptr);
  EXPECT_EQ(none.startDocument(), nullptr);
  EXPECT_EQ(none.startElement(T(u"a"), nullptr), nullptr);
  EXPECT_EQ(none.endDocument(), nullptr);
}
