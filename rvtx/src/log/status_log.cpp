// The status log of the remote loader: log events to the trace, records of
// fatal and error events to "VANTIX.LOG".
#include "rvtx/status_log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "rvtx/fd_io.h"
#include "rvtx/kem_handles.h"
#include "rvtx/lmutex_hold.h"
#include "rvtx/trace_output.h"
#include "vantix/char_encoder.h"
#include "vantix/qel_dtd.h"
#include "vantix/stream.h"
#include "vantix/trace_dom_writer.h"
#include "vantix/yqz_util.h"

// Takes log events from the loader's threads, adds the names registered for the calling thread and
// sends them to the trace; fatal and error events also go to the log file. An event passes log(),
// then writeToLog(), where filterEvent() drops quick repeats and appendRecord() writes under a
// named mutex. The state is static: threadGate guards the thread names and the driver DN,
// objectGate the object entries, and logGate the last event, the folder and the mutex handle.
// initialize() has to run before threads or objects are registered.
std::map<unsigned, tcstring> StatusLog::threadMap;
std::map<unsigned, StatusLog::EVENT_ENTRY> StatusLog::objectMap;
tcstring StatusLog::driverDn;
// Null until initialize() and again after cleanup(). This gate also serves as the mark that the
// log is initialized.
KEM_LMutexHandle StatusLog::threadGate = nullptr;
KEM_LMutexHandle StatusLog::objectGate = nullptr;
KEM_LMutexHandle StatusLog::logGate = nullptr;

namespace {

const char kLogFileName[] = "VANTIX.LOG";
const char kLogMutexName[] = "Vantix-RemoteLoader Log Mutex";
// Indexed by level, so a level must be checked to lie within 0 to 4 before it is used here.
const char* const kLevelWords[] = {"fatal", "error", "warning", "success", "retry"};

// The last event written to the log file (guarded by logGate).
struct LoggedEvent {
  // False until a first event is stored, so that an event with empty texts and level 0 does not
  // match the initial values.
  bool valid = false;
  uint64_t timestamp = 0;  // suppression clock, milliseconds
  tcstring driverDn;
  tcstring threadName;
  tcstring objectDn;
  int level = 0;
  tcstring message;
  int count = 0;  // identical events suppressed since it was written
};

LoggedEvent lastEvent;            // guarded by logGate
std::string logFolder;            // guarded by logGate; "" = working folder
KEM_MutexHandle logMutex = nullptr;  // guarded by logGate; the named mutex
bool createdLogMutex = false;        // guarded by logGate; made here, destroyed by cleanup()
// Null means steadyMillis(). It is atomic because filterEvent() reads it before taking logGate.
std::atomic<StatusLog::Clock> suppressClock{nullptr};

// Monotonic time, so setting the system clock neither stretches nor shortens the suppression. For
// example 12 s and 345678901 ns give 12000 + 345 = 12345.
uint64_t steadyMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Building or comparing a std::string with a null pointer is undefined, so optional texts pass
// through here first.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Fatal and error share a marker, as do warning and retry; a level outside 0 to 4 gets the default
// one and is still traced.
const char* colourMarker(int level) {
  switch (level) {
    case 0:
    case 1:
      return "%12C";
    case 2:
    case 4:
      return "%14C";
    case 3:
      return "%10C";
    default:
      return "%11C";
  }
}

// The elements whose content a logged status never shows: passwords, and
// attributes that carry key material.
const Trace_DOMWriter::ElementMap& sensitiveElements() {
  // Built once, on first use; C++ makes the initialization of a local static safe when several
  // threads arrive together.
  static const Trace_DOMWriter::ElementMap map = [] {
    typedef Trace_DOMWriter::AttributeEntry Attr;
    const QelDtd* dtd = QelDtd_getStrings();
    const tustring attrName(dtd->ATTR_ATTR_NAME);
    const Attr keys[] = {Attr(attrName, tustring("Private Key")),
                         Attr(attrName, tustring("CA Private Key")),
                         Attr(attrName, tustring("Passwords Used"))};
    Trace_DOMWriter::ElementMap m;
    auto add = [&m](const unicode* name, const Attr* attrs, int count) {
      kustring key(name);
      // The key is made case-insensitive before it enters the map, so the spelling of an element's
      // name does not decide whether it is found.
      key.setCaseSensitive(false);
      m.emplace(key, Trace_DOMWriter::ElementEntry(tustring(name), attrs, count));
    };
    // The password elements are entered without attribute names, while the attribute elements
    // below carry the three names in keys.
    add(dtd->TAG_PASSWORD, nullptr, 0);
    add(dtd->TAG_CHECK_PASSWORD, nullptr, 0);
    add(dtd->TAG_ADD_ATTR, keys, 3);
    add(dtd->TAG_MODIFY_ATTR, keys, 3);
    add(dtd->TAG_SEARCH_ATTR, keys, 3);
    add(dtd->TAG_ATTR, keys, 3);
    return m;
  }();
  return map;
}

}  // namespace

void StatusLog::initialize() {
  // A second call changes nothing, so the gates are not replaced while threads use them.
  if (threadGate != nullptr) return;
  // All three or none: a failure takes those made so far with it.
  KemLMutex threads, objects, log;
  threadGate = threads.release();
  objectGate = objects.release();
  logGate = log.release();
}

// Clears the maps and the last event without holding a gate, and destroys the gates first, so it
// may run only when no other thread uses the log. initialize() can be called again afterwards.
void StatusLog::cleanup() {
  for (KEM_LMutexHandle* g : {&threadGate, &objectGate, &logGate}) {
    if (*g != nullptr) KEM_LMutexDestroy(g);
    *g = nullptr;
  }
  threadMap.clear();
  objectMap.clear();
  driverDn.clear();
  lastEvent = LoggedEvent();
  logFolder.clear();
  // A named mutex this log made goes with it; one it found by name stays.
  if (logMutex != nullptr && createdLogMutex) KEM_MutexDestroy(&logMutex);
  logMutex = nullptr;
  createdLogMutex = false;
}

// Gives the thread a name for its log events; a second call for the same id replaces it. Every
// failure, also lack of memory, ends in the same exception, which is thrown after the gate is
// released.
void StatusLog::registerThreadId(unsigned id, const char* name) {
  const char* failure = "StatusLog: Unable to register thread";
  if (threadGate == nullptr) throw runtime_error_code(failure);
  bool done = false;
  {
    LMutexHold hold(threadGate);
    if (!hold.failed()) {
      try {
        threadMap[id] = orEmpty(name);
        done = true;
      } catch (...) {
      }
    }
  }
  if (!done) throw runtime_error_code(failure);
}

void StatusLog::registerThreadId(unsigned id, const unsigned short* name) {
  tcstring local;
  try {
    local = name;
  } catch (...) {
    throw runtime_error_code("StatusLog: Unable to register thread");
  }
  registerThreadId(id, local.c_str());
}

// An id that was not registered is no error: erase then removes nothing.
void StatusLog::unregisterThreadId(unsigned id) noexcept {
  LMutexHold hold(threadGate);
  threadMap.erase(id);
}

void StatusLog::setDriverDn(const unsigned short* dn) noexcept {
  try {
    tcstring local(dn);
    // The text is converted before the gate is taken, so only a swap happens under it. local is
    // declared before hold, so the old text is freed after the gate is released.
    LMutexHold hold(threadGate);
    driverDn.swap(local);
  } catch (...) {
    // When the new name cannot be stored, no name is better than logging events under the previous
    // driver's.
    clearDriverDn();
  }
}

void StatusLog::clearDriverDn() noexcept {
  LMutexHold hold(threadGate);
  driverDn.clear();
}

// Ties an object and an event id to a thread, so later log events can name the object. The first
// registration for a thread stays until unregisterObjectDn().
void StatusLog::registerObjectDn(unsigned id, const unsigned short* objectDn,
                                 const unsigned short* eventId) {
  const char* failure = "StatusLog: Unable to register object DN";
  if (objectGate == nullptr) throw runtime_error_code(failure);
  bool done = false;
  try {
    // An existing entry is kept: the texts are converted only when the
    // thread has none yet (a command registers every event it carries).
    {
      LMutexHold hold(objectGate);
      if (!hold.failed() && objectMap.count(id) != 0) return;
    }
    EVENT_ENTRY entry;
    entry.objectDn = objectDn;
    entry.eventId = eventId;
    LMutexHold hold(objectGate);
    if (!hold.failed()) {
      // Another caller may have added the id since the check above; emplace then keeps that entry,
      // and the call still counts as done.
      objectMap.emplace(id, entry);
      done = true;
    }
  } catch (...) {
  }
  if (!done) throw runtime_error_code(failure);
}

void StatusLog::unregisterObjectDn(unsigned id) noexcept {
  LMutexHold hold(objectGate);
  objectMap.erase(id);
}

// Returns a copy, because the entry may be replaced or erased as soon as the gate is released.
tcstring StatusLog::threadName(unsigned id) {
  LMutexHold hold(threadGate);
  auto it = threadMap.find(id);
  return it != threadMap.end() ? it->second : tcstring();
}

tcstring StatusLog::currentDriverDn() {
  LMutexHold hold(threadGate);
  return driverDn;
}

// Without an entry for the thread the result is empty, whatever the event id. With one, the search
// for the event id starts at that entry and goes on through higher ids; if nothing matches, the
// thread's own object is used.
tcstring StatusLog::objectDn(unsigned id, const char* eventId) {
  LMutexHold hold(objectGate);
  auto own = objectMap.find(id);
  if (own == objectMap.end()) return tcstring();
  if (eventId != nullptr && *eventId != '\0') {
    for (auto it = own; it != objectMap.end(); ++it) {
      if (it->second.eventId == eventId) return it->second.objectDn;
    }
  }
  return own->second.objectDn;
}

// Collects the names, writes the event to the trace and passes levels 0 and 1 on to the log file.
// Each name is fetched under its own gate and copied, so no gate is held during output.
void StatusLog::log(int level, const char* message, const char* eventId) noexcept {
  try {
    unsigned self = KEM_GetCurrentThreadID();
    tcstring driver = currentDriverDn();
    tcstring thread = threadName(self);
    tcstring object = objectDn(self, eventId);

    std::string text = colourMarker(level);
    text += "\nVantix Log Event -------------------";
    if (!driver.empty()) text.append("\n    Driver  = ").append(driver);
    if (!thread.empty()) text.append("\n    Thread  = ").append(thread);
    if (!object.empty()) text.append("\n    Object  = ").append(object);
    if (level >= 0 && level <= 4) text.append("\n    Level   = ").append(kLevelWords[level]);
    if (message != nullptr && *message != '\0') text.append("\n    Message = ").append(message);
    text += "\n";

    bool isError = level == 0 || level == 1;
    // Success events are traced only when the trace level is above 0; events of the other levels
    // are passed on at any trace level.
    if (!(level == 3 && TraceOutput::getLevel() <= 0)) TraceOutput::traceString(text.c_str(), isError);
    if (isError) {
      writeToLog(driver.empty() ? nullptr : driver.c_str(), thread.empty() ? nullptr : thread.c_str(),
                 object.empty() ? nullptr : object.c_str(), level, message);
    }
  } catch (...) {
    // Building the text may have failed for lack of memory, so the message goes to the system log
    // as it came, without new strings.
    syslog(LOG_ERR, "Vantix Remote Loader: unable to log an event (out of memory): %s",
           orEmpty(message));
  }
}

void StatusLog::log(int level, const char* message) noexcept { log(level, message, nullptr); }

void StatusLog::log(int level, const unsigned short* message) noexcept {
  try {
    tcstring local(message);
    log(level, local.c_str(), nullptr);
  } catch (...) {
    syslog(LOG_ERR, "Vantix Remote Loader: unable to log an event (out of memory)");
  }
}

// The full text of the exception is preferred; if getTextA() throws or returns null, what() is
// used. The text may lie in buffer, which therefore has to live until log() returns.
void StatusLog::log(int level, runtime_error_code& e) noexcept {
  char buffer[2048];
  buffer[0] = '\0';
  const char* text = nullptr;
  try {
    text = e.getTextA(buffer, sizeof buffer);
  } catch (...) {
    text = nullptr;
  }
  log(level, text != nullptr ? text : e.what(), nullptr);
}

void StatusLog::log(runtime_error_code& e) noexcept { log(1, e); }

void StatusLog::log(DOM::Element* status) noexcept {
  if (status == nullptr) return;
  try {
    const QelDtd* dtd = QelDtd_getStrings();
    // A status with no level, or with a word not listed below, counts as success and so does not
    // reach the log file.
    int level = 3;
    tcstring eventId;
    try {
      const unicode* word = status->getAttribute(dtd->ATTR_LEVEL);
      if (word != nullptr) {
        if (DSunicmp(word, dtd->VAL_FATAL) == 0) level = 0;
        else if (DSunicmp(word, dtd->VAL_ERROR) == 0) level = 1;
        else if (DSunicmp(word, dtd->VAL_WARNING) == 0) level = 2;
        else if (DSunicmp(word, dtd->VAL_RETRY) == 0) level = 4;
      }
      eventId = status->getAttribute(dtd->ATTR_EVENT_ID);
    } catch (DOM::DOMException* e) {
      // A DOM error here does not lose the event: it is logged with the level found so far and
      // without an event id.
      if (e != nullptr) e->destroy();
    }
    tcstring message(getStatusMessage(status).c_str());
    log(level, message.c_str(), eventId.empty() ? nullptr : eventId.c_str());
  } catch (...) {
    syslog(LOG_ERR, "Vantix Remote Loader: unable to log a status (out of memory)");
  }
}

// Returns the content of a status element as text. Several nodes, or one that is not text, are
// written out as XML by the masking writer. Failures give an empty message instead of an
// exception.
tustring StatusLog::getStatusMessage(DOM::Element* status) {
  tustring message;
  if (status == nullptr) return message;
  DOM::DocumentFragment* fragment = nullptr;
  try {
    if (!status->hasChildNodes()) return message;
    DOM::Document* document = status->getOwnerDocument();
    if (document == nullptr) return message;
    fragment = document->createDocumentFragment();
    if (fragment == nullptr) return message;
    // The next sibling is read after the graft, so the loop depends on the graft leaving child in
    // its place under status.
    for (DOM::Node* child = status->getFirstChild(); child != nullptr;
         child = child->getNextSibling()) {
      YqzUtil_graftSubtree(fragment, child);
    }
    DOM::Node* only = fragment->getFirstChild();
    // A single text node is taken as it is; sent through the writer, characters such as & would
    // come out escaped.
    if (only != nullptr && only->getNextSibling() == nullptr &&
        only->getNodeType() == DOM::TEXT_NODE) {
      message = only->getNodeValue();
    } else {
      ByteArrayOutputStream bytes;
      {
        // The masking writer: a status may carry a password or key.
        Trace_DOMWriter writer(fragment, &bytes);
        writer.setWriteDeclaration(0);
        writer.setIndent(1);
        writer.setEncoding(tustring("US-ASCII"));
        writer.setSensitiveElements(&sensitiveElements());
        if (!writer.write()) bytes.close();
      }
      int length = 0;
      const unsigned char* data = bytes.getBytes(&length);
      if (data != nullptr && length > 0) {
        // The bytes come with a length, so they are copied by it and not read as a C string.
        std::string local(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        message = local.c_str();
      }
    }
  } catch (DOM::DOMException* e) {
    if (e != nullptr) e->destroy();
    message.clear();
  } catch (EncodingException* e) {
    // This exception is also thrown as a pointer, but is freed with delete, unlike a DOMException.
    delete e;
    message.clear();
  } catch (...) {
    message.clear();
  }
  // The returns above happen before a fragment exists, so this one place frees it for success and
  // failure alike. The writer that refers to it is already gone.
  if (fragment != nullptr) fragment->destroy();
  return message;
}

// Goes straight to the log file, for any level and without a trace entry, with the names given by
// the caller.
void StatusLog::log(const char* driver, const char* thread, const char* object, int level,
                    const char* message) noexcept {
  writeToLog(driver, thread, object, level, message);
}

// Returns true when the event is to be written. Only the last written event is compared, so the
// sequence A, B, A is written in full, while A, A gives one record within the suppression time.
bool StatusLog::filterEvent(const char* driver, const char* thread, const char* object,
                            int level, const char* message) {
  Clock c = suppressClock.load();
  uint64_t now = c != nullptr ? c() : steadyMillis();
  LMutexHold hold(logGate);
  LoggedEvent& last = lastEvent;
  bool same = last.valid && last.level == level && last.driverDn == orEmpty(driver) &&
              last.threadName == orEmpty(thread) && last.objectDn == orEmpty(object) &&
              last.message == orEmpty(message);
  if (same) {
    // The clock is read before the gate is taken, so another thread may have stored a later time;
    // without the first test the unsigned difference would wrap to a huge value. With a limit of
    // 60000 ms, an event written at 1000 is dropped at 61000 and written again at 61001.
    if (now >= last.timestamp && now - last.timestamp > StatusLog::kSuppressMillis) {
      last.timestamp = now;
      return true;
    }
    // The timestamp stays as it was, so steady repeats cannot push the next record off for ever.
    ++last.count;
    return false;
  }
  last.valid = true;
  last.timestamp = now;
  last.driverDn = orEmpty(driver);
  last.threadName = orEmpty(thread);
  last.objectDn = orEmpty(object);
  last.level = level;
  last.message = orEmpty(message);
  last.count = 0;
  return true;
}

// Returns 0 when the record was written or suppressed, a positive errno value for a file error, or
// else a platform code.
int StatusLog::writeToLog(const char* driver, const char* thread, const char* object, int level,
                          const char* message) noexcept {
  try {
    if (!filterEvent(driver, thread, object, level, message)) return 0;
    std::string record = "----Vantix Log Message----\nDriver:  ";
    record.append(orEmpty(driver)).append("\nThread:  ").append(orEmpty(thread));
    record.append("\nObject:  ").append(orEmpty(object));
    record.append("\nMessage: ").append(orEmpty(message)).append("\n");
    if (record.size() > kMaxRecordSize) {
      // The cut record is exactly kMaxRecordSize long: one character less, then the newline, so
      // the next record still starts on its own line.
      record.resize(kMaxRecordSize - 1);
      record.push_back('\n');
    }
    int rc = appendRecord(record);
    if (rc != 0) {
      // Nowhere else would the event be kept: the reason and the record go
      // to standard error and to the system log.
      char reason[256];
      // Only positive codes are errno values that strerror_r can put into words.
      const char* why = rc > 0 ? strerror_r(rc, reason, sizeof reason) : "platform error";
      syslog(LOG_ERR, "Vantix Remote Loader: unable to write %s (%s, error %d): %s", kLogFileName, why,
             rc, record.c_str());
      fprintf(stderr, "Vantix Remote Loader: unable to write %s (%s, error %d): %s", kLogFileName, why,
              rc, record.c_str());
      fflush(stderr);
    }
    return rc;
  } catch (...) {
    syslog(LOG_ERR, "Vantix Remote Loader: unable to write a log record (out of memory): %s",
           orEmpty(message));
    return KEM_ERR_NO_MEMORY;
  }
}

// Appends one record under the named mutex, which other processes can open by the same name, so
// that size check, truncation and write are not mixed with theirs.
int StatusLog::appendRecord(const std::string& record) {
  std::string path;
  KEM_MutexHandle mutex = nullptr;
  {
    LMutexHold hold(logGate);
    path = logFolder.empty() ? std::string(kLogFileName) : logFolder + "/" + kLogFileName;
    if (logMutex == nullptr) {
      KEM_MutexHandle m = nullptr;
      bool created = false;
      // Opening comes first, then creating, then opening once more. Only a mutex made here is
      // marked as created, and cleanup() destroys no other.
      if (KEM_MutexOpen(kLogMutexName, &m) != 0) {
        created = KEM_MutexCreate(kLogMutexName, &m) == 0;
        // Another creator may have come first.
        if (!created && KEM_MutexOpen(kLogMutexName, &m) != 0) {
          syslog(LOG_ERR, "Vantix Remote Loader: Unable to create or open log file mutex");
          return KEM_ERR_NOT_FOUND;
        }
      }
      logMutex = m;
      createdLogMutex = created;
    }
    // The handle is copied so that logGate is free before the wait for the named mutex; a slow
    // holder elsewhere then does not block filterEvent() in this process.
    mutex = logMutex;
  }
  KemMutexHold held(mutex);
  if (held.failed()) {
    // A handle from an earlier start of the platform layer: look it up again
    // next time.
    LMutexHold hold(logGate);
    // Another thread may have stored a new handle meanwhile, and that one must stay.
    if (logMutex == mutex) logMutex = nullptr;
    return held.error();
  }
  // O_NOFOLLOW makes the open fail if the log's name is a symbolic link, O_CLOEXEC keeps the
  // descriptor out of programs started later, and mode 0600 gives a new file to its owner only.
  // The file closes before the mutex is released, as it is declared later.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return errno;
  int rc = 0;
  struct stat st;
  if (fstat(file.get(), &st) != 0) {
    // A file above the limit is emptied, not rotated, and its old records are gone. The test comes
    // before the write, so the file can exceed the limit by up to one record. With O_APPEND the
    // next write starts at the new end.
    rc = errno;
  } else if (st.st_size > kMaxLogSize && ftruncate(file.get(), 0) != 0) {
    rc = errno;
  } else if (!writeAllToFd(file.get(), record.data(), record.size())) {
    rc = errno;
  }
  return rc;
}

// Writes to standard error only and touches no gate, so it also works before initialize().
void StatusLog::reportException(runtime_error_code& e) noexcept {
  char buffer[1024];
  buffer[0] = '\0';
  const char* text = nullptr;
  try {
    text = e.getTextA(buffer, sizeof buffer);
  } catch (...) {
    text = nullptr;
  }
  if (text == nullptr) text = e.what();
  fprintf(stderr, "Vantix Remote Loader: %.1023s\n", text);
}

// Null or an empty text means the working folder. Records written after the swap go to the new
// place; a file in the old folder is left there.
void StatusLog::setLogFolder(const char* folder) noexcept {
  try {
    std::string f = orEmpty(folder);
    LMutexHold hold(logGate);
    logFolder.swap(f);
  } catch (...) {
    syslog(LOG_ERR, "Vantix Remote Loader: unable to set the log folder (out of memory)");
  }
}

// Null brings the monotonic clock back. Another clock has to count in milliseconds, as
// filterEvent() compares its values with kSuppressMillis.
void StatusLog::setClock(Clock clock) noexcept { suppressClock.store(clock); }
