// The start-up's real world: the loader classes, the command-port client,
// daemonize() and the 10-second wait.
#include "cmdline/cmdline_internal.h"
#include "rvtx/command_line.h"
#include "rvtx/remote_loader.h"

namespace rvtx_cmdline {

namespace {

// A native driver shim's loader.
class NativeLoaderHandle : public LoaderHandle {
 public:
  NativeLoaderHandle(const char* connectionString, int commandPort, int traceLevel,
                     const char* traceFilename, const char* moduleName)
      : loader_(connectionString, commandPort, traceLevel, traceFilename, moduleName) {}
  RemoteLoader* loader() override { return &loader_; }
  void setPasswords(const char** passwords) override { loader_.setPasswords(passwords); }
  void setAsService(bool on) override { loader_.setAsService(on); }
  void start() override { loader_.start(); }

 private:
  Win32RemoteLoader loader_;
};

LoaderHandle* newNativeLoader(const char* connectionString, int commandPort, int traceLevel,
                              const char* traceFilename, const char* moduleName) {
  return new NativeLoaderHandle(connectionString, commandPort, traceLevel, traceFilename,
                                moduleName);
}

}  // namespace

namespace {
JavaLoaderMaker javaLoaderMaker = nullptr;  // set before main runs, read after
}  // namespace

void setJavaLoaderMaker(JavaLoaderMaker maker) { javaLoaderMaker = maker; }

// Java drivers are hosted by a loader that runs a Java virtual machine; the
// program registers its maker when it links the Java hosting code.
LoaderHandle* newJavaLoader(const char* connectionString, int commandPort, int traceLevel,
                            const char* traceFilename, const char* className, int javaDebugPort) {
  if (javaLoaderMaker == nullptr) {
    throw runtime_error_code("Java drivers are not supported in this build");
  }
  return javaLoaderMaker(connectionString, commandPort, traceLevel, traceFilename, className,
                         javaDebugPort);
}

StartupEnv defaultStartupEnv() {
  // The command password prompt reads standard input, as the other prompts.
  RemoteLoader::setPasswordPrompt(&EnterPasswordDlg::getPassword);
  StartupEnv env;
  env.sendChangeTraceLevel = &RemoteLoader::sendChangeTraceLevel;
  env.sendChangeTraceFile = &RemoteLoader::sendChangeTraceFile;
  env.sendUnload = &RemoteLoader::sendUnload;
  env.newNativeLoader = &newNativeLoader;
  env.newJavaLoader = &newJavaLoader;
  env.daemonize = &daemonize;
  env.waitMillis = 10000;
  return env;
}

}  // namespace rvtx_cmdline
