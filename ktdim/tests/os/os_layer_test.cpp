// The module's operating-system layer over the server's semaphores and
// functions.
#include "os/os_layer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "dirapi/errors.h"
#include "support/server_fixture.h"

namespace {

using ktdimtest::u16;
using ktdimtest::u16string;

// Adds nothing to ServerTest, but gives each test a running server, whose semaphores and functions
// the layer calls.
class OsLayerTest : public ktdimtest::ServerTest {};

TEST_F(OsLayerTest, SemaphoreCountAboveOneIsRefused) {
  // Starts as a pointer that is not null, so the check for nullptr shows that the refused call
  // cleared it.
  KEM_SemHandle sem = reinterpret_cast<KEM_SemHandle>(this);
  EXPECT_EQ(KTSemaphoreCreate(u16("KTDriverSem-0").c_str(), 2, &sem), KT_ERR_SEM_COUNT);
  EXPECT_EQ(sem, nullptr);
}

TEST_F(OsLayerTest, SemaphoreNameThatCannotBeConvertedGivesTheConversionsCode) {
  struct Case {
    const char* what;
    u16string name;
    int rc;
  };
  u16string loneSurrogate = u16("sem");
  // The first half of a surrogate pair with no second half after it, which has no UTF-8 form.
  loneSurrogate += 0xD800;
  const Case cases[] = {
      {"lone surrogate", loneSurrogate, DDS_ERR_NO_CHARACTER_MAPPING},
      {"128 bytes", u16string(128, 'a'), DDS_ERR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    KEM_SemHandle sem = nullptr;
    EXPECT_EQ(KTSemaphoreCreate(c.name.c_str(), 1, &sem), c.rc) << c.what;
    EXPECT_EQ(sem, nullptr) << c.what;
  }
  KEM_SemHandle sem = nullptr;
  // The longest name that passes: 127 letters are 127 bytes in UTF-8, and one more gives the
  // buffer error above.
  EXPECT_EQ(KTSemaphoreCreate(u16string(127, 'a').c_str(), 1, &sem), 0);
  EXPECT_EQ(KTSemaphoreFree(sem), 0);
}

TEST_F(OsLayerTest, SemaphoreServesAsAMutex) {
  KEM_SemHandle sem = nullptr;
  ASSERT_EQ(KTSemaphoreCreate(u16("KTFilterCSName").c_str(), 1, &sem), 0);
  ASSERT_NE(sem, nullptr);
  ASSERT_EQ(KTSemaphoreAcquire(sem), 0);
  int waited = 0;
  // The count of 1 is taken, so a second thread gets the timeout after 20 ms.
  std::thread other([&] { waited = KTSemaphoreTimedWait(sem, 20); });
  other.join();
  EXPECT_EQ(waited, KEM_ERR_TIMEOUT);
  EXPECT_EQ(KTSemaphoreSignal(sem), 0);
  // The first signal brought the count back to 1, its maximum, so another one is refused and not
  // added.
  EXPECT_EQ(KTSemaphoreSignal(sem), KEM_ERR_TOO_MANY_POSTS);

  // A plain int guarded by the semaphore alone. Four threads add 200 each, and a lost update would
  // leave less than 800.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(KTSemaphoreAcquire(sem), 0);
        ++counter;
        ASSERT_EQ(KTSemaphoreSignal(sem), 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 800);
  EXPECT_EQ(KTSemaphoreFree(sem), 0);
  // A freed handle is answered with an error; the call does not block.
  EXPECT_EQ(KTSemaphoreAcquire(sem), KEM_ERR_INVALID_HANDLE);
}

TEST_F(OsLayerTest, SemaphoreCreatedTakenAndFreeOfNullIgnored) {
  KEM_SemHandle sem = nullptr;
  // An initial count of 0 means created as taken: a wait of 0 ms times out until the first signal.
  ASSERT_EQ(KTSemaphoreCreate(u16("taken").c_str(), 0, &sem), 0);
  EXPECT_EQ(KTSemaphoreTimedWait(sem, 0), KEM_ERR_TIMEOUT);
  EXPECT_EQ(KTSemaphoreSignal(sem), 0);
  EXPECT_EQ(KTSemaphoreTimedWait(sem, 0), 0);
  EXPECT_EQ(KTSemaphoreSignal(sem), 0);
  EXPECT_EQ(KTSemaphoreFree(sem), 0);
  EXPECT_EQ(KTSemaphoreFree(nullptr), 0);
}

TEST_F(OsLayerTest, SleepLastsAtLeastItsTime) {
  // The steady clock is not affected by changes of the system time. There is no upper bound, since
  // a busy machine may wake the thread later.
  const auto start = std::chrono::steady_clock::now();
  KTSleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(OsLayerTest, DeleteFileRemovesAFileAndReportsFailures) {
  const std::string path = scratchFile("gone.txt");
  ASSERT_TRUE(testsupport::writeFile(path, "x"));
  EXPECT_EQ(DeleteFile(u16(path).c_str()), 0);
  EXPECT_FALSE(testsupport::fileExists(path));

  struct Case {
    const char* what;
    u16string name;
    int error;
  };
  // A second surrogate half without a first one. The table also has a path deleted just above, and
  // one of 4096 bytes, a slash and 4095 letters, one over the limit.
  u16string badText = u16(scratchFile("bad"));
  badText += 0xDC00;
  const Case cases[] = {
      {"missing", u16(path), ENOENT},
      {"longer than 4095 bytes", u16("/" + std::string(4095, 'a')), ENAMETOOLONG},
      {"lone surrogate", badText, EILSEQ},
  };
  for (const Case& c : cases) {
    // Cleared first, so that the value checked comes from this call.
    errno = 0;
    EXPECT_EQ(DeleteFile(c.name.c_str()), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  errno = 0;
  EXPECT_EQ(DeleteFile(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(OsLayerTest, DeleteFileTakesUtf8Names) {
  // The two escaped bytes are one accented letter in UTF-8. The file is created under the bytes
  // and deleted by its UTF-16 name, so a wrong conversion would miss it.
  const std::string path = scratchFile("caf\xc3\xa9.txt");
  ASSERT_TRUE(testsupport::writeFile(path, "x"));
  EXPECT_EQ(DeleteFile(u16(path).c_str()), 0);
  EXPECT_FALSE(testsupport::fileExists(path));
}

TEST_F(OsLayerTest, ServerDNFitsTheCallersRoom) {
  unicode dn[514];
  ASSERT_EQ(KTGetServerDN(514, dn), 0);
  EXPECT_EQ(ktdimtest::utf8(dn), "\\TREE\\system\\server");

  // 19 units, so room for 20 just holds the name with its terminator, and room for 19 is one
  // short.
  const size_t units = ktdimtest::u16("\\TREE\\system\\server").size();
  unicode exact[32];
  EXPECT_EQ(KTGetServerDN(static_cast<unsigned>(units + 1), exact), 0);
  unicode tight[32];
  // A filler that shows which units the failing call wrote: the text must be emptied, and nothing
  // from index 19 on may change.
  for (unicode& u : tight) u = 0x7777;
  EXPECT_EQ(KTGetServerDN(static_cast<unsigned>(units), tight), DDS_ERR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tight[0], 0);
  for (size_t i = units; i < 32; ++i) EXPECT_EQ(tight[i], 0x7777) << i;

  // Makes the next server query fail; the layer passes that error code on.
  dirserver::failServerInfo(1);
  EXPECT_EQ(KTGetServerDN(514, dn), DDS_ERR_NO_SUCH_ENTRY);
}

}  // namespace
