// Process set-up of the connection tests and the shared helpers of
// conn_test_support.h.
#include <gtest/gtest.h>
#include <unistd.h>

#include "conn_test_support.h"
#include "platform/kem.h"
#include "rvtx/socket_stream.h"
#include "rvtx/status_log.h"
#include "rvtx/trace_output.h"
#include "vantix/dom_impl.h"

namespace conntest {

namespace {

std::string& traceFileName() {
  static std::string name;
  return name;
}

class ConnEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(0, KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())),
                             nullptr));
    const char* base = std::getenv("VANTIX_TEST_TMP");
    std::string pattern = std::string(base ? base : "/tmp") + "/conntest.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(nullptr, mkdtemp(buf.data()));
    folder = buf.data();
    traceFileName() = folder + "/trace.log";
    StatusLog::initialize();
    StatusLog::setLogFolder(folder.c_str());
    TraceOutput::initialize(9, traceFileName().c_str());
    StreamInterface_factoryInit();
    SocketStream::initialize();
  }
  void TearDown() override {
    StreamInterface_factoryCleanup();
    TraceOutput::cleanup();
    StatusLog::cleanup();
    KEM_Cleanup(nullptr);
  }

 private:
  std::string folder;
};

[[maybe_unused]] const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ConnEnvironment);

void collect(DOM::Node* node, std::vector<ep::Event>& out) {
  for (DOM::Node* c = node->getFirstChild(); c; c = c->getNextSibling()) {
    switch (c->getNodeType()) {
      case DOM::ELEMENT_NODE: {
        std::vector<ep::Attribute> atts;
        DOM::NamedNodeMap* map = c->getAttributes();
        for (int i = 0; map && i < map->getLength(); ++i) {
          DOM::Node* a = map->item(i);
          atts.push_back({RecordingHandler::text(a->getNodeName()),
                          RecordingHandler::text(a->getNodeValue())});
        }
        out.push_back(ep::Event::startElement(RecordingHandler::text(c->getNodeName()), atts));
        collect(c, out);
        out.push_back(ep::Event::endElement(RecordingHandler::text(c->getNodeName())));
        break;
      }
      case DOM::TEXT_NODE:
      case DOM::CDATA_SECTION_NODE:
        out.push_back(ep::Event::characters(RecordingHandler::text(c->getNodeValue())));
        break;
      case DOM::PROCESSING_INSTRUCTION_NODE:
        out.push_back(ep::Event::processingInstruction(
            RecordingHandler::text(c->getNodeName()), RecordingHandler::text(c->getNodeValue())));
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::string traceFile() { return traceFileName(); }

size_t traceSize() {
  std::ifstream in(traceFileName(), std::ios::binary | std::ios::ate);
  return in ? static_cast<size_t>(in.tellg()) : 0;
}

std::string traceSince(size_t offset) {
  std::ifstream in(traceFileName(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  return offset < all.size() ? all.substr(offset) : std::string();
}

std::vector<ep::Event> domEvents(DOM::Document* doc) {
  std::vector<ep::Event> out;
  if (doc) collect(doc, out);
  return out;
}

std::string canonical(XmlDocument* doc) {
  if (!doc) return std::string();
  return ep::toXml(domEvents(doc->getDocument()));
}

XmlDocument* fromXml(const std::string& xml) {
  XmlDocument* doc = XmlDocument_newFromBytes(reinterpret_cast<const unsigned char*>(xml.data()),
                                              static_cast<int>(xml.size()), w("UTF-8").data(), 0);
  // Build the holder's own tree now, so the caller's bytes are no longer used.
  if (doc && !doc->getDocument()) {
    XmlDocument_destroy(doc);
    return nullptr;
  }
  return doc;
}

}  // namespace conntest
