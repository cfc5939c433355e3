// Releasing a whole document: the count of detached subtree roots that
// decides between releasing the storage at once and node by node, texts
// wiped on the way at once, and detached nodes that stay valid while the
// document goes node by node. Run under the sanitizers, these tests also show
// that either way frees everything (heap pieces outside the blocks included).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dom_test_util.h"
#include "vantix/dom.h"
#include "vantix/dom_impl.h"

using domtest::S;
using domtest::U;

namespace {

size_t detached(DOM::Document* d) {
  return static_cast<DocumentImpl*>(d->getDocumentImpl())->detachedRoots();
}

DOM::Text* textNode(DOM::Document* d, const std::string& s) {
  U u(s.c_str());
  return d->createTextNode(u, 0, static_cast<int>(s.size()));
}

// Each step changes the tree; after it the document counts the roots of the
// detached subtrees still alive.
TEST(DomRelease, DetachedRootsFollowEveryChange) {
  DOM::Document* d = DocumentImpl::newDocument();
  DOM::Element* root = nullptr;
  DOM::Element* child = nullptr;
  DOM::Attr* attr = nullptr;
  DOM::Attr* old = nullptr;
  DOM::Node* copy = nullptr;
  DOM::DocumentFragment* frag = nullptr;
  DOM::Text* text = nullptr;
  struct Step {
    const char* what;
    std::function<void()> run;
    size_t roots;
  };
  const std::vector<Step> steps = {
      {"new element", [&] { root = d->createElement(U("qel")); }, 1},
      {"inserted into the document", [&] { d->appendChild(root); }, 0},
      {"new child with a child", [&] {
         child = d->createElement(U("add"));
         child->appendChild(d->createElement(U("value")));
       }, 1},
      {"child inserted", [&] { root->appendChild(child); }, 0},
      {"child removed (its subtree is one root)", [&] { root->removeChild(child); }, 1},
      {"child inserted again", [&] { root->appendChild(child); }, 0},
      {"new attribute", [&] { attr = d->createAttribute(U("event-id")); }, 1},
      {"attribute set", [&] { root->setAttributeNode(attr); }, 0},
      {"attribute replaced by name", [&] {
         DOM::Attr* again = d->createAttribute(U("event-id"));
         old = root->setAttributeNode(again);
       }, 1},
      {"replaced attribute destroyed", [&] { old->destroy(); }, 0},
      {"attribute set by value, then replaced by value", [&] {
         root->setAttribute(U("state"), U("pending"));
         root->setAttribute(U("state"), U("done"));
       }, 0},
      {"attribute text child looked at", [&] {
         root->getAttributeNode(U("state"))->getFirstChild();
       }, 0},
      {"attribute removed", [&] {
         old = root->removeAttributeNode(root->getAttributeNode(U("state")));
       }, 1},
      {"removed attribute destroyed", [&] { old->destroy(); }, 0},
      {"attribute removed by name", [&] { root->removeAttribute(U("event-id")); }, 0},
      {"deep copy", [&] { copy = root->cloneNode(1); }, 1},
      {"copy destroyed", [&] { copy->destroy(); }, 0},
      {"text split in the tree", [&] {
         text = textNode(d, "abcdef");
         child->appendChild(text);
         text->splitText(3);
       }, 0},
      {"fragment with two children", [&] {
         frag = d->createDocumentFragment();
         frag->appendChild(d->createElement(U("a")));
         frag->appendChild(textNode(d, "b"));
       }, 1},
      {"fragment inserted (its children move)", [&] { child->appendChild(frag); }, 1},
      {"empty fragment destroyed", [&] { frag->destroy(); }, 0},
      {"document type, then another", [&] {
         DocumentImpl* di = static_cast<DocumentImpl*>(d->getDocumentImpl());
         di->createDocumentType(U("qel"));
         di->createDocumentType(U("qel2"));
       }, 0},
      {"entity held by the document type", [&] {
         DocumentImpl* di = static_cast<DocumentImpl*>(d->getDocumentImpl());
         di->getDoctype()->getEntities()->setNamedItem(
             di->createEntity(U("e"), nullptr, nullptr, nullptr));
       }, 0},
      {"entity taken out", [&] {
         copy = d->getDoctype()->getEntities()->removeNamedItem(U("e"));
       }, 1},
      {"document type destroyed", [&] { d->getDoctype()->destroy(); }, 1},
      {"entity destroyed", [&] { copy->destroy(); }, 0},
      {"child destroyed in the tree", [&] { child->destroy(); }, 0},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(detached(d), s.roots) << s.what;
  }
  d->destroy();
}

// The texts of a document released at once are wiped. The check runs on a
// thread of its own: that thread keeps the released blocks for its next
// document, so the old buffers may still be looked at.
TEST(DomRelease, WholeDocumentReleaseWipesItsTexts) {
  const std::string secret = "correct horse battery staple";
  std::vector<std::string> leftovers;
  std::thread worker([&] {
    DOM::Document* d = DocumentImpl::newDocument();
    DOM::Element* root = d->createElement(U("qel"));
    d->appendChild(root);
    root->appendChild(textNode(d, secret));
    root->setAttribute(U("password"), U(secret.c_str()));
    DOM::Attr* joined = d->createAttribute(U("joined"));
    joined->appendChild(textNode(d, secret));
    joined->appendChild(textNode(d, "!"));
    root->setAttributeNode(joined);
    root->appendChild(d->createComment(U(secret.c_str())));
    root->appendChild(d->createProcessingInstruction(U("pi"), U(secret.c_str())));
    DOM::Text* t = static_cast<DOM::Text*>(root->getFirstChild());
    std::vector<const unicode*> texts = {
        t->getData(), root->getAttribute(U("password")), joined->getValue(),
        t->substringData(0, static_cast<int>(secret.size())),
        static_cast<DOM::Comment*>(t->getNextSibling())->getData(),
        static_cast<DOM::ProcessingInstruction*>(root->getLastChild())->getData()};
    for (const unicode* p : texts) ASSERT_EQ(S(p).substr(0, secret.size()), secret);
    ASSERT_EQ(detached(d), 0u);
    d->destroy();
    for (const unicode* p : texts) {
      std::string left;
      for (size_t i = 0; i < secret.size(); ++i) {
        if (p[i]) left += static_cast<char>(p[i]);
      }
      if (!left.empty()) leftovers.push_back(left);
    }
  });
  worker.join();
  EXPECT_TRUE(leftovers.empty()) << leftovers.front();
}

// Documents with pieces too large for the blocks (long texts and names, long
// child lists and attribute maps), released at once or, with a detached node
// alive, node by node. Detached nodes keep their names and data until they
// are destroyed after the document.
TEST(DomRelease, LargePiecesAndDetachedNodesEitherWay) {
  const std::string longText(3000, 'x');
  const std::string longName = "n" + std::string(400, 'a');
  for (bool keepDetached : {false, true}) {
    SCOPED_TRACE(keepDetached ? "node by node" : "at once");
    DOM::Document* d = DocumentImpl::newDocument();
    DOM::Element* root = d->createElement(U(longName.c_str()));
    d->appendChild(root);
    for (int i = 0; i < 300; ++i) {
      DOM::Element* e = d->createElement(U("value"));
      e->appendChild(textNode(d, i % 50 ? "v" : longText));
      root->appendChild(e);
      std::string name = "a" + std::to_string(i);
      root->setAttribute(U(name.c_str()), U(i % 50 ? "w" : longText.c_str()));
    }
    ASSERT_EQ(root->getChildNodes()->getLength(), 300);
    ASSERT_NE(root->getChildNodes()->item(299), nullptr);
    DOM::Element* kept = nullptr;
    if (keepDetached) {
      kept = static_cast<DOM::Element*>(root->removeChild(root->getFirstChild()));
      kept->setAttribute(U(longName.c_str()), U(longText.c_str()));
    }
    EXPECT_EQ(detached(d), keepDetached ? 1u : 0u);
    d->destroy();
    if (kept) {
      EXPECT_EQ(S(kept->getTagName()), "value");
      EXPECT_EQ(S(kept->getFirstChild()->getNodeValue()), longText);
      EXPECT_EQ(S(kept->getAttribute(U(longName.c_str()))), longText);
      kept->destroy();  // the last node: the storage goes with it
    }
  }
}

// Many small documents one after another on one thread (the released blocks
// are reused): each holds its own data only.
TEST(DomRelease, DocumentsInARowKeepTheirOwnData) {
  for (int round = 0; round < 50; ++round) {
    DOM::Document* d = DocumentImpl::newDocument();
    DOM::Element* root = d->createElement(U("qel"));
    d->appendChild(root);
    std::string mark = "r" + std::to_string(round);
    for (int i = 0; i < 200; ++i) {
      DOM::Element* e = d->createElement(U("add"));
      e->setAttribute(U("event-id"), U(mark.c_str()));
      e->appendChild(textNode(d, mark));
      root->appendChild(e);
    }
    int seen = 0;
    for (DOM::Node* c = root->getFirstChild(); c; c = c->getNextSibling(), ++seen) {
      ASSERT_EQ(S(static_cast<DOM::Element*>(c)->getAttribute(U("event-id"))), mark);
      ASSERT_EQ(S(c->getFirstChild()->getNodeValue()), mark);
    }
    EXPECT_EQ(seen, 200);
    d->destroy();
  }
}

}  // namespace
