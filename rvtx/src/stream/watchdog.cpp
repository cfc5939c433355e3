// Watchdog: the timer thread.
#include "rvtx/watchdog.h"

#include <chrono>

// Starts a thread that runs the action after the given milliseconds unless cancel() comes first;
// cancel() also waits for an action already running.
Watchdog::Watchdog(int milliseconds, std::function<void()> action) {
  thread = std::thread([this, milliseconds, action] {
    std::unique_lock<std::mutex> lock(gate);
    if (!wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return cancelled; })) {
      didFire = true;
      // Unlocked first, so the action can call fired() without deadlocking on gate.
      lock.unlock();
      action();
    }
  });
}

void Watchdog::cancel() {
  {
    std::lock_guard<std::mutex> lock(gate);
    cancelled = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

bool Watchdog::fired() {
  std::lock_guard<std::mutex> lock(gate);
  return didFire;
}
