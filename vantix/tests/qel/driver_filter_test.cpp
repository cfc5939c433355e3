// The driver filter: classes and attributes from a filter element, matched
// regardless of case.
#include "vantix/driver_filter.h"

#include <gtest/gtest.h>

#include "qel/qel_test_util.h"

namespace {

using qeltest::Doc;
using qeltest::U;

// <any-name>
//   <allow-class class-name="User"> Surname, Given Name </allow-class>
//   <wrapper><allow-class class-name="Group"><x> Member </x></allow-class></wrapper>
//   <allow-class class-name="USER"> Title </allow-class>      (a repeat: ignored)
//   <allow-class class-name="Printer"><allow-attr/></allow-class>  (empty attr name)
//   <allow-class> Cn </allow-class>                            (empty class name)
// </any-name>
DOM::Element* buildFilter(Doc& d) {
  DOM::Element* f = d.add(d.doc, "any-name");
  DOM::Element* user = d.add(f, "allow-class", {"class-name", "User"});
  d.add(user, "allow-attr", {"attr-name", "Surname"});
  d.add(user, "allow-attr", {"attr-name", "Given Name"});
  DOM::Element* group = d.add(d.add(f, "wrapper"), "allow-class", {"class-name", "Group"});
  d.add(d.add(group, "x"), "allow-attr", {"attr-name", "Member"});
  d.add(d.add(f, "allow-class", {"class-name", "USER"}), "allow-attr", {"attr-name", "Title"});
  d.add(d.add(f, "allow-class", {"class-name", "Printer"}), "allow-attr");
  d.add(d.add(f, "allow-class"), "allow-attr", {"attr-name", "Cn"});
  return f;
}

struct Lookup {
  const char* className;
  const char* attrName;
  int classPasses;
  int attrPasses;
};

const Lookup kLookups[] = {
    {"user", "SURNAME", 1, 1},        {"User", "given name", 1, 1},
    {"USER", "Title", 1, 0},          // the repeat's list is not merged
    {"uSeR", "Surname ", 1, 0},       // names are compared whole
    {"group", "MEMBER", 1, 1},        // found at any depth
    {"Group", "Surname", 1, 0},       {"Printer", "", 1, 1},
    {"Printer", "x", 1, 0},           {"", "cn", 1, 1},
    {"Organization", "Surname", 0, 0}, {"Use", "Surname", 0, 0},
    {"wrapper", "", 0, 0},
};

void checkLookups(DriverFilter* filter) {
  for (const Lookup& l : kLookups) {
    EXPECT_EQ(filter->passClass(U(l.className)), l.classPasses) << l.className;
    ClassFilter* c = filter->getClassFilter(U(l.className));
    EXPECT_EQ(c != nullptr, l.classPasses == 1) << l.className;
    if (c != nullptr) {
      EXPECT_EQ(c->passAttribute(U(l.attrName)), l.attrPasses) << l.attrName;
    }
  }
}

TEST(DriverFilterTest, PassesListedClassesAndAttributesInAnyCase) {
  Doc d;
  DriverFilter* filter = DriverFilter_new(buildFilter(d));
  ASSERT_NE(filter, nullptr);
  checkLookups(filter);
  // One class filter per name, whatever the case of the lookup.
  EXPECT_EQ(filter->getClassFilter(U("USER")), filter->getClassFilter(U("user")));
  EXPECT_EQ(filter->passClass(nullptr), 0);
  EXPECT_EQ(filter->getClassFilter(nullptr), nullptr);
  EXPECT_EQ(filter->getClassFilter(U("user"))->passAttribute(nullptr), 0);
  EXPECT_EQ(filter->getDriverFilterImpl(), static_cast<void*>(static_cast<DriverFilterImpl*>(filter)));
  DriverFilter_destroy(filter);
}

TEST(DriverFilterTest, KeepsNoReferenceToTheFilterElement) {
  DriverFilter* filter = nullptr;
  {
    Doc d;
    filter = DriverFilter_new(buildFilter(d));
  }  // the document is gone
  ASSERT_NE(filter, nullptr);
  checkLookups(filter);
  DriverFilter_destroy(filter);
}

TEST(DriverFilterTest, EmptyFiltersPassNothing) {
  Doc d;
  DOM::Element* bare = d.add(d.doc, "driver-filter");
  d.add(bare, "allow-attr", {"attr-name", "Surname"});  // outside any class
  DriverFilter* filters[] = {DriverFilter_new(nullptr), DriverFilter_new(bare)};
  for (DriverFilter* f : filters) {
    ASSERT_NE(f, nullptr);
    for (const char* name : {"", "User", "Surname", "driver-filter"}) {
      EXPECT_EQ(f->passClass(U(name)), 0) << name;
      EXPECT_EQ(f->getClassFilter(U(name)), nullptr) << name;
    }
    DriverFilter_destroy(f);
  }
  DriverFilterImpl empty;
  EXPECT_EQ(empty.passClass(U("User")), 0);
  DriverFilter_destroy(nullptr);
}

TEST(DriverFilterTest, ClassFilterAddsANameOnce) {
  ClassFilterImpl c;
  c.addAttribute(U("Surname"));
  c.addAttribute(U("SURNAME"));
  c.addAttribute(nullptr);  // the empty name
  EXPECT_EQ(c.passAttribute(U("surname")), 1);
  EXPECT_EQ(c.passAttribute(U("")), 1);
  EXPECT_EQ(c.passAttribute(U("Sur")), 0);
}

}  // namespace
