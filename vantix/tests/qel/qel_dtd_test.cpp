// The vocabulary record, the status level words and the status documents.
#include "vantix/qel_dtd.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "qel/qel_test_util.h"

namespace {

using qeltest::Doc;
using qeltest::S;
using qeltest::U;

// The record's members in record order, for lookups by index.
#define MEMBER_POINTER(member, text) &QelDtd::member,
// The macro keeps the member name and drops the text, so entry i points to the i-th member of
// VANTIX_QELDTD_STRINGS, and a change of order in that list changes the indexes used below.
const unicode* const QelDtd::*const kMembers[] = {VANTIX_QELDTD_STRINGS(MEMBER_POINTER)};
#undef MEMBER_POINTER

// Reads one member through its pointer; index must be from 0 to 128, as nothing checks it.
std::string at(int index) { return S(QelDtd_getStrings()->*kMembers[index]); }

TEST(QelDtdTest, HoldsTheNamesInTheirOrder) {
  static_assert(sizeof(kMembers) / sizeof(kMembers[0]) == 129, "129 members");
  // The table above counts only listed members; the size of the record shows that it holds no
  // further one.
  EXPECT_EQ(sizeof(QelDtd) / sizeof(const unicode*), 129u);
  const struct {
    int index;
    const char* text;
  } spots[] = {
      {0, "qel"},           {1, "source"},          {2, "input"},
      {3, "output"},        {12, "query-schema"},   {13, "add-association"},
      {17, "status"},       {38, "driver-filter"},  {47, "allow-class"},
      {48, "allow-attr"},   {52, "attr-def"},       {53, "qelversion"},
      {54, "dtdversion"},   {62, "state"},          {67, "class-name"},
      {69, "event-id"},     {70, "attr-name"},      {72, "src-old-src-dn"},
      {74, "level"},        {82, "read-only"},      {83, "not-associated"},
      {92, "fatal"},        {96, "retry"},          {98, "teleNumber"},
      {100, "state"},       {118, "8.5"},           {119, "1.0"},
      {120, "__driver_identification_class__"},     {123, "min-activation-version"},
      {124, "module"},      {126, "description"},   {128, "application"},
  };
  for (const auto& s : spots) EXPECT_EQ(at(s.index), s.text) << "index " << s.index;
}

TEST(QelDtdTest, MembersAreNamedByRoleAndValue) {
  const QelDtd* d = QelDtd_getStrings();
  ASSERT_EQ(d, QelDtd_getStrings());  // one static record
  const struct {
    const unicode* value;
    const char* text;
  } named[] = {
      {d->TAG_QEL, "qel"},
      {d->TAG_ADD_ASSOCIATION, "add-association"},
      {d->TAG_REMOVE_ALL_VALUES, "remove-all-values"},
      {d->TAG_OBJECT_DN, "object-dn"},
      {d->ATTR_QELVERSION, "qelversion"},
      {d->ATTR_DTDVERSION, "dtdversion"},
      {d->ATTR_CLASS_NAME, "class-name"},
      {d->ATTR_OLD_SRC_DN, "src-old-src-dn"},
      {d->VAL_NOT_ASSOCIATED, "not-associated"},
      {d->VAL_TELENUMBER, "teleNumber"},
      {d->VAL_CURRENT_QEL_VERSION, "8.5"},
      {d->VAL_CURRENT_DTD_VERSION, "1.0"},
      {d->VAL_DRIVER_IDENT_CLASS, "__driver_identification_class__"},
      {d->VAL_QUALIFIED_SLASH, "qualified-slash"},
  };
  for (const auto& n : named) EXPECT_EQ(S(n.value), n.text);

  // The set compares addresses, not text. Two members may hold equal words, such as "state" at 62
  // and 100, yet each must have its own string, so 129 different pointers are expected.
  std::set<const unicode*> distinct;
  for (auto m : kMembers) {
    ASSERT_NE(d->*m, nullptr);
    distinct.insert(d->*m);
  }
  EXPECT_EQ(distinct.size(), 129u);
}

// The level constants index STATUS_VALUES, and the VAL_ members hold the same words on their own,
// so this test keeps the two from drifting apart.
TEST(QelDtdTest, StatusValuesAreTheLevelWords) {
  const QelDtd* d = QelDtd_getStrings();
  const struct {
    int level;
    const char* word;
    const unicode* member;
  } levels[] = {
      {QEL_STATUS_FATAL, "fatal", d->VAL_FATAL},     {QEL_STATUS_ERROR, "error", d->VAL_ERROR},
      {QEL_STATUS_WARNING, "warning", d->VAL_WARNING}, {QEL_STATUS_SUCCESS, "success", d->VAL_SUCCESS},
      {QEL_STATUS_RETRY, "retry", d->VAL_RETRY},
  };
  for (const auto& l : levels) {
    EXPECT_EQ(S(STATUS_VALUES[l.level]), l.word);
    EXPECT_EQ(S(l.member), l.word);
  }
}

// The builders return the child, not the document. The caller reaches the document through
// getOwnerDocument and must destroy it, which the loop does at its end.
TEST(QelDtdTest, NewDocumentsHoldTheRootAndOneChild) {
  const struct {
    DOM::Element* (*make)();
    const char* child;
  } builders[] = {{QelDtd_newInputDocument, "input"}, {QelDtd_newOutputDocument, "output"}};
  for (const auto& b : builders) {
    DOM::Element* child = b.make();
    ASSERT_NE(child, nullptr) << b.child;
    DOM::Document* doc = child->getOwnerDocument();
    ASSERT_NE(doc, nullptr);
    DOM::Node* root = child->getParentNode();
    EXPECT_EQ(root, static_cast<DOM::Node*>(doc->getDocumentElement()));
    EXPECT_EQ(root->getParentNode(), static_cast<DOM::Node*>(doc));
    // Each rendered line gives the DOM node type, the name, the value in brackets and the
    // attributes in order: 9 is a document, 1 an element, 3 a text node. Two spaces of indent mark
    // one level of depth.
    EXPECT_EQ(qeltest::render(doc),
              std::string("9 #document [<null>]\n"
                          "  1 qel [<null>] qelversion=\"8.5\" dtdversion=\"1.0\"\n"
                          "    1 ") + b.child + " [<null>]\n");
    EXPECT_EQ(qeltest::lastCode(doc), 0);
    doc->destroy();
  }
}

// The switch is read from the implementation object behind the document. The static_cast is not
// checked at run time, so doc must be one that DocumentImpl implements.
bool exceptionsOn(DOM::Document* doc) {
  return static_cast<DocumentImpl*>(NodeImpl::of(doc))->exceptionsEnabled();
}

// A null message adds no text node, but an empty one adds a text node with an empty value, as the
// last row shows. A null event id leaves the attribute out, and level comes before event-id.
TEST(QelDtdTest, AddStatusAppendsAStatusReport) {
  const struct {
    int level;
    const char* message;  // null for none
    const char* eventId;  // null for none
    const char* expected;
  } cases[] = {
      {2, "text", nullptr, "1 status [<null>] level=\"warning\"\n  3 #text [text]\n"},
      {0, "boom", "report status",
       "1 status [<null>] level=\"fatal\" event-id=\"report status\"\n  3 #text [boom]\n"},
      {3, nullptr, nullptr, "1 status [<null>] level=\"success\"\n"},
      {1, nullptr, "e1", "1 status [<null>] level=\"error\" event-id=\"e1\"\n"},
      {4, "", nullptr, "1 status [<null>] level=\"retry\"\n  3 #text []\n"},
  };
  for (const auto& c : cases) {
    DOM::Element* output = QelDtd_newOutputDocument();
    ASSERT_NE(output, nullptr);
    DOM::Document* doc = output->getOwnerDocument();
    // The named holders keep the converted strings alive through the call. Null cannot be told
    // from "" once converted, so the call below looks at c again and passes a true null.
    U message(c.message ? c.message : "");
    U eventId(c.eventId ? c.eventId : "");
    DOM::Element* status = QelDtd_addStatus(output, c.level, c.message ? static_cast<const unicode*>(message) : nullptr,
                                            c.eventId ? static_cast<const unicode*>(eventId) : nullptr);
    ASSERT_NE(status, nullptr) << c.level;
    EXPECT_EQ(status->getParentNode(), static_cast<DOM::Node*>(output));
    EXPECT_EQ(output->getLastChild(), static_cast<DOM::Node*>(status));
    EXPECT_EQ(qeltest::render(status), c.expected);
    doc->destroy();
  }
}

TEST(QelDtdTest, AddStatusAppendsAfterEarlierChildren) {
  DOM::Element* input = QelDtd_newInputDocument();
  ASSERT_NE(input, nullptr);
  DOM::Document* doc = input->getOwnerDocument();
  ASSERT_NE(QelDtd_addStatus(input, 3, U("one"), nullptr), nullptr);
  ASSERT_NE(QelDtd_addStatus(input, 1, U("two"), nullptr), nullptr);
  EXPECT_EQ(qeltest::render(input),
            "1 input [<null>]\n"
            "  1 status [<null>] level=\"success\"\n    3 #text [one]\n"
            "  1 status [<null>] level=\"error\"\n    3 #text [two]\n");
  doc->destroy();
}

TEST(QelDtdTest, AddStatusRefusesBadArgumentsAndChangesNothing) {
  for (int exceptions : {0, 1}) {
    Doc d;
    DOM::Element* parent = d.add(d.doc, "output");
    d.doc->enableExceptions(exceptions);
    // The first values on either side of the valid range 0 to 4, and the extremes of int.
    for (int level : {5, -1, INT_MIN, INT_MAX}) {
      EXPECT_EQ(QelDtd_addStatus(parent, level, U("m"), nullptr), nullptr) << level;
    }
    EXPECT_EQ(QelDtd_addStatus(nullptr, 1, U("m"), nullptr), nullptr);
    EXPECT_EQ(parent->hasChildNodes(), 0);
    EXPECT_EQ(exceptionsOn(d.doc), exceptions != 0);
  }
}

// A step that fails gives null, leaves the parent as it was and its error as
// the document's last error; it never throws, and the switch comes back.
TEST(QelDtdTest, AddStatusFailedStepKeepsTheExceptionSwitch) {
  for (int exceptions : {0, 1}) {
    Doc d;
    DOM::Element* parent = d.add(d.doc, "output");
    // A read-only parent makes the append fail, although the arguments themselves are valid.
    static_cast<NodeImpl*>(parent->getNodeImpl())->setReadOnly(true);
    d.doc->enableExceptions(exceptions);
    DOM::Element* status = nullptr;
    // With the switch on, a failed DOM step would throw, so the function has to work with it off
    // and put it back. status is declared before the macro because the statement runs in a block
    // of its own.
    EXPECT_NO_THROW(status = QelDtd_addStatus(parent, 2, U("m"), U("id")));
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(qeltest::lastCode(d.doc), DOM::NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(exceptionsOn(d.doc), exceptions != 0);
    // The parent becomes writable again so that the second call can succeed.
    static_cast<NodeImpl*>(parent->getNodeImpl())->setReadOnly(false);
    d.doc->enableExceptions(0);
    EXPECT_EQ(parent->hasChildNodes(), 0);

    // And a working call leaves the switch as it found it too.
    d.doc->enableExceptions(exceptions);
    EXPECT_NE(QelDtd_addStatus(parent, 2, U("m"), nullptr), nullptr);
    EXPECT_EQ(exceptionsOn(d.doc), exceptions != 0);
  }
}

}  // namespace
