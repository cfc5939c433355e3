// The start-up: the order of its steps with a stand-in loader, bad options
// and their exit status, RVTX_PATH, the background start (daemonize), and
// the built program itself.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/cmdline_internal.h"
#include "cmdline_test_support.h"
#include "rvtx_program.h"
#include "rvtx/command_line.h"
#include "testsupport/ports.h"

using cmdline_test::Args;
using cmdline_test::ChildResult;
using cmdline_test::fileExists;
using cmdline_test::readFile;
using cmdline_test::runInChild;
using cmdline_test::TempDir;
using cmdline_test::writeFile;

namespace {

// The stand-in world records every call, one line each, in this file of the
// child's test folder (written at once: daemonize may end the process).
std::string gCalls;
// Set by runStartup inside the child process, so the text never reaches the test process or a
// later case.
std::string gStartError;  // start() throws this text when set
// Only the file-size test sets this, again inside its child; for the other tests it stays 0 and
// start() writes no file.
size_t gStartWrites = 0;  // start() writes this many bytes to "big.out" when set

// Opens and closes the file for each line, so no descriptor has to survive between calls and no
// buffered text can be lost or written twice. A failed open is silent and shows up as a missing
// line in the comparison.
void record(const std::string& line) {
  int fd = open(gCalls.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  std::string l = line + "\n";
  ssize_t n = write(fd, l.data(), l.size());
  (void)n;
  close(fd);
}

// Makes a null argument visible in the record, as in "file 8000 null null", where neither a name
// nor a password was given.
std::string s(const char* t) { return t != nullptr ? t : "null"; }

// Records each step instead of doing it. The destructor writes "release", which lets the tests see
// that the handle is deleted, also after start() has thrown.
class FakeLoader : public rvtx_cmdline::LoaderHandle {
 public:
  RemoteLoader* loader() override { return nullptr; }
  void setPasswords(const char** p) override {
    // The second entry is null when -sp had a single value, and is then recorded as "null".
    record("setPasswords " + s(p[0]) + " " + s(p[1]));
  }
  void setAsService(bool on) override { record(std::string("setAsService ") + (on ? "1" : "0")); }
  void start() override {
    char cwd[PATH_MAX];
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It is
    // recorded in decimal: 077 appears as 63.
    mode_t mask = umask(0);
    umask(mask);
    record("start umask=" + std::to_string(mask) + " cwd=" + s(getcwd(cwd, sizeof cwd)));
    if (gStartWrites > 0) {
      // In pieces, on past a file-size limit: the write after the limit
      // fails (or ends the process when SIGXFSZ is not ignored).
      int fd = open("big.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // With the limit of 20000 bytes used below, twenty pieces of 1000 fit exactly and the
      // twenty-first write fails.
      const std::string piece(1000, 'b');
      size_t written = 0;
      int err = 0;
      while (fd >= 0 && written < gStartWrites) {
        ssize_t n = write(fd, piece.data(), piece.size());
        if (n <= 0) {
          // Saved at once, because the close and the record that follow may change errno.
          err = errno;
          break;
        }
        written += static_cast<size_t>(n);
      }
      if (fd >= 0) close(fd);
      record("wrote " + std::to_string(written) + " then " + strerror(err));
    }
    // Thrown last, so the record holds the start line even for a start that fails.
    if (!gStartError.empty()) throw runtime_error_code(gStartError.c_str());
  }
  ~FakeLoader() override { record("release"); }
};

// Replaces the outside effects of the start-up with lambdas that record their arguments. Since
// they share one file, the order of its lines is the order of the calls, which is what the tests
// compare.
rvtx_cmdline::StartupEnv fakeEnv() {
  rvtx_cmdline::StartupEnv env;
  env.sendChangeTraceLevel = [](int port, int level, const char* pwd) {
    record("level " + std::to_string(port) + " " + std::to_string(level) + " " + s(pwd));
  };
  env.sendChangeTraceFile = [](int port, const char* name, const char* pwd) {
    record("file " + std::to_string(port) + " " + s(name) + " " + s(pwd));
  };
  env.sendUnload = [](int port, const char* pwd) {
    record("unload " + std::to_string(port) + " " + s(pwd));
  };
  env.newNativeLoader = [](const char* conn, int port, int level, const char* tf,
                           const char* module) -> rvtx_cmdline::LoaderHandle* {
    record("native " + s(conn) + " " + std::to_string(port) + " " + std::to_string(level) + " " +
           s(tf) + " " + s(module));
    // The caller takes ownership; the "release" line in the expected records depends on it
    // deleting the handle.
    return new FakeLoader;
  };
  env.newJavaLoader = [](const char* conn, int port, int level, const char* tf,
                         const char* cls, int jdp) -> rvtx_cmdline::LoaderHandle* {
    record("java " + s(conn) + " " + std::to_string(port) + " " + std::to_string(level) + " " +
           s(tf) + " " + s(cls) + " " + std::to_string(jdp));
    return new FakeLoader;
  };
  // Only recorded, so the child keeps its process, its standard streams and its exit status, and
  // the test can collect all three.
  env.daemonize = [](const char* name) { record("daemonize " + s(name)); };
  env.waitMillis = 1;
  return env;
}

// What the child process returned and printed, together with the calls it recorded.
struct StartupRun {
  ChildResult child;
  std::string calls;
};

// Runs the start-up in a child working in dir, with the stand-in world.
StartupRun runStartup(const TempDir& dir, const std::vector<std::string>& args,
               const std::string& input = "", const std::string& startError = "",
               const char* rvtxPath = nullptr) {
  StartupRun r;
  r.child = runInChild(
      [&]() {
        // The globals are set in the child's own memory, so nothing has to be reset between runs.
        gCalls = dir.file(".calls");
        gStartError = startError;
        // 121 marks a failed preparation and can't be mistaken for the 0 or 255 that the tests
        // expect from rvtxRun.
        if (chdir(dir.path().c_str()) != 0) return 121;
        if (rvtxPath != nullptr) {
          setenv("RVTX_PATH", rvtxPath, 1);
        } else {
          // A value inherited from the environment would move the start-up to another folder and
          // add a message to standard error.
          unsetenv("RVTX_PATH");
        }
        // A known starting mask other than 077, so "umask=63" in the record proves that the
        // start-up changed it.
        umask(022);
        Args a(args);
        return rvtx_cmdline::rvtxRun(a.argc(), a.argv(), fakeEnv());
      },
      input);
  r.calls = readFile(dir.file(".calls"));
  // record() appends, so a second run in the same folder would otherwise begin with the lines of
  // the first.
  unlink(dir.file(".calls").c_str());
  return r;
}

TEST(StartupTest, UsageWithoutArgumentsOrWithHelp) {
  // Only the beginning of the text, compared over its own length; the rest of the output is not
  // looked at here.
  const std::string usage =
      "\nUSAGE:\n"
      "\trvtx -config <configfile> -sp plumbo47 quinta38 ( set the password  )\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"rvtx"}, {"rvtx", "-help", "-m", "x"}, {"rvtx", "-?"}}) {
    TempDir dir;
    // The name of the instance file for the default port 8000. A real start removes such a file at
    // its end, so its survival shows that usage returns without that clean-up.
    writeFile(dir.file("rvtx8000"), "");
    StartupRun r = runStartup(dir, args);
    EXPECT_EQ(r.child.status, 0);
    EXPECT_EQ(r.child.out.compare(0, usage.size(), usage), 0) << r.child.out;
    EXPECT_EQ(r.child.err, "");
    EXPECT_EQ(r.calls, "");
    // The working folder is left alone.
    EXPECT_TRUE(fileExists(dir.file("rvtx8000")));
    EXPECT_FALSE(fileExists(dir.file("VANTIX.LOG")));
  }
}

// Every bad option ends the program with -1 and its message on standard
// error, before anything else is done.
TEST(StartupTest, BadOptionsGiveTheirMessageAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A missing value is reported under the option name as typed, such as -CP or -Trace, and an
  // unusable value under the long name, such as -commandport. One leading dash is dropped from an
  // unknown option, so "--trace" is reported as '-trace' and "-" as an empty string.
  const std::vector<Case> cases = {
      {{"-cp", "0"}, "-commandport error: Missing port"},
      {{"-cp", "70000"}, "-commandport error: Missing port"},
      {{"-cp", "80x"}, "-commandport error: Missing port"},
      {{"-CP"}, "-CP error: Missing port"},
      {{"-t", "-m", "x"}, "-t error: Missing level"},
      {{"-Trace"}, "-Trace error: Missing level"},
      {{"-t", "5x"}, "-trace error: Missing level"},
      {{"-t", "99999999999"}, "-trace error: Missing level"},
      {{"-tc", "256"}, "-tracechange error: Missing level"},
      {{"-tc", ""}, "-tracechange error: Missing level"},
      {{"-u", "word"}, "Unrecognized command line string 'word'\n"},
      {{"word"}, "Unrecognized command line string 'word'\n"},
      {{"-bogus"}, "Unrecognized command line string 'bogus'\n"},
      {{"--trace", "1"}, "Unrecognized command line string '-trace'\n"},
      {{"-"}, "Unrecognized command line string ''\n"},
      {{"-sp", "a", "b", "c"}, "Unrecognized command line string 'c'\n"},
      {{"-conn"}, "-conn error: Missing connection parameters"},
      {{"-tf"}, "-tf error: Missing filename"},
      {{"-m"}, "-m error: Missing module name"},
      {{"-class"}, "-class error: missing Java class name"},
      {{"-jdp"}, "-jdp error: missing port number"},
      {{"-jdp", "0"}, "-javadebugport error: missing port number"},
      {{"-p"}, "-p error: Missing password"},
      {{"-config"}, "Missing configuration file name"},
      {{"-config", "/nonexistent/rvtx.conf"}, "Unable to open configuration file"},
      {{"-m", "a", "-class", "b"}, "Only one of -module or -class may be specified"},
      {{"-t", "3"}, "Missing driver module or class name\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> full{"rvtx"};
    full.insert(full.end(), c.args.begin(), c.args.end());
    StartupRun r = runStartup(dir, full);
    // The status -1 arrives as 255, because only the low eight bits of an exit status are passed
    // on.
    EXPECT_EQ(r.child.status, 255);
    // A newline is added to each message, so those that already end in one are followed by an
    // empty line.
    EXPECT_EQ(r.child.err, "Vantix Remote Loader: " + c.message + "\n");
    EXPECT_EQ(r.calls, "");
  }
}

TEST(StartupTest, RemoteControlInOrderAndNoLoader) {
  struct Case {
    std::vector<std::string> args;
    std::string calls;
  };
  // The first case gives -u before -tfc and -tc, yet the record must show level, file, unload: the
  // order is fixed by the start-up, not by the command line. Its -m brings no "native" line, so a
  // remote control request starts no loader.
  const std::vector<Case> cases = {
      {{"-u", "-tfc", "new.txt", "-tc", "200", "-p", "pw", "-cp", "8123", "-m", "mod"},
       "level 8123 200 pw\nfile 8123 new.txt pw\nunload 8123 pw\n"},
      // No name stops the trace file; without -p the client asks.
      {{"-tfc"}, "file 8000 null null\n"},
      {{"-u"}, "unload 8000 null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    std::vector<std::string> full{"/opt/bin/rvtx"};
    full.insert(full.end(), c.args.begin(), c.args.end());
    StartupRun r = runStartup(dir, full);
    EXPECT_EQ(r.child.status, 0) << r.child.err;
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.child.err, "");
  }
}

TEST(StartupTest, SetPasswordsAsksWhetherJavaThenStores) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string calls;
    std::string err;
  };
  // Storing passwords creates a loader handle under the fixed name "bogus", calls setPasswords and
  // releases it; no daemonize or start line may appear. The port and trace options still reach the
  // handle, as 8001 and 2 in the first case show. Without Java options, the answer to the question
  // picks the native or the Java loader.
  const std::vector<Case> cases = {
      {{"-sp", "plumbo47", "quinta38", "-cp", "8001", "-t", "2"},
       "maybe\nn\n",
       0,
       "Is this a Java driver[y/n]? Enter y/n: ",
       "native port=8090 8001 2 null bogus\nsetPasswords plumbo47 quinta38\nrelease\n",
       ""},
      {{"-sp", "a", "b"},
       "Y\n",
       0,
       "Is this a Java driver[y/n]? ",
       "java port=8090 8000 0 null bogus 0\nsetPasswords a b\nrelease\n",
       ""},
      // The Java option answers the question.
      {{"-sp", "a", "b", "-jdp", "5005"},
       "",
       0,
       "",
       "java port=8090 8000 0 null bogus 5005\nsetPasswords a b\nrelease\n",
       ""},
      // Remote control first, then the passwords.
      {{"-sp", "a", "b", "-u", "-p", "c"},
       "n\n",
       0,
       "Is this a Java driver[y/n]? ",
       "unload 8000 c\nnative port=8090 8000 0 null bogus\nsetPasswords a b\nrelease\n",
       ""},
      // One password: the loader refuses it (here the stand-in only shows
      // what it was given).
      {{"-sp", "a"},
       "n\n",
       0,
       "Is this a Java driver[y/n]? ",
       "native port=8090 8000 0 null bogus\nsetPasswords a null\nrelease\n",
       ""},
      // The end of the input is no answer.
      {{"-sp", "a", "b"},
       "",
       255,
       "Is this a Java driver[y/n]? ",
       "",
       "Vantix Remote Loader: Unable to read the answer: end of input\n"},
      {{"-sp"},
       "l1\nl1\nd1\nd1\nn\n",
       0,
       "Enter remote loader password:Retype remote loader password:"
       "Enter driver object password:Retype driver object password:"
       "Is this a Java driver[y/n]? ",
       "native port=8090 8000 0 null bogus\nsetPasswords l1 d1\nrelease\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    std::vector<std::string> full{"rvtx"};
    full.insert(full.end(), c.args.begin(), c.args.end());
    // An empty input means that standard input ends at once, which is how the case without an
    // answer reaches its error.
    StartupRun r = runStartup(dir, full, c.input);
    EXPECT_EQ(r.child.status, c.status);
    EXPECT_EQ(r.child.out, c.out);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.child.err, c.err);
  }
}

TEST(StartupTest, StartsTheLoaderInTheBackground) {
  TempDir dir;
  // The file exists before the start and has foreign content, so the later check shows that it is
  // removed whoever made it.
  writeFile(dir.file("rvtx8200"), "left by someone");
  StartupRun r = runStartup(dir, {"/usr/sbin/rvtx", "-m", "/d/libx.so", "-cp", "8200", "-t", "4", "-tf",
                           "t.txt", "-conn", "port=9000", "-sp"},
                     "");
  // -sp without values asks; the end of the input fails before any loader.
  EXPECT_EQ(r.child.status, 255);
  EXPECT_EQ(r.child.err, "Vantix Remote Loader: Invalid password\n");

  r = runStartup(dir, {"/usr/sbin/rvtx", "-m", "/d/libx.so", "-cp", "8200", "-t", "4", "-tf",
                       "t.txt", "-conn", "port=9000", "-service"});
  EXPECT_EQ(r.child.status, 0) << r.child.err;
  // The name given to daemonize is the program's name without its folder, plus the command port:
  // /usr/sbin/rvtx and 8200 give rvtx8200. The service flag is set before going into the
  // background, and the loader starts only afterwards, with the mask 077.
  EXPECT_EQ(r.calls,
            "native port=9000 8200 4 t.txt /d/libx.so\n"
            "setAsService 1\n"
            "daemonize rvtx8200\n"
            "start umask=63 cwd=" + dir.path() + "\n"
            "release\n");
  // The instance file is removed at the end.
  EXPECT_FALSE(fileExists(dir.file("rvtx8200")));

  // A class name alone selects the Java loader. Without -service there is no setAsService line,
  // and the connection and port fall back to port=8090 and 8000.
  r = runStartup(dir, {"rvtx", "-class", "x.Y", "-t", "3"});
  EXPECT_EQ(r.child.status, 0) << r.child.err;
  EXPECT_EQ(r.calls,
            "java port=8090 8000 3 null x.Y 0\n"
            "daemonize rvtx8000\n"
            "start umask=63 cwd=" + dir.path() + "\n"
            "release\n");
}

TEST(StartupTest, ErrorOfTheLoadersStart) {
  TempDir dir;
  StartupRun r = runStartup(dir, {"rvtx", "-m", "mod"}, "", "Command port is already in use");
  EXPECT_EQ(r.child.status, 255);
  EXPECT_EQ(r.child.err, "Vantix Remote Loader: Command port is already in use\n");
  EXPECT_EQ(r.calls,
            "native port=8090 8000 0 null mod\ndaemonize rvtx8000\nstart umask=63 cwd=" +
                dir.path() + "\nrelease\n");
}

// A file-size limit makes a write fail instead of ending the program.
TEST(StartupTest, AFileSizeLimitFailsWritesInsteadOfEndingTheProgram) {
  TempDir dir;
  // Calls runInChild directly, because the write amount and the limit have to be set inside the
  // child before rvtxRun, which runStartup has no way to do.
  ChildResult r = runInChild([&]() {
    gCalls = dir.file(".calls");
    gStartWrites = 100000;
    if (chdir(dir.path().c_str()) != 0) return 121;
    // Both the soft and the hard limit, in bytes. It also applies to the record file, whose few
    // lines stay far below it.
    rlimit limit{20000, 20000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 122;
    Args a({"rvtx", "-m", "mod.so"});
    return rvtx_cmdline::rvtxRun(a.argc(), a.argv(), fakeEnv());
  });
  // By default SIGXFSZ ends the process at the limit, which would show here as a signal other than
  // 0.
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ(0, r.status) << r.err;
  const std::string calls = readFile(dir.file(".calls"));
  EXPECT_NE(calls.find("wrote 20000 then File too large\n"), std::string::npos) << calls;
}

TEST(StartupTest, RvtxPathChangesTheFolder) {
  TempDir dir;
  TempDir other;
  StartupRun r = runStartup(dir, {"rvtx", "-m", "mod"}, "", "", other.path().c_str());
  EXPECT_EQ(r.child.status, 0);
  EXPECT_EQ(r.child.err, "Current Directory is " + other.path() + " \n");
  // The record is found in dir although the process has moved to other, so the path in gCalls must
  // not depend on the working folder.
  EXPECT_NE(r.calls.find("start umask=63 cwd=" + other.path() + "\n"), std::string::npos)
      << r.calls;

  const std::string missing = dir.file("missing");
  // A folder that can't be entered is no fatal error: the message is printed, the loader starts in
  // the folder the program was called from, and the status is 0.
  r = runStartup(dir, {"rvtx", "-m", "mod"}, "", "", missing.c_str());
  EXPECT_EQ(r.child.status, 0);
  EXPECT_EQ(r.child.err, "Unable to change current directory to RVTX_PATH = " + missing + "\n");
  EXPECT_NE(r.calls.find("cwd=" + dir.path() + "\n"), std::string::npos) << r.calls;
}

TEST(StartupTest, JavaFactoryPointReportsNoJava) {
  try {
    // The delete matters only if the factory returns a handle instead of throwing; the test then
    // fails without leaking it.
    delete rvtx_cmdline::newJavaLoader("port=8090", 8000, 0, nullptr, "x.Y", 0);
    ADD_FAILURE() << "no error";
  } catch (runtime_error_code& e) {
    EXPECT_STREQ(e.what(), "Java drivers are not supported in this build");
  }
}

// ---------------------------------------------------------------------------
// daemonize

struct DaemonReport {
  std::string text;  // key=value lines written by the process that goes on
};

// What the process that goes on after daemonize sees, written to report.
void reportDaemonState(const std::string& report, pid_t testSid) {
  std::string out;
  out += "sidChanged=" + std::to_string(getsid(0) != testSid) + "\n";
  // A session leader can acquire a controlling terminal by opening one, so the background process
  // is expected to report 0 here.
  out += "sessionLeader=" + std::to_string(getsid(0) == getpid()) + "\n";
  struct stat in, null, o, e, log;
  stat("/dev/null", &null);
  stat("VANTIX.LOG", &log);
  fstat(0, &in);
  fstat(1, &o);
  fstat(2, &e);
  // Compares the device numbers of the character devices and not the inodes, so the check holds
  // for whichever path led to the null device.
  out += "stdinNull=" + std::to_string(in.st_rdev == null.st_rdev && S_ISCHR(in.st_mode)) + "\n";
  out += "stdinReadOnly=" + std::to_string((fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY) + "\n";
  // The same inode on the same device means the same file, so this tells whether the stream really
  // goes to the log in the working folder.
  out += "stdoutLog=" + std::to_string(o.st_ino == log.st_ino && o.st_dev == log.st_dev) + "\n";
  out += "stderrLog=" + std::to_string(e.st_ino == log.st_ino && e.st_dev == log.st_dev) + "\n";
  out += "append=" + std::to_string((fcntl(1, F_GETFL) & O_APPEND) != 0) + "\n";
  int open3to63 = 0;
  // F_GETFD fails on a closed number, so this counts the open descriptors from 3 to 63. It runs
  // before the report file is opened, which would otherwise be counted too.
  for (int fd = 3; fd < 64; ++fd) open3to63 += fcntl(fd, F_GETFD) != -1;
  out += "open3to63=" + std::to_string(open3to63) + "\n";
  // Printed in decimal, so mode 0600 appears as 384.
  out += "logMode=" + std::to_string(log.st_mode & 0777) + "\n";
  out += "pid=" + std::to_string(getpid()) + "\n";
  std::string tmp = report + ".tmp";
  writeFile(tmp, out);
  // The report gets its final name only when it is complete. A test polling for it sees either no
  // file or all the lines, never half of them.
  rename(tmp.c_str(), report.c_str());
}

TEST(DaemonizeTest, BackgroundOwnSessionAndStandardStreams) {
  TempDir dir;
  // Old content, to show that the log is appended to and not cut: the test ends with "old"
  // followed by "new".
  writeFile(dir.file("VANTIX.LOG"), "old\n");
  chmod(dir.file("VANTIX.LOG").c_str(), 0600);
  const std::string report = dir.file("report");
  const pid_t testSid = getsid(0);
  ChildResult r = runInChild([&]() {
    unsetenv("RVTX_NOFORK");
    if (chdir(dir.path().c_str()) != 0) return 121;
    int extra = open("/dev/null", O_RDONLY);  // closed by daemonize
    // The copy at 40 and the original both lie in the range that reportDaemonState counts, so
    // leaving either of them open would make open3to63 differ from 0.
    if (extra < 0 || dup2(extra, 40) < 0) return 122;
    // The text is still in the stdio buffer when daemonize forks, unless daemonize flushes it
    // first; otherwise it could come out in several processes or land in the log.
    printf("buffered before\n");  // written once, not once per process
    daemonize("rvtxtest");
    printf("new\n");
    // Has to come before the report, because the test reads the log as soon as the report appears.
    fflush(stdout);
    reportDaemonState(report, testSid);
    return 0;
  });
  // The first parent exits at once with 0.
  EXPECT_EQ(r.status, 0);
  // The status above belongs to the first parent, while the background process may still be
  // running, so the report has to be waited for.
  std::string text = cmdline_test::waitForContent(report, "pid=");
  EXPECT_NE(text.find("sidChanged=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sessionLeader=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdinNull=1\nstdinReadOnly=1\nstdoutLog=1\nstderrLog=1\nappend=1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("open3to63=0\n"), std::string::npos) << text;
  EXPECT_EQ(readFile(dir.file("VANTIX.LOG")), "old\nnew\n");
  EXPECT_EQ(r.out, "buffered before\n");
}

TEST(DaemonizeTest, NoForkKeepsTheProcessAndCreatesThePrivateLog) {
  TempDir dir;
  const std::string report = dir.file("report");
  const pid_t testSid = getsid(0);
  pid_t childPid = 0;
  ChildResult r = runInChild([&]() {
    setenv("RVTX_NOFORK", "1", 1);
    if (chdir(dir.path().c_str()) != 0) return 121;
    daemonize("rvtxtest");
    // Standard error is unbuffered, so no flush is needed before the log is read.
    fputs("to the log\n", stderr);
    reportDaemonState(report, testSid);
    return 7;
  });
  (void)childPid;
  // The same process went on to the end.
  EXPECT_EQ(r.status, 7);
  // No waiting here: the process that wrote the report is the one whose end runInChild has already
  // seen.
  std::string text = readFile(report);
  EXPECT_NE(text.find("sidChanged=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdinNull=1\nstdinReadOnly=1\nstdoutLog=1\nstderrLog=1\nappend=1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("logMode=384\n"), std::string::npos) << text;  // 0600
  EXPECT_EQ(readFile(dir.file("VANTIX.LOG")), "to the log\n");
}

TEST(DaemonizeTest, UnwritableLogLeavesNoStandardStreamFree) {
  TempDir dir;
  mkdir(dir.file("VANTIX.LOG").c_str(), 0700);  // cannot be opened as a file
  ChildResult r = runInChild([&]() {
    setenv("RVTX_NOFORK", "1", 1);
    if (chdir(dir.path().c_str()) != 0) return 121;
    daemonize("rvtxtest");
    // open returns the lowest free number, so a result of 0, 1 or 2 would mean that daemonize left
    // that standard stream closed.
    int next = open("/dev/null", O_RDONLY);
    // 0, 1 and 2 are taken: the next file opened is not a standard stream.
    return next > 2 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  // Said where the program was started (and in the system log).
  EXPECT_NE(r.err.find("Vantix Remote Loader: Unable to create VANTIX.LOG: Is a directory\n"),
            std::string::npos)
      << r.err;
}

// ---------------------------------------------------------------------------
// The built program, when it is there.

std::string programPath() { return rvtxProgramPath(); }

// A loopback port on which nothing listens.
int closedPort() { return testsupport::freePort(); }

// Runs the built program in a child process through execv and returns its exit status, with its
// standard error in err. The folder is passed through RVTX_PATH, so the program changes into it by
// itself.
int runProgram(const TempDir& dir, const std::vector<std::string>& args, bool noFork,
               std::string& err) {
  const std::string program = programPath();
  ChildResult r = runInChild([&]() {
    setenv("RVTX_PATH", dir.path().c_str(), 1);
#ifdef RVTX_TEST_LIBRARY_PATH
    // The program links the JVM loader library; the testbed's stand-in is
    // found through the library path, as an installation would set it.
    setenv("LD_LIBRARY_PATH", RVTX_TEST_LIBRARY_PATH, 1);
#endif
    if (noFork) {
      setenv("RVTX_NOFORK", "1", 1);
    } else {
      unsetenv("RVTX_NOFORK");
    }
    std::vector<std::string> full{program};
    full.insert(full.end(), args.begin(), args.end());
    Args a(full);
    // Returns only when the program can't be executed; 127 then differs from both statuses the
    // tests expect, 0 and 255.
    execv(program.c_str(), a.argv());
    return 127;
  });
  err = r.err;
  return r.status;
}

TEST(ProgramTest, RemoteControlToAClosedPortFails) {
  if (access(programPath().c_str(), X_OK) != 0) GTEST_SKIP() << "rvtx is not built";
  TempDir dir;
  std::string err;
  int status = runProgram(dir, {"-u", "-p", "pw", "-cp", std::to_string(closedPort())}, true, err);
  EXPECT_EQ(status, 255);
  EXPECT_NE(err.find("Current Directory is " + dir.path() + " \n"), std::string::npos) << err;
  EXPECT_NE(err.find("Vantix Remote Loader: "), std::string::npos) << err;
  // The log is created on the way into the background, and a remote control request must end
  // before that.
  EXPECT_FALSE(fileExists(dir.file("VANTIX.LOG")));
}

TEST(ProgramTest, BackgroundStartReportsIntoTheLog) {
  if (access(programPath().c_str(), X_OK) != 0) GTEST_SKIP() << "rvtx is not built";
  TempDir dir;
  std::string err;
  // No stored passwords: the loader's start fails in the background, and
  // its error lands in VANTIX.LOG.
  int status = runProgram(
      dir, {"-m", dir.file("libnone.so"), "-cp", std::to_string(closedPort())}, false, err);
  // The first parent has already left with 0 when the loader's start fails, so that failure can be
  // seen only in the log.
  EXPECT_EQ(status, 0) << err;
  const std::string expected =
      "Vantix Remote Loader: Remote loader password and driver object password must be set\n";
  std::string log = cmdline_test::waitForContent(dir.file("VANTIX.LOG"), expected);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  struct stat st;
  ASSERT_EQ(stat(dir.file("VANTIX.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
