// The vocabulary record, the status level words and the builders of input and
// output documents.
#include "vantix/qel_dtd.h"

#include <stddef.h>
#include <stdint.h>

#include <new>

#include "qel/qel_text.h"
#include "vantix/dom_impl.h"

namespace {

using vantix::qel::Text16;

// One constant 16-bit text per member, then the record pointing at them; both
// are laid down at compile time from the one list in the header.
#define VANTIX_QELDTD_TEXT(member, text) constexpr Text16 k_##member{u"" text};
VANTIX_QELDTD_STRINGS(VANTIX_QELDTD_TEXT)
#undef VANTIX_QELDTD_TEXT

#define VANTIX_QELDTD_POINTER(member, text) k_##member.s,
constexpr QelDtd kStrings = {VANTIX_QELDTD_STRINGS(VANTIX_QELDTD_POINTER)};
#undef VANTIX_QELDTD_POINTER

#define VANTIX_QELDTD_ONE(member, text) +1
constexpr int kListed = 0 VANTIX_QELDTD_STRINGS(VANTIX_QELDTD_ONE);
#undef VANTIX_QELDTD_ONE

static_assert(kListed == VANTIX_QELDTD_COUNT, "the vocabulary has 129 names");
static_assert(sizeof(QelDtd) == VANTIX_QELDTD_COUNT * sizeof(const unicode*),
              "the record is one pointer per name");
static_assert(offsetof(QelDtd, TAG_QEL) == 0 * sizeof(const unicode*), "first element name");
static_assert(offsetof(QelDtd, ATTR_QELVERSION) == 53 * sizeof(const unicode*), "first attribute");
static_assert(offsetof(QelDtd, VAL_NOT_ASSOCIATED) == 83 * sizeof(const unicode*), "first value");
static_assert(offsetof(QelDtd, TAG_MODULE) == 124 * sizeof(const unicode*), "trailing elements");

// Code of the document's last error, 0 for none.
int lastCode(DOM::Node* n) {
  DOM::DOMException* e = n->getLastError();
  return e ? e->getCode() : 0;
}

DocumentImpl* implOf(DOM::Document* doc) {
  return static_cast<DocumentImpl*>(doc->getDocumentImpl());
}

// Builds the "qel" root with its versions and one child named childName into
// an empty document; returns the child, or null when a step fails.
DOM::Element* build(DOM::Document* doc, const unicode* childName) {
  DOM::Element* root = doc->createElement(kStrings.TAG_QEL);
  if (root == nullptr || lastCode(doc) != 0) return nullptr;
  if (doc->appendChild(root) == nullptr || lastCode(doc) != 0) {
    root->destroy();
    return nullptr;
  }
  const unicode* const attrs[2][2] = {
      {kStrings.ATTR_QELVERSION, kStrings.VAL_CURRENT_QEL_VERSION},
      {kStrings.ATTR_DTDVERSION, kStrings.VAL_CURRENT_DTD_VERSION}};
  for (const auto& a : attrs) {
    if (DOM::DOMException* e = root->setAttribute(a[0], a[1])) {
      e->destroy();
      return nullptr;
    }
  }
  DOM::Element* child = doc->createElement(childName);
  if (child == nullptr || lastCode(doc) != 0) return nullptr;
  if (root->appendChild(child) == nullptr || lastCode(doc) != 0) {
    child->destroy();
    return nullptr;
  }
  return child;
}

// A new document with the "qel" root and one child named childName; returns
// the child, or null after destroying the document.
DOM::Element* newDocument(const unicode* childName) {
  DOM::Document* doc = nullptr;
  try {
    doc = DocumentImpl::newDocument();
    doc->enableExceptions(0);  // as new; failures are read from the last error
    if (DOM::Element* child = build(doc, childName)) return child;
  } catch (...) {
    // Exhausted memory: fall through and release what was built.
  }
  if (doc != nullptr) doc->destroy();
  return nullptr;
}

// A copy of the document's last error for keeping across a clean-up.
DOMExceptionImpl* copyLastError(DOM::Document* doc) {
  const DOMExceptionImpl* e = implOf(doc)->lastErrorImpl();
  return e ? new DOMExceptionImpl(*e) : new DOMExceptionImpl(DOM::NO_DOM_ERROR, nullptr);
}

// Turns the document's exceptions off for a scope and restores the setting.
class ExceptionsOff {
 public:
  explicit ExceptionsOff(DOM::Document* doc) : doc(doc), was(implOf(doc)->exceptionsEnabled()) {
    doc->enableExceptions(0);
  }
  ~ExceptionsOff() { doc->enableExceptions(was ? 1 : 0); }
  ExceptionsOff(const ExceptionsOff&) = delete;
  ExceptionsOff& operator=(const ExceptionsOff&) = delete;

 private:
  DOM::Document* doc;
  bool was;
};

}  // namespace

extern "C" {

const unicode* const STATUS_VALUES[5] = {k_VAL_FATAL.s, k_VAL_ERROR.s, k_VAL_WARNING.s,
                                         k_VAL_SUCCESS.s, k_VAL_RETRY.s};

const QelDtd* QelDtd_getStrings() { return &kStrings; }

DOM::Element* QelDtd_newInputDocument() { return newDocument(kStrings.TAG_INPUT); }

DOM::Element* QelDtd_newOutputDocument() { return newDocument(kStrings.TAG_OUTPUT); }

// On a failed step the half-built status element is taken out again, so a
// failure leaves the parent as it was; the step's error stays the document's
// last error.
DOM::Element* QelDtd_addStatus(DOM::Element* statusParent, int statusLevel,
                               const unicode* message, const unicode* eventId) {
  if (statusParent == nullptr || statusLevel < 0 || statusLevel > 4) return nullptr;
  DOM::Document* doc = statusParent->getOwnerDocument();
  if (doc == nullptr) return nullptr;
  ExceptionsOff quiet(doc);
  DOM::Element* status = nullptr;
  DOMExceptionImpl* failure = nullptr;
  try {
    status = doc->createElement(kStrings.TAG_STATUS);
    if (status == nullptr) return nullptr;
    if (statusParent->appendChild(status) == nullptr) {
      status->destroy();
      return nullptr;
    }
    DOM::DOMException* e = status->setAttribute(kStrings.ATTR_LEVEL, STATUS_VALUES[statusLevel]);
    if (e == nullptr && eventId != nullptr) e = status->setAttribute(kStrings.ATTR_EVENT_ID, eventId);
    if (e != nullptr) {
      failure = new DOMExceptionImpl(*static_cast<DOMExceptionImpl*>(e->getDOMExceptionImpl()));
      e->destroy();
    } else if (message != nullptr) {
      size_t n = DSunilen(message);
      DOM::Text* text = doc->createTextNode(message, 0, n > INT32_MAX ? INT32_MAX : static_cast<int>(n));
      if (text == nullptr) {
        failure = copyLastError(doc);
      } else if (status->appendChild(text) == nullptr) {
        failure = copyLastError(doc);
        text->destroy();
      }
    }
  } catch (...) {
    // Only exhausted memory can get here: exceptions are off.
    if (status != nullptr) status->destroy();
    delete failure;
    return nullptr;
  }
  if (failure != nullptr) {
    status->destroy();
    implOf(doc)->setError(failure);
    delete failure;
    return nullptr;
  }
  return status;
}

}  // extern "C"
