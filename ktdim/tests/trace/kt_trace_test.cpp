// The module's trace: lines reach the server's trace, error lines also the
// log file "VANTIX.LOG" in the server's data folder.
#include "trace/kt_trace.h"

#include <string>

#include "support/server_fixture.h"

namespace {

using ktdimtest::kClockText;
using ktdimtest::u16;

class TraceTest : public ktdimtest::ServerTest {
 protected:
  std::string logFile() const { return dataFile("VANTIX.LOG"); }
  std::string log() const { return testsupport::readFile(logFile()); }
};

// The error case has to stay last: clearTraces empties the records only, so once the log file
// exists every later case would find it. "%12.5CShaded" shows that colour 12 alone does not make
// an error line, and a format with no colour directive is recorded as -1.
TEST_F(TraceTest, OnlyErrorLinesReachTheLogFile) {
  struct Case {
    const char* format;
    int colour;
    bool logged;
  };
  const Case cases[] = {
      {"%10CDone", 10, false},  {"%11CInformation", 11, false}, {"%13CCache", 13, false},
      {"%14CWarning", 14, false}, {"%3CNotice", 3, false},       {"%12.5CShaded", 12, false},
      {"No colour", -1, false}, {"%12CError", 12, true},
  };
  for (const Case& c : cases) {
    dirserver::clearTraces();
    EXPECT_EQ(KTTrace(DDS_TRACE_ENGINE, c.format), 0) << c.format;
    const auto records = dirserver::traces();
    ASSERT_EQ(records.size(), 1u) << c.format;
    EXPECT_EQ(records[0].category, DDS_TRACE_ENGINE);
    EXPECT_EQ(records[0].colour, c.colour) << c.format;
    EXPECT_EQ(testsupport::fileExists(logFile()), c.logged) << c.format;
  }
  EXPECT_EQ(log(), std::string("[") + kClockText + "]: Error\r\n");
}

// The second call shows that the log is appended to, and that each line gets its own time stamp
// and line end.
TEST_F(TraceTest, ErrorLineIsFormattedForBothWithTheSameArguments) {
  const ktdimtest::u16string name = u16("\\TREE\\system\\DriverSet\\drv");
  EXPECT_EQ(KTTrace(DDS_TRACE_MUX, "%12CVantix Driver <%U> failed. Err: %E (%d of %s)", name.c_str(),
                    -601, 3, "tries"),
            0);
  EXPECT_EQ(KTTrace(DDS_TRACE_DEBUG, "%12Csecond %u", 2u), 0);
  EXPECT_EQ(log(), std::string("[") + kClockText +
                       "]: Vantix Driver <\\TREE\\system\\DriverSet\\drv> failed. Err: -601 (3 of tries)\r\n"
                       "[" + kClockText + "]: second 2\r\n");
  const auto records = dirserver::traces();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].category, DDS_TRACE_MUX);
  EXPECT_EQ(records[0].text, "Vantix Driver <\\TREE\\system\\DriverSet\\drv> failed. Err: -601 (3 of tries)");
  EXPECT_EQ(records[1].category, DDS_TRACE_DEBUG);
  EXPECT_EQ(records[1].text, "second 2");
}

// The time prefix counts towards KT_LOG_LINE_MAX and the two line-end characters do not. The
// prefix is 23 characters (19 of clock text, 4 of brackets, colon and space), so KT_LOG_LINE_MAX -
// 23 of the 3000 x's remain.
TEST_F(TraceTest, LongErrorLineIsCutBeforeItsLineEnd) {
  const std::string prefix = std::string("[") + kClockText + "]: ";
  const std::string text(3000, 'x');
  EXPECT_EQ(KTTrace(DDS_TRACE_ENGINE, "%12C%s", text.c_str()), 0);
  const std::string line = log();
  ASSERT_EQ(line.size(), static_cast<size_t>(KT_LOG_LINE_MAX) + 2);
  EXPECT_EQ(line.substr(0, prefix.size()), prefix);
  EXPECT_EQ(line.substr(prefix.size(), KT_LOG_LINE_MAX - prefix.size()),
            std::string(KT_LOG_LINE_MAX - prefix.size(), 'x'));
  EXPECT_EQ(line.substr(KT_LOG_LINE_MAX), "\r\n");
  // The server's own line is whole.
  const auto records = dirserver::traces();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, text);

  // One character short of the cut is kept whole.
  ASSERT_TRUE(testsupport::writeFile(logFile(), ""));
  const std::string fits(KT_LOG_LINE_MAX - prefix.size(), 'y');
  EXPECT_EQ(KTTrace(DDS_TRACE_ENGINE, "%12C%s", fits.c_str()), 0);
  EXPECT_EQ(log(), prefix + fits + "\r\n");
}

// The second line returns 0 because it does not touch the log, and both lines still reach the
// server's trace.
TEST_F(TraceTest, ResultIsThatOfTheLogFileWrite) {
  // A data folder that has gone cannot take the line.
  const std::string folder = dataFolder();
  testsupport::removeTree(folder);
  EXPECT_NE(KTTrace(DDS_TRACE_ENGINE, "%12Clost"), 0);
  EXPECT_EQ(KTTrace(DDS_TRACE_ENGINE, "%11Cnot written"), 0);
  EXPECT_EQ(dirserver::traces().size(), 2u);
}

}  // namespace
