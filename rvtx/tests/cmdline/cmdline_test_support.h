// Shared pieces of the option and start-up tests: private temporary folders,
// writable argument vectors, file helpers, and running a piece of code in a
// forked child with its standard streams redirected to files.
#ifndef RVTX_TESTS_CMDLINE_TEST_SUPPORT_H
#define RVTX_TESTS_CMDLINE_TEST_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cmdline_test {

// A folder of its own under VANTIX_TEST_TMP (or /tmp), removed with its
// files at the end of the test.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("VANTIX_TEST_TMP");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/cmdline.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() { removeAll(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void removeAll(const std::string& dir) {
    if (dir.empty()) return;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          removeAll(full);
        } else {
          unlink(full.c_str());
        }
      }
      closedir(d);
    }
    rmdir(dir.c_str());
  }
  std::string path_;
};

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

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct ChildResult {
  int status = -1;  // exit status, or -1 when the child did not exit
  std::string out;
  std::string err;
};

// Runs fn in a forked child whose standard input reads input and whose
// standard output and error go to files in dir; the child ends with fn's
// result. The test process itself never changes its folder or streams.
inline ChildResult runInChild(const TempDir& dir, const std::function<int()>& fn,
                              const std::string& input = "") {
  const std::string in = dir.file(".stdin"), out = dir.file(".stdout"), err = dir.file(".stderr");
  writeFile(in, input);
  fflush(nullptr);
  ChildResult r;
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0) _exit(120);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    close(i);
    close(o);
    close(e);
    int rc = fn();
    fflush(nullptr);
    _exit(rc & 0xff);
  }
  if (pid < 0) return r;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = readFile(out);
  r.err = readFile(err);
  unlink(in.c_str());
  unlink(out.c_str());
  unlink(err.c_str());
  return r;
}

// Waits (polling) until the file holds text, for at most timeoutMs.
inline std::string waitForContent(const std::string& path, const std::string& text,
                                  int timeoutMs = 20000) {
  std::string content;
  for (int waited = 0; waited <= timeoutMs; waited += 20) {
    content = readFile(path);
    if (content.find(text) != std::string::npos) break;
    usleep(20 * 1000);
  }
  return content;
}

}  // namespace cmdline_test

#endif
