// Connection::DocumentQueue: order, release and reset, ownership of queued
// documents, and that a get never reports "released" for a queue that was
// only empty.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "conn_test_support.h"
#include "rvtx/connection.h"
#include "vantix/xml_document.h"

namespace {

using namespace conntest;

TEST(DocumentQueue, FirstInFirstOutThenReleasedForGood) {
  Connection::DocumentQueue q;
  XmlDocument* doc = fromXml("<a/>");
  q.put(7, doc);
  q.put(CONNECTION_LOCAL_STOP, nullptr);
  int command = -1;
  EXPECT_EQ(doc, q.get(command));
  EXPECT_EQ(7, command);
  EXPECT_EQ(nullptr, q.get(command));
  EXPECT_EQ(CONNECTION_LOCAL_STOP, command);
  XmlDocument_destroy(doc);

  q.releaseWaiting();
  for (int i = 0; i < 3; ++i) {
    command = -1;
    EXPECT_EQ(nullptr, q.get(command));
    EXPECT_EQ(0, command);
  }
  // An entry put after the release is still handed out before the release
  // answers again.
  q.put(5, nullptr);
  EXPECT_EQ(nullptr, q.get(command));
  EXPECT_EQ(5, command);
  EXPECT_EQ(nullptr, q.get(command));
  EXPECT_EQ(0, command);
}

TEST(DocumentQueue, ClearAndResetDestroyQueuedDocuments) {
  Connection::DocumentQueue q;
  q.put(1, fromXml("<a/>"));
  q.put(2, fromXml("<b/>"));
  q.clear();
  EXPECT_EQ(0u, q.size());
  q.put(3, fromXml("<c/>"));
  q.releaseWaiting();
  q.reset();
  EXPECT_EQ(0u, q.size());
  // Reset takes the release back: a get now waits until something comes.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    int command = 0;
    XmlDocument* d = q.get(command);
    EXPECT_EQ(9, command);
    XmlDocument_destroy(d);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  q.put(9, fromXml("<d/>"));
  waiter.join();
  EXPECT_TRUE(got.load());
  // The destructor frees what is still queued (checked by the leak checker).
  q.put(4, fromXml("<e/>"));
}

TEST(DocumentQueue, ReleaseWakesAWaitingGet) {
  Connection::DocumentQueue q;
  std::thread waiter([&] {
    int command = -1;
    EXPECT_EQ(nullptr, q.get(command));
    EXPECT_EQ(0, command);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q.releaseWaiting();
  waiter.join();
}

// One producer and two consumers race over 100,000 entries: no get may come
// back empty before the release, and every entry arrives once.
TEST(DocumentQueue, NoSpuriousEmptyResultUnderContention) {
  const int kCount = 100000;
  Connection::DocumentQueue q;
  std::atomic<int> spurious{0};
  std::atomic<long long> sum{0};
  std::atomic<int> received{0};
  auto consumer = [&] {
    for (;;) {
      int command = 0;
      XmlDocument* d = q.get(command);
      EXPECT_EQ(nullptr, d);
      if (command == 0) {
        if (received.load() < kCount) spurious++;
        return;
      }
      sum += command;
      received++;
    }
  };
  std::thread c1(consumer);
  std::thread c2(consumer);
  for (int i = 1; i <= kCount; ++i) q.put(i, nullptr);
  while (received.load() < kCount && spurious.load() == 0) std::this_thread::yield();
  q.releaseWaiting();
  c1.join();
  c2.join();
  EXPECT_EQ(0, spurious.load());
  EXPECT_EQ(kCount, received.load());
  EXPECT_EQ(static_cast<long long>(kCount) * (kCount + 1) / 2, sum.load());
}

}  // namespace
