// The stream factory, connection-string key look-up and the error check.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/kem.h"
#include "rvtx/kem_handles.h"
#include "rvtx/lmutex_hold.h"
#include "rvtx/socket_stream.h"
#include "rvtx/stream_errors.h"
#include "rvtx/stream_interface.h"
#include "vantix/tstring.h"

namespace {

// Entry names of a stream module, in the order they are tried.
const char* const kEntryNames[] = {"_CreateStream@0", "_CreateStream", "CreateStream"};

// Largest error text fetched from a stream, whatever size it reports.
const int kMaxErrorText = 64 * 1024;

KEM_LMutexHandle factoryGate = nullptr;
std::mutex factoryGateCreation;  // makes the gate's creation itself safe

// Modules loaded so far and their entries; they stay loaded for the life of
// the process. Guarded by factoryGate.
std::map<kcstring, CreateStreamFunc>& factoryMap() {
  static std::map<kcstring, CreateStreamFunc>* map = new std::map<kcstring, CreateStreamFunc>;
  return *map;
}

// A module load failure: the text of the failure.
struct ModuleError {
  std::string text;
};

std::string loadErrorText(const char* call, int err, const std::string& detail) {
  char head[128];
  if (err != 0) {
    std::snprintf(head, sizeof head, "Error loading stream module: %s: %u ", call,
                  static_cast<unsigned>(err));
  } else {
    std::snprintf(head, sizeof head, "Error loading stream module: %s", call);
  }
  return std::string(head) + "\n" + detail;
}

// Opens the module and finds its entry. Called under factoryGate.
CreateStreamFunc loadModule(const char* path) {
  errno = 0;
  LibraryHandle lib(dlopen(path, RTLD_LAZY));  // closed again unless its entry is found
  if (!lib) throw ModuleError{loadErrorText("LoadLibrary()", errno, path)};
  for (const char* name : kEntryNames) {
    void* entry = dlsym(lib.get(), name);
    if (entry != nullptr) {
      lib.release();  // stays loaded for the life of the process
      return reinterpret_cast<CreateStreamFunc>(entry);
    }
  }
  const int err = errno;
  lib.reset();
  std::string names;
  for (const char* name : kEntryNames) {
    if (!names.empty()) names += " or ";
    names += name;
  }
  throw ModuleError{loadErrorText("dlsym()", err, names)};
}

// The module's entry, loading the module the first time.
CreateStreamFunc moduleEntry(const char* path) {
  StreamInterface_factoryInit();
  LMutexHold hold(factoryGate);
  if (hold.failed()) throw kem_error_code(KEM_ERR_INVALID_HANDLE);
  kcstring key(path);
  auto found = factoryMap().find(key);
  if (found != factoryMap().end()) return found->second;
  CreateStreamFunc entry = loadModule(path);
  factoryMap()[key] = entry;
  return entry;
}

}  // namespace

char* StreamInterface::parseParm(const char* connStr, const char* key) {
  if (connStr == nullptr || key == nullptr || key[0] == 0) return nullptr;
  const std::string pattern = std::string(key) + "=";
  const char* at = connStr;
  const char* value = nullptr;
  while ((at = std::strstr(at, pattern.c_str())) != nullptr) {
    if (at == connStr || at[-1] == ' ' || at[-1] == '\t') {
      value = at + pattern.size();
      break;
    }
    at += 1;
  }
  if (value == nullptr) return nullptr;
  const char* end;
  if (*value == '\'' || *value == '"') {
    const char quote = *value++;
    end = std::strchr(value, quote);
    if (end == nullptr) end = value + std::strlen(value);
  } else {
    end = value + std::strcspn(value, " \t");
  }
  const size_t len = static_cast<size_t>(end - value);
  char* result = new (std::nothrow) char[len + 1];
  if (result == nullptr) return nullptr;
  std::memcpy(result, value, len);
  result[len] = 0;
  return result;
}

void StreamInterface_factoryInit() {
  std::lock_guard<std::mutex> lock(factoryGateCreation);
  if (factoryGate == nullptr) factoryGate = KemLMutex().release();
}

void StreamInterface_factoryCleanup() {
  std::lock_guard<std::mutex> lock(factoryGateCreation);
  if (factoryGate != nullptr) KEM_LMutexDestroy(&factoryGate);
  factoryGate = nullptr;
}

StreamInterface* StreamInterface_factory(const char* connStr) {
  char* module = StreamInterface::parseParm(connStr, "module");
  if (module == nullptr) {
    SocketStream::initialize();
    return new SocketStream;
  }
  std::string path(module);
  delete[] module;
  StreamInterface* stream = nullptr;
  try {
    CreateStreamFunc entry = moduleEntry(path.c_str());
    stream = entry();
  } catch (const ModuleError& e) {
    throw connection_config_error(-1, e.text.c_str());
  } catch (...) {
    throw connection_config_error(-1, "Error loading stream module");
  }
  // A module that makes no stream would only crash its caller later.
  if (stream == nullptr) throw connection_config_error(-1, "Error loading stream module");
  return stream;
}

void StreamInterface_destroy(StreamInterface* stream) noexcept {
  if (stream == nullptr) return;
  // A stream of this program goes as what it is; a module's stream through
  // its own destroy(), which frees it where it was made.
  if (SocketStream* socket = dynamic_cast<SocketStream*>(stream)) {
    delete socket;
    return;
  }
  stream->destroy();
}

void StreamInterface_checkError(int code, StreamInterface* stream) {
  if (code == 0 || stream == nullptr) return;
  int size = stream->getErrorText(code, nullptr, 0);
  if (size < 1024) size = 1024;
  if (size > kMaxErrorText) size = kMaxErrorText;
  std::vector<char> text(static_cast<size_t>(size), 0);
  stream->getErrorText(code, text.data(), size);
  text[static_cast<size_t>(size) - 1] = 0;  // an outside module may not terminate it
  if (stream->isConfigError(code)) throw connection_config_error(code, text.data());
  throw connection_error_code(code, text.data());
}
