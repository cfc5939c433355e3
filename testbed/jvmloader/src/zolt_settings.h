// The pure parts of the loader: checking jar names and turning the settings
// into the path of libjvm.so, the class path and the machine's options.
// Nothing here touches the environment or the machine; the callers pass in
// what they read.
//
// The stand-in works over the JDK's libjvm.so, opened at run time, never
// linked.
//
// Settings (environment variables, read when the machine is created):
//   ZOLT_JVM_LIBRARY  path of libjvm.so; default $JAVA_HOME/lib/server/libjvm.so
//   JAVA_HOME         default /usr/lib/jvm/java-17-openjdk-amd64
//   ZOLT_JAR_DIR      folder in which jar names without a leading '/' are
//                     found; default /usr/lib/qel-modules
//   ZOLT_CLASSPATH    further class path entries (':'-separated), appended
//                     after the registered jars; empty entries are dropped
//   ZOLT_JVM_OPTIONS  further machine options, separated by white space
//                     (e.g. "-Xcheck:jni -Xmx256m"); they come before the
//                     library's own, so they cannot replace the class path
//
// The class path is always explicit: the registered jars, then
// ZOLT_CLASSPATH; with neither it is "/dev/null", an entry that holds no
// classes, since an empty class path would mean the working folder.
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
