// Trace output: line format, splitting, colour markers, trace hooks and the
// spread of the trace level, the trace file's life.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log_test_support.h"
#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"
#include "testsupport/child.h"
#include "vantix/error_code.h"
#include "vantix/trace.h"

using rvtx_test::kHeader;
using rvtx_test::countOf;
using rvtx_test::readFile;

namespace {

// Sends text to TraceOutput, directly or through Trace objects, and compares the trace file with
// the exact lines expected. The fixture gives each test a private folder, a fixed clock and trace
// level 1, so the header of a line is known in advance. Level, trace file and the set of
// registered Trace objects are shared by the whole process: a level change reaches the objects
// already made, and a test that creates objects has to destroy them. Failures of the file itself
// are looked for in the status log, in exceptions or on standard error, since the trace cannot
// report them.
class TraceOutputTest : public rvtx_test::LogFixture {};

// One written line: header, text, line feed. Text that is split yields one such line per piece, so
// expected output is a sum of these.
std::string H(const std::string& text) { return std::string(kHeader) + text + "\n"; }

TEST_F(TraceOutputTest, WritesOneEntryAsTheLinesTheTextGives) {
  struct Case {
    const char* name;
    std::string text;
    bool isError;
    std::string expected;
  };
  // 1800 characters is the most one line takes. The "Error: " prefix is not counted in that, so a
  // full error piece is 1807 characters after the header.
  const std::string a1800(1800, 'a');
  const std::string b1800(1800, 'b');
  // A colour marker is a percent sign, optional numbers and a C directly after them.
  // "a%10.2Cb%3Cc%C" loses three and leaves "abc", while the space in "%10 widgets C" makes it
  // plain text. Line feeds at the very end are all dropped, but after a cut at 1800 only one line
  // end is skipped, with "\n\r" counting as one.
  const Case cases[] = {
      {"plain", "start", false, H("start")},
      {"trailing line ends, twice", "done\r\n\r\n", false, H("done")},
      {"bare line feeds", "done\n\n\n", false, H("done")},
      {"a lone carriage return stays", "done\r", false, H("done\r")},
      {"inner line breaks stay", "a\nb", false, H("a\nb")},
      {"error prefix", "boom", true, H("Error: boom")},
      {"leading marker drops the prefix", "%14Cwarned", true, H("warned")},
      {"markers with background", "a%10.2Cb%3Cc%C", false, H("abc")},
      {"numbers above 15", "%99.99Cx", false, H("x")},
      {"percent that is no marker", "100% done", false, H("100% done")},
      {"percent at the end", "50%", false, H("50%")},
      {"unterminated marker", "x%12", false, H("x%12")},
      {"digits then text", "%10 widgets C", false, H("%10 widgets C")},
      {"empty", "", false, ""},
      {"only line ends", "\r\n", false, ""},
      {"exactly 1800", a1800, false, H(a1800)},
      {"line end after the cut is skipped", a1800 + "\n\r" + "tail", false,
       H(a1800) + H("tail")},
      {"only one line end is skipped", a1800 + "\n\nx", false, H(a1800) + H("\nx")},
      {"error prefix on every piece", a1800 + b1800 + "c", true,
       H("Error: " + a1800) + H("Error: " + b1800) + H("Error: c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
    TraceOutput::traceString(c.text.c_str(), c.isError);
    // Text that is empty or holds only line ends must leave the file empty, without even a header.
    EXPECT_EQ(traced(), c.expected);
  }
}

TEST_F(TraceOutputTest, SplitsLongTextsAt1800Characters) {
  std::string text;
  // The running alphabet exposes a misplaced cut: the pieces of 1800, 1800 and 400 characters
  // start with A, G and M.
  for (int i = 0; i < 4000; ++i) text.push_back(static_cast<char>('A' + i % 26));
  TraceOutput::traceString(text.c_str(), false);
  EXPECT_EQ(traced(), H(text.substr(0, 1800)) + H(text.substr(1800, 1800)) + H(text.substr(3600)));
}

TEST_F(TraceOutputTest, NullTextIsIgnored) {
  // The error flag is set on purpose: a null text must not leave a line with just the prefix.
  TraceOutput::traceString(nullptr, true);
  EXPECT_EQ(traced(), "");
}

TEST_F(TraceOutputTest, TraceObjectsWriteThroughTheHooksAndFollowTheLevel) {
  Trace* loader = Trace_new("Loader");
  Trace* channel = Trace_new("Channel");
  ASSERT_NE(loader, nullptr);
  ASSERT_NE(channel, nullptr);
  // Trace_new registers the object with TraceOutput, and Trace_destroy removes it. The count shows
  // that the hooks are in place.
  EXPECT_EQ(TraceOutput::registeredCount(), 2u);
  EXPECT_EQ(loader->getTraceLevel(), 1);

  loader->trace("start");
  // Level 3 is above the current level 1, so this text is dropped; after setLevel(3) a text of the
  // same level appears.
  loader->trace("hidden", 3);
  EXPECT_EQ(traced(), H("TRACE:  Loader: start"));

  TraceOutput::setLevel(3);
  EXPECT_EQ(TraceOutput::getLevel(), 3);
  EXPECT_EQ(loader->getTraceLevel(), 3);
  EXPECT_EQ(channel->getTraceLevel(), 3);
  channel->trace("now shown 100%", 3);
  EXPECT_EQ(traced(), H("TRACE:  Loader: start") + H("TRACE:  Channel: now shown 100%"));

  Trace_destroy(channel);
  EXPECT_EQ(TraceOutput::registeredCount(), 1u);
  TraceOutput::setLevel(0);
  EXPECT_EQ(loader->getTraceLevel(), 0);
  // A call without a level is shown at trace level 1 but not at 0.
  loader->trace("silent");
  EXPECT_EQ(countOf(traced(), "silent"), 0u);
  Trace_destroy(loader);
  EXPECT_EQ(TraceOutput::registeredCount(), 0u);

  // A trace object made at a new level starts with it.
  TraceOutput::setLevel(4);
  Trace* late = Trace_new("Late");
  EXPECT_EQ(late->getTraceLevel(), 4);
  Trace_destroy(late);
}

TEST_F(TraceOutputTest, ChangesAndClosesTheTraceFile) {
  std::string other = folder.file("other.txt");
  TraceOutput::traceString("first", false);
  TraceOutput::setTraceFile(other.c_str());
  EXPECT_EQ(std::string(TraceOutput::getTraceFilename()), other);
  TraceOutput::traceString("second", false);
  // An empty name closes the trace file without opening another. Text traced from then on is
  // discarded, not kept for the next file, as the later contents of other.txt show.
  TraceOutput::setTraceFile("");
  TraceOutput::traceString("dropped", false);
  EXPECT_EQ(traced(), H("first"));
  EXPECT_EQ(readFile(other), H("second"));

  // Reopening appends; the file is private to its owner.
  TraceOutput::setTraceFile(other.c_str());
  TraceOutput::traceString("third", false);
  EXPECT_EQ(readFile(other), H("second") + H("third"));
  struct stat st;
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceOutputTest, AnUnopenableTraceFileIsLoggedAndThrown) {
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  };
  std::string link = folder.file("link.txt");
  ASSERT_EQ(symlink(folder.file("target.txt").c_str(), link.c_str()), 0);
  // The second reason is the system's text for ELOOP, the error an open gives when it refuses to
  // follow a symbolic link.
  const Case cases[] = {
      {"missing folder", folder.file("none/trace.txt"), "No such file or directory"},
      {"symbolic link", link, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error names the file and the reason, for the program's report.
    std::string thrown;
    // If nothing is thrown, thrown stays empty and the comparison below fails, so the missing
    // exception is noticed as well.
    try {
      TraceOutput::setTraceFile(c.path.c_str());
    } catch (system_error_code& e) {
      thrown = e.what();
    }
    EXPECT_EQ("Unable to open trace file '" + c.path + "': " + c.reason, thrown);
    std::string expected = "Message: Unable to open trace file '" + c.path + "': " + c.reason + "\n";
    EXPECT_NE(logged().find(expected), std::string::npos) << logged();
    // Output goes nowhere until a good file is set.
    TraceOutput::traceString("lost", false);
  }
  // The link's target never came into being, so the open did not go through the link.
  EXPECT_FALSE(rvtx_test::fileExists(folder.file("target.txt")));
  TraceOutput::setTraceFile(tracePath().c_str());
  TraceOutput::traceString("back", false);
  // Text traced while no file was open is lost for good and does not turn up once a working file
  // is set.
  EXPECT_EQ(countOf(traced(), "lost"), 0u);
  EXPECT_EQ(countOf(traced(), H("back")), 1u);
}

// Writes that fail once the file reached the size limit: the program goes
// on (SIGXFSZ ignored, as the program does) and says it once on standard
// error, since the trace itself cannot carry it.
TEST_F(TraceOutputTest, AFailedWriteIsSaidOnceAndTheProgramGoesOn) {
  // Signal handling and the size limit apply to a whole process, so they are changed in a child
  // and leave the other tests alone.
  testsupport::ChildResult r = testsupport::runInChild([&] {
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with "File too large", the case wanted here.
    signal(SIGXFSZ, SIG_IGN);
    struct stat st;
    // The results 2 and 3 tell a failed preparation apart from a failure of the tracing itself.
    if (stat(tracePath().c_str(), &st) != 0) return 2;
    // Leaves room for 1000 more bytes. A line takes 133 (header 32, text 100, line feed 1), so
    // seven fit and the remaining writes of the hundred fail.
    rlimit limit{static_cast<rlim_t>(st.st_size) + 1000, static_cast<rlim_t>(st.st_size) + 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    for (int i = 0; i < 100; ++i) TraceOutput::traceString(std::string(100, 'w').c_str(), false);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  // Exactly one message for more than ninety failed writes.
  EXPECT_EQ(1u, countOf(r.err, "Vantix Remote Loader: unable to write the trace file: File too large\n"))
      << r.err;
}

TEST_F(TraceOutputTest, ConcurrentTracingKeepsLinesWholeWhileTheLevelChanges) {
  constexpr int kThreads = 6;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string id = "T" + std::to_string(t);
      for (int i = 0; i < kLines; ++i) {
        // A new object in each round makes registration and removal run against the level changes
        // of the other thread.
        Trace* trace = Trace_new(id.c_str());
        if (i % 2 == 0) {
          // 3000 characters split into 1800 and 1200. Each thread has its own letter, so a mixture
          // of two threads within one line can be seen.
          std::string line(3000, static_cast<char>('a' + t));  // two lines each
          TraceOutput::traceString(line.c_str(), false);
        } else {
          trace->trace("x", 0);  // level 0 calls trace whenever the level is 1 or more
        }
        Trace_destroy(trace);
      }
    });
  }
  threads.emplace_back([] {
    // Cycles through levels 1, 2 and 3 but never 0, which would silence the workers' short texts.
    for (int i = 0; i < 100; ++i) TraceOutput::setLevel(1 + i % 3);
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(TraceOutput::registeredCount(), 0u);

  std::string text = traced();
  size_t lines = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    ASSERT_EQ(line.compare(0, strlen(kHeader), kHeader), 0);
    std::string body = line.substr(strlen(kHeader));
    // Only three kinds of line can occur: the two pieces of a long text, known by their length, or
    // a short one from a Trace object. Another length means that a line was torn or joined.
    bool whole = body.size() == 1800 || body.size() == 1200 || body.rfind("TRACE:  T", 0) == 0;
    EXPECT_TRUE(whole) << body.substr(0, 40);
    if (body.size() == 1800 || body.size() == 1200) {
      EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
    }
    ++lines;
    at = end + 1;
  }
  // Half of the 200 rounds give two lines and half give one, 300 per thread and 1800 in all; the
  // check asks for at least 1200.
  EXPECT_GE(lines, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
