// File descriptors of the loader's own files (status log, trace file, state
// file, the terminal): a scope holder, and writing a whole buffer.
#ifndef RVTX_FD_IO_H
#define RVTX_FD_IO_H

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

// Writes all length bytes, resuming after signals; false when the system
// refuses.
inline bool writeAllToFd(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Owns a file descriptor and closes it when it goes; -1 holds nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes the one held and holds fd; the result of that close, or 0.
  int reset(int fd = -1) noexcept {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = fd;
    return rc;
  }

 private:
  int fd_;
};

#endif
