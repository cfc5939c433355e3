// Process set-up of the loader tests and the helpers of
// loader_test_support.h.
#include "loader_process_environment.h"
#include "loader_test_support.h"
#include "testsupport/wait.h"

namespace loadertest {

namespace {

// Set during this file's static initialization, so the helpers below must not be called from
// another file's static initializers, where the pointer may still be null.
rvtxtest::LoaderProcessEnvironment* const kEnvironment =
    testsupport::addEnvironment<rvtxtest::LoaderProcessEnvironment>("loadertest", true);

}  // namespace

const std::string& folder() { return kEnvironment->folder(); }

std::string newFolder(const char* tag) { return testsupport::makeFolder(folder(), tag); }

// Take this offset before the action under test, so that logSince and waitForLog do not match text
// logged earlier.
size_t logSize() { return readFile(kEnvironment->statusLogFile()).size(); }

std::string logSince(size_t offset) {
  return rvtxtest::fileSince(kEnvironment->statusLogFile(), offset);
}

bool waitForLog(size_t offset, const std::string& text, int ms) {
  return testsupport::eventually(
      [&] { return logSince(offset).find(text) != std::string::npos; }, ms);
}

}  // namespace loadertest
