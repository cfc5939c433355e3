// Mapping of system error numbers onto platform codes.
#include <cerrno>

#include "platform/kem.h"

// Translates errno values into KEM codes through one switch, which MapLastError applies to the
// calling thread's errno. EAGAIN and EEXIST share a code, and a number without a case comes back
// unchanged.
extern "C" int ErrnoToKEMError(int err) {
  switch (err) {
    case 0: return 0;
    case -1: return KEM_ERR_END_OF_STREAM;
    case ENOENT: return KEM_ERR_NOT_FOUND;
    case EBADF: return KEM_ERR_INVALID_HANDLE;
    case EAGAIN: return KEM_ERR_EXISTS;
    case EEXIST: return KEM_ERR_EXISTS;
    case ENOMEM: return KEM_ERR_NO_MEMORY;
    case EACCES: return KEM_ERR_NO_ACCESS;
    case EINVAL: return KEM_ERR_INVALID_PARAM;
    case ETIMEDOUT: return KEM_ERR_TIMEOUT;
    default: return err;
  }
}

extern "C" int MapLastError(void) { return ErrnoToKEMError(errno); }
