// The directory store: entries and values with their rules, transactions,
// and the change log seen from a second connection.
#include "dirstore/store.h"

#include <gtest/gtest.h>

#include "dirapi/errors.h"
#include "testsupport/temp_dir.h"

namespace dirstore {
namespace {

// A memory store with a tree root, one container and a class and two
// attributes (one single-valued).
class StoreTest : public ::testing::Test {
 protected:
  // The ids come back through pointers inside one write at time 100, and each step runs only while
  // rc is still 0, so a failed definition stops the chain and the assertion sees its code. A
  // parent of 0 asks for the tree root.
  void SetUp() override {
    store_ = Store::open(Store::kMemory);
    ASSERT_NE(store_, nullptr);
    ASSERT_EQ(store_->write(100, [&](Session& s) {
      int rc = s.defineClass("Top", &top_);
      if (rc == 0) rc = s.defineAttribute("Description", 3, false, &desc_);
      if (rc == 0) rc = s.defineAttribute("Start", 8, true, &start_);
      if (rc == 0) rc = s.addEntry(0, "TREE", top_, &root_);
      if (rc == 0) rc = s.addEntry(root_, "org", top_, &org_);
      return rc;
    }), 0);
  }
  // The default time of 200 differs from the 100 used in SetUp, so a stamp of 200 shows that the
  // test's own write made it.
  int write(const std::function<int(Session&)>& fn, uint32_t now = 200) {
    return store_->write(now, fn);
  }
  // Passing 0 as attr asks for the values of all attributes, which the removal test uses. A failed
  // read is recorded without stopping the test, and the caller then gets whatever out holds.
  std::vector<Value> valuesOf(uint32_t entry, uint32_t attr) {
    std::vector<Value> out;
    EXPECT_EQ(store_->read([&](Session& s) { return s.values(entry, attr, &out); }), 0);
    return out;
  }

  std::unique_ptr<Store> store_;
  uint32_t top_ = 0, desc_ = 0, start_ = 0, root_ = 0, org_ = 0;
};

TEST_F(StoreTest, EntriesAreFoundByIdAndByNameIgnoringCase) {
  uint32_t id = 0;
  // The name carries both kinds of quote, a semicolon and a double dash, to show that such
  // characters are stored and matched as plain data.
  ASSERT_EQ(write([&](Session& s) { return s.addEntry(org_, "Driver's \"set\"; --", top_, &id); }), 0);
  Entry byId, byName;
  ASSERT_EQ(store_->read([&](Session& s) { return s.entry(id, &byId); }), 0);
  EXPECT_EQ(byId.rdn, "Driver's \"set\"; --");
  EXPECT_EQ(byId.parent, org_);
  // The creation time is the now argument given to write, not the system clock.
  EXPECT_EQ(byId.created, 200u);
  ASSERT_EQ(store_->read([&](Session& s) { return s.child(org_, "DRIVER'S \"SET\"; --", &byName); }), 0);
  EXPECT_EQ(byName.id, id);
  uint32_t root = 0;
  ASSERT_EQ(store_->read([&](Session& s) { return s.root(&root); }), 0);
  EXPECT_EQ(root, root_);
}

TEST_F(StoreTest, EntryRulesGiveTheirCodes) {
  // Each row pairs one action with the code that write must hand back unchanged. The ids 999 and
  // 4242 belong to nothing in the fixture, 28 is the first syntax past the limit, and "ORG" and
  // "Org" collide with "org" because sibling names ignore case.
  struct Case {
    const char* what;
    std::function<int(Session&)> fn;
    int code;
  } cases[] = {
      {"sibling name taken", [&](Session& s) { uint32_t i; return s.addEntry(root_, "ORG", top_, &i); }, DDS_ERR_ENTRY_EXISTS},
      {"second root", [&](Session& s) { uint32_t i; return s.addEntry(0, "OTHER", top_, &i); }, DDS_ERR_ENTRY_EXISTS},
      {"no parent", [&](Session& s) { uint32_t i; return s.addEntry(999, "x", top_, &i); }, DDS_ERR_NO_SUCH_ENTRY},
      {"empty name", [&](Session& s) { uint32_t i; return s.addEntry(org_, "", top_, &i); }, DDS_ERR_ILLEGAL_NAME},
      {"unknown class", [&](Session& s) { uint32_t i; return s.addEntry(org_, "x", 4242, &i); }, DDS_ERR_NO_SUCH_CLASS},
      {"remove non-leaf", [&](Session& s) { return s.removeEntry(root_); }, DDS_ERR_NOT_LEAF},
      {"remove missing", [&](Session& s) { return s.removeEntry(999); }, DDS_ERR_NO_SUCH_ENTRY},
      {"rename onto a sibling", [&](Session& s) { uint32_t i; int rc = s.addEntry(root_, "b", top_, &i); return rc ? rc : s.renameEntry(i, "Org"); }, DDS_ERR_ENTRY_EXISTS},
      {"value of unknown attribute", [&](Session& s) { return s.addValue(org_, 4242, 3, {1}, false); }, DDS_ERR_NO_SUCH_ATTRIBUTE},
      {"syntax above 27", [&](Session& s) { return s.addValue(org_, desc_, 28, {1}, false); }, DDS_ERR_SYNTAX_VIOLATION},
      {"remove missing value", [&](Session& s) { return s.removeValue(org_, desc_, {9}); }, DDS_ERR_NO_SUCH_VALUE},
      {"clear attribute without values", [&](Session& s) { return s.clearAttribute(org_, desc_); }, DDS_ERR_NO_SUCH_ATTRIBUTE},
  };
  // Each case gets a write of its own, so a failure in one cannot disturb the next, and the text
  // in what names the row that went wrong.
  for (const Case& c : cases) EXPECT_EQ(write(c.fn), c.code) << c.what;
  // Every failed write was rolled back: "b" was not left behind.
  Entry b;
  // The rename case is the one to check here, since its addEntry succeeds before the rename fails.
  // The other rows make a single call that is refused outright.
  EXPECT_EQ(store_->read([&](Session& s) { return s.child(root_, "b", &b); }), DDS_ERR_NO_SUCH_ENTRY);
}

TEST_F(StoreTest, ValuesAreUniqueStampedAndOrdered) {
  // All three values share second 200, so only the event number orders them: 'b' gets 1, 'a' gets
  // 2 and the empty value follows. Adding 'b' before 'a' proves that the order is not by content.
  ASSERT_EQ(write([&](Session& s) {
    int rc = s.addValue(org_, desc_, 3, {'b'}, false);
    if (rc == 0) rc = s.addValue(org_, desc_, 3, {'a'}, false);
    if (rc == 0) rc = s.addValue(org_, desc_, 9, {}, false);  // an empty value is a value
    return rc;
  }), 0);
  // With the last argument false an equal value is refused, and the size check below confirms that
  // the refused write added nothing.
  EXPECT_EQ(write([&](Session& s) { return s.addValue(org_, desc_, 3, {'a'}, false); }),
            DDS_ERR_DUPLICATE_VALUE);
  auto v = valuesOf(org_, desc_);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].bytes, Bytes{'b'});  // stamp order: seconds, then event number
  EXPECT_EQ(v[0].seconds, 200u);
  EXPECT_EQ(v[0].event, 1u);
  EXPECT_EQ(v[1].event, 2u);
  EXPECT_EQ(v[2].bytes, Bytes{});
  EXPECT_EQ(v[2].syntax, 9u);
  // Overwriting restamps an equal value and moves it last.
  ASSERT_EQ(write([&](Session& s) { return s.addValue(org_, desc_, 3, {'b'}, true); }, 300), 0);
  v = valuesOf(org_, desc_);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2].bytes, Bytes{'b'});
  EXPECT_EQ(v[2].seconds, 300u);
  EXPECT_EQ(v[2].event, 1u);
}

TEST_F(StoreTest, SingleValuedAttributeKeepsTheLastValue) {
  ASSERT_EQ(write([&](Session& s) { return s.addValue(org_, start_, 8, {1, 0, 0, 0}, false); }), 0);
  // The overwrite flag is false here too, yet the write succeeds: for a single-valued attribute a
  // different value replaces the old one instead of joining it or being refused.
  ASSERT_EQ(write([&](Session& s) { return s.addValue(org_, start_, 8, {2, 0, 0, 0}, false); }), 0);
  auto v = valuesOf(org_, start_);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].bytes, (Bytes{2, 0, 0, 0}));
}

TEST_F(StoreTest, RemovingAnEntryTakesItsValuesAndRenamingKeepsThem) {
  uint32_t id = 0;
  ASSERT_EQ(write([&](Session& s) {
    int rc = s.addEntry(org_, "leaf", top_, &id);
    return rc ? rc : s.addValue(id, desc_, 3, {'x'}, false);
  }), 0);
  // The entry keeps its id through a rename, so the same id still finds the value afterwards.
  ASSERT_EQ(write([&](Session& s) { return s.renameEntry(id, "leaf2"); }), 0);
  EXPECT_EQ(valuesOf(id, 0).size(), 1u);
  ASSERT_EQ(write([&](Session& s) { return s.removeEntry(id); }), 0);
  // Asking for the values of a removed entry is not an error. The read returns 0 with an empty
  // list, which the helper's own check depends on.
  EXPECT_TRUE(valuesOf(id, 0).empty());
  std::vector<Entry> kids;
  ASSERT_EQ(store_->read([&](Session& s) { return s.children(org_, &kids); }), 0);
  EXPECT_TRUE(kids.empty());
}

TEST_F(StoreTest, ChildIdsPageThroughChildrenInIdOrderAcrossChanges) {
  // The vector has its full size from the start because each addEntry writes straight into its own
  // element.
  std::vector<uint32_t> ids(5);
  ASSERT_EQ(write([&](Session& s) {
    for (int i = 0; i < 5; ++i)
      if (int rc = s.addEntry(org_, "k" + std::to_string(i), top_, &ids[i])) return rc;
    return 0;
  }), 0);
  // The stray 99 shows that childIds replaces what the vector held instead of appending to it.
  std::vector<uint32_t> page{99};
  ASSERT_EQ(store_->read([&](Session& s) { return s.childIds(org_, 0, 2, &page); }), 0);
  EXPECT_EQ(page, (std::vector<uint32_t>{ids[0], ids[1]}));
  // A child removed and one added between pages: the walk goes on after
  // the last id it was given.
  uint32_t added = 0;
  // ids[2] would have opened the next page. The walk resumes by id and not by position, so its
  // removal makes the next page start at ids[3] and skips nothing.
  ASSERT_EQ(write([&](Session& s) {
    int rc = s.removeEntry(ids[2]);
    return rc ? rc : s.addEntry(org_, "late", top_, &added);
  }), 0);
  // page supplies the last id seen and also receives the next page. The late child has a higher id
  // than ids[4], so it does not show up until the page after this one.
  ASSERT_EQ(store_->read([&](Session& s) { return s.childIds(org_, page.back(), 2, &page); }), 0);
  EXPECT_EQ(page, (std::vector<uint32_t>{ids[3], ids[4]}));
  ASSERT_EQ(store_->read([&](Session& s) { return s.childIds(org_, page.back(), 2, &page); }), 0);
  EXPECT_EQ(page, (std::vector<uint32_t>{added}));
  // The end of the walk is an empty page with return code 0, and a parent that has no children
  // gives the same answer.
  ASSERT_EQ(store_->read([&](Session& s) { return s.childIds(org_, added, 2, &page); }), 0);
  EXPECT_TRUE(page.empty());
  ASSERT_EQ(store_->read([&](Session& s) { return s.childIds(ids[0], 0, 2, &page); }), 0);
  EXPECT_TRUE(page.empty());
}

TEST_F(StoreTest, WriteReturnsTheRowsItLoggedAfterCommit) {
  std::vector<Change> changes;
  uint32_t id = 0;
  ASSERT_EQ(store_->write(500, [&](Session& s) {
    int rc = s.addEntry(org_, "e", top_, &id);
    if (rc == 0) rc = s.addValue(id, desc_, 3, {'v'}, false);
    if (rc == 0) rc = s.renameEntry(id, "f");
    return rc;
  }, &changes), 0);
  // Three successful calls give three rows in call order. The add row keeps the name "e" although
  // the same transaction later renames the entry to "f".
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].kind, ChangeKind::AddEntry);
  EXPECT_EQ(changes[0].newRdn, "e");
  EXPECT_EQ(changes[1].kind, ChangeKind::AddValue);
  EXPECT_EQ(changes[1].value, Bytes{'v'});
  EXPECT_EQ(changes[2].kind, ChangeKind::RenameEntry);
  EXPECT_EQ(changes[2].oldRdn, "e");
  EXPECT_EQ(changes[2].newRdn, "f");
  // Rows of one write share a transaction number, so a reader can group them, and their time is
  // the 500 passed to write.
  for (const Change& c : changes) {
    EXPECT_EQ(c.txn, changes[0].txn);
    EXPECT_EQ(c.origin, store_->origin());
    EXPECT_EQ(c.time, 500u);
  }
  // A rolled-back write hands out nothing.
  std::vector<Change> none;
  // The entry is added successfully before the function returns a failure code, so there is work
  // to discard and the vector must still come back empty.
  EXPECT_NE(store_->write(600, [&](Session& s) {
    uint32_t i;
    int rc = s.addEntry(org_, "g", top_, &i);
    return rc ? rc : DDS_ERR_SYSTEM_FAILURE;
  }, &none), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(StoreTest, SettingsAndSchemaLookups) {
  std::string v;
  // A setting that was never stored reports the same code as a missing entry.
  EXPECT_EQ(store_->read([&](Session& s) { return s.setting("tree", &v); }), DDS_ERR_NO_SUCH_ENTRY);
  ASSERT_EQ(write([&](Session& s) { return s.setSetting("tree", "TREE"); }), 0);
  ASSERT_EQ(write([&](Session& s) { return s.setSetting("tree", "T2"); }), 0);
  ASSERT_EQ(store_->read([&](Session& s) { return s.setting("tree", &v); }), 0);
  EXPECT_EQ(v, "T2");
  SchemaItem item;
  ASSERT_EQ(store_->read([&](Session& s) { return s.attributeByName("START", &item); }), 0);
  EXPECT_EQ(item.id, start_);
  EXPECT_TRUE(item.singleValued);
  EXPECT_EQ(item.syntax, 8u);
  uint32_t again = 0;
  // The second definition differs in case, syntax and the single-valued flag, yet it succeeds and
  // returns the existing id.
  ASSERT_EQ(write([&](Session& s) { return s.defineAttribute("start", 3, false, &again); }), 0);
  EXPECT_EQ(again, start_);  // defined once
  // An attribute id is not accepted where a class id is expected, even though it names an existing
  // schema item.
  EXPECT_EQ(store_->read([&](Session& s) { return s.classById(desc_, &item); }), DDS_ERR_NO_SUCH_CLASS);
}

// Two connections to one file: what one writes the other reads, and the
// change log tells it what happened, with the writer's origin.
TEST(StoreFileTest, ChangeLogIsSeenByASecondConnection) {
  testsupport::TempDir dir("dirstore");
  std::string path = dir.file("store.db");
  auto a = Store::open(path);
  auto b = Store::open(path);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->origin(), b->origin());
  // Starting at -1 shows that lastChange really writes its result, which is 0 for an empty log.
  int64_t mark = -1;
  ASSERT_EQ(b->read([&](Session& s) { return s.lastChange(&mark); }), 0);
  EXPECT_EQ(mark, 0);
  uint32_t cls = 0, attr = 0, root = 0;
  ASSERT_EQ(a->write(10, [&](Session& s) {
    int rc = s.defineClass("Top", &cls);
    if (rc == 0) rc = s.defineAttribute("A", 9, false, &attr);
    if (rc == 0) rc = s.addEntry(0, "TREE", cls, &root);
    if (rc == 0) rc = s.addValue(root, attr, 9, {1, 2, 3}, false);
    return rc;
  }), 0);
  std::vector<Change> seen;
  ASSERT_EQ(b->read([&](Session& s) { return s.changesAfter(mark, 100, &seen); }), 0);
  // Four steps give only two rows, because defining the class and the attribute adds nothing to
  // the change log.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, ChangeKind::AddEntry);
  EXPECT_EQ(seen[1].kind, ChangeKind::AddValue);
  EXPECT_EQ(seen[1].value, (Bytes{1, 2, 3}));
  EXPECT_EQ(seen[1].origin, a->origin());
  // b's own write continues the log; limits page through it.
  ASSERT_EQ(b->write(11, [&](Session& s) { return s.removeValue(root, attr, {1, 2, 3}); }), 0);
  std::vector<Change> page;
  // The given sequence number is excluded: asking after seen[0] with a limit of 1 yields exactly
  // seen[1].
  ASSERT_EQ(a->read([&](Session& s) { return s.changesAfter(seen[0].seq, 1, &page); }), 0);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].seq, seen[1].seq);
  page.clear();
  ASSERT_EQ(a->read([&](Session& s) { return s.changesAfter(seen[1].seq, 10, &page); }), 0);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].kind, ChangeKind::RemoveValue);
  EXPECT_EQ(page[0].origin, b->origin());
  // Transaction numbers keep rising across connections, so b's later write ranks after a's.
  EXPECT_GT(page[0].txn, seen[1].txn);
  std::vector<Value> values;
  ASSERT_EQ(a->read([&](Session& s) { return s.values(root, 0, &values); }), 0);
  EXPECT_TRUE(values.empty());
}

TEST(StoreFileTest, OpeningWhatIsNoStoreFails) {
  testsupport::TempDir dir("dirstore");
  // The file exists and is readable but holds 4096 letters, so opening has to fail on its content.
  ASSERT_TRUE(testsupport::writeFile(dir.file("junk"), std::string(4096, 'x')));
  std::string error;
  EXPECT_EQ(Store::open(dir.file("junk"), &error), nullptr);
  EXPECT_FALSE(error.empty());
  // Only the null result is checked here, since error may still hold the text of the failure
  // above.
  EXPECT_EQ(Store::open(dir.file("missing/store.db"), &error), nullptr);
}

}  // namespace
}  // namespace dirstore
