// Elements of many attributes: every lookup, replacement and removal agrees
// with a plain list of names and values kept beside the element, in order,
// while the map grows past the size at which it indexes its names, shrinks
// and grows again.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dom_test_util.h"

using namespace domtest;

namespace {

class DomManyAttributes : public ::testing::Test, public DocHolder {
 protected:
  using Model = std::vector<std::pair<std::string, std::string>>;

  static int find(const Model& m, const std::string& name) {
    for (size_t i = 0; i < m.size(); ++i) {
      if (m[i].first == name) return static_cast<int>(i);
    }
    return -1;
  }
  // Sets name=value on both sides; a known name keeps its place.
  void set(DOM::Element* e, Model& m, const std::string& name, const std::string& value) {
    ASSERT_EQ(codeOf(e->setAttribute(U(name.c_str()), U(value.c_str()))), 0);
    int i = find(m, name);
    if (i < 0) {
      m.emplace_back(name, value);
    } else {
      m[static_cast<size_t>(i)].second = value;
    }
  }
  // The element holds exactly the model, in its order, and finds each
  // name by every lookup.
  static void expectSame(DOM::Element* e, const Model& m) {
    DOM::NamedNodeMap* map = e->getAttributes();
    ASSERT_EQ(map->getLength(), static_cast<int>(m.size()));
    for (size_t i = 0; i < m.size(); ++i) {
      SCOPED_TRACE(m[i].first);
      DOM::Node* item = map->item(static_cast<int>(i));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(S(item->getNodeName()), m[i].first);
      U name(m[i].first.c_str());
      EXPECT_EQ(map->getNamedItem(name), item);
      EXPECT_EQ(e->getAttributeNode(name), item);
      EXPECT_EQ(S(e->getAttribute(name)), m[i].second);
    }
  }
};

std::string nameOf(int i) { return "n" + std::to_string(i); }

TEST_F(DomManyAttributes, LookupsFollowEveryChange) {
  DOM::Element* e = el("e");
  Model m;
  for (int i = 0; i < 3000; ++i) set(e, m, nameOf(i), "v" + std::to_string(i));
  // Replacements keep their places.
  for (int i = 0; i < 3000; i += 7) set(e, m, nameOf(i), "again");
  expectSame(e, m);

  // Names the map does not hold: never made, or names of other nodes.
  DOM::Element* other = el("elsewhere");
  for (const char* name : {"zz", "elsewhere", "e", "n3000", "n", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(e->getAttributes()->getNamedItem(U(name)), nullptr);
    EXPECT_EQ(e->getAttributeNode(U(name)), nullptr);
    EXPECT_EQ(codeOf(e->removeAttribute(U(name))), 0);
    EXPECT_EQ(lastCode(doc), 8);
  }
  EXPECT_EQ(e->getAttributes()->getNamedItem(nullptr), nullptr);

  // Removals move the later items up; lookups find them at their new places.
  for (int i = 0; i < 3000; i += 5) {
    ASSERT_EQ(codeOf(e->removeAttribute(U(nameOf(i).c_str()))), 0);
    m.erase(m.begin() + find(m, nameOf(i)));
  }
  DOM::Node* gone = e->getAttributes()->removeNamedItem(U(nameOf(1).c_str()));
  ASSERT_NE(gone, nullptr);
  m.erase(m.begin() + find(m, nameOf(1)));
  expectSame(e, m);
  // Names removed come back at the end; new ones follow.
  set(e, m, nameOf(1), "back");
  for (int i = 3000; i < 3500; ++i) set(e, m, nameOf(i), "new");
  set(e, m, nameOf(2), "replaced");
  expectSame(e, m);

  // Attribute nodes: the namesake is handed back, only the node held goes.
  DOM::Attr* a = doc->createAttribute(U(nameOf(2).c_str()));
  a->setValue(U("node"));
  DOM::Attr* old = e->setAttributeNode(a);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(S(old->getValue()), "replaced");
  m[static_cast<size_t>(find(m, nameOf(2)))].second = "node";
  EXPECT_EQ(e->removeAttributeNode(old), nullptr);
  EXPECT_EQ(lastCode(doc), 8);
  EXPECT_EQ(e->removeAttributeNode(a), a);
  m.erase(m.begin() + find(m, nameOf(2)));
  expectSame(e, m);

  // A copy holds the same, in the same order, and changes on its own.
  DOM::Element* copy = static_cast<DOM::Element*>(e->cloneNode(0));
  expectSame(copy, m);
  Model copied = m;
  set(copy, copied, nameOf(3), "copy");
  set(copy, copied, "only-in-copy", "x");
  expectSame(copy, copied);
  expectSame(e, m);

  copy->destroy();
  old->destroy();
  a->destroy();
  gone->destroy();
  other->destroy();
  e->destroy();
}

}  // namespace
