// The server's thread pool: a thread per work item, a hold switch, and a
// drain that joins everything at stop. Finished threads are joined when the
// next item is scheduled.
#include <chrono>

#include "internal.h"

namespace dirserver {
namespace detail {

Pool::~Pool() { drain(); }

void Pool::reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done && !it->claimed) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Pool::run(std::function<void()> fn, uint32_t delaySeconds) {
  std::lock_guard<std::mutex> hold(lock_);
  reap();
  workers_.emplace_back();
  Worker* w = &workers_.back();
  ++busy_;
  w->thread = std::thread([this, w, fn = std::move(fn), delaySeconds] {
    {
      std::unique_lock<std::mutex> l(lock_);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(delaySeconds);
      changed_.wait_until(l, until, [this] { return draining_; });
      changed_.wait(l, [this] { return !held_; });
    }
    try {
      fn();
    } catch (...) {
      // A work item never takes the pool down.
    }
    std::lock_guard<std::mutex> l(lock_);
    w->done = true;
    --busy_;
    changed_.notify_all();
  });
}

void Pool::hold(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  held_ = on;
  changed_.notify_all();
}

int Pool::busy() {
  std::lock_guard<std::mutex> hold(lock_);
  return busy_;
}

void Pool::drain() {
  std::unique_lock<std::mutex> l(lock_);
  draining_ = true;
  held_ = false;
  changed_.notify_all();
  for (;;) {
    reap();
    Worker* next = nullptr;
    for (Worker& w : workers_)
      if (!w.claimed) {
        next = &w;
        break;
      }
    if (next == nullptr) break;
    next->claimed = true;
    l.unlock();
    next->thread.join();
    l.lock();
    for (auto it = workers_.begin(); it != workers_.end(); ++it)
      if (&*it == next) {
        workers_.erase(it);
        break;
      }
  }
  draining_ = false;
}

}  // namespace detail
}  // namespace dirserver

extern "C" int TPScheduleWork(TPWorkInfo* work) {
  using namespace dirserver::detail;
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  if (work == nullptr || work->function == nullptr) return DDS_ERR_INVALID_REQUEST;
  record("TPScheduleWork", "delay " + std::to_string(work->delaySeconds));
  TPWorkFunction function = work->function;
  srv->pool->run(
      [work, function] {
        // Read by the module while the item waits (it may free it only
        // once its worker started).
        __atomic_store_n(&work->lastThreadID, threadId(), __ATOMIC_RELEASE);
        function();  // the record may be gone once this returns
      },
      work->delaySeconds);
  return 0;
}
