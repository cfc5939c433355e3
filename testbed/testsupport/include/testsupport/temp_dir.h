// Scratch folders and small file helpers for tests. A TempDir is a fresh,
// private folder that goes with everything below it when the object goes;
// the helpers read and write whole files. Not thread-safe per object.
#ifndef TESTSUPPORT_TEMP_DIR_H
#define TESTSUPPORT_TEMP_DIR_H

#include <string>
#include <utility>

namespace testsupport {

// The folder scratch folders are made in: $VANTIX_TEST_TMP when set (the
// build folder of the test program), else $TMPDIR, else /tmp.
std::string scratchBase();

// A new empty folder "<base>/<tag>.XXXXXX", made private (0700). path() is
// empty when it could not be made. The destructor removes the whole tree,
// first giving back permissions a test took away.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test");
  // A folder under parent (a folder of its own below another TempDir, say).
  TempDir(const std::string& parent, const std::string& tag);
  // The folder of a death test, the same in the test and in its child: the
  // test makes a new one and names it in the environment variable; the
  // child (which runs the test body again in a process of its own) takes the
  // one named there and leaves it to the test, which removes it.
  static TempDir sharedWithChild(const char* variable, const std::string& tag = "test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;
  // Writes file(name) with content; false when it could not be written.
  bool write(const std::string& name, const std::string& content) const;
  // Removes the folder now; path() is empty afterwards.
  void remove();
  // Hands the folder over: it is no longer removed; returns its path.
  std::string release();

 private:
  TempDir(std::string path, bool owned, std::string variable)
      : path_(std::move(path)), owned_(owned), variable_(std::move(variable)) {}

  std::string path_;
  bool owned_ = true;     // removed by this object
  std::string variable_;  // environment variable naming it to a child
};

// The whole content of a file, "" when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's content; false when it could not be written.
bool writeFile(const std::string& path, const std::string& content);
// True when something (a file, folder or link) is at path.
bool fileExists(const std::string& path);
// Removes path and everything below it (permissions are given back first);
// nothing happens when there is nothing there.
void removeTree(const std::string& path);
// A new empty folder "<parent>/<tag>.XXXXXX" that the caller owns; "" on
// failure.
std::string makeFolder(const std::string& parent, const std::string& tag);

}  // namespace testsupport

#endif
