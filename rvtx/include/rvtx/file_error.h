// file_error_code: a system_error_code (the code is errno when it is made)
// that carries a text of its own, naming the file and the system's reason,
// so that whoever reports it says more than "Error".
#ifndef RVTX_FILE_ERROR_H
#define RVTX_FILE_ERROR_H

#include <errno.h>
#include <string.h>

#include <string>

#include "vantix/error_code.h"

class file_error_code : public system_error_code {
 public:
  // what the program could not do with the file, e.g. "Unable to open trace
  // file 'x'"; the text becomes "<what>: <the system's text for errno>".
  explicit file_error_code(const std::string& what) {
    const int err = code;
    char reason[256];
    runtime_error_code::operator=(
        runtime_error_code(err, (what + ": " + strerror_r(err, reason, sizeof reason)).c_str()));
    errno = err;
  }
};

#endif
