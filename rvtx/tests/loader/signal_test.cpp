// The program rvtx on SIGTERM and SIGINT, hosting the test shim and driven by
// the engine peer: the first signal stops the running driver as an unload
// does (the shim shuts down, the state file is written, the engine hears
// "Remote driver stopped") and the program ends normally; a second signal
// ends it at once. Also the description of the engine connection's socket in
// the trace.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "enginepeer/peer.h"
#include "loader_test_support.h"
#include "rvtx_program.h"
#include "rvtx/wire_format.h"

namespace loadertest {
namespace {

namespace ep = enginepeer;

const char* kLoaderPassword = "signal-engine-pw";
const char* kDriverPassword = "signal-driver-pw";

void writeFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

void removeAll(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

std::string statusOf(const ep::Message& m, bool text) {
  long s = ep::findElement(m.events, u"status");
  if (s < 0) return "(no status)";
  return ep::u8(text ? ep::elementText(m.events, size_t(s))
                     : ep::attributeValue(m.events[size_t(s)], u"level"));
}

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(rvtxProgramPath().c_str(), X_OK) != 0) GTEST_SKIP() << "rvtx is not built";
    dir = newFolder("signal");
    ASSERT_FALSE(dir.empty());
    enginePort = freePort();
    commandPort = freePort();
    TestLoader store("port=1", commandPort);
    store.setPasswordFolder(dir.c_str());
    const char* pw[2] = {kLoaderPassword, kDriverPassword};
    store.setPasswords(pw);
  }
  void TearDown() override {
    peer.close();
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) removeAll(dir);
  }

  // Starts rvtx in the foreground in dir, hosting the test shim with script.
  void startProgram(const std::string& script, const std::string& connection) {
    writeFile(dir + "/shim.script", script);
    const std::string program = rvtxProgramPath();
    std::vector<std::string> args = {program, "-m", TESTSHIM_CREATE_PATH, "-cp",
                                     std::to_string(commandPort), "-conn", connection,
                                     "-t", "1", "-tf", "trace.txt"};
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(120);
      setenv("RVTX_NOFORK", "1", 1);
      setenv("RVTX_PATH", dir.c_str(), 1);
      // The program links the JVM loader library, which an installation puts
      // on the library path.
      setenv("LD_LIBRARY_PATH", RVTX_TESTBED_BIN "/jvmloader/lib", 1);
      setenv("TESTSHIM_SCRIPT", (dir + "/shim.script").c_str(), 1);
      setenv("TESTSHIM_RECORD", (dir + "/shim.record").c_str(), 1);
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
  }

  std::string engineConnection() const {
    return "address=127.0.0.1 port=" + std::to_string(enginePort);
  }

  // Connects as the engine, authenticates and starts the driver.
  ::testing::AssertionResult startDriver() {
    ep::PeerOptions o;
    o.port = static_cast<uint16_t>(enginePort);
    o.connectTimeoutMs = 10000;
    o.ioTimeoutMs = 10000;
    ep::Status s = peer.connect(o);
    std::string driverPw;
    if (s.ok()) s = ep::performHandshake(peer, kLoaderPassword, driverPw);
    if (s.ok()) s = peer.sendXml(CONNECTION_DRIVER_START, initXml());
    ep::Message m;
    if (s.ok()) s = peer.receive(m);
    if (!s.ok()) return ::testing::AssertionFailure() << s.toString();
    if (statusOf(m, false) != "success") return ::testing::AssertionFailure() << statusOf(m, true);
    return ::testing::AssertionSuccess();
  }

  // Waits up to ms for the program to end; its exit status, -1 when it did
  // not end in time, -2 when it did not exit by itself.
  int waitExit(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Waits up to ms for the file in dir to hold text.
  bool waitForText(const std::string& file, const std::string& text, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (readFile(dir + "/" + file).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string dir;
  int enginePort = 0;
  int commandPort = 0;
  pid_t pid = 0;
  ep::PeerConnection peer;
};

TEST_F(SignalTest, TheFirstSignalStopsTheDriverAsAnUnloadDoes) {
  // The state the driver starts from, which its stop reports.
  const std::string state = dir + "/state__T_Driver1.xml";
  writeFile(state, "<init-params><driver-state>saved-driver</driver-state></init-params>");
  startProgram("start block\nstart-timeout 60000\n", engineConnection());
  ASSERT_TRUE(startDriver());
  ASSERT_EQ(0, kill(pid, SIGTERM));
  ep::Message m;
  ASSERT_TRUE(peer.receive(m).ok());
  EXPECT_EQ(CONNECTION_PUBLISHER_EXECUTE, m.command);
  EXPECT_EQ("warning", statusOf(m, false));
  EXPECT_EQ("Remote driver stopped", statusOf(m, true));
  EXPECT_NE(std::string::npos, ep::toXml(m.events).find("<driver-state>saved-driver</driver-state>"))
      << ep::toXml(m.events);
  ep::Status closed = peer.receive(m);
  EXPECT_TRUE(closed.code() == ep::Code::kClosed || closed.code() == ep::Code::kIo)
      << closed.toString();

  // Then the normal end: the wait of 10 seconds, status 0.
  EXPECT_EQ(0, waitExit(30000));
  EXPECT_NE(std::string::npos, readFile(dir + "/shim.record").find("DriverShim::shutdown"));
  // The state file keeps the state (it is written again when it changed).
  EXPECT_NE(std::string::npos, readFile(state).find("saved-driver"));
  EXPECT_NE(std::string::npos, readFile(dir + "/trace.txt").find("Received SIGTERM, unloading"));
  // Nothing went wrong on the way.
  EXPECT_EQ(std::string::npos, readFile(dir + "/VANTIX.LOG").find("Vantix Remote Loader:"))
      << readFile(dir + "/VANTIX.LOG");
}

TEST_F(SignalTest, ASecondSignalEndsTheProgramAtOnce) {
  // The shim takes long to shut down: the first signal's stop is under way.
  startProgram("start block\nstart-timeout 60000\ndelay DriverShim::shutdown 20000\n",
               engineConnection());
  ASSERT_TRUE(startDriver());
  ASSERT_EQ(0, kill(pid, SIGTERM));
  ASSERT_TRUE(waitForText("shim.record", "DriverShim::shutdown"));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(0, kill(pid, SIGINT));
  EXPECT_EQ(128 + SIGINT, waitExit(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
}

TEST_F(SignalTest, ASignalWhileWaitingForTheEngineEndsTheProgram) {
  // Bound to every address, which the trace tells.
  startProgram("", "port=" + std::to_string(enginePort));
  ASSERT_TRUE(waitForText("trace.txt", "Waiting for Vantix to connect on 'TCP server socket, port " +
                                           std::to_string(enginePort) + ", address 0.0.0.0'..."));
  ASSERT_EQ(0, kill(pid, SIGINT));
  EXPECT_EQ(0, waitExit(30000));
  EXPECT_NE(std::string::npos, readFile(dir + "/trace.txt").find("Received SIGINT, unloading"));
}

}  // namespace
}  // namespace loadertest
