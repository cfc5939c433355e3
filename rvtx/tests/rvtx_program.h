// Where the tests find the built rvtx program: beside the test executable.
#ifndef RVTX_TESTS_RVTX_PROGRAM_H
#define RVTX_TESTS_RVTX_PROGRAM_H

#include <limits.h>
#include <unistd.h>

#include <string>

// The path of rvtx in the folder of the running test executable ("" when
// that folder cannot be told).
inline std::string rvtxProgramPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/')) + "/rvtx";
}

#endif
