// The trace bridge's shared piece: a text from Java (or a trace line of the
// XML library) to the server's trace.
#ifndef KTDIM_JNI_TRACE_BRIDGE_H
#define KTDIM_JNI_TRACE_BRIDGE_H

namespace ktdim {

// Longest piece of one server trace line; longer texts go as several lines.
constexpr unsigned kTracePieceBytes = 1800;

// Traces `text` (terminated; written into while it runs, and left as it was
// but for a removed line end) with "%12CError: %s" when `isError`, else
// "%3C%s". One line feed at the end, and then one carriage return, are
// dropped. A leading colour mark ("%", digits with at most one ".", "C"; at
// least one digit) replaces the format by the mark and "%s" and is not part
// of the traced text. Pieces of 1800 bytes; a line feed at a cut is skipped.
void traceBytes(char* text, bool isError);

}  // namespace ktdim

#endif
