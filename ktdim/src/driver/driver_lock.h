// The driver list's short link lock (see driver_list.h), for the module's
// own code that walks or changes the list's links.
#ifndef KTDIM_DRIVER_DRIVER_LOCK_H
#define KTDIM_DRIVER_DRIVER_LOCK_H

#include <mutex>

namespace ktdim {
std::mutex& driverLinkLock();
}

#endif
