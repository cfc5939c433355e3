// A recording stand-in of the forwarders to the Java driver object (the four
// that do something; the two that do nothing are the module's own), for
// the test programs that run without a Java machine: every call is recorded
// (event records as their bytes), and a test steers what startKTDI and
// SubmitEventComm answer and can run code inside startKTDI, where the real
// one builds the driver object. Any thread.
#ifndef KTDIM_TESTS_FORWARDERS_RECORDING_FORWARDERS_H
#define KTDIM_TESTS_FORWARDERS_RECORDING_FORWARDERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dirapi/cache.h"

namespace ktdimtest {
namespace forwarders {

struct Call {
  std::string function;         // "startKTDI", "stopKTDI", "stopJVM", "SubmitEventComm"
  std::string driver;           // startKTDI: the driver's name (UTF-8)
  int schema = 0;               // startKTDI: the schema-request flag
  std::vector<uint8_t> record;  // SubmitEventComm: the record's VStructSize bytes
  uint32_t action = 0;          // SubmitEventComm: its VAction
  uint32_t entryID = 0;         // SubmitEventComm: its VEntryID
};

// Forgets the calls and every steering.
void reset();
std::vector<Call> calls();
// The submitted records' actions, in order.
std::vector<uint32_t> submittedActions();
// startKTDI answers `code` from now on (0: builds a handle).
void startResult(int code);
// Runs inside every startKTDI, before it answers.
void onStart(std::function<void()> hook);
// SubmitEventComm answers what `answer` returns for each record (0 when
// unset).
void onSubmit(std::function<int(const KTIM_EVENT*)> answer);

}  // namespace forwarders
}  // namespace ktdimtest

#endif
