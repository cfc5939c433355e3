// The enginepeer tool's command line: asked-for help goes to standard output
// with status 0, usage errors to standard error with status 2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct ToolRun {
  int status = -1;  // exit status, -1 when the tool did not exit
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Runs the tool with args; its output is small enough to be read after it ends.
ToolRun runTool(const std::vector<std::string>& args) {
  ToolRun r;
  std::vector<std::string> full{ENGINEPEER_TOOL_PATH};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : full) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0) return r;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = drain(out[0]);
  r.err = drain(err[0]);
  close(out[0]);
  close(err[0]);
  return r;
}

TEST(ToolTest, HelpGoesToStandardOutput) {
  ToolRun r = runTool({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: enginepeer [options] <command> [arguments]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  --help "), std::string::npos);
  EXPECT_EQ(r.err, "");
  // Also after other options.
  ToolRun late = runTool({"--timeout", "5", "--help", "recv"});
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(late.out, r.out);
}

TEST(ToolTest, UsageErrorsGoToStandardError) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;  // the first line, or null for none
  } cases[] = {
      {{}, nullptr},
      {{"--bogus"}, "enginepeer: unknown option --bogus\n"},
      {{"--timeout"}, "enginepeer: --timeout needs milliseconds\n"},
      {{"frobnicate"}, "enginepeer: unknown command frobnicate\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ToolRun r = runTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::string usage = r.err;
    if (c.reason) {
      EXPECT_EQ(r.err.rfind(c.reason, 0), 0u) << r.err;
      usage = r.err.substr(std::string(c.reason).size());
    }
    EXPECT_EQ(usage.rfind("usage: enginepeer ", 0), 0u) << r.err;
  }
}

}  // namespace
