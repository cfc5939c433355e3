// Option parsing: defaults, the option table, passwords and their prompts,
// and the usage text.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/cmdline_internal.h"
#include "cmdline_test_support.h"
#include "rvtx/command_line.h"

using cmdline_test::Args;

namespace {

// Checks how Win32CommandLine and its base CommandLine turn an argument vector into settings,
// errors, prompts and usage text. The table tests build a fresh Args and parser for each case, and
// str() turns a null pointer into "(null)" so that a missing value fails a comparison instead of
// crashing the test. The prompt tests point EnterPasswordDlg at a pipe and a temporary file
// through setStreams, a setting that outlives the call. A test therefore has to put its input into
// the pipe before it parses, and the fixture resets the streams afterwards.
std::string str(const char* s) { return s != nullptr ? s : "(null)"; }

TEST(CommandLineTest, DefaultsWithOnlyTheProgramName) {
  Args a{"rvtx"};
  Win32CommandLine c(a.argc(), a.argv());
  EXPECT_TRUE(c.displayUsage());
  EXPECT_EQ(c.getCommandPort(), 8000);
  EXPECT_EQ(str(c.getConnectionString()), "port=8090");
  EXPECT_EQ(c.getTraceLevel(), 0);
  EXPECT_EQ(c.getTraceFilename(), nullptr);
  EXPECT_EQ(c.getModuleName(), nullptr);
  EXPECT_FALSE(c.doUnload());
  EXPECT_FALSE(c.doChangeTraceLevel());
  // -1 stands for no requested change, because 0 is a level that can be asked for, as the "-tc 0"
  // case below shows.
  EXPECT_EQ(c.getChangeTraceLevel(), -1);
  EXPECT_FALSE(c.doChangeTraceFile());
  EXPECT_EQ(c.getCommandPassword(), nullptr);
  EXPECT_FALSE(c.hasPasswords());
  EXPECT_FALSE(c.wasConfigFileSpecified());
  EXPECT_FALSE(c.useJava());
  EXPECT_EQ(c.getJavaClassName(), nullptr);
  EXPECT_EQ(c.getJavaDebugPort(), 0);
  EXPECT_FALSE(c.debugService());
  EXPECT_FALSE(c.runAsDaemon());
}

// The args leave out the program name, which the loop puts in front. The check runs while both the
// parser and its argument vector are alive, so it may follow the pointers the getters return.
struct GoodCase {
  std::vector<std::string> args;
  std::function<void(const Win32CommandLine&)> check;
};

TEST(CommandLineTest, OptionsSetTheirMembers) {
  const std::vector<GoodCase> cases = {
      {{"-m", "/d/libx.so", "-t", "10", "-tf", "trace.txt", "-conn", "port=9 rootfile=r"},
       [](const Win32CommandLine& c) {
         EXPECT_EQ(str(c.getModuleName()), "/d/libx.so");
         EXPECT_EQ(c.getTraceLevel(), 10);
         EXPECT_EQ(str(c.getTraceFilename()), "trace.txt");
         EXPECT_EQ(str(c.getConnectionString()), "port=9 rootfile=r");
         EXPECT_FALSE(c.displayUsage());
       }},
      // Long names, any case.
      {{"-MODULE", "m", "-Trace", "3", "-TraceFile", "f", "-Connection", "c", "-CommandPort",
        "65535"},
       [](const Win32CommandLine& c) {
         EXPECT_EQ(str(c.getModuleName()), "m");
         EXPECT_EQ(c.getTraceLevel(), 3);
         EXPECT_EQ(str(c.getTraceFilename()), "f");
         EXPECT_EQ(str(c.getConnectionString()), "c");
         EXPECT_EQ(c.getCommandPort(), 65535);
       }},
      {{"-cp", "1"}, [](const Win32CommandLine& c) { EXPECT_EQ(c.getCommandPort(), 1); }},
      {{"-u", "-tc", "255", "-p", "secret"},
       [](const Win32CommandLine& c) {
         EXPECT_TRUE(c.doUnload());
         EXPECT_TRUE(c.doChangeTraceLevel());
         EXPECT_EQ(c.getChangeTraceLevel(), 255);
         EXPECT_EQ(str(c.getCommandPassword()), "secret");
       }},
      {{"-tc", "0"},
       [](const Win32CommandLine& c) {
         // The request is a flag of its own: level 0 has to count as a change, so it can't be told
         // from the level's value.
         EXPECT_TRUE(c.doChangeTraceLevel());
         EXPECT_EQ(c.getChangeTraceLevel(), 0);
       }},
      // A trace-file change without a name stops the trace file; a
      // one-character name is a change like any other.
      {{"-tfc"},
       [](const Win32CommandLine& c) {
         EXPECT_TRUE(c.doChangeTraceFile());
         EXPECT_EQ(c.getChangeTraceFilename(), nullptr);
       }},
      {{"-tfc", "x"},
       [](const Win32CommandLine& c) {
         EXPECT_TRUE(c.doChangeTraceFile());
         EXPECT_EQ(str(c.getChangeTraceFilename()), "x");
       }},
      {{"-help"}, [](const Win32CommandLine& c) { EXPECT_TRUE(c.displayUsage()); }},
      {{"-?"}, [](const Win32CommandLine& c) { EXPECT_TRUE(c.displayUsage()); }},
      {{"-serv"},
       [](const Win32CommandLine& c) {
         // Without a value the state is 1 and the program runs as a daemon. The cases below give 2
         // for install, 3 for UNINSTALL in capitals and 0 for a word that is neither.
         EXPECT_EQ(c.getServiceState(), 1);
         EXPECT_TRUE(c.runAsDaemon());
       }},
      {{"-service", "install"}, [](const Win32CommandLine& c) { EXPECT_EQ(c.getServiceState(), 2); }},
      {{"-service", "UNINSTALL"},
       [](const Win32CommandLine& c) { EXPECT_EQ(c.getServiceState(), 3); }},
      {{"-service", "other"}, [](const Win32CommandLine& c) { EXPECT_EQ(c.getServiceState(), 0); }},
      {{"-dbgserv"}, [](const Win32CommandLine& c) { EXPECT_TRUE(c.debugService()); }},
      {{"-j"}, [](const Win32CommandLine& c) { EXPECT_TRUE(c.useJava()); }},
      {{"-jdp", "5005"},
       [](const Win32CommandLine& c) {
         // The debug port alone turns Java on, without -j; the class name in the next case does
         // the same.
         EXPECT_TRUE(c.useJava());
         EXPECT_EQ(c.getJavaDebugPort(), 5005);
       }},
      {{"-cl", "x.Y"},
       [](const Win32CommandLine& c) {
         EXPECT_TRUE(c.useJava());
         EXPECT_EQ(str(c.getJavaClassName()), "x.Y");
       }},
      {{"-sp", "plumbo47", "quinta38"},
       [](const Win32CommandLine& c) {
         // ASSERT leaves the lambda when there are no passwords, before the array is indexed.
         ASSERT_TRUE(c.hasPasswords());
         EXPECT_EQ(str(c.getPasswords()[0]), "plumbo47");
         EXPECT_EQ(str(c.getPasswords()[1]), "quinta38");
       }},
      // One value is kept; storing the passwords refuses it later.
      {{"-sp", "only"},
       [](const Win32CommandLine& c) {
         EXPECT_TRUE(c.hasPasswords());
         EXPECT_EQ(str(c.getPasswords()[0]), "only");
         EXPECT_EQ(c.getPasswords()[1], nullptr);
       }},
      // A later value replaces an earlier one.
      {{"-t", "1", "-t", "2", "-m", "a", "-module", "b"},
       [](const Win32CommandLine& c) {
         EXPECT_EQ(c.getTraceLevel(), 2);
         EXPECT_EQ(str(c.getModuleName()), "b");
       }},
  };
  for (const GoodCase& gc : cases) {
    std::vector<std::string> full{"rvtx"};
    full.insert(full.end(), gc.args.begin(), gc.args.end());
    Args a(full);
    SCOPED_TRACE(testing::PrintToString(gc.args));
    // The error is caught inside the loop, so one refused case is reported with its arguments and
    // the remaining cases still run.
    try {
      Win32CommandLine c(a.argc(), a.argv());
      gc.check(c);
    } catch (runtime_error_code& e) {
      ADD_FAILURE() << "threw " << e.what();
    }
  }
}

// The base class refuses a single -sp value while parsing, whereas Win32CommandLine, in the table
// above, keeps it and leaves the second entry null.
TEST(CommandLineTest, BaseTableWantsBothPasswords) {
  Args one{"rvtx", "-sp", "a"};
  try {
    CommandLine c(one.argc(), one.argv());
    ADD_FAILURE() << "no error";
  } catch (runtime_error_code& e) {
    EXPECT_STREQ(e.what(), "-sp error: Missing one or both passwords");
  }
  Args two{"rvtx", "-setpasswords", "a", "b", "-cp", "9000"};
  CommandLine c(two.argc(), two.argv());
  EXPECT_EQ(str(c.getPasswords()[0]), "a");
  EXPECT_EQ(str(c.getPasswords()[1]), "b");
  EXPECT_EQ(c.getCommandPort(), 9000);
}

TEST(CommandLineTest, PasswordValuesAreScrubbedFromArgvAndCleanedUp) {
  Args a{"rvtx", "-sp", "plumbo47", "quinta38", "-p", "cmdpwd", "-m", "mod"};
  Win32CommandLine c(a.argc(), a.argv());
  // Indexes 2 and 3 are the -sp values and 5 is the -p value. at() goes by the stored size and not
  // by the first NUL, so the comparison proves that each character was overwritten, not just the
  // first.
  for (int i : {2, 3, 5}) EXPECT_EQ(a.at(i), std::string(a.at(i).size(), '\0')) << i;
  EXPECT_EQ(a.at(7), "mod");
  // The value is still readable after argv was wiped, so the parser must hold its own copy;
  // cleanupPasswords() then drops it.
  EXPECT_EQ(str(c.getCommandPassword()), "cmdpwd");
  c.cleanupPasswords();
  EXPECT_FALSE(c.hasPasswords());
  EXPECT_EQ(c.getCommandPassword(), nullptr);
}

// Prompts read from a pipe and write to a temporary file.
class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    out_ = tmpfile();
    ASSERT_NE(out_, nullptr);
    EnterPasswordDlg::setStreams(fds_[0], out_);
  }
  void TearDown() override {
    // Reset before the handles are closed, so that EnterPasswordDlg is not left with a closed
    // descriptor or stream for a later test.
    EnterPasswordDlg::setStreams(-1, nullptr);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
    fclose(out_);
  }
  // Writes the input and ends it.
  void input(const std::string& text) {
    // Nothing reads the pipe yet, so the text has to fit into the pipe's buffer or this write
    // would block.
    ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds_[1]);
    // Marks the write end as closed, so TearDown doesn't close the same number a second time.
    fds_[1] = -1;
  }
  std::string output() {
    fflush(out_);
    rewind(out_);
    std::string s;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = fgetc(out_)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
  }
  int fds_[2] = {-1, -1};
  FILE* out_ = nullptr;
};

TEST_F(PromptTest, SetPasswordsWithoutValuesAsksTwiceForEach) {
  // The first retype ends in "\r\n" and must still match "loaderpw", so the carriage return can't
  // count as part of the password.
  input("loaderpw\nloaderpw\r\ndriverpw\ndriverpw\n");
  Args a{"rvtx", "-sp"};
  Win32CommandLine c(a.argc(), a.argv());
  EXPECT_EQ(str(c.getPasswords()[0]), "loaderpw");
  EXPECT_EQ(str(c.getPasswords()[1]), "driverpw");
  EXPECT_EQ(output(),
            "Enter remote loader password:Retype remote loader password:"
            "Enter driver object password:Retype driver object password:");
}

TEST_F(PromptTest, BadPromptedPasswordsAreRefused) {
  struct Case {
    const char* input;
    const char* message;
  };
  // In "a\na\nd\ne\n" the first pair matches and the second fails, so both passwords are compared.
  // An empty line and an ended input give the same message.
  const Case cases[] = {
      {"a\nb\n", "Passwords do not match"},
      {"a\na\nd\ne\n", "Passwords do not match"},
      {"\n", "Invalid password"},
      {"", "Invalid password"},                 // end of input at once
      {"a\na\n", "Invalid password"},           // input ends before the second
      {"a\n", "Invalid password"},              // input ends at the retype
  };
  // Each case gets a pipe of its own because its write end must be closed to end the input; the
  // fixture's pipe stays unused here.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], k.input, strlen(k.input)), static_cast<ssize_t>(strlen(k.input)));
    close(fds[1]);
    EnterPasswordDlg::setStreams(fds[0], out_);
    Args a{"rvtx", "-sp"};
    try {
      Win32CommandLine c(a.argc(), a.argv());
      ADD_FAILURE() << "no error";
    } catch (runtime_error_code& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
    close(fds[0]);
  }
}

TEST_F(PromptTest, CommandPasswordPrompt) {
  input("typed secret\n");
  char* p = EnterPasswordDlg::getPassword();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "typed secret");
  // The answer is an array owned by the caller, hence delete[].
  delete[] p;
  EXPECT_EQ(output(), "Enter command password:  ");
  // The input has ended: no password.
  EXPECT_EQ(EnterPasswordDlg::getPassword(), nullptr);
}

TEST_F(PromptTest, OverlongAnswerIsRefusedAndTheNextLineStillRead) {
  // One character over the limit. The whole long line has to be consumed, or the second call would
  // return leftover x's instead of "next".
  input(std::string(EnterPasswordDlg::kMaxAnswer + 1, 'x') + "\nnext\n");
  EXPECT_EQ(EnterPasswordDlg::readSecret("? "), nullptr);
  char* p = EnterPasswordDlg::readSecret("? ");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "next");
  delete[] p;
}

TEST_F(PromptTest, YesNoQuestionRepeatsAndEndsAtEndOfInput) {
  // The first call rejects "x" and the empty line, then takes "No thanks" as n. The second takes
  // YES as y, and the third finds the input ended.
  input("x\n\nNo thanks\nYES\n");
  EXPECT_EQ(EnterPasswordDlg::askYesNo("Is this a Java driver[y/n]? ", "Enter y/n: "), 'n');
  EXPECT_EQ(EnterPasswordDlg::askYesNo("Q? ", "Again: "), 'y');
  try {
    EnterPasswordDlg::askYesNo("Q? ", "Again: ");
    ADD_FAILURE() << "no error";
  } catch (runtime_error_code& e) {
    EXPECT_STREQ(e.what(), "Unable to read the answer: end of input");
  }
  // The two repeats belong to "x" and the empty line. The last "Q? " comes from the call that
  // throws: the question is shown before the read.
  EXPECT_EQ(output(), "Is this a Java driver[y/n]? Enter y/n: Enter y/n: Q? Q? ");
}

TEST(UsageTest, TextByteForByte) {
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  // This static overload writes to the given stream and leaves it open, so the test can rewind and
  // read it back.
  Win32CommandLine::displayUsage(out);
  rewind(out);
  std::string s;
  for (int c; (c = fgetc(out)) != EOF;) s.push_back(static_cast<char>(c));
  fclose(out);
  EXPECT_EQ(s,
            "\nUSAGE:\n"
            "\trvtx -config <configfile> -sp plumbo47 quinta38 ( set the password  )\n"
            "\trvtx -m /driver/libmodulename.so  -t 10 -tf trace.txt -conn connectionString ( "
            "start the daemon )\n"
            "\trvtx -config <configfile> ( start the daemon )\n"
            "\trvtx -cp port -t 10 -tf trace.txt -conn connectionString ( change any parameters "
            ")\n"
            "\trvtx -config <configfile> -u ( unload rvtx )\n");
}

}  // namespace
