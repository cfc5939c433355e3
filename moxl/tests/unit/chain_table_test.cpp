// The table of value chains MXEntry objects hold: ids are never addresses,
// a freed or forged id is refused, and the table holds up under threads
// that add, use and free chains at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "entries/value_chain.h"

namespace {

TEST(ChainTable, IdsAreLiveUntilRemoved) {
  auto chain = std::make_shared<ValueChain>();
  ASSERT_NE(chain->append(), nullptr);
  const uint32_t id = moxl::AddChain(chain);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(moxl::FindChain(id), chain);
  std::shared_ptr<ValueChain> held = moxl::FindChain(id);
  EXPECT_TRUE(moxl::RemoveChain(id));
  EXPECT_EQ(moxl::FindChain(id), nullptr);
  EXPECT_FALSE(moxl::RemoveChain(id));  // freed twice: refused
  EXPECT_NE(held->first(), nullptr);    // a finder keeps its chain
  EXPECT_EQ(moxl::FindChain(0), nullptr);
  EXPECT_EQ(moxl::FindChain(0xFFFFFFFFu), nullptr);
}

TEST(ChainTable, SegmentsAndPositions) {
  ValueChain chain;
  ValueSegment* a = chain.append();
  ValueSegment* b = chain.append();
  ASSERT_TRUE(a != nullptr && b != nullptr);
  a->nValuesThisSegment = 2;
  b->nCumulativeValues = 2;
  b->nValuesThisSegment = 1;
  a->nTotalValues = 3;
  EXPECT_EQ(chain.at(0), reinterpret_cast<const DDCVALUE*>(a->data));
  EXPECT_EQ(chain.at(2), reinterpret_cast<const DDCVALUE*>(b->data));
  EXPECT_EQ(chain.at(3), nullptr);
  EXPECT_EQ(chain.at(-1), nullptr);
  chain.append();
  chain.dropLastUnlessFirst();
  EXPECT_EQ(b->pNext, nullptr);
  ValueChain one;
  one.append();
  one.dropLastUnlessFirst();
  EXPECT_NE(one.first(), nullptr);  // the first segment stays
}

TEST(ChainTable, ConcurrentUse) {
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const uint32_t id = moxl::AddChain(std::make_shared<ValueChain>());
        std::shared_ptr<ValueChain> c = moxl::FindChain(id);
        if (c == nullptr || !moxl::RemoveChain(id) || moxl::RemoveChain(id)) ++refused;
        if (moxl::FindChain(id) != nullptr) ++refused;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
}

}  // namespace
