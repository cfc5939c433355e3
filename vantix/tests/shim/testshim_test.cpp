// The test driver shim, driven the way the hosts drive a shim library: opened
// by path, its entry looked up under the three names in order, the calling
// order run on a driver thread and a publisher thread, and the call record
// read back through the control functions.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testshim/testshim.h"
#include "testsupport/temp_dir.h"
#include "vantix/driver_shim.h"
#include "vantix/qel_dtd.h"
#include "vantix/vantix_factory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens builds of the shim with dlopen, drives them through their virtual interfaces and compares
// the text record they keep with the calls expected. ShimLibrary holds the handle and the control
// functions; parseRecord, opsOf and indexOf turn the record into lines that can be checked per
// thread or by position. HostDoc supplies documents, and the two host processors answer calls the
// shim makes back into the host. A test calls reset, then configure if it wants a script, then the
// entry, and destroys the shim before the library is closed.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Units outside ASCII become '?', one for one, and null gives an empty string, so a result cannot
// tell null from empty text.
std::string narrow(const unsigned short* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out += static_cast<char>(*s < 0x80 ? *s : '?');
  return out;
}

// The kernel's thread id, which is the form the record uses; a std::thread::id could not be
// compared with it.
long myTid() { return static_cast<long>(gettid()); }

long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// One line of the call record.
struct Line {
  long tid;
  // Number of the shim the line belongs to: 1 for the first one made, 0 when the entry returned
  // null.
  int shim;
  std::string op;
  std::string detail;
};

// Splits each line at white space into thread id, shim number and op, and takes the rest as
// detail, which may hold spaces itself. "17 1 SubscriptionShim::execute add" gives tid 17, shim 1,
// op "SubscriptionShim::execute" and detail "add".
std::vector<Line> parseRecord(const std::string& text) {
  std::vector<Line> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Line l{};
    words >> l.tid >> l.shim >> l.op;
    // With nothing after the op the stream is already at its end, so getline fails and detail
    // stays empty.
    std::getline(words >> std::ws, l.detail);
    out.push_back(l);
  }
  return out;
}

// "op detail" of each line of one thread.
std::vector<std::string> opsOf(const std::vector<Line>& lines, long tid) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // A line without detail gives the bare op with no trailing space. Record order is kept, so the
    // result is the call order within that thread.
    if (l.tid == tid) out.push_back(l.detail.empty() ? l.op : l.op + " " + l.detail);
  }
  return out;
}

// Finds the first line whose op matches exactly, ignoring the detail, or gives -1. Comparing two
// positions shows the order of calls made on different threads.
int indexOf(const std::vector<Line>& lines, const std::string& op) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].op == op) return static_cast<int>(i);
  }
  return -1;
}

// A shim library opened as the hosts open it.
class ShimLibrary : public TestShimControls {
 public:
  // A failed open or a missing control function is reported as a test failure and leaves handle
  // null. The constructor cannot stop the test itself, so callers check ok() before they use the
  // entry or the controls.
  explicit ShimLibrary(const char* path) {
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call. RTLD_LOCAL keeps
    // the library's symbols out of the lookup of others, which matters as the variants share
    // names.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << dlerror();
      return;
    }
    // The first name found wins, so the order of the list decides which entry is used; a null from
    // dlsym just moves on to the next name.
    for (const char* name : DRIVER_SHIM_ENTRY_NAMES) {
      void* sym = dlsym(handle, name);
      if (sym != nullptr) {
        entry = reinterpret_cast<DRIVER_SHIM_ENTRY>(sym);
        entryName = name;
        break;
      }
    }
    // Assigns the base part of this object alone, filling in the control functions found in this
    // handle. They may be called only while the library is open.
    static_cast<TestShimControls&>(*this) = of(handle);
    if (!complete()) {
      ADD_FAILURE() << "control functions missing in " << path;
      dlclose(handle);
      handle = nullptr;
    }
  }
  // The code behind a shim's virtual calls lives in the library, so shims must be destroyed before
  // this runs.
  ~ShimLibrary() {
    if (handle != nullptr) dlclose(handle);
  }
  // A copy would close the same handle a second time.
  ShimLibrary(const ShimLibrary&) = delete;
  ShimLibrary& operator=(const ShimLibrary&) = delete;

  bool ok() const { return handle != nullptr && entry != nullptr; }
  // Copies the text and hands the original back through the library's own freeText, so that it is
  // released by the side that made it. A null record reads as empty.
  std::string recordText() {
    char* t = getRecord();
    std::string s = t != nullptr ? t : "";
    freeText(t);
    return s;
  }
  std::vector<Line> record() { return parseRecord(recordText()); }

  void* handle = nullptr;
  DRIVER_SHIM_ENTRY entry = nullptr;
  std::string entryName;
};

// A document the host side made: "qel"/<channel>/<tag>.
class HostDoc {
 public:
  HostDoc() = default;
  HostDoc(bool output, const char16_t* tag) { build(output, tag); }
  ~HostDoc() { reset(); }
  HostDoc(const HostDoc&) = delete;
  HostDoc& operator=(const HostDoc&) = delete;

  // Returns a holder that this object still owns. The previous document is released first, so a
  // pointer from an earlier build must no longer be used. Output documents also get a success
  // status after the tagged child.
  XmlDocument* build(bool output, const char16_t* tag) {
    reset();
    DOM::Element* channel = output ? QelDtd_newOutputDocument() : QelDtd_newInputDocument();
    // The factory returns the channel element inside a new document; the document is kept because
    // that is what reset has to destroy.
    dom = channel->getOwnerDocument();
    channel->appendChild(dom->createElement(U(tag)));
    if (output) QelDtd_addStatus(channel, QEL_STATUS_SUCCESS, U(u"host"), nullptr);
    holder = XmlDocument_newFromDOM(dom);
    return holder;
  }
  // Releases the holder before the DOM it was made from. It also runs with both pointers null, on
  // the first build and for an object never built. Clearing them keeps a later reset from
  // releasing the same objects twice.
  void reset() {
    XmlDocument_destroy(holder);
    Document_destroyInstance(dom);
    holder = nullptr;
    dom = nullptr;
  }
  XmlDocument* get() const { return holder; }

 private:
  DOM::Document* dom = nullptr;
  XmlDocument* holder = nullptr;
};

// The child elements of a result's "output" element, as "tag" or
// "status:level:text"; {"null"} for no result.
std::vector<std::string> contentOf(XmlDocument* result) {
  // A result that cannot be walked gives a one-item list naming the reason, so a failed comparison
  // prints it instead of the test following a null pointer.
  if (result == nullptr) return {"null"};
  DOM::Document* dom = result->getDocument();
  if (dom == nullptr) return {"unreadable"};
  DOM::Element* root = dom->getDocumentElement();
  std::vector<std::string> out;
  if (root == nullptr || narrow(root->getTagName()) != "qel") return {"no qel root"};
  DOM::Node* output = root->getFirstChild();
  if (output == nullptr || narrow(output->getNodeName()) != "output") return {"no output"};
  for (DOM::Node* c = output->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    auto* e = static_cast<DOM::Element*>(c);
    std::string item = narrow(e->getTagName());
    if (item == "status") {
      DOM::Node* t = e->getFirstChild();
      // A status without a text child keeps its last colon, as in "status:success:".
      item += ":" + narrow(e->getAttribute(U(u"level"))) + ":" +
              (t != nullptr ? narrow(t->getNodeValue()) : "");
    }
    out.push_back(item);
  }
  return out;
}

// The level of a result's first status, or "null".
std::string levelOf(XmlDocument* result) {
  for (const auto& item : contentOf(result)) {
    // rfind from position 0 is a prefix test. In "status:retry:DriverShim::init retry" the level
    // starts at 7 and the next colon is at 12, so substr(7, 5) gives "retry".
    if (item.rfind("status:", 0) == 0) return item.substr(7, item.find(':', 7) - 7);
  }
  // Reached when no item is a status: "null" means there was no result at all, "none" a result
  // without a status.
  return result == nullptr ? "null" : "none";
}

// The host's query processor: answers every query with an "instance".
class HostQueryProcessor : public XmlQueryProcessor {
 public:
  void* getXmlQueryProcessorImpl() override { return this; }
  XmlDocument* query(XmlDocument* q) override {
    ++calls;
    queryTags.push_back(contentTag(q));
    return answer.build(true, u"instance");
  }
  // Steps from the root to the channel to its first child and returns that child's name, so a
  // document built with the tag "query" gives "query". A null document or an empty channel gives
  // "none".
  static std::string contentTag(XmlDocument* d) {
    DOM::Document* dom = d != nullptr ? d->getDocument() : nullptr;
    DOM::Node* channel = dom != nullptr ? dom->getDocumentElement()->getFirstChild() : nullptr;
    DOM::Node* item = channel != nullptr ? channel->getFirstChild() : nullptr;
    return item != nullptr ? narrow(item->getNodeName()) : "none";
  }

  int calls = 0;
  std::vector<std::string> queryTags;
  HostDoc answer;  // kept until the next call
};

// The host's command processor given to start: takes each publication,
// queries the shim back once, and answers with a success status.
class HostCommandProcessor : public XmlCommandProcessor {
 public:
  void* getXmlCommandProcessorImpl() override { return this; }
  // Runs on the thread that called start. The vectors have no lock, so a test reads them after it
  // has joined that thread. The command must have the shape root, channel, item, with the event id
  // on the item.
  XmlDocument* execute(XmlDocument* command, XmlQueryProcessor* queryProcessor) override {
    tids.push_back(myTid());
    DOM::Document* dom = command->getDocument();
    auto* add = static_cast<DOM::Element*>(dom->getDocumentElement()->getFirstChild()->getFirstChild());
    eventIds.push_back(narrow(add->getAttribute(U(u"event-id"))));
    if (queryProcessor != nullptr) {
      // The query document lives to the end of this block and so outlasts the call it is passed
      // to. Of the answer, the first item is kept.
      HostDoc q(false, u"query");
      queryAnswers.push_back(contentOf(queryProcessor->query(q.get())).front());
    }
    // The tag shows up again as the detail of the record's "<-XmlCommandProcessor::execute" line,
    // and the status comes from build's output case.
    return answer.build(true, u"status-holder");
  }

  std::vector<long> tids;
  std::vector<std::string> eventIds;
  std::vector<std::string> queryAnswers;
  HostDoc answer;
};

// Each variant through the hosts' entry lookup.
TEST(TestShim, LoadsThroughEachEntryVariant) {
  const struct {
    const char* path;
    const char* entry;
    bool makesShim;
  } cases[] = {{TESTSHIM_CREATE_PATH, "CreateDriver", true},
               {TESTSHIM_UCREATE_PATH, "_CreateDriver", true},
               {TESTSHIM_NULL_PATH, "CreateDriver", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ShimLibrary lib(c.path);
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ(dlsym(lib.handle, "_CreateDriver@0"), nullptr);
    EXPECT_EQ(lib.entryName, c.entry);
    // Empties the record, which is why the entry call alone must give exactly one line below.
    lib.reset();
    DriverShim* shim = lib.entry();
    EXPECT_EQ(shim != nullptr, c.makesShim);
    // Read before the getters are called, since those add lines of their own.
    std::vector<Line> rec = lib.record();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].tid, myTid());
    EXPECT_EQ(rec[0].op, c.entry);
    EXPECT_EQ(rec[0].shim, c.makesShim ? 1 : 0);
    EXPECT_EQ(rec[0].detail, c.makesShim ? "" : "null");
    // A null return is still recorded, with shim number 0, but leaves nothing to destroy.
    if (shim == nullptr) {
      EXPECT_EQ(lib.liveShims(), 0);
      continue;
    }
    EXPECT_EQ(lib.liveShims(), 1);
    EXPECT_NE(shim->getDriverShimImpl(), nullptr);
    SubscriptionShim* sub = shim->getSubscriptionShim();
    PublicationShim* pub = shim->getPublicationShim();
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(shim->getSubscriptionShim(), sub);  // owned by the driver shim, stable
    EXPECT_EQ(shim->getPublicationShim(), pub);
    shim->destroy();
    EXPECT_EQ(lib.liveShims(), 0);
  }
}

// The hosts' calling order: driver thread and publisher thread, queries
// during execute, publications during start, start blocking until shutdown.
TEST(TestShim, RecordsTheCallingOrderWithThreads) {
  ShimLibrary lib(TESTSHIM_CREATE_PATH);
  ASSERT_TRUE(lib.ok());
  lib.reset();
  // Each execute is to query the host twice, and start is to publish three times.
  ASSERT_EQ(lib.configure("queries 2\npublish 3\n"), 0);

  DriverShim* shim = lib.entry();
  ASSERT_NE(shim, nullptr);
  HostDoc init(false, u"init-params");
  EXPECT_EQ(levelOf(shim->init(init.get())), "success");
  SubscriptionShim* sub = shim->getSubscriptionShim();
  PublicationShim* pub = shim->getPublicationShim();
  EXPECT_EQ(levelOf(sub->init(init.get())), "success");

  HostCommandProcessor publishTo;
  // Set on the publisher thread and read here after the join, as is startLevel.
  std::atomic<long> publisherTid{0};
  std::string startLevel;
  // The thread captures these locals by reference, so it must be joined before any of them goes
  // out of scope.
  std::thread publisher([&] {
    publisherTid = myTid();
    // The thread builds its own document, so no HostDoc is shared between the two threads.
    HostDoc pubInit(false, u"init-params");
    pub->init(pubInit.get());
    startLevel = levelOf(pub->start(&publishTo));
  });

  // All three publications are made while start keeps running.
  EXPECT_EQ(lib.waitFor("<-XmlCommandProcessor::execute", 3, 10000), 3);
  // The wait counted return lines, so the third publication is complete; with no return line for
  // start yet, start is blocked waiting for shutdown.
  EXPECT_EQ(indexOf(lib.record(), "<-PublicationShim::start"), -1);

  HostQueryProcessor queries;
  HostDoc command(false, u"add");
  XmlDocument* result = sub->execute(command.get(), &queries);
  EXPECT_EQ(contentOf(result),
            std::vector<std::string>{"status:success:SubscriptionShim::execute success"});
  EXPECT_EQ(queries.calls, 2);
  EXPECT_EQ(queries.queryTags, (std::vector<std::string>{"query", "query"}));

  // Shutdown is what releases start. Joining before it would hold this thread until start's own
  // wait ran out.
  EXPECT_EQ(levelOf(shim->shutdown(nullptr)), "success");
  publisher.join();
  EXPECT_EQ(startLevel, "success");
  shim->destroy();
  EXPECT_EQ(lib.liveShims(), 0);

  EXPECT_EQ(publishTo.eventIds,
            (std::vector<std::string>{"testshim-pub-1", "testshim-pub-2", "testshim-pub-3"}));
  // The ids show that publications are made on the thread that called start, not on one the shim
  // created.
  EXPECT_EQ(publishTo.tids, std::vector<long>(3, publisherTid.load()));
  EXPECT_EQ(publishTo.queryAnswers, std::vector<std::string>(3, "instance"));

  const std::vector<Line> rec = lib.record();
  for (const auto& l : rec) EXPECT_EQ(l.shim, 1);
  EXPECT_NE(publisherTid.load(), myTid());
  // The order within one thread is fixed and compared in full; across threads, just the steps
  // forced by the calling order are compared further down.
  EXPECT_EQ(opsOf(rec, myTid()), (std::vector<std::string>{
                                     "CreateDriver",
                                     "DriverShim::init init-params",
                                     "DriverShim::getSubscriptionShim",
                                     "DriverShim::getPublicationShim",
                                     "SubscriptionShim::init init-params",
                                     "SubscriptionShim::execute add",
                                     "->XmlQueryProcessor::query query",
                                     "<-XmlQueryProcessor::query instance",
                                     "->XmlQueryProcessor::query query",
                                     "<-XmlQueryProcessor::query instance",
                                     "DriverShim::shutdown null",
                                     "DriverShim::destroy",
                                 }));
  std::vector<std::string> publisherOps = {"PublicationShim::init init-params",
                                           "PublicationShim::start"};
  // "->" marks a call from the shim to the host and "<-" its return; lines without an arrow are
  // calls into the shim. The host's query back during execute therefore stands without an arrow
  // between the two.
  for (int i = 0; i < 3; ++i) {
    publisherOps.push_back("->XmlCommandProcessor::execute add");
    publisherOps.push_back("XmlQueryProcessor::query query");
    publisherOps.push_back("<-XmlCommandProcessor::execute status-holder");
  }
  publisherOps.push_back("<-PublicationShim::start shutdown");
  EXPECT_EQ(opsOf(rec, publisherTid.load()), publisherOps);
  // The publisher has 2 + 3 * 3 + 1 = 12 lines, so the record holds 24 in all and no third thread
  // wrote to it.
  EXPECT_EQ(rec.size(), 12u + publisherOps.size());

  // Across the threads: the publisher starts after the subscriber's init,
  // start returns after shutdown, destroy comes last.
  EXPECT_LT(indexOf(rec, "SubscriptionShim::init"), indexOf(rec, "PublicationShim::init"));
  EXPECT_LT(indexOf(rec, "DriverShim::shutdown"), indexOf(rec, "<-PublicationShim::start"));
  EXPECT_EQ(rec.back().op, "DriverShim::destroy");
}

// Scripted results: each status level, no result, a throw, and a sequence
// whose last level repeats.
TEST(TestShim, ReturnsScriptedStatusLevels) {
  ShimLibrary lib(TESTSHIM_UCREATE_PATH);
  ASSERT_TRUE(lib.ok());
  const char* levels[] = {"success", "warning", "error", "fatal", "retry"};
  for (const char* level : levels) {
    SCOPED_TRACE(level);
    lib.reset();
    ASSERT_EQ(lib.configure((std::string("status DriverShim::init ") + level).c_str()), 0);
    DriverShim* shim = lib.entry();
    ASSERT_NE(shim, nullptr);
    XmlDocument* r = shim->init(nullptr);
    // The status text repeats the op and the level, so "retry" must give the single item
    // "status:retry:DriverShim::init retry".
    EXPECT_EQ(contentOf(r), std::vector<std::string>{std::string("status:") + level +
                                                     ":DriverShim::init " + level});
    EXPECT_EQ(levelOf(shim->shutdown(nullptr)), "success");  // other ops keep the default
    shim->destroy();
  }

  lib.reset();
  ASSERT_EQ(lib.configure("status DriverShim::init none\n"
                          "status DriverShim::shutdown throw\n"
                          "status SubscriptionShim::execute success,fatal\n"),
            0);
  DriverShim* shim = lib.entry();
  ASSERT_NE(shim, nullptr);
  // The level none gives a null pointer, not a document without a status.
  EXPECT_EQ(shim->init(nullptr), nullptr);
  SubscriptionShim* sub = shim->getSubscriptionShim();
  HostQueryProcessor queries;
  HostDoc command(false, u"modify");
  std::vector<std::string> seen;
  // Three calls against a list of two levels, so the third has to repeat fatal.
  for (int i = 0; i < 3; ++i) seen.push_back(levelOf(sub->execute(command.get(), &queries)));
  EXPECT_EQ(seen, (std::vector<std::string>{"success", "fatal", "fatal"}));
  EXPECT_THROW(shim->shutdown(nullptr), std::runtime_error);
  // The shim still has to be destroyed after the throw; the count of live shims below shows that
  // it was.
  shim->destroy();
  EXPECT_EQ(lib.liveShims(), 0);
}

// A schema request on a fresh shim: getSchema without init, then destroy.
TEST(TestShim, AnswersASchemaRequest) {
  ShimLibrary lib(TESTSHIM_CREATE_PATH);
  ASSERT_TRUE(lib.ok());
  lib.reset();
  DriverShim* shim = lib.entry();
  ASSERT_NE(shim, nullptr);
  HostDoc init(false, u"init-params");
  // The schema element comes before the status in the output channel, and the comparison depends
  // on that order.
  EXPECT_EQ(contentOf(shim->getSchema(init.get())),
            (std::vector<std::string>{"schema-def",
                                      "status:success:DriverShim::getSchema success"}));
  shim->destroy();
  std::vector<std::string> ops;
  // The space is added even when the detail is empty, hence the trailing spaces in the expected
  // texts.
  for (const auto& l : lib.record()) ops.push_back(l.op + " " + l.detail);
  EXPECT_EQ(ops, (std::vector<std::string>{"CreateDriver ", "DriverShim::getSchema init-params",
                                           "DriverShim::destroy "}));
}

// start waits for shutdown only as long as its bound; it returns at once
// when told to, or when shutdown came first; destroy releases a waiting start.
TEST(TestShim, StartWaitIsBounded) {
  ShimLibrary lib(TESTSHIM_CREATE_PATH);
  ASSERT_TRUE(lib.ok());
  const struct {
    const char* script;
    bool shutdownFirst;
    const char* why;
    // The least time start may take, in milliseconds; 90 for a timeout of 100 leaves some slack
    // between the two clocks.
    long atLeastMs;
  } cases[] = {{"start-timeout 100", false, "timeout", 90},
               {"start return", false, "return", 0},
               {"", true, "shutdown", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    lib.reset();
    ASSERT_EQ(lib.configure(c.script), 0);
    DriverShim* shim = lib.entry();
    ASSERT_NE(shim, nullptr);
    if (c.shutdownFirst) shim->shutdown(nullptr);
    const auto t0 = Clock::now();
    HostCommandProcessor none;
    // Called on the test's own thread, which works because each case lets start return without
    // help from another thread.
    shim->getPublicationShim()->start(&none);
    const long took = msSince(t0);
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LT(took, 5000);  // never the default 10 s wait
    const std::vector<Line> rec = lib.record();
    ASSERT_FALSE(rec.empty());
    // Start's return is the last line because the record is taken before destroy.
    EXPECT_EQ(rec.back().op, "<-PublicationShim::start");
    EXPECT_EQ(rec.back().detail, c.why);
    shim->destroy();
  }

  // A host that destroys the shim while start still waits.
  lib.reset();
  ASSERT_EQ(lib.configure(nullptr), 0);
  DriverShim* shim = lib.entry();
  ASSERT_NE(shim, nullptr);
  HostCommandProcessor none;
  std::thread publisher([&] { shim->getPublicationShim()->start(&none); });
  // Makes sure start has been entered before the shim is destroyed. Without this wait the thread
  // could still be about to call getPublicationShim on a shim that is gone.
  ASSERT_EQ(lib.waitFor("PublicationShim::start", 1, 5000), 1);
  shim->destroy();
  publisher.join();
  EXPECT_EQ(lib.liveShims(), 0);
  const std::vector<Line> rec = lib.record();
  // The destroy line is written before start returns, and start gives the reason "shutdown"
  // although shutdown was never called.
  EXPECT_LT(indexOf(rec, "DriverShim::destroy"), indexOf(rec, "<-PublicationShim::start"));
  EXPECT_EQ(rec[indexOf(rec, "<-PublicationShim::start")].detail, "shutdown");
}

// configure returns 0 for a script it accepts and otherwise the number of the bad line, counted
// from 1. "queries 2\npublish -1" gives 2 because its first line is fine.
TEST(TestShim, RejectsBadScripts) {
  ShimLibrary lib(TESTSHIM_CREATE_PATH);
  ASSERT_TRUE(lib.ok());
  lib.reset();
  ASSERT_EQ(lib.configure("status DriverShim::init warning"), 0);
  const struct {
    const char* script;
    int badLine;
  } cases[] = {
      {"bogus", 1},
      {"status DriverShim::init loud", 1},
      {"status DriverShim::init success,", 1},
      {"status NoSuch::op success", 1},
      {"queries 2\npublish -1", 2},
      {"publish 1001", 1},
      {"delay * 60001", 1},
      {"start-timeout 0", 1},
      {"start maybe", 1},
      {"entry", 1},
      {"# comment only\n\n  queries 1  # trailing\nstatus * retry,none", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The last case is the one accepted: a comment line, a blank line, leading spaces and a
    // trailing comment are all allowed. It replaces the warning script set at the top.
    EXPECT_EQ(lib.configure(c.script), c.badLine);
  }
  // The last good script is in force; the rejected ones changed nothing.
  DriverShim* shim = lib.entry();
  ASSERT_NE(shim, nullptr);
  // The "*" covers DriverShim::init too. Its list gives retry first and then none, a null result
  // that levelOf reports as "null".
  EXPECT_EQ(levelOf(shim->init(nullptr)), "retry");
  EXPECT_EQ(levelOf(shim->init(nullptr)), "null");
  shim->destroy();
}

// A host in another process steers the shim through TESTSHIM_SCRIPT and
// reads the record from TESTSHIM_RECORD.
TEST(TestShim, ScriptAndRecordFilesFromTheEnvironment) {
  testsupport::TempDir scratch("shim");
  ShimLibrary lib(TESTSHIM_CREATE_PATH);
  ASSERT_TRUE(lib.ok());
  const std::string script = scratch.file("script");
  const std::string recordFile = scratch.file("record");
  const std::string missing = scratch.file("missing-script");
  const struct {
    const char* content;  // null: no file
    const char* initLevel;
    const char* error;    // detail of the script-error line, or null
    bool created;
  } cases[] = {{"status DriverShim::init warning\n", "warning", nullptr, true},
               {"status DriverShim::init warning\nnonsense\n", "success", "2", true},
               {nullptr, "success", "0", true},
               {"entry fail\n", nullptr, nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content != nullptr ? c.content : "no file");
    // Removes the previous case's file so that its lines cannot be mistaken for this one's.
    std::remove(recordFile.c_str());
    if (c.content != nullptr) {
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before the shim is made.
      std::ofstream(script) << c.content;
      setenv("TESTSHIM_SCRIPT", script.c_str(), 1);
    } else {
      setenv("TESTSHIM_SCRIPT", missing.c_str(), 1);
    }
    setenv("TESTSHIM_RECORD", recordFile.c_str(), 1);
    lib.reset();
    DriverShim* shim = lib.entry();
    EXPECT_EQ(shim != nullptr, c.created);
    // initLevel is null in the case that makes no shim, so the comparison has to stay inside this
    // check.
    if (shim != nullptr) {
      EXPECT_EQ(levelOf(shim->init(nullptr)), c.initLevel);
      shim->destroy();
    }
    // Cleared ahead of the ASSERT below, which could leave the test early and pass the variables
    // on to later ones.
    unsetenv("TESTSHIM_SCRIPT");
    unsetenv("TESTSHIM_RECORD");

    std::ifstream in(recordFile);
    std::stringstream fileText;
    fileText << in.rdbuf();
    // The file must hold the same text as the record in memory, including any script-error line.
    EXPECT_EQ(fileText.str(), lib.recordText());
    const std::vector<Line> rec = lib.record();
    ASSERT_FALSE(rec.empty());
    if (c.error != nullptr) {
      // The error is recorded ahead of the entry call. "2" is the number of the bad line, and "0"
      // stands for a script file that does not exist. Either way init answers success: the valid
      // first line before "nonsense" is not applied.
      EXPECT_EQ(rec[0].op, "script-error");
      EXPECT_EQ(rec[0].detail, c.error);
    } else {
      EXPECT_EQ(indexOf(rec, "script-error"), -1);
    }
    if (!c.created) {
      EXPECT_EQ(rec.back().op, "CreateDriver");
      EXPECT_EQ(rec.back().detail, "null");
    }
  }
  // A configured script wins over the environment.
  std::ofstream(script) << "status DriverShim::init error\n";
  // The file asks for error and configure for fatal, so the level init returns tells which script
  // was used.
  setenv("TESTSHIM_SCRIPT", script.c_str(), 1);
  lib.reset();
  ASSERT_EQ(lib.configure("status DriverShim::init fatal"), 0);
  DriverShim* shim = lib.entry();
  ASSERT_NE(shim, nullptr);
  EXPECT_EQ(levelOf(shim->init(nullptr)), "fatal");
  shim->destroy();
  unsetenv("TESTSHIM_SCRIPT");
}

}  // namespace
