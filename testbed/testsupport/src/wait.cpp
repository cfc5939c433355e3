// Bounded polling.
#include "testsupport/wait.h"

#include <sched.h>

#include <chrono>
#include <thread>

namespace testsupport {

// Polls cond against a steady-clock deadline. The call after the loop catches a condition that
// came true during the last sleep; with a timeout of 0 it is the only call.
bool eventually(const std::function<bool()>& cond, int timeoutMs, int stepMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    if (stepMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    } else {
      sched_yield();
    }
  }
  return cond();
}

}  // namespace testsupport
