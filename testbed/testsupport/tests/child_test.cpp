// Child processes: exit status, output, input, time limit and start
// failures.
#include "testsupport/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "testsupport/temp_dir.h"

namespace testsupport {
namespace {

// Tests the child-process helpers with real processes: functions run after a fork, shell commands,
// and a cat that answers over pipes. They check the exit status, the collected output, the time
// limit, and that changes made for a child do not reach the test process.
TEST(RunInChild, CollectsStatusOutputAndInput) {
  ChildResult r = runInChild(
      [] {
        std::string line;
        std::getline(std::cin, line);
        std::cout << "got " << line;
        std::cerr << "err";
        return 3;
      },
      "hello\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "got hello");
  EXPECT_EQ(r.err, "err");
}

TEST(RunInChild, ReportsSignalsThrowsAndTheTimeLimit) {
  ChildResult killed = runInChild([] {
    raise(SIGTERM);
    return 0;
  });
  // A process ended by a signal has no exit status, so status keeps its initial -1.
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.signal, SIGTERM);

  ChildResult threw = runInChild([]() -> int { throw 1; });
  // The status runInChild uses when the function throws.
  EXPECT_EQ(threw.status, 125);

  ChildResult slow = runInChild(
      [] {
        // Returns only after a signal handler has run, so the kill at 200 ms is what ends this
        // child.
        pause();
        return 0;
      },
      "", 200);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.signal, SIGKILL);
}

TEST(RunInChild, AProcessLeftRunningDoesNotHoldTheResultUp) {
  int pipefd[2];
  ASSERT_EQ(0, pipe(pipefd));
  ChildResult r = runInChild([&] {
    if (fork() == 0) {
      // Keeps the collected output open until the test lets it go.
      char c;
      // Without this the process would be a writer of its own pipe, and the read below would never
      // see the end.
      close(pipefd[1]);
      ssize_t n = read(pipefd[0], &c, 1);
      _exit(n < 0 ? 1 : 0);
    }
    std::cout << "parent done";
    return 0;
  }, "", 10000);
  // Closing the test's ends leaves the pipe without a writer, so the waiting process reads 0 bytes
  // and exits.
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "parent done");
}

TEST(RunProgram, SetsEnvironmentAndFolderForTheProgramOnly) {
  TempDir dir("childtest");
  // Set in the test process so that the child would inherit it; the bare name in o.env must remove
  // it there.
  setenv("TESTSUPPORT_GONE", "here", 1);
  ProgramOptions o;
  o.env = {"TESTSUPPORT_SET=v1", "TESTSUPPORT_GONE"};
  o.workingDir = dir.path();
  o.input = "in";
  ChildResult r = runProgram(
      {"sh", "-c", "cat; echo \" $TESTSUPPORT_SET ${TESTSUPPORT_GONE:-unset} $(pwd)\""}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in v1 unset " + dir.path() + "\n");
  // The test process still has its own value and never saw the one set for the child.
  EXPECT_STREQ(getenv("TESTSUPPORT_GONE"), "here");
  EXPECT_EQ(getenv("TESTSUPPORT_SET"), nullptr);
  unsetenv("TESTSUPPORT_GONE");

  ChildResult missing = runProgram({"/nonexistent/program"});
  // The fork succeeded and only the exec failed, so the failure arrives as an exit status.
  EXPECT_EQ(missing.status, 127);
  EXPECT_TRUE(runQuietly({"true"}));
  EXPECT_FALSE(runQuietly({"false"}));
  EXPECT_FALSE(runQuietly({"/nonexistent/program"}));
}

TEST(Child, TalksOverPipesAndStops) {
  Child c;
  ASSERT_TRUE(c.start({"cat"}));
  ASSERT_TRUE(c.send("ping\n"));
  EXPECT_TRUE(c.waitForOutput("ping", 5000));
  // cat returns only what it was sent, so this wait runs its full 50 ms.
  EXPECT_FALSE(c.waitForOutput("never", 50));
  c.stop();
  EXPECT_EQ(c.pid(), -1);
  // stop has closed the input, so send refuses at once.
  EXPECT_FALSE(c.send("x"));
}

}  // namespace
}  // namespace testsupport
