// Deterministic test documents in the system's own event vocabulary: a
// "qel" root holding "add" and "modify" events with "add-attr" / "modify-attr"
// and "value" children, attributes on every event, non-ASCII values (Latin,
// Greek, CJK, a character outside the BMP) and escaped markup characters.
//
// Markup-heavy: many small elements and attributes, short values, indented.
// Text-heavy: fewer elements, long text values.
//
// The same seed and size always give the same bytes (UTF-8, with an XML
// declaration).
#ifndef VANTIX_BENCH_DOCUMENTS_H
#define VANTIX_BENCH_DOCUMENTS_H

#include <stddef.h>

#include <string>

namespace bench {

enum class DocKind { Markup, Text };

// A document of at least `bytes` bytes (it ends with the event that passes
// the size, then the closing tags).
std::string makeDocument(DocKind kind, size_t bytes);

const char* kindName(DocKind kind);

}  // namespace bench

#endif
