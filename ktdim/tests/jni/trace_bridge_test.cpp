// Texts to the server's trace: formats, colour marks, line ends, pieces.
#include "jni/trace_bridge.h"

#include <string>
#include <vector>

#include "dirserver/dirserver.h"
#include "support/server_fixture.h"

namespace {

// Sends texts through traceBytes() and compares the colour and text of each line the server's
// trace received. linesOf() clears the trace, passes a writable copy and collects the records, so
// one call's lines never mix with another's. A valid mark at the start sets the colour and is cut
// off; without one, errors get colour 12 and a prefix.
class TraceBytesTest : public ktdimtest::ServerTest {
 protected:
  // The lines traced for `text` as (colour, text).
  std::vector<std::pair<int, std::string>> linesOf(const std::string& text, bool isError) {
    dirserver::clearTraces();
    std::string copy = text;
    ktdim::traceBytes(&copy[0], isError);
    std::vector<std::pair<int, std::string>> lines;
    for (const dirserver::TraceRecord& r : dirserver::traces()) lines.emplace_back(r.colour, r.text);
    return lines;
  }
};

TEST_F(TraceBytesTest, FormatsMarksAndLineEnds) {
  // In "%12.5CHello\n" the number before the dot gives colour 12, and the 5 has no effect on
  // colour or text. A mark on an error text replaces both the colour and the "Error: " prefix. A
  // malformed mark stays in the text, which keeps colour 3.
  struct Case {
    const char* text;
    bool isError;
    int colour;
    const char* traced;
  } cases[] = {
      {"plain", false, 3, "plain"},
      {"broken\n", true, 12, "Error: broken"},
      {"dos line\r\n", false, 3, "dos line"},
      {"%12.5CHello\n", false, 12, "Hello"},
      {"%11CVantix says\r\n", true, 11, "Vantix says"},
      {"%1x2Cwhole", false, 3, "%1x2Cwhole"},
      {"%1.2.3Cwhole", false, 3, "%1.2.3Cwhole"},
      {"%Cno digit", false, 3, "%Cno digit"},
      {"%12", false, 3, "%12"},
      {"100% sure", false, 3, "100% sure"},
  };
  for (const Case& c : cases) {
    const auto lines = linesOf(c.text, c.isError);
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(lines[0].first, c.colour) << c.text;
    EXPECT_EQ(lines[0].second, c.traced) << c.text;
  }
}

TEST_F(TraceBytesTest, NothingLeftNothingTraced) {
  EXPECT_TRUE(linesOf("", false).empty());
  EXPECT_TRUE(linesOf("\r\n", false).empty());
  EXPECT_TRUE(linesOf("%12C\n", true).empty());
}

TEST_F(TraceBytesTest, LongTextsGoInPiecesOf1800) {
  const std::string text(4000, 'a');
  const auto lines = linesOf(text, false);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second.size(), 1800u);
  EXPECT_EQ(lines[1].second.size(), 1800u);
  EXPECT_EQ(lines[2].second.size(), 400u);
  // A line feed at a cut is dropped; the marked format holds for each piece.
  const std::string marked = "%11C" + std::string(1800, 'b') + "\n" + std::string(10, 'c');
  // The mark does not count towards the 1800, so the cut falls just before the line feed. Were
  // that kept, the second piece would have 11 characters, not 10.
  const auto pieces = linesOf(marked, false);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::make_pair(11, std::string(1800, 'b')));
  EXPECT_EQ(pieces[1], std::make_pair(11, std::string(10, 'c')));
  // Exactly one full piece must not be followed by an empty one.
  EXPECT_EQ(linesOf(std::string(1800, 'x'), false).size(), 1u);
}

}  // namespace
