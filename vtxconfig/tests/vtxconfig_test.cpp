// vtxconfig's command line, names, addresses and failures, each run of the
// real program over a store that dirctl seeded.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testsupport/wait.h"
#include "vtxconfig_fixture.h"

namespace {

using testsupport::readFile;

// Every usage error: the usage text alone on standard error, status 1,
// and no library call.
TEST_F(VtxconfigTest, UsageErrorsAndLimitsGiveTheUsageText) {
  const std::string tree32(32, 't'), password80(80, 'p');
  const std::string user249(249, 'u');               // 255 bytes with ".MYTREE"
  const std::string driver1017(1017, 'd');           // 1024 bytes with ".MYTREE"
  const std::string driver250(250, 'd');             // 257 units with ".MYTREE"
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"-c restart", withAll({"-c", "restart"})},
      {"-c without its value", {"-t", "mytree", "admin.org", "-c"}},
      {"an unknown option", withAll({"-x"})},
      {"no operand", {"-t", "mytree", "-p", "secret", "-d", kDriver}},
      {"two operands", withAll({"other.org"})},
      {"a tree of 32 characters", {"-t", tree32, "-p", "secret", "-d", kDriver, "admin.org"}},
      {"a password of 80 characters", {"-t", "mytree", "-p", password80, "-d", kDriver, "admin.org"}},
      {"a user DN of 256 bytes with the suffix", {"-t", "mytree", "-p", "secret", "-d", kDriver, user249}},
      {"a driver DN of 1024 bytes with the suffix",
       {"-t", "mytree", "-p", "secret", "-d", driver1017, "admin.org"}},
      {"a driver DN of 257 units with the suffix",
       {"-t", "mytree", "-p", "secret", "-d", driver250, "admin.org"}},
      {"port 70000", withAll({"-h", "10.1.1.1:70000"})},
      {"port 65536", withAll({"-h", "10.1.1.1:65536"})},
      {"a signed port", withAll({"-h", "10.1.1.1:+524"})},
      {"a port with a letter", withAll({"-h", "10.1.1.1:52a"})},
      {"a port of six digits", withAll({"-h", "10.1.1.1:000524"})},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, usageText()) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
  EXPECT_EQ(takeCalls(), "");
  // At the limits the values are taken: a 31-character tree (no such
  // tree, so the user is not found), a 249-byte user DN.
  auto atLimit = run({"-t", std::string(31, 't'), "-p", "secret", "-d", kDriver, "admin.org"});
  EXPECT_EQ(atLimit.status, 1);
  EXPECT_EQ(atLimit.out, "Resolve name for admin.org." + std::string(31, 'T') + ": -601\n");
  EXPECT_EQ(run({"-t", "mytree", "-p", "secret", "-d", kDriver, std::string(248, 'u')}).out,
            "Resolve name for " + std::string(248, 'u') + ".MYTREE: -601\n");
}

TEST_F(VtxconfigTest, TheUsageTextNamesTheProgramAsInvoked) {
  const std::string link = dir_.file("cfg");
  ASSERT_EQ(symlink(VTXCONFIG_PATH, link.c_str()), 0);
  testsupport::ProgramOptions o;
  o.env = environment();
  auto r = testsupport::runProgram({link, "-c", "restart"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, usageText(link));
}

// The tree is upper-cased and appended to both names; -c takes any case;
// the user is resolved with flags 0x44, the driver with 2.
TEST_F(VtxconfigTest, NamesGetTheUpperCasedTreeSuffix) {
  auto r = run(withAll({"-c", "StArT"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string calls = takeCalls();
  EXPECT_TRUE(has(calls, "DDCSetContextFlags 1 +132 -0\n")) << calls;
  EXPECT_TRUE(has(calls, "DDCResolveName 1 flags 68 admin.org.MYTREE\n")) << calls;
  EXPECT_TRUE(has(calls, "DDCResolveName 1 flags 2 drv.DriverSet.system.MYTREE\n")) << calls;
  EXPECT_TRUE(has(calls, "DDCGetIntegrationDriverState drv.DriverSet.system.MYTREE\n")) << calls;
  EXPECT_TRUE(has(calls, "DDCSetIntegrationDriverState drv.DriverSet.system.MYTREE = 1\n")) << calls;
  EXPECT_FALSE(has(calls, "secret"));
}

// -h becomes the preferred server (port big-endian, then the IPv4
// address); a connection it refuses ends the run before any login.
TEST_F(VtxconfigTest, TheHostBecomesThePreferredServer) {
  struct Case {
    const char* host;
    const char* address;
  } cases[] = {
      {"10.1.1.1:8524", "NCSetDefaultNameServiceAddress 0 9 6 21 4C 0A 01 01 01\n"},
      {"10.1.1.1", "NCSetDefaultNameServiceAddress 0 9 6 02 0C 0A 01 01 01\n"},
      {"10.1.1.1:0", "NCSetDefaultNameServiceAddress 0 9 6 02 0C 0A 01 01 01\n"},
      {"10.1.1.1:", "NCSetDefaultNameServiceAddress 0 9 6 02 0C 0A 01 01 01\n"},
  };
  for (const Case& c : cases) {
    auto r = run(withAll({"-h", c.host}));
    EXPECT_EQ(r.status, 1) << c.host;
    EXPECT_EQ(r.err, std::string("\n QEL login failed. Please check whether qeld daemon is running on the "
                                 "machine: ") + c.host + ".\n");
    EXPECT_EQ(r.out, "");
    std::string calls = takeCalls();
    EXPECT_TRUE(has(calls, c.address)) << calls;
    EXPECT_FALSE(has(calls, "DDCLogin")) << calls;
  }
  // The store's own server, by address or by name, is connected to.
  dirctl({"set-server-address", "127.0.0.1:8524"});
  for (const char* host : {"127.0.0.1:8524", "localhost:8524"}) {
    auto r = run(withAll({"-h", host}));
    EXPECT_EQ(r.status, 0) << host << ": " << r.err;
    EXPECT_EQ(r.out, "Current driver state is: STOPPED\n") << host;
    EXPECT_TRUE(has(takeCalls(), "DDCConnectToAddress 1 0 9 6 21 4C 7F 00 00 01\n")) << host;
  }
}

// A host that cannot be resolved is warned about, and the run ends there:
// the password never goes to another server.
TEST_F(VtxconfigTest, AnUnresolvableHostEndsTheRunBeforeTheLogin) {
  for (const char* host : {"nosuch.invalid:524", ":524"}) {
    auto r = run(withAll({"-h", host}));
    EXPECT_EQ(r.status, 1) << host;
    EXPECT_EQ(r.err, std::string("Warning: Could not set preferred server: ") + host + "\n");
    EXPECT_EQ(r.out, "");
    std::string calls = takeCalls();
    EXPECT_FALSE(has(calls, "NCSetDefaultNameServiceAddress")) << calls;
    EXPECT_FALSE(has(calls, "DDCLogin")) << calls;
  }
}

// Without -h a failed connection is not reported: the run goes on.
TEST_F(VtxconfigTest, WithoutAHostAFailedConnectionIsNotReported) {
  auto r = run(withAll(), "", {"QELSDK_SERVER=10.9.9.9:524"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Current driver state is: STOPPED\n");
  EXPECT_TRUE(has(takeCalls(), "DDCConnectToAddress 1 0 9 6 02 0C 0A 09 09 09\n"));
}

// Each failure: its message on its stream, and a status that is never 0.
TEST_F(VtxconfigTest, FailuresEndWithTheirMessageAndStatus) {
  const std::string drv = "drv.DriverSet.system.MYTREE";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
    int status;
  } cases[] = {
      {"no store", withAll(), {"QELSDK_STORE"}, "Create Context: -632\n", 1},
      {"no context", withAll(), {"QELSDK_FAIL=DDCCreateContext=-150"}, "Create Context: -150\n", 1},
      {"context flags", withAll(), {"QELSDK_FAIL=DDCSetContextFlags=-641"},
       "Couldn't set the context flags: -641\n", 1},
      {"base DN", withAll(), {"QELSDK_FAIL=DDCSetContextBaseDN=-610"},
       "Couldn't switch to typeless dot delims: -610\n", 1},
      {"preferred server", withAll({"-h", "127.0.0.1"}), {"QELSDK_FAIL=NCSetDefaultNameServiceAddress=-641"},
       "", 1},
      {"unknown user", {"-t", "mytree", "-p", "secret", "-d", kDriver, "nobody.org"}, {},
       "Resolve name for nobody.org.MYTREE: -601\n", 1},
      {"wrong password", withAll({"-p", "Secret"}), {}, "Login for admin.org.MYTREE: -669\n", 1},
      {"user authentication", withAll(), {"QELSDK_FAIL=DDCAuthenticateConnection=-669@1"},
       "Authentication for admin.org.MYTREE: -669\n", 1},
      {"unknown driver", withAll({"-d", "nodrv.DriverSet.system"}), {},
       "Resolve name for nodrv.DriverSet.system.MYTREE: -601\n", 167},
      {"driver authentication", withAll(), {"QELSDK_FAIL=DDCAuthenticateConnection=-669@2"},
       "Resolve name for " + drv + ": -669\n", 0x63},
      {"driver code a multiple of 256", withAll(), {"QELSDK_FAIL=DDCResolveName=-512@2"},
       "Resolve name for " + drv + ": -512\n", 1},
      {"state read", withAll(), {"QELSDK_FAIL=DDCGetIntegrationDriverState=-601"},
       "Failed to get driver state for " + drv + ": -601\n", 1},
      {"state read, then a start", withAll({"-c", "start"}), {"QELSDK_FAIL=DDCGetIntegrationDriverState=-601"},
       "Failed to get driver state for " + drv + ": -601\nDriver state changed to: STARTING\n", 0},
      {"state write", withAll({"-c", "start"}), {"QELSDK_FAIL=DDCSetIntegrationDriverState=-632"},
       "Current driver state is: STOPPED\nFailed to set driver state for " + drv + ": -632\n", 1},
      {"logout", withAll(), {"QELSDK_FAIL=DDCLogout=-303"},
       "Current driver state is: STOPPED\nDirectory Logout failed: -303\n", 0},
  };
  for (const Case& c : cases) {
    setState(0);
    auto r = run(c.args, "", c.env);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

// -p stays possible, but its argument is wiped from the process list as
// soon as it is read.
TEST_F(VtxconfigTest, ThePasswordOptionLeavesTheProcessList) {
  std::vector<std::string> argv{"env"};
  for (const std::string& e : environment()) argv.push_back(e);
  for (const char* a : {VTXCONFIG_PATH, "-t", "mytree", "-p", "pw-visible", "admin.org"}) argv.push_back(a);
  testsupport::Child child;
  ASSERT_TRUE(child.start(argv));
  ASSERT_TRUE(child.waitForOutput("Enter the driverRDN:", 10000)) << child.outputSoFar();
  std::string cmdline = readFile("/proc/" + std::to_string(child.pid()) + "/cmdline");
  EXPECT_TRUE(has(cmdline, std::string("-p\0", 3))) << cmdline;
  EXPECT_FALSE(has(cmdline, "pw-visible"));
  EXPECT_FALSE(has(cmdline, "pw-v"));
  ASSERT_TRUE(child.send(std::string(kDriver) + "\n"));
  EXPECT_TRUE(child.waitForOutput("Login for admin.org.MYTREE: -669", 10000)) << child.outputSoFar();
  child.stop();
}

// A state vtxconfig writes reaches the server process: dirserverd raises
// the driver-state event for its module from the change log.
TEST_F(VtxconfigTest, AWrittenStateReachesTheServer) {
  const std::string data = dir_.file("data");
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  const std::string out = dir_.file("server.out");
  pid_t server = fork();
  if (server == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(DIRSERVERD_PATH, DIRSERVERD_PATH, "--store", store_.c_str(), "--data", data.c_str(), "--modules",
          DIRTESTMODULE_FOLDER, "--poll", "20", DIRTESTMODULE_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(server, 0);
  EXPECT_TRUE(testsupport::eventually([&] { return has(readFile(out), "dirserverd: ready"); }, 10000))
      << readFile(out);
  auto r = run(withAll({"-c", "start"}));
  EXPECT_EQ(r.out, "Current driver state is: STOPPED\nDriver state changed to: STARTING\n") << r.err;
  const std::string events = data + "/module-events.log";
  EXPECT_TRUE(testsupport::eventually([&] {
    return has(readFile(events), "event 215 ") && has(readFile(events), ".CN=drv.CN=DriverSet.O=system.T=MYTREE.");
  })) << readFile(events);
  kill(server, SIGTERM);
  int status = 0;
  EXPECT_EQ(waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(out);
}

}  // namespace
