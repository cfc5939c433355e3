// Driver: the driver host. It runs one native driver shim (vantix/
// driver_shim.h) for one engine connection: it loads the shim library,
// splits the engine's init document into the shim's three init documents,
// runs the subscriber channel on the calling thread (the driver thread) and
// the publisher channel on a thread of its own ("Publisher Channel"),
// forwards publications and queries to the engine over the Connection,
// answers with status documents, logs every status and keeps the driver's
// state elements in the driver state file between runs.
//
// Life of a Driver: made by the loader core for an engine connection whose
// first document is a driver start or a schema request, then start() (which
// blocks until the driver stops) or getSchema(), then deleted. A failed
// start closes the connection; otherwise the loader core closes it after
// start() returns.
//
// Ownership: the Connection and the Trace are the loader's and must outlive
// the Driver. Documents handed to start() and getSchema() stay the caller's.
// The shim object and the library belong to the Driver until it is deleted.
//
// Threads: start() and getSchema() run on the driver thread; the publisher
// thread runs the publication shim and the command processor; stop() may be
// called from any thread. The driver state object serialises its own work;
// both channels share the connection's send gate. No lock of this unit is
// held while a thread waits on a queue or another thread.
//
// A publisher thread that does not return within the publisher wait after
// the shim was shut down still uses the shim, its library and this object:
// the host then logs the failure and ends the process through the exit hook
// rather than destroy what that thread uses.
#ifndef RVTX_DRIVER_H
#define RVTX_DRIVER_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "platform/kem.h"
#include "rvtx/kem_handles.h"
#include "vantix/dom.h"
#include "vantix/driver_shim.h"
#include "vantix/error_code.h"
#include "vantix/qel_dtd.h"
#include "vantix/tstring.h"

class Connection;
class Driver;
class DriverState;
class Trace;
class XmlDocument;

// A fatal driver error: a shim that threw, a fatal status from the shim or
// the engine, a broken connection. It may carry the document whose status
// was fatal (not owned: the document stays its producer's and is copied as
// a pointer with the error).
class driver_fatal_error : public runtime_error_code {
 public:
  explicit driver_fatal_error(const unsigned short* text);
  explicit driver_fatal_error(const char* text);
  // "Fatal error returned from shim", carrying the document.
  explicit driver_fatal_error(XmlDocument* document);
  driver_fatal_error(const driver_fatal_error& other) noexcept;
  driver_fatal_error& operator=(const driver_fatal_error& other) noexcept;
  ~driver_fatal_error() override;

  // The text, at most kMaxMessage units or bytes.
  tustring getMessageW() const;
  tcstring getMessageA() const;
  // The document with the fatal status, or null.
  XmlDocument* getDocument() const { return document; }

  static constexpr size_t kMaxMessage = 2048;

 protected:
  XmlDocument* document;  // not owned; may be null
};

// The host's command processor, given to the publication shim's start():
// each publication goes to the engine, and the engine's answer comes back.
class XmlCommandProcessorImpl final : public XmlCommandProcessor {
 public:
  explicit XmlCommandProcessorImpl(Driver& driver);
  ~XmlCommandProcessorImpl();
  XmlCommandProcessorImpl(const XmlCommandProcessorImpl&) = delete;
  XmlCommandProcessorImpl& operator=(const XmlCommandProcessorImpl&) = delete;

  void* getXmlCommandProcessorImpl() override { return this; }
  // Sends the publication (unless it holds only state) and returns the
  // engine's answer, owned by this processor until its next call. query is
  // the shim's own processor, for the engine's queries about the
  // publication.
  XmlDocument* execute(XmlDocument* doc, XmlQueryProcessor* query) override;

  // The fixed answer to a publication that holds only state (87 bytes).
  static const char kStateOnlyAnswer[];
  static const int kStateOnlyAnswerLength;

 private:
  // Destroys the previous answer, keeps doc and returns it.
  XmlDocument* returnDoc(XmlDocument* doc);

  Driver& driver;
  const QelDtd* qelDtd;
  XmlDocument* retDoc;  // last answer handed out; owned
};

// The host's query processor, given to the subscription shim's execute():
// each query goes to the engine and its answer comes back.
class XmlQueryProcessorImpl final : public XmlQueryProcessor {
 public:
  explicit XmlQueryProcessorImpl(Driver& driver);
  ~XmlQueryProcessorImpl();
  XmlQueryProcessorImpl(const XmlQueryProcessorImpl&) = delete;
  XmlQueryProcessorImpl& operator=(const XmlQueryProcessorImpl&) = delete;

  void* getXmlQueryProcessorImpl() override { return this; }
  // The engine's answer (owned by this processor until its next call), or
  // null when none came. A stop that arrives instead of the answer fails the
  // query (an answer with an error status) and is kept for the subscriber
  // loop.
  XmlDocument* query(XmlDocument* document) override;

 private:
  XmlDocument* returnDoc(XmlDocument* doc);

  Driver& driver;
  const QelDtd* qelDtd;
  XmlDocument* retDoc;  // last answer handed out; owned
};

class Driver {
 public:
  // A DOM document with its holder, both owned.
  class DocWrapper {
   public:
    // Takes the document and wraps it with XmlDocument_newFromDOM.
    explicit DocWrapper(DOM::Document* document);
    ~DocWrapper();
    DocWrapper(const DocWrapper&) = delete;
    DocWrapper& operator=(const DocWrapper&) = delete;
    XmlDocument* getXmlDocument() const { return xmlDoc; }

   private:
    XmlDocument* xmlDoc;       // owned
    DOM::Document* document;   // owned
  };

  // What ends the process when the publisher thread cannot be waited for.
  typedef void (*ExitHook)(int status);

  // Default wait for the publisher thread after the shim was shut down.
  static constexpr int kDefaultPublisherWaitMs = 30000;

  // Loads the library and creates the shim (runtime_error_code on failure,
  // see loadDriver), creates the publisher event (kem_error_code) and the
  // two processors. The tracer may be null.
  Driver(const char* moduleName, Connection& connection, Trace* tracer);
  // stop(), then releases the init and error documents, the shim, the
  // processors and the state (which is written once more), closes the
  // library and destroys the event.
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Runs the driver until it stops; false when starting failed (the
  // connection is then closed). Never throws.
  bool start(XmlDocument* init);
  // Tells the driver to stop: sets the shutting-down flag and queues a
  // local stop on the subscriber channel. Any thread.
  void stop();
  // Answers a schema request. Never throws.
  void getSchema(XmlDocument* init);

  bool isSubscriberThread() const;
  bool isPublisherThread() const;
  // start() is under way (from its call until it returns).
  bool isRunning() const { return running.load(); }

  // The stop of the loader: when the engine connection is open and a driver
  // runs, the driver is told to stop (it shuts the shim down and tells the
  // engine); otherwise the connection is closed, which releases a driver
  // thread waiting for the engine. driver may be null.
  static void stopOrClose(Connection& connection, Driver* driver);

  // Opens the library and calls its entry; the shim is the caller's and
  // driverHandle receives the library handle. Throws runtime_error_code;
  // on failure the library is closed and the handle cleared.
  static DriverShim* loadDriver(const char* moduleName, void*& driverHandle);
  static void unloadDriver(void* driverHandle);

  // Settings. The publisher wait (at least 1 ms) and the folder of the state
  // file (null or "" for the working folder) apply to this object; set them
  // before start() or getSchema().
  void setPublisherWaitMs(int milliseconds);
  int getPublisherWaitMs() const { return publisherWaitMs; }
  void setStateFolder(const char* folder);
  // The process-wide exit hook (null restores the default, which ends the
  // process at once without running destructors).
  static void setExitHook(ExitHook hook);

  // The two processors (owned by the Driver).
  XmlCommandProcessorImpl* getCommandProcessor() const { return commandProcessor; }
  XmlQueryProcessorImpl* getQueryProcessor() const { return queryProcessor; }
  // The driver state, null until the init document named the driver.
  DriverState* getDriverState() const { return driverState; }

  // Status documents. The level indexes "fatal", "error", "warning",
  // "success", "retry". Each throws the connection's errors.
  // An output document with one status element (logged), the state when
  // asked, sent with command.
  void replyStatus(int command, int level, const tustring& msg, bool sendState);
  // The same with an input document.
  void sendStatus(int command, int level, const tustring& msg, bool sendState);
  // A new input document with copies of every status element of replyDoc
  // (and the state when asked), sent as a publisher command; nothing for a
  // null replyDoc.
  void sendStatus(XmlDocument* replyDoc, bool sendState);
  // replyDoc as it is; with sendState a copy with the state; without a
  // document an empty output document (with the state when asked). A
  // document that cannot be read is not sent (runtime_error_code).
  // Every reply and status document also carries, once, a warning status
  // for a state that was too large to be saved.
  void sendReply(int channel, XmlDocument* replyDoc, bool sendState);
  // The fatal reply, while the connection is open: the error's document
  // with the state, else a fatal status with the error's text.
  void sendFatalReply(int channel, driver_fatal_error& e);

  // Logs the status elements of a shim result (all of them with logSuccess,
  // else those whose level is not "success"); the first "fatal" one throws
  // driver_fatal_error carrying the document. Null passes.
  void checkShimError(XmlDocument* resultDoc, bool logSuccess);
  // The same for a document from the engine; a fatal status throws
  // driver_fatal_error "Fatal error returned from Vantix".
  void checkRemoteError(XmlDocument* resultDoc, bool logSuccess);

 private:
  friend class XmlCommandProcessorImpl;
  friend class XmlQueryProcessorImpl;

  bool startDriver(XmlDocument* init);
  void getInitDocs(XmlDocument* init, DocWrapper*& driverInit, DocWrapper*& subscriberInit);
  void setDriverDn(XmlDocument* init);
  void resetDriverDn();
  void waitForPublisher();
  bool publisherRunning() const;
  static int publisherEntry(void* self);
  int startPublisher();
  int runPublisher();
  void registerObjectDn(XmlDocument* command);
  void unregisterObjectDn();
  // The next subscriber document: a stop kept by a failed query first.
  XmlDocument* nextSubscriberDocument(int& command);
  void keepStop(int command, XmlDocument* doc);
  bool stopKept() const { return keptStopCommand != 0; }
  void checkErrors(XmlDocument* resultDoc, bool logSuccess, const char* fatalText);
  // The state operations; nothing while the driver is unnamed.
  void getState(XmlDocument* initDoc);
  void setState(XmlDocument* doc);
  void writeState();
  void addState(DOM::Document* doc);
  // The warning of a state write refused for its size, once ("" when none),
  // and its status element appended to the first "output" or "input" of a
  // document about to be sent.
  tustring takeStateWarning();
  void addStateWarning(DOM::Document* doc, const tustring& warning);
  // A new output (or input) document with one status element (logged) and
  // the state when asked, sent with command.
  void sendNewStatus(bool output, int command, int level, const tustring& msg, bool sendState);

  // Releases a shim; what it throws is logged.
  static void destroyShim(DriverShim* shim) noexcept;
  void trace(const char* text, int level = 1) noexcept;
  void traceDocument(XmlDocument* doc, int level = 2) noexcept;
  // The "returned:" trace of a shim call, only above level 1.
  void traceResult(const char* text, XmlDocument* doc) noexcept;
  int traceLevel() noexcept;
  // Best-effort forms of the status documents, for error paths: a failure
  // to send is logged, never thrown.
  void replyStatusQuietly(int command, int level, const tustring& msg, bool sendState);
  void sendFatalReplyQuietly(int channel, driver_fatal_error& e);
  // The retry status "Internal error in remote loader" on the channel, while
  // the connection is open.
  void replyInternalError(int command);
  // From a catch block: logs the exception being handled and answers it on
  // the subscriber channel; context is the log text of an unknown failure.
  void replyFailure(const char* context, bool textAsStatus);

  Connection& connection;
  DriverState* driverState;                     // owned; null until the driver is named
  Trace* tracer;                                // not owned; may be null
  std::atomic<uint32_t> subscriberThreadId;     // thread running start()
  KemThread publisherThread;                    // none until the publisher was started
  std::atomic<uint32_t> publisherThreadId;
  KemEvent publisherStarted;                    // manual reset: publisher init finished
  bool publisherFatalError;                     // written before publisherStarted is set
  tustring publisherErrorMsg;
  DocWrapper* publisherErrorDoc;                // owned
  XmlCommandProcessorImpl* commandProcessor;    // owned
  XmlQueryProcessorImpl* queryProcessor;        // owned
  DriverShim* driverShim;                       // owned until destroy()
  LibraryHandle driverHandle;                   // the shim's library; closed after the shim
  SubscriptionShim* subscriptionShim;           // the shim's
  PublicationShim* publicationShim;             // the shim's
  bool calledDriverInit;                        // init succeeded, shutdown not yet called
  std::atomic<bool> shuttingDown;
  const QelDtd* qelDtd;
  DocWrapper* publisherInitDoc;                 // owned until the publisher used it

  std::atomic<bool> running;                    // start() is under way
  int keptStopCommand;                          // a stop a query received; 0 for none
  XmlDocument* keptStopDoc;                     // its document; owned
  int publisherWaitMs;
  tcstring stateFolder;                         // "" = working folder
  std::mutex stateWarningGate;                  // guards stateWarning (taken alone)
  tustring stateWarning;                        // a refused state write not yet reported
  static std::atomic<ExitHook> exitHook;
};

// Exported for loaded libraries: copies "/usr/" with its terminator into
// buffer (at least 6 bytes) and returns 1, whatever name is; 0 for a null
// buffer.
extern "C" int GetParam(const char* name, char* buffer);

#endif
