// File attributes, deletion, folder creation and removal, path joining.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file_attrib.h"

namespace kem_internal {
// Turns stat results into attribute bits and file data, and wraps single file system calls. The
// folder reader uses the same two helpers, so both report identical bits for one file state.
uint32_t s_AttribBits(const struct stat& st) {
  uint32_t bits = 0;
  // Only the owner's mode bits count: 0444 is read-only, 0644 is not, nor is 0000.
  if ((st.st_mode & S_IRUSR) && !(st.st_mode & S_IWUSR)) bits |= KEM_ATTR_READONLY;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) bits |= KEM_ATTR_DEVICE;
  return bits;
}

void s_FillFileData(const struct stat& st, KEM_FileData_t* data) {
  data->createTime = static_cast<uint32_t>(st.st_ctime);
  data->lastModTime = static_cast<uint32_t>(st.st_mtime);
  data->size = static_cast<uint64_t>(st.st_size);
}
}  // namespace kem_internal

extern "C" int KEM_FileGetAttrib(const char* path, uint32_t* attributes) {
  if (!path || !attributes) return KEM_ERR_INVALID_PARAM;
  struct stat st;
  // lstat reports on a symbolic link itself; a missing path gives the same code as a null
  // argument.
  if (lstat(path, &st) != 0) return KEM_ERR_INVALID_PARAM;
  *attributes = kem_internal::s_AttribBits(st);
  return 0;
}

extern "C" int KEM_FileDelete(const char* path) {
  if (!path) return KEM_ERR_INVALID_PARAM;
  return unlink(path) == 0 ? 0 : MapLastError();
}

extern "C" int KEM_DirCreate(const char* path) {
  if (!path) return KEM_ERR_INVALID_PARAM;
  return mkdir(path, 0600) == 0 ? 0 : MapLastError();
}

extern "C" int KEM_DirDelete(const char* path) {
  if (!path) return KEM_ERR_INVALID_PARAM;
  return rmdir(path) == 0 ? 0 : MapLastError();
}

extern "C" int KEM_PathBuild(void* /*reserved*/, const char* a, const char* b, const char* c,
                             char* out) {
  if (!a || !b || !c || !out) return KEM_ERR_INVALID_PARAM;
  // n is the full length without the terminator, so n equal to KEM_PATH_MAX is already cut. The
  // caller's buffer must hold KEM_PATH_MAX bytes.
  int n = std::snprintf(out, KEM_PATH_MAX, "%s/%s/%s", a, b, c);
  if (n < 0 || n >= KEM_PATH_MAX) {
    out[0] = '\0';
    return KEM_ERR_NAME_TOO_LONG;
  }
  return 0;
}
