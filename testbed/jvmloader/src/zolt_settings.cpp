/*
 * Turns settings, handed over as C strings that may be null, into the strings the loader starts
 * the machine with. An empty setting counts as unset throughout. Results are copies, so none
 * points into the environment's storage. The functions share no state and need no order among
 * themselves.
 */
#include "zolt_settings.h"

#include <cstring>

namespace zolt {

bool validJarName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  // Reads at most one byte past the limit: 4096 bytes pass, and 4097 already means too long.
  size_t len = strnlen(name, kMaxJarName + 1);
  if (len > kMaxJarName) return false;
  return std::memchr(name, ':', len) == nullptr;
}

std::string jvmLibraryPath(const char* library, const char* javaHome) {
  if (library != nullptr && library[0] != '\0') return library;
  // Trailing slashes go, so "/opt/jdk//" gives "/opt/jdk/lib/server/libjvm.so".
  std::string home = (javaHome != nullptr && javaHome[0] != '\0') ? javaHome : kDefaultJavaHome;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/lib/server/libjvm.so";
}

std::string buildClassPath(const std::vector<std::string>& jars,
                           const char* jarDir, const char* extra) {
  std::string dir = (jarDir != nullptr && jarDir[0] != '\0') ? jarDir : kDefaultJarDir;
  // The fallback above keeps dir non-empty, which back() requires.
  if (dir.back() != '/') dir += '/';

  std::string path;
  auto append = [&path](const std::string& entry) {
    if (!path.empty()) path += ':';
    path += entry;
  };
  for (const std::string& jar : jars) {
    if (jar.empty()) continue;  // never registered; an empty entry would mean "."
    append(jar[0] == '/' ? jar : dir + jar);
  }
  if (extra != nullptr) {
    const char* p = extra;
    while (true) {
      const char* end = std::strchr(p, ':');
      size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
      // "a::b:" adds only a and b.
      if (len > 0) append(std::string(p, len));
      if (end == nullptr) break;
      p = end + 1;
    }
  }
  return path.empty() ? kEmptyClassPath : path;
}

std::vector<std::string> splitOptions(const char* options) {
  std::vector<std::string> words;
  if (options == nullptr) return words;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  const char* p = options;
  while (*p != '\0') {
    while (*p != '\0' && isSpace(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !isSpace(*p)) ++p;
    // Trailing white space leaves p at start, so no empty option is added. Quotes have no special
    // meaning.
    if (p > start) words.emplace_back(start, p);
  }
  return words;
}

bool validDebugPort(int port) { return port >= 1 && port <= 65535; }

std::string debugAgentOption(int port) {
  // The port is not checked here; getJvm calls validDebugPort first.
  return "-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=127.0.0.1:" +
         std::to_string(port);
}

}  // namespace zolt
