// A directory store for vtxconfig's tests, seeded with dirctl: the tree
// MYTREE with the user admin.org (password "secret") and the driver
// drv.DriverSet.system; and vtxconfig run over it with the client library
// stand-in on its library path and its calls logged.
#ifndef VTXCONFIG_TESTS_VTXCONFIG_FIXTURE_H
#define VTXCONFIG_TESTS_VTXCONFIG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/child.h"
#include "testsupport/temp_dir.h"

class VtxconfigTest : public ::testing::Test {
 protected:
  static constexpr const char* kDriver = "drv.DriverSet.system";
  static constexpr const char* kDriverSlash = "\\MYTREE\\system\\DriverSet\\drv";

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dirctl({"add-entry", "\\MYTREE", "org", "Organization"});
    dirctl({"add-entry", "\\MYTREE\\org", "admin", "User"});
    dirctl({"set-user-password", "\\MYTREE\\org\\admin"}, "secret\n");
    dirctl({"seed-driver", "drv"});
  }

  // dirctl on the store; its output.
  std::string dirctl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {DIRCTL_PATH, "--store", store_, "--tree", "MYTREE"});
    testsupport::ProgramOptions o;
    o.input = input;
    testsupport::ChildResult r = testsupport::runProgram(args, o);
    EXPECT_EQ(r.status, 0) << args[5] << ": " << r.err;
    return r.out;
  }
  // The driver's state as the store has it.
  std::string state() { return dirctl({"state", kDriverSlash}); }
  void setState(int state) { dirctl({"set-state", kDriverSlash, std::to_string(state)}); }

  // The environment vtxconfig runs in (more can be added).
  std::vector<std::string> environment() const {
    return {"LD_LIBRARY_PATH=" QELSDK_LIBRARY_DIR, "QELSDK_STORE=" + store_, "QELSDK_CALL_LOG=" + log_};
  }
  // Runs vtxconfig with args; `extraEnv` adds to or removes from its
  // environment.
  testsupport::ChildResult run(const std::vector<std::string>& args, const std::string& input = "",
                               const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv{VTXCONFIG_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProgramOptions o;
    o.input = input;
    o.env = environment();
    o.env.insert(o.env.end(), extraEnv.begin(), extraEnv.end());
    return testsupport::runProgram(argv, o);
  }
  // The arguments of a run that needs no prompt, with `more` after the
  // options (so that an option there wins) and before the operand.
  static std::vector<std::string> withAll(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"-t", "mytree", "-p", "secret", "-d", kDriver};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("admin.org");
    return args;
  }
  // The calls the library logged so far, and forgets them.
  std::string takeCalls() {
    std::string calls = testsupport::readFile(log_);
    testsupport::writeFile(log_, "");
    return calls;
  }
  // The usage text for a program invoked as `name`.
  static std::string usageText(const std::string& name = VTXCONFIG_PATH) {
    return "\nUsage: " + name +
           " [-t treename] [-h hostname[:port]] [-p password] [-c] <start|stop>  -d <driverFDN> "
           "<userFDN>\n\nExample: " +
           name + " -h 10.1.1.1:524 -t MYTREE -d vantixdrv.DriverSet.system -c start admin.org\n";
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  testsupport::TempDir dir_{"vtxconfig"};
  std::string store_ = dir_.file("store.db");
  std::string log_ = dir_.file("calls.log");
};

#endif
