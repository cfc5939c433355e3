// What the recording stand-ins of the jar registration and the trace-hook
// installation saw (recording_calls.cpp). Any thread.
#ifndef KTDIM_TESTS_MODULE_RECORDING_CALLS_H
#define KTDIM_TESTS_MODULE_RECORDING_CALLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace moduletest {

struct Recorded {
  std::vector<std::string> jars;         // ZOLT_RegisterSystemJar
  std::vector<bool> hooks;               // plat_setTraceHooks: all three set, or none
};

Recorded record();
void clearRecord();

}  // namespace moduletest

#endif
