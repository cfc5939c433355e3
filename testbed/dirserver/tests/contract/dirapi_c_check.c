/* The whole directory server interface seen from C. */
#include "dirapi/dirapi.h"

int dirapi_c_check_sizes(void) {
  return (int)(sizeof(KTIM_EVENT) + sizeof(DDCVALUE) + sizeof(PARSEDDN));
}
