// Binds the Java hosting loader into the program's start-up: `-class`
// drivers run in Win32HybridLoader.
#include "cmdline/cmdline_internal.h"
#include "rvtx/hybrid_loader.h"

namespace {

// Adapts Win32HybridLoader to the LoaderHandle interface and offers it to the start-up before main
// runs. Constructing the static registerJavaLoader passes newJavaLoaderHandle to
// setJavaLoaderMaker; a later call of that function builds a handle on the heap, whose setters and
// start go straight to the loader it holds.
class JavaLoaderHandle : public rvtx_cmdline::LoaderHandle {
 public:
  JavaLoaderHandle(const char* connectionString, int commandPort, int traceLevel,
                   const char* traceFilename, const char* className, int javaDebugPort)
      : loader_(connectionString, commandPort, traceLevel, traceFilename, className,
                javaDebugPort) {}
  // The pointer leads into this handle, so it must not be used once the handle is deleted.
  RemoteLoader* loader() override { return &loader_; }
  void setPasswords(const char** passwords) override { loader_.setPasswords(passwords); }
  void setAsService(bool on) override { loader_.setAsService(on); }
  void start() override { loader_.start(); }

 private:
  Win32HybridLoader loader_;
};

rvtx_cmdline::LoaderHandle* newJavaLoaderHandle(const char* connectionString, int commandPort,
                                                int traceLevel, const char* traceFilename,
                                                const char* className, int javaDebugPort) {
  return new JavaLoaderHandle(connectionString, commandPort, traceLevel, traceFilename,
                              className, javaDebugPort);
}

// Registered before main runs; the start-up reads it afterwards.
struct Register {
  Register() { rvtx_cmdline::setJavaLoaderMaker(&newJavaLoaderHandle); }
} registerJavaLoader;

}  // namespace
