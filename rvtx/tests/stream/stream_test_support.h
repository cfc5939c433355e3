// Helpers of the stream tests: the shared ports and child processes (the
// openssl command as a real TLS peer) and small stream loops.
#ifndef RVTX_TESTS_STREAM_TEST_SUPPORT_H
#define RVTX_TESTS_STREAM_TEST_SUPPORT_H

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rvtx/socket_stream.h"
#include "testsupport/child.h"
#include "testsupport/ports.h"
#include "testsupport/temp_dir.h"

namespace streamtest {

using Clock = std::chrono::steady_clock;

using testsupport::Child;
using testsupport::connectLoopback;
using testsupport::freePort;

// Runs a command to its end; true when it exited with 0.
inline bool run(const std::vector<std::string>& args) { return testsupport::runQuietly(args); }

// Full error text of code from a stream.
inline std::string errorText(StreamInterface& s, int code) {
  std::vector<char> buf(static_cast<size_t>(s.getErrorText(code, nullptr, 0)) + 1, 0);
  s.getErrorText(code, buf.data(), static_cast<int>(buf.size()));
  return std::string(buf.data());
}

// connect() repeated while the peer is not listening yet (111), up to ms.
inline int connectWithRetry(StreamInterface& s, int ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int rc = s.connect();
    if (rc != ECONNREFUSED || Clock::now() > deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads until the text read so far ends with a newline, the peer closes or
// an error occurs; returns the stream's result.
inline int readLine(StreamInterface& s, std::string& line) {
  line.clear();
  for (;;) {
    char buf[256];
    int count = 0;
    const int rc = s.read(buf, sizeof buf, count);
    if (rc != 0 || count == 0) return rc;
    line.append(buf, static_cast<size_t>(count));
    if (!line.empty() && line.back() == '\n') return 0;
  }
}

inline int writeText(StreamInterface& s, const std::string& text) {
  int count = 0;
  return s.write(text.data(), static_cast<int>(text.size()), count);
}

}  // namespace streamtest

#endif
