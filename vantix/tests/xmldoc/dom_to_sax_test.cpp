// DOMtoSAX: the events of a tree walk, round trips through SAXtoDOM, node
// kinds that report nothing, document type declarations, and errors.
#include "xmldoc/dom_to_sax.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xmldoc_test_util.h"

using namespace xdtest;

namespace {

std::string walkEvents(DOM::Document* doc, bool withDtd = true) {
  Recorder r;
  DOMtoSAX walker(doc);
  walker.setDocumentHandler(&r);
  if (withDtd) walker.setDTDHandler(&r);
  SAX::SAXException* e = walker.parse(nullptr);
  if (e) {
    e->destroy();
    return "error";
  }
  return r.joined();
}

// Documents whose walk must report what expat reported when it read them,
// and which must come back unchanged through DOMtoSAX -> SAXtoDOM.
const char* const kDocuments[] = {
    "<a/>",
    "<a x='1' y=\"two\"><b/>text<c>in c</c>tail</a>",
    "<?pi before?><!--c0--><r><!--c1--><?t d?><x>&lt;&amp;&#x20AC;</x></r><!--after-->",
    "<r>line1\nline2&amp;line3<![CDATA[<raw>]]>end</r>",
    "<!DOCTYPE r [<!NOTATION gif SYSTEM 'viewer'><!NOTATION png PUBLIC 'p' 's'>"
    "<!ENTITY pic SYSTEM 'pic.gif' NDATA gif>]><r/>",
    "<r><a><b><c><d>deep</d></c></b></a><e/></r>",
};

}  // namespace

TEST(DOMtoSAXTest, WalkReportsWhatTheParserReported) {
  for (const char* xml : kDocuments) {
    SCOPED_TRACE(xml);
    DocPtr doc(parseXml(xml));
    ASSERT_TRUE(doc);
    // Declarations are reported in an order of their own (see below).
    EXPECT_EQ(walkEvents(doc.get(), false), expatEvents(xml, false));
  }
}

TEST(DOMtoSAXTest, RoundTripThroughSAXtoDOMGivesAnEqualTree) {
  for (const char* xml : kDocuments) {
    SCOPED_TRACE(xml);
    DocPtr original(parseXml(xml));
    ASSERT_TRUE(original);
    DocPtr copy(DocumentImpl::newDocument());
    SAXtoDOM builder(copy.get());
    DOMtoSAX walker(original.get());
    walker.setDocumentHandler(&builder);
    walker.setDTDHandler(&builder);
    ASSERT_EQ(walker.parse(nullptr), nullptr);
    EXPECT_EQ(dump(copy.get()), dump(original.get()));
    // The walk left the source tree as it was.
    DocPtr again(parseXml(xml));
    EXPECT_EQ(dump(original.get()), dump(again.get()));
  }
}

TEST(DOMtoSAXTest, NodeKindsAndAttributeTypes) {
  DocPtr doc(DocumentImpl::newDocument());
  DOM::Element* r = doc->createElement(U(u"r"));
  doc->appendChild(r);
  r->setAttribute(U(u"plain"), U(u"p"));
  DOM::Attr* id = doc->createAttribute(U(u"key"));
  id->setValue(U(u"k1"));
  static_cast<AttrImpl*>(id->getAttrImpl())->setIdType(true);
  r->setAttributeNode(id);
  r->appendChild(doc->createTextNode(U(u"t"), 0, 1));
  r->appendChild(doc->createCDATASection(U(u"<c>"), 0, 3));
  DOM::EntityReference* ref = doc->createEntityReference(U(u"ent"));
  ref->appendChild(doc->createTextNode(U(u"hidden"), 0, 6));
  r->appendChild(ref);
  r->appendChild(doc->createTextNode(U(u""), 0, 0));
  // Text and CDATA both arrive as characters; the entity reference and its
  // content report nothing; an empty text node is an empty characters event.
  Recorder unmerged(false);
  DOMtoSAX walker(doc.get());
  walker.setDocumentHandler(&unmerged);
  ASSERT_EQ(walker.parse(nullptr), nullptr);
  EXPECT_EQ(unmerged.joined(),
            "startDocument|start r plain=p key=k1(ID)|chars t|chars <c>|chars |end r|endDocument|");
  EXPECT_FALSE(unmerged.locatorSeen);
}

TEST(DOMtoSAXTest, DeclarationsNeedADTDHandler) {
  DocPtr doc(parseXml(kDocuments[4]));
  ASSERT_TRUE(doc);
  EXPECT_EQ(walkEvents(doc.get(), false), "startDocument|start r|end r|endDocument|");
  EXPECT_EQ(walkEvents(doc.get(), true),
            "startDocument|entity pic null pic.gif gif|notation gif null viewer|"
            "notation png p s|start r|end r|endDocument|");
}

TEST(DOMtoSAXTest, WithoutHandlerOrDocument) {
  DocPtr doc(parseXml("<a/>"));
  DOMtoSAX noHandler(doc.get());
  EXPECT_EQ(noHandler.parse(nullptr), nullptr);

  DOMtoSAX noDocument(nullptr);
  Recorder r;
  noDocument.setDocumentHandler(&r);
  EXPECT_EQ(noDocument.parse(nullptr), nullptr);
  EXPECT_EQ(r.joined(), "startDocument|endDocument|");
}

TEST(DOMtoSAXTest, DeepTreeIsWalkedWithoutRecursion) {
  const int kDepth = 200000;
  DocPtr doc(DocumentImpl::newDocument());
  DOM::Node* at = doc.get();
  for (int i = 0; i < kDepth; ++i) at = at->appendChild(doc->createElement(U(u"e")));
  struct Counter : Recorder {
    int starts = 0, ends = 0;
    SAX::SAXException* add(const std::string& e) override {
      starts += e.compare(0, 6, "start ") == 0;
      ends += e.compare(0, 4, "end ") == 0;
      return nullptr;
    }
  } counter;
  DOMtoSAX walker(doc.get());
  walker.setDocumentHandler(&counter);
  EXPECT_EQ(walker.parse(nullptr), nullptr);
  EXPECT_EQ(counter.starts, kDepth);
  EXPECT_EQ(counter.ends, kDepth);
}

namespace {

// A handler that fails at the first element in one of several ways.
class FailingHandler : public Recorder {
 public:
  enum Mode { kThrowDom, kThrowSax, kReturnSax };
  explicit FailingHandler(Mode m) : mode(m) {}
  SAX::SAXException* made = nullptr;
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override {
    Recorder::startElement(name, atts);
    switch (mode) {
      case kThrowDom:
        throw static_cast<DOM::DOMException*>(
            new DOMExceptionImpl(DOM::NOT_FOUND_ERR, U(u"no such node")));
      case kThrowSax:
        made = new SAXExceptionImpl(U(u"refused"));
        throw made;
      case kReturnSax:
        made = new SAXExceptionImpl(U(u"refused"));
        return made;
    }
    return nullptr;
  }

 private:
  Mode mode;
};

}  // namespace

TEST(DOMtoSAXTest, ErrorsEndTheWalk) {
  DocPtr doc(parseXml("<a><b/></a>"));
  for (int throwing = 0; throwing < 2; ++throwing) {
    for (auto mode : {FailingHandler::kThrowDom, FailingHandler::kThrowSax,
                      FailingHandler::kReturnSax}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " throwing " << throwing);
      FailingHandler h(mode);
      DOMtoSAX walker(doc.get());
      EXPECT_EQ(walker.enableExceptions(throwing), throwing);
      walker.setDocumentHandler(&h);
      SAX::SAXException* error = nullptr;
      if (throwing) {
        try {
          walker.parse(nullptr);
        } catch (SAX::SAXParseException* e) {
          error = e;
        } catch (SAX::SAXException* e) {
          error = e;
          EXPECT_NE(mode, FailingHandler::kThrowDom) << "a DOM error is thrown as a parse error";
        }
      } else {
        error = walker.parse(nullptr);
      }
      ASSERT_NE(error, nullptr);
      // Nothing after the failing element.
      EXPECT_EQ(h.joined(), "startDocument|start a|");
      auto* parseError = dynamic_cast<SAX::SAXParseException*>(error);
      if (mode == FailingHandler::kThrowDom) {
        ASSERT_NE(parseError, nullptr);
        EXPECT_EQ(narrow(error->getMessage()), "no such node");
        SAX::Locator* where = parseError->getLocator();
        ASSERT_NE(where, nullptr);
        EXPECT_EQ(where->getPublicId(), nullptr);
        EXPECT_EQ(narrow(where->getSystemId()), "DOM tree");
        EXPECT_EQ(where->getLineNumber(), -1);
        EXPECT_EQ(where->getColumnNumber(), -1);
      } else {
        EXPECT_EQ(error, h.made);
        EXPECT_EQ(parseError, nullptr);
      }
      error->destroy();
    }
  }
}

TEST(DOMtoSAXTest, SetLocaleIsNotSupported) {
  DOMtoSAX walker(nullptr);
  SAX::SAXException* e = walker.setLocale(U(u"de"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(narrow(e->getMessage()), "DOMtoSAX::setLocale() not supported");
  e->destroy();
  walker.enableExceptions(1);
  try {
    walker.setLocale(nullptr);
    ADD_FAILURE() << "not thrown";
  } catch (SAX::SAXException* thrown) {
    thrown->destroy();
  }
}

TEST(DOMtoSAXTest, HandlerExceptionSwitchIsLeftAlone) {
  Recorder r;
  DOMtoSAX walker(nullptr);
  walker.setDocumentHandler(&r);
  walker.setDTDHandler(&r);
  EXPECT_EQ(r.exceptionsFlag, -1);
}
