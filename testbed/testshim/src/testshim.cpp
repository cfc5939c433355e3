// The test driver shim (see testshim/testshim.h for the script, the record
// and the control functions). The entry functions a variant exports are
// chosen at build time: TESTSHIM_ENTRY_UCREATE adds "_CreateDriver",
// TESTSHIM_ENTRY_NULL makes "CreateDriver" return null.
#include "testshim/testshim.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantix/dom.h"
#include "vantix/driver_shim.h"
#include "vantix/qel_dtd.h"
#include "vantix/xml_document.h"

// Gives hosts a driver whose answers follow a script and whose calls are written to a record. An
// entry function goes through createDriver, which takes the script in force and builds a shim with
// its own copy. Each scripted operation first records the call and then lets
// TestDriverShim::answer pick the level, sleep and build the result. The record, the configured
// script and the counters are shared by the whole library under State::lock, while each shim
// guards its own counts and shutdown flag with a second lock; the two are never held together.
#define TESTSHIM_EXPORT __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Script

const char* const kOps[] = {
    "DriverShim::init",       "DriverShim::shutdown",     "DriverShim::getSchema",
    "SubscriptionShim::init", "SubscriptionShim::execute", "PublicationShim::init",
    "PublicationShim::start", "XmlQueryProcessor::query",
};

// Result levels: the status levels (QEL_STATUS_*), then the two specials.
constexpr int kLevelNone = 5;
constexpr int kLevelThrow = 6;
// Indexed by level: parseLevel returns the position of a name as the level and answer turns a
// level back into its name. The order must therefore match the QEL_STATUS_* values and the two
// constants above.
const char* const kLevelNames[] = {"fatal", "error", "warning", "success", "retry", "none",
                                   "throw"};

constexpr long kMaxDelayMs = 60000;
constexpr long kMaxCount = 1000;
constexpr long kMaxStartTimeoutMs = 600000;
// A file of exactly this size is still accepted.
constexpr size_t kMaxScriptFile = 64 * 1024;
constexpr auto kDestroyWait = std::chrono::seconds(5);

// What one shim follows. An operation missing from levels succeeds and one missing from delays
// answers at once. A list stored in levels is never empty, which answer relies on when it takes
// the last element.
struct Script {
  std::map<std::string, std::vector<int>> levels;  // per op
  std::map<std::string, long> delays;              // per op, ms
  long queries = 0;
  long publish = 0;
  bool block = true;
  long startTimeoutMs = 10000;
  bool entryFails = false;
};

bool isOp(const std::string& op) {
  for (const char* known : kOps) {
    if (op == known) return true;
  }
  return false;
}

bool parseLevel(const std::string& word, int* level) {
  for (int i = 0; i < static_cast<int>(sizeof kLevelNames / sizeof kLevelNames[0]); ++i) {
    if (word == kLevelNames[i]) {
      *level = i;
      return true;
    }
  }
  return false;
}

// Accepts plain digits only, so signs and blanks fail, and leaves value alone on failure. The
// limit of nine characters keeps strtol from overflowing; it also refuses longer numbers padded
// with zeros.
bool parseNumber(const std::string& word, long low, long high, long* value) {
  if (word.empty() || word.size() > 9) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  long v = std::strtol(word.c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// Applies one statement; false when it is not well formed.
bool applyStatement(const std::vector<std::string>& w, Script* s) {
  if (w.size() == 3 && (w[0] == "status" || w[0] == "delay")) {
    std::vector<std::string> ops;
    if (w[1] == "*") {
      // Expands to one entry per operation, so a later line can override a single one: "status *
      // error" followed by "status DriverShim::init success" leaves only that init succeeding.
      ops.assign(std::begin(kOps), std::end(kOps));
    } else if (isOp(w[1])) {
      ops.push_back(w[1]);
    } else {
      return false;
    }
    if (w[0] == "delay") {
      long ms = 0;
      if (!parseNumber(w[2], 0, kMaxDelayMs, &ms)) return false;
      for (const auto& op : ops) s->delays[op] = ms;
      return true;
    }
    std::vector<int> levels;
    std::string word;
    std::istringstream list(w[2]);
    while (std::getline(list, word, ',')) {
      int level = 0;
      // An empty piece, as in "success,,error", is not a level name and fails here.
      if (!parseLevel(word, &level)) return false;
      levels.push_back(level);
    }
    // getline yields no empty piece after a last comma, so "success," would pass as "success"
    // without this test.
    if (levels.empty() || w[2].back() == ',') return false;
    for (const auto& op : ops) s->levels[op] = levels;
    return true;
  }
  if (w.size() != 2) return false;
  // Writes straight into the script, which is harmless on a bad number because parseNumber stores
  // only a valid one.
  if (w[0] == "queries") return parseNumber(w[1], 0, kMaxCount, &s->queries);
  if (w[0] == "publish") return parseNumber(w[1], 0, kMaxCount, &s->publish);
  if (w[0] == "start-timeout") return parseNumber(w[1], 1, kMaxStartTimeoutMs, &s->startTimeoutMs);
  if (w[0] == "start" && (w[1] == "block" || w[1] == "return")) {
    s->block = w[1] == "block";
    return true;
  }
  if (w[0] == "entry" && w[1] == "fail") {
    s->entryFails = true;
    return true;
  }
  return false;
}

// Parses a whole script; 0, or the number of the first bad line.
int parseScript(const std::string& text, Script* out) {
  // Filled separately and copied out at the end, so a bad line leaves the caller's script as it
  // was.
  Script s;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so the number reported is the line's place in the text.
    ++number;
    size_t hash = line.find('#');
    // Cuts from the first "#" wherever it stands, so a comment may follow a statement.
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    if (w.empty()) continue;
    if (!applyStatement(w, &s)) return number;
  }
  *out = s;
  return 0;
}

// ---------------------------------------------------------------------------
// Library state: the configured script and the record.

struct State {
  // Guards every other member. It is not recursive, so record must not be called while it is held.
  std::mutex lock;
  std::condition_variable recorded;
  std::optional<std::string> configured;  // script text from TestShim_configure
  // Lines are kept without their line ends; TestShim_getRecord adds them.
  std::vector<std::string> record;
  int nextShim = 1;
  // Counted apart from nextShim, which a reset sets back to 1 while shims may still be alive.
  int liveShims = 0;
};

// Destroyed when the library is unloaded; hosts destroy their shims first.
State& state() {
  // Built on first use, which the language makes safe when several threads arrive at once.
  static State s;
  return s;
}

// Cuts the operation out of a record line: "4711 1 DriverShim::init init-params" gives
// "DriverShim::init". A line with fewer than two blanks gives an empty string.
std::string opOf(const std::string& line) {
  // "<tid> <shim> <op>[ <detail>]"
  size_t a = line.find(' ');
  // Carries a failed first search on, since npos + 1 would wrap to 0 and search from the start.
  size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
  if (b == std::string::npos) return std::string();
  size_t c = line.find(' ', b + 1);
  return line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
}

// Must run on the thread that made the call, because the thread id is taken here.
void record(int shim, const std::string& op, const std::string& detail = std::string()) {
  std::string line = std::to_string(static_cast<long>(gettid())) + " " + std::to_string(shim) +
                     " " + op;
  if (!detail.empty()) line += " " + detail;
  State& s = state();
  // Held across the file write as well, so that the file has the lines in the same order as the
  // record in memory.
  std::lock_guard<std::mutex> guard(s.lock);
  s.record.push_back(line);
  const char* path = std::getenv("TESTSHIM_RECORD");
  if (path != nullptr && *path != '\0') {
    // Opened and closed for each line, so a test in another process can read it at once. If the
    // file cannot be opened, the line is still kept in memory.
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  // Wakes TestShim_waitFor, which counts the matching lines again.
  s.recorded.notify_all();
}

// The script for a new shim: the configured one, else TESTSHIM_SCRIPT's file.
Script currentScript() {
  std::optional<std::string> text;
  {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Copied under the lock and parsed after it is released, because record takes the same lock.
    text = s.configured;
  }
  Script script;
  if (text) {
    parseScript(*text, &script);  // checked when it was configured
    return script;
  }
  const char* path = std::getenv("TESTSHIM_SCRIPT");
  if (path == nullptr || *path == '\0') return script;
  std::string content;
  FILE* f = std::fopen(path, "rb");
  bool readable = f != nullptr;
  if (f != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      content.append(buf, n);
      // Stops as soon as the limit is passed, so a huge file is not read to its end.
      if (content.size() > kMaxScriptFile) {
        readable = false;
        break;
      }
    }
    // fread returns 0 both at the end and on an error; only this tells them apart, and a file read
    // in part must not be used.
    if (std::ferror(f)) readable = false;
    std::fclose(f);
  }
  if (!readable) {
    record(0, "script-error", "0");
    // A bad file does not stop the shim from being made: it gets the defaults, and the record line
    // shows why.
    return Script();
  }
  int bad = parseScript(content, &script);
  if (bad != 0) {
    record(0, "script-error", std::to_string(bad));
    return Script();
  }
  return script;
}

// ---------------------------------------------------------------------------
// Documents

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer is valid only as long as the string. A temporary, as in U(wide(x)), lasts until the
// end of the full expression, which covers a call it is passed to but not a stored pointer.
const unicode* U(const std::u16string& s) { return reinterpret_cast<const unicode*>(s.c_str()); }

// Turns blanks, control and non-ASCII characters into "?", so a name from a document stays one
// word in a record line, where blanks separate the fields.
std::string narrow(const unicode* s) {
  std::string out;
  if (s == nullptr) return out;
  for (; *s != 0; ++s) out += (*s >= 0x21 && *s < 0x7F) ? static_cast<char>(*s) : '?';
  return out;
}

// Passes over text such as the line breaks between elements. A null node gives null.
DOM::Element* firstElementChild(DOM::Node* node) {
  for (DOM::Node* c = node != nullptr ? node->getFirstChild() : nullptr; c != nullptr;
       c = c->getNextSibling()) {
    if (c->getNodeType() == DOM::ELEMENT_NODE) return static_cast<DOM::Element*>(c);
  }
  return nullptr;
}

// One word for a document (see the header).
std::string describe(XmlDocument* doc) {
  if (doc == nullptr) return "null";
  try {
    DOM::Document* dom = doc->getDocument();
    DOM::Element* root = dom != nullptr ? dom->getDocumentElement() : nullptr;
    if (root == nullptr) return "unreadable";
    std::string rootTag = narrow(root->getTagName());
    if (rootTag != "qel") return rootTag;
    DOM::Element* channel = firstElementChild(root);
    if (channel == nullptr) return rootTag;
    DOM::Element* command = firstElementChild(channel);
    // An "input" or "output" with no element inside is described by its own tag.
    if (command == nullptr) return narrow(channel->getTagName());
    std::string tag = narrow(command->getTagName());
    // A status of level error becomes "status:error".
    if (tag == "status") tag += ":" + narrow(command->getAttribute(U(u"level")));
    return tag;
  } catch (DOM::DOMException* e) {
    // DOM exceptions are thrown as pointers and have to be released by whoever catches them.
    e->destroy();
  } catch (...) {
  }
  return "unreadable";
}

void setAttr(DOM::Element* e, const char* name, const std::string& value) {
  e->setAttribute(U(wide(name)), U(wide(value)));
}

// A document the shim made: the DOM tree and the holder over it, both its own.
class OwnDocument {
 public:
  OwnDocument() = default;
  ~OwnDocument() { release(); }
  // Not copyable, because two owners would free the same tree.
  OwnDocument(const OwnDocument&) = delete;
  OwnDocument& operator=(const OwnDocument&) = delete;

  // Takes the document of channel (an "input" or "output" element).
  bool adopt(DOM::Element* channel) {
    // Frees the document held before, so one object can serve call after call.
    release();
    if (channel == nullptr) return false;
    // From here on the tree belongs to this object, even when no holder can be made: the next
    // release frees it.
    dom = channel->getOwnerDocument();
    holder = XmlDocument_newFromDOM(dom);
    return holder != nullptr;
  }
  void release() {
    // The holder goes before the tree it refers to. Both pointers are cleared, so a second release
    // does not free them again.
    XmlDocument_destroy(holder);  // the holder never frees a DOM handed to it
    holder = nullptr;
    if (dom != nullptr) dom->destroy();
    dom = nullptr;
  }
  XmlDocument* get() const { return holder; }

 private:
  DOM::Document* dom = nullptr;
  XmlDocument* holder = nullptr;
};

// An "input" document with one element (tag) carrying the attributes.
bool buildInput(OwnDocument* out, const char* tag,
                const std::vector<std::pair<const char*, std::string>>& attrs) {
  DOM::Element* input = QelDtd_newInputDocument();
  if (input == nullptr) return false;
  DOM::Document* dom = input->getOwnerDocument();
  DOM::Element* e = dom->createElement(U(wide(tag)));
  if (e != nullptr) {
    input->appendChild(e);
    for (const auto& a : attrs) setAttr(e, a.first, a.second);
  }
  // Passes the whole tree to out, so nothing is left to free here.
  return out->adopt(input);
}

// ---------------------------------------------------------------------------
// The shim objects

class TestDriverShim;

class TestSubscriptionShim final : public SubscriptionShim {
 public:
  explicit TestSubscriptionShim(TestDriverShim* d) : driver(d) {}
  void* getXmlCommandProcessorImpl() override { return this; }
  XmlDocument* execute(XmlDocument* command, XmlQueryProcessor* queryProcessor) override;
  void* getSubscriptionShimImpl() override { return this; }
  XmlDocument* init(XmlDocument* subscriberInit) override;

  OwnDocument initResult, executeResult;

 private:
  TestDriverShim* driver;
};

class TestPublicationShim final : public PublicationShim {
 public:
  explicit TestPublicationShim(TestDriverShim* d) : driver(d) {}
  void* getPublicationShimImpl() override { return this; }
  XmlDocument* init(XmlDocument* publisherInit) override;
  XmlDocument* start(XmlCommandProcessor* commandProcessor) override;

  OwnDocument initResult, startResult;

 private:
  TestDriverShim* driver;
};

// The shim's own query processor, handed to the host with each publication.
class TestQueryProcessor final : public XmlQueryProcessor {
 public:
  explicit TestQueryProcessor(TestDriverShim* d) : driver(d) {}
  void* getXmlQueryProcessorImpl() override { return this; }
  XmlDocument* query(XmlDocument* query) override;

  OwnDocument result;

 private:
  TestDriverShim* driver;
};

class TestDriverShim final : public DriverShim {
 public:
  // The three parts get this before the object is complete, which works because their constructors
  // only store the pointer.
  TestDriverShim(int n, const Script& s)
      : number(n), script(s), subscription(this), publication(this), queries(this) {}

  void* getDriverShimImpl() override { return this; }
  XmlDocument* init(XmlDocument* driverInit) override {
    // Recorded before the scripted delay, so a test can wait for the line and act while the call
    // is still running.
    record(number, "DriverShim::init", describe(driverInit));
    return answer("DriverShim::init", &initResult);
  }
  XmlDocument* shutdown(XmlDocument* reason) override {
    record(number, "DriverShim::shutdown", describe(reason));
    {
      // Set under the lock, so a start that has just tested the flag and is about to wait cannot
      // miss the change.
      std::lock_guard<std::mutex> guard(lock);
      shutdownCalled = true;
    }
    // Wakes a blocked start before the answer, so a delay scripted for shutdown does not hold it
    // back.
    changed.notify_all();
    return answer("DriverShim::shutdown", &shutdownResult);
  }
  SubscriptionShim* getSubscriptionShim() override {
    record(number, "DriverShim::getSubscriptionShim");
    return &subscription;
  }
  PublicationShim* getPublicationShim() override {
    record(number, "DriverShim::getPublicationShim");
    return &publication;
  }
  XmlDocument* getSchema(XmlDocument* driverInit) override {
    record(number, "DriverShim::getSchema", describe(driverInit));
    return answer("DriverShim::getSchema", &schemaResult, "schema-def",
                  {{"application-name", "testshim"}});
  }
  void destroy() override;

  // Sleeps as scripted, then builds the op's result in slot: an "output"
  // document holding the element extra (when given) and a status of the
  // op's next level. Null for "none"; throws for "throw".
  XmlDocument* answer(const char* op, OwnDocument* slot, const char* extra = nullptr,
                      const std::vector<std::pair<const char*, std::string>>& attrs = {}) {
    int level = QEL_STATUS_SUCCESS;
    long delay = 0;
    {
      std::lock_guard<std::mutex> guard(lock);
      auto it = script.levels.find(op);
      // Creates the count at 0 on the first call of the operation.
      int& calls = callCounts[op];
      if (it != script.levels.end()) {
        const std::vector<int>& seq = it->second;
        // With "error,success" the first call gives error, the second success, and all later ones
        // stay at success.
        level = seq[static_cast<size_t>(calls) < seq.size() ? calls : seq.size() - 1];
      }
      // Stops at the largest int, so the count cannot overflow.
      if (calls < INT_MAX) ++calls;
      auto d = script.delays.find(op);
      if (d != script.delays.end()) delay = d->second;
    }
    // Sleeps with the lock released, so other operations, shutdown among them, go on meanwhile.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Comes before the special levels, so the earlier result is gone even when this call throws or
    // returns null.
    slot->release();
    if (level == kLevelThrow) throw std::runtime_error(std::string("testshim: ") + op);
    if (level == kLevelNone) return nullptr;
    DOM::Element* output = QelDtd_newOutputDocument();
    if (output == nullptr) return nullptr;
    if (extra != nullptr) {
      DOM::Element* e = output->getOwnerDocument()->createElement(U(wide(extra)));
      if (e != nullptr) {
        output->appendChild(e);
        for (const auto& a : attrs) setAttr(e, a.first, a.second);
      }
    }
    const std::u16string message = wide(std::string(op) + " " + kLevelNames[level]);
    QelDtd_addStatus(output, level, U(message), nullptr);
    slot->adopt(output);
    // The slot keeps ownership, so the host must not free the result. Null when no holder could be
    // made.
    return slot->get();
  }

  // Counts the next query or publication of this object (from 1).
  int nextQuery() {
    std::lock_guard<std::mutex> guard(lock);
    // Counts on across calls: with "queries 2", the second execute sends testshim-query-3 and
    // testshim-query-4.
    return ++queryCount;
  }
  int nextPublication() {
    std::lock_guard<std::mutex> guard(lock);
    return ++publishCount;
  }

  // This and the script never change after construction, so any thread reads them without the
  // lock.
  const int number;
  const Script script;
  TestSubscriptionShim subscription;
  TestPublicationShim publication;
  TestQueryProcessor queries;

  // Guards the shutdown flag, the count of running starts and the counters below.
  std::mutex lock;
  std::condition_variable changed;
  bool shutdownCalled = false;  // shutdown or destroy was called
  int activeStarts = 0;         // starts running now

 private:
  // Private, so a shim can only be made with new and freed through destroy.
  ~TestDriverShim() = default;

  OwnDocument initResult, shutdownResult, schemaResult;
  std::map<std::string, int> callCounts;
  int queryCount = 0;
  int publishCount = 0;
};

XmlDocument* TestSubscriptionShim::init(XmlDocument* subscriberInit) {
  record(driver->number, "SubscriptionShim::init", describe(subscriberInit));
  return driver->answer("SubscriptionShim::init", &initResult);
}

XmlDocument* TestSubscriptionShim::execute(XmlDocument* command,
                                           XmlQueryProcessor* queryProcessor) {
  record(driver->number, "SubscriptionShim::execute", describe(command));
  // Without a query processor no query is sent, and the call is answered as usual.
  for (long i = 0; queryProcessor != nullptr && i < driver->script.queries; ++i) {
    const std::string n = std::to_string(driver->nextQuery());
    // Owns the query for one round only. The host's reply is described before the round ends and
    // is not freed here.
    OwnDocument q;
    if (!buildInput(&q, "query",
                    {{"class-name", "User"}, {"scope", "entry"}, {"event-id", "testshim-query-" + n}}))
      break;
    record(driver->number, "->XmlQueryProcessor::query", describe(q.get()));
    XmlDocument* reply = queryProcessor->query(q.get());
    record(driver->number, "<-XmlQueryProcessor::query", describe(reply));
  }
  return driver->answer("SubscriptionShim::execute", &executeResult);
}

XmlDocument* TestPublicationShim::init(XmlDocument* publisherInit) {
  record(driver->number, "PublicationShim::init", describe(publisherInit));
  return driver->answer("PublicationShim::init", &initResult);
}

XmlDocument* TestPublicationShim::start(XmlCommandProcessor* commandProcessor) {
  // Counted before it is recorded, so that a host that sees the record line
  // and destroys the shim finds the start running.
  {
    std::lock_guard<std::mutex> guard(driver->lock);
    ++driver->activeStarts;
  }
  // Leaves the count on every path, also when the host's processor throws.
  // It notifies under the lock: a destroy() waiting for the count may free
  // the object as soon as the lock is released.
  struct Leave {
    TestDriverShim* d;
    ~Leave() {
      std::lock_guard<std::mutex> guard(d->lock);
      --d->activeStarts;
      d->changed.notify_all();
    }
  } leave{driver};
  // The count was raised above and leave drops it only after the result is built, so destroy also
  // waits for a scripted delay of start.
  record(driver->number, "PublicationShim::start");

  for (long i = 0; commandProcessor != nullptr && i < driver->script.publish; ++i) {
    {
      // Tested before each document, so a shutdown ends a long run early. The lock is released
      // before the host is called, since the host may call back into this shim.
      std::lock_guard<std::mutex> guard(driver->lock);
      if (driver->shutdownCalled) break;
    }
    const std::string n = std::to_string(driver->nextPublication());
    OwnDocument doc;
    if (!buildInput(&doc, "add",
                    {{"class-name", "User"},
                     {"src-dn", "\\testshim\\user" + n},
                     {"event-id", "testshim-pub-" + n}}))
      break;
    record(driver->number, "->XmlCommandProcessor::execute", describe(doc.get()));
    // Hands over the shim's own query processor, which the host may query before it returns.
    XmlDocument* reply = commandProcessor->execute(doc.get(), &driver->queries);
    record(driver->number, "<-XmlCommandProcessor::execute", describe(reply));
  }

  const char* why = "return";
  if (driver->script.block) {
    std::unique_lock<std::mutex> guard(driver->lock);
    // Returns the value of the condition: true at once when shutdown came during publishing, false
    // when the time ran out first.
    bool stopped = driver->changed.wait_for(
        guard, std::chrono::milliseconds(driver->script.startTimeoutMs),
        [this] { return driver->shutdownCalled; });
    why = stopped ? "shutdown" : "timeout";
  }
  record(driver->number, "<-PublicationShim::start", why);
  return driver->answer("PublicationShim::start", &startResult);
}

XmlDocument* TestQueryProcessor::query(XmlDocument* query) {
  record(driver->number, "XmlQueryProcessor::query", describe(query));
  return driver->answer("XmlQueryProcessor::query", &result, "instance",
                        {{"class-name", "User"}, {"src-dn", "\\testshim\\entry"}});
}

void TestDriverShim::destroy() {
  record(number, "DriverShim::destroy");
  bool idle;
  {
    std::unique_lock<std::mutex> guard(lock);
    shutdownCalled = true;  // a start still waiting leaves now
    changed.notify_all();
    // Waiting releases the lock, which a leaving start needs to lower the count. When no start is
    // running this returns at once.
    idle = changed.wait_for(guard, kDestroyWait, [this] { return activeStarts == 0; });
  }
  if (!idle) {
    // A start is still inside this object (its host's processor does not
    // return): freeing it now would pull the object from under that thread.
    record(number, "DriverShim::destroy", "busy");
    // The shim was not freed, so it stays in the count of live shims.
    return;
  }
  {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    --s.liveShims;
  }
  // Both guards are out of scope by now; the shim's own lock is a member and must not be held
  // while the object is freed.
  delete this;
}

// Makes a shim for the entry called name; null when the script says so.
DriverShim* createDriver(const char* name, bool fail) {
  // Read even when the entry is bound to fail, so an error in the script file is recorded in that
  // case too.
  Script script = currentScript();
  if (fail || script.entryFails) {
    record(0, name, "null");
    return nullptr;
  }
  int number;
  {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Numbered only after the failure test above, so refused calls leave no gap in the numbering.
    number = s.nextShim++;
    ++s.liveShims;
  }
  try {
    auto* shim = new TestDriverShim(number, script);
    record(number, name);
    return shim;
  } catch (...) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Takes the count back for a shim that was not made; its number is not used again.
    --s.liveShims;
  }
  record(number, name, "null");
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported functions. Nothing is thrown out of them.

extern "C" {

TESTSHIM_EXPORT DriverShim* CreateDriver() {
  try {
#ifdef TESTSHIM_ENTRY_NULL
    return createDriver("CreateDriver", true);
#else
    return createDriver("CreateDriver", false);
#endif
  } catch (...) {
    return nullptr;
  }
}

#ifdef TESTSHIM_ENTRY_UCREATE
TESTSHIM_EXPORT DriverShim* _CreateDriver() {
  try {
    return createDriver("_CreateDriver", false);
  } catch (...) {
    return nullptr;
  }
}
#endif

TESTSHIM_EXPORT int TestShim_configure(const char* script) {
  try {
    if (script != nullptr) {
      Script parsed;
      // Parsed here only to check it, before the state is touched. The text is what gets stored,
      // and each new shim parses it again.
      int bad = parseScript(script, &parsed);
      if (bad != 0) return bad;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (script != nullptr) {
      s.configured = std::string(script);
    } else {
      s.configured.reset();
    }
    return 0;
  } catch (...) {
    // Line numbers are positive, so -1 marks an exception such as running out of memory.
    return -1;
  }
}

// Leaves liveShims alone, because shims still alive will lower it when they are destroyed. A new
// shim gets number 1 even if an older shim 1 still exists.
TESTSHIM_EXPORT void TestShim_reset(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.configured.reset();
  s.record.clear();
  s.nextShim = 1;
}

TESTSHIM_EXPORT char* TestShim_getRecord(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Starts at 1 for the final zero; each line adds its length and a line feed, so lines of 10 and
  // 5 characters need 18 bytes. An empty record gives an empty string, not null.
  size_t size = 1;
  for (const auto& line : s.record) size += line.size() + 1;
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return nullptr;
  char* at = text;
  for (const auto& line : s.record) {
    std::memcpy(at, line.data(), line.size());
    at += line.size();
    *at++ = '\n';
  }
  *at = '\0';
  return text;
}

// Pairs with the malloc in TestShim_getRecord, so the text is freed by the library that allocated
// it.
TESTSHIM_EXPORT void TestShim_freeText(char* text) { std::free(text); }

TESTSHIM_EXPORT int TestShim_waitFor(const char* op, int count, int timeoutMs) {
  if (op == nullptr) return 0;
  try {
    State& s = state();
    const std::string wanted(op);
    // Reads the record, so it may run only while the lock below is held.
    auto found = [&] {
      int n = 0;
      for (const auto& line : s.record) {
        if (opOf(line) == wanted) ++n;
      }
      return n;
    };
    std::unique_lock<std::mutex> guard(s.lock);
    // A zero or negative timeout gives the present count without a real wait. The steady clock
    // keeps the deadline fixed when the system time is changed.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    int n = found();
    // Any recorded line ends the wait, whatever its operation, so the count is taken anew each
    // time.
    while (n < count && s.recorded.wait_until(guard, deadline) != std::cv_status::timeout) {
      n = found();
    }
    // Counted once more, since a line may have arrived just as the time ran out.
    return found();
  } catch (...) {
    return 0;
  }
}

TESTSHIM_EXPORT int TestShim_liveShims(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.liveShims;
}

}  // extern "C"
