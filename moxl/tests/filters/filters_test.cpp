// Request filters from Java objects: list, read and search filters and the
// search expression tree, with their releases.
#include <cstring>

#include "alloc_failure.h"
#include "entries/entry_objects.h"
#include "filters/filters.h"
#include "values/values.h"

namespace moxltest {
namespace {

using testsupport::u16;

// Copies the code units up to the terminator without converting them, so a comparison sees just
// what the bridge stored. A null pointer gives an empty string too, so a test that must tell no
// text from empty text has to look at the pointer itself.
std::u16string units(const unicode* t) {
  std::u16string s;
  for (; t != nullptr && *t != 0; ++t) s.push_back(static_cast<char16_t>(*t));
  return s;
}

class Filters : public EntryTest {};

TEST_F(Filters, ListFilter) {
  DDCListFilter f;
  // After this fill, a byte that the call leaves alone differs from the zeroed record compared
  // below.
  std::memset(&f, 0xAB, sizeof f);
  ASSERT_EQ(GetDDCListFilter(env(), nullptr, &f), &f);  // no object: a zeroed record, not no filter
  DDCListFilter zero{};
  EXPECT_EQ(std::memcmp(&f, &zero, sizeof f), 0);

  jobject o = make("tarvex/moxel/MXListFilter", "()V");
  setBool(o, "fIncludeAllContainers", true);
  setBool(o, "fListExtRefs", true);
  setText(o, "baseClass", "");
  // NewString takes a count of units, here 3, and a Java string carries no terminator, so the
  // ending zero that units() relies on must come from the conversion.
  setObject(o, "rdn", "Ljava/lang/String;", env()->NewString(reinterpret_cast<const jchar*>(u"\u00e9\u4e2d*"), 3));
  setObject(o, "minModTime", kStampSig, stamp(1700000123, 3, 9));
  // Taken once the Java object is filled. Each later comparison with this number shows that the
  // releases gave back what the conversions allocated, failed conversions included.
  const long live = liveAllocations();
  ASSERT_EQ(GetDDCListFilter(env(), o, &f), &f);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(f.includeAllContainers, 1);
  EXPECT_EQ(f.excludeNonContainers, 0);
  EXPECT_EQ(f.filterOnDerefBaseClass, 0);
  EXPECT_EQ(f.listExtRefs, 1);
  EXPECT_EQ(f.baseClass, nullptr);  // empty: no text
  ASSERT_NE(f.rdn, nullptr);
  EXPECT_EQ(units(f.rdn), u"\u00e9\u4e2d*");  // unit for unit, terminated after the last
  EXPECT_EQ(f.minModTime.seconds, 1700000123u);
  EXPECT_EQ(f.minModTime.replicaNumber, 3);
  EXPECT_EQ(f.minModTime.event, 9);
  ReleaseDDCListFilter(env(), &f);
  EXPECT_EQ(f.rdn, nullptr);
  EXPECT_EQ(liveAllocations(), live);

  // A null time inside a filter is an error, although a null filter object is not. The record is
  // still released after the failure, and the count must return to the starting number.
  setObject(o, "minModTime", kStampSig, nullptr);
  EXPECT_EQ(GetDDCListFilter(env(), o, &f), nullptr);
  EXPECT_EQ(caught(), npe("GetDDCListFilter"));
  ReleaseDDCListFilter(env(), &f);
  EXPECT_EQ(liveAllocations(), live);

  EXPECT_EQ(GetDDCListFilter(env(), make("com/tarvex/testbed/moxel/BareObject", "()V"), &f), nullptr);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchFieldError");
  {
    FailAllocation fail(1);
    // Puts a stamp back in place of the null set above, which leaves the failed allocation as the
    // one cause for an exception.
    setObject(o, "minModTime", kStampSig, stamp(0, 0, 0));
    EXPECT_EQ(GetDDCListFilter(env(), o, &f), nullptr);
    EXPECT_EQ(caught(), oom("GetDDCListFilter"));
  }
  ReleaseDDCListFilter(env(), &f);
  EXPECT_EQ(liveAllocations(), live);
}

TEST_F(Filters, ReadFilter) {
  // Here no object means no filter, unlike the zeroed record of GetDDCListFilter. Null also comes
  // back on failure, so a caller has to look at the pending exception to tell the two apart.
  EXPECT_EQ(GetDDCReadFilter(env(), nullptr), nullptr);
  EXPECT_EQ(caught(), none());
  jobject o = make("tarvex/moxel/MXReadFilter", "()V");
  setBool(o, "syncFormat", true);
  setText(o, "privilegeDN", "");
  // The null in the middle is skipped and the list closes up: "Surname" moves from index 2 to
  // index 1, and the null pointer that ends the list stands at index 2.
  setObject(o, "attributeNames", "[Ljava/lang/String;", strings({"CN", nullptr, "Surname"}));
  const long live = liveAllocations();
  DDCReadFilter* f = GetDDCReadFilter(env(), o);
  EXPECT_EQ(caught(), none());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->syncFormat, 1);
  EXPECT_EQ(f->privilegeDN, nullptr);  // empty: none
  EXPECT_EQ(f->minValueTime.seconds, 0u);
  ASSERT_NE(f->attributes, nullptr);
  EXPECT_EQ(units(f->attributes[0]), u"CN");
  EXPECT_EQ(units(f->attributes[1]), u"Surname");
  EXPECT_EQ(f->attributes[2], nullptr);
  ReleaseDDCReadFilter(f);

  setText(o, "privilegeDN", "admin.org");
  setObject(o, "minValueTime", kStampSig, stamp(90, 1, 4));
  // An array with nothing but a null element must give a null list, not a list that holds just its
  // end pointer.
  setObject(o, "attributeNames", "[Ljava/lang/String;", strings({nullptr}));
  f = GetDDCReadFilter(env(), o);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(units(f->privilegeDN), u"admin.org");
  EXPECT_EQ(f->minValueTime.seconds, 90u);
  EXPECT_EQ(f->minValueTime.event, 4);
  EXPECT_EQ(f->attributes, nullptr);  // no names left
  ReleaseDDCReadFilter(f);
  EXPECT_EQ(liveAllocations(), live);
  {
    FailAllocation fail(1);
    EXPECT_EQ(GetDDCReadFilter(env(), o), nullptr);
    EXPECT_EQ(caught(), oom("GetDDCReadFilter"));
  }
}

TEST_F(Filters, SearchFilterWords) {
  jobject o = searchFilter();
  // The Java field has 64 bits and the record keeps the low 32: 0x100000002 becomes 2.
  setLong(o, "scope", 0x100000002LL);
  setBool(o, "derefAliases", true);
  // These flags share one word with derefAliases, which adds bit 1: 0x30 | 1 gives the 0x31
  // expected below.
  setLong(o, "requestFlags", 0x30);
  setLong(o, "resolveFlags", 7);
  setLong(o, "maxObjectsBeforeBreak", 5);
  setLong(o, "valueInfoType", 1);
  DDCSearchFilter f;
  std::memset(&f, 0xAB, sizeof f);
  ASSERT_EQ(GetDDCSearchFilter(env(), o, &f), &f);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(f.scope, 2u);
  EXPECT_EQ(f.derefAliases, 0x31);
  EXPECT_EQ(f.resolveFlags, 7u);
  EXPECT_EQ(f.maxObjectsBeforeBreak, 5u);
  EXPECT_EQ(f.entryFlags, 2u);  // 0 asks for the entry id anyway
  EXPECT_EQ(f.valueInfoType, 1u);
  EXPECT_EQ(f.rfilter, nullptr);
  EXPECT_EQ(f.sexp, nullptr);
  ReleaseDDCSearchFilter(&f);

  jobject old = make("com/tarvex/testbed/moxel/SearchFilterWithoutRequestFlags", "()V");
  // The entry id bit is added to the flags asked for and does not replace them: 0x2000 | 2 gives
  // 0x2002.
  setLong(old, "entryFlags", 0x2000);
  ASSERT_EQ(GetDDCSearchFilter(env(), old, &f), &f);  // the optional field's lookup error is cleared
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(f.derefAliases, 0);
  EXPECT_EQ(f.entryFlags, 0x2002u);

  EXPECT_EQ(GetDDCSearchFilter(env(), make("com/tarvex/testbed/moxel/BareObject", "()V"), &f), nullptr);
  EXPECT_EQ(caught().cls, "java.lang.NoSuchFieldError");
}

TEST_F(Filters, ExpressionTree) {
  const long live = liveAllocations();
  EXPECT_EQ(GetDDCSearchExp(env(), nullptr), nullptr);
  // The tag tells which member of u holds: the operator, tag 1, has its operands in subExp, and a
  // leaf, tag 0, has its value in item. Operands must keep their Java order.
  DDCSearchExp* e = GetDDCSearchExp(env(), op(1, {leaf(ciValue("CN", "alice")), leaf(ciValue("Surname", "Smith"))}));
  EXPECT_EQ(caught(), none());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->tag, 1u);
  ASSERT_NE(e->u.subExp, nullptr);
  ASSERT_EQ(e->u.subExp->count, 2);
  const char16_t* names[] = {u"CN", u"Surname"};
  const char16_t* texts[] = {u"alice", u"Smith"};
  for (int i = 0; i < 2; ++i) {
    const DDCSearchExp* child = DDC_SUBEXP_ITEMS(e->u.subExp)[i];
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->tag, 0u);
    ASSERT_NE(child->u.item, nullptr);
    EXPECT_EQ(child->u.item->syntax, 3u);
    EXPECT_EQ(units(child->u.item->attrName), names[i]);
    EXPECT_EQ(units(static_cast<const unicode*>(child->u.item->data)), texts[i]);
  }
  // One release of the root has to free both leaves with their names and data, which the count at
  // the end of the test confirms.
  ReleaseDDCSearchExp(e);

  // not(or()) with no operands is a valid tree.
  e = GetDDCSearchExp(env(), op(3, {op(2, {})}));
  EXPECT_EQ(caught(), none());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(DDC_SUBEXP_ITEMS(e->u.subExp)[0]->u.subExp->count, 0);
  ReleaseDDCSearchExp(e);
  EXPECT_EQ(liveAllocations(), live);
}

TEST_F(Filters, BadExpressionsAreRefusedAndReleased) {
  const long live = liveAllocations();
  jobject two = op(1, {leaf(ciValue("CN", "a")), leaf(ciValue("CN", "b"))});
  // Fetched so that count can be changed alone, while the operand array keeps its two elements.
  jobject sub = objectField(two, "searchSubExp", "Ltarvex/moxel/MXSearchSubExp;");
  struct Case {
    jint count;
    Thrown expected;
  } counts[] = {{3, iae("GetDDCSearchExp")}, {-1, iae("GetDDCSearchExp")}, {0x7FFFFFFF, iae("GetDDCSearchExp")}};
  // Against two real operands, 3 claims one too many, -1 is negative and 0x7FFFFFFF is the largest
  // jint. Each must be refused before it serves as a length.
  for (const Case& c : counts) {
    setInt(sub, "count", c.count);
    ReleaseDDCSearchExp(GetDDCSearchExp(env(), two));
    EXPECT_EQ(caught(), c.expected) << c.count;
  }
  // A tree that contains itself, and one deeper than 32 levels.
  jobject cyclic = op(2, {leaf(ciValue("CN", "a")), nullptr});
  // The array is needed because a node cannot be its own operand before it exists: op() builds it
  // with a null in slot 1, which is then replaced by the node itself.
  jobject operands = objectField(objectField(cyclic, "searchSubExp", "Ltarvex/moxel/MXSearchSubExp;"), "exp",
                                 "[Ltarvex/moxel/MXSearchExp;");
  ReleaseDDCSearchExp(GetDDCSearchExp(env(), cyclic));
  EXPECT_EQ(caught(), npe("GetDDCSearchExp"));  // a null operand
  env()->SetObjectArrayElement(static_cast<jobjectArray>(operands), 1, cyclic);
  ReleaseDDCSearchExp(GetDDCSearchExp(env(), cyclic));
  EXPECT_EQ(caught(), iae("GetDDCSearchExp"));
  jobject deep = leaf(ciValue("CN", "a"));
  // 33 operators around one leaf make a chain of 34 nodes.
  for (int i = 0; i < 33; ++i) deep = op(3, {deep});
  ReleaseDDCSearchExp(GetDDCSearchExp(env(), deep));
  EXPECT_EQ(caught(), iae("GetDDCSearchExp"));
  // A tree sharing its nodes, doubling at each level, stops at its node limit.
  jobject wide = leaf(ciValue("CN", "a"));
  // 30 operators above a leaf are 31 levels, so the depth limit does not stop this tree. Copied
  // node by node it would have 2^31 - 1 nodes, though Java holds just 31 expression objects.
  for (int i = 0; i < 30; ++i) wide = op(2, {wide, wide});
  ReleaseDDCSearchExp(GetDDCSearchExp(env(), wide));
  EXPECT_EQ(caught(), iae("GetDDCSearchExp"));
  // A leaf without value, an operator without operands.
  jobject empty = make("tarvex/moxel/MXSearchExp", "()V");
  ReleaseDDCSearchExp(GetDDCSearchExp(env(), empty));
  EXPECT_EQ(caught(), npe("GetDDCSearchExp"));
  // The same object now counts as an operator. With its initial tag it was read as a leaf, so the
  // two calls reach the two different null checks.
  setInt(empty, "tag", 2);
  ReleaseDDCSearchExp(GetDDCSearchExp(env(), empty));
  EXPECT_EQ(caught(), npe("GetDDCSearchExp"));
  // Each pass lets one more allocation succeed before the failure, so the cleanup is tried from
  // four different stages of a half-built tree.
  for (int n = 1; n <= 4; ++n) {
    FailAllocation fail(n);
    ReleaseDDCSearchExp(GetDDCSearchExp(env(), op(1, {leaf(ciValue("CN", "a"))})));
    EXPECT_EQ(caught(), oom("GetDDCSearchExp")) << n;
  }
  EXPECT_EQ(liveAllocations(), live);
}

}  // namespace
}  // namespace moxltest
