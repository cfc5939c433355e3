// The cache pass: records checked and handed over in batches, timestamps,
// purges, read failures, damaged blocks and their recovery, "Private Key"
// values, and rejected batches offered again.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "cache/cache_records.h"
#include "crypto/secrets.h"
#include "crypto/zrs.h"
#include "dirapi/errors.h"
#include "dirapi/key_parts.h"
#include "dirserver/admin.h"
#include "driver/worker.h"
#include "forwarders/eventually.h"
#include "forwarders/recording_forwarders.h"
#include "os/os_layer.h"
#include "support/server_fixture.h"

namespace {

using namespace ktdimtest;
namespace fwd = ktdimtest::forwarders;

// Objects A and B are not added to the directory; they occur only as entry IDs in the cached
// records.
constexpr uint32_t kObjectA = 9001, kObjectB = 9002, kClass = 7;

// Gives each test one running driver with a subscriber and a cache file of its own, without
// starting a driver thread. Tests append records with write(), run the pass themselves through
// drain() or a direct call, and then compare what the recording forwarders received, what was
// traced, what is left in the file and which timestamp the subscriber has.
class CacheTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    fwd::reset();
    ASSERT_EQ(ZRS_Init(&crypto), 0);
    ASSERT_EQ(KTDriverListInit(), 1);
    driverID = addEntry("drv");
    subID = addEntry("sub", "Vantix-Subscriber", nameOf(driverID));
    entry = static_cast<KTDriverList*>(calloc(1, sizeof(KTDriverList)));
    entry->DRVThreadInfo = static_cast<TPWorkInfo*>(calloc(1, sizeof(TPWorkInfo)));
    entry->entryID = driverID;
    entry->subEntryID = subID;
    entry->pubEntryID = 0xFFFFFFFF;
    // Both values describe a driver that is fed; OnlyARunningDriverIsFed changes the state to show
    // that the pass looks at it.
    entry->driverBound = KT_DRIVER_BOUND;
    entry->driverState = KT_DRIVER_RUNNING;
    // An entry ID of 123 gives "123.KVQ". The name is copied character by character into the
    // zeroed entry, which leaves it terminated.
    cacheName = std::to_string(driverID) + ".KVQ";
    const u16string file = u16(cacheName);
    for (size_t i = 0; i < file.size(); ++i) entry->cacheFile[i] = file[i];
    ASSERT_EQ(KTSemaphoreCreate(u16("KTDriverSem-cache").c_str(), 1, &entry->semaphore), 0);
    // The list is changed only with its critical section held.
    KTSemaphoreAcquire(KTDriverCritSec);
    KTLinkDriverEntry(entry);
    KTSemaphoreSignal(KTDriverCritSec);
  }
  void TearDown() override {
    // Marked as finished before the list is taken down, since no thread exists that would do so.
    entry->driverBound = KT_DRIVER_FINISHED;
    KTDriverListExit();
    // Tests change these process-wide values, so they are put back for the next one. With
    // KTCacheOverflow at 1 a pass records timestamps, as the overflow test shows.
    KTCacheOverflow = 1;
    exitIMService = 0;
    unsetenv(KTDIM_KEY_FILE_VARIABLE);
    ZRS_Shutdown();
    ServerTest::TearDown();
  }

  // Appends bytes to the cache, the file's header first when it is new.
  void write(const Bytes& bytes) {
    const u16string file = u16(cacheName);
    struct stat st;
    // A failing stat means the file does not exist yet, so the 8-byte header goes in before the
    // first record. Later calls append records only.
    if (stat(dataFile(cacheName).c_str(), &st) != 0) {
      ASSERT_EQ(KTWriteCacheBlock(file.c_str(), 8, VANTIX_CACHE_HEADER, 0, 0), 0);
    }
    ASSERT_EQ(KTWriteCacheBlock(file.c_str(), static_cast<uint32_t>(bytes.size()), bytes.data(), 0, 0), 0);
  }
  // The records left in the cache, in bytes.
  size_t left() const {
    std::ifstream in(dataFile(cacheName), std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 8 bytes of the header do not count, so a fully consumed cache gives 0, as does a file
    // that is missing.
    return all.size() < 8 ? 0 : all.size() - 8;
  }
  // Passes until one says nothing remains; at most `limit`.
  void drain(int limit = 20) {
    // The limit keeps a pass that always reports more work from hanging the test; the checks after
    // it then fail instead.
    for (int i = 0; i < limit && DRVProcessCachedTransactions(entry); ++i) {
    }
  }
  uint32_t state() const {
    uint32_t s = 0;
    dirserver::admin::driverState(nameOf(driverID), &s);
    return s;
  }
  // Counts the block reads the test server recorded. Tests use it to see that a pass in another
  // thread is still at work, or that a pass did not touch the cache.
  size_t reads() const { return dirserver::calls("KTReadCacheBlock").size(); }
  // Waits (without a limit that a test relies on) until `done` holds.

  KEM_ModHandle crypto = nullptr;
  uint32_t driverID = 0, subID = 0;
  KTDriverList* entry = nullptr;
  std::string cacheName;
};

// An "add value" record whose default time and size are 0. A nonzero size fixes its length in
// bytes, which the block tests use to place records across a read boundary.
Bytes change(uint32_t entryID, uint32_t time = 0, uint32_t size = 0, const std::string& name = "obj") {
  RecordSpec s;
  s.action = KT_ADD_VALUE;
  s.entryID = entryID;
  s.time = time;
  s.size = size;
  s.objectName = name;
  s.classID = kClass;
  return record(s);
}

TEST_F(CacheTest, RecordSizesAtAndBeyondTheLimits) {
  const struct {
    uint32_t size;
    bool valid;
  } cases[] = {{60, true}, {131072, true}, {56, false}, {131076, false}, {62, false}};
  // 60 and 131072 are the smallest and largest sizes accepted; 56 and 131076 lie one step of four
  // outside. 62 is within the range but not a multiple of four.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    dirserver::clearTraces();
    fwd::reset();
    RecordSpec odd;
    odd.entryID = kObjectA;
    odd.size = c.size;
    Bytes r = record(odd);
    // Fills the record up so that the one behind it starts on a multiple of four: size 62 occupies
    // 64 bytes, while its size field still says 62.
    if (r.size() % 4 != 0 || r.size() < c.size) r.resize((c.size + 3) & ~3u, 0);
    // Behind it a change of object B, which a recovery resynchronises.
    write(join({bare(KT_START_XACTION, 10), r, change(kObjectB), bare(KT_COMMIT_XACTION, 20)}));
    drain();
    EXPECT_EQ(left(), 0u);
    if (c.valid) {
      EXPECT_EQ(fwd::submittedActions(),
                (std::vector<uint32_t>{KT_START_XACTION, KT_ADD_VALUE, KT_ADD_VALUE, KT_COMMIT_XACTION}));
      EXPECT_FALSE(traced("experienced CACHE error."));
      // Dated by the start record (10), not by the commit (20).
      EXPECT_EQ(dirserver::admin::driverTimestamp(subID), 10u);
    } else {
      EXPECT_TRUE(traced("Vantix Driver <" + nameOf(driverID) + "> experienced CACHE error."));
      EXPECT_TRUE(traced("Recovery process initiated on cache file <" + cacheName + ">."));
      EXPECT_TRUE(traced("Vantix Driver Cache Recovery issued RESYNC of object <" + std::to_string(kObjectB) + ">."));
      EXPECT_TRUE(traced("Vantix Driver Cache Recovery Completed."));
      const std::vector<uint32_t> actions = fwd::submittedActions();
      // Guards the two index accesses below, which would otherwise read past a shorter list.
      ASSERT_GE(actions.size(), 2u);
      EXPECT_EQ(actions[0], static_cast<uint32_t>(KT_START_XACTION));
      EXPECT_EQ(actions[1], static_cast<uint32_t>(KT_RESYNC_ENTRY));
      // The last call is the resync of B, so the commit behind the damaged record was skipped and
      // not submitted.
      EXPECT_EQ(fwd::calls().back().entryID, kObjectB);
    }
  }
}

TEST_F(CacheTest, RecoveryResyncsEachSkippedObjectOnceAndResumesAtTheNextStart) {
  // A damaged start (its size breaks the rule, its version and action do
  // not): the recovery must move past it, not take it again.
  RecordSpec damaged;
  damaged.action = KT_START_XACTION;
  damaged.size = 56;
  Bytes bad = record(damaged);
  // The damaged start is followed by two changes of A, one of B and a commit, all to be skipped,
  // and then by a complete transaction dated 30, where normal processing must resume.
  write(join({bad, change(kObjectA), change(kObjectA), change(kObjectB), bare(KT_COMMIT_XACTION),
              bare(KT_START_XACTION, 30), change(kObjectA, 31), bare(KT_COMMIT_XACTION, 32)}));
  drain();
  EXPECT_EQ(left(), 0u);
  std::vector<uint32_t> resynced;
  for (const fwd::Call& c : fwd::calls())
    if (c.function == "SubmitEventComm" && c.action == KT_RESYNC_ENTRY) resynced.push_back(c.entryID);
  // A was changed twice but is resynchronised once, in the order the objects were first met.
  EXPECT_EQ(resynced, (std::vector<uint32_t>{kObjectA, kObjectB}));
  EXPECT_EQ(fwd::submittedActions(),
            (std::vector<uint32_t>{KT_RESYNC_ENTRY, KT_RESYNC_ENTRY, KT_START_XACTION, KT_ADD_VALUE,
                                   KT_COMMIT_XACTION}));
  // The skipped bytes are the damaged start, the three changes, which are equally long, and the 60
  // bytes of the bare commit. The good start at 30 is where the recovery ends and is not counted.
  EXPECT_TRUE(traced("Bypassed event(s) for 2 object(s) containing (" +
                     std::to_string(bad.size() + 3 * change(kObjectA).size() + 60) + ") bytes of data."));
  EXPECT_EQ(dirserver::admin::driverTimestamp(subID), 30u);
}

TEST_F(CacheTest, ARecordContinuingInTheNextBlockIsReadAgainFromItsStart) {
  // The records before the change of B take 60 + 131000 = 131060 bytes, so its 200 bytes do not
  // fit into the same read block. The pass has to leave it and begin the next read at its first
  // byte.
  write(join({bare(KT_START_XACTION, 5), change(kObjectA, 6, 131000), change(kObjectB, 7, 200),
              bare(KT_COMMIT_XACTION, 8)}));
  drain();
  EXPECT_EQ(fwd::submittedActions(),
            (std::vector<uint32_t>{KT_START_XACTION, KT_ADD_VALUE, KT_ADD_VALUE, KT_COMMIT_XACTION}));
  // All 200 bytes arrive, so the record was not handed over in two pieces or cut at the block's
  // end.
  EXPECT_EQ(fwd::calls()[2].record.size(), 200u);
  EXPECT_EQ(left(), 0u);
  EXPECT_FALSE(traced("CACHE error"));
}

TEST_F(CacheTest, ARecoveryEndingAReadBlockConsumesUpToThatBlocksEnd) {
  // The second block of the pass starts at the record that went on past the
  // first; it is damaged, and the recovery finds no start behind it.
  RecordSpec damaged;
  damaged.size = 200;
  // The size is acceptable here; the version alone makes the record invalid.
  damaged.version = 7;
  write(join({bare(KT_START_XACTION, 5), change(kObjectA, 6, 131000), record(damaged)}));
  drain();
  EXPECT_EQ(fwd::submittedActions(), (std::vector<uint32_t>{KT_START_XACTION, KT_ADD_VALUE}));
  EXPECT_TRUE(traced("experienced CACHE error."));
  EXPECT_EQ(left(), 0u);  // all of it, not as much as the second block held
}

TEST_F(CacheTest, AnOpenTransactionIsSubmittedOnceAndWaitsForItsCommit) {
  write(join({bare(KT_START_XACTION, 100), change(kObjectA, 150)}));
  // Runs in a thread of its own because the pass does not return while the transaction is open,
  // and the commit has to be written meanwhile.
  auto pass = std::async(std::launch::async, [this] { return DRVProcessCachedTransactions(entry); });
  // The pass keeps reading behind the open transaction.
  ASSERT_TRUE(eventually([this] { return reads() >= 3; }));
  // Several reads have happened by now, yet start and change were submitted once: reading the open
  // transaction again must not offer it again.
  EXPECT_EQ(fwd::submittedActions(), (std::vector<uint32_t>{KT_START_XACTION, KT_ADD_VALUE}));
  // Before the commit nothing is dated and the records stay in the file, so an unfinished
  // transaction is not lost.
  EXPECT_EQ(dirserver::admin::driverTimestamp(subID), 0u);
  EXPECT_GT(left(), 0u);
  write(bare(KT_COMMIT_XACTION, 200));
  // Polls without blocking, so a pass that never ends fails the test here; get() alone would wait
  // forever.
  ASSERT_TRUE(eventually([&] { return pass.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  pass.get();
  EXPECT_EQ(fwd::submittedActions(),
            (std::vector<uint32_t>{KT_START_XACTION, KT_ADD_VALUE, KT_COMMIT_XACTION}));
  EXPECT_EQ(left(), 0u);
  // The transaction's start, not its commit, dates it.
  EXPECT_EQ(dirserver::admin::driverTimestamp(subID), 100u);
}

TEST_F(CacheTest, AStopRequestEndsAPassWaitingBehindAnOpenTransaction) {
  write(bare(KT_START_XACTION, 100));
  auto pass = std::async(std::launch::async, [this] { return DRVProcessCachedTransactions(entry); });
  // A second read shows that the pass has gone past the start record and is waiting, so the
  // request meets it in that state.
  ASSERT_TRUE(eventually([this] { return reads() >= 2; }));
  entry->driverRequestedShutdown = 1;
  EXPECT_FALSE(pass.get());
  // The start record stays in the cache, because its transaction never ended.
  EXPECT_GT(left(), 0u);
}

TEST_F(CacheTest, OverflowHoldsTimestampsUntilAnotherMarker) {
  // The first marker turns KTCacheOverflow from 1 to 0. The transaction dated 40 behind it then
  // leaves the subscriber's timestamp at 0.
  write(join({bare(KT_OVERFLOW_MARKER, 1, 1), bare(KT_START_XACTION, 40), bare(KT_COMMIT_XACTION, 41)}));
  drain();
  EXPECT_EQ(KTCacheOverflow.load(), 0);
  EXPECT_EQ(dirserver::admin::driverTimestamp(subID), 0u);
  // The second marker turns it back to 1, and the transaction dated 60 is recorded again.
  write(join({bare(KT_OVERFLOW_MARKER, 50, 2), bare(KT_START_XACTION, 60), bare(KT_COMMIT_XACTION, 61)}));
  drain();
  EXPECT_EQ(KTCacheOverflow.load(), 1);
  EXPECT_EQ(dirserver::admin::driverTimestamp(subID), 60u);
  EXPECT_EQ(left(), 0u);
}

TEST_F(CacheTest, ReadFailures) {
  const struct {
    int code;
    uint32_t revision;
    bool stops;
    const char* line;  // traced, or null for a silent one
  } cases[] = {
      {DDS_ERR_CACHE_EMPTY, 0, false, nullptr},
      {DDS_ERR_CACHE_REVISION, 3, true, "Vantix Module must be updated."},
      {DDS_ERR_CACHE_REVISION, 1, true, "DS Module must be updated."},
      {DDS_ERR_SYSTEM_FAILURE, 0, true, "Read of Vantix Driver Cache file <"},
  };
  // One transaction serves all the cases: each read fails before a record is delivered, so it must
  // still be there for the busy case at the end.
  write(join({bare(KT_START_XACTION), bare(KT_COMMIT_XACTION)}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    dirserver::clearTraces();
    // A case that stops the driver leaves it stopping, so the state is set back before the next
    // one.
    dirserver::admin::setDriverState(nameOf(driverID), KT_DRIVER_RUNNING);
    // Only the next read fails. The revision matters for the revision code alone, where 3 is newer
    // than the expected 2 and 1 is older; the traced advice names a different module for each.
    dirserver::failCacheReads(c.code, 1, c.revision);
    EXPECT_FALSE(DRVProcessCachedTransactions(entry));
    EXPECT_EQ(state(), c.stops ? KT_DRIVER_STOPPING : KT_DRIVER_RUNNING);
    if (c.line == nullptr) {
      // An empty cache is normal, so no line with the error colour may appear.
      EXPECT_TRUE(traces(12).empty());
    } else {
      EXPECT_TRUE(traced(c.line));
    }
    if (c.code == DDS_ERR_CACHE_REVISION) {
      EXPECT_TRUE(traced("Revision mismatch.  Expected: Rev:2, Read: Rev:" + std::to_string(c.revision) +
                         ".  Driver shutting down."));
    }
  }
  EXPECT_TRUE(fwd::submittedActions().empty());
  // A busy cache is read again.
  dirserver::failCacheReads(DDS_ERR_CACHE_BUSY, 2);
  // The first two reads report a busy cache. The transaction is still submitted once and
  // completely, and the driver is not stopped for it.
  drain();
  EXPECT_EQ(fwd::submittedActions(), (std::vector<uint32_t>{KT_START_XACTION, KT_COMMIT_XACTION}));
  EXPECT_EQ(left(), 0u);
}

TEST_F(CacheTest, PrivateKeyValuesReachTheDriverDecrypted) {
  const std::string secret = "the private key";
  KTKeyParts keys = KTBuiltInKeyParts();
  Bytes sealed(secret.size() + 50);
  // Goes in as the room available, 50 bytes more than the plain text, and comes back as the length
  // of the encrypted value.
  unsigned sealedLength = static_cast<unsigned>(sealed.size());
  ASSERT_EQ(KTEncodeData(keys.cache1, sizeof keys.cache1, keys.cache2, sizeof keys.cache2,
                         reinterpret_cast<const unsigned char*>(secret.data()),
                         static_cast<unsigned>(secret.size()), sealed.data(), &sealedLength),
            0);
  sealed.resize(sealedLength);
  // Makes sure the value in the cache differs from the plain text; otherwise the search below
  // would succeed without any decryption.
  ASSERT_NE(std::string(sealed.begin(), sealed.end()), secret);
  RecordSpec s;
  s.entryID = kObjectA;
  s.attrName = "Private Key";
  s.value = sealed;
  s.hasValue = true;
  write(join({bare(KT_START_XACTION), record(s), bare(KT_COMMIT_XACTION)}));
  drain();
  ASSERT_EQ(fwd::submittedActions().size(), 3u);
  const Bytes got = fwd::calls()[1].record;
  // Looks for the plain text anywhere in the submitted record, so the test does not depend on
  // where the value is placed.
  EXPECT_NE(std::search(got.begin(), got.end(), secret.begin(), secret.end()), got.end());
  EXPECT_EQ(left(), 0u);
}

TEST_F(CacheTest, APrivateKeyValueOutsideItsRecordIsACacheError) {
  RecordSpec s;
  s.entryID = kObjectA;
  s.attrName = "Private Key";
  s.value = Bytes(8, 1);
  s.hasValue = true;
  Bytes r = record(s);
  // Overwrites the length field, four bytes into the record's last 20, with 4096 for a value of 8
  // bytes. The record's own size stays correct, so only a check of the value against its record
  // can notice.
  put32(&r, r.size() - 20 + 4, 4096);  // the value's length runs past the record
  write(join({bare(KT_START_XACTION), r, bare(KT_COMMIT_XACTION)}));
  drain();
  EXPECT_TRUE(traced("experienced CACHE error."));
  // The damaged value never reaches the driver, and the recovery still empties the cache.
  for (const fwd::Call& c : fwd::calls()) EXPECT_NE(c.action, static_cast<uint32_t>(KT_ADD_VALUE));
  EXPECT_EQ(left(), 0u);
}

TEST_F(CacheTest, AValueThatCannotBeDecryptedIsKeptAndLoggedOnce) {
  // A key file anyone may read is refused: no value can be decrypted.
  const std::string keyFile = scratchFile("keys");
  { std::ofstream(keyFile) << "# keys\n"; }
  // Readable by group and others, which is what gets the file refused.
  chmod(keyFile.c_str(), 0644);
  setenv(KTDIM_KEY_FILE_VARIABLE, keyFile.c_str(), 1);
  RecordSpec s;
  s.entryID = kObjectA;
  s.attrName = "Private Key";
  s.value = Bytes(16, 7);
  s.hasValue = true;
  write(join({bare(KT_START_XACTION), record(s), bare(KT_COMMIT_XACTION)}));
  auto pass = std::async(std::launch::async, [this] { return DRVProcessCachedTransactions(entry); });
  // Four reads mean the pass has tried the value repeatedly, so one line in the trace shows that
  // it is logged once and not at each attempt.
  ASSERT_TRUE(eventually([this] { return reads() >= 4; }));
  // The pass keeps trying as long as the value cannot be decrypted, so it has to be asked to stop
  // before get() can return.
  entry->driverRequestedShutdown = 1;
  pass.get();
  // The change is held back and the commit with it, so the driver sees neither a record without
  // its value nor a transaction without the change.
  EXPECT_EQ(fwd::submittedActions(), std::vector<uint32_t>{KT_START_XACTION});
  size_t lines = 0;
  for (const auto& t : traces(12)) lines += t.text.find("unable to decode data") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  EXPECT_GT(left(), 0u);
}

TEST_F(CacheTest, DeletingTheDriversOwnSubscriberStopsIt) {
  RecordSpec s;
  s.action = KT_DEL_OBJ;
  // The subscriber of this very driver; the deletion is an ordinary cached event apart from that.
  s.entryID = subID;
  write(join({bare(KT_START_XACTION), record(s), bare(KT_COMMIT_XACTION)}));
  // Set explicitly, so that the stopping state checked below can only come from the pass.
  dirserver::admin::setDriverState(nameOf(driverID), KT_DRIVER_RUNNING);
  drain();
  // The deletion is still handed over with its commit before the driver ends.
  EXPECT_EQ(fwd::submittedActions(),
            (std::vector<uint32_t>{KT_START_XACTION, KT_DEL_OBJ, KT_COMMIT_XACTION}));
  EXPECT_EQ(state(), KT_DRIVER_STOPPING);
}

TEST_F(CacheTest, ARejectedBatchIsOfferedAgainAfterTheRetryDelay) {
  write(join({bare(KT_START_XACTION, 70), change(kObjectA), bare(KT_COMMIT_XACTION, 71)}));
  bool reject = true;
  fwd::onSubmit([&](const KTIM_EVENT* e) {
    // Refuses only the first commit; start and change are accepted, so the batch fails at its end.
    if (e->VAction != KT_COMMIT_XACTION || !reject) return 0;
    reject = false;
    KTSetDriverRetryDelay(driverID, 30);  // as the engine does
    return KT_ERR_JAVA_EXCEPTION;
  });
  // The batch stays in the cache, and its timestamp is not recorded.
  EXPECT_FALSE(DRVProcessCachedTransactions(entry));
  EXPECT_GT(left(), 0u);
  EXPECT_FALSE(traced("Submit Event failed"));  // a retry delay was set
  EXPECT_EQ(dirserver::admin::driverTimestamp(subID), 0u);
  const size_t before = reads();
  EXPECT_FALSE(DRVProcessCachedTransactions(entry));  // the delay holds it back
  // No read at all: the delay is checked before the cache is touched.
  EXPECT_EQ(reads(), before);
  // One second past the 30 second delay, so the next pass may offer the batch again.
  dirserver::setClock(kClock + 31);
  drain();
  // The second offer begins at the start record, not at the refused commit, so the driver receives
  // each record twice.
  EXPECT_EQ(fwd::submittedActions(),
            (std::vector<uint32_t>{KT_START_XACTION, KT_ADD_VALUE, KT_COMMIT_XACTION, KT_START_XACTION,
                                   KT_ADD_VALUE, KT_COMMIT_XACTION}));
  EXPECT_EQ(left(), 0u);
  // A successful batch clears the retry time, so later passes are not held back.
  EXPECT_EQ(entry->retryExpirationTime.load(), 0u);
}

TEST_F(CacheTest, ASubmitFailureWithoutRetryDelayIsLogged) {
  write(join({bare(KT_START_XACTION), bare(KT_COMMIT_XACTION)}));
  // Refuses like the test above but sets no retry delay, and this is what makes the pass log the
  // failure. The records stay in the cache here too.
  fwd::onSubmit([](const KTIM_EVENT*) { return KT_ERR_JAVA_EXCEPTION; });
  EXPECT_FALSE(DRVProcessCachedTransactions(entry));
  EXPECT_TRUE(traced("Vantix Driver Subscriber <" + nameOf(subID) + "> Submit Event failed.  Err: -292"));
  EXPECT_GT(left(), 0u);
}

TEST_F(CacheTest, OnlyARunningDriverIsFed) {
  write(join({bare(KT_START_XACTION), bare(KT_COMMIT_XACTION)}));
  entry->driverState = KT_DRIVER_STARTING;
  EXPECT_FALSE(DRVProcessCachedTransactions(entry));
  // The state is checked before the first read, so a driver that is still starting leaves its
  // cache untouched.
  EXPECT_EQ(reads(), 0u);
  EXPECT_TRUE(fwd::calls().empty());
}

}  // namespace
