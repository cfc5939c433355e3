// Events: what each change raises, on which thread, with which names; the
// change log of another store object; registrations.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <mutex>

#include "dirapi/errors.h"
#include "server_fixture.h"
#include "testsupport/wait.h"

namespace {

using testsupport::u16;
using testsupport::utf8;

// What the handlers saw.
struct Seen {
  uint32_t type = 0;
  uint32_t thread = 0;
  uint32_t entry = 0;
  std::string name, newName;
  int priority = -1;
};
// Handlers run on the server's work threads while the test thread reads, so g_seen is touched only
// with g_lock held.
std::mutex g_lock;
std::vector<Seen> g_seen;

// One handler serves four event types: the type decides which struct data is cast to, so a wrong
// pairing would misread memory. The names are copied into strings, so a record keeps no pointer
// into the event's data after the return. A type without a branch would still be recorded, with
// entry 0 and an empty name.
int recordEvent(uint32_t type, uint32_t size, const void* data, int priority) {
  Seen s;
  s.type = type;
  s.thread = KEM_GetCurrentThreadID();
  s.priority = priority;
  if (type == DSE_DRIVER_STATE_CHANGE || type == DSE_RENAME_ENTRY) {
    EXPECT_EQ(size, sizeof(DSEEntryInfo));
    const auto* e = static_cast<const DSEEntryInfo*>(data);
    s.entry = e->entryID;
    s.name = utf8(e->dn);
    // newDN may be null; newName then stays empty. Only the rename test reads it.
    if (e->newDN != nullptr) s.newName = utf8(e->newDN);
  } else if (type == DSE_DELETE_ENTRY) {
    const auto* e = static_cast<const DSEEventData*>(data);
    EXPECT_EQ(e->dataType, static_cast<uint32_t>(DSE_DATA_TEXT));
    // d2 is the deleted entry and d1 the one it stood below. Both go into the record, d1 as part
    // of the name: "CN=new below " and the id of the driver set.
    s.entry = e->d2;
    s.name = utf8(static_cast<const unicode*>(e->dataPtr)) + " below " + std::to_string(e->d1);
  } else if (type == DSE_ADD_VALUE) {
    const auto* e = static_cast<const DSEValueInfo*>(data);
    s.entry = e->entryID;
    // The value is raw bytes with a length, so the string is built from e->size and not up to a
    // zero byte.
    s.name = std::string(reinterpret_cast<const char*>(e->data), e->size);
    // The event's size must cover the value and 36 bytes beside it: for the 17 bytes of
    // "<vantix-command/>" at least 53.
    EXPECT_GE(size, 36 + e->size);
  }
  // The record is complete by now, so the lock is held for the append alone.
  std::lock_guard<std::mutex> hold(g_lock);
  g_seen.push_back(s);
  return 0;
}

// Returns copies of the records of one type in order of arrival, so state[2] is the third such
// event. Because they are copies, the caller can read them without the lock while handlers go on
// appending.
std::vector<Seen> seen(uint32_t type) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<Seen> out;
  for (const Seen& s : g_seen)
    if (s.type == type) out.push_back(s);
  return out;
}

class EventsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    {
      // g_seen is global and outlives a test, so it is emptied before the registrations; leftovers
      // would upset the exact counts below. The inner block gives the lock back before the server
      // is called.
      std::lock_guard<std::mutex> hold(g_lock);
      g_seen.clear();
    }
    // Only the state change is registered inline; the other three go to the work threads, so tests
    // must wait for those but not for this one.
    ASSERT_EQ(DDSRegisterForEvent(nullptr, DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, 0, recordEvent), 0);
    ASSERT_EQ(DDSRegisterForEvent(nullptr, DSE_PRIORITY_WORK, DSE_DELETE_ENTRY, 0, recordEvent), 0);
    ASSERT_EQ(DDSRegisterForEvent(nullptr, DSE_PRIORITY_WORK, DSE_RENAME_ENTRY, 0, recordEvent), 0);
    ASSERT_EQ(DDSRegisterForEvent(nullptr, DSE_PRIORITY_WORK, DSE_ADD_VALUE, 2, recordEvent), 0);
  }
};

TEST_F(EventsTest, DriverStateChangeRunsInlineOnTheChangingThread) {
  uint32_t drv = addDriver("drv", true, true);
  DDCIntegrationDriverState s{};
  auto name = u16("\\TREE\\system\\DriverSet\\drv");
  // Copies the name with its terminator: 26 units and the zero make 27, at two bytes each 54
  // bytes.
  std::memcpy(s.dnDriver, name.c_str(), (name.size() + 1) * 2);
  s.driverState = 1;
  ASSERT_EQ(DDCSetIntegrationDriverState(ctx_, &s), 0);
  // Inline: delivered before the call returned, on this thread.
  auto state = seen(DSE_DRIVER_STATE_CHANGE);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].thread, KEM_GetCurrentThreadID());
  EXPECT_EQ(state[0].priority, DSE_PRIORITY_INLINE);
  EXPECT_EQ(state[0].entry, drv);
  // The event names the entry from the leaf upwards, with types and a dot at both ends, although
  // the caller gave an untyped path from the root.
  EXPECT_EQ(state[0].name, ".CN=drv.CN=DriverSet.O=system.T=TREE.");
  // The same state again is a change too (the engine writes 1 after a start).
  ASSERT_EQ(DDCSetIntegrationDriverState(ctx_, &s), 0);
  EXPECT_EQ(seen(DSE_DRIVER_STATE_CHANGE).size(), 2u);
  // A value of the publisher: a filter change of that entry.
  uint32_t pub = 0;
  ASSERT_EQ(dirserver::admin::resolve(set_ + "\\drv\\Publisher", &pub), 0);
  ASSERT_EQ(dirserver::admin::addValue(set_ + "\\drv\\Publisher", "Description", SYN_CI_STRING,
                                       dirstore::Bytes{'f', 0}), 0);
  state = seen(DSE_DRIVER_STATE_CHANGE);
  ASSERT_EQ(state.size(), 3u);
  // The event carries the id of the Publisher, not that of the driver above it.
  EXPECT_EQ(state[2].entry, pub);
  // Other values of the driver raise no state change.
  ASSERT_EQ(dirserver::admin::addValue(set_ + "\\drv", "Description", SYN_CI_STRING, dirstore::Bytes{'x', 0}), 0);
  // No wait is needed to show that nothing came: an inline event would have been recorded before
  // addValue returned.
  EXPECT_EQ(seen(DSE_DRIVER_STATE_CHANGE).size(), 3u);
}

TEST_F(EventsTest, DeleteRenameAndValueEventsRunOnWorkThreads) {
  uint32_t drv = addDriver("old", false, false);
  // The order matters: the entry is removed under its new name, so the delete event must say
  // "new". The id from addDriver stays the same through both steps.
  ASSERT_EQ(dirserver::admin::renameEntry(set_ + "\\old", "new"), 0);
  ASSERT_EQ(dirserver::admin::removeEntry(set_ + "\\new"), 0);
  const std::string cmd = "<vantix-command/>";
  ASSERT_EQ(dirserver::admin::addValue(set_, "Vantix-Command", SYN_OCTET_STRING,
                                       dirstore::Bytes(cmd.begin(), cmd.end())), 0);
  // Work events arrive some time after the calls return. This waits for exactly one of each type,
  // and being an ASSERT it also guards the [0] accesses below.
  ASSERT_TRUE(testsupport::eventually([] {
    return seen(DSE_RENAME_ENTRY).size() == 1 && seen(DSE_DELETE_ENTRY).size() == 1 &&
           seen(DSE_ADD_VALUE).size() == 1;
  }));
  const uint32_t me = KEM_GetCurrentThreadID();
  Seen rename = seen(DSE_RENAME_ENTRY)[0];
  EXPECT_NE(rename.thread, me);
  EXPECT_EQ(rename.priority, DSE_PRIORITY_WORK);
  EXPECT_EQ(rename.entry, drv);
  EXPECT_EQ(rename.name, ".CN=old.CN=DriverSet.O=system.T=TREE.");
  EXPECT_EQ(rename.newName, ".CN=new.CN=DriverSet.O=system.T=TREE.");
  Seen del = seen(DSE_DELETE_ENTRY)[0];
  EXPECT_NE(del.thread, me);
  EXPECT_EQ(del.entry, drv);
  // A delete event gives just the relative name and the id of the container, where the rename
  // event gives two full names.
  EXPECT_EQ(del.name, "CN=new below " + std::to_string(setId_));
  Seen value = seen(DSE_ADD_VALUE)[0];
  EXPECT_NE(value.thread, me);
  EXPECT_EQ(value.entry, setId_);
  EXPECT_EQ(value.name, cmd);
}

TEST_F(EventsTest, HeldPoolHoldsWorkEventsBack) {
  // The pool is held before the change is made; otherwise a work thread could deliver the event
  // before the check.
  dirserver::holdPool(true);
  ASSERT_EQ(dirserver::admin::addValue(set_, "Vantix-Command", SYN_OCTET_STRING, dirstore::Bytes{'a'}), 0);
  // Gives a work thread time to run, so that the empty list means held back and not merely late.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(seen(DSE_ADD_VALUE).empty());
  // An event that waits in the held pool already counts as busy.
  EXPECT_EQ(dirserver::poolBusy(), 1);
  dirserver::holdPool(false);
  EXPECT_TRUE(testsupport::eventually([] { return seen(DSE_ADD_VALUE).size() == 1; }));
  // The record is made inside the handler, so it can show up before the pool counts that work as
  // done. The count needs a wait of its own.
  EXPECT_TRUE(testsupport::eventually([] { return dirserver::poolBusy() == 0; }));
}

TEST_F(EventsTest, UnregisteredHandlersAreNotCalled) {
  // A registration is found by priority, type and handler together. The first call removes it, so
  // the same call again has nothing to remove and is refused.
  ASSERT_EQ(DDSUnRegisterForEvent(DSE_PRIORITY_WORK, DSE_ADD_VALUE, recordEvent), 0);
  EXPECT_EQ(DDSUnRegisterForEvent(DSE_PRIORITY_WORK, DSE_ADD_VALUE, recordEvent), DDS_ERR_INVALID_REQUEST);
  EXPECT_EQ(DDSRegisterForEvent(nullptr, 1, DSE_ADD_VALUE, 0, recordEvent), DDS_ERR_INVALID_REQUEST);
  ASSERT_EQ(dirserver::admin::addValue(set_, "Vantix-Command", SYN_OCTET_STRING, dirstore::Bytes{'a'}), 0);
  // Lets the pool finish first; without this an event still on its way would pass for one not
  // sent.
  dirserver::waitForWork();
  EXPECT_TRUE(seen(DSE_ADD_VALUE).empty());
  // A second registration of the same handler counts once.
  ASSERT_EQ(DDSRegisterForEvent(nullptr, DSE_PRIORITY_WORK, DSE_ADD_VALUE, 0, recordEvent), 0);
  ASSERT_EQ(DDSRegisterForEvent(nullptr, DSE_PRIORITY_WORK, DSE_ADD_VALUE, 0, recordEvent), 0);
  ASSERT_EQ(dirserver::admin::addValue(set_, "Vantix-Command", SYN_OCTET_STRING, dirstore::Bytes{'b'}), 0);
  dirserver::waitForWork();
  EXPECT_EQ(seen(DSE_ADD_VALUE).size(), 1u);
}

// Another store object on the same file (another process, like dirctl):
// its changes arrive through the change log, once.
class ChangeLogTest : public ServerTest {
 protected:
  // Does not call ServerTest::SetUp: it starts the server itself, on a store file that a second
  // Store can open too. No handler is registered here, so each test does that for itself.
  void SetUp() override {
    dirserver::setClock(kNow);
    dirserver::Options o;
    o.storePath = data_.file("store.db");
    o.dataFolder = data_.path();
    std::string why;
    ASSERT_EQ(dirserver::start(o, &why), 0) << why;
    set_ = dirserver::admin::driverSetName();
    ASSERT_EQ(dirserver::admin::resolve(set_, &setId_), 0);
    ASSERT_EQ(DDCCreateContext(nullptr, &ctx_), 0);
    std::lock_guard<std::mutex> hold(g_lock);
    g_seen.clear();
  }
};

TEST_F(ChangeLogTest, OtherWritersChangesAreDispatchedByThePoll) {
  ASSERT_EQ(DDSRegisterForEvent(nullptr, DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, 0, recordEvent), 0);
  ASSERT_EQ(DDSRegisterForEvent(nullptr, DSE_PRIORITY_WORK, DSE_ADD_VALUE, 0, recordEvent), 0);
  uint32_t drv = addDriver("drv");
  auto other = dirstore::Store::open(data_.file("store.db"));
  ASSERT_NE(other, nullptr);
  // The attribute's id is looked up in the same session that adds the value. A failed lookup comes
  // back as the result of write, and the ASSERT then stops the test.
  ASSERT_EQ(other->write(kNow, [&](dirstore::Session& s) {
    dirstore::SchemaItem state;
    int rc = s.attributeByName("Vantix-DriverState", &state);
    return rc != 0 ? rc : s.addValue(drv, state.id, SYN_INTEGER, {2, 0, 0, 0}, true);
  }), 0);
  EXPECT_TRUE(seen(DSE_DRIVER_STATE_CHANGE).empty());  // not before the poll
  // The result counts the rows dispatched. It is 1 although this server wrote the driver itself,
  // since its own rows are left out.
  EXPECT_EQ(dirserver::pollChanges(), 1);
  auto state = seen(DSE_DRIVER_STATE_CHANGE);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].thread, KEM_GetCurrentThreadID());  // inline on the polling thread
  EXPECT_EQ(state[0].entry, drv);
  EXPECT_EQ(dirserver::pollChanges(), 0);  // each row once
  // This server's own writes were dispatched when made, never again.
  ASSERT_EQ(dirserver::admin::setDriverState(set_ + "\\drv", 0), 0);
  EXPECT_EQ(seen(DSE_DRIVER_STATE_CHANGE).size(), 2u);
  dirserver::pollChanges();
  EXPECT_EQ(seen(DSE_DRIVER_STATE_CHANGE).size(), 2u);
  dirserver::waitForWork();
  // Each of the two state writes is an added value as well: one came through the poll, the other
  // from this server's own call. These are work events, hence the wait before counting.
  EXPECT_EQ(seen(DSE_ADD_VALUE).size(), 2u);
}

}  // namespace
