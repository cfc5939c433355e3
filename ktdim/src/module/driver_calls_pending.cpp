// Stand-in definitions of the driver calls for builds without the driver
// workers: weak, so that the real definitions replace them when linked.
// Without them a started driver does nothing.
#include "module/driver_calls.h"

extern "C" __attribute__((weak)) void KTInitializeDriver(uint32_t entryID) { (void)entryID; }

extern "C" __attribute__((weak)) int EVLDriverStateChangeReport(const DSEEntryInfo* info) {
  (void)info;
  return 0;
}

extern "C" __attribute__((weak)) int stopJVM(void) { return 0; }
