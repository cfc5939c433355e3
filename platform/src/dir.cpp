// Folder listing filtered by a shell-style wildcard pattern, and the pattern
// matcher itself.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "file_attrib.h"
#include "handle_table.h"

using namespace kem_internal;

namespace {

constexpr size_t kMaxPath = 4094;     // characters of the folder path
constexpr size_t kMaxPattern = 4096;  // characters of the pattern

struct s_DirData {
  DIR* stream;                  // null until the first read
  char path[kMaxPath + 1];      // one trailing "/" or "\" removed
  char pattern[kMaxPattern + 1];
  char* entry;                  // the current entry's name
  size_t entrySize;
};

int fold(int c, bool ignoreCase) {
  c = static_cast<unsigned char>(c);
  return ignoreCase ? std::tolower(c) : c;
}

// One character of a set, "\" taking the next one literally; `end` is the
// set's closing bracket.
int setChar(const char*& p, const char* end) {
  if (*p == '\\' && p + 1 < end) {
    p += 2;
    return static_cast<unsigned char>(p[-1]);
  }
  return static_cast<unsigned char>(*p++);
}

// Matches the set that begins after a "[" against one name character.
// Returns 1 or 0 and sets `after` past the closing "]"; -1 when the set has
// no closing "]".
int matchSet(const char* p, int c, bool ignoreCase, const char** after) {
  bool invert = false;
  if (*p == '!' || *p == '^') {
    invert = true;
    ++p;
  }
  const char* close = p;
  while (*close && *close != ']') close += (close[0] == '\\' && close[1]) ? 2 : 1;
  if (*close != ']') return -1;
  int want = fold(c, ignoreCase);
  bool hit = false;
  while (p < close) {
    int low = fold(setChar(p, close), ignoreCase);
    if (*p == '-' && p + 1 < close) {
      ++p;
      int high = fold(setChar(p, close), ignoreCase);
      if (low <= want && want <= high) hit = true;
    } else if (low == want) {
      hit = true;
    }
  }
  *after = close + 1;
  return hit != invert ? 1 : 0;
}

}  // namespace

// Every element of a pattern other than "*" matches exactly one character,
// so remembering the latest "*" and letting it take one more character on a
// mismatch finds a match whenever there is one. This keeps the time bounded
// by the product of the two lengths and uses no recursion.
extern "C" int dd_match(const char* name, const char* pattern, int ignoreCase) {
  if (!name || !pattern) return 0;
  const bool ic = ignoreCase != 0;
  const char* p = pattern;
  const char* s = name;
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return 1;
      starPattern = p;
      starName = s;
      continue;
    }
    bool ok = false;
    const char* next = p;
    if (!*p) {
      if (!*s) return 1;
    } else if (!*s) {
      return 0;  // the rest of the pattern needs characters the name lacks
    } else if (*p == '?') {
      ok = true;
      next = p + 1;
    } else if (*p == '[') {
      int r = matchSet(p + 1, *s, ic, &next);
      if (r < 0) return 0;
      ok = r == 1;
    } else if (*p == '\\') {
      if (!p[1]) return 0;
      ok = fold(p[1], ic) == fold(*s, ic);
      next = p + 2;
    } else {
      ok = fold(*p, ic) == fold(*s, ic);
      next = p + 1;
    }
    if (ok) {
      p = next;
      ++s;
      continue;
    }
    if (!starPattern || !*starName) return 0;
    s = ++starName;
    p = starPattern;
  }
}

extern "C" int dd_iswild(const char* text) {
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') {
      if (!p[1]) break;
      ++p;
    } else if (*p == '*' || *p == '?' || *p == '[') {
      return 1;
    }
  }
  return 0;
}

extern "C" int KEM_DirOpen(const char* path, const char* pattern, KEM_DirHandle* dir) {
  if (dir) *dir = nullptr;
  if (!path || !dir) return KEM_ERR_INVALID_PARAM;
  if (!s_Started()) return KEM_ERR_NOT_INITIALIZED;
  if (!pattern) pattern = "*";
  size_t pathLength = std::strlen(path);
  // One trailing separator goes, but "/" itself stays the root folder.
  if (pathLength > 1 && (path[pathLength - 1] == '/' || path[pathLength - 1] == '\\')) --pathLength;
  if (pathLength > kMaxPath || std::strlen(pattern) > kMaxPattern) return KEM_ERR_NAME_TOO_LONG;
  s_DirData* data = new (std::nothrow) s_DirData();
  if (!data) return KEM_ERR_NO_MEMORY;
  std::memcpy(data->path, path, pathLength);
  data->path[pathLength] = '\0';
  std::strcpy(data->pattern, pattern);
  struct stat st;
  if (lstat(data->path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    delete data;
    return KEM_ERR_NOT_FOUND;
  }
  void* handle = nullptr;
  int rc = s_AllocHandle(DIR_SIGNATURE, data, &handle);
  if (rc != 0) {
    delete data;
    return rc;
  }
  *dir = static_cast<KEM_DirHandle>(handle);
  return 0;
}

namespace {

int readNext(s_DirData* data, const char** name, uint32_t* attributes, KEM_FileData_t* fileData) {
  if (!data->stream) {
    DIR* stream = opendir(data->path);
    if (!stream) return MapLastError();
    long longest = fpathconf(dirfd(stream), _PC_NAME_MAX);
    size_t size = (longest > NAME_MAX ? static_cast<size_t>(longest) : NAME_MAX) + 1;
    data->entry = static_cast<char*>(std::malloc(size));
    if (!data->entry) {
      closedir(stream);
      return KEM_ERR_NO_MEMORY;
    }
    data->entrySize = size;
    data->stream = stream;
  }
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(data->stream);
    if (!de) return errno != 0 ? ErrnoToKEMError(errno) : KEM_ERR_END_OF_STREAM;
    if (!dd_match(de->d_name, data->pattern, 0)) continue;
    size_t length = strnlen(de->d_name, data->entrySize - 1);
    std::memcpy(data->entry, de->d_name, length);
    data->entry[length] = '\0';
    if (attributes || fileData) {
      std::string full = std::string(data->path) + "/" + data->entry;
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) return MapLastError();
      if (attributes) *attributes = s_AttribBits(st);
      if (fileData) s_FillFileData(st, fileData);
    }
    *name = data->entry;
    return 0;
  }
}

}  // namespace

extern "C" int KEM_DirRead(KEM_DirHandle dir, const char** name, uint32_t* attributes,
                           KEM_FileData_t* fileData) {
  void* object = nullptr;
  int rc = s_UseHandle(dir, DIR_SIGNATURE, &object);
  if (rc != 0) return rc;
  if (!name) {
    rc = KEM_ERR_INVALID_PARAM;
  } else {
    try {
      rc = readNext(static_cast<s_DirData*>(object), name, attributes, fileData);
    } catch (...) {
      rc = KEM_ERR_NO_MEMORY;
    }
  }
  s_ReleaseHandle(dir);
  return rc;
}

extern "C" int KEM_DirClose(KEM_DirHandle* dir) {
  if (!dir) return KEM_ERR_INVALID_PARAM;
  void* object = nullptr;
  int rc = s_CloseHandle(*dir, DIR_SIGNATURE, &object);
  if (rc != 0) return rc;
  s_DirData* data = static_cast<s_DirData*>(object);
  if (data->stream) closedir(data->stream);
  std::free(data->entry);
  delete data;
  *dir = nullptr;
  return 0;
}
