// LMLoadModule, LMResolveName and LMUnloadModuleByHandle: modules are
// shared libraries opened by path (a plain name means "lib<name>.so" in
// the module folder); a handle is the address of the table's record.
#include "modules.h"

#include <dlfcn.h>

#include <algorithm>

namespace dirserver {
namespace detail {
namespace {

// A plain module name: letters, digits, "_", "-" and ".", not starting with
// "." (so it never leaves the module folder).
bool plainName(const std::string& n) {
  // all_of is true for an empty range, so without this test "" would pass and LMLoadModule would
  // look for "/lib.so" in the folder.
  if (n.empty() || n[0] == '.') return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
  });
}

}  // namespace

// Closes each library once, whatever its load count. No lock is taken, so no other thread may
// still be using the table.
ModuleTable::~ModuleTable() {
  for (auto& m : modules_) dlclose(m.second->library);
}

// Keeps one record per path text: loading a path again raises the count and gives back the same
// handle. Two loads and one unload leave the count at 1 and the library open; the second unload
// closes it. *out is written only on success.
int ModuleTable::load(const std::string& path, KEM_ModHandle* out) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& m : modules_) {
    if (m.second->path == path) {
      ++m.second->count;
      *out = m.first;
      return 0;
    }
  }
  // Clears an error left by an earlier call, so that the text read below belongs to this dlopen.
  dlerror();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    traceLine(DDS_TRACE_ENGINE, "%12CModule %s cannot be loaded: %s", path.c_str(),
              why != nullptr ? why : "unknown reason");
    return KEM_ERR_MODULE_NOT_FOUND;
  }
  auto m = std::make_unique<Module>();
  m->library = library;
  m->path = path;
  m->count = 1;
  m->order = ++loads_;
  // Taken before the move, which leaves m null. The record itself stays where it is when its
  // unique_ptr moves into the map, so the address holds as a handle until unload erases it.
  KEM_ModHandle h = reinterpret_cast<KEM_ModHandle>(m.get());
  modules_[h] = std::move(m);
  *out = h;
  return 0;
}

int ModuleTable::resolve(KEM_ModHandle module, const char* symbol, void** address) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = modules_.find(module);
  // The handle is only compared as a key, not followed, so an unknown value gives an error instead
  // of a wild read.
  if (it == modules_.end()) return KEM_ERR_INVALID_HANDLE;
  void* p = dlsym(it->second->library, symbol);
  if (p == nullptr) return KEM_ERR_NO_ENTRY_POINT;
  *address = p;
  return 0;
}

int ModuleTable::unload(KEM_ModHandle module) {
  void* library = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = modules_.find(module);
    if (it == modules_.end()) return KEM_ERR_INVALID_HANDLE;
    if (--it->second->count > 0) return 0;
    library = it->second->library;
    modules_.erase(it);
  }
  // Called with the lock released: dlclose may run the library's finalisers, and one that came
  // back to this table would block on lock_, which is not recursive.
  dlclose(library);
  return 0;
}

std::vector<std::string> ModuleTable::names() {
  std::lock_guard<std::mutex> hold(lock_);
  // The map is sorted by handle, that is by address, so the load order has to be restored from
  // each record's number.
  std::vector<std::pair<size_t, std::string>> byOrder;
  for (auto& m : modules_) byOrder.emplace_back(m.second->order, m.second->path);
  std::sort(byOrder.begin(), byOrder.end());
  std::vector<std::string> out;
  for (auto& p : byOrder) out.push_back(p.second);
  return out;
}

}  // namespace detail
}  // namespace dirserver

using namespace dirserver::detail;

extern "C" int LMLoadModule(KEM_ModHandle caller, uint32_t flags, const char* name,
                            uint32_t reserved, KEM_ModHandle* module) {
  (void)caller;
  (void)reserved;
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  if (name == nullptr || module == nullptr) return KEM_ERR_INVALID_PARAM;
  record("LMLoadModule", std::string(name) + " flags " + std::to_string(flags));
  *module = nullptr;
  std::string n = name;
  std::string path;
  // A name with a slash is used as it stands. With the folder "/m", the plain name "net" becomes
  // "/m/libnet.so".
  if (n.find('/') != std::string::npos) path = n;
  else if (plainName(n)) path = srv->options.moduleFolder + "/lib" + n + ".so";
  else return KEM_ERR_MODULE_NOT_FOUND;
  return srv->modules->load(path, module);
}

extern "C" int LMResolveName(KEM_ModHandle module, const char* symbol, void** address) {
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  if (symbol == nullptr || address == nullptr) return KEM_ERR_INVALID_PARAM;
  record("LMResolveName", symbol);
  *address = nullptr;
  return srv->modules->resolve(module, symbol, address);
}

extern "C" int LMUnloadModuleByHandle(KEM_ModHandle caller, uint32_t flags, KEM_ModHandle module) {
  (void)caller;
  (void)flags;
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  record("LMUnloadModuleByHandle", "");
  return srv->modules->unload(module);
}
