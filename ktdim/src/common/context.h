// A duplicate of the module context KTIMContext with an entry current, freed
// when it goes: the way every helper that takes an entry id reaches the
// directory.
#ifndef KTDIM_COMMON_CONTEXT_H
#define KTDIM_COMMON_CONTEXT_H

#include <stdint.h>

#include "dirapi/client.h"

namespace ktdim {

class EntryContext {
 public:
  // Duplicates KTIMContext and makes `entryID` current; rc() tells whether
  // both worked.
  explicit EntryContext(uint32_t entryID);
  ~EntryContext();
  EntryContext(const EntryContext&) = delete;
  EntryContext& operator=(const EntryContext&) = delete;

  // 0, or the error of the duplication or of setting the entry.
  int rc() const { return rc_; }
  DDCContext get() const { return context_; }

 private:
  DDCContext context_ = DDC_NO_CONTEXT;
  int rc_ = 0;
};

}  // namespace ktdim

#endif
