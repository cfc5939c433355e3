// Writing a whole buffer to a file descriptor, for the loader's own files
// (status log, trace file, state file).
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

#endif
