// The driver list: set-up and teardown, freeing entries, look-up, and the
// engine's three requests, which take only the short link lock.
#include "driver/driver_list.h"

#include <jni.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "crypto/secrets.h"
#include "crypto/zrs.h"
#include "dirapi/errors.h"
#include "dirserver/admin.h"
#include "dirserver/secrets.h"
#include "os/os_layer.h"
#include "support/server_fixture.h"

extern "C" {
// Takes the driver list through its life: DriverListTest sets it up and tears it down around each
// test, listDriver builds entries by hand, and the tests look them up, free them or send them the
// engine's requests. The list head driverList and its semaphore KTDriverCritSec are shared state.
// Linking and freeing are done with the semaphore held, while stop and delay requests have to work
// without it. DriverPasswordTest adds the ZRS library, which reading a password needs.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_Driver_killDriver(JNIEnv*, jclass, jlong);
// The tests call this as a plain C function with null for the environment and the class, so these
// paths must work without a Java machine.
JNIEXPORT void JNICALL Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay(JNIEnv*, jclass, jlong,
                                                                                     jint);
}

namespace {

using ktdimtest::utf8;

class DriverListTest : public ktdimtest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Success is 1 here, not the 0 that most calls in these tests return.
    ASSERT_EQ(KTDriverListInit(), 1);
  }
  void TearDown() override {
    // No worker holds the test's entries: they are let go, as workers do.
    for (KTDriverList* e = driverList; e != nullptr; e = e->next) e->driverBound = KT_DRIVER_FINISHED;
    // Waits while an entry is bound, so the marking above has to come first or the teardown would
    // not return.
    KTDriverListExit();
    EXPECT_EQ(KTDriverCritSec, nullptr);
    EXPECT_EQ(driverList, nullptr);
    ServerTest::TearDown();
  }
  // A listed entry for the driver `rdn`, as a driver start makes it, with
  // `events` queued events.
  KTDriverList* listDriver(const std::string& rdn, int bound = KT_DRIVER_UNBOUND, int events = 0) {
    // Zeroed memory gives an empty event queue, no stop request and no retry delay.
    auto* entry = static_cast<KTDriverList*>(calloc(1, sizeof(KTDriverList)));
    entry->DRVThreadInfo = static_cast<TPWorkInfo*>(calloc(1, sizeof(TPWorkInfo)));
    entry->entryID = addEntry(rdn);
    // This value stands for no publisher and no subscriber.
    entry->pubEntryID = entry->subEntryID = 0xFFFFFFFF;
    entry->driverBound = bound;
    // The entry ID in the name gives each entry a semaphore of its own.
    const ktdimtest::u16string name = ktdimtest::u16("KTDriverSem-" + std::to_string(entry->entryID));
    EXPECT_EQ(KTSemaphoreCreate(name.c_str(), 1, &entry->semaphore), 0);
    for (int i = 0; i < events; ++i) {
      auto* node = static_cast<KTMEventList*>(calloc(1, sizeof(KTMEventList)));
      node->event = KTIM_EVENT::newEvent(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      // Each event goes in at the head, so the first one made stays the tail: with three events,
      // the third is listHead and the first is listTail.
      node->next = entry->listHead;
      if (entry->listHead != nullptr) entry->listHead->prev = node;
      else entry->listTail = node;
      entry->listHead = node;
      ++entry->eventCount;
    }
    // The list may be changed only with its semaphore held; KTLinkDriverEntry is called with it
    // already taken.
    KTSemaphoreAcquire(KTDriverCritSec);
    KTLinkDriverEntry(entry);
    KTSemaphoreSignal(KTDriverCritSec);
    return entry;
  }
};

TEST_F(DriverListTest, EntriesArePushedAtTheHeadAndFoundByID) {
  KTDriverList* a = listDriver("a");
  KTDriverList* b = listDriver("b");
  EXPECT_EQ(driverList, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(DRVGetKTDriverFromID(a->entryID), a);
  EXPECT_EQ(DRVGetKTDriverFromID(b->entryID), b);
  EXPECT_EQ(DRVGetKTDriverFromID(999999), nullptr);
}

TEST_F(DriverListTest, FreeingKeepsABoundEntryAndFreesOthersWithTheirEvents) {
  KTDriverList* bound = listDriver("bound", KT_DRIVER_BOUND);
  KTDriverList* done = listDriver("done", KT_DRIVER_FINISHED, 3);
  // Copied now, because done is freed below and must not be read after that.
  const uint32_t boundID = bound->entryID, doneID = done->entryID;
  // KTFreeDriverEntry expects its caller to hold the list semaphore, so one hold can cover several
  // calls.
  KTSemaphoreAcquire(KTDriverCritSec);
  KTFreeDriverEntry(boundID);
  KTFreeDriverEntry(doneID);
  KTFreeDriverEntry(999999);  // not listed: nothing
  KTSemaphoreSignal(KTDriverCritSec);
  EXPECT_EQ(DRVGetKTDriverFromID(boundID), bound);
  EXPECT_EQ(DRVGetKTDriverFromID(doneID), nullptr);
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(boundID) + "> list entry still bound, skipping."));
  EXPECT_TRUE(traced("Freeing Vantix Driver list entry <" + nameOf(doneID) + ">"));
  // The teardown frees the bound entry and any queued events as well.
  listDriver("queued", KT_DRIVER_BOUND, 2);
}

TEST_F(DriverListTest, ExitWaitsForABoundEntryUntilItsWorkerLetsItGo) {
  KTDriverList* entry = listDriver("bound", KT_DRIVER_BOUND, 1);
  const std::string skipped = "Vantix Driver <" + nameOf(entry->entryID) + "> list entry still bound, skipping.";
  // The worker: lets the entry go once the exit has found it bound twice,
  // taking the list semaphore as an unbind does.
  std::thread worker([&] {
    for (;;) {
      // Counted anew from the whole trace on each round. Two sightings prove that the exit came
      // back to the entry after skipping it once.
      int seen = 0;
      for (const auto& t : dirserver::traces()) seen += t.text == skipped;
      if (seen >= 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Can be taken only if the exit lets go of the semaphore between its rounds; if it held on
    // while waiting, neither thread would get further.
    KTSemaphoreAcquire(KTDriverCritSec);
    entry->driverBound = KT_DRIVER_FINISHED;
    KTSemaphoreSignal(KTDriverCritSec);
  });
  // Runs on the test's own thread and returns only after the worker has marked the entry finished.
  KTDriverListExit();
  worker.join();
  EXPECT_EQ(driverList, nullptr);
  EXPECT_EQ(KTDriverCritSec, nullptr);
  ASSERT_EQ(KTDriverListInit(), 1);  // for the teardown
}

TEST_F(DriverListTest, StopRequestAndRetryDelayReachOnlyListedDrivers) {
  KTDriverList* entry = listDriver("drv", KT_DRIVER_BOUND);
  const std::string name = nameOf(entry->entryID);
  Java_com_tarvex_qel_vantix_engine_Driver_killDriver(nullptr, nullptr, entry->entryID);
  EXPECT_EQ(entry->driverRequestedShutdown, 1);
  EXPECT_TRUE(traced("Vantix Driver <" + name + "> requesting termination."));
  Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay(nullptr, nullptr, entry->entryID, 30);
  // The delay is added to the fixture's fixed clock, so the exact expiry time can be compared.
  EXPECT_EQ(entry->retryExpirationTime, ktdimtest::kClock + 30);
  EXPECT_TRUE(traced("Vantix Driver <" + name + "> requesting 30 second retry delay."));
  // Ids of no listed driver, including values beyond 32 bits that would
  // name the driver once cut, change nothing.
  entry->driverRequestedShutdown = 0;
  // Both fields are cleared so that any effect of the calls below would show.
  entry->retryExpirationTime = 0;
  // The last value has the driver's ID in its low 32 bits: for ID 7 it is 4294967303, which cut to
  // 32 bits gives 7 again. The natives must compare before cutting.
  const jlong others[] = {999999, -1, (jlong{1} << 32) + entry->entryID};
  for (jlong id : others) {
    Java_com_tarvex_qel_vantix_engine_Driver_killDriver(nullptr, nullptr, id);
    Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay(nullptr, nullptr, id, 5);
  }
  EXPECT_EQ(entry->driverRequestedShutdown, 0);
  EXPECT_EQ(entry->retryExpirationTime, 0u);
  // The result tells whether a listed driver was reached: 0 here, 1 for each request in the next
  // test.
  EXPECT_EQ(KTRequestDriverShutdown(999999), 0);
  EXPECT_EQ(KTSetDriverRetryDelay(999999, 5), 0);
}

TEST_F(DriverListTest, RequestsDoNotWaitForTheListSemaphore) {
  KTDriverList* entry = listDriver("drv", KT_DRIVER_BOUND);
  const uint32_t id = entry->entryID;
  // A driver binding holds the list semaphore while the engine calls back.
  KTSemaphoreAcquire(KTDriverCritSec);
  auto requests = std::async(std::launch::async, [id] {
    return KTRequestDriverShutdown(id) + KTSetDriverRetryDelay(id, 1);
  });
  // A bounded wait, since get() would hang for good if a request were blocked on the semaphore
  // held here.
  const bool finished = requests.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Released before the assertion: if that fails, the future's destructor still waits for the
  // task, which could not end while the semaphore is held.
  KTSemaphoreSignal(KTDriverCritSec);
  ASSERT_TRUE(finished);
  EXPECT_EQ(requests.get(), 2);
}

TEST_F(DriverListTest, RequestsRaceWithEntriesBeingFreed) {
  std::vector<uint32_t> ids;
  // Only the IDs are kept, as the entries themselves are freed while the other thread runs.
  for (int i = 0; i < 8; ++i) ids.push_back(listDriver("d" + std::to_string(i))->entryID);
  // Goes on asking for IDs whose entries may already be gone; such a request must find nothing and
  // not touch freed memory.
  std::thread engine([&ids] {
    for (int round = 0; round < 50; ++round)
      for (uint32_t id : ids) KTSetDriverRetryDelay(id, round);
  });
  for (uint32_t id : ids) {
    // Taken and released for each entry, so that requests can fall between and during the
    // removals.
    KTSemaphoreAcquire(KTDriverCritSec);
    KTFreeDriverEntry(id);
    KTSemaphoreSignal(KTDriverCritSec);
  }
  engine.join();
  EXPECT_EQ(driverList, nullptr);
}

class DriverPasswordTest : public DriverListTest {
 protected:
  void SetUp() override {
    DriverListTest::SetUp();
    ASSERT_EQ(ZRS_Init(&module_), 0);
  }
  void TearDown() override {
    // The library is shut down before the list and the server, the reverse of the set-up.
    ZRS_Shutdown();
    DriverListTest::TearDown();
  }
  void storePassword(uint32_t id, const std::string& password) {
    std::vector<uint8_t> sealed;
    // Sealed by the server's side, so the read under test has to agree with an encoding it did not
    // make itself.
    ASSERT_EQ(dirserver::encryptShimPassword(password, &sealed), 0);
    ASSERT_EQ(dirserver::admin::addValue(nameOf(id), "Vantix-ShimAuthPassword", SYN_OCTET_STRING,
                                         dirstore::Bytes(sealed.begin(), sealed.end())),
              0);
  }
  KEM_ModHandle module_ = nullptr;
};

TEST_F(DriverPasswordTest, PasswordOfAListedDriverOnly) {
  KTDriverList* entry = listDriver("drv", KT_DRIVER_BOUND);
  storePassword(entry->entryID, "pa55-w0rd");
  // Exists in the directory and gets a password, but is never linked into the list, so only the
  // list check can cause the refusal.
  const uint32_t unlisted = addEntry("other");
  storePassword(unlisted, "not-yours");
  unicode password[KT_SHIM_PASSWORD_BYTES / 2];
  EXPECT_EQ(KTGetListedDriverPassword(entry->entryID, password), 0);
  EXPECT_EQ(utf8(password), "pa55-w0rd");
  EXPECT_TRUE(traced("Vantix Driver <" + nameOf(entry->entryID) + "> requesting password."));
  password[0] = 'x';
  EXPECT_EQ(KTGetListedDriverPassword(unlisted, password), DDS_ERR_NO_SUCH_ENTRY);
  EXPECT_EQ(password[0], 0);
  // The request is traced only for listed drivers, so the refusal comes before that trace.
  EXPECT_FALSE(traced("Vantix Driver <" + nameOf(unlisted) + "> requesting password."));
}

TEST_F(DriverPasswordTest, ListedDriverWithoutPasswordGivesTheReadError) {
  KTDriverList* entry = listDriver("drv", KT_DRIVER_BOUND);
  unicode password[KT_SHIM_PASSWORD_BYTES / 2];
  // The error of the read itself is passed on, which tells a listed driver without a password from
  // an unlisted one, answered with DDS_ERR_NO_SUCH_ENTRY.
  EXPECT_EQ(KTGetListedDriverPassword(entry->entryID, password), DDS_ERR_NO_SUCH_ATTRIBUTE);
}

}  // namespace
