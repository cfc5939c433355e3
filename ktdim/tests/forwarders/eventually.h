// Waits in tests for a condition another thread brings about: polls every
// 10 ms and gives up after 30 s (a limit no test relies on; it only keeps a
// broken test from hanging).
#ifndef KTDIM_TESTS_FORWARDERS_EVENTUALLY_H
#define KTDIM_TESTS_FORWARDERS_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace ktdimtest {

template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace ktdimtest

#endif
