// Round-trip fuzzer: any bytes that parse as XML are written back with
// SAXWriter in every encoding and parsed again; the two event sequences must
// be the same. A document the writer refuses (write() 0, or a name the
// encoding cannot carry) is fine; output that does not parse, or parses to
// different events, aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vantix/sax_writer.h"
#include "writer_test_util.h"

using namespace wtest;

namespace {

struct Encoding {
  const char16_t* name;
  int endian;
};

const Encoding kEncodings[] = {
    {u"UTF-8", 1}, {u"UTF-16", 1}, {u"UTF-16", 0}, {u"ISO-8859-1", 1}, {u"US-ASCII", 1},
};

[[noreturn]] void mismatch(const char* what, const Encoding& e, const EventRecorder& want,
                           const EventRecorder* got, const std::string& output) {
  std::fprintf(stderr, "round trip %s in %s%s\n", what, show(W(e.name)).c_str(),
               e.endian != 0 ? "" : " little-endian");
  std::fprintf(stderr, "want:\n%s", want.dump().c_str());
  if (got != nullptr) std::fprintf(stderr, "got:\n%s", got->dump().c_str());
  std::fprintf(stderr, "output (%zu bytes):\n%s\n", output.size(), output.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  int length = static_cast<int>(size);
  EventRecorder original;
  if (!parseBytes(data, length, original)) return 0;

  for (const Encoding& e : kEncodings) {
    SAXexpatParser parser;
    InputSourceImpl source;
    source.setByteStream(data, length);
    ByteArrayOutputStream out;
    SAXWriter writer(&parser, &source, &out);
    writer.setEncoding(W(e.name).c_str());
    writer.setEndian(e.endian);
    int rc;
    try {
      rc = writer.write();
    } catch (CharEncodingException* x) {  // a name or comment the encoding lacks
      delete x;
      continue;
    }
    if (rc != 1) continue;  // refused
    std::string output = bytesOf(out);
    EventRecorder again;
    if (!parseBytes(output, again)) mismatch("does not parse", e, original, nullptr, output);
    if (again.events != original.events) mismatch("changed the events", e, original, &again, output);
  }
  return 0;
}
