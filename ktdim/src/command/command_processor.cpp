// The command processor and the driver-state commands.
#include "command/command_processor.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "common/context.h"
#include "common/names.h"
#include "common/text.h"
#include "dirapi/buffer.h"
#include "dirapi/client.h"
#include "dirapi/clock.h"
#include "dirapi/errors.h"
#include "dirapi/filters.h"
#include "dirapi/format.h"
#include "dirapi/names.h"
#include "dirapi/trace.h"
#include "misc/misc.h"
#include "trace/kt_trace.h"
#include "vantix/stream.h"
#include "vantix/vantix_factory.h"
#include "vantix/xml_writer.h"

// Handed out by address and not copied, so it needs no memory when allocation has failed, and
// destroyResponseBytes can recognise it by comparing pointers.
extern const unsigned char KTCommandFallbackResponse[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vantix-response><status level=\"error\">Out of "
    "memory</status></vantix-response>";
// The check measures this second copy of the text and not the array itself, so an edit has to be
// made in both. sizeof counts the terminator: 117 bytes of text give 118.
static_assert(sizeof("<?xml version=\"1.0\" encoding=\"UTF-8\"?><vantix-response><status "
                     "level=\"error\">Out of memory</status></vantix-response>") ==
                  KTCommandFallbackResponseSize + 1,
              "the fall-back response is 117 bytes");

namespace ktdim {
namespace command {

namespace {
// A failed allocation comes back as null, which processCommand turns into the fall-back response.
// The array form of new matches the delete[] in destroyResponseBytes.
unsigned char* allocateResponse(size_t size) { return new (std::nothrow) unsigned char[size]; }
}  // namespace

// A replacement must return memory from new unsigned char[], because destroyResponseBytes releases
// it with delete[]. The pointer is read without a lock, so change it only while no command is
// being processed.
ResponseAllocator responseAllocator = allocateResponse;

}  // namespace command
}  // namespace ktdim

namespace {

using ktdim::Text16;
using ktdim::ustring;

constexpr Text16 kTagResponse{u"vantix-response"};
constexpr Text16 kTagCommandList{u"vantix-command"};
constexpr Text16 kTagDriverStart{u"driver-start"};
constexpr Text16 kTagDriverStop{u"driver-stop"};
constexpr Text16 kTagDriverGetSchema{u"driver-get-schema"};
constexpr Text16 kAttrCommandId{u"command-id"};
constexpr Text16 kAttrDriverRdn{u"driver-rdn"};
constexpr Text16 kAttrRdnFormat{u"rdn-format"};
constexpr Text16 kUnknown{u"unknown"};
constexpr Text16 kNoDetail{u"No detail provided"};
constexpr Text16 kInvalidDocument{u"Invalid Vantix command document"};
constexpr Text16 kInvalidElement{u"Invalid Vantix command element"};
constexpr Text16 kEncodingUtf8{u"UTF-8"};
// The typeless dot form has no constant here, because getDNDelims falls back to it for a value
// that matches none of these four.
constexpr Text16 kFormatQualifiedDot{u"qualified-dot"};
constexpr Text16 kFormatSlash{u"slash"};
constexpr Text16 kFormatQualifiedSlash{u"qualified-slash"};
constexpr Text16 kFormatLdap{u"ldap"};
// traceResponse compares these three words with the "level" attribute, which addStatus fills from
// the QelDtd strings. If the two sets differed, a success would be traced as an error.
constexpr Text16 kWordSuccess{u"success"};
constexpr Text16 kWordWarning{u"warning"};
constexpr Text16 kWordRetry{u"retry"};

// Units of a translated or built driver name.
constexpr uint32_t kNameUnits = 512;
// Bytes of a status detail.
constexpr size_t kDetailBytes = 512;
// Characters of a "timestamp" value.
constexpr size_t kTimestampChars = 32;

// Null equals nothing, not even another null, so a missing attribute or tag name simply fails the
// comparison.
bool same(const unicode* a, const unicode* b) {
  return a != nullptr && b != nullptr && DSunicmp(a, b) == 0;
}

// Releases a document and everything in it.
struct DocumentOwner {
  // Stays null until the response has been constructed. The destructor then also covers exits by
  // exception. Do not copy an owner, since both copies would destroy the same document.
  DOM::Document* document = nullptr;
  ~DocumentOwner() {
    if (document != nullptr) document->destroy();
  }
};

// Where answering a state command ended.
struct Outcome {
  int code = 0;          // 0 written; else the error
  bool already = false;  // the driver is in the state asked for
};

// Entry id and class of the target of a command: it must be a driver of the
// Driver Set.
int checkDriverOfSet(uint32_t driverID, uint32_t setID) {
  ktdim::EntryContext context(driverID);
  if (context.rc() != 0) return context.rc();
  alignas(8) unsigned char buffer[DDS_MAX_DN_UNITS * sizeof(unicode) + 64];
  int rc = DDCGetEntryInfo(context.get(), DDC_EI_PARENT_ID | DDC_EI_BASE_CLASS, sizeof buffer,
                           buffer);
  if (rc != 0) return rc;
  // The parent id fills the first four bytes of the reply, and the class name is read from the
  // next aligned position after them.
  const uint32_t parent = Get32(buffer);
  const unicode* className = static_cast<const unicode*>(GetPtr(AlignPtr(buffer + 4)));
  // A wrong parent, a missing class name and a different class all give the same error, so the
  // status in the response does not tell them apart.
  if (parent != setID || className == nullptr || DSuniicmp(className, ktdim::kClassDriver.s) != 0)
    return DDS_ERR_NO_SUCH_ENTRY;
  return 0;
}

// Resolves the command's driver: the relative name in the syntax of
// "rdn-format", below the Driver Set.
int resolveDriver(DOM::Element* command, uint32_t* driverID) {
  const unicode* rdn = command->getAttribute(kAttrDriverRdn.s);
  if (rdn == nullptr || rdn[0] == 0) return DDS_ERR_ILLEGAL_NAME;
  uint32_t setID = DDS_NO_ID;
  int rc = MISCGetDriverSetID(&setID);
  if (rc != 0) return rc;
  unicode setName[DDS_MAX_DN_UNITS];
  // The set's name is fetched in slash form because it is joined below with a driver name that has
  // been translated to slash delimiters.
  if ((rc = DDSGetLocalEntryName(setID, DDS_NAME_SLASH, setName)) != 0) return rc;

  const unicode* from = KTCommandProcessor::getDNDelims(command->getAttribute(kAttrRdnFormat.s));
  const size_t rdnUnits = DSunilen(rdn);
  // The limit leaves room for a terminator: 511 units are accepted, 512 are not.
  if (rdnUnits >= kNameUnits) return DDS_ERR_INSUFFICIENT_BUFFER;
  unicode translated[kNameUnits];
  // Passed in as the capacity of the buffer and read afterwards as the length of the translated
  // name.
  uint32_t length = kNameUnits;
  rc = TranslateRDN(static_cast<uint32_t>(rdnUnits), rdn, from, &length, translated,
                    TypelessSlashDelims);
  if (rc != 0) return rc;
  // With a length of 512 the terminator would land at translated[512], one unit past the end.
  if (length >= kNameUnits) return DDS_ERR_INSUFFICIENT_BUFFER;
  translated[length] = 0;

  unicode full[kNameUnits];
  full[0] = 0;
  if ((rc = MakeFullDN(TypelessSlashDelims, translated, setName, full)) != 0) return rc;
  full[kNameUnits - 1] = 0;
  if ((rc = DDSGetLocalEntryID(full, driverID)) != 0) return rc;
  // The name alone proves nothing about the entry it leads to, so its parent and class are checked
  // as well. The caller's id is already filled in when this check fails; use it only after a 0
  // result.
  return checkDriverOfSet(*driverID, setID);
}

// Whether the driver in `current` may go to `requested`.
Outcome checkTransition(uint32_t current, uint32_t requested) {
  Outcome out;
  // The requests are 1 (start), 3 (stop) and 11 (get schema). State 0 already satisfies a stop and
  // state 2 already satisfies a start. Both still carry an error code, so that requestState ends
  // before writing, and `already` later turns the error into a warning. For example, 2 with
  // request 3 passes, while 2 with request 11 is an error.
  switch (current) {
    case 0:
      if (requested == 3) out = {DDS_ERR_INVALID_REQUEST, true};
      break;
    case 1:
      if (requested != 3) out.code = DDS_ERR_INVALID_REQUEST;
      break;
    case 2:
      if (requested == 1) out = {DDS_ERR_INVALID_REQUEST, true};
      else if (requested != 3) out.code = DDS_ERR_INVALID_REQUEST;
      break;
    default:
      // Other states refuse every request. A second stop that finds the driver still in state 3
      // ends here as an error, not as "already".
      out.code = DDS_ERR_INVALID_REQUEST;
      break;
  }
  return out;
}

// The steps run from lookup to write, and each failure returns before the state is touched, so a
// refused command changes nothing on the driver.
Outcome requestState(DOM::Element* command, uint32_t requested) {
  Outcome out;
  uint32_t driverID = DDS_NO_ID;
  if ((out.code = resolveDriver(command, &driverID)) != 0) return out;
  uint32_t current = 0;
  MISCGetDriverState(driverID, &current);
  out = checkTransition(current, requested);
  if (out.code != 0) return out;
  // A stop from state 0 has been turned away above, so only requests 1 and 11 get this far, and
  // the start option decides about them.
  if (current == 0) {
    // A start option that cannot be read counts as 0.
    uint32_t option = 0;
    if (MISCGetDriverStartOption(driverID, &option) != 0) option = 0;
    // These options block the request with a plain error, because `already` is still false here.
    // An option of 1 or 2 goes on to the write.
    if (option == 0 || option == 3 || option == 4) {
      out.code = DDS_ERR_INVALID_REQUEST;
      return out;
    }
  }
  // The result of the write becomes the outcome, so a success status means that the request was
  // written, not that the driver has reached the state.
  out.code = MISCWriteDriverState(driverID, requested);
  return out;
}

const unicode* textOf(DOM::Element* element) {
  for (DOM::Node* child = element->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    // Only the first text child counts; later text nodes are ignored.
    if (child->getNodeType() == DOM::TEXT_NODE) return child->getNodeValue();
  }
  return nullptr;
}

// The bytes of the response document; empty when it cannot be written.
std::vector<unsigned char> writeResponse(DOM::Document* document) {
  std::vector<unsigned char> out;
  XmlDocument* holder = XmlDocument_newFromDOM(document);
  OutputStream* stream = ByteArrayOutputStream_new(0, 0);
  if (holder != nullptr && stream != nullptr) {
    XmlWriter* writer = holder->getXmlWriter(stream);
    int written = 0;
    if (writer != nullptr) {
      writer->setWriteDeclaration(1);
      writer->setEncoding(kEncodingUtf8.s);
      written = writer->write();
      holder->releaseXmlWriter();  // flushes into the stream
    }
    // The size is read only after the writer has been released, since bytes it had not yet flushed
    // would be missing from the count.
    const int size = ByteArrayOutputStream_getDataSize(stream);
    // A failed write discards whatever reached the stream. The empty result makes processCommand
    // give the fall-back response.
    if (written != 0 && size > 0) {
      out.resize(static_cast<size_t>(size));
      ByteArrayOutputStream_getBytes(stream, out.data());
    }
  }
  ByteArrayOutputStream_destroy(stream);
  // The DOM document itself is not released here; the DocumentOwner in processCommand does that
  // afterwards.
  XmlDocument_destroy(holder);
  return out;
}

}  // namespace

// --- the driver-state commands ---

CmdSetDriverState::CmdSetDriverState() : qelDtd(QelDtd_getStrings()) {}

// Handlers must therefore be created with plain new, and nothing may use one after this call.
void CmdSetDriverState::destroy() { delete this; }

void CmdSetDriverState::setDriverState(DOM::Element* command, uint32_t requestedState,
                                       const unsigned short* commandId, DOM::Element* response,
                                       const DSETimeStamp* timestamp) {
  const Outcome out = requestState(command, requestedState);
  if (out.code == 0) {
    // No text is attached on success, so the trace shows "No detail provided" for it.
    KTCommandProcessor::addStatus(response, SL_SUCCESS, timestamp, commandId, nullptr);
    return;
  }
  char detail[kDetailBytes];
  if (out.already)
    DSsprintf(sizeof detail, detail, "%E, (Reason: %s)", out.code,
              "Driver is already in requested state");
  else
    DSsprintf(sizeof detail, detail, "%E", out.code);
  KTCommandProcessor::addStatus(response, out.already ? SL_WARNING : SL_ERROR, timestamp,
                                commandId, ktdim::fromAscii(detail).c_str());
}

const unsigned short* CmdDriverStart::getCommandName() const { return kTagDriverStart.s; }
void CmdDriverStart::handleCommand(DOM::Element* command, const unsigned short* commandId,
                                   DOM::Element* response, const DSETimeStamp* timestamp) {
  // Goes through from state 0 when the start option permits it, gives a warning from state 2 and
  // an error from the others, including state 1.
  setDriverState(command, 1, commandId, response, timestamp);
}

const unsigned short* CmdDriverStop::getCommandName() const { return kTagDriverStop.s; }
void CmdDriverStop::handleCommand(DOM::Element* command, const unsigned short* commandId,
                                  DOM::Element* response, const DSETimeStamp* timestamp) {
  // Goes through from states 1 and 2 and gives a warning from state 0. The start option plays no
  // part.
  setDriverState(command, 3, commandId, response, timestamp);
}

const unsigned short* CmdDriverGetSchema::getCommandName() const {
  return kTagDriverGetSchema.s;
}
void CmdDriverGetSchema::handleCommand(DOM::Element* command, const unsigned short* commandId,
                                       DOM::Element* response, const DSETimeStamp* timestamp) {
  // Goes through only from state 0 with a permitting start option; no state gives a warning for
  // this request.
  setDriverState(command, 11, commandId, response, timestamp);
}

// --- the processor ---

const unicode* KTCommandProcessor::levelTable[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};

KTCommandProcessor::KTCommandProcessor() : qelDtd(QelDtd_getStrings()) {
  static std::once_flag filled;
  const QelDtd* dtd = qelDtd;
  // The table is shared by all processors, so it is filled once even if several are constructed at
  // the same time. addStatus is static but reads this table, so a processor must have been
  // constructed before it is called.
  std::call_once(filled, [dtd] {
    levelTable[SL_SUCCESS] = dtd->VAL_SUCCESS;
    levelTable[SL_WARNING] = dtd->VAL_WARNING;
    levelTable[SL_ERROR] = dtd->VAL_ERROR;
    levelTable[SL_FATAL] = dtd->VAL_FATAL;
    levelTable[SL_RETRY] = dtd->VAL_RETRY;
  });
}

KTCommandProcessor::~KTCommandProcessor() {
  // Each stored pointer is destroyed once, so adding the same handler twice would destroy it
  // twice.
  for (KTCommandHandler* handler : handlers) handler->destroy();
}

bool KTCommandProcessor::addHandler(KTCommandHandler* handler) {
  if (handler == nullptr) return false;
  try {
    handlers.push_back(handler);
  } catch (...) {
    // Ownership passes with the call even when it fails, so the caller must not release or use the
    // handler after a false result.
    handler->destroy();
    return false;
  }
  return true;
}

KTCommandHandler* KTCommandProcessor::findHandler(const unsigned short* name) const {
  // The list is searched without a lock, which holds only as long as addHandler is not called
  // while commands are processed.
  for (KTCommandHandler* handler : handlers)
    if (same(handler->getCommandName(), name)) return handler;
  return nullptr;
}

DOM::Element* KTCommandProcessor::constructResponse() {
  DOM::Document* document = Document_new();
  if (document == nullptr) return nullptr;
  DOM::Element* root = document->createElement(kTagResponse.s);
  if (root == nullptr || document->appendChild(root) == nullptr) {
    // A root that was not attached is not part of the document's tree, so it has to be destroyed
    // separately.
    if (root != nullptr) root->destroy();
    document->destroy();
    return nullptr;
  }
  return root;
}

DOM::Element* KTCommandProcessor::addStatus(DOM::Element* parent, STATUS_LEVEL level,
                                            const DSETimeStamp* stamp,
                                            const unsigned short* commandId,
                                            const unsigned short* text) {
  // The range check also guards the index into levelTable, which has five entries.
  if (parent == nullptr || level < SL_SUCCESS || level > SL_RETRY) return nullptr;
  DOM::Document* document = parent->getOwnerDocument();
  if (document == nullptr) return nullptr;
  const QelDtd* dtd = QelDtd_getStrings();
  DOM::Element* status = document->createElement(dtd->TAG_STATUS);
  if (status == nullptr) return nullptr;
  if (parent->appendChild(status) == nullptr) {
    status->destroy();
    return nullptr;
  }
  // Two ten-digit numbers and the "#" take 21 characters, well within the buffer. A stamp with
  // seconds 1700000000 and event 5 becomes "1700000000#5".
  char when[kTimestampChars + 1];
  if (stamp != nullptr)
    DSsprintf(sizeof when, when, "%u#%u", stamp->seconds, static_cast<unsigned>(stamp->event));
  else
    DSsprintf(sizeof when, when, "%u#0", TMTime());
  const unicode* id = commandId != nullptr && commandId[0] != 0 ? commandId : kUnknown.s;
  // A non-null result from setAttribute ends the work early. The status is already attached to the
  // parent by then, so it is returned with the attributes set so far and without text.
  if (status->setAttribute(dtd->ATTR_LEVEL, levelTable[level]) != nullptr) return status;
  if (status->setAttribute(kAttrCommandId.s, id) != nullptr) return status;
  if (status->setAttribute(dtd->ATTR_TIMESTAMP, ktdim::fromAscii(when).c_str()) != nullptr)
    return status;
  if (text != nullptr) {
    DOM::Text* node = document->createTextNode(text, 0, static_cast<int>(DSunilen(text)));
    // A text node that cannot be attached is destroyed and the status is kept without its detail.
    if (node != nullptr && status->appendChild(node) == nullptr) node->destroy();
  }
  return status;
}

const unicode* KTCommandProcessor::getDNDelims(const unsigned short* format) {
  if (same(format, kFormatQualifiedDot.s)) return DotDelims;
  if (same(format, kFormatSlash.s)) return TypelessSlashDelims;
  if (same(format, kFormatQualifiedSlash.s)) return SlashDelims;
  if (same(format, kFormatLdap.s)) return LDAPDelims;
  // An unrecognised format ends here too and is not reported; the name is then simply read as
  // typeless dot.
  return TypelessDotDelims;
}

// Siblings are walked by the loop and children by recursion. A null node, as for an element
// without children, ends at once.
void KTCommandProcessor::traceResponse(DOM::Node* node) {
  const QelDtd* dtd = QelDtd_getStrings();
  for (; node != nullptr; node = node->getNextSibling()) {
    if (node->getNodeType() != DOM::ELEMENT_NODE) continue;
    DOM::Element* element = static_cast<DOM::Element*>(node);
    if (same(element->getTagName(), dtd->TAG_STATUS)) {
      const unicode* text = textOf(element);
      if (text == nullptr || text[0] == 0) text = kNoDetail.s;
      const unicode* level = element->getAttribute(dtd->ATTR_LEVEL);
      // Everything that is not success, warning or retry is traced as an error, including "fatal"
      // and a missing level.
      if (same(level, kWordSuccess.s))
        KTTrace(DDS_TRACE_ENGINE, "%10CKTCommandProcessor: success: %U", text);
      else if (same(level, kWordWarning.s) || same(level, kWordRetry.s))
        KTTrace(DDS_TRACE_ENGINE, "%14CKTCommandProcessor: warning: %U", text);
      else
        KTTrace(DDS_TRACE_ENGINE, "%12CKTCommandProcessor: error: %U", text);
    }
    // The response is built here and is two levels deep.
    traceResponse(element->getFirstChild());
  }
}

unsigned char* KTCommandProcessor::processCommand(const unsigned char* bytes, int size,
                                                  const DSETimeStamp& stamp, int& responseSize) {
  // Set before anything can fail, so each path that ends in the fall-back text already reports the
  // right length.
  responseSize = KTCommandFallbackResponseSize;
  std::vector<unsigned char> out;
  try {
    DocumentOwner response;
    DOM::Element* root = constructResponse();
    if (root != nullptr) {
      // The owner takes the document before any parsing starts, so an exception from here on still
      // releases it.
      response.document = root->getOwnerDocument();

      // Released in reverse order: the holder (with the document it parsed)
      // before the parser and source it was given.
      std::unique_ptr<SAX::InputSource, void (*)(SAX::InputSource*)> source(InputSource_new(),
                                                                           InputSource_destroy);
      std::unique_ptr<SAX::Parser, void (*)(SAX::Parser*)> parser(Parser_new(), Parser_destroy);
      std::unique_ptr<XmlDocument, void (*)(XmlDocument*)> parsed(nullptr, XmlDocument_destroy);
      DOM::Document* command = nullptr;
      if (source != nullptr && parser != nullptr) {
        // Null bytes or a negative size are passed on as an empty input.
        source->setByteStream(bytes, bytes != nullptr && size > 0 ? size : 0);
        parsed.reset(XmlDocument_newFromSAX(parser.get(), source.get()));
        if (parsed != nullptr) command = parsed->getDocument();
      }

      // A document that cannot be parsed still gets a regular response, with one error status
      // whose command id is "unknown".
      if (command == nullptr) {
        addStatus(root, SL_ERROR, &stamp, nullptr, kInvalidDocument.s);
      } else {
        DOM::Element* list = nullptr;
        for (DOM::Node* n = command->getFirstChild(); n != nullptr && list == nullptr;
             n = n->getNextSibling()) {
          if (n->getNodeType() == DOM::ELEMENT_NODE &&
              same(static_cast<DOM::Element*>(n)->getTagName(), kTagCommandList.s))
            list = static_cast<DOM::Element*>(n);
        }
        for (DOM::Node* n = list != nullptr ? list->getFirstChild() : nullptr; n != nullptr;
             n = n->getNextSibling()) {
          // Skips the white space and comments between command elements.
          if (n->getNodeType() != DOM::ELEMENT_NODE) continue;
          DOM::Element* element = static_cast<DOM::Element*>(n);
          const unicode* id = element->getAttribute(kAttrCommandId.s);
          if (id == nullptr || id[0] == 0) id = kUnknown.s;
          // Commands are answered in document order, each under the same root, and a refused one
          // does not stop the next. A driver-start followed by an unknown tag gives two statuses,
          // the second an error.
          KTCommandHandler* handler = findHandler(element->getTagName());
          if (handler != nullptr) {
            KTTrace(DDS_TRACE_ENGINE,
                    "%11CKTCommandProcessor: processing command element <%U command-id=\"%U\">",
                    element->getTagName(), id);
            handler->handleCommand(element, id, root, &stamp);
          } else {
            addStatus(root, SL_ERROR, &stamp, id, kInvalidElement.s);
          }
        }
      }
      // Releases the command document before the response is written out; its elements and ids
      // must not be used below.
      parsed.reset();
      traceResponse(root);
      out = writeResponse(response.document);
    }
  } catch (DOM::DOMException* e) {
    // The exception is thrown as a pointer, so the catcher has to release it. Driver states
    // written by earlier commands of the document stay written, although the caller receives the
    // fall-back text.
    if (e != nullptr) e->destroy();
    out.clear();
  } catch (...) {
    out.clear();
  }
  unsigned char* block = out.empty() ? nullptr : ktdim::command::responseAllocator(out.size());
  if (block == nullptr) {
    KTTrace(DDS_TRACE_ENGINE, "%12CError creating command response document.");
    // The cast only fits the return type. Callers must not write to the bytes, and must release
    // them through destroyResponseBytes, which leaves this array alone.
    return const_cast<unsigned char*>(KTCommandFallbackResponse);
  }
  std::memcpy(block, out.data(), out.size());
  responseSize = static_cast<int>(out.size());
  return block;
}

void KTCommandProcessor::destroyResponseBytes(unsigned char*& bytes, int size) {
  (void)size;
  // The address, not the content, marks the fall-back text. A null pointer is accepted, so a
  // second call on the same variable does nothing.
  if (bytes != KTCommandFallbackResponse) delete[] bytes;
  bytes = nullptr;
}
