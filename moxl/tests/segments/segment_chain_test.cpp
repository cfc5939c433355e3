// The segment chain: appending, counting and walking items.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "segments/segment_chain.h"

namespace {

// Checks how segment chains are built, counted and read back. The fixture owns one chain: Add
// appends a segment, writes consecutive numbers into its data, then books the items against the
// head's total, while Walk copies items out until the walker returns null and only then asks
// whether it overran. Tests reach into the head and segments to change the counts directly, so
// that totals and per-segment counts disagree with what was appended. The chain is freed with the
// fixture, so pointers into it last no longer than that.
struct Chain {
  _databuffer* head = nullptr;
  ~Chain() { FreeChain(head); }
  // A segment with `n` 4-byte items numbered from `first`.
  void Add(int32_t n, uint32_t first) {
    _databuffer* s = NextSegment(&head);
    ASSERT_NE(s, nullptr);
    for (int32_t i = 0; i < n; ++i) {
      uint32_t v = first + static_cast<uint32_t>(i);
      std::memcpy(s->data + 4 * i, &v, 4);
    }
    ASSERT_TRUE(moxl::AddSegmentItems(head, s, n, 4));
  }
  std::vector<uint32_t> Walk(bool* overrun) const {
    std::vector<uint32_t> out;
    moxl::SegmentWalker w(head, 4);
    while (const unsigned char* p = w.Next()) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      out.push_back(v);
    }
    *overrun = w.overrun();
    return out;
  }
};

TEST(SegmentChain, AppendsAtTheEndWithZeroedHeaders) {
  _databuffer* head = nullptr;
  _databuffer* first = NextSegment(&head);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(head, first);
  // The first segment gets a nonzero count so that the zero read from the third one shows that a
  // new header does not take over values from earlier segments.
  first->nItemsThisSegment = 7;
  _databuffer* second = NextSegment(&head);
  _databuffer* third = NextSegment(&head);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(head, first);
  EXPECT_EQ(first->pNext, second);
  EXPECT_EQ(second->pNext, third);
  EXPECT_EQ(third->pNext, nullptr);
  EXPECT_EQ(third->nTotalItems, 0);
  EXPECT_EQ(third->nItemsThisSegment, 0);
  FreeChain(head);
  FreeChain(nullptr);
}

TEST(SegmentChain, WalksSegmentsInOrderUpToTheTotal) {
  Chain c;
  c.Add(3, 10);
  c.Add(0, 0);  // an empty segment in the middle is passed over
  c.Add(2, 20);
  c.Add(0, 0);  // the last call's empty segment stays in the chain
  bool overrun = true;
  EXPECT_EQ(c.Walk(&overrun), (std::vector<uint32_t>{10, 11, 12, 20, 21}));
  EXPECT_FALSE(overrun);
  EXPECT_EQ(c.head->nTotalItems, 5);

  // A total below the segments' counts stops early.
  c.head->nTotalItems = 4;
  EXPECT_EQ(c.Walk(&overrun), (std::vector<uint32_t>{10, 11, 12, 20}));
  EXPECT_FALSE(overrun);
}

TEST(SegmentChain, CountsPastTheDataAreRefused) {
  Chain c;
  c.Add(2, 1);
  _databuffer* s = NextSegment(&c.head);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(moxl::AddSegmentItems(c.head, s, kSegmentDataSize / 4 + 1, 4));
  EXPECT_FALSE(moxl::AddSegmentItems(c.head, s, -1, 4));
  EXPECT_TRUE(moxl::AddSegmentItems(c.head, s, kSegmentDataSize / 4, 4));
  // Only the first two items and the one accepted call are in the total, so the two refused calls
  // added nothing.
  EXPECT_EQ(c.head->nTotalItems, 2 + static_cast<int32_t>(kSegmentDataSize / 4));
  c.head->nTotalItems = INT32_MAX - 1;
  // Items of 0 bytes take no room in the segment, but INT32_MAX - 1 + 2 does not fit in an
  // int32_t, so the call must fail.
  EXPECT_FALSE(moxl::AddSegmentItems(c.head, s, 2, 0));

  // Counts that claim more than the segments hold end the walk as an overrun.
  struct Case {
    int32_t total, second;
  } cases[] = {{10, 3}, {3, static_cast<int32_t>(kSegmentDataSize / 4) + 1}, {-1, 1}, {4, -2}};
  // The first segment holds 2 items. A total of 10 with 3 more gives only 5; a total of 3 meets a
  // second count one past the data's capacity; the last two cases use a negative total and a
  // negative count.
  for (const Case& k : cases) {
    c.head->nTotalItems = k.total;
    s->nItemsThisSegment = k.second;
    bool overrun = false;
    std::vector<uint32_t> got = c.Walk(&overrun);
    EXPECT_TRUE(overrun) << k.total << " " << k.second;
    EXPECT_LE(got.size(), 2u + kSegmentDataSize / 4);
  }
}

TEST(SegmentChain, CursorGivesEachSegmentWithItems) {
  Chain c;
  c.Add(2, 1);
  c.Add(0, 0);
  c.Add(3, 5);
  moxl::SegmentCursor cursor(c.head);
  const unsigned char* data = nullptr;
  int32_t n = 0;
  ASSERT_TRUE(cursor.NextSegment(&data, &n));
  EXPECT_EQ(data, c.head->data);
  EXPECT_EQ(n, 2);
  ASSERT_TRUE(cursor.NextSegment(&data, &n));
  EXPECT_EQ(data, c.head->pNext->pNext->data);
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(cursor.NextSegment(&data, &n));
  EXPECT_FALSE(cursor.overrun());

  // The segments hold 2 + 0 + 3 = 5 items, so a total of 9 leaves the cursor 4 short when the
  // chain ends.
  c.head->nTotalItems = 9;
  moxl::SegmentCursor shortChain(c.head);
  while (shortChain.NextSegment(&data, &n)) {
  }
  EXPECT_TRUE(shortChain.overrun());
}

}  // namespace
