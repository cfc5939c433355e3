// vtxconfig's prompts for the tree, the password and the driver: their
// texts and streams, their limits, end of input at each, and the password
// read with the terminal's echo off.
#include "pty_program.h"
#include "vtxconfig_fixture.h"

namespace {

const std::string kTreePrompt = "Default tree name is empty. Please enter a tree name: ";
const std::string kPasswordPrompt = "Password: ";
const std::string kDriverPrompt = "Enter the driverRDN:";

class PromptsTest : public VtxconfigTest {};

TEST_F(PromptsTest, EachMissingValueIsAskedFor) {
  auto r = run({"admin.org"}, "mytree\nsecret\ndrv.DriverSet.system\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kTreePrompt + kPasswordPrompt);
  EXPECT_EQ(r.out, kDriverPrompt + "Current driver state is: STOPPED\n");
}

// End of input at a prompt is an error: the usage text, status 1, and no
// library call.
TEST_F(PromptsTest, EndOfInputAtEachPrompt) {
  struct Case {
    const char* input;
    std::string err;  // before the usage text
    std::string out;
  } cases[] = {
      {"", kTreePrompt, ""},
      {"mytree\n", kTreePrompt + kPasswordPrompt, ""},
      {"mytree\nsecret\n", kTreePrompt + kPasswordPrompt, kDriverPrompt},
      {"mytree\nsecret\n  \n\t\n", kTreePrompt + kPasswordPrompt, kDriverPrompt},
  };
  for (const Case& c : cases) {
    auto r = run({"admin.org"}, c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, c.err + usageText()) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
  }
  EXPECT_EQ(takeCalls(), "");
}

// Each answer: only its newline is stripped, a last line without one is
// whole, and an answer above its limit is refused.
TEST_F(PromptsTest, AnswersAtAndAboveTheirLimits) {
  const std::string tree31(31, 't');
  const std::string show = "Current driver state is: STOPPED\n";
  const std::string badTree = "Resolve name for admin.org." + std::string(31, 'T') + ": -601\n";
  const std::string badLogin = "Login for admin.org.MYTREE: -669\n";
  const std::vector<std::string> noTree{"-p", "secret", "-d", kDriver, "admin.org"};
  const std::vector<std::string> noPassword{"-t", "mytree", "-d", kDriver, "admin.org"};
  const std::vector<std::string> noDriver{"-t", "mytree", "-p", "secret", "admin.org"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;  // "" with status 1: the usage text
  } cases[] = {
      {"a tree without newline", noTree, "mytree", 0, show},
      {"a tree in another case", noTree, "MyTree\n", 0, show},
      {"a tree of 31 characters", noTree, tree31 + "\n", 1, badTree},
      {"a tree of 31 characters without newline", noTree, tree31, 1, badTree},
      {"a tree of 32 characters", noTree, tree31 + "t\n", 1, ""},
      {"a tree with a zero byte", noTree, std::string("my\0tree\n", 8), 1, ""},
      {"a password without newline", noPassword, "secret", 0, show},
      {"a password of 79 characters", noPassword, std::string(79, 'p') + "\n", 1, badLogin},
      {"a password of 80 characters", noPassword, std::string(80, 'p') + "\n", 1, ""},
      {"a driver among spaces", noDriver, " \n drv.DriverSet.system  more\n", 0, kDriverPrompt + show},
      {"a driver at the end of input", noDriver, "drv.DriverSet.system", 0, kDriverPrompt + show},
      {"a driver of 1017 bytes", noDriver, std::string(1017, 'd') + "\n", 1, kDriverPrompt},
      {"a driver of 257 units", noDriver, std::string(250, 'd') + "\n", 1, kDriverPrompt},
  };
  for (const Case& c : cases) {
    auto r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    if (c.status == 1 && (c.out.empty() || c.out == kDriverPrompt)) {
      EXPECT_NE(r.err.find(usageText()), std::string::npos) << c.what << ": " << r.err;
    }
  }
}

// On a terminal the password is typed with the echo off, and the terminal
// gets its echo back.
TEST_F(PromptsTest, ThePasswordIsNotEchoedOnATerminal) {
  PtyProgram p;
  ASSERT_TRUE(p.start({VTXCONFIG_PATH, "-t", "mytree", "-d", kDriver, "admin.org"}, environment()));
  ASSERT_TRUE(p.waitFor(kPasswordPrompt, 10000)) << p.shown();
  EXPECT_FALSE(p.echoOn());
  ASSERT_TRUE(p.type("secret\n"));
  EXPECT_TRUE(p.waitFor("Current driver state is: STOPPED", 10000)) << p.shown();
  EXPECT_EQ(p.finish(10000), 0);
  EXPECT_EQ(p.shown().find("secret"), std::string::npos) << p.shown();
  EXPECT_EQ(p.shown(), kPasswordPrompt + "\r\nCurrent driver state is: STOPPED\r\n");
}

}  // namespace
