// Temporary: a fresh folder for one test, removed with its contents.
#ifndef TESTBED_TEMP_SUPPORT_H
#define TESTBED_TEMP_SUPPORT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Owns a uniquely named folder under VANTIX_TEST_TMP, or under /tmp when that is unset or empty,
// and deletes it when the object goes out of scope; the free functions read and write whole files.
// path() stays empty if the folder could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    const char* base = std::getenv("VANTIX_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    // mkdtemp replaces the X characters inside tmpl, so the name is final only after the call.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace testsupport

#endif
