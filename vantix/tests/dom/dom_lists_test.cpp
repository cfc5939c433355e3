// Live lists: children and elements by tag name.
#include <gtest/gtest.h>

#include "dom_test_util.h"

using namespace domtest;

namespace {

// Fixture for list tests that build small trees on the doc it inherits and compare a list's items,
// read in index order, with the expected names. Several tests hold one list across tree changes
// and read it again, so a list fixed at creation would fail them.
class DomLists : public ::testing::Test, public DocHolder {
 protected:
  // Names of a list's items, joined by spaces.
  static std::string names(DOM::NodeList* l) {
    std::string r;
    // An empty list skips the loop and gives "", which is what table rows expecting no matches
    // compare with.
    for (int i = 0; i < l->getLength(); ++i) {
      if (!r.empty()) r += ' ';
      r += S(l->item(i)->getNodeName());
    }
    return r;
  }
};

TEST_F(DomLists, ChildListsStayLive) {
  DOM::Element* p = el("p");
  DOM::NodeList* l = p->getChildNodes();
  EXPECT_EQ(l->getLength(), 0);
  EXPECT_EQ(l->item(0), nullptr);
  DOM::Element* a = el("a");
  p->appendChild(a);
  EXPECT_EQ(l->getLength(), 1);
  EXPECT_EQ(l->item(0), a);
  DOM::Element* b = el("b");
  // Inserting before a shifts it from index 0 to 1, so the list must show the new order and not
  // just a new length.
  p->insertBefore(b, a);
  EXPECT_EQ(names(l), "b a");
  // Valid indexes run from 0 to length - 1; with two items, both -1 and 2 must give null.
  EXPECT_EQ(l->item(-1), nullptr);
  EXPECT_EQ(l->item(l->getLength()), nullptr);
  p->removeChild(b);
  EXPECT_EQ(names(l), "a");
  l->destroy();  // does nothing: the list belongs to p
  EXPECT_EQ(l->getLength(), 1);
  // Once removed, b is outside p's subtree, so it needs its own destroy.
  b->destroy();
  p->destroy();
}

TEST_F(DomLists, TagNameListsInDocumentOrder) {
  // root(a(b, a(c)), b, c(a))
  DOM::Element* root = el("root");
  doc->appendChild(root);
  DOM::Element* a1 = el("a");
  root->appendChild(a1);
  a1->appendChild(el("b"));
  DOM::Element* a2 = el("a");
  a1->appendChild(a2);
  a2->appendChild(el("c"));
  root->appendChild(el("b"));
  DOM::Element* c2 = el("c");
  root->appendChild(c2);
  c2->appendChild(el("a"));
  // This text sits right after the childless a that the last row uses as its root, and "*" must
  // leave it out.
  c2->appendChild(text("not an element"));

  struct Row {
    DOM::Node* root;
    const char* name;
    const char* want;
  };
  const Row rows[] = {
      {doc, "*", "root a b a c b c a"},
      {root, "*", "a b a c b c a"},  // never the root itself
      {a1, "*", "b a c"},            // never beyond the root's subtree
      {a2, "*", "c"},
      {doc, "a", "a a a"},
      {doc, "A", ""},                // names match case-sensitively
      {c2->getFirstChild(), "*", ""},  // a childless root lists nothing
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(S(NodeImpl::of(r.root)->nameText())) + " " + r.name);
    // Rows hold plain nodes, so the type is checked first: the cast to Element is valid only for
    // the rows whose root isn't the document.
    DOM::NodeList* l = NodeImpl::of(r.root)->type() == DOM::DOCUMENT_NODE
                           ? doc->getElementsByTagName(U(r.name))
                           : static_cast<DOM::Element*>(r.root)->getElementsByTagName(U(r.name));
    EXPECT_EQ(names(l), r.want);
    EXPECT_EQ(l->item(-1), nullptr);
    EXPECT_EQ(l->item(l->getLength()), nullptr);
    l->destroy();
  }
}

TEST_F(DomLists, ChildlessElementListsNothingAfterIt) {
  DOM::Element* root = el("root");
  doc->appendChild(root);
  DOM::Element* first = el("first");
  root->appendChild(first);
  root->appendChild(el("second"));
  root->appendChild(el("third"));
  // A walk that ran on past first in document order would wrongly count second and third.
  DOM::NodeList* l = first->getElementsByTagName(U("*"));
  EXPECT_EQ(l->getLength(), 0);
  EXPECT_EQ(l->item(0), nullptr);
  l->destroy();
}

TEST_F(DomLists, TagNameListsStayLive) {
  DOM::Element* root = el("root");
  doc->appendChild(root);
  DOM::Element* deep = el("x");
  root->appendChild(deep);
  DOM::NodeList* all = doc->getElementsByTagName(U("y"));
  // Reading the length while nothing matches gives any cached result a chance to go stale before y
  // arrives.
  EXPECT_EQ(all->getLength(), 0);
  DOM::Element* y = el("y");
  deep->appendChild(y);
  EXPECT_EQ(all->getLength(), 1);
  EXPECT_EQ(all->item(0), y);
  // The new y precedes deep in document order, so it takes index 0 and the older y moves to 1.
  root->insertBefore(el("y"), deep);
  EXPECT_EQ(all->getLength(), 2);
  EXPECT_NE(all->item(0), y);
  deep->removeChild(y);
  EXPECT_EQ(all->getLength(), 1);
  y->destroy();
  // A list whose root goes is empty from then on.
  DOM::NodeList* under = deep->getElementsByTagName(U("*"));
  deep->appendChild(el("z"));
  EXPECT_EQ(under->getLength(), 1);
  // The list outlives its root: it must still answer, as empty, and is destroyed separately.
  deep->destroy();
  EXPECT_EQ(under->getLength(), 0);
  EXPECT_EQ(under->item(0), nullptr);
  under->destroy();
  // `all` is left to the document.
}

TEST_F(DomLists, AttributeChangesKeepTagListCaches) {
  DOM::Element* root = el("root");
  doc->appendChild(root);
  for (int i = 0; i < 5; ++i) root->appendChild(el("item"));
  DOM::NodeList* items = doc->getElementsByTagName(U("item"));
  ASSERT_EQ(items->getLength(), 5);
  // Length and item are read again between attribute changes, so each pass checks that the list
  // still serves its elements.
  for (int i = 0; i < items->getLength(); ++i) {
    DOM::Element* e = static_cast<DOM::Element*>(items->item(i));
    EXPECT_EQ(codeOf(e->setAttribute(U("n"), U("v"))), 0);
    EXPECT_EQ(S(e->getAttribute(U("n"))), "v");
  }
  items->destroy();
}

}  // namespace
