// Fuzz target of the Java-to-native parser's event operations: whatever
// arrays, counts, starts and lengths the Java side passes, an event reaches
// the handler with texts inside their arrays, or is refused as malformed;
// nothing is read past an array (each is allocated at its exact size).
//
// Input: a sequence of events, each one byte choosing the operation (and
// whether the handler fails it), then its integers and arrays, each array
// a length byte and that many 16-bit units.
#include <stddef.h>
#include <stdint.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>
#include <vector>

#include "jni/sax_bridge.h"
#include "support/sax_recorder.h"

namespace {

// A Java array of exactly its length.
struct Array {
  std::unique_ptr<unsigned short[]> units;
  int length = 0;
  JavaChars get() const { return JavaChars{units.get(), length}; }
};

Array takeArray(FuzzedDataProvider& in) {
  Array a;
  if (in.ConsumeBool()) return a;  // null
  a.length = in.ConsumeIntegralInRange<int>(0, 64);
  a.units.reset(new unsigned short[a.length > 0 ? a.length : 1]);
  for (int i = 0; i < a.length; ++i) {
    // Mostly small units, so that 0 units (terminators) are frequent.
    a.units[i] = in.ConsumeBool() ? 0 : in.ConsumeIntegral<unsigned short>() % 4;
  }
  return a;
}

int takeInt(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<int>(-2, 8);
    case 1:
      return in.ConsumeIntegralInRange<int>(0, 70);
    default:
      return in.ConsumeIntegral<int>();
  }
}

const char* const kEvents[] = {"startDocument", "endDocument",           "startElement", "endElement",
                               "characters",    "comment",               "processingInstruction",
                               "notationDecl",  "unparsedEntityDecl"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  ktdimtest::RecordingHandler handler;
  ktdimtest::RecordingJavaToNativeSAX parser(&handler.lines);
  parser.setDocumentHandler(&handler);
  parser.setDTDHandler(&handler);
  if (in.ConsumeBool()) parser.setErrorHandler(&handler);
  for (int n = 0; n < 64 && in.remaining_bytes() > 0; ++n) {
    const int op = in.ConsumeIntegralInRange<int>(0, 8);
    handler.failOn = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? kEvents[op] : "";
    handler.enableExceptions(in.ConsumeBool() ? 1 : 0);
    Array a = takeArray(in), b = takeArray(in), c = takeArray(in), d = takeArray(in);
    switch (op) {
      case 0:
        parser.startDocument();
        break;
      case 1:
        parser.endDocument();
        break;
      case 2:
        parser.startElement(a.get(), b.get(), takeInt(in));
        break;
      case 3:
        parser.endElement(a.get());
        break;
      case 4: {
        const int start = takeInt(in);
        parser.characters(a.get(), start, takeInt(in));
        break;
      }
      case 5:
        parser.comment(a.get());
        break;
      case 6:
        parser.processingInstruction(a.get(), b.get());
        break;
      case 7:
        parser.notationDecl(a.get(), b.get(), c.get());
        break;
      default:
        parser.unparsedEntityDecl(a.get(), b.get(), c.get(), d.get());
        break;
    }
    if (handler.lines.size() > 256) handler.lines.clear();
  }
  return 0;
}
