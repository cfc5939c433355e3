// The key parts the module's working keys are made from (dirapi/key_parts.h):
// built-in values, replaced by those of the key file named by the
// environment variable KTDIM_KEY_FILE when it is set; a file that anyone but
// its owner may use, or that does not hold key parts, is refused. Any thread.
#ifndef KTDIM_CRYPTO_KEY_SETTING_H
#define KTDIM_CRYPTO_KEY_SETTING_H

#include "dirapi/key_parts.h"

namespace ktdim {

// The key parts in force: 0, or -632 when the key file is refused (the
// reason traced as an error; *out then holds zeros). Wipe them when done
// (KTWipeKeyParts).
int loadKeyParts(KTKeyParts* out);

}  // namespace ktdim

#endif
