// Handle table, start-up counting, error mapping and the small helpers of the
// layer's core.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <vector>

#include "handle_table.h"
#include "kem_test_support.h"

using namespace kem_internal;
using kem_test::KemTest;
using kem_test::mainHandle;

namespace {

// Tests the table that gives out handles for objects, then start-up counting, error mapping,
// string copying, id search, the clock and debug output. A handle is the address of a table entry,
// so the tests compare and subtract handles to see which entry was given out. A use checks the
// entry's tag and state and raises its use count, and a release must follow each successful use.
// The layout tests in the KemTest fixture begin with a table that has no blocks, while the
// start-up tests go without the fixture and need the count at 0.
constexpr uint32_t kTestTag = 0x54534554;   // "TEST"
// Has only to differ from kTestTag: tests ask with it to show that a live handle of another kind
// is refused.
constexpr uint32_t kOtherTag = 0x52485454;  // "TTHR"

// Only the addresses matter. Two objects let a test tell which one a handle leads to, and being
// static they need no freeing.
int objectA, objectB;

// Returns null when the allocation fails, and the EXPECT marks the calling test as failed.
void* alloc(uint32_t tag = kTestTag, void* object = &objectA) {
  void* h = nullptr;
  EXPECT_EQ(s_AllocHandle(tag, object, &h), 0);
  return h;
}

void close(void* h, uint32_t tag = kTestTag) { EXPECT_EQ(s_CloseHandle(h, tag, nullptr), 0); }

TEST_F(KemTest, VerificationChecksTagAndState) {
  void* h = alloc(kTestTag, &objectB);
  void* object = nullptr;
  ASSERT_EQ(s_UseHandle(h, kTestTag, &object), 0);
  EXPECT_EQ(object, &objectB);
  // One successful use counts as one, and the release brings the count back to 0.
  EXPECT_EQ(s_UseCount(h), 1);
  s_ReleaseHandle(h);
  EXPECT_EQ(s_UseCount(h), 0);

  EXPECT_EQ(s_UseHandle(h, kOtherTag, &object), KEM_ERR_INVALID_HANDLE);
  // The refused use cleared the pointer, which still held objectB from the use before.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(s_UseHandle(nullptr, kTestTag, &object), KEM_ERR_INVALID_HANDLE);
  // A close with the wrong tag changes nothing, so the proper close below still succeeds.
  EXPECT_EQ(s_CloseHandle(h, kOtherTag, nullptr), KEM_ERR_INVALID_HANDLE);

  close(h);
  EXPECT_EQ(s_UseHandle(h, kTestTag, &object), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(s_CloseHandle(h, kTestTag, nullptr), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(s_UseCount(h), 0);

  // A stale handle reaches the next object of the same kind in its entry.
  void* again = alloc(kTestTag, &objectA);
  // The entry closed last is given out first, so the new handle has the same value as the old one.
  ASSERT_EQ(again, h);
  ASSERT_EQ(s_UseHandle(h, kTestTag, &object), 0);
  EXPECT_EQ(object, &objectA);
  s_ReleaseHandle(h);
  close(again);
}

TEST_F(KemTest, ClosedEntriesAreReusedLastInFirstOut) {
  // With no blocks yet, a, b and c are sure to become entries 0, 1 and 2 of the first block.
  ASSERT_EQ(s_BlockCount(), 0u);
  void* a = alloc();
  void* b = alloc();
  void* c = alloc();
  close(b);
  close(c);
  // b was closed before c, so c comes back first and b second.
  EXPECT_EQ(alloc(), c);
  EXPECT_EQ(alloc(), b);
  void* fresh = alloc();
  // Both closed entries are in use again, so the next one is entry 3, the first never given out.
  EXPECT_EQ(static_cast<s_HandleEntry*>(fresh), static_cast<s_HandleEntry*>(a) + 3);
}

TEST_F(KemTest, EntriesClosedWithoutVerificationAreFoundByTheScan) {
  void* a = alloc();
  void* b = alloc();
  void* c = alloc();
  // This close leaves the entry off the free list, so only the scan can find it again.
  s_CloseVerifiedHandle(b);
  EXPECT_EQ(s_UseHandle(b, kTestTag, nullptr), KEM_ERR_INVALID_HANDLE);
  close(c);
  EXPECT_EQ(alloc(), c);  // the free list first
  EXPECT_EQ(alloc(), b);  // then the scan
  // Entries 0 to 2 are taken once more, so the scan goes on to entry 3.
  EXPECT_EQ(static_cast<s_HandleEntry*>(alloc()), static_cast<s_HandleEntry*>(a) + 3);
}

TEST_F(KemTest, BlocksOf64AndDirectoryGrowth) {
  ASSERT_EQ(s_BlockCount(), 0u);
  ASSERT_EQ(s_DirectorySlots(), kInitialSlots);
  std::vector<void*> handles;
  for (int i = 0; i < kBlockEntries; ++i) handles.push_back(alloc());
  EXPECT_EQ(s_BlockCount(), 1u);
  for (int i = 0; i < kBlockEntries; ++i) {
    // Entries of a new block are given out in address order, without gaps.
    EXPECT_EQ(static_cast<s_HandleEntry*>(handles[i]), static_cast<s_HandleEntry*>(handles[0]) + i);
  }
  // The block holds 64 entries, so the 65th handle needs a second one.
  handles.push_back(alloc());
  EXPECT_EQ(s_BlockCount(), 2u);

  // Fill all 256 blocks, then one more handle grows the directory by 64.
  while (handles.size() < kInitialSlots * kBlockEntries) handles.push_back(alloc());
  EXPECT_EQ(s_BlockCount(), kInitialSlots);
  EXPECT_EQ(s_DirectorySlots(), kInitialSlots);
  // 256 blocks of 64 entries hold 16384 handles. Number 16385 needs block 257, and the directory
  // grows from 256 to 320 slots.
  handles.push_back(alloc());
  EXPECT_EQ(s_BlockCount(), kInitialSlots + 1);
  EXPECT_EQ(s_DirectorySlots(), kInitialSlots + kSlotGrowth);

  // Entries keep their addresses while the directory grows.
  for (void* h : {handles.front(), handles[kBlockEntries], handles.back()}) {
    ASSERT_EQ(s_UseHandle(h, kTestTag, nullptr), 0);
    s_ReleaseHandle(h);
  }
  for (void* h : handles) close(h);
}

TEST_F(KemTest, MemoryFailureLeavesTheTableUsable) {
  // Starts as a value other than null to show that the failed call clears it.
  void* h = reinterpret_cast<void*>(1);
  // The argument 0 makes the very next table allocation fail, and only that one, so the alloc
  // below succeeds without a reset.
  s_FailTableAllocAfter(0);  // the first block
  EXPECT_EQ(s_AllocHandle(kTestTag, &objectA, &h), KEM_ERR_NO_MEMORY);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(s_BlockCount(), 0u);
  h = alloc();
  ASSERT_NE(h, nullptr);

  // Growing the directory fails once; the table is left as it was.
  std::vector<void*> handles{h};
  while (handles.size() < kInitialSlots * kBlockEntries) handles.push_back(alloc());
  // All 256 slots hold full blocks here, so the next handle has to grow the directory first.
  s_FailTableAllocAfter(0);
  void* extra = nullptr;
  EXPECT_EQ(s_AllocHandle(kTestTag, &objectA, &extra), KEM_ERR_NO_MEMORY);
  EXPECT_EQ(s_DirectorySlots(), kInitialSlots);
  // The same request now succeeds, which shows that the failed growth kept the old directory in
  // place.
  handles.push_back(alloc());
  EXPECT_EQ(s_DirectorySlots(), kInitialSlots + kSlotGrowth);
  for (void* each : handles) close(each);
}

TEST_F(KemTest, NamesAndLookup) {
  void* named = nullptr;
  // The flag true asks for a name that is unique within the tag.
  ASSERT_EQ(s_AllocNamedHandle(kTestTag, &objectA, "alpha", true, &named), 0);
  EXPECT_STREQ(s_GetName(named), "alpha");
  EXPECT_EQ(s_LookupName(kTestTag, "alpha"), named);
  // The tag is part of the key, so the same name under another tag is not found.
  EXPECT_EQ(s_LookupName(kOtherTag, "alpha"), nullptr);
  // Names are compared whole, and a prefix is not enough.
  EXPECT_EQ(s_LookupName(kTestTag, "alph"), nullptr);
  void* dup = nullptr;
  EXPECT_EQ(s_AllocNamedHandle(kTestTag, &objectA, "alpha", true, &dup), KEM_ERR_EXISTS);
  EXPECT_EQ(dup, nullptr);

  // Without uniqueness the match in the last block holding one wins.
  std::vector<void*> filler;
  while (s_BlockCount() < 2) filler.push_back(alloc());
  void* second = nullptr;
  ASSERT_EQ(s_AllocNamedHandle(kTestTag, &objectB, "alpha", false, &second), 0);
  EXPECT_EQ(s_LookupName(kTestTag, "alpha"), second);

  close(second);
  // Closing the later handle uncovers the earlier one, whose name was there all along.
  EXPECT_EQ(s_LookupName(kTestTag, "alpha"), named);
  // A new name replaces the old one: "alpha" is no longer found and "beta" is.
  ASSERT_EQ(s_AllocName(named, "beta"), 0);
  EXPECT_EQ(s_LookupName(kTestTag, "alpha"), nullptr);
  EXPECT_EQ(s_LookupName(kTestTag, "beta"), named);
  close(named);
  EXPECT_EQ(s_LookupName(kTestTag, "beta"), nullptr);
  for (void* h : filler) close(h);
}

// Start-up counting runs without the fixture: the count starts at 0.
TEST(KemStartup, CountsStartupsAndCleanups) {
  // An ASSERT, because all the counts below assume that the layer is stopped.
  ASSERT_EQ(KEM_InitCount, 0);
  const uint32_t ids[] = {3, 9, 27};
  // 9 is in the list, but findid gives -1 until the layer is started.
  EXPECT_EQ(findid(9, ids, 3), -1);  // not started
  KEM_EventHandle ev = nullptr;
  EXPECT_EQ(KEM_EventCreate(nullptr, 1, 0, &ev), KEM_ERR_NOT_INITIALIZED);

  ASSERT_EQ(KEM_Startup(mainHandle(), nullptr), 0);
  ASSERT_EQ(KEM_Startup(mainHandle(), nullptr), 0);
  EXPECT_EQ(KEM_InitCount, 2);
  EXPECT_EQ(EVENT_SIGNATURE, 0x56464E43u);  // "CNFV", lowest byte first
  EXPECT_EQ(findid(9, ids, 3), 1);
  void* h = alloc();  // a static object: nothing to free when the table goes

  KEM_Cleanup(nullptr);
  EXPECT_EQ(KEM_InitCount, 1);
  // Two start-ups less one clean-up leave one, so the table and its handles live on.
  ASSERT_EQ(s_UseHandle(h, kTestTag, nullptr), 0);  // still valid
  s_ReleaseHandle(h);

  KEM_Cleanup(nullptr);
  EXPECT_EQ(KEM_InitCount, 0);
  EXPECT_EQ(s_UseHandle(h, kTestTag, nullptr), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(findid(9, ids, 3), -1);
  // A clean-up too many leaves the count at 0 and does not push it below.
  KEM_Cleanup(nullptr);
  EXPECT_EQ(KEM_InitCount, 0);

  // A handle kept across a clean-up fails verification in the next table.
  ASSERT_EQ(KEM_Startup(mainHandle(), nullptr), 0);
  EXPECT_EQ(s_UseHandle(h, kTestTag, nullptr), KEM_ERR_INVALID_HANDLE);
  // Brings the count back to 0, which the next start-up test asserts.
  KEM_Cleanup(nullptr);
}

TEST(KemStartup, FailedStartupCanBeRetried) {
  ASSERT_EQ(KEM_InitCount, 0);
  testing::internal::CaptureStderr();
  // Start-up needs memory for the handle table, so failing the next allocation makes it fail.
  s_FailTableAllocAfter(0);
  EXPECT_EQ(KEM_Startup(mainHandle(), nullptr), KEM_ERR_NO_MEMORY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("KEM Init: InitHandleTable failed, -5999.\n"), std::string::npos) << err;
  // A failed start-up is not counted, so no clean-up is owed for it.
  EXPECT_EQ(KEM_InitCount, 0);
  ASSERT_EQ(KEM_Startup(mainHandle(), nullptr), 0);
  EXPECT_EQ(KEM_InitCount, 1);
  KEM_Cleanup(nullptr);
}

TEST(KemError, MapsSystemErrorNumbers) {
  // EAGAIN and EEXIST share one code, so the mapping cannot be reversed. Numbers without a code of
  // their own, such as EPERM and ENOTEMPTY, pass through unchanged, and so does -5990. Only -1
  // among the negative rows is turned into the end code.
  const struct {
    int err;
    int code;
  } rows[] = {
      {0, 0},
      {-1, KEM_ERR_END_OF_STREAM},
      {ENOENT, KEM_ERR_NOT_FOUND},
      {EBADF, KEM_ERR_INVALID_HANDLE},
      {EAGAIN, KEM_ERR_EXISTS},
      {EEXIST, KEM_ERR_EXISTS},
      {ENOMEM, KEM_ERR_NO_MEMORY},
      {EACCES, KEM_ERR_NO_ACCESS},
      {EINVAL, KEM_ERR_INVALID_PARAM},
      {ETIMEDOUT, KEM_ERR_TIMEOUT},
      {EPERM, EPERM},
      {ENOTEMPTY, ENOTEMPTY},
      {-5990, -5990},
  };
  for (const auto& row : rows) EXPECT_EQ(ErrnoToKEMError(row.err), row.code) << row.err;
  // Set directly before the call, as other library calls in between could overwrite errno.
  errno = EACCES;
  EXPECT_EQ(MapLastError(), KEM_ERR_NO_ACCESS);
}

TEST(KemHelpers, StrnzcpyAlwaysTerminatesInside) {
  // The size includes the terminator: with size 8, "abcdefgh" keeps its first seven letters, and
  // with size 1 only the terminator fits.
  const struct {
    const char* src;
    size_t size;
    const char* expect;
  } rows[] = {
      {"abc", 8, "abc"},
      {"abcdefg", 8, "abcdefg"},
      {"abcdefgh", 8, "abcdefg"},  // would not fit: cut, still terminated
      {"", 4, ""},
      {"abc", 1, ""},
  };
  for (const auto& row : rows) {
    // One byte more than the largest size in the table, so that the byte just past size can be
    // checked within the buffer.
    char buf[9];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(KEM_strnzcpy(buf, row.src, row.size), buf);
    EXPECT_STREQ(buf, row.expect);
    // The rest of the buffer is filled with zeros: for "abc" with size 8 these are bytes 3 to 7.
    for (size_t i = std::strlen(row.expect); i < row.size; ++i) EXPECT_EQ(buf[i], '\0') << i;
    EXPECT_EQ(buf[row.size], 'x');  // nothing written past size
  }
  char untouched = 'x';
  // With size 0 not even a terminator may be written.
  EXPECT_EQ(KEM_strnzcpy(&untouched, "abc", 0), &untouched);
  EXPECT_EQ(untouched, 'x');
}

TEST_F(KemTest, FindId) {
  const uint32_t ids[] = {5, 7, 5, 0xFFFFFFFFu};
  // 5 is at index 0 and at index 2, and the first match wins.
  EXPECT_EQ(findid(5, ids, 4), 0);
  // The largest value is an ordinary id and does not mark the end of the list.
  EXPECT_EQ(findid(0xFFFFFFFFu, ids, 4), 3);
  EXPECT_EQ(findid(6, ids, 4), -1);
  // 7 is at index 1, which a count of 1 leaves out of the search.
  EXPECT_EQ(findid(7, ids, 1), -1);
  EXPECT_EQ(findid(5, nullptr, 4), -1);
  EXPECT_EQ(findid(5, ids, 0), -1);
}

TEST(KemTime, ClockAndSleep) {
  uint32_t seconds = 0, ms = 0;
  ASSERT_EQ(KEM_HiResTime(&seconds, &ms), 0);
  EXPECT_LT(ms, 1000u);
  // The clock may pass into the next second between the two calls, so a difference of 1 is
  // allowed.
  EXPECT_LE(static_cast<long long>(time(nullptr)) - seconds, 1);
  EXPECT_EQ(KEM_HiResTime(nullptr, &ms), KEM_ERR_INVALID_PARAM);

  int first = KEM_SecondsUp();
  // KEM_SecondsUp returns the clock's seconds since the epoch, which is why it can be compared
  // with time().
  EXPECT_LE(static_cast<long long>(time(nullptr)) - first, 1);
  EXPECT_GE(KEM_SecondsUp(), first);

  // A sleep of 0 only yields the processor and returns the result of sched_yield.
  EXPECT_EQ(KEM_Sleep(0), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KEM_Sleep(30), 0);
  EXPECT_GE(kem_test::msSince(start), 29);
  EXPECT_GE(KEM_GetNumberOfProcessors(), 1);
}

TEST(KemDebug, TimeStampAndOutput) {
  // The stamp is 3 + 1 + 2 + 1 + 8 + 1 = 16 characters, or 17 bytes with the terminator. That fits
  // in 20 bytes but not in the 8 tried below, where the result is 0.
  char buf[20];
  size_t n = kem_StrfTime(buf, sizeof buf);
  ASSERT_EQ(n, std::strlen(buf));
  EXPECT_TRUE(std::regex_match(buf, std::regex("[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ")))
      << buf;
  char small[8];
  EXPECT_EQ(kem_StrfTime(small, sizeof small), 0u);
  EXPECT_EQ(kem_StrfTime(nullptr, 20), 0u);

  testing::internal::CaptureStderr();
  int written = KEM_DebugOutput("value %d%s", 42, "!");
  std::string out = testing::internal::GetCapturedStderr();
  // Counts only "value 42!", which is 9 characters. The time stamp written before it is not
  // included.
  EXPECT_EQ(written, 9);
  EXPECT_TRUE(std::regex_match(out, std::regex("[A-Z][a-z]{2} [0-9]{2} [0-9:]{8} value 42!"))) << out;
}

}  // namespace
