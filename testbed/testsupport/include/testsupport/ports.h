// Loopback TCP ports for tests. Thread-safe.
#ifndef TESTSUPPORT_PORTS_H
#define TESTSUPPORT_PORTS_H

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to 0 and
// released); 0 when none could be had. Another process may take it before
// the caller does; use ReservedPort where that matters.
int freePort();

// A TCP port on 127.0.0.1 that no one else can be given while the object
// lives: a socket is bound to it with SO_REUSEADDR (not listening), so a
// listener of the test that also binds with SO_REUSEADDR can take and give it
// back as often as it likes. number() is -1 when no port could be had.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int number() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// A TCP socket connected to 127.0.0.1:port, or -1. With retryMs, connecting
// is tried again while the port refuses, up to that many milliseconds.
int connectLoopback(int port, int retryMs = 0);

}  // namespace testsupport

#endif
