// Holding a platform light mutex for a scope.
#ifndef RVTX_LMUTEX_HOLD_H
#define RVTX_LMUTEX_HOLD_H

#include "platform/kem.h"

// Takes the gate for the scope. A missing gate (before a subsystem starts
// or after it is cleaned up, when only one thread runs) holds nothing; a gate
// that cannot be taken is not released.
class LMutexHold {
 public:
  explicit LMutexHold(KEM_LMutexHandle gate)
      : gate_(gate != nullptr && KEM_LMutexAcquire(gate) == 0 ? gate : nullptr),
        failed_(gate != nullptr && gate_ == nullptr) {}
  ~LMutexHold() {
    if (gate_ != nullptr) KEM_LMutexRelease(gate_);
  }
  LMutexHold(const LMutexHold&) = delete;
  LMutexHold& operator=(const LMutexHold&) = delete;
  // The gate exists and could not be taken.
  bool failed() const { return failed_; }

 private:
  KEM_LMutexHandle gate_;
  bool failed_;
};

#endif
