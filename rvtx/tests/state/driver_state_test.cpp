// Driver state: the file name, the bytes of the file, the merge rules with
// the documents of the driver host, and failures of the file.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log_test_support.h"
#include "rvtx/driver_state.h"
#include "vantix/dom.h"
#include "vantix/dom_writer.h"
#include "vantix/error_code.h"
#include "vantix/stream.h"
#include "vantix/trace.h"
#include "vantix/xml_document.h"

using rvtx_test::countOf;
using rvtx_test::fileExists;
using rvtx_test::readFile;
using rvtx_test::writeFile;

namespace {

// Checks a class that keeps the state of a driver in one XML file, by running it on a temporary
// folder. Most tests parse a small document, hand it to setState, and compare either the bytes of
// the file after writeState or the text of another document filled by getState or addState.
// Reading back needs a second object on the same folder, because the file is read on construction.
// Trace and log are searched as text to tell whether a write, a read or an error took place. The
// size limit, trace level and log clock are static settings, not part of one object.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// The state file is compared byte for byte, so this stands directly before the root element with
// no line break between them.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A document parsed from text; the holder keeps the DOM.
class Doc {
 public:
  // The holder is given a pointer into text, not into the argument, which is often a temporary
  // made by result(). This relies on text being declared before holder: members are built in that
  // order and destroyed in reverse, so the bytes are there for the whole life of the DOM.
  explicit Doc(const std::string& xml)
      : text(xml),
        holder(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
               nullptr, 0) {}
  XmlDocument* xml() { return &holder; }
  DOM::Document* dom() { return holder.getDocument(); }
  // The document as XML text without declaration.
  std::string str() {
    // The inner block ends the writer before the bytes are fetched, so whatever it still does on
    // destruction has reached the stream by then.
    ByteArrayOutputStream out;
    {
      DOMWriter writer(dom(), &out);
      // Expected texts of documents therefore start at the root element, unlike those of the state
      // file, which begin with kDeclaration.
      writer.setWriteDeclaration(0);
      writer.write();
    }
    int length = 0;
    const unsigned char* bytes = out.getBytes(&length);
    // The length is passed on, so the text need not end in a zero byte.
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }

 private:
  std::string text;
  XmlDocumentImpl holder;
};

// Builds a successful result with params placed in front of the status. An empty params gives a
// document without "init-params", which the merge test uses as one that carries no state.
std::string result(const std::string& params) {
  return "<qel><output>" + params + "<status level=\"success\"/></output></qel>";
}

// Gives each test a tracer and one driver name. The states are locals of the test bodies, so they
// are gone, and their destructors have written, before TearDown destroys the tracer they were
// given.
class DriverStateTest : public rvtx_test::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The trace lines carry this name: the reading test looks for "TRACE:  Loader: ".
    tracer = Trace_new("Loader");
  }
  void TearDown() override {
    Trace_destroy(tracer);
    LogFixture::TearDown();
  }

  // The name is spelt out instead of being asked of constructPlatformFilename, so a change in the
  // naming rule makes these tests fail. Comma and equals sign stay as they are in file names.
  std::string stateFile() const { return folder.file("state_CN=Drv,O=Acme.xml"); }
  std::string stateBytes() const { return readFile(stateFile()); }

  Trace* tracer = nullptr;
  // A string literal lasts for the whole run, so the pointer stays valid for every state built
  // from it.
  const unsigned short* dn = U(u"CN=Drv,O=Acme");
};

TEST_F(DriverStateTest, FileNameMapsSeparatorsAndWildcards) {
  struct Case {
    const char16_t* dn;
    const char* folder;
    const char* expected;
  };
  // Backslash, slash, question mark and asterisk each become an underscore, while spaces, dots,
  // commas and equals signs stay. A null or empty folder gives the bare name. One slash joins
  // folder and name, whether or not the folder already ends in one. The name ".." turns into
  // "state_" + ".." + ".xml", hence the three dots, and a null name leaves nothing between prefix
  // and suffix.
  const Case cases[] = {
      {u"CN=Driver,O=Acme", nullptr, "state_CN=Driver,O=Acme.xml"},
      {u"a\\b/c?d*e f=g", "", "state_a_b_c_d_e f=g.xml"},
      {u"../../etc/passwd", "/var/rvtx", "/var/rvtx/state_.._.._etc_passwd.xml"},
      {u"..", "/var/rvtx/", "/var/rvtx/state_...xml"},
      {nullptr, nullptr, "state_.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(std::string(DriverState::constructPlatformFilename(U(c.dn), c.folder)), c.expected);
  }

  // The file made for an escaping name lies in the folder itself.
  { DriverState state(U(u"../escape"), tracer, folder.path().c_str()); }
  EXPECT_TRUE(fileExists(folder.file("state_.._escape.xml")));
}

TEST_F(DriverStateTest, ANewFileIsCreatedEmptyAndStaysSoWithoutChanges) {
  {
    DriverState state(dn, tracer, folder.path().c_str());
    EXPECT_EQ(std::string(state.getFilename()), stateFile());
    EXPECT_TRUE(fileExists(stateFile()));
    // With no change to save, the call reports success and leaves the file at zero bytes.
    EXPECT_TRUE(state.writeState());
  }
  EXPECT_EQ(stateBytes(), "");
  struct stat st;
  ASSERT_EQ(stat(stateFile().c_str(), &st), 0);
  // Only the owner may read or write the file. The mask drops the file type bits that st_mode also
  // holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DriverStateTest, WritesTheStateDocumentAndReadsItBack) {
  {
    DriverState state(dn, tracer, folder.path().c_str());
    // The "other" element must not reach the file, because just the state elements are picked out
    // of "init-params". The single quotes come back as double quotes, since the file is written
    // from the DOM and not copied from the text.
    Doc shimResult(result(
        "<init-params><driver-state><x>1</x></driver-state>"
        "<subscriber-state a='b'/><other/></init-params>"));
    state.setState(shimResult.xml());
    EXPECT_TRUE(state.writeState());
    EXPECT_EQ(stateBytes(), std::string(kDeclaration) +
                                "<init-params><driver-state><x>1</x></driver-state>"
                                "<subscriber-state a=\"b\"/></init-params>");
    struct stat st;
    ASSERT_EQ(stat(stateFile().c_str(), &st), 0);
    // The mode is checked again here, because a rewritten file has to be as private as a newly
    // created one.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(traced().find("Writing driver state to file"), std::string::npos);

  DriverState again(dn, tracer, folder.path().c_str());
  EXPECT_NE(traced().find("TRACE:  Loader: Reading driver state from file\n"), std::string::npos);
  // The empty elements are the request: getState fills in the kinds of state that the document
  // names.
  Doc init("<qel><input><init-params><driver-state/><subscriber-state/></init-params></input></qel>");
  again.getState(init.xml());
  EXPECT_EQ(init.str(),
            "<qel><input><init-params><driver-state><x>1</x></driver-state>"
            "<subscriber-state a=\"b\"/></init-params></input></qel>");
  // Nothing changed: nothing is written.
  ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
  EXPECT_TRUE(again.writeState());
  // The trace was emptied just before, so a match could come only from this last call.
  EXPECT_EQ(traced().find("Writing"), std::string::npos);
}

TEST_F(DriverStateTest, ANewElementReplacesOnlyItsOwnKind) {
  DriverState state(dn, tracer, folder.path().c_str());
  Doc first(result("<init-params><driver-state>d1</driver-state>"
                   "<subscriber-state>s1</subscriber-state></init-params>"));
  state.setState(first.xml());
  // This result names one kind, so s2 takes the place of s1 while d1 has to survive.
  Doc second(result("<init-params><subscriber-state>s2</subscriber-state></init-params>"));
  state.setState(second.xml());
  ASSERT_TRUE(state.writeState());
  EXPECT_EQ(stateBytes(), std::string(kDeclaration) +
                              "<init-params><driver-state>d1</driver-state>"
                              "<subscriber-state>s2</subscriber-state></init-params>");

  // Every "init-params" counts, in document order: the last one wins.
  Doc publisher(
      "<qel><input><init-params><publisher-state>p1</publisher-state></init-params>"
      "<add><init-params><publisher-state>p2</publisher-state></init-params></add></input></qel>");
  // An input document is accepted as well as a result, and the "init-params" nested inside "add"
  // is found too. That one comes second, so p2 is kept and p1 is lost.
  state.setState(publisher.xml());
  ASSERT_TRUE(state.writeState());
  EXPECT_EQ(stateBytes(), std::string(kDeclaration) +
                              "<init-params><driver-state>d1</driver-state>"
                              "<subscriber-state>s2</subscriber-state>"
                              "<publisher-state>p2</publisher-state></init-params>");

  // Documents without state change nothing.
  Doc plain(result(""));
  // Neither a document without "init-params" nor a null one may mark the state as changed. The
  // missing "Writing" line in the trace shows that.
  state.setState(plain.xml());
  state.setState(nullptr);
  ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
  EXPECT_TRUE(state.writeState());
  EXPECT_EQ(traced().find("Writing"), std::string::npos);
}

TEST_F(DriverStateTest, InitDocumentsGetOnlyTheStateTheyAskFor) {
  DriverState state(dn, tracer, folder.path().c_str());
  Doc saved(result("<init-params><driver-state>d</driver-state>"
                   "<publisher-state><p>1</p></publisher-state></init-params>"));
  state.setState(saved.xml());

  struct Case {
    const char* init;
    const char* expected;
  };
  // Asking for publisher-state alone does not bring in the saved driver-state. A kind that was not
  // saved keeps the text of the document ("mine"), while a saved one is replaced where it stands
  // ("old" becomes "d" behind "x"). Without "init-params" nothing is added.
  const Case cases[] = {
      {"<qel><input><init-params><publisher-state/></init-params></input></qel>",
       "<qel><input><init-params><publisher-state><p>1</p></publisher-state></init-params></input></qel>"},
      {"<qel><input><init-params><x/></init-params></input></qel>",
       "<qel><input><init-params><x/></init-params></input></qel>"},
      {"<qel><input><init-params><subscriber-state>mine</subscriber-state><x/>"
       "<driver-state>old</driver-state></init-params></input></qel>",
       "<qel><input><init-params><subscriber-state>mine</subscriber-state><x/>"
       "<driver-state>d</driver-state></init-params></input></qel>"},
      {"<qel><input><add/></input></qel>", "<qel><input><add/></input></qel>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init);
    Doc init(c.init);
    // One state serves all the cases, so handing out a copy must not use up what is saved.
    state.getState(init.xml());
    EXPECT_EQ(init.str(), c.expected);
  }
  // A null document has to be accepted without a crash; there is no result to compare.
  state.getState(nullptr);
}

TEST_F(DriverStateTest, RepliesCarryAllSavedState) {
  DriverState state(dn, tracer, folder.path().c_str());
  // The publisher comes first here, yet the replies below expect the driver first, so the order in
  // a reply does not follow the saved document.
  Doc saved(result("<init-params><publisher-state>p</publisher-state>"
                   "<driver-state>d</driver-state></init-params>"));
  state.setState(saved.xml());

  struct Case {
    const char* reply;
    const char* expected;
  };
  // Unlike getState, addState puts in every saved kind, asked for or not, and sets the event-id.
  // In the first case the stale driver-state goes, "keep" stays, and the saved elements follow it.
  // Where "init-params" is missing it is made as the last child of "output" or "input", and a
  // document with neither stays as it was.
  const Case cases[] = {
      {"<qel><output><init-params><driver-state>stale</driver-state><keep/></init-params>"
       "<status level=\"success\"/></output></qel>",
       "<qel><output><init-params event-id=\"write state\"><keep/><driver-state>d</driver-state>"
       "<publisher-state>p</publisher-state></init-params><status level=\"success\"/></output></qel>"},
      {"<qel><output><status level=\"success\"/></output></qel>",
       "<qel><output><status level=\"success\"/><init-params event-id=\"write state\">"
       "<driver-state>d</driver-state><publisher-state>p</publisher-state></init-params>"
       "</output></qel>"},
      {"<qel><input/></qel>",
       "<qel><input><init-params event-id=\"write state\"><driver-state>d</driver-state>"
       "<publisher-state>p</publisher-state></init-params></input></qel>"},
      {"<qel><other/></qel>", "<qel><other/></qel>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Doc reply(c.reply);
    state.addState(reply.dom());
    EXPECT_EQ(reply.str(), c.expected);
  }
  state.addState(nullptr);
}

TEST_F(DriverStateTest, OnlyStateDocuments) {
  struct Case {
    const char* xml;
    bool onlyState;
  };
  // The answer is true when "input" has no child element other than "init-params", which includes
  // an empty "input". White space, text and comments do not count against it, but a processing
  // instruction does, and so does an "output" in place of "input".
  const Case cases[] = {
      {"<qel><input>\n  <init-params><driver-state/></init-params>\n</input></qel>", true},
      {"<qel><input><!-- note --><init-params/>text</input></qel>", true},
      {"<qel><input/></qel>", true},
      {"<qel><input><init-params/><add/></input></qel>", false},
      {"<qel><input><init-params/><?pi data?></input></qel>", false},
      {"<qel><output><init-params/></output></qel>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Doc doc(c.xml);
    EXPECT_EQ(DriverState::isOnlyState(doc.xml()), c.onlyState);
  }
  EXPECT_FALSE(DriverState::isOnlyState(nullptr));
}

TEST_F(DriverStateTest, FilesWithoutValidStateAreIgnored) {
  // Time enough passes between the events for the same one to be logged again.
  StatusLog::setClock([] {
    static uint64_t now = 0;
    return now += StatusLog::kSuppressMillis + 1;
  });
  // In order: text that is not XML, well-formed XML with the wrong root, an empty file, and a tag
  // cut off in the middle.
  const char* const contents[] = {"garbage <", "<other><driver-state/></other>", "",
                                  "<init-params"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    writeFile(stateFile(), content);
    ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
    // The log grows from case to case, while the trace is emptied for each, so the search below
    // starts at this offset to miss the messages of earlier cases.
    const size_t logBefore = logged().size();
    DriverState state(dn, tracer, folder.path().c_str());
    EXPECT_NE(traced().find("No valid driver state in file"), std::string::npos);
    // A file that held something is logged as an error too: a state is lost.
    EXPECT_EQ(logged().find("Message: No valid driver state in file '" + stateFile() + "'",
                            logBefore) != std::string::npos,
              *content != '\0')
        << logged();
    // With no state loaded there is nothing to put in, so the driver's own "mine" must stay.
    Doc init("<qel><input><init-params><driver-state>mine</driver-state></init-params></input></qel>");
    state.getState(init.xml());
    EXPECT_NE(init.str().find("mine"), std::string::npos);
    EXPECT_TRUE(state.writeState());
    EXPECT_EQ(readFile(stateFile()), content);  // untouched until the state changes

    Doc fresh(result("<init-params><driver-state>new</driver-state></init-params>"));
    state.setState(fresh.xml());
    ASSERT_TRUE(state.writeState());
    // The first real change replaces the bad content as a whole; no part of it is merged.
    EXPECT_EQ(stateBytes(), std::string(kDeclaration) +
                                "<init-params><driver-state>new</driver-state></init-params>");
  }
}

TEST_F(DriverStateTest, DeepTracingShowsTheStateDocument) {
  TraceOutput::setLevel(9);
  Doc saved(result("<init-params><driver-state>d</driver-state></init-params>"));
  {
    DriverState state(dn, tracer, folder.path().c_str());
    state.setState(saved.xml());
  }  // the destructor writes
  EXPECT_EQ(countOf(traced(), "State document:"), 1u);
  EXPECT_NE(stateBytes().find("<driver-state>d</driver-state>"), std::string::npos);
  DriverState again(dn, tracer, folder.path().c_str());
  // The trace is not emptied in between, so the counts add up: one document from the write and one
  // from the read in the second constructor.
  EXPECT_EQ(countOf(traced(), "State document:"), 2u);
  EXPECT_EQ(countOf(traced(), "<driver-state>d</driver-state>"), 2u);
}

TEST_F(DriverStateTest, AFailedWriteIsReportedAndKeepsTheStateChanged) {
  std::string sub = folder.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  DriverState state(dn, tracer, sub.c_str());
  Doc saved(result("<init-params><driver-state>d</driver-state></init-params>"));
  state.setState(saved.xml());

  // The folder goes away under the loader.
  ASSERT_EQ(unlink(state.getFilename().c_str()), 0);
  ASSERT_EQ(rmdir(sub.c_str()), 0);
  EXPECT_FALSE(state.writeState());
  std::string expected = "Message: Unable to write driver state file '" +
                         std::string(state.getFilename()) + "': No such file or directory\n";
  EXPECT_NE(logged().find(expected), std::string::npos) << logged();

  // Once the folder is back the next write succeeds.
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  // No setState comes in between, so this works only if the failed write left the state marked as
  // changed. Had the mark been cleared, the call would report success without making the file, and
  // the next comparison would fail.
  EXPECT_TRUE(state.writeState());
  EXPECT_EQ(readFile(state.getFilename()),
            std::string(kDeclaration) + "<init-params><driver-state>d</driver-state></init-params>");
  ASSERT_EQ(unlink(state.getFilename().c_str()), 0);
  ASSERT_EQ(rmdir(sub.c_str()), 0);
}

TEST_F(DriverStateTest, AMissingFolderFailsTheStart) {
  try {
    // The constructor creates the file, so a missing folder shows at the start of the driver and
    // not at its first write.
    DriverState state(dn, tracer, folder.file("missing").c_str());
    ADD_FAILURE() << "no exception";
  } catch (system_error_code& e) {
    EXPECT_EQ(e.getCode(), ENOENT);
    // The report names the file and the reason.
    EXPECT_EQ("Unable to create driver state file '" + folder.file("missing") +
                  "/state_CN=Drv,O=Acme.xml': No such file or directory",
              std::string(e.what()));
  }
}

TEST_F(DriverStateTest, DriverAndPublisherThreadsShareOneState) {
  DriverState state(dn, tracer, folder.path().c_str());
  // Each thread has its own documents and changes just its own kind, so the state object is all
  // they share. However the rounds interleave, the last value of each kind is number 49.
  auto worker = [&state](const char* kind) {
    for (int i = 0; i < 50; ++i) {
      std::string value = std::string(kind) + std::to_string(i);
      Doc doc(result("<init-params><" + std::string(kind) + "-state>" + value + "</" + kind +
                     "-state></init-params>"));
      state.setState(doc.xml());
      Doc init("<qel><input><init-params><driver-state/><publisher-state/></init-params></input></qel>");
      state.getState(init.xml());
      Doc reply("<qel><output/></qel>");
      state.addState(reply.dom());
      state.writeState();
    }
  };
  std::thread driver(worker, "driver");
  std::thread publisher(worker, "publisher");
  driver.join();
  publisher.join();
  ASSERT_TRUE(state.writeState());
  // Which thread changed the copy last decides the order of the two.
  std::string bytes = stateBytes();
  // rfind with position 0 can match only at the very start, which makes this a test for a prefix.
  EXPECT_EQ(bytes.rfind(std::string(kDeclaration) + "<init-params>", 0), 0u) << bytes;
  EXPECT_EQ(countOf(bytes, "<driver-state>driver49</driver-state>"), 1u) << bytes;
  EXPECT_EQ(countOf(bytes, "<publisher-state>publisher49</publisher-state>"), 1u) << bytes;
  // Two kinds with one opening and one closing tag each make four. A duplicated or torn element
  // would change the count.
  EXPECT_EQ(countOf(bytes, "-state>"), 4u) << bytes;
}

// A state too large to be read back is never written: the file keeps the
// last state that fits, the error is logged, and the refusal waits once for
// the driver host to pass on. A smaller state is written again.
TEST_F(DriverStateTest, AStateAboveTheLimitIsRefusedAndTheOldFileKept) {
  // The limit is static and holds for every state object, so the last line of the test puts the
  // default back.
  DriverState::setFileSizeLimit(1024);
  {
    DriverState state(dn, tracer, folder.path().c_str());
    Doc small(result("<init-params><driver-state>small</driver-state></init-params>"));
    state.setState(small.xml());
    ASSERT_TRUE(state.writeState());
    const std::string kept = stateBytes();

    // The 2000 letters alone exceed the 1024 bytes, whatever the markup around them adds.
    Doc large(result("<init-params><driver-state>" + std::string(2000, 'L') +
                     "</driver-state></init-params>"));
    state.setState(large.xml());
    EXPECT_FALSE(state.writeState());
    EXPECT_EQ(kept, stateBytes());
    EXPECT_NE(logged().find("is larger than the 1024 bytes a state file may hold"), std::string::npos)
        << logged();
    EXPECT_NE(state.takeRefusal().find("larger than the 1024 bytes"), std::string::npos);
    // Taking the refusal also clears it, so a second call gives an empty text.
    EXPECT_EQ("", state.takeRefusal());

    Doc again(result("<init-params><driver-state>again</driver-state></init-params>"));
    // The new driver-state replaces the oversized one in memory, which brings the state below the
    // limit again.
    state.setState(again.xml());
    EXPECT_TRUE(state.writeState());
    EXPECT_NE(stateBytes().find("again"), std::string::npos);
  }
  // A file above the limit at the start is not read (and logged).
  writeFile(stateFile(), "<init-params><driver-state>" + std::string(2000, 'x') +
                             "</driver-state></init-params>");
  {
    DriverState state(dn, tracer, folder.path().c_str());
    EXPECT_NE(logged().find("larger than the limit of 1024 bytes"), std::string::npos) << logged();
    Doc init("<qel><input><init-params><driver-state/></init-params></input></qel>");
    state.getState(init.xml());
    // Nothing else in this document contains three x in a row, so a match would mean that the
    // oversized file had been loaded.
    EXPECT_EQ(init.str().find("xxx"), std::string::npos);
  }
  DriverState::setFileSizeLimit(DriverState::kMaxStateFileSize);
}

// Only a regular file at the state file's name is read: a link planted
// there (to another file holding a valid state) and a FIFO or a folder are
// refused with an error at once, the link's target untouched.
TEST_F(DriverStateTest, SomethingOtherThanARegularFileAtTheNameIsRefused) {
  const std::string planted = folder.file("elsewhere.xml");
  const std::string secret = "<init-params><driver-state>not yours</driver-state></init-params>";
  // make puts something at the state file's name and tells whether that worked; target matters
  // just for the link. The lambdas capture nothing, which lets them convert to this plain function
  // pointer.
  struct Case {
    const char* what;
    bool (*make)(const std::string& at, const std::string& target);
    const char* why;
  };
  const Case cases[] = {
      {"symbolic link", [](const std::string& at, const std::string& target) {
         return symlink(target.c_str(), at.c_str()) == 0;
       }, "it is a symbolic link"},
      {"FIFO", [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0600) == 0; },
       "it is not a regular file"},
      {"folder", [](const std::string& at, const std::string&) { return mkdir(at.c_str(), 0700) == 0; },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(planted, secret);
    ASSERT_TRUE(c.make(stateFile(), planted));
    std::string error;
    try {
      // The link leads to a valid state, so following it would raise no error and leave the text
      // empty. Opening a FIFO for reading normally waits for a writer, so a plain open would hang
      // the test here.
      DriverState state(dn, tracer, folder.path().c_str());
    } catch (runtime_error_code& e) {
      error = e.what();
    }
    EXPECT_EQ("Unable to read driver state file '" + stateFile() + "': " + c.why, error);
    EXPECT_EQ(secret, readFile(planted));
    // The name must be free again, since symlink, mkfifo and mkdir all fail on one that exists.
    testsupport::removeTree(stateFile());
  }
}

// A write killed half-way leaves its temporary file; the next start of the
// same state file removes it, and only its own.
TEST_F(DriverStateTest, StaleTemporariesOfTheFileAreRemovedAtTheStart) {
  // The prefix depends on the state file it is made for and has no folder in it, which is why the
  // name is joined to the folder below.
  const std::string own = DriverState::temporaryPrefix(tcstring(stateFile())) + "Ab3xYz";
  const std::string other =
      DriverState::temporaryPrefix(tcstring(folder.file("state_CN=Other.xml"))) + "Ab3xYz";
  // Were the two prefixes equal, the checks at the end could not tell own files from foreign ones.
  ASSERT_NE(own, other);
  for (const std::string& name : {own, other, std::string(".state_Ab3xYz")}) {
    writeFile(folder.file(name), std::string(5000, 'p'));
  }
  {
    // The constructor does the removal; the write that follows shows that normal work goes on
    // afterwards.
    DriverState state(dn, tracer, folder.path().c_str());
    Doc saved(result("<init-params><driver-state>d</driver-state></init-params>"));
    state.setState(saved.xml());
    ASSERT_TRUE(state.writeState());
  }
  EXPECT_FALSE(fileExists(folder.file(own)));
  EXPECT_TRUE(fileExists(folder.file(other)));
  EXPECT_TRUE(fileExists(folder.file(".state_Ab3xYz")));
}

}  // namespace
