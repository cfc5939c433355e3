// What the recording stand-ins of the driver calls and of the jar
// registration saw (recording_calls.cpp). Any thread.
#ifndef KTDIM_TESTS_MODULE_RECORDING_CALLS_H
#define KTDIM_TESTS_MODULE_RECORDING_CALLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace moduletest {

struct Recorded {
  std::vector<uint32_t> startedDrivers;  // KTInitializeDriver
  std::vector<uint32_t> stateEvents;     // EVLDriverStateChangeReport: entry ids
  int jvmStops = 0;                      // stopJVM
  int workerAtJvmStop = 99;              // KTIMWorkerRunning when stopJVM was last called
  std::vector<std::string> jars;         // ZOLT_RegisterSystemJar
  std::vector<bool> hooks;               // plat_setTraceHooks: all three set, or none
};

Recorded record();
void clearRecord();

}  // namespace moduletest

#endif
