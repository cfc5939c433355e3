// Driver: life cycle, the subscriber channel (start, startDriver), the
// publisher thread, the schema request and the wait for the publisher.
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include "driver_text.h"
#include "rvtx/connection.h"
#include "rvtx/driver.h"
#include "rvtx/driver_state.h"
#include "rvtx/status_log.h"
#include "rvtx/wire_format.h"
#include "vantix/trace.h"
#include "vantix/vantix_factory.h"
#include "vantix/xml_document.h"
#include "vantix/yqz_util.h"

using drivertext::firstElement;

namespace {

// Ends the process at once: destructors would free what a running thread
// still uses.
void endProcess(int status) { _exit(status); }

// Longest error text put into a retry status.
constexpr size_t kMaxStatusText = 256;

// The length is counted after conversion to tustring. With a max of 256, a text of 300 units keeps
// its first 256 and one of 256 passes unchanged.
tustring limited(const char* text, size_t max) {
  tustring t(text);
  if (t.size() > max) t.resize(max);
  return t;
}

// Runs a send on an error path: a failure is logged, never thrown. A DOM or
// unknown failure is logged as failText, or not at all when it is null.
template <class Send>
void quietly(const char* failText, Send send) {
  try {
    send();
  } catch (runtime_error_code& e) {
    StatusLog::log(1, e);
  } catch (DOM::DOMException* e) {
    // DOM exceptions arrive as pointers, so the handler has to release them itself.
    e->destroy();
    if (failText) StatusLog::log(1, failText);
  } catch (...) {
    if (failText) StatusLog::log(1, failText);
  }
}

}  // namespace

// Shared by the Driver objects of the process. It is atomic because setExitHook() may replace it
// while waitForPublisher() loads it on another thread.
std::atomic<Driver::ExitHook> Driver::exitHook{endProcess};

// Loads the module and makes the processors, but starts no thread and calls no init.
// subscriptionShim and publicationShim stay null until startDriver() has asked the driver shim for
// them.
Driver::Driver(const char* moduleName, Connection& connection, Trace* tracer)
    : connection(connection),
      driverState(nullptr),
      tracer(tracer),
      subscriberThreadId(0),
      publisherThreadId(0),
      publisherStarted(true, false),
      publisherFatalError(false),
      publisherErrorDoc(nullptr),
      commandProcessor(nullptr),
      queryProcessor(nullptr),
      driverShim(nullptr),
      subscriptionShim(nullptr),
      publicationShim(nullptr),
      calledDriverInit(false),
      shuttingDown(false),
      qelDtd(QelDtd_getStrings()),
      publisherInitDoc(nullptr),
      running(false),
      keptStopCommand(0),
      keptStopDoc(nullptr),
      publisherWaitMs(kDefaultPublisherWaitMs) {
  // Held here until everything is made: on a failure the processors go,
  // then the shim, then its library.
  void* handle = nullptr;
  DriverShim* shim = loadDriver(moduleName, handle);
  // Locals are destroyed in reverse order, so this must be declared before the shim holder: the
  // code of destroy() lives in the library and must still be loaded when it runs.
  LibraryHandle library(handle);
  struct ShimHold {
    DriverShim* shim;
    ~ShimHold() {
      if (shim) destroyShim(shim);
    }
  } made{shim};
  std::unique_ptr<XmlCommandProcessorImpl> commands(new XmlCommandProcessorImpl(*this));
  std::unique_ptr<XmlQueryProcessorImpl> queries(new XmlQueryProcessorImpl(*this));
  // The raw members are filled only after both allocations have succeeded. A constructor that
  // throws never gets its destructor run, so nothing would free them.
  commandProcessor = commands.release();
  queryProcessor = queries.release();
  driverShim = made.shim;
  made.shim = nullptr;
  driverHandle = std::move(library);
}

// Ends the publisher thread first and frees afterwards, since that thread works with the shim, the
// processors, the state and the init document.
Driver::~Driver() {
  stop();
  if (publisherRunning()) {
    waitForPublisher();
    // Reached only when the exit hook returned (tests): the thread still
    // uses this object, so wait for it rather than free it underneath.
    if (publisherRunning()) KEM_ThreadWait(publisherThread.get(), -1);
  }
  publisherThread.reset();
  delete publisherInitDoc;
  delete publisherErrorDoc;
  XmlDocument_destroy(keptStopDoc);
  if (driverShim) destroyShim(driverShim);
  driverShim = nullptr;
  // The processors go after the shim, because the shim was handed pointers to them in execute()
  // and start() and might still use them in its destroy().
  delete commandProcessor;
  delete queryProcessor;
  delete driverState;  // writes the state once more
  // The library closes and the event goes as members, after the shim.
}

// Runs inside destructors, where an exception that got out would terminate the process, so a
// failing shim is only logged.
void Driver::destroyShim(DriverShim* shim) noexcept {
  try {
    shim->destroy();
  } catch (...) {
    StatusLog::log(1, "Exception caused by DriverShim->destroy()");
  }
}

// ---- settings, threads ----

void Driver::setPublisherWaitMs(int milliseconds) {
  // Zero and negative values become 1. A value of -1 must not get through to waitForPublisher(),
  // as the destructor uses it to wait without a limit.
  publisherWaitMs = milliseconds < 1 ? 1 : milliseconds;
}

// Null means no folder of its own. The value is read when setDriverDn() makes a DriverState, so a
// change does not move one that already exists.
void Driver::setStateFolder(const char* folder) { stateFolder = folder ? folder : ""; }

// Null restores the default that ends the process. A hook that returns lets waitForPublisher()
// come back with the thread still running, a case the destructor and resetDriverDn() allow for.
void Driver::setExitHook(ExitHook hook) { exitHook.store(hook ? hook : endProcess); }

bool Driver::isSubscriberThread() const {
  return subscriberThreadId.load() == KEM_GetCurrentThreadID();
}

bool Driver::isPublisherThread() const {
  return publisherThreadId.load() == KEM_GetCurrentThreadID();
}

// Only asks for the stop and does not wait: the loop in start() does the shutdown when it receives
// the queued command. The publisher thread can therefore call this too. The flag is set first, so
// a publicationShim->start() that returns from now on is not taken for a premature return.
void Driver::stop() {
  shuttingDown.store(true);
  try {
    connection.queueDocument(CONNECTION_LOCAL_STOP, nullptr);
  } catch (...) {
    StatusLog::log(1, "Unable to queue the local stop");
  }
}

// While the loop runs, closing the connection would look like a broken one, so the stop is queued
// and the shim shuts down in order. With no driver, no loop or a closed connection, nobody would
// take that command, and the connection is closed directly.
void Driver::stopOrClose(Connection& connection, Driver* driver) {
  if (driver && driver->isRunning() && connection.isOpen()) {
    driver->stop();
  } else {
    connection.close();
  }
}

bool Driver::publisherRunning() const { return publisherThread.running(); }

void Driver::waitForPublisher() {
  // A thread that waited for itself could only time out and so end the process; hence the test for
  // the publisher thread.
  if (!publisherThread || isPublisherThread() || !publisherRunning()) return;
  trace("Waiting for publisher thread to exit...");
  if (KEM_ThreadWait(publisherThread.get(), publisherWaitMs) != KEM_ERR_TIMEOUT) return;
  char line[96];
  // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and the smallest wait of 1 ms gives
  // 1 rather than 0.
  snprintf(line, sizeof line, "Publisher thread did NOT return after %d seconds.",
           (publisherWaitMs + 999) / 1000);
  trace(line, 1);
  // The thread still runs inside the shim and uses this object, the
  // processors and the state: freeing them or closing the library would
  // pull them from under it. Log and end the process instead.
  StatusLog::log(0, line);
  exitHook.load()(-1);
}

// ---- trace ----

void Driver::trace(const char* text, int level) noexcept {
  if (tracer) tracer->trace(text, level);
}

void Driver::traceDocument(XmlDocument* doc, int level) noexcept {
  if (tracer) tracer->trace(doc, level);
}

void Driver::traceResult(const char* text, XmlDocument* doc) noexcept {
  // Needs trace level 2 or higher for both parts, even though the text itself is traced at level
  // 1. At level 1 neither appears.
  if (traceLevel() > 1) {
    trace(text, 1);
    traceDocument(doc, 2);
  }
}

int Driver::traceLevel() noexcept { return tracer ? tracer->getTraceLevel() : 0; }

// ---- state ----

void Driver::getState(XmlDocument* initDoc) {
  // Without a state, as after an init document that has no init parameters, or without a document,
  // the call does nothing. setState() and addState() keep the same rule.
  if (driverState && initDoc) driverState->getState(initDoc);
}

void Driver::setState(XmlDocument* doc) {
  if (driverState && doc) driverState->setState(doc);
}

void Driver::writeState() {
  if (!driverState) return;
  driverState->writeState();
  // A state too large to save is kept from the file; the engine learns of
  // it with the next document that goes to it.
  const std::string refused = driverState->takeRefusal();
  if (refused.empty()) return;
  std::lock_guard<std::mutex> lock(stateWarningGate);
  // A newer refusal replaces one that has not been taken yet, so at most one warning is pending.
  stateWarning = tustring(("Driver state not saved: " + refused).c_str());
}

tustring Driver::takeStateWarning() {
  std::lock_guard<std::mutex> lock(stateWarningGate);
  tustring warning;
  // The swap leaves the member empty, so each warning is handed out once.
  warning.swap(stateWarning);
  return warning;
}

void Driver::addStateWarning(DOM::Document* doc, const tustring& warning) {
  if (!doc || warning.empty()) return;
  // The status goes under the output element if there is one, otherwise under the input element. A
  // document with neither stays as it is.
  DOM::Element* parent = firstElement(doc, qelDtd->TAG_OUTPUT);
  if (!parent) parent = firstElement(doc, qelDtd->TAG_INPUT);
  if (parent) QelDtd_addStatus(parent, QEL_STATUS_WARNING, warning.c_str(), nullptr);
}

void Driver::addState(DOM::Document* doc) {
  if (driverState && doc) driverState->addState(doc);
}

void Driver::setDriverDn(XmlDocument* init) {
  DOM::Element* params = firstElement(init ? init->getDocument() : nullptr,
                                      qelDtd->TAG_INIT_PARAMS);
  // An init document that does not name the driver keeps no state.
  if (!params) return;
  const unicode* dn = params->getAttribute(qelDtd->ATTR_SRC_DN);
  StatusLog::setDriverDn(dn);
  // A running publisher still uses the state, so it is kept and the test below makes no second
  // one. Otherwise the old state goes and a new one is made for this name.
  if (!publisherRunning()) {
    delete driverState;
    driverState = nullptr;
  }
  if (!driverState) {
    driverState = new DriverState(dn, tracer, stateFolder.empty() ? nullptr : stateFolder.c_str());
  }
}

// Counterpart of setDriverDn(). start(), a failed startDriver() and getSchema() end with it, so
// the next init document gets a fresh state for its own name.
void Driver::resetDriverDn() {
  StatusLog::clearDriverDn();
  // A publisher thread that is still running (only after the exit hook
  // returned) keeps the state until the destructor.
  if (!publisherRunning()) {
    delete driverState;
    driverState = nullptr;
  }
}

// ---- init documents ----

namespace {

// A new document holding a copy of the first "qel" element inside el;
// null when el is null or holds none.
Driver::DocWrapper* wrapFirstQel(DOM::Element* el, const QelDtd* dtd) {
  // A null el simply finds nothing, which lets getInitDocs() pass the result of a search for an
  // optional element straight in.
  DOM::Element* qel = firstElement(el, dtd->TAG_QEL);
  if (!qel) return nullptr;
  DOM::Document* doc = Document_new();
  if (!doc) throw runtime_error_code("Unable to copy init document");
  DOM::Node* copy = YqzUtil_cloneSubtree(doc, qel);
  if (!copy || !doc->appendChild(copy)) {
    // Until appendChild() has succeeded the copy has no parent, so destroying the document would
    // not free it.
    if (copy) copy->destroy();
    doc->destroy();
    throw runtime_error_code("Unable to copy init document");
  }
  try {
    // From here the wrapper stands for the document and callers delete only the wrapper. If it
    // cannot be made, the document is still ours to destroy.
    return new Driver::DocWrapper(doc);
  } catch (...) {
    doc->destroy();
    throw;
  }
}

}  // namespace

// The caller owns the two wrappers it gets back; the publisher's stays in a member for the
// publisher thread. The driver part must be present, while the other two may be missing and then
// give null. If a later step throws, the references set so far keep their values, so callers start
// them at null and delete them on the error path.
void Driver::getInitDocs(XmlDocument* init, DocWrapper*& driverInit,
                         DocWrapper*& subscriberInit) {
  DOM::Element* top = firstElement(init ? init->getDocument() : nullptr, drivertext::kTop);
  if (!top) throw runtime_error_code("Invalid init document - missing <top>");
  DOM::Element* di = firstElement(top, drivertext::kDriverInit);
  if (!di) throw runtime_error_code("Invalid init document - missing <driver-init>");
  driverInit = wrapFirstQel(di, qelDtd);
  subscriberInit = wrapFirstQel(firstElement(top, drivertext::kSubscriberInit), qelDtd);
  delete publisherInitDoc;
  // Cleared before the next call, which can throw; otherwise the destructor would delete the old
  // wrapper a second time.
  publisherInitDoc = nullptr;
  publisherInitDoc = wrapFirstQel(firstElement(top, drivertext::kPublisherInit), qelDtd);
}

// ---- the subscriber channel ----

XmlDocument* Driver::nextSubscriberDocument(int& command) {
  // A stop handed to keepStop() comes before anything on the connection. Zero marks the slot as
  // empty, and the document passes to the caller, which destroys it.
  if (keptStopCommand != 0) {
    command = keptStopCommand;
    XmlDocument* doc = keptStopDoc;
    keptStopCommand = 0;
    keptStopDoc = nullptr;
    return doc;
  }
  return connection.receive(CONNECTION_SUBSCRIBER_CHANNEL, command);
}

// Takes ownership of doc in both cases. The first stop wins: a second one adds nothing, so its
// document is destroyed at once.
void Driver::keepStop(int command, XmlDocument* doc) {
  if (keptStopCommand != 0) {
    XmlDocument_destroy(doc);
    return;
  }
  keptStopCommand = command;
  keptStopDoc = doc;
}

void Driver::replyStatusQuietly(int command, int level, const tustring& msg, bool sendState) {
  quietly("Unable to send status document",
          [&] { replyStatus(command, level, msg, sendState); });
}

void Driver::replyInternalError(int command) {
  if (connection.isOpen()) {
    replyStatusQuietly(command, QEL_STATUS_RETRY, tustring("Internal error in remote loader"),
                       false);
  }
}

void Driver::sendFatalReplyQuietly(int channel, driver_fatal_error& e) {
  quietly("Unable to send fatal reply", [&] { sendFatalReply(channel, e); });
}

// Called from a catch block only: logs the exception being handled and
// answers the engine on the subscriber channel. A runtime error's own text
// becomes the retry status when textAsStatus is set, otherwise the reply is
// the internal-error retry.
void Driver::replyFailure(const char* context, bool textAsStatus) {
  try {
    // Rethrows the exception the caller is handling so that it can be sorted by type here. With no
    // exception being handled, this statement would terminate the process.
    throw;
  } catch (driver_fatal_error& e) {
    StatusLog::log(1, e);
    sendFatalReplyQuietly(CONNECTION_SUBSCRIBER_REPLY, e);
  } catch (runtime_error_code& e) {
    StatusLog::log(1, e);
    // start() lets the engine see the error's own text, while startDriver() and getSchema() ask
    // for the general retry. Either way the full error is in the log.
    if (!textAsStatus) {
      replyInternalError(CONNECTION_SUBSCRIBER_REPLY);
    } else if (connection.isOpen()) {
      replyStatusQuietly(CONNECTION_SUBSCRIBER_REPLY, QEL_STATUS_RETRY,
                         limited(e.what(), kMaxStatusText), false);
    }
  } catch (DOM::DOMException* e) {
    e->destroy();
    StatusLog::log(1, context);
    replyInternalError(CONNECTION_SUBSCRIBER_REPLY);
  } catch (...) {
    StatusLog::log(1, context);
    replyInternalError(CONNECTION_SUBSCRIBER_REPLY);
  }
}

// Returns false only when start-up failed. After that it returns true however the loop ended, by a
// stop or by an error already answered.
bool Driver::start(XmlDocument* init) {
  running.store(true);
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag.store(false); }
  } runningGuard{running};
  subscriberThreadId.store(KEM_GetCurrentThreadID());
  if (!startDriver(init)) return false;

  // Declared outside the try block so that a document whose command threw can still be destroyed
  // after the loop.
  XmlDocument* document = nullptr;
  int command = 0;
  try {
    // The loop ends once it has handled a stop. stop() sets shuttingDown
    // and queues the local stop together, so waiting for the stop itself
    // rather than testing the flag lets a stop that comes during start-up
    // or during a command still shut the shim down, save the state and
    // tell the engine.
    bool stopped = false;
    while (!stopped) {
      document = nextSubscriberDocument(command);
      switch (command) {
        case CONNECTION_DRIVER_STOP:
        case CONNECTION_LOCAL_STOP: {
          trace("Calling driverShim->shutdown()");
          traceDocument(document);
          // A stop from the engine has not been through stop(), so the flag is set here, before
          // shutdown() makes publicationShim->start() return. Otherwise runPublisher() would
          // report a premature return.
          shuttingDown.store(true);
          XmlDocument* result = nullptr;
          try {
            result = driverShim->shutdown(document);
          } catch (...) {
            // Whatever the shim throws is turned into a fatal error that names the call, so
            // replyFailure() answers with a fatal reply instead of a retry.
            throw driver_fatal_error("Exception caused by DriverShim->shutdown()");
          }
          traceResult("driverShim->shutdown() returned:", result);
          // Keeps the block after the loop, meant for errors, from calling shutdown() again.
          calledDriverInit = false;
          setState(result);
          // Must come before the state is written: the publisher passes the result of its start()
          // to setState() as it ends, and that has to reach the file and the reply.
          waitForPublisher();
          writeState();
          // Only a stop from the engine has a caller waiting for a reply. A local stop is reported
          // as a warning on the publisher channel, if the connection is still open.
          if (command == CONNECTION_DRIVER_STOP) {
            sendReply(CONNECTION_SUBSCRIBER_REPLY, result, true);
          } else if (connection.isOpen()) {
            sendStatus(CONNECTION_PUBLISHER_EXECUTE, QEL_STATUS_WARNING,
                       tustring("Remote driver stopped"), true);
          }
          stopped = true;
          break;
        }
        case CONNECTION_SUBSCRIBER_EXECUTE: {
          registerObjectDn(document);
          trace("Calling subscriptionShim->execute()");
          traceDocument(document);
          XmlDocument* result = nullptr;
          try {
            result = subscriptionShim->execute(document, queryProcessor);
          } catch (...) {
            throw driver_fatal_error("Exception caused by SubscriptionShim->execute()");
          }
          traceResult("subscriptionShim->execute() returned:", result);
          setState(result);
          writeState();
          // The engine gets the shim's result before it is checked, so the outcome of this command
          // is sent even if the check then ends the loop.
          sendReply(CONNECTION_SUBSCRIBER_REPLY, result, false);
          checkShimError(result, true);
          unregisterObjectDn();
          break;
        }
        case 0:
          throw driver_fatal_error("Connection was broken");
        default: {
          char text[64];
          snprintf(text, sizeof text, "Received invalid command %d", command);
          throw driver_fatal_error(text);
        }
      }
      XmlDocument_destroy(document);
      document = nullptr;
    }
  } catch (...) {
    replyFailure("Unhandled exception in Driver::start()", true);
  }

  // Needed when an exception ended the loop: the publisher must see the flag before shutdown()
  // makes its start() return.
  shuttingDown.store(true);
  if (calledDriverInit) {
    trace("Calling driverShim->shutdown() because of error");
    try {
      // There is no stop document to pass on. A further exception is dropped, since the error has
      // been answered and the clean-up below must still run.
      driverShim->shutdown(nullptr);
    } catch (...) {
    }
    calledDriverInit = false;
  }
  XmlDocument_destroy(document);
  waitForPublisher();
  // An execute command that threw did not reach its own unregister call.
  unregisterObjectDn();
  resetDriverDn();
  return true;
}

// Brings the parts up in a fixed order: driver shim, channel shims, subscriber init, then the
// publisher thread with its init. The engine hears of success only after the last of them. On
// failure the engine is answered, the shim is shut down if its init had succeeded, the connection
// is closed and the result is false.
bool Driver::startDriver(XmlDocument* init) {
  DocWrapper* driverInit = nullptr;
  DocWrapper* subscriberInit = nullptr;
  try {
    calledDriverInit = false;
    setDriverDn(init);
    trace("Starting driver...");
    getInitDocs(init, driverInit, subscriberInit);

    XmlDocument* doc = driverInit ? driverInit->getXmlDocument() : nullptr;
    getState(doc);
    trace("Calling driverShim->init()");
    traceDocument(doc);
    XmlDocument* result = nullptr;
    try {
      result = driverShim->init(doc);
    } catch (...) {
      throw driver_fatal_error("Exception caused by DriverShim->init()");
    }
    traceResult("driverShim->init() returned:", result);
    delete driverInit;
    driverInit = nullptr;
    setState(result);
    checkShimError(result, false);
    // Set only once init() has returned and its result has passed the check, so a shim that failed
    // to initialise gets no shutdown() call.
    calledDriverInit = true;

    try {
      subscriptionShim = driverShim->getSubscriptionShim();
    } catch (...) {
      // An exception and a null result are brought together here, so the one test below covers
      // both.
      subscriptionShim = nullptr;
    }
    if (!subscriptionShim) {
      throw driver_fatal_error("Exception caused by DriverShim->getSubscriptionShim()");
    }
    try {
      publicationShim = driverShim->getPublicationShim();
    } catch (...) {
      publicationShim = nullptr;
    }
    if (!publicationShim) {
      throw driver_fatal_error("Exception caused by DriverShim->getPublicationShimShim()");
    }

    doc = subscriberInit ? subscriberInit->getXmlDocument() : nullptr;
    getState(doc);
    trace("Calling subscriptionShim->init()");
    traceDocument(doc);
    try {
      result = subscriptionShim->init(doc);
    } catch (...) {
      throw driver_fatal_error("Exception caused by SubscriptionShim->init()");
    }
    traceResult("subscriptionShim->init() returned:", result);
    delete subscriberInit;
    subscriberInit = nullptr;
    setState(result);
    checkShimError(result, false);

    // Reset before the thread exists, as afterwards the publisher may set it at any moment.
    publisherFatalError = false;
    int rc = publisherThread.start(&Driver::publisherEntry, this);
    if (rc != 0) {
      stop();
      throw kem_error_code(rc);
    }
    // Has no time limit and relies on runPublisher() signalling on its failure paths too. The
    // publisher sets its error fields before the event, so they can be read once this returns.
    KEM_EventWait(publisherStarted.get(), KEM_WAIT_INFINITE);
    writeState();

    if (!publisherFatalError) {
      replyStatus(CONNECTION_SUBSCRIBER_REPLY, QEL_STATUS_SUCCESS,
                  tustring("Remote driver successfully started."), true);
      return true;
    }
    // The error document the shim supplied is preferred; the plain message serves when there was
    // none or it could not be copied.
    if (publisherErrorDoc) throw driver_fatal_error(publisherErrorDoc->getXmlDocument());
    throw driver_fatal_error(publisherErrorMsg.c_str());
  } catch (...) {
    replyFailure("Exception in Driver::startDriver()", false);
  }
  // Non-null only if an exception came before the delete above, because both pointers are cleared
  // there.
  delete driverInit;
  delete subscriberInit;
  shuttingDown.store(true);
  if (calledDriverInit) {
    trace("Calling DriverShim->shutdown() because of error in driver startup.");
    try {
      driverShim->shutdown(nullptr);
    } catch (...) {
    }
    // Waiting inside this block is enough, as the thread is started only after calledDriverInit
    // has been set.
    waitForPublisher();
    calledDriverInit = false;
  }
  connection.close();
  resetDriverDn();
  return false;
}

// ---- the publisher thread ----

int Driver::publisherEntry(void* self) {
  // No exception may leave the entry function of a thread, so an unexpected one becomes a return
  // code.
  try {
    return static_cast<Driver*>(self)->startPublisher();
  } catch (...) {
    return -2;
  }
}

int Driver::startPublisher() {
  uint32_t id = KEM_GetCurrentThreadID();
  publisherThreadId.store(id);
  try {
    // The thread name only serves the log, so failing to register it must not keep the publisher
    // from running.
    StatusLog::registerThreadId(id, "Publisher Channel");
  } catch (...) {
  }
  int rc = runPublisher();
  StatusLog::unregisterObjectDn(id);
  StatusLog::unregisterThreadId(id);
  return rc;
}

int Driver::runPublisher() {
  // publisherStarted is set on every path, before the thread ends or goes on.
  struct Started {
    KEM_EventHandle event;
    bool done;
    void signal() {
      if (!done) KEM_EventSet(event);
      done = true;
    }
    // Covers the early returns after a failed init. The object outlives the catch blocks, so the
    // error fields are filled before startDriver() wakes. On the normal path done is already set
    // and nothing is signalled twice.
    ~Started() { signal(); }
  } started{publisherStarted.get(), false};

  try {
    XmlDocument* doc = publisherInitDoc ? publisherInitDoc->getXmlDocument() : nullptr;
    getState(doc);
    trace("Calling publicationShim->init()");
    traceDocument(doc);
    XmlDocument* result = nullptr;
    try {
      result = publicationShim->init(doc);
    } catch (...) {
      throw driver_fatal_error("Exception caused by PublicationShim->init()");
    }
    traceResult("publicationShim->init() returned:", result);
    delete publisherInitDoc;
    publisherInitDoc = nullptr;
    setState(result);
    checkShimError(result, false);
  } catch (driver_fatal_error& e) {
    publisherFatalError = true;
    DOM::Document* dom = e.getDocument() ? e.getDocument()->getDocument() : nullptr;
    // The exception ends with this handler, but startDriver() reads the document later on the
    // subscriber thread, so a copy is kept. If copying or wrapping fails, the message text takes
    // its place.
    DOM::Document* copy = dom ? YqzUtil_cloneDocument(dom) : nullptr;
    if (copy) {
      try {
        publisherErrorDoc = new DocWrapper(copy);
      } catch (...) {
        copy->destroy();
        publisherErrorMsg = e.getMessageW();
      }
    } else {
      publisherErrorMsg = e.getMessageW();
    }
    delete publisherInitDoc;
    publisherInitDoc = nullptr;
    return -1;
  } catch (...) {
    try {
      publisherErrorMsg = tustring("Exception caused by PublicationShim->init()");
    } catch (...) {
    }
    publisherFatalError = true;
    delete publisherInitDoc;
    publisherInitDoc = nullptr;
    stop();
    return -2;
  }
  // Must come before start(), which is expected to return only at shutdown; startDriver() would
  // otherwise wait that long to report success.
  started.signal();

  try {
    trace("Calling publicationShim->start()");
    XmlDocument* result = publicationShim->start(commandProcessor);
    traceResult("publicationShim->start() returned:", result);
    setState(result);
    checkShimError(result, false);
    // A return is expected only after a stop was requested. At any other time the publisher
    // channel has died, which is handled like a fatal error from the shim.
    if (!shuttingDown.load()) throw driver_fatal_error("Premature return from PublicationShim->start()");
    return 0;
  } catch (driver_fatal_error& e) {
    quietly(nullptr, [&] {
      if (!connection.isOpen()) return;
      if (e.getDocument()) {
        sendStatus(e.getDocument(), true);
      } else {
        sendStatus(CONNECTION_PUBLISHER_EXECUTE, QEL_STATUS_FATAL, e.getMessageW(), false);
      }
    });
    // This thread does not shut the shim down itself. It queues a stop and ends, and the loop in
    // start() calls shutdown() and waits for this thread.
    stop();
    return -3;
  } catch (...) {
    // Also a DOM::DOMException* thrown by the shim: it may not be ours to
    // release.
    const char* text = "Exception caused by PublicationShim->start()";
    StatusLog::log(0, text);
    quietly(nullptr, [&] {
      if (connection.isOpen()) {
        sendStatus(CONNECTION_PUBLISHER_EXECUTE, QEL_STATUS_ERROR, tustring(text), false);
      }
    });
    stop();
    return -3;
  }
}

// ---- the schema request ----

void Driver::getSchema(XmlDocument* init) {
  // Answers a schema request without starting the driver: no shim init, no publisher thread and no
  // command loop. Only the driver's init document is needed, so the other two are freed straight
  // away.
  subscriberThreadId.store(KEM_GetCurrentThreadID());
  DocWrapper* driverInit = nullptr;
  DocWrapper* subscriberInit = nullptr;
  try {
    setDriverDn(init);
    getInitDocs(init, driverInit, subscriberInit);
    delete subscriberInit;
    subscriberInit = nullptr;
    delete publisherInitDoc;
    publisherInitDoc = nullptr;
    XmlDocument* doc = driverInit ? driverInit->getXmlDocument() : nullptr;
    getState(doc);
    trace("Calling driverShim->getSchema()");
    traceDocument(doc);
    XmlDocument* result = nullptr;
    try {
      result = driverShim->getSchema(doc);
    } catch (...) {
      throw driver_fatal_error("Exception caused by DriverShim->getSchema()");
    }
    traceResult("driverShim->getSchema() returned:", result);
    delete driverInit;
    driverInit = nullptr;
    // Here the check comes before the reply, unlike in the execute command: if it throws,
    // replyFailure() gives the answer and the result is not sent as well.
    checkShimError(result, false);
    sendReply(CONNECTION_SUBSCRIBER_REPLY, result, false);
  } catch (...) {
    replyFailure("Exception in Driver::getSchema()", false);
  }
  delete driverInit;
  delete subscriberInit;
  resetDriverDn();
}
