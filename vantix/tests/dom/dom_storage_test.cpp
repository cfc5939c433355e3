// Document storage: names kept once per document and shared by its nodes,
// and what that must not change (names of detached nodes and of copies stay
// valid after their document is destroyed; names are told apart by content).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom_test_util.h"
#include "vantix/dom.h"
#include "vantix/dom_impl.h"

using domtest::S;
using domtest::U;

namespace {

TEST(DomStorage, EqualNamesShareOneBufferAndDifferentNamesDoNot) {
  DOM::Document* d = DocumentImpl::newDocument();
  DOM::Element* a = d->createElement(U("event"));
  DOM::Element* b = d->createElement(U("event"));
  DOM::Element* c = d->createElement(U("events"));
  DOM::Attr* attr = d->createAttribute(U("event"));
  EXPECT_EQ(a->getTagName(), b->getTagName());
  EXPECT_EQ(a->getTagName(), attr->getName());  // one name table for every kind
  EXPECT_NE(a->getTagName(), c->getTagName());
  EXPECT_EQ(S(c->getTagName()), "events");
  DOM::Node* copy = a->cloneNode(1);
  EXPECT_EQ(S(copy->getNodeName()), "event");
  for (DOM::Node* n : std::vector<DOM::Node*>{a, b, c, attr, copy}) n->destroy();
  d->destroy();
}

// Many distinct names (the table grows several times) each come back intact
// and are found again.
TEST(DomStorage, ManyDistinctNamesStayDistinct) {
  DOM::Document* d = DocumentImpl::newDocument();
  DOM::Element* root = d->createElement(U("root"));
  d->appendChild(root);
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) names.push_back("n" + std::to_string(i * 7919 % 1000));
  for (const std::string& n : names) root->appendChild(d->createElement(U(n.c_str())));
  size_t i = 0;
  for (DOM::Node* c = root->getFirstChild(); c; c = c->getNextSibling(), ++i) {
    ASSERT_LT(i, names.size());
    EXPECT_EQ(S(c->getNodeName()), names[i]);
    DOM::Element* again = d->createElement(U(names[i].c_str()));
    EXPECT_EQ(again->getTagName(), c->getNodeName());
    again->destroy();
  }
  EXPECT_EQ(i, names.size());
  d->destroy();
}

// Nodes that leave the tree (removed, never inserted, copied, attributes
// taken out) keep their names after the document is destroyed, until each
// is destroyed itself.
TEST(DomStorage, NamesOfDetachedNodesOutliveTheirDocument) {
  DOM::Document* d = DocumentImpl::newDocument();
  DOM::Element* root = d->createElement(U("qel"));
  d->appendChild(root);
  DOM::Element* removed = d->createElement(U("add"));
  root->appendChild(removed);
  removed->setAttribute(U("class-name"), U("User"));
  root->setAttribute(U("event-id"), U("ev-1"));
  DOM::Element* loose = d->createElement(U("add"));  // never inserted
  DOM::ProcessingInstruction* pi = d->createProcessingInstruction(U("target"), U("data"));
  DOM::Node* copy = root->cloneNode(1);
  DOM::Attr* taken = root->removeAttributeNode(root->getAttributeNode(U("event-id")));
  ASSERT_NE(taken, nullptr);
  ASSERT_EQ(root->removeChild(removed), removed);
  d->destroy();

  EXPECT_EQ(S(removed->getTagName()), "add");
  EXPECT_EQ(S(removed->getAttribute(U("class-name"))), "User");
  EXPECT_EQ(S(loose->getTagName()), "add");
  EXPECT_EQ(S(pi->getTarget()), "target");
  EXPECT_EQ(S(copy->getNodeName()), "qel");
  EXPECT_EQ(S(static_cast<DOM::Element*>(copy)->getAttribute(U("event-id"))), "ev-1");
  EXPECT_EQ(S(taken->getName()), "event-id");
  EXPECT_EQ(S(taken->getValue()), "ev-1");
  // Released in an order unlike creation; the last one releases the storage.
  for (DOM::Node* n : std::vector<DOM::Node*>{copy, loose, taken, pi, removed}) n->destroy();
}

// A map looks names up by content, whether or not the name given is the
// document's own copy.
TEST(DomStorage, AttributeLookupByEqualText) {
  DOM::Document* d = DocumentImpl::newDocument();
  DOM::Element* e = d->createElement(U("value"));
  ASSERT_EQ(e->setAttribute(U("type"), U("state")), nullptr);
  EXPECT_EQ(S(e->getAttribute(U("type"))), "state");
  DOM::Attr* own = e->getAttributeNode(U("type"));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(e->getAttributeNode(own->getName()), own);
  EXPECT_EQ(e->getAttributeNode(U("typ")), nullptr);
  ASSERT_EQ(e->setAttribute(U("type"), U("int")), nullptr);  // replaces by name
  EXPECT_EQ(e->getAttributes()->getLength(), 1);
  EXPECT_EQ(S(e->getAttribute(U("type"))), "int");
  e->destroy();
  d->destroy();
}

// One name buffer filled with one name after another: each name is its own.
TEST(DomStorage, AReusedNameBufferGivesEachNameItsOwn) {
  DOM::Document* d = DocumentImpl::newDocument();
  unicode buffer[16] = {0};
  std::vector<DOM::Element*> made;
  for (const char* name : {"add", "modify", "add", "value", "add-attr", "value"}) {
    size_t i = 0;
    for (; name[i]; ++i) buffer[i] = static_cast<unicode>(name[i]);
    buffer[i] = 0;
    made.push_back(d->createElement(buffer));
    EXPECT_EQ(S(made.back()->getTagName()), name);
  }
  EXPECT_EQ(made[0]->getTagName(), made[2]->getTagName());
  EXPECT_EQ(made[3]->getTagName(), made[5]->getTagName());
  EXPECT_NE(made[0]->getTagName(), made[1]->getTagName());
  for (DOM::Element* e : made) e->destroy();
  d->destroy();
}

// Child lists and substrings are kept by the storage beside their nodes:
// with many of them, nodes released in a scattered order leave the others'
// lists and substrings as they were.
TEST(DomStorage, ChildListsAndSubstringsOfManyNodes) {
  DOM::Document* d = DocumentImpl::newDocument();
  DOM::Element* root = d->createElement(U("root"));
  d->appendChild(root);
  struct Kept {
    DOM::Element* element;
    DOM::NodeList* children;
    DOM::Text* text;
    const unicode* part;
    std::string expected;
  };
  std::vector<Kept> kept;
  for (int i = 0; i < 400; ++i) {
    DOM::Element* e = d->createElement(U("e"));
    root->appendChild(e);
    std::string t = "text " + std::to_string(i);
    DOM::Text* text = d->createTextNode(U(t.c_str()), 0, static_cast<int>(t.size()));
    e->appendChild(text);
    kept.push_back({e, e->getChildNodes(), text, text->substringData(5, 10), t.substr(5)});
  }
  for (int i = 0; i < 400; i += 1 + i % 3) {
    root->removeChild(kept[size_t(i)].element);
    kept[size_t(i)].element->destroy();
    kept[size_t(i)].element = nullptr;
  }
  for (const Kept& k : kept) {
    if (!k.element) continue;
    EXPECT_EQ(k.element->getChildNodes(), k.children);
    EXPECT_EQ(k.children->getLength(), 1);
    EXPECT_EQ(k.children->item(0), static_cast<DOM::Node*>(k.text));
    EXPECT_EQ(S(k.part), k.expected);
  }
  d->destroy();
}

}  // namespace
