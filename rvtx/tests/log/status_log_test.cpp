// Status log: the event text, the log file's records, size limit and
// duplicate suppression, the registries, and logging of status elements.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log_test_support.h"
#include "platform/kem.h"
#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"
#include "testsupport/child.h"
#include "vantix/dom.h"
#include "vantix/error_code.h"
#include "vantix/xml_document.h"

using rvtx_test::countOf;
using rvtx_test::kHeader;
using rvtx_test::readFile;
using rvtx_test::writeFile;

namespace {

// Drives StatusLog through its public calls and compares the trace file and the log file, read
// back from the fixture's private folder, with the exact text expected. The fixture starts the
// log, then swaps in a clock that moves only when a test adds to it, so duplicate suppression
// depends on the test and not on real time. Registries, driver name, clock and folder are state
// shared by the whole process, which is why set-up and tear-down keep a strict order. Status
// elements are parsed from text by a small holder that has to outlive the element it hands out.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Atomic because the worker threads of the concurrency test read it through StatusLog while
// logging. It is not set back between tests, so tests rely on differences in time and not on its
// value.
std::atomic<uint64_t> fakeNow{1000000};
uint64_t fakeClock() { return fakeNow.load(); }

// Builds the form an event has in the log file. An empty value keeps its label, so record("", "",
// "", "x") still has Driver, Thread and Object lines, whereas the trace leaves such lines out.
// Neither level nor time appears in a record.
std::string record(const std::string& driver, const std::string& thread,
                   const std::string& object, const std::string& message) {
  return "----Vantix Log Message----\nDriver:  " + driver + "\nThread:  " + thread +
         "\nObject:  " + object + "\nMessage: " + message + "\n";
}

class StatusLogTest : public rvtx_test::LogFixture {
 protected:
  // The base set-up has to come first because it initialises the status log; the fake clock is put
  // in place after that. LogFixture::TearDown takes the clock out again.
  void SetUp() override {
    LogFixture::SetUp();
    StatusLog::setClock(fakeClock);
    self = KEM_GetCurrentThreadID();
  }
  // The entries are removed while the status log is still up, before the base class cleans it up.
  // This runs for each test, whether or not it registered something, and also covers tests that
  // leave their own entries behind.
  void TearDown() override {
    StatusLog::unregisterThreadId(self);
    StatusLog::unregisterObjectDn(self);
    LogFixture::TearDown();
  }

  // Id of the thread running the test. The registries are keyed by thread id, so entries under
  // this id are the ones StatusLog::log finds for events the test itself logs.
  unsigned self = 0;
};

TEST_F(StatusLogTest, EventTextAndRecordAsWritten) {
  StatusLog::setDriverDn(U(u"CN=Driver,O=Acme"));
  StatusLog::registerThreadId(self, "Subscriber Channel");
  StatusLog::registerObjectDn(self, U(u"CN=jdoe,O=Acme"), U(u"ev-1"));
  StatusLog::log(1, "Connection lost");

  // The header comes from the fixed clock: its 456 milliseconds are shown as .45, cut to
  // hundredths and not rounded. The Level line is found only here, not in the log file's record.
  EXPECT_EQ(traced(), std::string(kHeader) +
                          "\nVantix Log Event -------------------"
                          "\n    Driver  = CN=Driver,O=Acme"
                          "\n    Thread  = Subscriber Channel"
                          "\n    Object  = CN=jdoe,O=Acme"
                          "\n    Level   = error"
                          "\n    Message = Connection lost\n");
  EXPECT_EQ(logged(), record("CN=Driver,O=Acme", "Subscriber Channel", "CN=jdoe,O=Acme",
                             "Connection lost"));
  struct stat st;
  ASSERT_EQ(stat(logPath().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StatusLogTest, LevelsDecideWhereAnEventGoes) {
  struct Case {
    int level;
    int traceLevel;
    const char* marker;  // what the event's level line shows, or null for none
    bool traced;
    bool logged;
  };
  // Fatal (0) and error (1) reach both files; warning (2) and retry (4) reach only the trace.
  // Success (3) needs trace level 1 or more. Numbers with no name, such as 7 and -1, are traced
  // without a Level line.
  const Case cases[] = {
      {0, 0, "fatal", true, true},     {1, 1, "error", true, true},
      {2, 0, "warning", true, false},  {4, 1, "retry", true, false},
      {3, 0, "success", false, false}, {3, 1, "success", true, false},
      {7, 1, nullptr, true, false},    {-1, 1, nullptr, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " at trace level " << c.traceLevel);
    // The trace file was set once in SetUp, so it is emptied in place. The log file can be removed
    // outright, since the next record creates it again, and a missing one reads as empty text.
    ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
    unlink(logPath().c_str());
    TraceOutput::setLevel(c.traceLevel);
    // The running number makes each event differ from the ones before, so that none can count as a
    // duplicate while the fake clock stands still.
    std::string message = "event " + std::to_string(n++);
    StatusLog::log(c.level, message.c_str());
    // Driver, Thread and Object are missing here because this test sets none of them.
    std::string expected = std::string(kHeader) + "\nVantix Log Event -------------------";
    if (c.marker) expected += std::string("\n    Level   = ") + c.marker;
    expected += "\n    Message = " + message + "\n";
    EXPECT_EQ(traced(), c.traced ? expected : "");
    EXPECT_EQ(logged(), c.logged ? record("", "", "", message) : "");
  }
}

TEST_F(StatusLogTest, OtherTextForms) {
  StatusLog::log(2, U(u"wide text"));
  EXPECT_NE(traced().find("\n    Level   = warning\n    Message = wide text\n"), std::string::npos);
  runtime_error_code e("Driver went away");
  StatusLog::log(e);
  // The warning logged above leaves no record, so the exception's text is the sole content of the
  // log file.
  EXPECT_EQ(logged(), record("", "", "", "Driver went away"));
  // A null text is still an event: the trace gets its Level line, and the log file gets a record
  // with an empty message, as the later comparison shows.
  StatusLog::log(0, static_cast<const char*>(nullptr));
  EXPECT_NE(traced().find("\n    Level   = fatal\n"), std::string::npos);

  // Already-formed events go to the log file only.
  ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
  // This form takes driver, thread and object from the caller instead of the registries. The null
  // object becomes an empty Object field.
  StatusLog::log("CN=D", "Java", nullptr, 1, "from Java");
  EXPECT_EQ(traced(), "");
  EXPECT_EQ(logged(), record("", "", "", "Driver went away") + record("", "", "", "") +
                         record("CN=D", "Java", "", "from Java"));

  testing::internal::CaptureStderr();
  StatusLog::reportException(e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vantix Remote Loader: Driver went away\n");
}

TEST_F(StatusLogTest, IdenticalEventsAreSuppressedForAWhile) {
  StatusLog::log(1, "Disk full");
  fakeNow += 1000;
  StatusLog::log(1, "Disk full");  // suppressed
  // Suppression concerns the log file alone: the trace shows both events, the log file one.
  EXPECT_EQ(countOf(traced(), "Message = Disk full"), 2u);
  EXPECT_EQ(logged(), record("", "", "", "Disk full"));

  StatusLog::log(0, "Disk full");  // another level is another event
  // Written at once although the same error was logged before, because the fatal event came in
  // between: an event is compared with the last one written, not with all earlier ones. That makes
  // three records.
  StatusLog::log(1, "Disk full");
  EXPECT_EQ(countOf(logged(), "Disk full"), 3u);

  fakeNow += StatusLog::kSuppressMillis;
  StatusLog::log(1, "Disk full");  // still within the interval of the last write
  EXPECT_EQ(countOf(logged(), "Disk full"), 3u);
  // One millisecond past kSuppressMillis since the last write is enough. The attempt just before
  // did not restart the interval, which runs from the last written record and not from the last
  // suppressed one.
  fakeNow += 1;
  StatusLog::log(1, "Disk full");  // the interval has passed
  EXPECT_EQ(countOf(logged(), "Disk full"), 4u);

  // Null and empty values are the same event.
  EXPECT_EQ(StatusLog::writeToLog(nullptr, "", nullptr, 1, "x"), 0);
  // Returns 0 too, although it is suppressed as a duplicate of the call before: being held back is
  // not a failure.
  EXPECT_EQ(StatusLog::writeToLog("", nullptr, "", 1, "x"), 0);
  EXPECT_EQ(countOf(logged(), "Message: x\n"), 1u);
}

TEST_F(StatusLogTest, TheLogFileIsEmptiedAboveItsSizeLimit) {
  struct Case {
    size_t existing;
    bool emptied;
  };
  // The limit of 512000 bytes is itself allowed: a file of 512000 is kept, one of 512001 is
  // emptied. The size is taken before the new record is added, so a kept file may grow past the
  // limit by that record.
  const Case cases[] = {{600000, true}, {512001, true}, {512000, false}, {10, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    std::string old(c.existing, 'o');
    writeFile(logPath(), old);
    // The number is needed: all cases log at the same level and the same fake time, so equal
    // messages would be suppressed from the second case on.
    std::string message = "record " + std::to_string(n++);
    StatusLog::log(1, message.c_str());
    EXPECT_EQ(logged(), (c.emptied ? "" : old) + record("", "", "", message));
  }
}

TEST_F(StatusLogTest, LongRecordsAreCut) {
  std::string message(10000, 'm');
  StatusLog::log(1, message.c_str());
  std::string text = logged();
  // The cut record fills the maximum exactly and still ends in a line feed, so a following record
  // would start on a line of its own.
  EXPECT_EQ(text.size(), StatusLog::kMaxRecordSize);
  EXPECT_EQ(text.back(), '\n');
  // 26 is the length of the record's first line, which the cut leaves intact.
  EXPECT_EQ(text.compare(0, 26, "----Vantix Log Message----"), 0);
  // The trace keeps the whole message.
  EXPECT_EQ(countOf(traced(), "m"), 10000u);
}

TEST_F(StatusLogTest, AFailingLogFileNeitherThrowsNorStops) {
  StatusLog::setLogFolder(folder.file("missing").c_str());
  int rc = 0;
  // The failure is reported through a non-zero result, not an exception. StatusLog::log, tried
  // next, has no result to give, but still writes the event to the trace.
  EXPECT_NO_THROW(rc = StatusLog::writeToLog("d", "t", "o", 1, "lost"));
  EXPECT_NE(rc, 0);
  EXPECT_NO_THROW(StatusLog::log(1, "also lost"));
  EXPECT_NE(traced().find("Message = also lost"), std::string::npos);

  // A symbolic link in the log file's place is not followed.
  StatusLog::setLogFolder(folder.path().c_str());
  // The target does not exist beforehand. Had the link been followed, opening the log file would
  // have created it, so its absence proves the refusal.
  std::string target = folder.file("elsewhere");
  ASSERT_EQ(symlink(target.c_str(), logPath().c_str()), 0);
  EXPECT_NE(StatusLog::writeToLog("d", "t", "o", 1, "not through a link"), 0);
  EXPECT_FALSE(rvtx_test::fileExists(target));
}

// A record the log file cannot take is kept nowhere else: it goes to
// standard error (and the system log) with the reason.
TEST_F(StatusLogTest, ARecordTheLogFileCannotTakeGoesToStandardError) {
  ASSERT_EQ(0, mkdir(logPath().c_str(), 0700));  // the log file's name is a folder
  // Run in a child so that its standard error and exit status can be collected and checked apart
  // from the test program's own.
  testsupport::ChildResult r = testsupport::runInChild([] {
    StatusLog::log(1, "the lost event");
    return 0;
  });
  EXPECT_EQ(0, r.status);
  // The reason and the record's first line share one line; the rest of the record follows, down to
  // the message checked below.
  EXPECT_NE(std::string::npos,
            r.err.find("Vantix Remote Loader: unable to write VANTIX.LOG (Is a directory, error 21): "
                       "----Vantix Log Message----"))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Message: the lost event\n")) << r.err;
}

TEST_F(StatusLogTest, ThreadAndObjectRegistries) {
  StatusLog::registerThreadId(self, "First");
  StatusLog::registerThreadId(self, U(u"Publisher Channel"));  // replaces
  // Entries of other (made-up) thread ids around the caller's own.
  StatusLog::registerObjectDn(self, U(u"CN=own"), U(u"e-own"));
  StatusLog::registerObjectDn(self, U(u"CN=ignored"), U(u"e-x"));  // the first entry stays
  StatusLog::registerObjectDn(self + 1, U(u"CN=next"), U(u"e-next"));
  StatusLog::registerObjectDn(self - 1, U(u"CN=prev"), U(u"e-prev"));

  struct Case {
    const char* eventId;
    const char* object;
  };
  // The caller's own object is the default, and an event id can only move the choice to a later
  // thread id. "e-next" sits at self + 1 and is found; "e-prev" sits at self - 1, before the start
  // of the search, and falls back to CN=own like an unknown, empty or null id.
  const Case cases[] = {
      {nullptr, "CN=own"},  {"e-own", "CN=own"},   {"e-next", "CN=next"},
      {"e-prev", "CN=own"},  // the search starts at the caller's own entry
      {"e-none", "CN=own"}, {"", "CN=own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eventId ? c.eventId : "null");
    ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
    // Level 2 goes to the trace only, so repeating the same message in each round is not subject
    // to the log file's suppression.
    StatusLog::log(2, "m", c.eventId);
    EXPECT_NE(traced().find(std::string("\n    Thread  = Publisher Channel\n    Object  = ") +
                            c.object + "\n"),
              std::string::npos)
        << traced();
  }

  StatusLog::unregisterObjectDn(self);
  StatusLog::unregisterThreadId(self);
  ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
  StatusLog::log(2, "m", "e-next");  // no entry of its own: no object at all
  EXPECT_EQ(traced().find("Object"), std::string::npos);
  EXPECT_EQ(traced().find("Thread"), std::string::npos);
  // TearDown removes only the entries under self, so those of the made-up ids have to be removed
  // here.
  StatusLog::unregisterObjectDn(self + 1);
  StatusLog::unregisterObjectDn(self - 1);
}

TEST_F(StatusLogTest, RegistriesFailClearlyBeforeInitialisation) {
  // Takes the log down early to reach the state before initialisation. In it both registries
  // refuse entries with an exception, while logging an event still must not throw.
  StatusLog::cleanup();
  EXPECT_THROW(StatusLog::registerThreadId(self, "x"), runtime_error_code);
  try {
    StatusLog::registerObjectDn(self, U(u"CN=x"), nullptr);
    // Reached only when the call did not throw. The try block is used instead of EXPECT_THROW so
    // that the exception's text can be compared.
    ADD_FAILURE();
  } catch (runtime_error_code& e) {
    EXPECT_STREQ(e.what(), "StatusLog: Unable to register object DN");
  }
  // Clean-up forgets the folder; keep the record out of the working folder.
  StatusLog::setLogFolder(folder.path().c_str());
  EXPECT_NO_THROW(StatusLog::log(1, "before start"));
  // Starts the log again, so that TearDown can unregister and clean up as it does after the other
  // tests.
  StatusLog::initialize();
  StatusLog::setLogFolder(folder.path().c_str());
}

// A status element parsed from text; the holder keeps the DOM.
class StatusDocument {
 public:
  // Members are initialised in the order they are declared, so text is complete before holder gets
  // a pointer to its bytes. Declaring holder first would hand it a pointer into a string not yet
  // constructed.
  explicit StatusDocument(const std::string& xml)
      : text(xml),
        holder(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
               nullptr, 0) {}
  // Null when the text gave no document, which the tests check before use. The element belongs to
  // the DOM kept by holder and must not be used after this object is gone.
  DOM::Element* status() {
    DOM::Document* doc = holder.getDocument();
    return doc ? doc->getDocumentElement() : nullptr;
  }

 private:
  std::string text;  // the holder reads the caller's bytes
  XmlDocumentImpl holder;
};

TEST_F(StatusLogTest, StatusElementsGiveLevelEventIdAndMessage) {
  struct Case {
    const char* xml;
    const char* level;
    const char* message;
    bool logged;
  };
  // A missing level or one in other case, such as 'ERROR', counts as success. Child elements are
  // written out as XML: with elements only, each starts a new line, while text mixed with elements
  // stays inline. The two UTF-8 bytes c3 a9 come out as the reference &#xE9;.
  const Case cases[] = {
      {"<status level='success'>all done</status>", "success", "all done", false},
      {"<status level='fatal'>gone</status>", "fatal", "gone", true},
      {"<status level='error'>bad</status>", "error", "bad", true},
      {"<status level='warning'>hmm</status>", "warning", "hmm", false},
      {"<status level='retry'>later</status>", "retry", "later", false},
      {"<status>no level</status>", "success", "no level", false},
      {"<status level='ERROR'>case counts</status>", "success", "case counts", false},
      {"<status level='error'><a/><b x='1'>t</b></status>", "error",
       "\n<a/>\n<b x=\"1\">t</b>", true},
      {"<status level='warning'>caf\xc3\xa9<c/></status>", "warning", "caf&#xE9;<c/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    ASSERT_EQ(truncate(tracePath().c_str(), 0), 0);
    unlink(logPath().c_str());
    StatusDocument doc(c.xml);
    ASSERT_NE(doc.status(), nullptr);
    StatusLog::log(doc.status());
    std::string expected = std::string("\n    Level   = ") + c.level;
    if (*c.message) expected += std::string("\n    Message = ") + c.message;
    expected += "\n";
    EXPECT_NE(traced().find(expected), std::string::npos) << traced();
    EXPECT_EQ(!logged().empty(), c.logged);
  }

  StatusDocument empty("<status level='warning'/>");
  EXPECT_TRUE(StatusLog::getStatusMessage(empty.status()).empty());
  EXPECT_TRUE(StatusLog::getStatusMessage(nullptr).empty());
  // There is nothing to compare here: the call merely has to return when given a null element.
  StatusLog::log(static_cast<DOM::Element*>(nullptr));
}

TEST_F(StatusLogTest, StatusEventIdPicksTheObject) {
  StatusLog::registerObjectDn(self, U(u"CN=own"), U(u"e-own"));
  StatusLog::registerObjectDn(self + 1, U(u"CN=next"), U(u"e-next"));
  // The event-id attribute plays the part of the id argument of StatusLog::log, so the entry at
  // self + 1 wins over the caller's own. The level is error because only then does the log file
  // get the record.
  StatusDocument doc("<status level='error' event-id='e-next'>failed</status>");
  StatusLog::log(doc.status());
  EXPECT_EQ(logged(), record("", "", "CN=next", "failed"));
  StatusLog::unregisterObjectDn(self + 1);
}

TEST_F(StatusLogTest, PasswordsInAStatusAreMasked) {
  StatusDocument doc(
      "<status level='error'>"
      "<add><password>s3cret</password>"
      "<add-attr attr-name='Private Key'><value>KEYBYTES</value></add-attr>"
      "<add-attr attr-name='Description'><value>visible</value></add-attr></add>"
      "</status>");
  tcstring message(StatusLog::getStatusMessage(doc.status()).c_str());
  // The whole content of password is replaced by a comment, as is that of the add-attr named
  // "Private Key", including its value element. The Description attribute shows that other values
  // pass unchanged.
  EXPECT_EQ(std::string(message),
            "\n<add>\n\t<password><!-- content suppressed --></password>"
            "\n\t<add-attr attr-name=\"Private Key\"><!-- content suppressed -->\n\t</add-attr>"
            "\n\t<add-attr attr-name=\"Description\">\n\t\t<value>visible</value>"
            "\n\t</add-attr>\n</add>");
  StatusLog::log(doc.status());
  // Both outputs are searched, since each could give the values away. Finding "visible" shows that
  // the event did arrive and the search did not pass on empty text.
  for (const std::string& text : {traced(), logged()}) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("KEYBYTES"), std::string::npos);
    EXPECT_NE(text.find("visible"), std::string::npos);
  }
  // The status itself is left as it was.
  DOM::Node* add = doc.status()->getFirstChild();
  ASSERT_NE(add, nullptr);
  // Masking must not touch the caller's DOM: the first child of add is password, and its text node
  // still holds the original value.
  EXPECT_EQ(tcstring(add->getFirstChild()->getFirstChild()->getNodeValue()), tcstring("s3cret"));
}

TEST_F(StatusLogTest, ConcurrentLoggingAndRegistration) {
  constexpr int kThreads = 6;
  constexpr int kEvents = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      unsigned id = KEM_GetCurrentThreadID();
      std::string name = "Worker " + std::to_string(t);
      for (int i = 0; i < kEvents; ++i) {
        StatusLog::registerThreadId(id, name.c_str());
        StatusLog::registerObjectDn(id, U(u"CN=obj"), U(u"ev"));
        std::string message = name + " event " + std::to_string(i);
        // Alternates between fatal and error, both of which reach the log file; the warning that
        // follows reaches only the trace.
        StatusLog::log(i % 2, message.c_str());
        StatusLog::log(2, "a warning");
        StatusLog::unregisterObjectDn(id);
      }
      StatusLog::unregisterThreadId(id);
    });
  }
  // Changes the driver name while the workers log. The Driver field of a record is therefore
  // unpredictable, and the checks below look only at first lines and messages.
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) {
      StatusLog::setDriverDn(U(u"CN=Driver"));
      StatusLog::clearDriverDn();
    }
  });
  for (std::thread& th : threads) th.join();

  std::string log = logged();
  // 6 threads with 40 events give 240 records. The messages all differ, so none may be missing as
  // a duplicate.
  EXPECT_EQ(countOf(log, "----Vantix Log Message----\n"), static_cast<size_t>(kThreads * kEvents));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEvents; ++i) {
      // The line feeds at both ends make the match exact; without the last one, "event 1" would
      // also be found in "event 10".
      std::string line = "\nMessage: Worker " + std::to_string(t) + " event " + std::to_string(i) + "\n";
      EXPECT_EQ(countOf(log, line), 1u) << line;
    }
  }
  // The trace holds the warnings as well, two events per round: 2 * 6 * 40 = 480.
  EXPECT_EQ(countOf(traced(), "\nVantix Log Event -------------------"),
            static_cast<size_t>(2 * kThreads * kEvents));
}

}  // namespace
