// Every allocation of a parse, a write and the holder's conversions fails in
// turn: each run either ends in a clear failure, with everything released,
// or succeeds with the whole result. Runs on the calling thread (warm: its
// caches filled by earlier runs) and on fresh threads (their first document,
// their first per-thread state). Leaks show under LSan (the asan preset) and
// in the count of live blocks after each fresh thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "testsupport/alloc_fail.h"
#include "testsupport/temp_dir.h"
#include "vantix/dom.h"
#include "vantix/dom_impl.h"
#include "vantix/dom_writer.h"
#include "vantix/sax_expat_parser.h"
#include "vantix/sax_impl.h"
#include "vantix/sax_to_dom.h"
#include "vantix/sax_writer.h"
#include "vantix/stream.h"
#include "vantix/xml_document.h"

namespace af = testsupport::allocfail;

namespace {

const unsigned short kUTF8[] = {'U', 'T', 'F', '-', '8', 0};
const unsigned short kUTF16[] = {'U', 'T', 'F', '-', '1', '6', 0};

// Small documents that reach every kind of node the parser makes.
const char* const kDocuments[] = {
    "<qel><input><add class-name=\"User\" src-dn=\"\\T\\U\"><attr name=\"Surname\">"
    "<value>M\xC3\xBCller &amp; S\xC3\xB6hne</value></attr></add></input></qel>",
    "<?xml version=\"1.0\"?><!DOCTYPE r [<!NOTATION png SYSTEM \"png\">"
    "<!ENTITY pic SYSTEM \"p.png\" NDATA png>]><r a=\"1\" b='2'><!-- c --><?pi data?>"
    "text<![CDATA[<raw>]]>more<e/></r>",
    "<a>\xF0\x9F\x98\x80 &#x10000; &lt;</a>",
};

// What a run made: its bytes, and whether it reported success.
struct Made {
  bool ok = false;
  std::string bytes;
  bool operator==(const Made& other) const { return ok == other.ok && bytes == other.bytes; }
};

struct ReleaseDocument {
  void operator()(DOM::Document* document) const { document->destroy(); }
};

struct ReleaseHolder {
  void operator()(XmlDocument* holder) const { XmlDocument_destroy(holder); }
};

std::string copyOut(const unsigned char* data, int length) {
  return data && length > 0 ? std::string(reinterpret_cast<const char*>(data), length) : "";
}

// Bytes -> DOM through the holder, then the DOM written as UTF-8.
Made parseAndWrite(const std::string& xml) {
  Made made;
  try {
    std::unique_ptr<XmlDocument, ReleaseHolder> holder(XmlDocument_newFromBytes(
        reinterpret_cast<const unsigned char*>(xml.data()), static_cast<int>(xml.size()),
        kUTF8, 0));
    if (!holder) return made;
    if (holder->getDocument()) {
      int length = 0;
      unsigned char* bytes = holder->getDocumentBytes(kUTF8, 0, &length);
      if (bytes) {
        made.bytes = copyOut(bytes, length);
        made.ok = true;
      }
    }
  } catch (std::bad_alloc&) {
    made.ok = false;
  }
  return made;
}

// What a writer left in its stream.
Made written(const ByteArrayOutputStream& out) {
  Made made;
  int length = 0;
  unsigned char* bytes = out.getBytes(&length);
  made.bytes = copyOut(bytes, length);
  made.ok = true;
  return made;
}

// A held DOM written by a DOMWriter.
Made writeDom(DOM::Node* document) {
  try {
    ByteArrayOutputStream out;
    DOMWriter writer(document, &out);
    writer.setEncoding(kUTF8);
    if (writer.write()) return written(out);
  } catch (std::bad_alloc&) {
  }
  return Made();
}

// A SAX form written as UTF-8 by a SAXWriter (bad_alloc passes on).
Made writeSaxForm(SAX::Parser* parser, SAX::InputSource* source) {
  Made made;
  ByteArrayOutputStream out;
  {
    SAXWriter writer(parser, source, &out);
    writer.setEncoding(kUTF8);
    try {
      if (writer.write()) made = written(out);
    } catch (...) {
      parser->setDocumentHandler(nullptr);
      throw;
    }
  }
  parser->setDocumentHandler(nullptr);
  return made;
}

// Bytes parsed straight into a SAX writer.
Made writeSax(const std::string& xml) {
  try {
    SAXexpatParser parser;
    InputSourceImpl source;
    source.setByteStream(reinterpret_cast<const unsigned char*>(xml.data()),
                         static_cast<int>(xml.size()));
    return writeSaxForm(&parser, &source);
  } catch (std::bad_alloc&) {
  }
  return Made();
}

// The holder's round: bytes -> DOM -> UTF-16 bytes -> DOM -> SAX form
// written as UTF-8.
Made convert(const std::string& xml) {
  try {
    XmlDocumentImpl holder(reinterpret_cast<const unsigned char*>(xml.data()),
                           static_cast<int>(xml.size()), kUTF8, 0);
    if (!holder.getDocument()) return Made();
    int length = 0;
    if (!holder.getDocumentBytes(kUTF16, 1, &length)) return Made();
    if (!holder.getDocument()) return Made();
    SAX::Parser* parser = holder.getDocumentSAX();
    SAX::InputSource* source = holder.getDocumentInputSource();
    if (!parser || !source) return Made();
    return writeSaxForm(parser, source);
  } catch (std::bad_alloc&) {
  }
  return Made();
}

// A file read in chunks, built into a DOM by SAXtoDOM, written as UTF-8.
Made parseFile(const std::string& path) {
  Made made;
  try {
    std::unique_ptr<DOM::Document, ReleaseDocument> document(DocumentImpl::newDocument());
    SAXexpatParser parser;
    InputSourceImpl source;
    source.setSystemId(path.c_str());
    SAX::SAXException* error = nullptr;
    {
      SAXtoDOM builder(document.get());
      parser.setDocumentHandler(&builder);
      parser.setDTDHandler(&builder);
      try {
        error = parser.parse(&source);
      } catch (...) {
        parser.setDocumentHandler(nullptr);
        parser.setDTDHandler(nullptr);
        throw;
      }
      parser.setDocumentHandler(nullptr);
      parser.setDTDHandler(nullptr);
    }
    if (error) {
      error->destroy();
      return made;
    }
    return writeDom(document.get());
  } catch (std::bad_alloc&) {
    made.ok = false;
  }
  return made;
}

// A copy of the document element outlives its document: releasing the
// document then walks the tree, and the copy goes on its own afterwards.
Made releaseAround(const std::string& xml) {
  Made made;
  try {
    DOM::Node* copy = nullptr;
    {
      XmlDocumentImpl holder(reinterpret_cast<const unsigned char*>(xml.data()),
                             static_cast<int>(xml.size()), kUTF8, 0);
      DOM::Document* document = holder.getDocument();
      if (!document) return made;
      copy = document->getDocumentElement()->cloneNode(1);
    }
    made = writeDom(copy);
    copy->destroy();
  } catch (std::bad_alloc&) {
    made.ok = false;
  } catch (DOM::DOMException* e) {
    e->destroy();
    made.ok = false;
  }
  return made;
}

class AllocationFailure : public ::testing::TestWithParam<const char*> {
 protected:
  template <class Op>
  void everyStep(Op op) {
    af::expectCleanUnderEveryFailure(op);
  }
};

TEST_P(AllocationFailure, ParseToDom) {
  const std::string xml = GetParam();
  everyStep([&] { return parseAndWrite(xml); });
}

TEST_P(AllocationFailure, DomWriting) {
  const std::string xml = GetParam();
  XmlDocumentImpl holder(reinterpret_cast<const unsigned char*>(xml.data()),
                         static_cast<int>(xml.size()), kUTF8, 0);
  DOM::Document* document = holder.getDocument();
  ASSERT_NE(nullptr, document);
  everyStep([&] { return writeDom(document); });
}

TEST_P(AllocationFailure, SaxWriting) {
  const std::string xml = GetParam();
  everyStep([&] { return writeSax(xml); });
}

TEST_P(AllocationFailure, HolderConversions) {
  const std::string xml = GetParam();
  everyStep([&] { return convert(xml); });
}

TEST_P(AllocationFailure, ParseFileInChunks) {
  testsupport::TempDir dir("allocfail");
  ASSERT_TRUE(dir.write("doc.xml", GetParam()));
  const std::string path = dir.file("doc.xml");
  everyStep([&] { return parseFile(path); });
}

TEST_P(AllocationFailure, ReleaseWithDetachedNodes) {
  const std::string xml = GetParam();
  everyStep([&] { return releaseAround(xml); });
}

INSTANTIATE_TEST_SUITE_P(Documents, AllocationFailure, ::testing::ValuesIn(kDocuments));

}  // namespace

// A byte buffer stream that runs out of memory while it grows or while it
// hands its bytes over keeps every byte it had taken. A run allocates
// nothing but the stream's own memory; its bytes say "whole" when it got the
// whole data back, "kept" when a failure left the stream with exactly the
// bytes written before it, "lost" otherwise.
TEST(StreamAllocationFailure, ByteBufferKeepsWhatItTook) {
  std::string data;
  for (int i = 0; data.size() < 300000; ++i) data += "<v n=\"" + std::to_string(i) + "\"/>";
  const unsigned char* source = reinterpret_cast<const unsigned char*>(data.data());
  auto op = [&] {
    Made made;
    made.bytes = "lost";
    std::unique_ptr<ByteArrayOutputStream> out;
    size_t taken = 0;
    try {
      out.reset(new ByteArrayOutputStream(16, 0));
      for (size_t at = 0; at < data.size(); at += 997) {
        const int length = static_cast<int>(std::min<size_t>(997, data.size() - at));
        out->write(source + at, length);
        taken = at + static_cast<size_t>(length);
      }
      int n = -1;
      unsigned char* bytes = out->releaseBytes(&n);
      if (static_cast<size_t>(n) == data.size() && memcmp(bytes, source, data.size()) == 0 &&
          out->getDataSize() == 0 && out->getBytes(&n) == nullptr) {
        made.bytes = "whole";
        made.ok = true;
      }
      delete[] bytes;
    } catch (std::bad_alloc&) {
      int n = -1;
      const unsigned char* held = out ? out->getBytes(&n) : nullptr;
      if (!out || (static_cast<size_t>(n) == taken && memcmp(held, source, taken) == 0)) {
        made.bytes = "kept";
      }
    }
    return made;
  };
  const uint64_t runs = af::eachAllocationFailing(op, [&](const Made& made, bool injected) {
    EXPECT_EQ(made.bytes, made.ok ? "whole" : "kept");
    if (!injected) {
      EXPECT_TRUE(made.ok);
    }
  });
  EXPECT_GT(runs, 2u);
}
