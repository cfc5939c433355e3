// The driver filter and its class filters.
#include "vantix/driver_filter.h"

#include <memory>
#include <utility>

#include "vantix/qel_dtd.h"

namespace {

// A case-insensitive key for a name; null is the empty name.
kustring keyOf(const unicode* name) {
  kustring key(name);  // null gives the empty text
  key.setCaseSensitive(false);
  return key;
}

}  // namespace

// ---- ClassFilterImpl ----

int ClassFilterImpl::passAttribute(const unicode* attributeName) {
  if (attributeName == nullptr) return 0;
  return attributes.count(keyOf(attributeName)) != 0 ? 1 : 0;
}

void ClassFilterImpl::addAttribute(const unicode* attributeName) {
  attributes.insert(keyOf(attributeName));
}

// ---- DriverFilterImpl ----

// Every "allow-class" element below the filter element, in document order,
// adds its class with the "attr-name" of every "allow-attr" element below
// it. A class already listed (in any case) keeps what its first element gave.
DriverFilterImpl::DriverFilterImpl(DOM::Element* filterElement) {
  if (filterElement == nullptr) return;
  const QelDtd* dtd = QelDtd_getStrings();
  DOM::NodeList* classes = filterElement->getElementsByTagName(dtd->TAG_ALLOW_CLASS);
  if (classes == nullptr) return;
  try {
    for (int i = 0;; ++i) {
      DOM::Node* node = classes->item(i);
      if (node == nullptr) break;
      if (node->getNodeType() != DOM::ELEMENT_NODE) continue;
      DOM::Element* classElement = static_cast<DOM::Element*>(node);
      kustring name = keyOf(classElement->getAttribute(dtd->ATTR_CLASS_NAME));
      if (classMap.count(name) != 0) continue;
      std::unique_ptr<ClassFilterImpl> owned(new ClassFilterImpl());
      ClassFilterImpl* filter = owned.get();
      classMap.emplace(std::move(name), filter);
      owned.release();  // the map holds it now
      DOM::NodeList* attrs = classElement->getElementsByTagName(dtd->TAG_ALLOW_ATTR);
      if (attrs == nullptr) continue;
      try {
        for (int j = 0;; ++j) {
          DOM::Node* a = attrs->item(j);
          if (a == nullptr) break;
          if (a->getNodeType() != DOM::ELEMENT_NODE) continue;
          filter->addAttribute(static_cast<DOM::Element*>(a)->getAttribute(dtd->ATTR_ATTR_NAME));
        }
      } catch (...) {
        attrs->destroy();
        throw;
      }
      attrs->destroy();
    }
  } catch (...) {
    classes->destroy();
    cleanup();
    throw;
  }
  classes->destroy();
}

DriverFilterImpl::~DriverFilterImpl() { cleanup(); }

void DriverFilterImpl::cleanup() {
  for (auto& entry : classMap) delete entry.second;
  classMap.clear();
}

int DriverFilterImpl::passClass(const unicode* className) {
  return getClassFilter(className) != nullptr ? 1 : 0;
}

ClassFilter* DriverFilterImpl::getClassFilter(const unicode* className) {
  if (className == nullptr) return nullptr;
  auto it = classMap.find(keyOf(className));
  return it != classMap.end() ? it->second : nullptr;
}

// ---- factory ----

extern "C" {

DriverFilter* DriverFilter_new(DOM::Element* driverFilterElement) {
  try {
    return new DriverFilterImpl(driverFilterElement);
  } catch (...) {
    return nullptr;
  }
}

// A filter of another kind is not ours to delete and is left alone.
void DriverFilter_destroy(DriverFilter* filter) {
  delete dynamic_cast<DriverFilterImpl*>(filter);
}

}  // extern "C"
