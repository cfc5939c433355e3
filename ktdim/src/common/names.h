// The directory names the module reads and writes: attribute and class
// names as 16-bit constants.
#ifndef KTDIM_COMMON_NAMES_H
#define KTDIM_COMMON_NAMES_H

#include "common/text.h"

namespace ktdim {

// Attributes of a driver object.
inline constexpr Text16 kAttrDriverStartOption{u"Vantix-DriverStartOption"};
inline constexpr Text16 kAttrShimAuthPassword{u"Vantix-ShimAuthPassword"};
// Attributes of the Driver Set.
inline constexpr Text16 kAttrJavaDebugPort{u"Vantix-JavaDebugPort"};
inline constexpr Text16 kAttrStatusLog{u"Vantix-StatusLog"};
inline constexpr Text16 kAttrLastLogTime{u"Vantix-LastLogTime"};
inline constexpr Text16 kAttrLogLimit{u"Vantix-LogLimit"};
// Classes of the module's objects.
inline constexpr Text16 kClassDriver{u"Vantix-Driver"};
inline constexpr Text16 kClassSubscriber{u"Vantix-Subscriber"};
inline constexpr Text16 kClassPublisher{u"Vantix-Publisher"};

}  // namespace ktdim

#endif
