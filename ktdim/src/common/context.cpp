/*
 * Sets the entry on a private duplicate, so the shared KTIMContext is not the one being changed.
 */
#include "common/context.h"

#include "ktdim/ktdim.h"

namespace ktdim {

EntryContext::EntryContext(uint32_t entryID) {
  rc_ = DDCDuplicateContext(KTIMContext, &context_);
  if (rc_ != 0) {
    context_ = DDC_NO_CONTEXT;
    return;
  }
  // If this fails, the duplicate is still held and the destructor frees it.
  rc_ = DDCSetContextEntryID(context_, entryID);
}

EntryContext::~EntryContext() {
  if (context_ != DDC_NO_CONTEXT) DDCFreeContext(context_);
}

}  // namespace ktdim
