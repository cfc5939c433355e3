// The iterator table: ids for records, refused when not live or busy, and
// safe to use from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vlist/handle_table.h"

namespace {

TEST(IteratorTable, IdsNameLiveRecordsOnly) {
  moxl::IteratorTable table;
  DDCIter a{}, b{};
  a.phIterator = 11;
  const uint32_t ia = table.Add(&a), ib = table.Add(&b);
  ASSERT_NE(ia, 0u);
  ASSERT_NE(ib, 0u);
  EXPECT_NE(ia, ib);

  EXPECT_EQ(table.Acquire(ia), &a);
  EXPECT_EQ(table.Acquire(ia), nullptr);  // busy in another call
  EXPECT_EQ(table.Remove(ia), nullptr);
  uint32_t handle = 0;
  EXPECT_TRUE(table.LibraryHandle(ia, &handle));
  EXPECT_EQ(handle, 11u);
  table.Release(ia);
  EXPECT_EQ(table.Remove(ia), &a);

  // Removed, never given, out of range: refused.
  for (int64_t id : {int64_t{ia}, int64_t{0}, int64_t{-1}, int64_t{ib} + 1000, int64_t{0x80000000LL},
                     int64_t{0x100000000LL} + ib}) {
    EXPECT_EQ(table.Acquire(id), nullptr) << id;
    EXPECT_EQ(table.Remove(id), nullptr) << id;
    EXPECT_FALSE(table.LibraryHandle(id, &handle)) << id;
  }
  // A freed id is not handed out again at once.
  EXPECT_NE(table.Add(&a), ia);
  EXPECT_EQ(table.Remove(ib), &b);
}

TEST(IteratorTable, RefusesRecordsBeyondItsCapacity) {
  moxl::IteratorTable table;
  DDCIter it{};
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < moxl::IteratorTable::kCapacity; ++i) ids.push_back(table.Add(&it));
  EXPECT_EQ(table.Add(&it), 0u);
  EXPECT_EQ(table.Remove(ids[7]), &it);
  EXPECT_NE(table.Add(&it), 0u);
}

TEST(IteratorTable, ThreadsUseTheirOwnRecords) {
  moxl::IteratorTable table;
  constexpr int kThreads = 4, kRounds = 2000;
  std::atomic<int> wrong{0};
  std::atomic<uint32_t> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      DDCIter mine{};
      mine.phIterator = static_cast<uint32_t>(t);
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t id = table.Add(&mine);
        shared.store(id);
        // Another thread may hold it for a moment: retry until it is ours.
        DDCIter* got = nullptr;
        while ((got = table.Acquire(id)) == nullptr) std::this_thread::yield();
        if (got != &mine) ++wrong;
        got->err = i;  // the holder alone writes it
        // Another thread's id: at most a peek, never its record.
        uint32_t other = 0;
        const uint32_t theirs = shared.load();
        if (theirs != id) {
          DDCIter* stolen = table.Acquire(theirs);
          if (stolen != nullptr) table.Release(theirs);
          table.LibraryHandle(theirs, &other);
        }
        table.Release(id);
        DDCIter* removed = nullptr;
        while ((removed = table.Remove(id)) == nullptr) std::this_thread::yield();
        if (removed != &mine) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
