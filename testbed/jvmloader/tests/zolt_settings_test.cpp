// Jar names, class path, library path and option words, without a machine.

#include "zolt_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how zolt turns raw settings into what a machine is started with. Each setting is handed
// in as an argument, with null for one that is absent. The tests walk tables of inputs and
// expected results, and since the checks are EXPECT, one wrong row does not hide the rows after
// it.
TEST(ZoltJarName, AcceptsPlainNamesOnly) {
  // Both strings must outlive rows, which keeps only their c_str() pointers; they sit on either
  // side of the length limit.
  const std::string longest(zolt::kMaxJarName, 'j');
  const std::string tooLong(zolt::kMaxJarName + 1, 'j');
  struct Row {
    const char* name;
    bool valid;
  } rows[] = {
      {"vantix.jar", true},
      {"/opt/jars/zekl1.2_dom.jar", true},
      {"sub/x.jar", true},
      {longest.c_str(), true},
      {nullptr, false},
      {"", false},
      {"a.jar:b.jar", false},  // would put two entries on the class path
      {":", false},
      {"x.jar:", false},       // an empty entry means the working folder
      {tooLong.c_str(), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(zolt::validJarName(row.name), row.valid) << (row.name ? row.name : "(null)");
  }
}

// Relative names get the jar folder in front and absolute ones stay as they are; extra entries
// follow the jars. In "::/x/c.jar::/y:" only /x/c.jar and /y survive the split at colons. With no
// entry left the result is /dev/null, because an empty class path would mean the working folder.
TEST(ZoltClassPath, IsAlwaysExplicit) {
  struct Row {
    std::vector<std::string> jars;
    const char* jarDir;
    const char* extra;
    std::string expected;
  } rows[] = {
      {{"a.jar", "/abs/b.jar"}, "/lib/jars", nullptr, "/lib/jars/a.jar:/abs/b.jar"},
      {{"a.jar"}, "/lib/jars/", nullptr, "/lib/jars/a.jar"},
      {{"a.jar"}, nullptr, nullptr, "/usr/lib/qel-modules/a.jar"},
      {{"a.jar"}, "", nullptr, "/usr/lib/qel-modules/a.jar"},
      {{"a.jar"}, "/j", "/x/c.jar", "/j/a.jar:/x/c.jar"},
      // Empty entries would each add the working folder: they are dropped.
      {{"a.jar"}, "/j", "::/x/c.jar::/y:", "/j/a.jar:/x/c.jar:/y"},
      {{}, "/j", "/x/c.jar", "/x/c.jar"},
      {{}, "/j", nullptr, "/dev/null"},
      {{}, "/j", ":::", "/dev/null"},
      {{""}, "/j", "", "/dev/null"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(zolt::buildClassPath(row.jars, row.jarDir, row.extra), row.expected)
        << "extra=" << (row.extra ? row.extra : "(null)");
  }
}

// An explicit library wins over the Java home, and an empty string counts as absent for both.
TEST(ZoltLibraryPath, FollowsTheSettings) {
  struct Row {
    const char* library;
    const char* javaHome;
    const char* expected;
  } rows[] = {
      {"/x/libjvm.so", "/ignored", "/x/libjvm.so"},
      {nullptr, "/opt/jdk", "/opt/jdk/lib/server/libjvm.so"},
      {"", "/opt/jdk/", "/opt/jdk/lib/server/libjvm.so"},
      {nullptr, nullptr, "/usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so"},
      {nullptr, "", "/usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(zolt::jvmLibraryPath(row.library, row.javaHome), row.expected);
  }
}

TEST(ZoltOptions, SplitOnWhiteSpace) {
  struct Row {
    const char* text;
    std::vector<std::string> words;
  } rows[] = {
      {nullptr, {}},
      {"", {}},
      {" \t\n ", {}},
      {"-Xcheck:jni", {"-Xcheck:jni"}},
      {"  -Xcheck:jni\t-Xmx64m \n-Dk=v  ", {"-Xcheck:jni", "-Xmx64m", "-Dk=v"}},
  };
  // Comparing whole vectors also catches empty words, which the doubled separators in the last row
  // could produce.
  for (const Row& row : rows) {
    EXPECT_EQ(zolt::splitOptions(row.text), row.words) << (row.text ? row.text : "(null)");
  }
}

TEST(ZoltDebug, ListensOnLoopbackOnly) {
  // With suspend=n the machine starts without waiting for a debugger.
  EXPECT_EQ(zolt::debugAgentOption(8000),
            "-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=127.0.0.1:8000");
  struct Row {
    int port;
    bool valid;
  } rows[] = {{1, true}, {8000, true}, {65535, true}, {0, false}, {-1, false}, {65536, false}};
  for (const Row& row : rows) EXPECT_EQ(zolt::validDebugPort(row.port), row.valid) << row.port;
}

}  // namespace
