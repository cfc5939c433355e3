// The programs: dirctl on a store file, and dirserverd hosting the test
// module, picking up dirctl's changes and stopping cleanly on SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using testsupport::readFile;

// Runs the built programs as child processes on a store file in a temporary folder and judges them
// by exit status, output and the files they leave. Each dirctl command runs to its end, so one
// command hands state to the next only through the store. The daemon runs in the background under
// Server, with its output in a file; a test waits there for the ready line before it makes changes
// or sends a signal. store_ is built from dir_ and must stay declared after it.
class ProgramsTest : public ::testing::Test {
 protected:
  // Puts the program's path and the store option in front of the command. env_ is read on each
  // call, so a test changes the environment of later commands by setting it.
  testsupport::ChildResult dirctl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {DIRCTL_PATH, "--store", store_});
    testsupport::ProgramOptions o;
    o.input = input;
    o.env = env_;
    return testsupport::runProgram(args, o);
  }
  std::string ok(std::vector<std::string> args, const std::string& input = "") {
    auto r = dirctl(args, input);
    // dirctl worked on a copy of args, so args[0] is still the command's name; the list must not
    // be empty.
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return r.out;
  }

  testsupport::TempDir dir_{"dirprograms"};
  std::string store_ = dir_.file("store.db");
  std::vector<std::string> env_;
};

TEST_F(ProgramsTest, DirctlRoundTrip) {
  EXPECT_EQ(ok({"driverset"}), "\\TREE\\system\\DriverSet\n");
  std::string id = ok({"seed-driver", "drv", "--subscriber", "--start-option", "2"});
  EXPECT_FALSE(id.empty());
  const std::string drv = "\\TREE\\system\\DriverSet\\drv";
  std::string option = ok({"values", drv, "Vantix-DriverStartOption"});
  // rfind from position 0 can match only at the start, so this tests a prefix. The stamp after it
  // varies, which is why the end of the line is checked apart.
  EXPECT_EQ(option.rfind("Vantix-DriverStartOption syntax 8 stamp ", 0), 0u) << option;
  EXPECT_EQ(option.substr(option.size() - 3), " 2\n");
  ok({"add-value", drv, "Description", "text", "caf\xC3\xA9"});
  EXPECT_NE(ok({"values", drv, "Description"}).find(" caf\xC3\xA9\n"), std::string::npos);
  ok({"remove-value", drv, "Description", "text", "caf\xC3\xA9"});
  // With its last value gone the attribute prints nothing, and the command still exits 0.
  EXPECT_EQ(ok({"values", drv, "Description"}), "");
  ok({"add-value", drv, "Private Key", "hex", "00ff10"});
  EXPECT_NE(ok({"values", drv, "Private Key"}).find(" 00ff10\n"), std::string::npos);
  EXPECT_EQ(ok({"state", drv}), "0\n");
  ok({"set-state", drv, "2"});
  EXPECT_EQ(ok({"state", drv}), "2\n");
  ok({"set-password", drv, "shim secret"});
  EXPECT_EQ(ok({"password", drv}), "shim secret\n");
  // The attribute's listing must not show the password as readable text, although the password
  // command gives it back.
  EXPECT_EQ(ok({"values", drv, "Vantix-ShimAuthPassword"}).find("shim secret"), std::string::npos);
  // "-" makes dirctl take the command's text from its standard input.
  ok({"command", "-"}, "<vantix-command><driver-start driver-rdn=\"drv\"/></vantix-command>");
  EXPECT_NE(ok({"values", "\\TREE\\system\\DriverSet", "Vantix-Command"}).find("syntax 9"), std::string::npos);
  ok({"add-entry", "\\TREE\\system", "users", "Organizational Unit"});
  ok({"rename-entry", "\\TREE\\system\\users", "people"});
  ok({"remove-entry", "\\TREE\\system\\people"});
  // Refusals: the directory's code, exit 1; bad usage, exit 2.
  auto missing = dirctl({"state", "\\TREE\\system\\nothere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("error -601"), std::string::npos);
  // Repeats the value added above byte for byte, which the directory refuses.
  auto duplicate = dirctl({"add-value", drv, "Private Key", "hex", "00ff10"});
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_NE(duplicate.err.find("error -614"), std::string::npos);
  // One hex digit is half a byte, so this is bad usage with exit 2 and not an error from the
  // directory.
  EXPECT_EQ(dirctl({"add-value", drv, "X", "hex", "0"}).status, 2);
  EXPECT_EQ(dirctl({"frobnicate"}).status, 2);
}

TEST_F(ProgramsTest, DirctlRefusesAKeyFileOthersMayRead) {
  ok({"seed-driver", "drv"});
  ASSERT_TRUE(testsupport::writeFile(dir_.file("keys"), "shim1 = " + std::string(40, 'a') + "\n"));
  // Sets the mode outright, so the test does not depend on the umask; 0644 lets group and others
  // read the file.
  ASSERT_EQ(chmod(dir_.file("keys").c_str(), 0644), 0);
  env_ = {"KTDIM_KEY_FILE=" + dir_.file("keys")};
  auto r = dirctl({"set-password", "\\TREE\\system\\DriverSet\\drv", "pw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("readable by no one else"), std::string::npos) << r.err;
  ASSERT_EQ(chmod(dir_.file("keys").c_str(), 0600), 0);
  ok({"set-password", "\\TREE\\system\\DriverSet\\drv", "pw"});
  EXPECT_EQ(ok({"password", "\\TREE\\system\\DriverSet\\drv"}), "pw\n");
  env_.clear();  // other key parts: the password does not come back
  // ok still requires exit 0: under other key parts the command succeeds, but prints something
  // other than the password.
  EXPECT_NE(ok({"password", "\\TREE\\system\\DriverSet\\drv"}), "pw\n");
}

// dirserverd started with its output in a file; ended by the test.
class Server {
 public:
  Server(const std::vector<std::string>& args, const std::string& output) : output_(output) {
    // The pointers refer to the strings in args, which live on in the caller through the fork. The
    // list is built before the fork and ends with the null that execv needs.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves out the exit handlers and buffered output that
      // the child copied from the test process.
      _exit(127);
    }
  }
  ~Server() {
    // Covers a test that ended early through an ASSERT: the child is killed and reaped. After a
    // successful stop pid_ is -1 and nothing is left to do.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string output() const { return readFile(output_); }
  // Sends a signal and waits up to `ms` for the exit; the exit status, or
  // -1 when it did not exit by itself in time.
  int stop(int signal, int ms) {
    kill(pid_, signal);
    int status = 0;
    for (int waited = 0; waited < ms; waited += 10) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped, and the system may give its id to another process, so it must not
        // be signalled again. An end by a signal counts as -1 too.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Signal 0 is not delivered to the process, so this is a plain wait for an exit of its own.
  int waitExit(int ms) { return stop(0, ms); }

 private:
  std::string output_;
  pid_t pid_ = -1;
};

TEST_F(ProgramsTest, DirserverdHostsTheModuleAndStopsOnSigterm) {
  ok({"seed-driver", "drv", "--subscriber"});
  std::string data = dir_.file("data");
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  Server server({DIRSERVERD_PATH, "--store", store_, "--data", data, "--modules", DIRTESTMODULE_FOLDER,
                 "--poll", "20", DIRTESTMODULE_PATH},
                dir_.file("out"));
  ASSERT_TRUE(testsupport::eventually([&] { return server.output().find("dirserverd: ready") != std::string::npos; },
                                      10000))
      << server.output();
  std::string events = data + "/module-events.log";
  ASSERT_TRUE(testsupport::eventually([&] { return readFile(events).find("worker ") != std::string::npos; }));
  // dirctl's changes reach the module through the change log.
  ok({"set-state", "\\TREE\\system\\DriverSet\\drv", "2"});
  ok({"remove-entry", "\\TREE\\system\\DriverSet\\drv\\Subscriber"});
  // The two changes may reach the log at different times, so the wait ends only when both are
  // there.
  ASSERT_TRUE(testsupport::eventually([&] {
    std::string log = readFile(events);
    return log.find("event 215 ") != std::string::npos && log.find("event 108 ") != std::string::npos;
  })) << readFile(events);
  EXPECT_NE(readFile(events).find("name .CN=drv.CN=DriverSet.O=system.T=TREE."), std::string::npos);
  EXPECT_EQ(server.stop(SIGTERM, 10000), 0) << server.output();
  EXPECT_NE(server.output().find("dirserverd: stopped"), std::string::npos);
  // Read again after the exit, when the module can write no more; its last line must be "exit".
  std::string log = readFile(events);
  EXPECT_EQ(log.substr(log.size() - 5), "exit\n");
}

TEST_F(ProgramsTest, DirserverdStopsOnSigintAndRefusesBadStarts) {
  std::string data = dir_.file("data");
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  {
    // Each server has a block of its own, so it is gone before the next one starts on the same
    // store.
    Server server({DIRSERVERD_PATH, "--store", store_, "--data", data, "--modules", DIRTESTMODULE_FOLDER,
                   DIRTESTMODULE_PATH},
                  dir_.file("out"));
    ASSERT_TRUE(testsupport::eventually(
        [&] { return server.output().find("dirserverd: ready") != std::string::npos; }, 10000));
    EXPECT_EQ(server.stop(SIGINT, 10000), 0);
  }
  {
    Server server({DIRSERVERD_PATH, "--store", store_, "--data", data, "--modules", data,
                   data + "/libmissing.so"},
                  dir_.file("out2"));
    // No signal is sent: a module that cannot be loaded must end the server by itself, with 1.
    // Missing arguments give 2, as with dirctl.
    EXPECT_EQ(server.waitExit(10000), 1);
    EXPECT_NE(server.output().find("did not start"), std::string::npos) << server.output();
  }
  {
    Server server({DIRSERVERD_PATH, "--store", store_}, dir_.file("out3"));
    EXPECT_EQ(server.waitExit(10000), 2);
    EXPECT_NE(server.output().find("usage"), std::string::npos);
  }
}

}  // namespace
