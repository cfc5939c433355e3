// The server's clock and its short sleep.
#ifndef DIRAPI_CLOCK_H
#define DIRAPI_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The server's time: seconds since 1 January 1970 (UTC).
uint32_t TMTime(void);
// Sleeps a short while (20 milliseconds) and returns.
void SYSleepWithDelay(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
