// Pieces shared by the option, prompt and start-up sources of rvtx, and the
// seams through which the tests drive the start-up.
#ifndef RVTX_CMDLINE_INTERNAL_H
#define RVTX_CMDLINE_INTERNAL_H

#include <stdio.h>

#include <string>
#include <vector>

#include "rvtx/command_line.h"
#include "vantix/error_code.h"

class RemoteLoader;

namespace rvtx_cmdline {

// runtime_error_code of format with its one "%s" replaced by arg.
runtime_error_code formatError(const char* format, const char* arg);
// A new[] copy of a secret (thrown as "Out of memory" when there is none).
char* dupSecret(const char* text);
// Overwrites a secret with zeros, frees it and clears the pointer.
void freeSecret(char*& secret);

// Longest token of a configuration file, in bytes.
constexpr size_t kMaxConfigToken = 511;
// Splits the text of a configuration file into its tokens (see
// config_file.cpp). Throws runtime_error_code for a token that is too long or
// a quote that is never closed.
std::vector<std::string> tokenizeConfig(FILE* in);

// What the start-up needs from a loader, so that the tests can stand in for
// the real one.
class LoaderHandle {
 public:
  virtual ~LoaderHandle() = default;
  // The loader object that getLoader() gives while this handle lives; may be
  // null for a stand-in.
  virtual RemoteLoader* loader() = 0;
  virtual void setPasswords(const char** passwords) = 0;
  virtual void setAsService(bool on) = 0;
  virtual void start() = 0;
};

// The outside world of the start-up.
struct StartupEnv {
  // Remote control of a running instance through its command port.
  void (*sendChangeTraceLevel)(int port, int level, const char* password);
  void (*sendChangeTraceFile)(int port, const char* filename, const char* password);
  void (*sendUnload)(int port, const char* password);
  // Loader makers; each returns a new handle that the start-up deletes.
  LoaderHandle* (*newNativeLoader)(const char* connectionString, int commandPort,
                                   int traceLevel, const char* traceFilename,
                                   const char* moduleName);
  LoaderHandle* (*newJavaLoader)(const char* connectionString, int commandPort, int traceLevel,
                                 const char* traceFilename, const char* className,
                                 int javaDebugPort);
  void (*daemonize)(const char* name);
  // The wait after the passwords are stored and after the loader's start.
  unsigned waitMillis;
};

// The real world: RemoteLoader's client operations, Win32RemoteLoader, the
// Java loader factory point, daemonize() and a 10-second wait.
StartupEnv defaultStartupEnv();

// The Java hosting loader's factory point: the maker the Java hosting code
// registered, or, in a program built without it, runtime_error_code "Java
// drivers are not supported in this build".
LoaderHandle* newJavaLoader(const char* connectionString, int commandPort, int traceLevel,
                            const char* traceFilename, const char* className,
                            int javaDebugPort);

typedef LoaderHandle* (*JavaLoaderMaker)(const char* connectionString, int commandPort,
                                         int traceLevel, const char* traceFilename,
                                         const char* className, int javaDebugPort);
// Called once, while the program starts, by the Java hosting code it links.
void setJavaLoaderMaker(JavaLoaderMaker maker);

// The start-up of rvtxMain with the given world.
int rvtxRun(int argc, char** argv, const StartupEnv& env);

}  // namespace rvtx_cmdline

#endif
