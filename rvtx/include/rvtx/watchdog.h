// Watchdog: runs an action on a thread of its own once a time limit passes,
// unless it is cancelled first; the loader uses it to drop a peer that takes
// too long (the action disconnects the peer's stream).
//
// cancel() (also run by the destructor) waits for a running action to
// finish. Thread-safe.
#ifndef RVTX_WATCHDOG_H
#define RVTX_WATCHDOG_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class Watchdog {
 public:
  Watchdog(int milliseconds, std::function<void()> action);
  ~Watchdog() { cancel(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  void cancel();
  // The action ran.
  bool fired();

 private:
  std::mutex gate;
  std::condition_variable wake;
  bool cancelled = false;
  bool didFire = false;
  std::thread thread;
};

#endif
