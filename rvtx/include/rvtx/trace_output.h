// TraceOutput: the remote loader's trace file, and its provider of the three
// libvantix trace hooks, so that every Trace object of the process writes
// through it and follows the process trace level.
//
// A trace entry is written as lines of the form
//   "Vantix: [MM/DD/YY hh:mm:ss.cc]: " + text + "\n"
// with the colour markers of the text ("%" fg ["." bg] "C") removed; texts
// longer than 1800 characters become several lines. A "%" that does not
// open a colour marker is written as it is.
//
// Life cycle: initialize() once on the main thread after KEM_Startup and
// before the first Trace object is made; cleanup() at exit, once no other
// thread traces. Every other operation may be called from any thread: the
// context list and the levels are guarded by one light mutex, opening,
// closing and writing the file by another, so lines are never interleaved
// and never written to a file being closed. No trace call throws.
//
// The trace file is opened for appending, created with mode 0600, and never
// through a symbolic link.
#ifndef RVTX_TRACE_OUTPUT_H
#define RVTX_TRACE_OUTPUT_H

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <list>
#include <string>

#include "platform/kem.h"
#include "vantix/tstring.h"

class TraceOutput {
 public:
  // The local time and the milliseconds within its second, for line headers.
  typedef void (*LocalClock)(struct tm* local, uint32_t* milliseconds);

  // Creates the gates, sets the level and the file name (null or "" for
  // none), installs the trace hooks and opens the file. Throws kem_error_code
  // when a gate cannot be made, system_error_code when the file cannot be
  // opened, its text "Unable to open trace file '<name>': <reason>" (after
  // logging it; the level and the hooks are in force then and trace output
  // goes nowhere until a new file is set). The first write to the file that
  // fails after it was opened is reported on standard error and in the
  // system log; trace output goes on being tried.
  static void initialize(int level, const char* traceFile);
  // Closes the trace file and destroys both gates. The hooks stay installed:
  // Trace objects made afterwards get level 0.
  static void cleanup();

  // Sets the process level and writes it into every live Trace object, then
  // opens the trace file again. Throws as initialize() for the file.
  static void setLevel(int level);
  static int getLevel() noexcept;
  // Sets the file name and opens it; null or "" only closes the old file.
  // Throws as initialize() for the file.
  static void setTraceFile(const char* name);
  // A copy of the file name ("" when there is none).
  static tcstring getTraceFilename();

  // Writes one trace entry: trailing line ends removed, the prefix
  // "%12CError: " (isError) or "%11C" unless the text opens with a colour
  // marker, split at 1800 characters. Null is ignored. Without an open trace
  // file the entry is dropped.
  static void traceString(const char* text, bool isError) noexcept;

  // The trace hooks handed to libvantix (TRACE_INIT_HOOK, TRACE_HOOK,
  // TRACE_STOP_HOOK).
  static void traceInit(int& level, void*& context) noexcept;
  static void traceHook(const char* text, void* context) noexcept;
  static void traceStop(void* context) noexcept;

  // Test hook: the clock for line headers; null restores the default
  // (KEM_HiResTime and localtime_r).
  static void setClock(LocalClock clock) noexcept;
  // Number of live Trace objects registered through the init hook.
  static size_t registeredCount() noexcept;

  // Longest piece of text on one trace line.
  static constexpr size_t kMaxLineText = 1800;

 private:
  // Platform part: first call creates fileGate and installs the hooks; every
  // call closes an open file and opens the named one.
  static void traceInit();
  static void traceClose();
  // Writes text to the trace file when one is open (the colour is unused).
  static void showString(int colour, const char* text, size_t length) noexcept;
  // Writes one header, the text without colour markers and a line feed;
  // returns the colour in force at the end.
  static int outputLineWithHeader(int colour, const char* text, size_t length);
  // Appends the text without its colour markers to out; returns the colour
  // in force at the end.
  static int outputString(int colour, const char* text, size_t length, std::string& out);

  static tcstring traceFilename;          // guarded by fileGate; "" = no file
  static std::atomic<int> level;          // the process trace level
  static KEM_LMutexHandle gate;           // guards instanceList and the levels
  static std::list<int**>* instanceList;  // contexts, each a cell holding a level's
                                          // address; made by initialize(), kept
                                          // while Trace objects are registered
  static int traceFd;                     // guarded by fileGate; -1 when closed
  static bool writeFailed;                // guarded by fileGate: a write failed since the open
  static KEM_LMutexHandle fileGate;       // guards opening, closing and writing
  static std::atomic<LocalClock> clock;
};

#endif
