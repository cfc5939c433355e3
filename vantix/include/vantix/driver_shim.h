// The interfaces between a driver shim library and its host (the remote
// loader's driver host, the engine module's shim bridge).
//
// A shim library exports an entry function without parameters that returns a
// new DriverShim (null on failure). Hosts open the library by path and take
// the first of DRIVER_SHIM_ENTRY_NAMES that it exports, calling it once for
// each shim object they need. The library implements DriverShim,
// SubscriptionShim and PublicationShim; the host implements
// XmlCommandProcessor and XmlQueryProcessor and hands them to the shim, and
// the shim hands its own XmlQueryProcessor back when it publishes.
//
// Ownership:
// - The host owns a DriverShim from the entry's return until it calls
//   destroy(); after that it may close the library. The subscription and
//   publication shims belong to their DriverShim and are never released by
//   the host.
// - A document passed into an operation stays the caller's and is valid only
//   during the call; the callee copies what it needs.
// - A document returned by an operation belongs to the object that returned
//   it and stays valid until that object's next call of the same kind or its
//   destruction; the receiver never releases it. Null means no result.
// - The command processor given to start() and the query processor given to
//   execute() belong to the caller and stay valid until that call returns.
//
// Calling order of a host:
// 1. DriverShim::init; getSubscriptionShim; getPublicationShim;
//    SubscriptionShim::init.
// 2. On a thread of its own: PublicationShim::init, then PublicationShim::start,
//    which blocks for the driver's life and publishes through the command
//    processor; it returns once DriverShim::shutdown has been called.
// 3. For each command: SubscriptionShim::execute, during which the shim may
//    call the query processor.
// 4. DriverShim::shutdown (the reason may be null after an error), then
//    destroy().
// 5. A schema request uses a fresh shim: getSchema without init, then
//    destroy().
//
// Every interface is abstract with no data and a protected non-virtual
// destructor: no object is ever deleted through them. Operations are listed
// in the order of their slots.
#ifndef VANTIX_DRIVER_SHIM_H
#define VANTIX_DRIVER_SHIM_H

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class XmlDocument;

// Answers queries: the host's reads from the directory, or a shim's reads
// from its application.
class XmlQueryProcessor {
 public:
  // The implementing object.
  virtual void* getXmlQueryProcessorImpl() = 0;
  // The answer to the query (owned by this processor; may be null).
  virtual XmlDocument* query(XmlDocument* query) = 0;

 protected:
  ~XmlQueryProcessor() = default;
};

// Executes commands: the engine's commands for the application (a
// subscription shim), or a shim's publications for the engine (the host's
// processor given to start()).
class XmlCommandProcessor {
 public:
  // The implementing object.
  virtual void* getXmlCommandProcessorImpl() = 0;
  // The result of the command (owned by this processor; may be null).
  // queryProcessor answers queries about the command's source during the
  // call.
  virtual XmlDocument* execute(XmlDocument* command, XmlQueryProcessor* queryProcessor) = 0;

 protected:
  ~XmlCommandProcessor() = default;
};

// The subscriber channel of a shim: its execute() receives the engine's
// commands for the application.
class SubscriptionShim : public XmlCommandProcessor {
 public:
  // The implementing object.
  virtual void* getSubscriptionShimImpl() = 0;
  virtual XmlDocument* init(XmlDocument* subscriberInit) = 0;

 protected:
  ~SubscriptionShim() = default;
};

// The publisher channel of a shim.
class PublicationShim {
 public:
  // The implementing object.
  virtual void* getPublicationShimImpl() = 0;
  virtual XmlDocument* init(XmlDocument* publisherInit) = 0;
  // Runs the publisher for the driver's life, publishing through
  // commandProcessor; returns after DriverShim::shutdown has been called.
  virtual XmlDocument* start(XmlCommandProcessor* commandProcessor) = 0;

 protected:
  ~PublicationShim() = default;
};

// One driver: the object the entry function returns.
class DriverShim {
 public:
  // The implementing object.
  virtual void* getDriverShimImpl() = 0;
  virtual XmlDocument* init(XmlDocument* driverInit) = 0;
  virtual XmlDocument* shutdown(XmlDocument* reason) = 0;
  // Owned by the driver shim; never released by the host.
  virtual SubscriptionShim* getSubscriptionShim() = 0;
  virtual PublicationShim* getPublicationShim() = 0;
  // The application's schema; called on a shim that was not initialised.
  virtual XmlDocument* getSchema(XmlDocument* driverInit) = 0;
  // Releases the shim with its subscription and publication shims.
  virtual void destroy() = 0;

 protected:
  ~DriverShim() = default;
};

// The entry function of a shim library.
typedef DriverShim* (*DRIVER_SHIM_ENTRY)();

// Names under which hosts look the entry up, in the order they try them.
inline constexpr const char* DRIVER_SHIM_ENTRY_NAMES[3] = {"_CreateDriver@0", "_CreateDriver",
                                                           "CreateDriver"};

#pragma GCC visibility pop

#endif
