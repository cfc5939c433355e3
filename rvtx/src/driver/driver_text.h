// Small helpers of the driver host: 16-bit forms of ASCII names and the
// DOM lookups it repeats.
#ifndef RVTX_SRC_DRIVER_DRIVER_TEXT_H
#define RVTX_SRC_DRIVER_DRIVER_TEXT_H

#include <stddef.h>

#include "platform/plat_ucsfunc.h"
#include "vantix/dom.h"

namespace drivertext {

// A NUL-terminated 16-bit copy of an ASCII literal, made at compile time.
template <size_t N>
struct Name {
  unicode s[N];
  constexpr Name(const char (&a)[N]) : s{} {
    for (size_t i = 0; i < N; ++i) s[i] = static_cast<unsigned char>(a[i]);
  }
  constexpr operator const unicode*() const { return s; }
};

inline constexpr Name kTop("top");
inline constexpr Name kDriverInit("driver-init");
inline constexpr Name kSubscriberInit("subscriber-init");
inline constexpr Name kPublisherInit("publisher-init");
inline constexpr Name kReportStatus("report status");
inline constexpr Name kUtf8("UTF-8");

// Two 16-bit texts are equal (null counts as empty).
inline bool same(const unicode* a, const unicode* b) {
  static const unicode empty[1] = {0};
  return DSunicmp(a ? a : empty, b ? b : empty) == 0;
}

// The first element named tag among the descendants of node (a document
// or an element), in document order; null
// when there is none.
inline DOM::Element* firstElement(DOM::Node* node, const unicode* tag) {
  if (!node) return nullptr;
  DOM::NodeList* list = nullptr;
  if (node->getNodeType() == DOM::DOCUMENT_NODE) {
    list = static_cast<DOM::Document*>(node)->getElementsByTagName(tag);
  } else if (node->getNodeType() == DOM::ELEMENT_NODE) {
    list = static_cast<DOM::Element*>(node)->getElementsByTagName(tag);
  }
  if (!list) return nullptr;
  DOM::Node* found = list->item(0);
  list->destroy();
  return static_cast<DOM::Element*>(found);
}

}  // namespace drivertext

#endif
