// dirserverd: the directory server stand-in as a process. It opens the
// store, loads one module through the module manager, calls its
// module_init, turns the changes other processes (dirctl) make into events
// and cache transactions, and on SIGTERM or SIGINT calls module_exit,
// unloads the module and exits with 0.
//
//   dirserverd --store FILE --data FOLDER --modules FOLDER [--poll MS]
//              [--trace] MODULE.so
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dirapi/dirapi.h"
#include "dirserver/dirserver.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: dirserverd --store FILE --data FOLDER --modules FOLDER [--poll MS] [--trace] "
               "MODULE.so\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT wait for the main thread; every other thread
  // inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  dirserver::Options options;
  options.pollMs = 100;
  options.storePath.clear();
  std::string module;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string poll;
    if (a == "--store" && next(&options.storePath)) continue;
    if (a == "--data" && next(&options.dataFolder)) continue;
    if (a == "--modules" && next(&options.moduleFolder)) continue;
    if (a == "--poll" && next(&poll)) {
      options.pollMs = std::atoi(poll.c_str());
      if (options.pollMs <= 0) return usage();
      continue;
    }
    if (a == "--trace") {
      options.traceToStderr = true;
      continue;
    }
    if (!a.empty() && a[0] != '-' && module.empty()) {
      module = a;
      continue;
    }
    return usage();
  }
  if (options.storePath.empty() || options.dataFolder.empty() || options.moduleFolder.empty() ||
      module.empty())
    return usage();

  std::string why;
  if (int rc = dirserver::start(options, &why)) {
    std::fprintf(stderr, "dirserverd: cannot start (%d): %s\n", rc, why.c_str());
    return 1;
  }
  if (module.find('/') == std::string::npos) module = "./" + module;
  KEM_ModHandle handle = nullptr;
  void* init = nullptr;
  void* exitFn = nullptr;
  int rc = LMLoadModule(nullptr, 0, module.c_str(), 0, &handle);
  if (rc == 0) rc = LMResolveName(handle, "module_init", &init);
  if (rc == 0) rc = LMResolveName(handle, "module_exit", &exitFn);
  if (rc == 0) rc = reinterpret_cast<DDSModuleInit>(init)(handle);
  if (rc != 0) {
    std::fprintf(stderr, "dirserverd: the module %s did not start (%d)\n", module.c_str(), rc);
    if (handle != nullptr) {
      dirserver::waitForWork();
      LMUnloadModuleByHandle(nullptr, 0, handle);
    }
    dirserver::stop();
    return 1;
  }
  std::printf("dirserverd: ready\n");
  std::fflush(stdout);

  int caught = 0;
  while (sigwait(&stopSignals, &caught) != 0) {
  }
  std::printf("dirserverd: stopping on signal %d\n", caught);
  std::fflush(stdout);
  reinterpret_cast<DDSModuleExit>(exitFn)();
  dirserver::waitForWork();  // nothing of the module may run once it is unloaded
  LMUnloadModuleByHandle(nullptr, 0, handle);
  dirserver::stop();
  std::printf("dirserverd: stopped\n");
  return 0;
}
