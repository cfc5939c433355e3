// Private to the platform layer: attribute bits and file data from a file's
// status, shared by the file functions and the folder listing.
#ifndef PLATFORM_SRC_FILE_ATTRIB_H
#define PLATFORM_SRC_FILE_ATTRIB_H

#include <sys/stat.h>

#include "platform/kem.h"

namespace kem_internal {
uint32_t s_AttribBits(const struct stat& st);
void s_FillFileData(const struct stat& st, KEM_FileData_t* data);
}  // namespace kem_internal

#endif
