// What the module's fuzz targets share: the server stand-in in the fuzzing
// process with its data in a scratch folder, the module's handle and
// context as its life cycle leaves them, and the library session.
#ifndef KTDIM_FUZZ_FUZZ_SERVER_H
#define KTDIM_FUZZ_FUZZ_SERVER_H

#include <stdlib.h>

#include <string>

#include "crypto/zrs.h"
#include "dirapi/client.h"
#include "dirapi/server.h"
#include "dirserver/dirserver.h"
#include "ktdim/ktdim.h"

namespace ktdimfuzz {

// Makes a scratch folder from `pattern` (ending in "XXXXXX"), sets the
// module's handle and opens the library session; aborts on failure.
inline std::string setUp(std::string pattern) {
  static int moduleToken = 0;
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  KTEModuleHandle = reinterpret_cast<KEM_ModHandle>(&moduleToken);
  if (ZRS_Init(&KTEModuleHandle) != 0) abort();
  return pattern;
}

// Starts the server on `folder` with a fixed clock, the tree name and the
// module context; aborts on failure.
inline void startServer(const std::string& folder) {
  dirserver::Options options;
  options.dataFolder = folder;
  std::string why;
  if (dirserver::start(options, &why) != 0) abort();
  dirserver::setClock(1000000000);
  if (DDSGetServerInfo(nullptr, KTTreeName, nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
      DDCCreateContext(KTEModuleHandle, &KTIMContext) != 0)
    abort();
}

inline void stopServer() {
  DDCFreeContext(KTIMContext);
  KTIMContext = DDC_NO_CONTEXT;
  dirserver::stop();
}

}  // namespace ktdimfuzz

#endif
