// Node kinds: character data operations, splitText, normalize, attributes
// and attribute maps, and the wiping of released text.
#include <gtest/gtest.h>
#include <limits.h>

#include <functional>

#include "dom_test_util.h"

using namespace domtest;

namespace {

// Each test gets a new fixture object from gtest, and with it its own DocHolder, so neither the
// recorded error code nor the exception switch carries over from one test to the next.
class DomKinds : public ::testing::Test, public DocHolder {};

TEST_F(DomKinds, TextFromPartOfABuffer) {
  // The last argument is a length, not an end position: from offset 1, three units of "Hello" give
  // "ell", where an end of 3 would give "el".
  DOM::Text* t = doc->createTextNode(U("Hello"), 1, 3);
  EXPECT_EQ(S(t->getData()), "ell");
  EXPECT_EQ(t->getLength(), 3);
  t->destroy();
  // The buffer need not be terminated: only length units are read.
  const unicode raw[3] = {'a', 'b', 'c'};
  // Offset 1 plus length 2 stops exactly at the end of the three-unit array, so looking one unit
  // further for a terminator would read outside it.
  t = doc->createTextNode(raw, 1, 2);
  EXPECT_EQ(S(t->getData()), "bc");
  t->destroy();
  // A terminator inside the range ends the text early.
  t = doc->createTextNode(U("ab"), 0, 10);
  EXPECT_EQ(S(t->getData()), "ab");
  t->destroy();
  // Negative offsets and lengths are refused.
  EXPECT_EQ(doc->createTextNode(U("Hello"), -1, 2), nullptr);
  EXPECT_EQ(lastCode(doc), 1);
  EXPECT_EQ(doc->createCDATASection(U("Hello"), 0, -2), nullptr);
  EXPECT_EQ(lastCode(doc), 1);
  // Null data makes an empty comment: S shows a null pointer as "<null>", so the empty string
  // expected next means that real, empty data is there.
  DOM::Comment* c = doc->createComment(nullptr);
  EXPECT_EQ(S(c->getData()), "");
  c->destroy();
}

// One table runs twice, with exceptions off and then on, because a refusal reaches the caller
// differently: as a returned or recorded error in the first pass, as a thrown DOMException in the
// second.
TEST_F(DomKinds, CharacterDataOperationsOnHello) {
  enum Op { SUB, APPEND, INSERT, DEL, REPLACE };
  struct Row {
    Op op;
    int offset;
    int count;
    const char* arg;
    int code;
    const char* want;  // data afterwards, or the substring
  };
  // A count past the end is cut to what is left, but an offset equal to the length is refused,
  // even with count 0. For REPLACE 1, 3, "EY" the units "ell" go and "H" + "EY" + "o" remains.
  // APPEND ignores offset and count, and INSERT ignores count.
  const Row rows[] = {
      {SUB, 0, 100, "", 0, "Hello"},
      {SUB, 1, 3, "", 0, "ell"},
      {SUB, 4, INT_MAX, "", 0, "o"},  // no overflow of offset + count
      {SUB, 5, 0, "", 1, ""},
      {SUB, -1, 2, "", 1, ""},
      {SUB, 0, -1, "", 1, ""},
      {APPEND, 0, 0, "!", 0, "Hello!"},
      {INSERT, 0, 0, ">", 0, ">Hello"},
      {INSERT, 4, 0, "-", 0, "Hell-o"},
      {INSERT, 5, 0, "!", 1, "Hello"},  // the end is not an insertion point
      {INSERT, -1, 0, "!", 1, "Hello"},
      {DEL, 1, 100, "", 0, "H"},
      {DEL, 1, INT_MAX, "", 0, "H"},
      {DEL, 0, 0, "", 0, "Hello"},
      {DEL, 5, 1, "", 1, "Hello"},
      {DEL, 1, -1, "", 1, "Hello"},
      {REPLACE, 1, 3, "EY", 0, "HEYo"},
      {REPLACE, 0, 1, "J", 0, "Jello"},
      {REPLACE, 2, INT_MAX, "X", 0, "HeX"},
      {REPLACE, 5, 1, "X", 1, "Hello"},
  };
  for (int throwing = 0; throwing < 2; ++throwing) {
    doc->enableExceptions(throwing);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::to_string(r.op) + " " + std::to_string(r.offset) + " " +
                   std::to_string(r.count) + (throwing ? " (exceptions on)" : ""));
      // A new node for each row keeps one row's edit out of the next, so the offsets in the table
      // can count on the five units of "Hello".
      DOM::Text* t = text("Hello");
      int code = 0;
      std::string got;
      auto run = [&] {
        switch (r.op) {
          // substringData returns text and has no error to return, so code stays 0 here unless the
          // call throws. The other four operations return their error.
          case SUB: got = S(t->substringData(r.offset, r.count)); break;
          case APPEND: code = codeOf(t->appendData(U(r.arg))); break;
          case INSERT: code = codeOf(t->insertData(r.offset, U(r.arg))); break;
          case DEL: code = codeOf(t->deleteData(r.offset, r.count)); break;
          case REPLACE: code = codeOf(t->replaceData(r.offset, r.count, U(r.arg))); break;
        }
      };
      try {
        run();
      } catch (DOM::DOMException* e) {
        // A throw in the first pass, with exceptions off, is itself a failure.
        EXPECT_TRUE(throwing);
        code = codeOf(e);
      }
      if (r.op == SUB) {
        if (r.code) {
          EXPECT_EQ(lastCode(doc), r.code);  // recorded as the last error
          if (!throwing) {
            // This is checked just with exceptions off: when the call throws, the assignment to
            // got never happens and got is still empty rather than "<null>".
            EXPECT_EQ(got, "<null>");
          }
        } else {
          EXPECT_EQ(got, r.want);
        }
        EXPECT_EQ(code, throwing ? r.code : 0);
      } else {
        EXPECT_EQ(code, r.code);
        // Refused rows list "Hello" as the wanted data, so this also shows that a failed edit
        // leaves the text untouched.
        EXPECT_EQ(S(t->getData()), r.want);
      }
      t->destroy();
    }
  }
  // The checks below expect null or a returned code, so exceptions must be off again, or the
  // refused substringData would throw out of the test.
  doc->enableExceptions(0);
  DOM::Text* empty = text("");
  // With length 0, offset 0 already equals the length and is refused, by the same rule as offset 5
  // on "Hello".
  EXPECT_EQ(empty->substringData(0, 0), nullptr);
  EXPECT_EQ(lastCode(doc), 1);
  EXPECT_EQ(codeOf(empty->appendData(U("x"))), 0);
  EXPECT_EQ(S(empty->getData()), "x");
  // Data may come from the node itself.
  EXPECT_EQ(codeOf(empty->appendData(empty->getData())), 0);
  EXPECT_EQ(S(empty->getData()), "xx");
  empty->destroy();
}

TEST_F(DomKinds, ReadOnlyCharacterData) {
  DOM::Comment* c = doc->createComment(U("Hello"));
  NodeImpl::of(c)->setReadOnly(true);
  // The arguments in these five edits are valid for "Hello", so the read-only flag is the one
  // reason left for a refusal.
  EXPECT_EQ(codeOf(c->setData(U("x"))), 7);
  EXPECT_EQ(codeOf(c->appendData(U("x"))), 7);
  EXPECT_EQ(codeOf(c->insertData(0, U("x"))), 7);
  EXPECT_EQ(codeOf(c->deleteData(0, 1)), 7);
  EXPECT_EQ(codeOf(c->replaceData(0, 1, U("x"))), 7);
  EXPECT_EQ(S(c->substringData(0, 2)), "He");  // reading is allowed
  EXPECT_EQ(S(c->getData()), "Hello");
  c->destroy();
}

TEST_F(DomKinds, SplitText) {
  struct Row {
    int offset;
    int code;
    const char* want;  // the parent's children afterwards
  };
  // The parent's children are shown with a space between them. Splitting at 0 leaves an empty
  // first node, hence the leading space in " Hello end". Splitting at 5, the length, is refused
  // rather than giving an empty tail.
  const Row rows[] = {
      {2, 0, "He llo end"},
      {0, 0, " Hello end"},
      {4, 0, "Hell o end"},
      {5, 1, "Hello end"},
      {-1, 1, "Hello end"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.offset);
    DOM::Element* p = el("p");
    DOM::Text* t = text("Hello");
    p->appendChild(t);
    // The second child shows where the tail goes: right behind the split text and before "end",
    // not at the end of the parent.
    p->appendChild(text("end"));
    DOM::Text* tail = t->splitText(r.offset);
    EXPECT_EQ(tail == nullptr, r.code != 0);
    // The failing rows stand last, so the zeros expected before them hold whether or not a success
    // clears the recorded code.
    EXPECT_EQ(lastCode(doc), r.code);
    EXPECT_EQ(children(p), r.want);
    if (tail) {
      EXPECT_EQ(t->getNextSibling(), tail);
    }
    p->destroy();
  }
  // A CDATA section splits into two CDATA sections; a detached text gives a
  // detached tail that the caller owns.
  DOM::CDATASection* cd = doc->createCDATASection(U("abcd"), 0, 4);
  DOM::Text* half = cd->splitText(1);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->getNodeType(), DOM::CDATA_SECTION_NODE);
  EXPECT_EQ(S(half->getData()), "bcd");
  EXPECT_EQ(S(cd->getData()), "a");
  EXPECT_EQ(half->getParentNode(), nullptr);
  half->destroy();
  cd->destroy();
  // Under a read-only parent nothing is cut (the tail could not be placed).
  DOM::Element* p = el("p");
  DOM::Text* t = text("Hello");
  p->appendChild(t);
  // The flag is on the parent, not on the text. The split must therefore check the parent before
  // it shortens the text, or "llo" would be lost.
  NodeImpl::of(p)->setReadOnly(true);
  EXPECT_EQ(t->splitText(2), nullptr);
  EXPECT_EQ(lastCode(doc), 7);
  EXPECT_EQ(S(t->getData()), "Hello");
  NodeImpl::of(p)->setReadOnly(false);
  p->destroy();
}

TEST_F(DomKinds, Normalize) {
  DOM::Element* p = el("p");
  p->appendChild(text("a"));
  p->appendChild(text("b"));
  p->appendChild(doc->createCDATASection(U("c"), 0, 1));
  p->appendChild(text("d"));
  // An empty text between two others must not stop them from joining: "d", "" and "e" become one
  // node "de".
  p->appendChild(text(""));
  p->appendChild(text("e"));
  DOM::Element* inner = el("inner");
  p->appendChild(inner);
  inner->appendChild(text("x"));
  inner->appendChild(text("y"));
  DOM::Element* innermost = el("innermost");
  inner->appendChild(innermost);
  innermost->appendChild(text("1"));
  innermost->appendChild(text("2"));
  p->appendChild(text(""));
  EXPECT_EQ(codeOf(p->normalize()), 0);
  // The CDATA section keeps its own node and separates "ab" from "de". The empty text after inner
  // has no text neighbour to join and stays, which gives the trailing space.
  EXPECT_EQ(children(p), "ab c de inner ");
  EXPECT_EQ(children(inner), "xy innermost");
  EXPECT_EQ(children(innermost), "12");

  // A read-only parent: refused before any text is joined.
  DOM::Element* q = el("q");
  q->appendChild(text("a"));
  q->appendChild(text("b"));
  NodeImpl::of(q)->setReadOnly(true);
  EXPECT_EQ(codeOf(q->normalize()), 7);
  EXPECT_EQ(children(q), "a b");
  NodeImpl::of(q)->setReadOnly(false);
  p->destroy();
  q->destroy();
}

TEST_F(DomKinds, AttributesByName) {
  DOM::Element* e = el("e");
  // A missing attribute reads as an empty string, not as null.
  EXPECT_EQ(S(e->getAttribute(U("never"))), "");
  EXPECT_EQ(codeOf(e->removeAttribute(U("never"))), 0);  // no map: nothing recorded
  EXPECT_EQ(lastCode(doc), 0);

  EXPECT_EQ(codeOf(e->setAttribute(U("a"), U("1"))), 0);
  EXPECT_EQ(codeOf(e->setAttribute(U("b"), U("x"))), 0);
  EXPECT_EQ(codeOf(e->setAttribute(U("a"), U("2"))), 0);
  // The map is fetched once and used again after the removal below, so it has to show the
  // element's current attributes.
  DOM::NamedNodeMap* m = e->getAttributes();
  EXPECT_EQ(m->getLength(), 2);
  EXPECT_EQ(S(m->item(0)->getNodeName()), "a");  // replaced in place
  EXPECT_EQ(S(e->getAttribute(U("a"))), "2");
  EXPECT_EQ(S(e->getAttribute(U("never"))), "");
  EXPECT_EQ(m->item(2), nullptr);
  EXPECT_EQ(m->item(-1), nullptr);

  EXPECT_EQ(codeOf(e->removeAttribute(U("never"))), 0);
  // Now that a map exists, removing an unknown name records code 8, although the call itself still
  // returns no error.
  EXPECT_EQ(lastCode(doc), 8);
  EXPECT_EQ(codeOf(e->removeAttribute(U("b"))), 0);
  EXPECT_EQ(m->getLength(), 1);

  DOM::Attr* empty = doc->createAttribute(U("empty"));
  // An attribute that was never given a value has null, which differs from one set to the empty
  // string.
  EXPECT_EQ(empty->getValue(), nullptr);
  EXPECT_EQ(codeOf(empty->setValue(U(""))), 0);
  EXPECT_EQ(S(empty->getValue()), "");
  EXPECT_EQ(empty->getSpecified(), 1);
  empty->destroy();

  NodeImpl::of(e)->setReadOnly(true);
  EXPECT_EQ(codeOf(e->setAttribute(U("a"), U("3"))), 7);
  EXPECT_EQ(codeOf(e->removeAttribute(U("a"))), 7);
  EXPECT_EQ(S(e->getAttribute(U("a"))), "2");
  NodeImpl::of(e)->setReadOnly(false);

  doc->enableExceptions(1);
  try {
    e->removeAttribute(U("never"));
    ADD_FAILURE() << "no exception";
  } catch (DOM::DOMException* x) {
    EXPECT_EQ(codeOf(x), 8);
  }
  doc->enableExceptions(0);
  e->destroy();
}

TEST_F(DomKinds, AttributeNodesAndMaps) {
  DOM::Element* e = el("e");
  DOM::Element* other = el("other");
  DOM::Attr* a = doc->createAttribute(U("a"));
  a->setValue(U("1"));
  // setAttributeNode returns the attribute it replaced. Null here means there was none, and since
  // a refusal also gives null, the recorded code has to tell the two apart.
  EXPECT_EQ(e->setAttributeNode(a), nullptr);
  EXPECT_EQ(lastCode(doc), 0);
  EXPECT_EQ(e->getAttributeNode(U("a")), a);
  // An attribute is held by its element but is not a child of it, so it has no parent.
  EXPECT_EQ(a->getParentNode(), nullptr);

  struct Row {
    const char* what;
    std::function<DOM::Node*()> op;
    int code;
  };
  DOM::Document* foreign = DocumentImpl::newDocument();
  // Even a shallow clone of an element carries its attributes. The copy holds its own "a", which
  // the rows use as an attribute with the right name but the wrong owner.
  DOM::Element* copy = static_cast<DOM::Element*>(e->cloneNode(0));
  DOM::Text* t = text("t");
  DOM::Attr* fattr = foreign->createAttribute(U("f"));
  const Row rows[] = {
      {"in use by this element", [&] { return e->setAttributeNode(a); }, 10},
      {"in use by another element", [&] { return other->setAttributeNode(a); }, 10},
      {"in use by a copy",
       [&] {
         return e->setAttributeNode(static_cast<DOM::Attr*>(copy->getAttributes()->item(0)));
       },
       10},
      {"through the map", [&] { return other->getAttributes()->setNamedItem(a); }, 10},
      {"not an attribute", [&] { return e->getAttributes()->setNamedItem(t); }, 3},
      {"other document",
       [&] { return e->setAttributeNode(fattr); }, 4},
      {"null", [&] { return e->setAttributeNode(nullptr); }, 4},
      {"remove missing", [&] { return e->getAttributes()->removeNamedItem(U("zz")); }, 8},
      {"remove foreign node of the same name",
       [&] { return e->removeAttributeNode(copy->getAttributeNode(U("a"))); }, 8},
      {"remove from another element", [&] { return other->removeAttributeNode(a); }, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.op(), nullptr);
    // Errors are read from doc even when the argument belongs to foreign: the document of the
    // element being called records them.
    EXPECT_EQ(lastCode(doc), r.code);
  }
  // None of the refused calls may have changed the element, so it still holds the very same single
  // attribute.
  EXPECT_EQ(e->getAttributes()->getLength(), 1);
  EXPECT_EQ(e->getAttributeNode(U("a")), a);
  NodeImpl::of(e)->setReadOnly(true);
  DOM::Attr* b = doc->createAttribute(U("b"));
  EXPECT_EQ(e->getAttributes()->setNamedItem(b), nullptr);
  EXPECT_EQ(lastCode(doc), 7);
  NodeImpl::of(e)->setReadOnly(false);

  // Replacing hands the old attribute back to the caller, in its place.
  EXPECT_EQ(e->setAttributeNode(b), nullptr);
  DOM::Attr* a2 = doc->createAttribute(U("a"));
  a2->setValue(U("2"));
  EXPECT_EQ(e->setAttributeNode(a2), a);
  // a2 takes index 0 from the attribute it replaces, although b was added in the meantime. A
  // removal followed by an append would put it at index 1.
  EXPECT_EQ(e->getAttributes()->item(0), a2);
  EXPECT_EQ(S(e->getAttribute(U("a"))), "2");
  EXPECT_EQ(other->setAttributeNode(a), nullptr);  // free again
  EXPECT_EQ(other->removeAttributeNode(a), a);
  // An attribute destroyed while held leaves its map first.
  a2->destroy();
  EXPECT_EQ(e->getAttributes()->getLength(), 1);
  EXPECT_EQ(e->getAttributeNode(U("a")), nullptr);
  EXPECT_EQ(e->getAttributes()->removeNamedItem(U("b")), b);
  b->destroy();
  a->destroy();
  t->destroy();
  copy->destroy();
  fattr->destroy();
  foreign->destroy();
  other->destroy();
  e->destroy();
}

TEST_F(DomKinds, AttributeValueFollowsItsChildren) {
  DOM::Attr* a = doc->createAttribute(U("a"));
  DOM::Text* one = text("one");
  a->appendChild(one);
  EXPECT_EQ(S(a->getValue()), "one");
  DOM::Text* two = text("two");
  a->appendChild(two);
  EXPECT_EQ(S(a->getValue()), "onetwo");
  EXPECT_EQ(S(a->getNodeValue()), "onetwo");
  DOM::Text* zero = text("zero");
  // The value follows child order, not the order of insertion: "zero" goes in last but comes first
  // in the text.
  a->insertBefore(zero, one);
  EXPECT_EQ(S(a->getValue()), "zeroonetwo");
  a->removeChild(two);
  EXPECT_EQ(S(a->getValue()), "zeroone");
  // A child's data change shows too.
  one->setData(U("1"));
  EXPECT_EQ(S(a->getValue()), "zero1");
  a->removeChild(zero);
  one->appendData(U("!"));
  EXPECT_EQ(S(a->getValue()), "1!");
  // Setting the value replaces the children, so one, still attached here, goes with them and is
  // not used or destroyed again below. Text nodes two and zero were taken out earlier and remain
  // the test's to destroy.
  EXPECT_EQ(codeOf(a->setNodeValue(U("new"))), 0);
  EXPECT_EQ(S(a->getValue()), "new");
  EXPECT_EQ(a->getChildNodes()->getLength(), 1);
  two->destroy();
  zero->destroy();
  a->destroy();
}

// A value set on an attribute is its one text child, whichever way the
// children are reached first, and clones carry it.
TEST_F(DomKinds, SetValueMakesOneTextChild) {
  using Probe = std::function<void(DOM::Attr*)>;
  // Each probe gets a new attribute, since a first look can happen just once on a given one.
  const std::vector<std::pair<const char*, Probe>> firstLooks = {
      {"first child", [](DOM::Attr* a) { EXPECT_EQ(S(a->getFirstChild()->getNodeValue()), "v"); }},
      {"last child", [](DOM::Attr* a) { EXPECT_EQ(S(a->getLastChild()->getNodeValue()), "v"); }},
      {"child list", [](DOM::Attr* a) {
         DOM::NodeList* l = a->getChildNodes();
         EXPECT_EQ(l->getLength(), 1);
         EXPECT_EQ(S(l->item(0)->getNodeValue()), "v");
       }},
      {"has children", [](DOM::Attr* a) { EXPECT_EQ(a->hasChildNodes(), 1); }},
      {"append", [](DOM::Attr* a) {
         DOM::Node* t = a->getOwnerDocument()->createTextNode(U("w"), 0, 1);
         a->appendChild(t);
         EXPECT_EQ(S(a->getValue()), "vw");
       }},
  };
  for (const auto& look : firstLooks) {
    SCOPED_TRACE(look.first);
    DOM::Attr* a = doc->createAttribute(U("a"));
    EXPECT_EQ(codeOf(a->setValue(U("v"))), 0);
    // This list is taken before the probe and kept across the changes below, so it must follow
    // them without being fetched again.
    DOM::NodeList* live = a->getChildNodes();
    look.second(a);
    EXPECT_EQ(live->item(0)->getNodeType(), DOM::TEXT_NODE);
    EXPECT_EQ(S(live->item(0)->getNodeValue()), "v");
    // Changing the text child changes the value.
    static_cast<DOM::Text*>(a->getFirstChild())->setData(U("x"));
    // Just the first unit is compared, because after the append probe the value is "xw" and after
    // the others it is "x".
    EXPECT_EQ(S(a->getValue()).substr(0, 1), "x");
    // A new value replaces the children.
    EXPECT_EQ(codeOf(a->setValue(U("y"))), 0);
    // One child is left even after the append probe, which had made two.
    EXPECT_EQ(live->getLength(), 1);
    EXPECT_EQ(S(a->getValue()), "y");
    a->destroy();
  }
  DOM::Attr* a = doc->createAttribute(U("a"));
  EXPECT_EQ(codeOf(a->setValue(U("v"))), 0);
  DOM::Node* deep = a->cloneNode(1);
  DOM::Node* shallow = a->cloneNode(0);
  EXPECT_EQ(S(static_cast<DOM::Attr*>(deep)->getValue()), "v");
  EXPECT_EQ(S(deep->getFirstChild()->getNodeValue()), "v");
  EXPECT_EQ(shallow->hasChildNodes(), 0);
  // A null value leaves no text child at all. The clones are separate nodes and are released on
  // their own.
  EXPECT_EQ(codeOf(a->setValue(nullptr)), 0);
  EXPECT_EQ(a->hasChildNodes(), 0);
  EXPECT_EQ(a->getFirstChild(), nullptr);
  deep->destroy();
  shallow->destroy();
  a->destroy();
}

// Released text buffers are overwritten with zeros. The old buffer lies in
// the document's own storage, so looking at it afterwards is safe; its first
// bytes hold storage bookkeeping, so only the rest is checked.
TEST_F(DomKinds, ReleasedTextIsWiped) {
  const char* secret = "correct horse battery staple";
  size_t n = std::string(secret).size();
  auto wiped = [&](const unicode* p) {
    // Units 4 to 27 of the 28 are checked; the four skipped units are the eight bytes that may
    // hold bookkeeping.
    for (size_t i = 4; i < n; ++i) {
      if (p[i] != 0) return false;
    }
    return true;
  };
  DOM::Text* t = text(secret);
  // The pointer must be taken before the change, because afterwards getData gives the new buffer.
  const unicode* old = t->getData();
  t->setData(U("x"));
  EXPECT_TRUE(wiped(old));

  t->setData(U(secret));
  old = t->getData();
  // The new text is as long as the old one, yet it must go into another buffer: edited in place,
  // the old buffer would still hold most of the secret.
  EXPECT_EQ(codeOf(t->replaceData(0, 1, U("C"))), 0);
  EXPECT_TRUE(wiped(old));

  DOM::Element* e = el("e");
  e->setAttribute(U("password"), U(secret));
  old = e->getAttribute(U("password"));
  e->setAttribute(U("password"), U("x"));
  EXPECT_TRUE(wiped(old));

  t->setData(U(secret));
  old = t->getData();
  // The substring is a second copy of the secret. Its buffer is released together with the node,
  // so a caller must not free it or use it after the destroy.
  const unicode* sub = t->substringData(0, static_cast<int>(n));
  t->destroy();
  EXPECT_TRUE(wiped(old));
  EXPECT_TRUE(wiped(sub));
  e->destroy();
}

}  // namespace
