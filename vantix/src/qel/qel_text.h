// A fixed 16-bit text built at compile time from a char16_t literal, for the
// constant tables of this area.
#ifndef VANTIX_SRC_QEL_QEL_TEXT_H
#define VANTIX_SRC_QEL_QEL_TEXT_H

#include <stddef.h>

#include "platform/plat_ucsfunc.h"

namespace vantix {
namespace qel {

template <size_t N>
struct Text16 {
  unicode s[N];
  constexpr Text16(const char16_t (&lit)[N]) : s{} {
    for (size_t i = 0; i < N; ++i) s[i] = static_cast<unicode>(lit[i]);
  }
};

}  // namespace qel
}  // namespace vantix

#endif
