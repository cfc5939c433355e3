// Helpers shared by the loader's source files: exact reads and writes on a
// stream, and the one-shot watchdog (rvtx/watchdog.h).
#ifndef RVTX_LOADER_INTERNAL_H
#define RVTX_LOADER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "rvtx/watchdog.h"

class StreamInterface;

namespace loader {

// Reads exactly size bytes; false when the stream fails or ends first.
bool readExact(StreamInterface* stream, void* buffer, size_t size);
// Writes exactly size bytes; false on failure.
bool writeAll(StreamInterface* stream, const void* buffer, size_t size);
bool readUint32(StreamInterface* stream, uint32_t& value);
bool writeUint32(StreamInterface* stream, uint32_t value);

// The one-shot timer of the command port and the handshake.
using Watchdog = ::Watchdog;

}  // namespace loader

#endif
