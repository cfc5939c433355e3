// The server's formatter core, shared by DSsprintf and the trace.
#ifndef DIRSERVER_FORMAT_H
#define DIRSERVER_FORMAT_H

#include <cstdarg>
#include <string>

namespace dirserver {
namespace detail {

// Formats as DSvsprintf does, without a size limit (args is copied).
std::string formatV(const char* format, va_list args);
// When p starts with a colour mark ("%12C", "%3.4C"), stores its numbers
// (background -1 when absent), moves p past it and returns true.
bool colourMark(const char*& p, int* foreground, int* background);

}  // namespace detail
}  // namespace dirserver

#endif
