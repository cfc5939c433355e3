// The key parts both sides of the event cache and of the stored shim
// passwords derive their working keys from, and the setting that replaces
// the built-in ones: the file named by the environment variable
// KTDIM_KEY_FILE.
//
// File format (text; see testbed/dirserver/README.md):
//   # a comment; blank lines are ignored
//   cache1 = <28 hex digits>   the first cache key part, 14 bytes
//   cache2 = <30 hex digits>   the second cache key part, 15 bytes
//   shim1 = <40 hex digits>    the first shim password key part, 20 bytes
//   shim2 = <40 hex digits>    the second shim password key part, 20 bytes
// A name left out keeps its built-in value. The file must be a regular file
// owned by the process's user with no permission bits for group or others;
// any other file, line, name or length refuses the whole file.
//
// C++ only; header-only; the functions keep no state and may be called from
// any thread. Callers wipe the parts when done (KTWipeKeyParts).
#ifndef DIRAPI_KEY_PARTS_H
#define DIRAPI_KEY_PARTS_H

#ifdef __cplusplus

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The four key parts.
struct KTKeyParts {
  unsigned char cache1[14];  // cache key part 1 (counted with a terminating zero)
  unsigned char cache2[15];  // cache key part 2 (counted with a terminating zero)
  unsigned char shim1[20];   // shim password key part 1
  unsigned char shim2[20];   // shim password key part 2
};

// The environment variable that names the key file.
#define KTDIM_KEY_FILE_VARIABLE "KTDIM_KEY_FILE"

// The built-in key parts, used when KTDIM_KEY_FILE is not set.
inline KTKeyParts KTBuiltInKeyParts() {
  KTKeyParts k;
  std::memcpy(k.cache1, "VantixKVQ-one", 14);   // 13 characters and the zero
  std::memcpy(k.cache2, "VantixKVQ-two!", 15);  // 14 characters and the zero
  std::memcpy(k.shim1, "VantixShimAuth-part1", 20);
  std::memcpy(k.shim2, "VantixShimAuth-part2", 20);
  return k;
}

// Overwrites the parts with zeros.
inline void KTWipeKeyParts(KTKeyParts* k) {
  volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(k);
  for (size_t i = 0; i < sizeof *k; ++i) p[i] = 0;
}

// The key parts in force: the built-in ones, replaced by those of the file
// KTDIM_KEY_FILE names when it is set (and not empty). 0, or -1 with the
// reason in *why (when given) and *out holding nothing usable.
inline int KTLoadKeyParts(KTKeyParts* out, std::string* why = nullptr) {
  auto refuse = [&](const std::string& reason) {
    KTWipeKeyParts(out);
    if (why != nullptr) *why = reason;
    return -1;
  };
  *out = KTBuiltInKeyParts();
  const char* path = std::getenv(KTDIM_KEY_FILE_VARIABLE);
  if (path == nullptr || path[0] == 0) return 0;
  std::FILE* f = std::fopen(path, "re");
  if (f == nullptr) return refuse(std::string("cannot open the key file ") + path);
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    std::fclose(f);
    return refuse(std::string("the key file ") + path +
                  " must be a regular file of this user, readable by no one else");
  }
  char line[512];
  int number = 0;
  int rc = 0;
  std::string reason;
  // The texts of a line hold key material: wiped when the line is done.
  struct Wipe {
    std::string* s[3];
    ~Wipe() {
      for (std::string* t : s) {
        t->resize(t->capacity());  // the bytes a shorter text left behind too
        for (char& c : *t) *static_cast<volatile char*>(&c) = 0;
      }
    }
  };
  while (rc == 0 && std::fgets(line, sizeof line, f) != nullptr) {
    ++number;
    std::string l(line), name, hex;
    Wipe wipe{{&l, &name, &hex}};
    if (!l.empty() && l.back() != '\n' && !std::feof(f)) {
      rc = -1;
      reason = "line " + std::to_string(number) + " is too long";
      break;
    }
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
      l.pop_back();
    size_t first = l.find_first_not_of(" \t");
    if (first == std::string::npos || l[first] == '#') continue;
    size_t eq = l.find('=');
    name = eq == std::string::npos ? "" : l.substr(first, eq - first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    hex = eq == std::string::npos ? "" : l.substr(eq + 1);
    hex.erase(0, hex.find_first_not_of(" \t"));  // npos: all blanks, all go
    unsigned char* target = nullptr;
    size_t size = 0;
    if (name == "cache1") target = out->cache1, size = sizeof out->cache1;
    else if (name == "cache2") target = out->cache2, size = sizeof out->cache2;
    else if (name == "shim1") target = out->shim1, size = sizeof out->shim1;
    else if (name == "shim2") target = out->shim2, size = sizeof out->shim2;
    if (target == nullptr || hex.size() != size * 2) {
      rc = -1;
      reason = "line " + std::to_string(number) + " is not a key part of the right length";
      break;
    }
    for (size_t i = 0; i < size && rc == 0; ++i) {
      int v = 0;
      for (int d = 0; d < 2; ++d) {
        char c = hex[i * 2 + static_cast<size_t>(d)];
        int n = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                               : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (n < 0) {
          rc = -1;
          reason = "line " + std::to_string(number) + " holds a character that is not hex";
          break;
        }
        v = v * 16 + n;
      }
      target[i] = static_cast<unsigned char>(v);
    }
  }
  volatile char* p = line;
  for (size_t i = 0; i < sizeof line; ++i) p[i] = 0;
  std::fclose(f);
  if (rc != 0) return refuse("the key file " + std::string(path) + ": " + reason);
  return 0;
}

#endif  // __cplusplus

#endif
