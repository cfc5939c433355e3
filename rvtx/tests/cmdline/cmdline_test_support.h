// Shared pieces of the option and start-up tests: writable argument vectors,
// and the shared scratch folders, file helpers and forked children.
#ifndef RVTX_TESTS_CMDLINE_TEST_SUPPORT_H
#define RVTX_TESTS_CMDLINE_TEST_SUPPORT_H

#include <initializer_list>
#include <string>
#include <vector>

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace cmdline_test {

using testsupport::ChildResult;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runInChild;
using testsupport::TempDir;
using testsupport::writeFile;

// Writable copies of argument strings, as main receives them.
class Args {
 public:
  Args(std::initializer_list<std::string> list) : Args(std::vector<std::string>(list)) {}
  explicit Args(const std::vector<std::string>& list) {
    for (const std::string& s : list) store_.emplace_back(s.begin(), s.end()), store_.back().push_back('\0');
    for (std::vector<char>& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
  char** argv() { return ptrs_.data(); }
  std::string at(int i) const { return std::string(store_[i].data(), store_[i].size() - 1); }

 private:
  std::vector<std::vector<char>> store_;
  std::vector<char*> ptrs_;
};

// Waits (polling) until the file holds text, for at most timeoutMs.
inline std::string waitForContent(const std::string& path, const std::string& text,
                                  int timeoutMs = 20000) {
  std::string content;
  testsupport::eventually(
      [&] {
        content = readFile(path);
        return content.find(text) != std::string::npos;
      },
      timeoutMs, 20);
  return content;
}

}  // namespace cmdline_test

#endif
