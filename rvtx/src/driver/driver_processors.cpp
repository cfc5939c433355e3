// driver_fatal_error, Driver::DocWrapper and the host's two processors: the
// command processor that carries publications to the engine and the query
// processor that carries the subscription shim's queries.
#include <string.h>

#include "driver_text.h"
#include "rvtx/connection.h"
#include "rvtx/driver.h"
#include "rvtx/driver_state.h"
#include "rvtx/status_log.h"
#include "rvtx/wire_format.h"
#include "vantix/xml_document.h"

using drivertext::kUtf8;

// ---- driver_fatal_error ----

driver_fatal_error::driver_fatal_error(const unsigned short* text)
    : runtime_error_code(text), document(nullptr) {}

driver_fatal_error::driver_fatal_error(const char* text)
    : runtime_error_code(text), document(nullptr) {}

driver_fatal_error::driver_fatal_error(XmlDocument* document)
    : runtime_error_code("Fatal error returned from shim"), document(document) {}

driver_fatal_error::driver_fatal_error(const driver_fatal_error& other) noexcept
    : runtime_error_code(other), document(other.document) {}

driver_fatal_error& driver_fatal_error::operator=(const driver_fatal_error& other) noexcept {
  runtime_error_code::operator=(other);
  document = other.document;
  return *this;
}

driver_fatal_error::~driver_fatal_error() {}

tustring driver_fatal_error::getMessageW() const {
  tustring text(what());
  if (text.size() > kMaxMessage) {
    size_t cut = kMaxMessage;
    // Never leave half of a surrogate pair at the end.
    if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text.resize(cut);
  }
  return text;
}

tcstring driver_fatal_error::getMessageA() const {
  tcstring text(what());
  if (text.size() > kMaxMessage) text.resize(kMaxMessage);
  return text;
}

// ---- Driver::DocWrapper ----

Driver::DocWrapper::DocWrapper(DOM::Document* document)
    : xmlDoc(document ? XmlDocument_newFromDOM(document) : nullptr), document(document) {}

Driver::DocWrapper::~DocWrapper() {
  XmlDocument_destroy(xmlDoc);
  if (document) document->destroy();
}

// ---- XmlCommandProcessorImpl ----

const char XmlCommandProcessorImpl::kStateOnlyAnswer[] =
    "<qel qelversion='8.6' dtdversion='1.0'><output><status level='success'/></output></qel>";
const int XmlCommandProcessorImpl::kStateOnlyAnswerLength =
    static_cast<int>(sizeof kStateOnlyAnswer - 1);
static_assert(sizeof XmlCommandProcessorImpl::kStateOnlyAnswer - 1 == 87,
              "the state-only answer is 87 bytes");

namespace {

// The answer to a query that a stop interrupted: the shim sees its query
// fail instead of taking the stop for the engine's answer.
const char kQueryStoppedText[] =
    "<qel qelversion='8.5' dtdversion='1.0'><output><status level='error'>"
    "Query cancelled because the driver is stopping</status></output></qel>";

// A holder over constant bytes (which it never frees).
XmlDocument* fixedDocument(const char* text, size_t length) {
  return XmlDocument_newFromBytes(reinterpret_cast<const unsigned char*>(text),
                                  static_cast<int>(length), kUtf8, 0);
}

// Destroys the holder when the scope ends, unless released.
struct OwnedDoc {
  XmlDocument* doc;
  ~OwnedDoc() { XmlDocument_destroy(doc); }
  XmlDocument* release() {
    XmlDocument* d = doc;
    doc = nullptr;
    return d;
  }
};

}  // namespace

XmlCommandProcessorImpl::XmlCommandProcessorImpl(Driver& driver)
    : driver(driver), qelDtd(QelDtd_getStrings()), retDoc(nullptr) {}

XmlCommandProcessorImpl::~XmlCommandProcessorImpl() { XmlDocument_destroy(retDoc); }

XmlDocument* XmlCommandProcessorImpl::returnDoc(XmlDocument* doc) {
  if (doc != retDoc) {
    XmlDocument_destroy(retDoc);
    retDoc = doc;
  }
  return retDoc;
}

XmlDocument* XmlCommandProcessorImpl::execute(XmlDocument* doc, XmlQueryProcessor* query) {
  Driver& d = driver;
  // The engine's latest answer, handed back to the shim at the end.
  OwnedDoc answer{nullptr};
  try {
    d.trace("Received document from publicationShim");
    d.traceDocument(doc);
    d.registerObjectDn(doc);
    bool first = true;
    for (;;) {
      d.setState(doc);
      d.writeState();
      if (first && DriverState::isOnlyState(doc)) {
        d.trace("Document consists only of state; not sending to remote side");
        XmlDocument* ok = fixedDocument(kStateOnlyAnswer, kStateOnlyAnswerLength);
        if (d.traceLevel() > 1) {
          d.trace("Returning to publisher:");
          // A holder of its own: tracing builds a DOM form, and the shim
          // gets the bytes as they are.
          XmlDocument* shown = fixedDocument(kStateOnlyAnswer, kStateOnlyAnswerLength);
          d.traceDocument(shown);
          XmlDocument_destroy(shown);
        }
        d.unregisterObjectDn();
        return returnDoc(ok);
      }
      first = false;
      d.connection.send(CONNECTION_PUBLISHER_EXECUTE, doc);
      int command = 0;
      XmlDocument_destroy(answer.release());
      answer.doc = d.connection.receive(CONNECTION_PUBLISHER_CHANNEL, command);
      if (d.traceLevel() > 1) {
        d.trace("Vantix returned:");
        d.traceDocument(answer.doc);
      }
      d.checkRemoteError(answer.doc, true);
      if (command == CONNECTION_PUBLISHER_QUERY) {
        // The engine asks the application; its answer goes back as the
        // next publisher command.
        XmlDocument* result = nullptr;
        if (!query) throw driver_fatal_error("Exception caused by PublicationShim query()");
        try {
          result = query->query(answer.doc);
        } catch (...) {
          throw driver_fatal_error("Exception caused by PublicationShim query()");
        }
        XmlDocument_destroy(answer.release());
        if (!result) throw runtime_error_code("No answer from PublicationShim query()");
        doc = result;
        continue;
      }
      if (command == 0) throw driver_fatal_error("Connection was broken");
      d.unregisterObjectDn();
      return returnDoc(answer.release());
    }
  } catch (driver_fatal_error& e) {
    StatusLog::log(1, e);
    d.sendFatalReplyQuietly(CONNECTION_PUBLISHER_EXECUTE, e);
    d.stop();
  } catch (DOM::DOMException* e) {
    e->destroy();
    StatusLog::log(1, "Internal error in remote loader");
    d.stop();
  } catch (...) {
    StatusLog::log(1, "Internal error in remote loader");
    d.stop();
  }
  d.unregisterObjectDn();
  return returnDoc(answer.release());
}

// ---- XmlQueryProcessorImpl ----

XmlQueryProcessorImpl::XmlQueryProcessorImpl(Driver& driver)
    : driver(driver), qelDtd(QelDtd_getStrings()), retDoc(nullptr) {}

XmlQueryProcessorImpl::~XmlQueryProcessorImpl() { XmlDocument_destroy(retDoc); }

XmlDocument* XmlQueryProcessorImpl::returnDoc(XmlDocument* doc) {
  if (doc != retDoc) {
    XmlDocument_destroy(retDoc);
    retDoc = doc;
  }
  return retDoc;
}

XmlDocument* XmlQueryProcessorImpl::query(XmlDocument* document) {
  Driver& d = driver;
  returnDoc(nullptr);
  try {
    d.trace("Received query from subscriptionShim");
    d.traceDocument(document);
    if (d.stopKept()) {
      // A stop is waiting for the subscriber loop: ask the engine nothing more.
      StatusLog::log(2, "Query cancelled because the driver is stopping");
      return returnDoc(fixedDocument(kQueryStoppedText, sizeof kQueryStoppedText - 1));
    }
    d.connection.send(CONNECTION_SUBSCRIBER_QUERY, document);
    int command = 0;
    XmlDocument* received = d.nextSubscriberDocument(command);
    if (command == CONNECTION_LOCAL_STOP || command == CONNECTION_DRIVER_STOP) {
      // A stop is no answer: the query fails and the stop stays for the
      // subscriber loop, which takes it next.
      d.keepStop(command, received);
      StatusLog::log(2, "Query cancelled because the driver is stopping");
      return returnDoc(fixedDocument(kQueryStoppedText, sizeof kQueryStoppedText - 1));
    }
    if (command == 0) {
      XmlDocument_destroy(received);
      throw driver_fatal_error("Connection was closed");
    }
    returnDoc(received);
    d.checkRemoteError(retDoc, false);
    return retDoc;
  } catch (driver_fatal_error& e) {
    StatusLog::log(1, e);
    d.sendFatalReplyQuietly(CONNECTION_SUBSCRIBER_REPLY, e);
  } catch (DOM::DOMException* e) {
    e->destroy();
    StatusLog::log(1, "Internal error in remote loader");
  } catch (...) {
    StatusLog::log(1, "Internal error in remote loader");
  }
  return retDoc;
}
