// The module table behind LMLoadModule: loaded libraries by handle, with
// their load counts.
#ifndef DIRSERVER_MODULES_H
#define DIRSERVER_MODULES_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace dirserver {
namespace detail {

class ModuleTable {
 public:
  ~ModuleTable();
  int load(const std::string& path, KEM_ModHandle* out);
  int resolve(KEM_ModHandle module, const char* symbol, void** address);
  int unload(KEM_ModHandle module);
  std::vector<std::string> names();

 private:
  struct Module {
    void* library = nullptr;
    std::string path;
    int count = 0;
    size_t order = 0;
  };
  std::mutex lock_;
  std::map<KEM_ModHandle, std::unique_ptr<Module>> modules_;
  size_t loads_ = 0;
};

}  // namespace detail
}  // namespace dirserver

#endif
