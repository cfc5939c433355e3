// Tree structure: node names and types, features, the checked tree
// operations and their error convention, fragments, clone and destroy,
// processing-instruction name checks, document types.
#include <gtest/gtest.h>

#include <functional>

#include "dom_test_util.h"

using namespace domtest;

namespace {

// Exercises the document tree through its public interface, on a fresh document that the fixture
// creates and destroys for each test. A refused tree operation returns null and records its code
// in an error state shared by the whole document; once exceptions are enabled it also throws a
// DOMException that the handler must destroy. Nodes attached to the document are released with it,
// so tests destroy only those left outside the tree. NodeImpl and DocumentImpl are used for what
// the checks need underneath: read-only flags, the document lock, and links that can be read
// without touching the last error.
class DomTree : public ::testing::Test, public DocHolder {};

TEST_F(DomTree, NamesTypesAndValuesOfEveryKind) {
  DocumentImpl* di = static_cast<DocumentImpl*>(doc->getDocumentImpl());
  struct Row {
    DOM::Node* node;
    const char* name;
    int type;
    const char* value;
  };
  // The text row passes offset 1 and count 3, so "Hello" is stored as "ell". Kinds without a
  // value, and the fragment's name, come back as null, which S turns into "<null>" for comparison.
  const Row rows[] = {
      {doc->createElement(U("item")), "item", 1, "<null>"},
      {doc->createAttribute(U("attr")), "attr", 2, "<null>"},
      {doc->createTextNode(U("Hello"), 1, 3), "#text", 3, "ell"},
      {doc->createCDATASection(U("raw"), 0, 3), "#cdata-section", 4, "raw"},
      {doc->createEntityReference(U("amp")), "amp", 5, "<null>"},
      {di->createEntity(U("ent"), U("pub"), U("sys"), U("gif")), "ent", 6, "<null>"},
      {doc->createProcessingInstruction(U("target"), U("data")), "target", 7, "data"},
      {doc->createComment(U("note")), "#comment", 8, "note"},
      {doc, "#document", 9, "<null>"},
      {di->createDocumentType(U("qel")), "qel", 10, "<null>"},
      {doc->createDocumentFragment(), "<null>", 11, "<null>"},
      {di->createNotation(U("gif"), U("p"), U("s")), "gif", 12, "<null>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(S(r.node->getNodeName()), r.name);
    EXPECT_EQ(r.node->getNodeType(), r.type);
    EXPECT_EQ(S(r.node->getNodeValue()), r.value);
    // A document has no owner, so type 9 expects null; the other kinds report the document that
    // made them.
    EXPECT_EQ(r.node->getOwnerDocument(), r.type == 9 ? nullptr : doc);
    // Type 9 is left out as well because it is doc itself, which the fixture's destructor
    // releases.
    if (r.type != 9 && r.type != 10) r.node->destroy();  // the document keeps its type
  }
  // A null source gives empty data, not null, and the count of 5 is not applied to it.
  DOM::Text* none = doc->createTextNode(nullptr, 0, 5);
  EXPECT_EQ(S(none->getData()), "");
  none->destroy();
}

TEST_F(DomTree, EntityAndNotationIdentifiers) {
  DocumentImpl* di = static_cast<DocumentImpl*>(doc->getDocumentImpl());
  DOM::Entity* e = di->createEntity(U("e"), U("pub"), U("sys"), U("n"));
  DOM::Notation* n = di->createNotation(U("n"), nullptr, U("sys2"));
  EXPECT_EQ(S(e->getPublicId()), "pub");
  EXPECT_EQ(S(e->getSystemId()), "sys");
  EXPECT_EQ(S(e->getNotationName()), "n");
  // An identifier given as null stays null and does not turn into an empty string.
  EXPECT_EQ(S(n->getPublicId()), "<null>");
  EXPECT_EQ(S(n->getSystemId()), "sys2");
  // The copy carries its own identifiers and belongs to no map, so it is destroyed separately from
  // the original.
  DOM::Node* ec = e->cloneNode(1);
  EXPECT_EQ(S(static_cast<DOM::Entity*>(ec)->getSystemId()), "sys");
  ec->destroy();
  e->destroy();
  n->destroy();
}

TEST_F(DomTree, HasFeature) {
  struct Row {
    const char* feature;
    const char* version;  // "-" for null
    int want;
  };
  // Feature names match whatever their case, but versions must match in full: "1.0" is accepted
  // for XML while "1" and "2.0" are not. A longer name such as "XMLX" is not taken as a match for
  // its beginning.
  const Row rows[] = {
      {"XML", "-", 1},    {"xml", "", 1},     {"xMl", "1.0", 1}, {"VANTIX", "-", 1},
      {"Vantix", "1.0", 1}, {"XML", "2.0", 0}, {"XML", "1", 0},   {"HTML", "-", 0},
      {"XMLX", "-", 0},   {"", "-", 0},
  };
  DOM::DOMImplementation* impl = doc->getImplementation();
  // The implementation object and the document are backed by one and the same DocumentImpl.
  EXPECT_EQ(impl->getDOMImplementationImpl(), doc->getDocumentImpl());
  for (const Row& r : rows) {
    U f(r.feature), v(r.version);
    // The pointer refers to text held by v, so v has to be a named local that lives until
    // hasFeature returns.
    const unicode* ver = std::string(r.version) == "-" ? nullptr : static_cast<const unicode*>(v);
    EXPECT_EQ(impl->hasFeature(f, ver), r.want) << r.feature << " " << r.version;
  }
  EXPECT_EQ(impl->hasFeature(nullptr, nullptr), 0);
}

// What a case works on; nodes in `spare` are destroyed after the case, so
// that a case that throws leaves nothing behind.
struct Ctx {
  // Each case starts from d > root > child > a text node "t", built anew so that one refusal
  // cannot affect the next.
  DOM::Document* d;
  DOM::Element* root;
  DOM::Element* child;
  // A second document, the source of nodes that d must refuse as foreign.
  DOM::Document* other;
  std::vector<DOM::Node*> spare;
  // Records the node before the operation under test runs, so it can still be destroyed when that
  // operation throws.
  template <class T>
  T* keep(T* n) {
    spare.push_back(n);
    return n;
  }
};

// Every refused tree operation, with the code it gives and the check that
// nothing moved; run with exceptions off and on.
TEST_F(DomTree, RefusedTreeOperations) {
  struct Case {
    const char* what;
    int code;
    std::function<DOM::Node*(Ctx&)> op;
  };
  // The codes follow the cause: 3 for a kind or position the tree does not allow, 4 for a null
  // node or one not owned by this document, 7 for a lock or read-only parent, 8 for a reference
  // that is not a child. Appending the document gives 4 although it is also an ancestor of root,
  // so the ownership check comes before the ancestor check.
  const Case cases[] = {
      {"append attribute", 3,
       [](Ctx& c) { return c.root->appendChild(c.keep(c.d->createAttribute(U("a")))); }},
      {"append document type", 3,
       [](Ctx& c) {
         // The new type is not passed to keep, because the document holds its types and releases
         // them itself.
         DocumentImpl* di = static_cast<DocumentImpl*>(c.d->getDocumentImpl());
         return c.root->appendChild(di->createDocumentType(U("t")));
       }},
      {"append document", 4, [](Ctx& c) { return c.root->appendChild(c.d); }},
      {"append foreign element", 4,
       [](Ctx& c) { return c.root->appendChild(c.keep(c.other->createElement(U("x")))); }},
      {"append null", 4, [](Ctx& c) { return c.root->appendChild(nullptr); }},
      {"append to itself", 3, [](Ctx& c) { return c.root->appendChild(c.root); }},
      {"append ancestor", 3, [](Ctx& c) { return c.child->appendChild(c.root); }},
      {"element under text", 3,
       [](Ctx& c) {
         DOM::Node* t = c.child->getFirstChild();
         return t->appendChild(c.keep(c.d->createElement(U("x"))));
       }},
      {"entity reference under document", 3,
       [](Ctx& c) { return c.d->appendChild(c.keep(c.d->createEntityReference(U("x")))); }},
      {"reference not a child", 8,
       [](Ctx& c) { return c.root->insertBefore(c.keep(c.d->createElement(U("x"))), c.root); }},
      {"remove non-child", 8, [](Ctx& c) { return c.root->removeChild(c.root); }},
      {"remove null", 8, [](Ctx& c) { return c.root->removeChild(nullptr); }},
      {"replace non-child", 8,
       [](Ctx& c) {
         // Neither node has a parent, so y cannot be the old child of root; both go to spare
         // because the refusal leaves them detached.
         DOM::Element* y = c.keep(c.d->createElement(U("y")));
         return c.root->replaceChild(c.keep(c.d->createElement(U("x"))), y);
       }},
      {"replace null old child", 8,
       [](Ctx& c) { return c.root->replaceChild(c.keep(c.d->createElement(U("x"))), nullptr); }},
      {"locked document", 7,
       [](Ctx& c) {
         // The element is made before the lock, which leaves the append as the only tree operation
         // tried on the locked document.
         DOM::Element* e = c.keep(c.d->createElement(U("x")));
         static_cast<DocumentImpl*>(c.d->getDocumentImpl())->lock();
         return c.root->appendChild(e);
       }},
      {"read-only parent", 7,
       [](Ctx& c) {
         NodeImpl::of(c.root)->setReadOnly(true);
         return c.root->removeChild(c.child);
       }},
      {"old parent read-only", 7,
       [](Ctx& c) {
         // The text must leave its read-only parent first: refused, so it is
         // not linked into the new parent either.
         DOM::Element* other = c.keep(c.d->createElement(U("other")));
         NodeImpl::of(c.child)->setReadOnly(true);
         return other->appendChild(c.child->getFirstChild());
       }},
  };
  // The whole table runs twice, since the code recorded and the unchanged tree must be the same
  // whether the refusal is returned or thrown.
  for (int throwing = 0; throwing < 2; ++throwing) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (throwing ? " (exceptions on)" : ""));
      Ctx c;
      c.d = DocumentImpl::newDocument();
      c.other = DocumentImpl::newDocument();
      c.root = c.d->createElement(U("root"));
      c.child = c.d->createElement(U("child"));
      c.d->appendChild(c.root);
      c.root->appendChild(c.child);
      c.child->appendChild(c.d->createTextNode(U("t"), 0, 1));
      // The call returns the setting now in force, not the previous one; LastErrorRule switches
      // from 1 to 0 and gets 0.
      EXPECT_EQ(c.d->enableExceptions(throwing), throwing);
      if (throwing) {
        try {
          k.op(c);
          ADD_FAILURE() << "no exception";
        } catch (DOM::DOMException* e) {
          EXPECT_EQ(e->getCode(), k.code);
          EXPECT_EQ(e->getMessage(), nullptr);
          EXPECT_NE(c.d->getLastError(), e);  // the document keeps its own copy
          // The exception is thrown by pointer and belongs to the handler, so catching it without
          // destroying it would leak it.
          e->destroy();
        }
      } else {
        EXPECT_EQ(k.op(c), nullptr);
      }
      // The code is recorded in both modes. It is read before other node calls because a
      // successful one may reset it.
      EXPECT_EQ(lastCode(c.d), k.code);
      // Nothing moved.
      EXPECT_EQ(children(c.d), "root");
      EXPECT_EQ(children(c.root), "child");
      EXPECT_EQ(children(c.child), "t");
      // A node that was refused must not have been linked anywhere, and the loop below relies on
      // this when it destroys each spare node on its own.
      for (DOM::Node* n : c.spare) EXPECT_EQ(NodeImpl::of(n)->parentImpl(), nullptr);
      // Undoes what the lock and read-only cases set. It runs after every case because the loop
      // does not track which of them changed a flag.
      static_cast<DocumentImpl*>(c.d->getDocumentImpl())->unlock();
      NodeImpl::of(c.root)->setReadOnly(false);
      NodeImpl::of(c.child)->setReadOnly(false);
      // Spare nodes are in no tree, so destroying the documents would not release them.
      for (DOM::Node* n : c.spare) n->destroy();
      c.other->destroy();
      c.d->destroy();
    }
  }
}

TEST_F(DomTree, LastErrorRule) {
  DOM::Element* a = el("a");
  DOM::Element* b = el("b");
  EXPECT_EQ(a->appendChild(nullptr), nullptr);
  ASSERT_NE(doc->getLastError(), nullptr);
  EXPECT_EQ(lastCode(b), 4);  // one error state for the whole document
  EXPECT_EQ(doc->getDocumentElement(), nullptr);  // does not reset
  EXPECT_EQ(lastCode(a), 4);
  EXPECT_EQ(S(b->getNodeName()), "b");  // a successful resetting operation
  EXPECT_EQ(doc->getLastError(), nullptr);

  // Operations returning an error object leave the last error alone.
  EXPECT_EQ(a->appendChild(nullptr), nullptr);
  NodeImpl::of(b)->setReadOnly(true);
  // With exceptions off, the refusal comes back as an object that codeOf reads and destroys. The 4
  // left by the append above must still be there afterwards, not replaced by this 7.
  EXPECT_EQ(codeOf(b->setNodeValue(U("v"))), 7);
  EXPECT_EQ(lastCode(a), 4);
  NodeImpl::of(b)->setReadOnly(false);
  EXPECT_EQ(codeOf(b->setNodeValue(U("v"))), 0);
  // An element reports a null value at first, yet keeps one once it has been set.
  EXPECT_EQ(S(b->getNodeValue()), "v");
  EXPECT_EQ(doc->getLastError(), nullptr);

  doc->enableExceptions(1);
  NodeImpl::of(b)->setReadOnly(true);
  try {
    // With exceptions on, the error object that would have been returned is thrown instead, and it
    // is still not recorded as the document's last error.
    b->setNodeValue(U("w"));
    ADD_FAILURE() << "no exception";
  } catch (DOM::DOMException* e) {
    EXPECT_EQ(e->getCode(), 7);
    e->destroy();
  }
  EXPECT_EQ(doc->getLastError(), nullptr);
  EXPECT_EQ(doc->enableExceptions(0), 0);
  // Neither element was ever inserted, so the fixture's document does not release them.
  a->destroy();
  b->destroy();
}

TEST_F(DomTree, DocumentChildrenAndDocumentElement) {
  DOM::Text* t = text("lead");
  // Text is accepted directly under the document, and so is a second element further down; neither
  // is refused. The document element is the first child that is an element, so the leading text is
  // passed over and "second" is not considered.
  EXPECT_EQ(doc->appendChild(t), t);
  EXPECT_EQ(doc->getDocumentElement(), nullptr);
  DOM::Element* first = el("first");
  doc->appendChild(first);
  doc->appendChild(el("second"));
  EXPECT_EQ(doc->getDocumentElement(), first);
  EXPECT_EQ(children(doc), "lead first second");
}

TEST_F(DomTree, FragmentsMoveTheirChildren) {
  DOM::Element* root = el("root");
  doc->appendChild(root);
  DOM::Element* tail = el("tail");
  root->appendChild(tail);
  DOM::DocumentFragment* f = doc->createDocumentFragment();
  f->appendChild(el("a"));
  f->appendChild(text("b"));
  f->appendChild(doc->createComment(U("c")));
  // The call returns the fragment, not the first node moved. Its children go in before tail in
  // their own order, and the emptied fragment can be filled again, as happens below.
  EXPECT_EQ(root->insertBefore(f, tail), f);
  EXPECT_EQ(children(root), "a b #comment tail");
  EXPECT_EQ(f->hasChildNodes(), 0);

  // One child not allowed: nothing moves.
  f->appendChild(el("x"));
  // The document accepts elements but not entity references, so only the second child is at fault.
  // x must stay in the fragment too, which means all children have to be checked before the first
  // one moves.
  f->appendChild(doc->createEntityReference(U("ref")));
  EXPECT_EQ(doc->appendChild(f), nullptr);
  EXPECT_EQ(lastCode(doc), 3);
  EXPECT_EQ(children(f), "x ref");
  // A fragment cannot be inserted under its own child.
  DOM::Node* x = f->getFirstChild();
  EXPECT_EQ(x->appendChild(f), nullptr);
  EXPECT_EQ(lastCode(doc), 3);
  // The fragment still holds x and ref, and they are released with it.
  f->destroy();
}

TEST_F(DomTree, MovingANodeDetachesItFirst) {
  DOM::Element* p1 = el("p1");
  DOM::Element* p2 = el("p2");
  DOM::Element* c = el("c");
  p1->appendChild(c);
  // Both lists are fetched before the move and must follow it: l1 goes from 1 to 0 and l2 from 0
  // to 1 without being asked for again.
  DOM::NodeList* l1 = p1->getChildNodes();
  DOM::NodeList* l2 = p2->getChildNodes();
  EXPECT_EQ(l1->getLength(), 1);
  EXPECT_EQ(l2->getLength(), 0);
  EXPECT_EQ(p2->appendChild(c), c);
  EXPECT_EQ(c->getParentNode(), p2);
  EXPECT_EQ(l1->getLength(), 0);
  EXPECT_EQ(l2->getLength(), 1);
  p1->destroy();
  // c now belongs to p2 and is released here; destroying it separately as well would release it
  // twice.
  p2->destroy();
}

TEST_F(DomTree, InsertingOrReplacingANodeWithItself) {
  DOM::Element* p = el("p");
  DOM::Element* a = el("a");
  DOM::Element* b = el("b");
  p->appendChild(a);
  p->appendChild(b);
  // The node is its own reference here, so taking it out first would lose the position it should
  // return to. The order must stay as it was.
  EXPECT_EQ(p->insertBefore(a, a), a);
  EXPECT_EQ(children(p), "a b");
  EXPECT_EQ(p->replaceChild(b, b), b);
  EXPECT_EQ(children(p), "a b");
  EXPECT_EQ(b->getParentNode(), p);
  // A real replacement hands the old child back, detached.
  DOM::Element* c = el("c");
  EXPECT_EQ(p->replaceChild(c, a), a);
  EXPECT_EQ(children(p), "c b");
  EXPECT_EQ(a->getParentNode(), nullptr);
  // After the replacement a has no parent, so destroying p would not release it.
  a->destroy();
  p->destroy();
}

TEST_F(DomTree, CloneShallowAndDeep) {
  DOM::Element* e = el("e");
  e->setAttribute(U("k"), U("v"));
  DOM::Element* inner = el("inner");
  e->appendChild(inner);
  inner->appendChild(text("txt"));
  doc->appendChild(e);

  DOM::Element* shallow = static_cast<DOM::Element*>(e->cloneNode(0));
  EXPECT_EQ(S(shallow->getTagName()), "e");
  EXPECT_EQ(shallow->hasChildNodes(), 0);
  EXPECT_EQ(shallow->getParentNode(), nullptr);
  EXPECT_EQ(shallow->getOwnerDocument(), doc);
  EXPECT_EQ(S(shallow->getAttribute(U("k"))), "v");  // attributes always copied

  DOM::Element* deep = static_cast<DOM::Element*>(e->cloneNode(1));
  EXPECT_EQ(children(deep), "inner");
  EXPECT_EQ(children(deep->getFirstChild()), "txt");
  EXPECT_NE(deep->getFirstChild(), inner);
  EXPECT_EQ(deep->getParentNode(), nullptr);
  // The copy's attribute is held by the copy's map.
  DOM::Attr* ca = deep->getAttributeNode(U("k"));
  // The attribute still belongs to the copy's map and cannot be held by two elements at once. The
  // null result alone does not prove a refusal, so the code is checked next.
  EXPECT_EQ(e->setAttributeNode(ca), nullptr);
  EXPECT_EQ(lastCode(doc), 10);
  shallow->destroy();
  deep->destroy();

  // Even a deep clone of a document comes back without children. The new document is separate and
  // needs its own destroy.
  DOM::Document* dc = static_cast<DOM::Document*>(doc->cloneNode(1));
  EXPECT_EQ(dc->getNodeType(), 9);
  EXPECT_EQ(dc->hasChildNodes(), 0);
  dc->destroy();
}

TEST_F(DomTree, DestroyTakesTheNodeOutOfItsParent) {
  DOM::Element* p = el("p");
  doc->appendChild(p);
  DOM::Element* a = el("a");
  DOM::Element* b = el("b");
  DOM::Element* c = el("c");
  p->appendChild(a);
  p->appendChild(b);
  p->appendChild(c);
  b->appendChild(text("inside"));
  // Destroying a node inside the tree unlinks it and joins its neighbours a and c; its own text
  // child goes with it.
  b->destroy();
  EXPECT_EQ(children(p), "a c");
  EXPECT_EQ(a->getNextSibling(), c);
  EXPECT_EQ(c->getPreviousSibling(), a);

  // Releasing is never refused: not under a read-only parent, not in a
  // locked document, not with exceptions on.
  doc->enableExceptions(1);
  // removeChild is refused with code 7 under such a parent, so destroy has to unlink the node
  // without going through that check.
  NodeImpl::of(p)->setReadOnly(true);
  a->destroy();
  EXPECT_EQ(children(p), "c");
  NodeImpl::of(p)->setReadOnly(false);
  static_cast<DocumentImpl*>(doc->getDocumentImpl())->lock();
  c->destroy();
  EXPECT_EQ(p->hasChildNodes(), 0);
  static_cast<DocumentImpl*>(doc->getDocumentImpl())->unlock();
  doc->enableExceptions(0);
}

TEST_F(DomTree, DetachedNodesMayOutliveTheirDocument) {
  DOM::Document* d = DocumentImpl::newDocument();
  DOM::Element* kept = d->createElement(U("kept"));
  kept->appendChild(d->createTextNode(U("x"), 0, 1));
  kept->setAttribute(U("a"), U("b"));
  // root is attached and goes with the document, while kept was never inserted and still holds a
  // child and an attribute of its own.
  d->appendChild(d->createElement(U("root")));
  d->destroy();
  kept->destroy();  // the document's storage goes with its last node
}

TEST_F(DomTree, ProcessingInstructionNameChecks) {
  DocumentImpl* di = static_cast<DocumentImpl*>(doc->getDocumentImpl());
  struct Row {
    const char* target;
    const char* data;
    int code;
  };
  // A target is refused when its first three letters are "xml" in any case, so "xMl-stylesheet"
  // fails while "xm" is too short and "myxml" has them later. Data is refused when it contains
  // "?>" as a pair: "a?>b" fails, but "a?b>" passes because the two characters are apart.
  const Row rows[] = {
      {"xml", "d", 5},          {"XML", "d", 5},        {"xMl-stylesheet", "d", 5},
      {"xm", "d", 0},           {"x", "d", 0},          {"app", "a?>b", 5},
      {"app", "?>", 5},         {"app", "?", 0},        {"app", "a?b>", 0},
      {"myxml", "d", 0},
  };
  for (int checks = 1; checks >= 0; --checks) {
    di->setCheckNames(checks != 0);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.target) + " " + r.data + (checks ? "" : " (no checks)"));
      DOM::ProcessingInstruction* pi = doc->createProcessingInstruction(U(r.target), U(r.data));
      int want = checks ? r.code : 0;
      EXPECT_EQ(pi == nullptr, want != 0);
      // A successful creation also clears the code left by an earlier row: "xm" expects 0 right
      // after three rows that recorded 5.
      EXPECT_EQ(lastCode(doc), want);
      if (pi) {
        EXPECT_EQ(S(pi->getTarget()), r.target);
        EXPECT_EQ(S(pi->getData()), r.data);
        EXPECT_EQ(codeOf(pi->setData(U("new"))), 0);
        EXPECT_EQ(S(pi->getNodeValue()), "new");
        pi->destroy();
      }
    }
  }
}

TEST_F(DomTree, DocumentTypes) {
  DocumentImpl* di = static_cast<DocumentImpl*>(doc->getDocumentImpl());
  EXPECT_EQ(doc->getDoctype(), nullptr);
  // Creating a type is enough to make it the document's type; it is not appended.
  DOM::DocumentType* t1 = di->createDocumentType(U("one"));
  EXPECT_EQ(doc->getDoctype(), t1);
  EXPECT_EQ(S(t1->getName()), "one");
  // A second one takes over; the first stays valid until the document goes.
  DOM::DocumentType* t2 = di->createDocumentType(U("two"));
  EXPECT_EQ(doc->getDoctype(), t2);
  EXPECT_EQ(S(t1->getName()), "one");

  DOM::NamedNodeMap* ents = t2->getEntities();
  EXPECT_EQ(t2->getEntities(), ents);
  DOM::Entity* e = di->createEntity(U("e"), nullptr, U("s"), nullptr);
  // Null means here that the entity went in and replaced nothing. A refusal returns null too, so
  // the length or the last error has to tell them apart.
  EXPECT_EQ(ents->setNamedItem(e), nullptr);
  EXPECT_EQ(ents->getLength(), 1);
  // Only entities go into the entity map, only once.
  DOM::Notation* n = di->createNotation(U("n"), nullptr, nullptr);
  EXPECT_EQ(ents->setNamedItem(n), nullptr);
  EXPECT_EQ(lastCode(doc), 3);
  // The refusal above left n outside any map, so the notation map can still take it.
  EXPECT_EQ(t2->getNotations()->setNamedItem(n), nullptr);
  // e is already held by the map of t2, and a node can be in only one map at a time.
  EXPECT_EQ(t1->getEntities()->setNamedItem(e), nullptr);
  EXPECT_EQ(lastCode(doc), 10);

  // Even a shallow copy of a type brings its entities along, as new nodes and not as shared ones.
  DOM::DocumentType* copy = static_cast<DOM::DocumentType*>(t2->cloneNode(0));
  EXPECT_EQ(copy->getEntities()->getLength(), 1);
  EXPECT_NE(copy->getEntities()->item(0), e);
  copy->destroy();
  // The copy never became the document's type, so destroying it leaves t2 in place.
  EXPECT_EQ(doc->getDoctype(), t2);

  // Destroying an item of a map takes it out of the map first.
  e->destroy();
  EXPECT_EQ(ents->getLength(), 0);
  // Destroying the document's type takes it from the document.
  t2->destroy();
  // The earlier type does not step back in when the current one is destroyed; the document is left
  // with none.
  EXPECT_EQ(doc->getDoctype(), nullptr);
  t1->destroy();
}

// Every DOM::Node operation called through the interface path and through
// the NodeImpl path of the same node gives the same result.
TEST_F(DomTree, BothNodePathsBehaveTheSame) {
  DocumentImpl* di = static_cast<DocumentImpl*>(doc->getDocumentImpl());
  DOM::Element* host = el("host");
  doc->appendChild(host);
  std::vector<DOM::Node*> nodes = {
      el("element"),
      doc->createAttribute(U("attr")),
      text("text"),
      doc->createCDATASection(U("cdata"), 0, 5),
      doc->createComment(U("comment")),
      doc->createProcessingInstruction(U("pi"), U("data")),
      doc->createDocumentFragment(),
      doc->createEntityReference(U("ref")),
      di->createEntity(U("ent"), nullptr, nullptr, nullptr),
      di->createNotation(U("not"), nullptr, nullptr),
      di->createDocumentType(U("dt")),
      doc,
  };
  for (DOM::Node* a : nodes) {
    NodeImpl* impl = NodeImpl::of(a);
    DOM::Node* b = impl;  // the NodeImpl path
    SCOPED_TRACE(S(impl->nameText()) + "/" + std::to_string(impl->type()));
    // Guards the test itself: if both pointers were the same address, the comparisons below would
    // compare a call with itself.
    ASSERT_NE(static_cast<void*>(a), static_cast<void*>(b));
    EXPECT_EQ(impl->getInterface(), a);
    EXPECT_EQ(a->getNodeImpl(), b->getNodeImpl());
    EXPECT_EQ(a->getNodeName(), b->getNodeName());
    EXPECT_EQ(a->getNodeType(), b->getNodeType());
    EXPECT_EQ(a->getParentNode(), b->getParentNode());
    EXPECT_EQ(a->getChildNodes(), b->getChildNodes());
    EXPECT_EQ(a->getAttributes(), b->getAttributes());
    EXPECT_EQ(a->getOwnerDocument(), b->getOwnerDocument());
    EXPECT_EQ(a->getLastError(), b->getLastError());
    if (impl->type() != DOM::DOCUMENT_NODE) {
      EXPECT_EQ(codeOf(a->setNodeValue(U("one"))), codeOf(b->setNodeValue(U("one"))));
      EXPECT_EQ(S(a->getNodeValue()), S(b->getNodeValue()));
      // The value is set through one path and read through both, which shows that they share one
      // state.
      EXPECT_EQ(codeOf(b->setNodeValue(U("two"))), 0);
      EXPECT_EQ(S(a->getNodeValue()), S(b->getNodeValue()));
    }

    // Tree operations: the same child, alternately through each path.
    bool takesText = impl->allowsChildType(DOM::TEXT_NODE);
    // The document already has host as a child, so its expected lists start with that name, as in
    // "host c1 c2"; the other nodes start empty.
    const std::string before = children(a);
    auto with = [&](const char* rest) { return before.empty() ? rest : before + " " + rest; };
    DOM::Text* c1 = text("c1");
    DOM::Text* c2 = text("c2");
    DOM::Node* r1 = a->appendChild(c1);
    // Each code is read straight after its own append, because the next operation may overwrite or
    // reset it.
    int e1 = lastCode(a);
    DOM::Node* r2 = b->appendChild(c2);
    int e2 = lastCode(a);
    EXPECT_EQ(r1 == c1, r2 == c2);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(r1 != nullptr, takesText);
    EXPECT_EQ(a->hasChildNodes(), b->hasChildNodes());
    EXPECT_EQ(a->getFirstChild(), b->getFirstChild());
    EXPECT_EQ(a->getLastChild(), b->getLastChild());
    if (takesText) {
      EXPECT_EQ(children(a), with("c1 c2"));
      EXPECT_EQ(c1->getNextSibling(), static_cast<DOM::Node*>(c2));
      EXPECT_EQ(NodeImpl::of(c2)->getPreviousSibling(), c2->getPreviousSibling());
      DOM::Text* c3 = text("c3");
      EXPECT_EQ(a->insertBefore(c3, c1), c3);
      DOM::Text* c4 = text("c4");
      EXPECT_EQ(b->insertBefore(c4, c2), c4);
      // c3 goes before c1 and c4 before c2, which turns "c1 c2" into "c3 c1 c2" and then "c3 c1 c4
      // c2".
      EXPECT_EQ(children(a), with("c3 c1 c4 c2"));
      DOM::Text* c5 = text("c5");
      EXPECT_EQ(a->replaceChild(c5, c3), c3);
      // c3 was detached by the replacement just above, so it can be used again in place of c4: "c5
      // c1 c4 c2" becomes "c5 c1 c3 c2".
      EXPECT_EQ(b->replaceChild(c3, c4), c4);
      EXPECT_EQ(children(a), with("c5 c1 c3 c2"));
      EXPECT_EQ(a->removeChild(c5), c5);
      EXPECT_EQ(b->removeChild(c3), c3);
      EXPECT_EQ(children(a), with("c1 c2"));
      // These three are detached by now. c1 and c2 stay in the tree and are released with their
      // parent.
      c3->destroy();
      c4->destroy();
      c5->destroy();
    }
    // Refusals are the same through both paths.
    EXPECT_EQ(a->removeChild(nullptr), b->removeChild(nullptr));
    EXPECT_EQ(a->insertBefore(nullptr, nullptr), b->insertBefore(nullptr, nullptr));
    // The 4 comes from the null insertion, which has overwritten the code of the refused removal
    // before it.
    EXPECT_EQ(lastCode(a), 4);

    if (impl->type() != DOM::DOCUMENT_NODE) {
      DOM::Node* k1 = a->cloneNode(1);
      DOM::Node* k2 = b->cloneNode(1);
      EXPECT_EQ(S(k1->getNodeName()), S(k2->getNodeName()));
      EXPECT_EQ(k1->getNodeType(), k2->getNodeType());
      EXPECT_EQ(children(k1), children(k2));
      k1->destroy();
      NodeImpl::of(k2)->destroy();
    }
    // A refused text never got a parent, so nothing else would release it.
    if (!r1) c1->destroy();
    if (!r2) c2->destroy();
  }
  // destroy() through either path.
  DOM::Element* x = el("x");
  DOM::Element* y = el("y");
  host->appendChild(x);
  host->appendChild(y);
  NodeImpl::of(x)->destroy();
  EXPECT_EQ(children(host), "y");
  y->destroy();
  EXPECT_EQ(host->hasChildNodes(), 0);
  for (DOM::Node* n : nodes) {
    // The fixture releases the document, and the document releases its type, so both are left out
    // here.
    int t = NodeImpl::of(n)->type();
    if (t != DOM::DOCUMENT_NODE && t != DOM::DOCUMENT_TYPE_NODE) n->destroy();
  }
}

}  // namespace
