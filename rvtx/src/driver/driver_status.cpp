// Driver: the status documents sent to the engine, the checks of result
// documents for fatal statuses, and the object names registered with the
// status log while a command is worked on.
#include "driver_text.h"
#include "rvtx/connection.h"
#include "rvtx/driver.h"
#include "rvtx/driver_state.h"
#include "rvtx/status_log.h"
#include "rvtx/wire_format.h"
#include "vantix/xml_document.h"
#include "vantix/yqz_util.h"

using drivertext::firstElement;
using drivertext::same;

namespace {

// A new input or output document, owned by the wrapper; throws when it
// cannot be built.
Driver::DocWrapper* newStatusDocument(bool output, DOM::Element*& parent) {
  // Hands back two views of one document: the wrapper, which the caller must delete, and parent,
  // the element inside it to fill. Deleting the wrapper destroys the DOM document too, so parent
  // must not be used after that.
  parent = output ? QelDtd_newOutputDocument() : QelDtd_newInputDocument();
  if (!parent) throw runtime_error_code("Unable to create status document");
  DOM::Document* doc = parent->getOwnerDocument();
  Driver::DocWrapper* wrapper = nullptr;
  try {
    // If the constructor throws, no wrapper destructor runs, so the DOM document has to be
    // destroyed by hand. Once the wrapper exists, deleting it covers both forms.
    wrapper = new Driver::DocWrapper(doc);
  } catch (...) {
    doc->destroy();
    throw;
  }
  if (!wrapper->getXmlDocument()) {
    delete wrapper;
    throw runtime_error_code("Unable to create status document");
  }
  return wrapper;
}

// The DOM form of a document that is to be copied; a document that cannot
// be read is refused before anything is sent.
DOM::Document* readable(XmlDocument* doc) {
  DOM::Document* dom = doc->getDocument();
  if (!dom) throw runtime_error_code("Unable to read document to send");
  return dom;
}

}  // namespace

// Answers with an output document, where the sendStatus overload below reports through an input
// document; otherwise both take the same steps.
void Driver::replyStatus(int command, int level, const tustring& msg, bool sendState) {
  sendNewStatus(true, command, level, msg, sendState);
}

void Driver::sendStatus(int command, int level, const tustring& msg, bool sendState) {
  sendNewStatus(false, command, level, msg, sendState);
}

// Builds a one-status document and sends it on the given command. The status is logged before the
// send, so it is on record even when the connection fails. The wrapper is deleted on both ways
// out, and a failure is passed on to the caller.
void Driver::sendNewStatus(bool output, int command, int level, const tustring& msg,
                           bool sendState) {
  DOM::Element* parent = nullptr;
  DocWrapper* wrapper = newStatusDocument(output, parent);
  try {
    DOM::Element* status = QelDtd_addStatus(parent, level, msg.c_str(), drivertext::kReportStatus);
    if (status) StatusLog::log(status);
    if (sendState) addState(parent->getOwnerDocument());
    addStateWarning(parent->getOwnerDocument(), takeStateWarning());
    connection.send(command, wrapper->getXmlDocument());
  } catch (...) {
    delete wrapper;
    throw;
  }
  delete wrapper;
}

// Gathers the status elements found anywhere in replyDoc under a new input document and sends that
// as a publisher command. A null replyDoc sends nothing, unlike sendReply, which still answers.
void Driver::sendStatus(XmlDocument* replyDoc, bool sendState) {
  if (!replyDoc) return;
  DOM::Document* source = readable(replyDoc);
  DOM::Element* parent = nullptr;
  DocWrapper* wrapper = newStatusDocument(false, parent);
  try {
    DOM::NodeList* list = source->getElementsByTagName(qelDtd->TAG_STATUS);
    for (int i = 0; list && i < list->getLength(); ++i) {
      YqzUtil_graftSubtree(parent, list->item(i));
    }
    if (list) list->destroy();
    if (sendState) addState(parent->getOwnerDocument());
    connection.send(CONNECTION_PUBLISHER_EXECUTE, wrapper->getXmlDocument());
  } catch (...) {
    delete wrapper;
    throw;
  }
  delete wrapper;
}

// Sends replyDoc untouched when there is nothing to add. A null replyDoc becomes a new output
// document, and in the remaining case a copy is extended. The warning is taken first because it
// decides the path: even with sendState false, a non-empty warning forces the copy.
void Driver::sendReply(int channel, XmlDocument* replyDoc, bool sendState) {
  const tustring warning = takeStateWarning();
  if (replyDoc && !sendState && warning.empty()) {
    // Connection::send encodes the whole document before it writes: a
    // document that cannot be read is refused, nothing goes out.
    connection.send(channel, replyDoc);
    return;
  }
  if (!replyDoc) {
    DOM::Element* parent = nullptr;
    DocWrapper* wrapper = newStatusDocument(true, parent);
    try {
      if (sendState) addState(parent->getOwnerDocument());
      addStateWarning(parent->getOwnerDocument(), warning);
      connection.send(channel, wrapper->getXmlDocument());
    } catch (...) {
      delete wrapper;
      throw;
    }
    delete wrapper;
    return;
  }
  // State and warning go into a copy, so the caller's document stays as it was. The wrapper on the
  // stack owns the copy and destroys it on return or throw.
  DOM::Document* copy = YqzUtil_cloneDocument(readable(replyDoc));
  if (!copy) throw runtime_error_code("Unable to copy reply document");
  DocWrapper wrapper(copy);
  if (!wrapper.getXmlDocument()) throw runtime_error_code("Unable to copy reply document");
  if (sendState) addState(copy);
  addStateWarning(copy, warning);
  connection.send(channel, wrapper.getXmlDocument());
}

void Driver::sendFatalReply(int channel, driver_fatal_error& e) {
  if (!connection.isOpen()) return;
  // An error raised by checkShimError carries the result document, which is sent back with the
  // state added. One with text only becomes a single fatal status without state.
  if (e.getDocument()) {
    sendReply(channel, e.getDocument(), true);
  } else {
    replyStatus(channel, QEL_STATUS_FATAL, e.getMessageW(), false);
  }
}

void Driver::checkShimError(XmlDocument* resultDoc, bool logSuccess) {
  checkErrors(resultDoc, logSuccess, nullptr);
}

void Driver::checkRemoteError(XmlDocument* resultDoc, bool logSuccess) {
  checkErrors(resultDoc, logSuccess, "Fatal error returned from Vantix");
}

// Logs statuses in document order and stops at the first fatal one. With logSuccess false, the
// levels success, warning, fatal, error log the second and third; the last is not reached. A null
// or unreadable document, or one without statuses, passes as no error.
void Driver::checkErrors(XmlDocument* resultDoc, bool logSuccess, const char* remoteText) {
  if (!resultDoc) return;
  DOM::Document* dom = resultDoc->getDocument();
  if (!dom) return;
  DOM::NodeList* list = dom->getElementsByTagName(qelDtd->TAG_STATUS);
  if (!list) return;
  bool fatal = false;
  for (int i = 0; i < list->getLength(); ++i) {
    DOM::Node* node = list->item(i);
    if (!node || node->getNodeType() != DOM::ELEMENT_NODE) continue;
    DOM::Element* status = static_cast<DOM::Element*>(node);
    const unicode* level = status->getAttribute(qelDtd->ATTR_LEVEL);
    // A status without a level compares as empty text, so it is logged even when successes are
    // not, and does not count as fatal.
    if (logSuccess || !same(level, qelDtd->VAL_SUCCESS)) StatusLog::log(status);
    if (same(level, qelDtd->VAL_FATAL)) {
      fatal = true;
      break;
    }
  }
  list->destroy();
  if (!fatal) return;
  if (remoteText) throw driver_fatal_error(remoteText);
  // The exception keeps only the pointer and does not own the document, so resultDoc must stay
  // alive until the handler has finished with it.
  throw driver_fatal_error(resultDoc);
}

void Driver::registerObjectDn(XmlDocument* command) {
  if (!command) return;
  DOM::Element* input = firstElement(command->getDocument(), qelDtd->TAG_INPUT);
  if (!input) return;
  const unicode* kinds[] = {qelDtd->TAG_ADD, qelDtd->TAG_MODIFY, qelDtd->TAG_DELETE,
                            qelDtd->TAG_RENAME, qelDtd->TAG_MOVE};
  // The entry is keyed by the calling thread, so unregisterObjectDn must run on this same thread
  // to remove it.
  uint32_t id = KEM_GetCurrentThreadID();
  for (DOM::Node* n = input->getFirstChild(); n; n = n->getNextSibling()) {
    if (n->getNodeType() != DOM::ELEMENT_NODE) continue;
    bool wanted = false;
    for (const unicode* kind : kinds) wanted = wanted || same(n->getNodeName(), kind);
    if (!wanted) continue;
    DOM::Element* el = static_cast<DOM::Element*>(n);
    tustring src(el->getAttribute(qelDtd->ATTR_SRC_DN));
    tustring dest(el->getAttribute(qelDtd->ATTR_DEST_DN));
    tustring name;
    // With source A and destination B the name is "A (B)"; with only one of them set, that one is
    // used alone. If both are empty, the next operation in the input is tried.
    if (!dest.empty() && !src.empty()) {
      name = src;
      name += tustring(" (");
      name += dest;
      name += tustring(")");
    } else if (!dest.empty()) {
      name = dest;
    } else {
      name = src;
    }
    if (name.empty()) continue;
    try {
      // A failed registration is logged and the search goes on with the next operation, so a
      // runtime_error_code here does not fail the command itself.
      StatusLog::registerObjectDn(id, name.c_str(), el->getAttribute(qelDtd->ATTR_EVENT_ID));
      // The thread now has its entry, which later names would leave as is.
      return;
    } catch (runtime_error_code& e) {
      StatusLog::log(1, e);
    }
  }
}

void Driver::unregisterObjectDn() { StatusLog::unregisterObjectDn(KEM_GetCurrentThreadID()); }
