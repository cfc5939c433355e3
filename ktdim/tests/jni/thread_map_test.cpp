// The map from thread to JNI environment: per thread, only while it exists,
// safe from many threads at once. The environments are opaque keys here.
#include "jni/server_interface.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/server_fixture.h"

namespace {

// Registers made-up environment pointers for the running thread and reads them back, first in one
// thread and then in eight at once. classInitialize() makes the map, threads register, look up and
// unregister, and classCleanup() takes it away. The fixture cleans up after each test so that the
// next one starts without a map. The pointers are multiples of 16: fakeEnv(2) is 32, and each test
// number gives a different one that is not null.
JNIEnv* fakeEnv(uintptr_t n) { return reinterpret_cast<JNIEnv*>(n * 16); }

class ThreadMapTest : public ktdimtest::ServerTest {
 protected:
  // Runs also after tests that never made the map or already dropped it, so classCleanup() has to
  // accept that there is none.
  void TearDown() override {
    KTServerInterface::classCleanup();
    ServerTest::TearDown();
  }
};

TEST_F(ThreadMapTest, NothingIsKeptBeforeTheMapExistsOrAfterItGoes) {
  // A registration without a map is dropped, not held back until one exists.
  KTServerInterface::registerJavaThread(fakeEnv(1));
  EXPECT_EQ(KTServerInterface::getThreadJNIEnv(), nullptr);
  ASSERT_EQ(KTServerInterface::classInitialize(), 0);
  ASSERT_EQ(KTServerInterface::classInitialize(), 0);  // a second start changes nothing
  KTServerInterface::registerJavaThread(fakeEnv(2));
  EXPECT_EQ(KTServerInterface::getThreadJNIEnv(), fakeEnv(2));
  KTServerInterface::classCleanup();
  EXPECT_EQ(KTServerInterface::getThreadJNIEnv(), nullptr);
  KTServerInterface::unregisterJavaThread();  // no map: nothing
}

TEST_F(ThreadMapTest, EntryIsTheThreadsOwnUntilItUnregisters) {
  ASSERT_EQ(KTServerInterface::classInitialize(), 0);
  EXPECT_EQ(KTServerInterface::getThreadJNIEnv(), nullptr);
  KTServerInterface::registerJavaThread(fakeEnv(1));
  KTServerInterface::registerJavaThread(fakeEnv(9));  // the first one stays
  EXPECT_EQ(KTServerInterface::getThreadJNIEnv(), fakeEnv(1));
  // Starts as something other than null, so that the null checked below must come from the other
  // thread's lookup.
  JNIEnv* seenElsewhere = fakeEnv(7);
  std::thread([&seenElsewhere] { seenElsewhere = KTServerInterface::getThreadJNIEnv(); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);
  // Not counted: one unregister removes it.
  KTServerInterface::unregisterJavaThread();
  EXPECT_EQ(KTServerInterface::getThreadJNIEnv(), nullptr);
}

TEST_F(ThreadMapTest, ThreadIdIsTheKernelThreadId) {
  EXPECT_EQ(KTServerInterface::getThreadId(), static_cast<uint32_t>(syscall(SYS_gettid)));
  uint32_t other = 0;
  std::thread([&other] { other = KTServerInterface::getThreadId(); }).join();
  EXPECT_NE(other, KTServerInterface::getThreadId());
}

TEST_F(ThreadMapTest, ConcurrentThreadsEachSeeTheirOwn) {
  ASSERT_EQ(KTServerInterface::classInitialize(), 0);
  constexpr int kThreads = 8;
  // Atomic because several threads may count at once. Each makes two lookups in each of 200
  // rounds, 3200 in all, and the total is checked after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 200; ++round) {
        KTServerInterface::registerJavaThread(fakeEnv(t));
        if (KTServerInterface::getThreadJNIEnv() != fakeEnv(t)) ++wrong;
        KTServerInterface::unregisterJavaThread();
        if (KTServerInterface::getThreadJNIEnv() != nullptr) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
