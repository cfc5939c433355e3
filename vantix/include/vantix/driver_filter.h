// The driver filter: answers whether a directory class, and an attribute of a
// class, passes a filter described by a filter element (in the system's
// documents the "driver-filter" element). The filter element holds, at any
// depth, "allow-class" elements naming a class in "class-name"; each holds, at
// any depth, "allow-attr" elements naming an attribute in "attr-name". Class
// and attribute names match regardless of case.
//
// A filter is made by DriverFilter_new and released by DriverFilter_destroy;
// the class filters it hands out belong to it. It keeps no reference to the
// filter element. Thread safety: a built filter is only read, so lookups may
// run on several threads at once; building and releasing are one thread's.
#ifndef VANTIX_DRIVER_FILTER_H
#define VANTIX_DRIVER_FILTER_H

#include <map>
#include <set>

#include "platform/plat_ucsfunc.h"
#include "vantix/dom.h"
#include "vantix/tstring.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class ClassFilter;

// A class and attribute filter. Released through DriverFilter_destroy.
class DriverFilter {
 public:
  virtual void* getDriverFilterImpl() = 0;                      // the DriverFilterImpl
  // 1 when the class is listed, else 0 (also for null).
  virtual int passClass(const unicode* className) = 0;
  // The class's filter (owned by the driver filter), or null when the class
  // is not listed.
  virtual ClassFilter* getClassFilter(const unicode* className) = 0;

 protected:
  ~DriverFilter() {}
};

// The attributes allowed for one class.
class ClassFilter {
 public:
  virtual void* getClassFilterImpl() = 0;                       // the ClassFilterImpl
  // 1 when the attribute is listed for the class, else 0 (also for null).
  virtual int passAttribute(const unicode* attributeName) = 0;

 protected:
  ~ClassFilter() {}
};

class ClassFilterImpl final : public ClassFilter {
 public:
  ClassFilterImpl() = default;
  ~ClassFilterImpl() = default;
  ClassFilterImpl(const ClassFilterImpl&) = delete;
  ClassFilterImpl& operator=(const ClassFilterImpl&) = delete;

  void* getClassFilterImpl() override { return this; }
  int passAttribute(const unicode* attributeName) override;

  // Adds a name; one already present (in any case) is not added twice. Null
  // is taken as the empty name.
  void addAttribute(const unicode* attributeName);

 private:
  std::set<kustring> attributes;  // case-insensitive names
};

class DriverFilterImpl final : public DriverFilter {
 public:
  // An empty filter: no class passes.
  DriverFilterImpl() = default;
  // Builds the filter from a filter element (null gives an empty filter). A
  // class listed again, in any case, keeps the first element's attributes.
  explicit DriverFilterImpl(DOM::Element* filterElement);
  ~DriverFilterImpl();
  DriverFilterImpl(const DriverFilterImpl&) = delete;
  DriverFilterImpl& operator=(const DriverFilterImpl&) = delete;

  void* getDriverFilterImpl() override { return this; }
  int passClass(const unicode* className) override;
  ClassFilter* getClassFilter(const unicode* className) override;

  // Deletes every class filter and empties the map.
  void cleanup();

 private:
  std::map<kustring, ClassFilterImpl*> classMap;  // case-insensitive names; owned
};

extern "C" {

// A filter built from a filter element, or an empty filter for null. Null
// only when memory runs out.
DriverFilter* DriverFilter_new(DOM::Element* driverFilterElement);

// Deletes a filter made by DriverFilter_new; null and a filter of another
// kind are ignored.
void DriverFilter_destroy(DriverFilter* filter);

}  // extern "C"

#pragma GCC visibility pop

#endif
