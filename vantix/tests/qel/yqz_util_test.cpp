// Node text, and copies of subtrees and documents between documents.
#include "vantix/yqz_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qel/qel_test_util.h"

namespace {

using qeltest::Doc;
using qeltest::render;
using qeltest::S;
using qeltest::U;

// <e>a<f>b</f><!--c--></e>
DOM::Element* abc(Doc& d) {
  // Children are appended in document order, so the node text of e is a, b and c joined, with the
  // comment's text counted in. That makes 3 units, or 4 with the terminator, the figure
  // NodeTextFitsTheBuffer expects; the fixed strings of NodeTextByKind start from it too.
  DOM::Element* e = d.add(d.doc, "e");
  d.text(e, "a");
  d.text(d.add(e, "f"), "b");
  e->appendChild(d.doc->createComment(U("c")));
  return e;
}

// Sweeps the buffer size around the needed 4 units: size 4 holds abc and its terminator, 3 cuts
// the text to ab, 1 leaves room for the terminator alone. Whatever the cut, needed reports the
// full size and the buffer passed in is returned.
TEST(YqzUtilTest, NodeTextFitsTheBuffer) {
  Doc d;
  DOM::Element* e = abc(d);
  // The filler is not zero, so a terminator that was never written cannot be mistaken for one that
  // was.
  const unicode kUntouched = 0xBEEF;
  const struct {
    int bufferSize;
    const char* expected;  // null: the buffer must stay untouched
  } cases[] = {
      {10, "abc"}, {4, "abc"}, {3, "ab"}, {2, "a"}, {1, ""}, {0, nullptr}, {-1, nullptr},
      {-1000, nullptr},
  };
  for (const auto& c : cases) {
    // Exactly bufferSize units on the heap, so a write beyond them is caught.
    size_t n = c.bufferSize > 0 ? static_cast<size_t>(c.bufferSize) : 0;
    // For sizes of zero or below this is an array without elements. Its pointer is still not null,
    // so the comparison with the returned pointer keeps its meaning.
    std::unique_ptr<unicode[]> buffer(new unicode[n]);
    for (size_t i = 0; i < n; ++i) buffer[i] = kUntouched;
    int needed = -1;
    EXPECT_EQ(YqzUtil_getNodeText(e, buffer.get(), c.bufferSize, &needed), buffer.get());
    EXPECT_EQ(needed, 4) << c.bufferSize;
    if (c.expected != nullptr) {
      EXPECT_EQ(S(buffer.get()), c.expected) << c.bufferSize;
    }
  }
  // A null buffer gives null back even with a positive size, yet the needed size is still
  // computed, so a caller may ask for the size first.
  int needed = -1;
  EXPECT_EQ(YqzUtil_getNodeText(e, nullptr, 10, &needed), nullptr);
  EXPECT_EQ(needed, 4);
}

TEST(YqzUtilTest, NodeTextByKind) {
  Doc d;
  // Placed before the root, this comment shows up in the document's text but not in that of e.
  d.doc->appendChild(d.doc->createComment(U("top")));
  DOM::Element* e = abc(d);
  e->appendChild(d.doc->createCDATASection(U("<d>"), 0, 3));
  e->appendChild(d.doc->createProcessingInstruction(U("pi"), U("p")));
  // An attribute's value is no part of its element's text: the text expected for e has no "value"
  // in it, while the attribute node asked directly gives it.
  e->setAttribute(U("attr"), U("value"));
  // Must be appended after the processing instruction, because the table reaches that node as the
  // sibling before the last child of e.
  DOM::Element* empty = d.add(e, "empty");
  DOM::DocumentFragment* frag = d.doc->createDocumentFragment();
  d.text(frag, "x");
  d.text(d.add(frag, "g"), "y");
  const struct {
    DOM::Node* node;
    const char* text;
  } cases[] = {
      {e, "abc<d>p"},
      {d.doc, "topabc<d>p"},
      {frag, "xy"},
      {empty, ""},
      {e->getFirstChild(), "a"},
      {e->getAttributeNode(U("attr")), "value"},
      {e->getLastChild()->getPreviousSibling(), "p"},  // the processing instruction
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    unicode buffer[32];
    int needed = -1;
    YqzUtil_getNodeText(c.node, buffer, 32, &needed);
    EXPECT_EQ(S(buffer), c.text);
    // The added 1 is the terminator, so an empty element and a null node both need 1. The texts
    // are ASCII, which makes bytes in the expected string equal to 16-bit units.
    EXPECT_EQ(needed, static_cast<int>(std::string(c.text).size()) + 1) << c.text;
  }
  // The fragment was never attached to the document's tree, so the test releases it itself.
  frag->destroy();
}

// A source tree with every kind an element may hold.
DOM::Element* richTree(Doc& d) {
  // The attributes are given out of alphabetical order and one has an empty value, so a copy that
  // sorted them or dropped the empty one would render differently.
  DOM::Element* root = d.add(d.doc, "root", {"b", "2", "a", "1", "empty", ""});
  d.text(root, "text & more");
  root->appendChild(d.doc->createCDATASection(U("<cdata>"), 0, 7));
  root->appendChild(d.doc->createComment(U("note")));
  root->appendChild(d.doc->createProcessingInstruction(U("target"), U("data")));
  root->appendChild(d.doc->createEntityReference(U("amp")));
  DOM::Element* inner = d.add(root, "inner", {"k", "v"});
  d.text(d.add(inner, "leaf"), "deep");
  d.add(inner, "empty-leaf");
  d.text(root, "tail");
  return root;
}

TEST(YqzUtilTest, CloneSubtreeCopiesIntoAnotherDocument) {
  Doc target;
  DOM::Node* copy = nullptr;
  std::string expected;
  {
    // The inner scope destroys the source document before the later checks. A copy that still
    // pointed into the source would fail there, which is why copy and expected are declared
    // outside.
    Doc source;
    DOM::Element* root = richTree(source);
    expected = render(root);
    copy = YqzUtil_cloneSubtree(target.doc, root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(render(copy), expected);
  }  // the source goes; the copy stands alone
  EXPECT_EQ(copy->getOwnerDocument(), target.doc);
  EXPECT_EQ(copy->getParentNode(), nullptr);
  EXPECT_EQ(render(copy), expected);
  // Checks the rendering against a literal, since comparing two renderings would not notice
  // something that render leaves out of both.
  EXPECT_EQ(expected.substr(0, expected.find('\n')),
            "1 root [<null>] b=\"2\" a=\"1\" empty=\"\"");  // attribute order kept
  copy->destroy();
}

TEST(YqzUtilTest, CloneSubtreeOfSingleNodes) {
  Doc source;
  Doc target;
  DOM::Attr* attr = source.doc->createAttribute(U("name"));
  attr->setValue(U("value"));
  DOM::DocumentFragment* frag = source.doc->createDocumentFragment();
  source.text(frag, "t");
  source.add(frag, "e", {"x", "y"});
  // None of these nodes has a parent, so each is cloned as the top of its own subtree, and both
  // the node and its copy are destroyed in the loop.
  DOM::Node* kinds[] = {attr,
                        frag,
                        source.doc->createTextNode(U("text"), 0, 4),
                        source.doc->createComment(U("comment")),
                        source.doc->createProcessingInstruction(U("t"), U("d")),
                        source.doc->createEntityReference(U("ent"))};
  for (DOM::Node* n : kinds) {
    DOM::Node* copy = YqzUtil_cloneSubtree(target.doc, n);
    ASSERT_NE(copy, nullptr) << render(n);
    EXPECT_EQ(render(copy), render(n));
    EXPECT_EQ(copy->getOwnerDocument(), target.doc);
    copy->destroy();
    n->destroy();
  }
}

TEST(YqzUtilTest, CloneSubtreeRefusesKindsItDoesNotCopy) {
  Doc source;
  Doc target;
  // Entity, notation and document type nodes are created here through DocumentImpl, so the object
  // behind the public document pointer is needed.
  DocumentImpl* impl = static_cast<DocumentImpl*>(NodeImpl::of(source.doc));
  DOM::Node* entity = impl->createEntity(U("e"), U("p"), U("s"), nullptr);
  DOM::Node* notation = impl->createNotation(U("n"), U("p"), U("s"));
  DOM::Node* refused[] = {source.doc, impl->createDocumentType(U("root")), entity, notation};
  for (DOM::Node* n : refused) EXPECT_EQ(YqzUtil_cloneSubtree(target.doc, n), nullptr);
  EXPECT_EQ(YqzUtil_cloneSubtree(nullptr, source.doc), nullptr);
  EXPECT_EQ(YqzUtil_cloneSubtree(target.doc, nullptr), nullptr);
  entity->destroy();
  notation->destroy();
}

// A copy is built along the links, not by recursion: a very deep chain copies.
TEST(YqzUtilTest, CloneSubtreeOfADeepChain) {
  Doc source;
  Doc target;
  const int kDepth = 100000;
  DOM::Node* top = source.add(source.doc, "n");
  DOM::Node* at = top;
  for (int i = 1; i < kDepth; ++i) at = source.add(at, "n");
  source.text(at, "bottom");
  DOM::Node* copy = YqzUtil_cloneSubtree(target.doc, top);
  ASSERT_NE(copy, nullptr);
  // Each element has a single child, so going down by first child counts the elements and stops at
  // the text node; depth then has to equal kDepth.
  int depth = 0;
  DOM::Node* n = copy;
  for (; n->getNodeType() == DOM::ELEMENT_NODE; n = n->getFirstChild()) ++depth;
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(S(n->getNodeValue()), "bottom");
  // Eight units are enough for the 6 letters of bottom and a terminator. The text is read from the
  // original chain, which puts getNodeText through the same depth.
  unicode buffer[8];
  int needed = 0;
  YqzUtil_getNodeText(top, buffer, 8, &needed);
  EXPECT_EQ(S(buffer), "bottom");
  copy->destroy();
}

TEST(YqzUtilTest, GraftSubtreeAppendsACopy) {
  Doc source;
  DOM::Element* root = richTree(source);
  Doc target;
  DOM::Element* holder = target.add(target.doc, "holder");
  // A child that is already there shows that the graft appends: it must still be the first child
  // afterwards, with the copy as the last.
  target.add(holder, "first");
  YqzUtil_graftSubtree(holder, root);
  ASSERT_NE(holder->getLastChild(), nullptr);
  EXPECT_EQ(render(holder->getLastChild()), render(root));
  EXPECT_EQ(S(holder->getFirstChild()->getNodeName()), "first");

  // Into a document: the copy is made by the document itself.
  Doc empty;
  YqzUtil_graftSubtree(empty.doc, root);
  ASSERT_NE(empty.doc->getDocumentElement(), nullptr);
  EXPECT_EQ(render(empty.doc->getDocumentElement()), render(root));
  EXPECT_EQ(root->getOwnerDocument(), source.doc);  // the source stays where it was
}

TEST(YqzUtilTest, GraftSubtreeFailuresAppendNothing) {
  Doc source;
  // The reference stays a child of the source's root, so the source document frees it; grafting
  // reads it and makes a copy.
  DOM::Node* ref = source.add(source.doc, "root")->appendChild(
      source.doc->createEntityReference(U("amp")));
  Doc target;
  DOM::Element* only = target.add(target.doc, "only");
  // The rendering of the whole target is compared after each failure, so a node left anywhere in
  // the tree would show.
  const std::string before = render(target.doc);

  // A kind that is not copied: nothing appended, WRONG_DOCUMENT_ERR.
  YqzUtil_graftSubtree(only, source.doc);
  EXPECT_EQ(qeltest::lastCode(target.doc), DOM::WRONG_DOCUMENT_ERR);
  EXPECT_EQ(render(target.doc), before);

  // A copy the DOM refuses (a document holds no entity reference) is
  // released; the leak checker would see it otherwise.
  YqzUtil_graftSubtree(target.doc, ref);
  EXPECT_EQ(qeltest::lastCode(target.doc), DOM::HIERARCHY_REQUEST_ERR);
  EXPECT_EQ(render(target.doc), before);

  // With exceptions on, the error is thrown, and nothing is left behind.
  target.doc->enableExceptions(1);
  const struct {
    DOM::Node* source;
    int code;
  } thrown[] = {{source.doc, DOM::WRONG_DOCUMENT_ERR}, {ref, DOM::HIERARCHY_REQUEST_ERR}};
  for (const auto& t : thrown) {
    // Stays 0 when nothing is thrown, which matches neither expected code, so a missing exception
    // fails the check below. The catcher owns the exception and destroys it.
    int code = 0;
    try {
      YqzUtil_graftSubtree(target.doc, t.source);
    } catch (DOM::DOMException* e) {
      code = e->getCode();
      e->destroy();
    }
    EXPECT_EQ(code, t.code);
  }
  target.doc->enableExceptions(0);
  EXPECT_EQ(render(target.doc), before);
  YqzUtil_graftSubtree(nullptr, ref);  // ignored
}

TEST(YqzUtilTest, CloneDocumentCopiesEveryChild) {
  DOM::Document* copy = nullptr;
  std::string expected;
  {
    Doc source;
    // With nodes on both sides of the root, the rendering shows whether the copy keeps the order
    // of the document's children and not just the root element.
    source.doc->appendChild(source.doc->createComment(U("before")));
    source.doc->appendChild(source.doc->createProcessingInstruction(U("app"), U("x=1")));
    richTree(source);
    source.doc->appendChild(source.doc->createComment(U("after")));
    expected = render(source.doc);
    copy = YqzUtil_cloneDocument(source.doc);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source.doc);
  }
  EXPECT_EQ(render(copy), expected);
  ASSERT_NE(copy->getDocumentElement(), nullptr);
  EXPECT_EQ(copy->getDocumentElement()->getOwnerDocument(), copy);
  copy->destroy();
  EXPECT_EQ(YqzUtil_cloneDocument(nullptr), nullptr);
}

}  // namespace
