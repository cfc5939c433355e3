// StatusLog: the remote loader's status log. A status report (a level, a
// message and optionally an event id, or a "status" element of a reply
// document) becomes a log event: every event goes to the trace
// (TraceOutput), and fatal and error events are also appended as a record to
// "VANTIX.LOG" in the log folder (the working folder unless set otherwise),
// which is emptied once it grows above 512000 bytes. An event identical to
// the last one written is not written again until kSuppressMillis have
// passed.
//
// Each event names the hosted driver (setDriverDn), the calling thread when
// it registered a name (registerThreadId), and the directory object that the
// thread is working on (registerObjectDn).
//
// Levels: 0 fatal, 1 error, 2 warning, 3 success, 4 retry.
//
// Life cycle: initialize() once on the main thread after KEM_Startup,
// cleanup() at exit. Every other operation may be called from any thread;
// the thread and object registries, the last-event record and the log
// folder each have their own light mutex, and the log file is written under
// the named mutex "Vantix-RemoteLoader Log Mutex". Logging never throws
// (every writer is noexcept): a record that cannot be written to the log
// file goes to syslog. The log file
// is opened for appending, created with mode 0600 and never through a
// symbolic link.
#ifndef RVTX_STATUS_LOG_H
#define RVTX_STATUS_LOG_H

#include <stdint.h>

#include <map>

#include "platform/kem.h"
#include "vantix/dom.h"
#include "vantix/error_code.h"
#include "vantix/tstring.h"

class StatusLog {
 public:
  // The directory object and the event id that a registered thread works on.
  struct EVENT_ENTRY {
    tcstring objectDn;
    tcstring eventId;
  };

  // Milliseconds on a steady clock, for duplicate suppression.
  typedef uint64_t (*Clock)();

  // Creates the three gates; a failure destroys those made so far and is
  // thrown as kem_error_code.
  static void initialize();
  // Destroys the gates and forgets the registries and the driver DN.
  static void cleanup();

  // Names the thread (a second call replaces the name; null names it "").
  // Throws runtime_error_code "StatusLog: Unable to register thread".
  static void registerThreadId(unsigned id, const char* name);
  static void registerThreadId(unsigned id, const unsigned short* name);
  // Forgets the thread's name.
  static void unregisterThreadId(unsigned id) noexcept;
  // The hosted driver's DN (16-bit text, converted to the local code page).
  static void setDriverDn(const unsigned short* dn) noexcept;
  static void clearDriverDn() noexcept;
  // Records the object the thread works on; an entry the thread already has
  // is kept. Throws runtime_error_code "StatusLog: Unable to register object
  // DN".
  static void registerObjectDn(unsigned id, const unsigned short* objectDn,
                               const unsigned short* eventId);
  static void unregisterObjectDn(unsigned id) noexcept;

  // Logs one event (see the top of this file); eventId (may be null) picks
  // the registered object entry that carries it.
  static void log(int level, const char* message, const char* eventId) noexcept;
  static void log(int level, const char* message) noexcept;
  static void log(int level, const unsigned short* message) noexcept;
  // The error's text as message; the one-argument form logs at level 1.
  static void log(int level, runtime_error_code& e) noexcept;
  static void log(runtime_error_code& e) noexcept;
  // Logs a status element: level from its "level" attribute ("fatal" 0,
  // "error" 1, "warning" 2, "retry" 4, anything else 3), event id from
  // "event-id", message from getStatusMessage(). Null is ignored.
  static void log(DOM::Element* status) noexcept;
  // The message of a status element: "" without children; the text of a
  // single text child; otherwise the children written as indented US-ASCII
  // XML without declaration, with the content of passwords and key material
  // replaced by "<!-- content suppressed -->".
  static tustring getStatusMessage(DOM::Element* status);
  // Appends one record to the log file without tracing it (for events that
  // arrive already formed); null values are written as empty text.
  static void log(const char* driver, const char* thread, const char* object, int level,
                  const char* message) noexcept;
  // The same; 0 when the record was written or suppressed as a duplicate,
  // else the platform or system error (the record then went to syslog).
  static int writeToLog(const char* driver, const char* thread, const char* object, int level,
                        const char* message) noexcept;
  // Writes "Vantix Remote Loader: <text>\n" to standard error (at most 1024
  // bytes of text).
  static void reportException(runtime_error_code& e) noexcept;

  // Settings for tests and hosts: the folder of "VANTIX.LOG" (null or ""
  // for the working folder) and the suppression clock (null: the steady
  // clock).
  static void setLogFolder(const char* folder) noexcept;
  static void setClock(Clock clock) noexcept;

  // An identical event is written again once this much time has passed.
  static constexpr uint64_t kSuppressMillis = 5 * 60 * 1000;
  // The log file is emptied before a record when it is larger than this.
  static constexpr long kMaxLogSize = 512000;
  // Longest record; the message of a longer one is cut.
  static constexpr size_t kMaxRecordSize = 6144;

 private:
  static tcstring threadName(unsigned id);
  static tcstring objectDn(unsigned id, const char* eventId);
  static tcstring currentDriverDn();
  // Whether the event is to be written (not a recent duplicate).
  static bool filterEvent(const char* driver, const char* thread, const char* object,
                          int level, const char* message);
  // Appends the record to the log file; 0 or the error.
  static int appendRecord(const std::string& record);

  static std::map<unsigned, tcstring> threadMap;     // guarded by threadGate
  static std::map<unsigned, EVENT_ENTRY> objectMap;  // guarded by objectGate
  static tcstring driverDn;                          // guarded by threadGate
  static KEM_LMutexHandle threadGate;
  static KEM_LMutexHandle objectGate;
  static KEM_LMutexHandle logGate;  // last event, log folder, named mutex handle
};

#endif
