// Helpers shared by the loader's source files: exact reads and writes on a
// stream, and a one-shot watchdog that runs an action when a time limit
// passes before it is cancelled.
#ifndef RVTX_LOADER_INTERNAL_H
#define RVTX_LOADER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class StreamInterface;

namespace loader {

// Reads exactly size bytes; false when the stream fails or ends first.
bool readExact(StreamInterface* stream, void* buffer, size_t size);
// Writes exactly size bytes; false on failure.
bool writeAll(StreamInterface* stream, const void* buffer, size_t size);
bool readUint32(StreamInterface* stream, uint32_t& value);
bool writeUint32(StreamInterface* stream, uint32_t value);

// Runs action on a thread of its own once milliseconds pass, unless
// cancel() (or the destructor) comes first. cancel() waits for a running
// action to finish.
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

}  // namespace loader

#endif
