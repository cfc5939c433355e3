// Modules described by libtool description files (".la"), loaded by name
// from the default module folder or the folders of LD_LIBRARY_PATH,
// reference counted and reached through verified handles. The main program's
// module handle is its process id.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "handle_table.h"

using namespace kem_internal;

namespace {

struct s_ModuleEntry {
  s_ModuleEntry* next;
  s_ModuleEntry* previous;
  char* loadName;        // the name given to KEM_ModLoad
  void* sharedObject;    // the dynamic loader's handle
  int refCount;
  KEM_ModHandle handle;  // the handle-table entry standing for the record
};

// Guards the list, the reference counts, symbol look-ups and record changes.
// Never held while a shared object is opened or closed: its constructors and
// destructors may load or unload further modules.
pthread_mutex_t modMutex = PTHREAD_MUTEX_INITIALIZER;
s_ModuleEntry* dlModuleList = nullptr;  // head of a circular list

class ModLock {
 public:
  ModLock() { pthread_mutex_lock(&modMutex); }
  ~ModLock() { pthread_mutex_unlock(&modMutex); }
  ModLock(const ModLock&) = delete;
  ModLock& operator=(const ModLock&) = delete;
};

uintptr_t mainHandleValue() { return static_cast<uintptr_t>(static_cast<uint32_t>(getpid())); }

// The whole value is compared: on a 64-bit build the low half of an entry's
// address could equal the process id.
bool isMainHandle(KEM_ModHandle module) {
  return reinterpret_cast<uintptr_t>(module) == mainHandleValue();
}

// The first record whose load name contains `pattern`; modMutex held.
s_ModuleEntry* kemSearchList(const char* pattern) {
  s_ModuleEntry* e = dlModuleList;
  if (!e) return nullptr;
  do {
    if (std::strstr(e->loadName, pattern)) return e;
    e = e->next;
  } while (e != dlModuleList);
  return nullptr;
}

void appendRecord(s_ModuleEntry* e) {
  if (!dlModuleList) {
    e->next = e->previous = e;
    dlModuleList = e;
    return;
  }
  s_ModuleEntry* tail = dlModuleList->previous;
  e->previous = tail;
  e->next = dlModuleList;
  tail->next = e;
  dlModuleList->previous = e;
}

void unlinkRecord(s_ModuleEntry* e) {
  if (e->next == e) {
    dlModuleList = nullptr;
  } else {
    e->previous->next = e->next;
    e->next->previous = e->previous;
    if (dlModuleList == e) dlModuleList = e->next;
  }
  e->next = e->previous = nullptr;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The shared-object file name of a description file: the text between the
// first two single quotes of its first line that begins with "dlname".
int kemGetModuleName(const char* laPath, std::string& out) {
  FILE* f = std::fopen(laPath, "r");
  if (!f) return KEM_ERR_INVALID_MODULE;
  char line[4096];
  bool atLineStart = true;
  int rc = KEM_ERR_INVALID_MODULE;
  while (std::fgets(line, sizeof line, f)) {
    size_t length = std::strlen(line);
    bool complete = length > 0 && line[length - 1] == '\n';
    if (atLineStart && std::strncmp(line, "dlname", 6) == 0) {
      const char* first = std::strchr(line, '\'');
      const char* second = first ? std::strchr(first + 1, '\'') : nullptr;
      // The value is a bare file name next to the description file.
      if (second && second > first + 1 &&
          std::memchr(first + 1, '/', static_cast<size_t>(second - first - 1)) == nullptr) {
        out.assign(first + 1, second);
        rc = 0;
      }
      break;
    }
    atLineStart = complete;
  }
  std::fclose(f);
  return rc;
}

// Finds the description file of `name`; -5988 when there is none.
int findDescription(const char* name, std::string& path) {
  const char* dot = std::strrchr(name, '.');
  if (dot) {
    if (std::strcmp(dot, ".la") != 0) return KEM_ERR_INVALID_MODULE;
    path = name;
    return 0;
  }
  path = std::string(KEM_MODULE_FOLDER) + "lib" + name + ".la";
  if (fileExists(path)) return 0;
  const char* list = std::getenv("LD_LIBRARY_PATH");
  if (!list) return KEM_ERR_INVALID_MODULE;
  std::string folders(list);
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry would name the root folder; it is skipped.
    if (end > start) {
      path = folders.substr(start, end - start) + "/lib" + name + ".la";
      if (fileExists(path)) return 0;
    }
    start = end + 1;
  }
  return KEM_ERR_INVALID_MODULE;
}

int loadModule(const char* name, KEM_ModHandle* module) {
  std::string laPath;
  int rc = findDescription(name, laPath);
  if (rc != 0) return rc;
  struct stat st;
  if (stat(laPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return KEM_ERR_INVALID_MODULE;

  std::string soName;
  {
    ModLock lock;
    if (s_ModuleEntry* e = kemSearchList(name)) {
      ++e->refCount;
      *module = e->handle;
      return 0;
    }
    rc = kemGetModuleName(laPath.c_str(), soName);
    if (rc != 0) return rc;
  }
  // The shared object lies next to its description file.
  size_t slash = laPath.rfind('/');
  std::string soPath = (slash == std::string::npos ? std::string("./") : laPath.substr(0, slash + 1)) + soName;
  void* so = dlopen(soPath.c_str(), RTLD_LAZY);
  if (!so) {
    const char* error = dlerror();
    if (error) std::fprintf(stderr, "Loader Failed: %s\n", error);
    return KEM_ERR_INVALID_PARAM;
  }

  s_ModuleEntry* e = nullptr;
  {
    ModLock lock;
    // Another thread may have loaded the same module meanwhile: count it
    // there rather than recording it twice.
    if (s_ModuleEntry* other = kemSearchList(name)) {
      ++other->refCount;
      *module = other->handle;
      rc = 1;
    } else {
      e = new (std::nothrow) s_ModuleEntry();
      char* copy = e ? strdup(name) : nullptr;
      void* handle = nullptr;
      rc = copy ? s_AllocHandle(MODHANDLE_SIGNATURE, e, &handle) : KEM_ERR_NO_MEMORY;
      if (rc == 0) {
        e->loadName = copy;
        e->sharedObject = so;
        e->refCount = 1;
        e->handle = static_cast<KEM_ModHandle>(handle);
        appendRecord(e);
        *module = e->handle;
        return 0;
      }
      std::free(copy);
      delete e;
    }
  }
  dlclose(so);
  return rc == 1 ? 0 : rc;
}

}  // namespace

namespace kem_internal {
void s_ModInit() {
  ModLock lock;
  // Records of an earlier start-up are dropped; their shared objects stay
  // open, since addresses taken from them may still be in use.
  while (dlModuleList) {
    s_ModuleEntry* e = dlModuleList;
    unlinkRecord(e);
    std::free(e->loadName);
    delete e;
  }
}
}  // namespace kem_internal

extern "C" int KEM_ModLoad(const char* name, KEM_ModHandle* module) {
  if (!name || !module || !*name) return KEM_ERR_INVALID_PARAM;
  *module = nullptr;
  if (!s_Started()) return KEM_ERR_NOT_INITIALIZED;
  try {
    return loadModule(name, module);
  } catch (...) {
    return KEM_ERR_NO_MEMORY;
  }
}

extern "C" int KEM_ModUnload(KEM_ModHandle module) {
  if (isMainHandle(module)) return KEM_ERR_INVALID_HANDLE;
  void* so = nullptr;
  s_ModuleEntry* gone = nullptr;
  {
    ModLock lock;
    void* object = nullptr;
    int rc = s_UseHandle(module, MODHANDLE_SIGNATURE, &object);
    if (rc != 0) return rc;
    s_ReleaseHandle(module);
    s_ModuleEntry* e = static_cast<s_ModuleEntry*>(object);
    if (--e->refCount > 0) return 0;
    unlinkRecord(e);
    s_CloseHandle(module, MODHANDLE_SIGNATURE, nullptr);
    so = e->sharedObject;
    gone = e;
  }
  std::free(gone->loadName);
  delete gone;
  return dlclose(so) == 0 ? 0 : KEM_ERR_INVALID_HANDLE;
}

extern "C" int KEM_ModResolveSym(KEM_ModHandle module, const char* symbol, void** address) {
  if (!address) return KEM_ERR_INVALID_PARAM;
  *address = nullptr;
  if (isMainHandle(module)) return KEM_ERR_INVALID_HANDLE;
  if (!symbol) return KEM_ERR_INVALID_PARAM;
  ModLock lock;
  void* object = nullptr;
  int rc = s_UseHandle(module, MODHANDLE_SIGNATURE, &object);
  if (rc != 0) return rc;
  void* found = dlsym(static_cast<s_ModuleEntry*>(object)->sharedObject, symbol);
  s_ReleaseHandle(module);
  if (!found) return KEM_ERR_INVALID_PARAM;
  *address = found;
  return 0;
}

extern "C" int KEM_ModUnResolveSym(KEM_ModHandle /*module*/, const char* /*symbol*/) { return 0; }

extern "C" int KEM_ModGetHandle(const char* name, KEM_ModHandle* module) {
  if (!module) return KEM_ERR_INVALID_PARAM;
  if (!name) {
    *module = reinterpret_cast<KEM_ModHandle>(mainHandleValue());
    return 0;
  }
  ModLock lock;
  s_ModuleEntry* e = kemSearchList(name);
  *module = e ? e->handle : nullptr;
  return e ? 0 : KEM_ERR_INVALID_HANDLE;
}

extern "C" int KEM_ModValidateHandle(KEM_ModHandle module) {
  if (isMainHandle(module)) return KEM_ERR_INVALID_HANDLE;
  int rc = s_UseHandle(module, MODHANDLE_SIGNATURE, nullptr);
  if (rc == 0) s_ReleaseHandle(module);
  return rc;
}

extern "C" int KEM_ModGetFullPath(KEM_ModHandle module, char* buffer, size_t size) {
  if (!buffer) return KEM_ERR_INVALID_PARAM;
  auto copyOut = [buffer, size](const char* text) {
    size_t length = std::strlen(text);
    if (length >= size) return KEM_ERR_NO_MEMORY;
    std::memcpy(buffer, text, length + 1);
    return 0;
  };
  if (isMainHandle(module)) return copyOut(KEM_MODULE_FOLDER);
  ModLock lock;
  void* object = nullptr;
  int rc = s_UseHandle(module, MODHANDLE_SIGNATURE, &object);
  if (rc != 0) return rc;
  rc = copyOut(static_cast<s_ModuleEntry*>(object)->loadName);
  s_ReleaseHandle(module);
  return rc;
}

extern "C" int KEM_ModValidateName(const char* name, size_t maxLength, char* buffer) {
  if (!name || !buffer) return KEM_ERR_INVALID_PARAM;
  size_t length = maxLength == SIZE_MAX ? std::strlen(name) : strnlen(name, maxLength + 1);
  if (length > maxLength) return KEM_ERR_NO_MEMORY;
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  return 0;
}
