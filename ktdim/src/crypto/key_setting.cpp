/*
 * Loads the key parts and turns both a refusal and an exception into one error code, wiping the
 * output after an exception.
 */
#include "crypto/key_setting.h"

#include <string>

#include "dirapi/errors.h"
#include "dirapi/trace.h"
#include "trace/kt_trace.h"

namespace ktdim {

int loadKeyParts(KTKeyParts* out) {
  try {
    std::string why;
    if (KTLoadKeyParts(out, &why) == 0) return 0;
    KTTrace(DDS_TRACE_ENGINE, "%12CKey parts refused: %s", why.c_str());
  } catch (...) {
    KTWipeKeyParts(out);
  }
  return DDS_ERR_SYSTEM_FAILURE;
}

}  // namespace ktdim
