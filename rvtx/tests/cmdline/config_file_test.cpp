// The configuration file: its tokens, and its place before the command line.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline/cmdline_internal.h"
#include "cmdline_test_support.h"
#include "rvtx/command_line.h"

using cmdline_test::Args;
using cmdline_test::TempDir;
using cmdline_test::writeFile;

namespace {

// Checks the configuration file at two levels: tokenizeConfig alone, and the whole parser reading
// a file named by -config. tokens() passes text through a temporary file, because the tokenizer
// reads a FILE, and closes that file on both the normal and the error path. The later tests write
// real files into a TempDir and look at the settings or the error message that Win32CommandLine
// ends with.
std::vector<std::string> tokens(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  std::vector<std::string> out;
  try {
    out = rvtx_cmdline::tokenizeConfig(f);
  } catch (...) {
    fclose(f);
    throw;
  }
  fclose(f);
  return out;
}

typedef std::vector<std::string> Tokens;

TEST(ConfigFileTest, Tokens) {
  struct Case {
    std::string text;
    Tokens expected;
  };
  // Quotes of one kind may stand inside the other, and "\r\n" separates tokens like a blank. The
  // last case is exactly kMaxConfigToken long and must pass; one character more is refused in the
  // next test.
  const std::vector<Case> cases = {
      {"-conn 'port=8091 address=1.2.3.4' # the engine\n", {"-conn", "port=8091 address=1.2.3.4"}},
      {"  -m\t/d/libx.so\r\n-t 3\n\n", {"-m", "/d/libx.so", "-t", "3"}},
      {"# only a comment", {}},
      {"", {}},
      {"#comment -u\n-u", {"-u"}},
      // '#' inside a token is no comment.
      {"-tf a#b", {"-tf", "a#b"}},
      {"-p \"it's\" -tf 'say \"hi\"'", {"-p", "it's", "-tf", "say \"hi\""}},
      // A quoted token may span lines; the closing quote ends it.
      {"-conn \"a\nb\"x", {"-conn", "a\nb", "x"}},
      // An empty quoted token ends the reading.
      {"-u '' -m lost", {"-u"}},
      {"-u \"\"\n-m lost", {"-u"}},
      {std::string(rvtx_cmdline::kMaxConfigToken, 'x'),
       {std::string(rvtx_cmdline::kMaxConfigToken, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens(c.text), c.expected);
  }
}

TEST(ConfigFileTest, BadTokensAreRefused) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {std::string(rvtx_cmdline::kMaxConfigToken + 1, 'x'), "Configuration file token is too long"},
      {"'" + std::string(rvtx_cmdline::kMaxConfigToken + 1, 'x') + "'",
       "Configuration file token is too long"},
      {"-conn 'port=1", "Configuration file holds a quote that is never closed"},
      {"-conn \"", "Configuration file holds a quote that is never closed"},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters because the overlong cases would flood the failure output.
    SCOPED_TRACE(c.text.substr(0, 20));
    try {
      tokens(c.text);
      ADD_FAILURE() << "no error";
    } catch (runtime_error_code& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ConfigFileTest, ReadBeforeTheCommandLineWhichWins) {
  TempDir dir;
  const std::string conf = dir.file("rvtx.conf");
  writeFile(conf,
            "# remote loader settings\n"
            "-m /drivers/libone.so\n"
            "-conn 'port=8091 rootfile=ca.pem'   # TLS\n"
            "-t 5 -tf \"my trace.txt\"\n"
            "-cp 8100\n"
            "-sp plumbo47 quinta38\n");
  // The file gives level 5 and the passwords plumbo47 and quinta38; the command line replaces them
  // with 9, new1 and new2. Module, connection, trace file and port 8100 appear only in the file
  // and must survive.
  Args a{"rvtx", "-CONFIG", conf, "-t", "9", "-sp", "new1", "new2"};
  Win32CommandLine c(a.argc(), a.argv());
  EXPECT_TRUE(c.wasConfigFileSpecified());
  EXPECT_EQ(std::string(c.getConfigFilename()), conf);
  EXPECT_EQ(std::string(c.getModuleName()), "/drivers/libone.so");
  EXPECT_EQ(std::string(c.getConnectionString()), "port=8091 rootfile=ca.pem");
  EXPECT_EQ(c.getTraceLevel(), 9);
  EXPECT_EQ(std::string(c.getTraceFilename()), "my trace.txt");
  EXPECT_EQ(c.getCommandPort(), 8100);
  EXPECT_EQ(std::string(c.getPasswords()[0]), "new1");
  EXPECT_EQ(std::string(c.getPasswords()[1]), "new2");
  EXPECT_FALSE(c.displayUsage());
}

TEST(ConfigFileTest, ErrorsOfTheFileAndItsName) {
  TempDir dir;
  writeFile(dir.file("bad.conf"), "-m x\nstray\n");
  // The -m on the next line is not taken as the level: a line break doesn't end an option, but a
  // following option means its value is missing.
  writeFile(dir.file("badopt.conf"), "-t\n-m x\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // An option after -config is not used as a file name. A folder can be opened for reading but not
  // read, so it gives a different message from a missing file. Errors inside the file carry the
  // same texts as on the command line.
  const std::vector<Case> cases = {
      {{"-config"}, "Missing configuration file name"},
      {{"-config", "-u"}, "Missing configuration file name"},
      {{"-config", dir.file("missing.conf")}, "Unable to open configuration file"},
      {{"-config", dir.path() + "/"}, "Unable to read configuration file"},
      {{"-config", dir.file("bad.conf")}, "Unrecognized command line string 'stray'\n"},
      {{"-config", dir.file("badopt.conf")}, "-t error: Missing level"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> full{"rvtx"};
    full.insert(full.end(), k.args.begin(), k.args.end());
    Args a(full);
    SCOPED_TRACE(testing::PrintToString(k.args));
    try {
      Win32CommandLine c(a.argc(), a.argv());
      ADD_FAILURE() << "no error";
    } catch (runtime_error_code& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
}

}  // namespace
