// The server's counting semaphores. Handles are verified against the set of
// live semaphores; a semaphore of maximum 1 remembers its holder, and its
// holder taking it again aborts the process, saying so.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dirapi/sem.h"
#include "internal.h"

namespace {

struct Semaphore {
  std::string name;
  int max = 1;
  int count = 0;
  uint32_t holder = 0;  // maximum-1 semaphores: the thread that took it
  bool destroyed = false;
  std::mutex lock;
  std::condition_variable changed;
};

// Live semaphores by handle; a handle is valid while it is in here. A call
// in progress keeps its semaphore alive after a destroy.
std::mutex& tableLock() {
  static std::mutex m;
  return m;
}
std::map<KEM_SemHandle, std::shared_ptr<Semaphore>>& table() {
  static std::map<KEM_SemHandle, std::shared_ptr<Semaphore>> t;
  return t;
}

std::shared_ptr<Semaphore> find(KEM_SemHandle h) {
  std::lock_guard<std::mutex> hold(tableLock());
  auto it = table().find(h);
  return it == table().end() ? nullptr : it->second;
}

}  // namespace

extern "C" int KEM_SemCreate(const char* name, int maxCount, int initialCount, KEM_SemHandle* sem) {
  if (sem == nullptr || maxCount < 1 || initialCount < 0 || initialCount > maxCount)
    return KEM_ERR_INVALID_PARAM;
  auto s = std::make_shared<Semaphore>();
  s->name = name != nullptr ? name : "";
  s->max = maxCount;
  s->count = initialCount;
  KEM_SemHandle h = reinterpret_cast<KEM_SemHandle>(s.get());
  {
    std::lock_guard<std::mutex> hold(tableLock());
    table()[h] = std::move(s);
  }
  *sem = h;
  return 0;
}

extern "C" int KEM_SemAcquire(KEM_SemHandle sem, int milliseconds) {
  std::shared_ptr<Semaphore> s = find(sem);
  if (s == nullptr) return KEM_ERR_INVALID_HANDLE;
  const uint32_t me = dirserver::detail::threadId();
  std::unique_lock<std::mutex> hold(s->lock);
  if (s->max == 1 && s->count == 0 && s->holder == me) {
    std::fprintf(stderr,
                 "KEM_SemAcquire: semaphore \"%s\" taken again by thread %u, which holds it; "
                 "it would wait for ever\n",
                 s->name.c_str(), me);
    std::abort();
  }
  auto ready = [&s] { return s->count > 0 || s->destroyed; };
  bool got = true;
  if (milliseconds < 0) {
    s->changed.wait(hold, ready);
  } else {
    got = s->changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready);
  }
  if (s->destroyed) return KEM_ERR_INVALID_HANDLE;
  if (!got) return KEM_ERR_TIMEOUT;
  --s->count;
  if (s->max == 1) s->holder = me;
  return 0;
}

extern "C" int KEM_SemSignal(KEM_SemHandle sem, int count) {
  std::shared_ptr<Semaphore> s = find(sem);
  if (s == nullptr) return KEM_ERR_INVALID_HANDLE;
  if (count < 1) return KEM_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> hold(s->lock);
  if (count > s->max - s->count) return KEM_ERR_TOO_MANY_POSTS;
  s->count += count;
  if (s->max == 1) s->holder = 0;
  s->changed.notify_all();
  return 0;
}

extern "C" int KEM_SemDestroy(KEM_SemHandle* sem) {
  if (sem == nullptr) return KEM_ERR_INVALID_PARAM;
  std::shared_ptr<Semaphore> s;
  {
    std::lock_guard<std::mutex> hold(tableLock());
    auto it = table().find(*sem);
    if (it == table().end()) return KEM_ERR_INVALID_HANDLE;
    s = std::move(it->second);
    table().erase(it);
  }
  {
    // Threads still waiting on it give up with -5996.
    std::lock_guard<std::mutex> hold(s->lock);
    s->destroyed = true;
    s->changed.notify_all();
  }
  *sem = nullptr;
  return 0;
}
