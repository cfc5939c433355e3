// Scratch folders and whole-file helpers.
#include "testsupport/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// Makes scratch folders that are removed with their TempDir object, and reads, writes and deletes
// whole files and trees. An empty path stands for a folder that could not be made or was given
// away, and removal skips it. A folder shared through an environment variable belongs to the
// process that made it.
std::string scratchBase() {
  for (const char* name : {"VANTIX_TEST_TMP", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

std::string makeFolder(const std::string& parent, const std::string& tag) {
  std::string pattern = parent + "/" + tag + ".XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return std::string();
  return buf.data();
}

TempDir::TempDir(const std::string& tag) : path_(makeFolder(scratchBase(), tag)) {}

TempDir::TempDir(const std::string& parent, const std::string& tag)
    : path_(makeFolder(parent, tag)) {}

TempDir TempDir::sharedWithChild(const char* variable, const std::string& tag) {
  const char* named = std::getenv(variable);
  // The variable is already set, so another process or object made the folder: use it without
  // owning it.
  if (named != nullptr && *named != '\0') return TempDir(named, false, std::string());
  std::string made = makeFolder(scratchBase(), tag);
  if (made.empty()) return TempDir(std::string(), true, std::string());
  setenv(variable, made.c_str(), 1);
  return TempDir(made, true, variable);
}

TempDir::~TempDir() { remove(); }

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), owned_(other.owned_), variable_(std::move(other.variable_)) {
  // A moved-from string has an unspecified value; only an empty path surely keeps the other object
  // from removing the folder.
  other.path_.clear();
  other.variable_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this check a self-move would delete the object's own folder.
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    owned_ = other.owned_;
    variable_ = std::move(other.variable_);
    other.path_.clear();
    other.variable_.clear();
  }
  return *this;
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

bool TempDir::write(const std::string& name, const std::string& content) const {
  return writeFile(file(name), content);
}

void TempDir::remove() {
  if (!variable_.empty()) unsetenv(variable_.c_str());
  if (!path_.empty() && owned_) removeTree(path_);
  path_.clear();
  variable_.clear();
}

// Hands the folder to the caller: with the path empty, the destructor no longer removes it.
std::string TempDir::release() {
  if (!variable_.empty()) unsetenv(variable_.c_str());
  std::string p = std::move(path_);
  path_.clear();
  variable_.clear();
  return p;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so a late write error, such as a full disk, still shows in fail().
  out.close();
  return !out.fail();
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return;
  // A folder a test made unreadable or unwritable cannot be emptied until
  // its owner's rights are back.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // The rights are added before increment descends into the folder. Links are left out because
      // permissions would change their target, perhaps outside the tree.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
  }
  fs::remove_all(path, ec);
}

}  // namespace testsupport
