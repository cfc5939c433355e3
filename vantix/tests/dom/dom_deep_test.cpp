// Very deep trees: building, walking, cloning, normalizing and destroying a
// chain of a million nested elements neither recurses nor costs more than
// linear time.
#include <gtest/gtest.h>

#include "dom_test_util.h"

using namespace domtest;

namespace {

constexpr int kDepth = 1000000;

TEST(DomDeep, MillionDeepChain) {
  DocHolder h;
  DOM::Document* doc = h.doc;
  DOM::Element* top = doc->createElement(U("n"));
  doc->appendChild(top);
  DOM::NodeList* all = doc->getElementsByTagName(U("n"));  // live through it all
  // Built downwards: every insertion is under the deepest node.
  DOM::Element* deepest = top;
  for (int i = 1; i < kDepth; ++i) {
    DOM::Element* e = doc->createElement(U("n"));
    ASSERT_EQ(deepest->appendChild(e), e);
    deepest = e;
  }
  deepest->appendChild(h.text("a"));
  deepest->appendChild(h.text("b"));
  EXPECT_EQ(all->getLength(), kDepth);
  EXPECT_EQ(all->item(kDepth - 1), deepest);

  // Built upwards too: each new node takes the chain so far.
  DOM::Element* up = doc->createElement(U("u"));
  for (int i = 1; i < 1000; ++i) {
    DOM::Element* e = doc->createElement(U("u"));
    ASSERT_EQ(e->appendChild(up), up);
    up = e;
  }
  up->destroy();

  DOM::Element* copy = static_cast<DOM::Element*>(top->cloneNode(1));
  EXPECT_EQ(copy->getParentNode(), nullptr);
  DOM::NodeList* inCopy = copy->getElementsByTagName(U("n"));
  EXPECT_EQ(inCopy->getLength(), kDepth - 1);
  inCopy->destroy();
  EXPECT_EQ(all->getLength(), kDepth);  // the copy is not in the document

  EXPECT_EQ(codeOf(top->normalize()), 0);
  EXPECT_EQ(children(deepest), "ab");
  copy->destroy();
  top->destroy();
  EXPECT_EQ(all->getLength(), 0);
}

}  // namespace
