// Bounded polling for tests: wait for a condition instead of sleeping a
// guessed time. Thread-safe (the condition is only called by the caller's
// thread).
#ifndef TESTSUPPORT_WAIT_H
#define TESTSUPPORT_WAIT_H

#include <functional>

namespace testsupport {

// Calls cond every stepMs milliseconds (0: yields between calls) until it
// holds or timeoutMs have passed; the condition's last answer, asked once
// more at the deadline.
bool eventually(const std::function<bool()>& cond, int timeoutMs = 5000, int stepMs = 10);

}  // namespace testsupport

#endif
