// What the status-log sources share: counting a call into the status-log
// module, and the module names configurations and documents are kept under.
#ifndef KTDIM_SLOG_SLOG_INTERNAL_H
#define KTDIM_SLOG_SLOG_INTERNAL_H

#include <stdint.h>

#include "common/text.h"
#include "platform/kem.h"
#include "slog/status_log.h"

namespace ktdim {

// An entry's module name: its leading-dot name (".driver.set.org.TREE.")
// without the leading dot, cut at the next dot. False when the server does
// not know the entry.
bool moduleNameOf(uint32_t entryID, ustring* name);

// A call into the status-log module, counted for its whole scope. The count
// goes up before availability is checked, so ReleaseStatusLogSymbols, which
// clears the flag and then waits for the count to fall to 0, never unloads
// the module under a caller.

class SLogUse {
 public:
  SLogUse() { KEM_AtomicIncrement(&SLogUseCount); }
  ~SLogUse() { KEM_AtomicDecrement(&SLogUseCount); }
  SLogUse(const SLogUse&) = delete;
  SLogUse& operator=(const SLogUse&) = delete;

  // True while the module may be called; SLogInit may then be read.
  bool available() const { return __atomic_load_n(&SLogIsAvailable, __ATOMIC_SEQ_CST) == 1; }
};

}  // namespace ktdim

#endif
