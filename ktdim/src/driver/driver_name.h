// The slash name of an entry for trace and log lines: empty when it cannot
// be read.
#ifndef KTDIM_DRIVER_DRIVER_NAME_H
#define KTDIM_DRIVER_DRIVER_NAME_H

#include <stdint.h>

#include "dirapi/names.h"
#include "dirapi/types.h"

namespace ktdim {

struct DriverName {
  explicit DriverName(uint32_t entryID) {
    if (entryID == DDS_NO_ID || DDSGetLocalEntryName(entryID, DDS_NAME_SLASH, name) != 0) name[0] = 0;
  }
  unicode name[DDS_MAX_DN_UNITS] = {0};
};

}  // namespace ktdim

#endif
