// The pure parts of the loader: checking jar names and turning the settings
// into the path of libjvm.so, the class path and the machine's options.
// Nothing here touches the environment or the machine; the callers pass in
// what they read.
#ifndef ZOLT_SETTINGS_H
#define ZOLT_SETTINGS_H

#include <string>
#include <vector>

namespace zolt {

constexpr const char* kDefaultJavaHome = "/usr/lib/jvm/java-17-openjdk-amd64";
constexpr const char* kDefaultJarDir = "/usr/lib/qel-modules";
// A class path entry that can never hold classes, used when there is no
// other: an empty class path would make the machine search the working folder.
constexpr const char* kEmptyClassPath = "/dev/null";
constexpr size_t kMaxJarName = 4096;

// True for a name that may be registered: not null, not empty, no ':' (the
// class path separator, which would split it into several entries), at most
// kMaxJarName bytes.
bool validJarName(const char* name);

// libjvm.so to open: `library` when set and not empty, else under `javaHome`
// (or the default JDK when that is unset or empty).
std::string jvmLibraryPath(const char* library, const char* javaHome);

// The class path: each jar (relative names under `jarDir`, or the default
// folder when that is unset or empty), then the non-empty entries of
// `extra`, joined with ':'; kEmptyClassPath when nothing is left.
std::string buildClassPath(const std::vector<std::string>& jars,
                           const char* jarDir, const char* extra);

// The white-space separated words of `options` (null gives none).
std::vector<std::string> splitOptions(const char* options);

// True for a port the debug agent can listen on.
bool validDebugPort(int port);

// The option that starts the debug agent on 127.0.0.1:port, not suspended.
std::string debugAgentOption(int port);

}  // namespace zolt

#endif  // ZOLT_SETTINGS_H
