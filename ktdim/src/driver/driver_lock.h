// The driver list's short link lock (see driver_list.h), for the module's
// own code that walks or changes the list's links.
#ifndef KTDIM_DRIVER_DRIVER_LOCK_H
#define KTDIM_DRIVER_DRIVER_LOCK_H

#include <mutex>

namespace ktdim {
std::mutex& driverLinkLock();

// Called by a driver worker as it starts: frees its own work item when the
// entry it was made for was freed before it ran (the entry's free leaves a
// work item whose worker has not started to that worker).
void releaseOwnWork();
}

#endif
