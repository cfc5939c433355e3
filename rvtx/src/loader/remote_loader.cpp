// The loader's life: construction, start, unload, the driver thread and the
// password handshake with the engine.
#include <unistd.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "loader/handshake.h"
#include "loader/loader_internal.h"
#include "platform/kem.h"
#include "rvtx/connection.h"
#include "rvtx/driver.h"
#include "rvtx/remote_loader.h"
#include "rvtx/socket_stream.h"
#include "rvtx/status_log.h"
#include "rvtx/stream_errors.h"
#include "rvtx/stream_interface.h"
#include "rvtx/trace_output.h"
#include "rvtx/watchdog.h"
#include "rvtx/wire_format.h"
#include "vantix/dom.h"
#include "vantix/qel_dtd.h"
#include "vantix/trace.h"
#include "vantix/vantix_factory.h"
#include "vantix/xml_document.h"
#include "vantix/yqz_util.h"

namespace {

// Runs a loader on two threads: the caller of start() checks passwords, port and driver module and
// then stays in the command loop, while the driver thread connects to the engine, logs it in and
// carries out the command it sends. The login has two parts, admitEngine() on the engine's own
// stream during connect(), then performHandshake() for the engine's verdict. The quit flag ends
// the driver thread's loop, and unload() sets it and breaks the waits. In this code driverGate
// guards the driver pointer and engineWait, and commandGate guards the command stream.
std::atomic<RemoteLoader*> theLoader{nullptr};

// _exit runs no atexit handlers and no static destructors, which matters because the driver thread
// is still running when start() calls this. The -1 that start() passes is seen by the parent
// process as 255.
void defaultExit(int status) { _exit(status); }
std::atomic<RemoteLoader::ExitHook> exitHook{nullptr};

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again. The empty check makes a second wipe of the same string harmless, which admitEngine()
// relies on.
void wipe(tcstring& s) {
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}

// Owns one XmlDocument and destroys it on reset or at the end of the scope. It must not be copied,
// since both copies would destroy the same document.
struct DocHolder {
  XmlDocument* doc = nullptr;
  ~DocHolder() { reset(); }
  void reset(XmlDocument* d = nullptr) {
    if (doc) XmlDocument_destroy(doc);
    doc = d;
  }
};

// An output document with one status element of level and msg, handed to
// send while it lives.
template <class Send>
void withStatusDocument(int level, const char* msg, Send send) {
  // The call returns the output element, not the document, so the tree is owned through
  // getOwnerDocument() and released with destroy() even when send throws.
  DOM::Element* output = QelDtd_newOutputDocument();
  if (!output) throw runtime_error_code("Unable to create status document");
  struct Release {
    void operator()(DOM::Document* d) const { d->destroy(); }
  };
  std::unique_ptr<DOM::Document, Release> dom(output->getOwnerDocument());
  tustring text(msg ? msg : "");
  QelDtd_addStatus(output, level, text.c_str(), nullptr);
  DocHolder doc;  // goes before the tree it holds
  // If no XmlDocument can be made from the tree, send is not called and the caller is not told.
  doc.reset(XmlDocument_newFromDOM(dom.get()));
  if (doc.doc) send(doc.doc);
}

}  // namespace

// The first part of the engine's login, for the connection: on the engine's
// own stream, before the connection's threads run (see connection.h).
class RemoteLoader::EngineGate : public Connection::Admission {
 public:
  // The gate keeps only a reference. driverStart() makes it on the stack for a single connect()
  // call, which the loader outlives.
  explicit EngineGate(RemoteLoader& l) : loader(l) {}
  bool admit(StreamInterface* stream, Connection::Candidate& candidate) override {
    return loader.admitEngine(stream, candidate);
  }
  // The same limit also arms the watchdog in performHandshake(), so each of the two login parts
  // gets the full time for itself.
  int admissionTimeMs() const override { return loader.handshakeTimeoutMs; }

 private:
  RemoteLoader& loader;
};

RemoteLoader* getLoader() { return theLoader.load(); }
// The pointer is stored without ownership: nothing here deletes the loader, and its destructor
// does not reset the pointer, so whoever sets it has to clear it in time.
void setLoader(RemoteLoader* loader) { theLoader.store(loader); }

void RemoteLoader::setExitHook(ExitHook hook) { exitHook.store(hook); }

// The format must hold exactly one %s, which receives the exception's text. That text is cut to
// 256 characters and the finished line to 1023, so no allocation is needed in this noexcept
// function.
void logExceptionWithContext(int level, runtime_error_code& e, const char* format) noexcept {
  char text[257];
  const char* what = e.what();
  std::snprintf(text, sizeof text, "%s", what ? what : "");
  char line[1024];
  std::snprintf(line, sizeof line, format, text);
  StatusLog::log(level, line);
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

RemoteLoader::RemoteLoader(const char* connectionString, int commandPortNumber, int traceLevel,
                           const char* traceFilename, const char* driverModuleName)
    : tracer(nullptr),
      commandPortNumber(commandPortNumber),
      commandPortVerified(false),
      traceFilename(traceFilename ? traceFilename : ""),
      traceLevel(traceLevel),
      connection(nullptr),
      commandStream(nullptr),
      driver(nullptr),
      quit(false),
      engineWait(false),
      driverThreadId(0),
      manageTraceOutput(true),
      traceOutputStarted(false),
      statusLogRegistered(false),
      driverThreadWaitMs(kDefaultDriverThreadWaitMs),
      commandClientTimeoutMs(kDefaultCommandClientTimeoutMs),
      handshakeTimeoutMs(kDefaultHandshakeTimeoutMs) {
  // Checked before the Connection is allocated: a constructor that throws runs no destructor, and
  // at this point there is nothing to free.
  if (!driverModuleName) throw runtime_error_code("Invalid argument: null driver module name");
  this->driverModuleName = driverModuleName;
  connection = new Connection(connectionString ? connectionString : "");
  StreamInterface_factoryInit();
}

// Tears down from the users to what they use: driver, driver thread, command stream, and the
// connection last. Inside this destructor the unload() call reaches RemoteLoader's own version,
// because the derived part is already gone.
RemoteLoader::~RemoteLoader() {
  // A driver thread that still runs (start did not get to wait for it) is
  // told to end before anything it uses goes.
  if (driverThread.running()) unload(nullptr);
  Driver* d = nullptr;
  {
    // The pointer is taken out under the gate and the driver stopped outside it, so another thread
    // sees either a live driver or null, and is not held up while stop() runs.
    std::lock_guard<std::mutex> lock(driverGate);
    d = driver;
    driver = nullptr;
  }
  if (d) {
    d->stop();
    delete d;
  }
  driverThread.reset();
  StreamInterface* s = nullptr;
  {
    std::lock_guard<std::mutex> lock(commandGate);
    s = commandStream;
    commandStream = nullptr;
  }
  StreamInterface_destroy(s);
  if (connection) connection->close();
  // The connection shares the tracer, so it has to let go of it before Trace_destroy.
  if (connection) connection->setTracer(nullptr);
  Trace_destroy(tracer);
  tracer = nullptr;
  if (traceOutputStarted) TraceOutput::cleanup();
  if (statusLogRegistered) StatusLog::unregisterThreadId(KEM_GetCurrentThreadID());
  delete connection;
}

// An empty connection string is reported as null, so callers have one case for "none given".
const char* RemoteLoader::getConnectionString() const {
  const char* s = connection->getString();
  return s && *s ? s : nullptr;
}

// This and the next two setters raise zero and negative values to 1 ms: -5 becomes 1, while 2500
// stays 2500.
void RemoteLoader::setDriverThreadWaitMs(int ms) { driverThreadWaitMs = ms > 0 ? ms : 1; }
void RemoteLoader::setCommandClientTimeoutMs(int ms) { commandClientTimeoutMs = ms > 0 ? ms : 1; }
void RemoteLoader::setHandshakeTimeoutMs(int ms) { handshakeTimeoutMs = ms > 0 ? ms : 1; }

// Does nothing when a tracer exists, so it may be called again. The connection is given the same
// tracer, which this loader goes on owning.
void RemoteLoader::createTracer() {
  if (tracer) return;
  tracer = Trace_new("Loader");
  connection->setTracer(tracer);
}

void RemoteLoader::trace(const char* text, int level) noexcept {
  if (tracer) tracer->trace(text, level);
}

// Without a tracer the level counts as 0, which makes driverStart() skip building its trace lines.
int RemoteLoader::tracerLevel() noexcept { return tracer ? tracer->getTraceLevel() : 0; }

// ---------------------------------------------------------------------------
// start and unload
// ---------------------------------------------------------------------------

// The first steps of start() on the calling thread: its status log name,
// the trace output when this loader manages it, the tracer.
void RemoteLoader::beginStart() {
  // registerThreadId throws when StatusLog::initialize() has not run, so that call has to come
  // before start().
  StatusLog::registerThreadId(KEM_GetCurrentThreadID(), "Loader");
  statusLogRegistered = true;
  if (manageTraceOutput && !traceOutputStarted) {
    // Set before initialize(), so the destructor runs the cleanup even if initialize() throws
    // halfway.
    traceOutputStarted = true;
    TraceOutput::initialize(traceLevel, traceFilename.empty() ? nullptr : traceFilename.c_str());
  }
  createTracer();
}

// Blocks the calling thread for the loader's whole life. Everything that can be checked early is
// checked before the driver thread exists, so such a failure reaches the caller as an exception
// with no thread to stop.
void RemoteLoader::start() {
  if (!ensurePasswords()) {
    tcstring problem;
    // A specific problem with the password file wins over the general text; null means there is
    // none to report.
    const char* why = passwordFileProblem(problem);
    throw runtime_error_code(why ? why : "Remote loader password and driver object password must be set");
  }
  beginStart();

  const char* connStr = connection->getString();
  if (SocketStream::specifiesSocketStream(connStr) && !SocketStream::specifiesSSL(connStr)) {
    // The handshake carries both passwords.
    StatusLog::log(2, "The connection to Vantix is not encrypted: passwords are sent in clear");
  }

  trace("Verifying command port...");
  if (!verifyCommandPort()) throw runtime_error_code("Command port is already in use");

  trace("Verifying driver can be loaded...");
  {
    // Built and destroyed at once, only to find out whether the module loads. An exception from it
    // leaves start() before the engine is contacted.
    Driver trial(driverModuleName.c_str(), *connection, tracer);
  }

  int rc = driverThread.start(&RemoteLoader::driverThreadEntry, this);
  if (rc != 0) throw kem_error_code(rc);

  // Runs on this thread; the wait for the driver thread begins once it returns.
  commandLoop();

  if (driverThread.running()) {
    trace("Waiting for driver thread to exit...");
    if (KEM_ThreadWait(driverThread.get(), driverThreadWaitMs) == KEM_ERR_TIMEOUT) {
      char line[128];
      // The wait is rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 1 ms
      // gives 1 rather than 0.
      std::snprintf(line, sizeof line, "Driver did not shutdown within %d seconds, exiting anyway.",
                    (driverThreadWaitMs + 999) / 1000);
      trace(line);
      unload(nullptr);
      // The thread still uses the driver, its library, the connection and
      // this object: destroying them under it would be worse than ending.
      StatusLog::log(0, line);
      ExitHook hook = exitHook.load();
      (hook ? hook : defaultExit)(-1);
      // A hook that returns (tests) gets a loader that is still whole.
      KEM_ThreadWait(driverThread.get(), -1);
    }
  }
  driverThread.reset();
}

// Asks both threads to end, and may run on either of them or on another. First it disconnects the
// command stream, then it stops the driver or closes the connection, and last it waits for the
// engine wait to end. The base version ignores the stream; Win32RemoteLoader uses it to decide.
void RemoteLoader::unload(StreamInterface* stream) {
  (void)stream;
  const uint32_t me = KEM_GetCurrentThreadID();
  {
    // The command loop's lobby asks for quit once it listens, so a
    // disconnect that comes before is not lost.
    std::lock_guard<std::mutex> lock(commandGate);
    quit.store(true);
    if (commandStream) commandStream->disconnect();
  }
  {
    std::unique_lock<std::mutex> lock(driverGate);
    quit.store(true);
    // Called with driverGate held: the driver thread takes the pointer out under the same gate
    // before it deletes the driver, so the driver cannot vanish during this call.
    Driver::stopOrClose(*connection, driver);
  }
  // No wake-up is lost, because quit was set under driverGate, the mutex with which
  // waitBeforeRedial() tests it.
  quitChanged.notify_all();
  // The driver thread calls unload() itself after a configuration error. It must not wait here for
  // a flag that only it clears.
  if (driverThreadId.load() != me) {
    // The same for the driver thread's wait for the engine.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(driverGate);
        if (!engineWait) break;
      }
      // Closed again in each round, since connect() may begin to listen only after an earlier
      // close. With 500 rounds of 10 ms the sleeping adds up to about 5 seconds, after which
      // unload() gives up.
      connection->close();
      KEM_Sleep(10);
    }
  }
}

// Testing quit and setting engineWait under one lock leaves no gap: either this sees quit and no
// wait begins, or unload() sees engineWait and keeps closing the connection until the wait ends.
bool RemoteLoader::beginEngineWait() {
  std::lock_guard<std::mutex> lock(driverGate);
  if (quit.load()) return false;
  engineWait = true;
  return true;
}

void RemoteLoader::endEngineWait() {
  std::lock_guard<std::mutex> lock(driverGate);
  engineWait = false;
}

// ---------------------------------------------------------------------------
// The driver thread
// ---------------------------------------------------------------------------

int RemoteLoader::driverThreadEntry(void* self) {
  RemoteLoader* loader = static_cast<RemoteLoader*>(self);
  // Last catch for what driverStart() lets through, such as a failed thread registration, so that
  // the unregistering below still happens.
  try {
    loader->driverStart();
  } catch (...) {
    StatusLog::log(1, "Exception in RemoteLoader::driverStart");
  }
  StatusLog::unregisterThreadId(KEM_GetCurrentThreadID());
  return 0;
}

// Replaces the driver. The old one is stopped and deleted before the new one is made, and the new
// one is published only when its state folder is set. If the constructor throws, driver stays
// null. Slow steps run outside driverGate, so unload() is not blocked by them.
void RemoteLoader::newDriver() {
  Driver* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(driverGate);
    old = driver;
    driver = nullptr;
  }
  if (old) {
    old->stop();
    delete old;
  }
  Driver* d = new Driver(driverModuleName.c_str(), *connection, tracer);
  if (!stateFolder.empty()) d->setStateFolder(stateFolder.c_str());
  std::lock_guard<std::mutex> lock(driverGate);
  driver = d;
}

void RemoteLoader::replyStatus(int command, int level, const char* msg) {
  withStatusDocument(level, msg, [&](XmlDocument* doc) { connection->send(command, doc); });
}

// Body of the driver thread. One round connects, logs the engine in, receives one command and acts
// on it, then closes the connection and removes the driver. The rounds go on until quit is set.
void RemoteLoader::driverStart() {
  driverThreadId.store(KEM_GetCurrentThreadID());
  StatusLog::registerThreadId(KEM_GetCurrentThreadID(), "Subscriber Channel");
  bool first = true;
  const bool dialing = dialsTheEngine();
  int redialMs = kFirstRedialWaitMs;
  while (!checkQuit()) {
    bool loggedIn = false;
    DocHolder doc;
    try {
      if (tracerLevel() > 0) {
        const char* connStr = connection->getString();
        if (first && (std::strstr(connStr, "rootfile") || std::strstr(connStr, "certfile"))) {
          trace("Initializing SSL encryption...");
        }
        first = false;
        char description[STREAM_DESCRIPTION_SIZE];
        description[0] = 0;
        connection->getDescription(description);
        // Ends the text by force, whatever getDescription() wrote, before it is used as a C
        // string.
        description[STREAM_DESCRIPTION_SIZE - 1] = 0;
        if (quit.load()) break;
        std::string line = std::string("Waiting for Vantix to connect on '") + description + "'...";
        trace(line.c_str());
      }
      if (!beginEngineWait()) break;
      bool admitted = false;
      try {
        EngineGate gate(*this);
        admitted = connection->connect(gate);
      } catch (...) {
        // engineWait has to be cleared on the failing path too: left set, it would keep unload()
        // in its loop for all 500 rounds.
        endEngineWait();
        throw;
      }
      endEngineWait();
      // connect() can return because unload() closed it, so quit is tested before the login goes
      // on.
      if (quit.load()) {
        connection->close();
        break;
      }
      if (!admitted || !performHandshake()) {
        connection->close();
        loggedIn = false;
        continue;
      }
      loggedIn = true;
      trace("Connected.");
      int command = 0;
      doc.reset(connection->receive(CONNECTION_SUBSCRIBER_CHANNEL, command));
      switch (command) {
        case CONNECTION_DRIVER_START: {
          newDriver();
          Driver* d;
          {
            std::lock_guard<std::mutex> lock(driverGate);
            d = driver;
          }
          // Only this thread replaces or deletes the driver.
          if (d) d->start(doc.doc);
          break;
        }
        case CONNECTION_DRIVER_GET_SCHEMA: {
          newDriver();
          Driver* d;
          {
            std::lock_guard<std::mutex> lock(driverGate);
            d = driver;
            driver = nullptr;
          }
          if (d) {
            d->getSchema(doc.doc);
            delete d;
          }
          break;
        }
        // The command starts at 0, so this is also the case when receive() came back without
        // setting one.
        case 0:
          trace("Listener closed.");
          break;
        case CONNECTION_LOCAL_STOP:
          break;
        default: {
          char line[96];
          std::snprintf(line, sizeof line, "Ignoring command %d, shutting down driver", command);
          StatusLog::log(2, line);
          // The engine gets an error status as its answer, so it is not left waiting for a reply
          // to a command this loader does not handle at this point.
          replyStatus(replyCommandFor(command), QEL_STATUS_ERROR,
                      "Ignoring command received out-of-sequence");
          break;
        }
      }
    } catch (connection_config_error& e) {
      // The more specific handlers stand first, because C++ takes the first one that matches. A
      // wrong configuration will not mend itself, so unload() sets quit and the loop ends. The
      // null stream gets past the service check in Win32RemoteLoader::unload().
      logExceptionWithContext(0, e, "Error initializing connection to Vantix: %s");
      unload(nullptr);
    } catch (connection_error_code& e) {
      // Before a login anyone can cause it (or the engine is down): said
      // once, then counted.
      if (!connection->wasInterrupted()) connection->reportBeforeLogin(1, e.what());
    } catch (runtime_error_code& e) {
      StatusLog::log(1, e);
    } catch (DOM::DOMException* e) {
      // DOM exceptions are thrown as pointers, and whoever catches one has to destroy it.
      if (e) e->destroy();
      StatusLog::log(1, "Exception in RemoteLoader::driverStart");
    } catch (...) {
      StatusLog::log(1, "Exception in RemoteLoader::driverStart");
    }
    // The cleanup has its own try block, so a failure while stopping one driver does not end the
    // thread.
    try {
      connection->close();
      doc.reset();
      Driver* d = nullptr;
      {
        std::lock_guard<std::mutex> lock(driverGate);
        d = driver;
        driver = nullptr;
      }
      if (d) {
        trace("Stopping driver");
        d->stop();
        delete d;
      }
      connection->close();
    } catch (...) {
      StatusLog::log(1, "Exception in RemoteLoader::driverStart");
    }
    // A loader that dials the engine waits before it dials again when the
    // cycle ended without a login: an engine that is down costs no CPU.
    // (A server goes back to listening at once: its engines come to it.)
    if (dialing && !loggedIn && !checkQuit()) {
      waitBeforeRedial(redialMs);
      // The wait doubles up to the limit: with a limit of 30000 ms, 8000 becomes 16000, and 20000
      // becomes 30000 instead of 40000.
      redialMs = redialMs * 2 < kMaxRedialWaitMs ? redialMs * 2 : kMaxRedialWaitMs;
    } else {
      redialMs = kFirstRedialWaitMs;
    }
  }
  // Tells unload() that no driver thread is left to be mistaken for the caller.
  driverThreadId.store(0);
}

// A connection string that does not specify a socket stream counts as dialing. A socket stream
// dials only when it names a hostname, and listens otherwise.
bool RemoteLoader::dialsTheEngine() const {
  const char* connStr = connection->getString();
  if (!SocketStream::specifiesSocketStream(connStr)) return true;
  char* host = StreamInterface::parseParm(connStr, "hostname");
  const bool client = host != nullptr;
  // parseParm() hands over an array the caller must free; only its presence matters here.
  delete[] host;
  return client;
}

// Sleeps between dials but returns early once quit is set. The predicate also covers a quit that
// came before the wait began, and spurious wake-ups.
void RemoteLoader::waitBeforeRedial(int milliseconds) {
  std::unique_lock<std::mutex> lock(driverGate);
  quitChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return quit.load(); });
}

// ---------------------------------------------------------------------------
// Handshake
// ---------------------------------------------------------------------------

// An error status on the engine's stream, for a request refused before the
// loader answered it.
void RemoteLoader::refuseOn(StreamInterface* stream, int command, const char* text) {
  withStatusDocument(QEL_STATUS_ERROR, text, [&](XmlDocument* doc) {
    Connection::writeMessage(stream, replyCommandFor(command), doc);
  });
}

// Checks the engine's request and password, claims the connection and sends the loader's answer.
// True means only that the answer was written; the engine's verdict comes in performHandshake().
// Failures are reported and turned into false, not thrown.
bool RemoteLoader::admitEngine(StreamInterface* stream, Connection::Candidate& candidate) {
  int command = 0;
  bool answered = false;
  try {
    trace("Authenticating with Vantix...", 4);
    SecureBytes loaderPassword;
    {
      DocHolder received;
      // The engine has proved nothing yet, so its message is read under the limit for
      // unauthenticated peers.
      received.reset(Connection::readMessage(stream, Connection::kUnauthenticatedLimit, command));
      if (received.doc) candidate.progressed();
      if (tracer && received.doc) tracer->trace(received.doc, 4);
      const char* refusal = handshake::checkRequest(
          command, received.doc ? received.doc->getDocument() : nullptr, loaderPassword);
      if (refusal) throw runtime_error_code(refusal);
    }
    // Points into loaderPassword, so both uses of it have to come before the clear() below.
    const char* lp = reinterpret_cast<const char*>(loaderPassword.data());
    if (!checkLoaderPassword(lp)) throw runtime_error_code(handshake::kInvalidPassword);
    // Another engine that knew the password may have been first.
    if (!candidate.claim()) return false;
    tcstring driverPassword = getDriverObjectPassword(lp);
    loaderPassword.clear();
    struct Wipe {
      tcstring& text;
      ~Wipe() { wipe(text); }
    } wipeDriverPassword{driverPassword};
    // The guard above wipes the driver password if this constructor throws. On the normal path the
    // explicit wipe right after it keeps the clear text in memory no longer than needed.
    handshake::Reply reply(reinterpret_cast<const unsigned char*>(driverPassword.data()),
                           driverPassword.size());
    wipe(driverPassword);
    DocHolder replyDoc;  // goes before the reply's tree
    replyDoc.reset(XmlDocument_newFromDOM(reply.document()));
    if (!replyDoc.doc) throw runtime_error_code("Unable to create handshake document");
    trace("Sending handshake document", 4);
    // Set before the write: if the write fails, part of the answer may already be out, and an
    // error status must not follow it.
    answered = true;
    Connection::writeMessage(stream, CONNECTION_HANDSHAKE, replyDoc.doc);
    return true;
  } catch (connection_error_code& e) {
    // The lobby dropped this engine (another won, or its time was up): no
    // failure of its own.
    if (!stream->wasInterrupted(e.getCode())) connection->reportBeforeLogin(1, e.what());
    return false;
  } catch (runtime_error_code& e) {
    const char* what = e.what();
    connection->reportBeforeLogin(1, what);
    // Nothing is answered when no document came, or once the loader sent
    // its own.
    if (!answered && command != 0 && stream->isConnected()) {
      try {
        refuseOn(stream, command, what);
      } catch (...) {
        // The engine is dropped anyway.
      }
    }
    return false;
  } catch (...) {
    reportLoginFailure();
    return false;
  }
}

// From a catch block: the failure of a login being handled, reported as one
// before login.
void RemoteLoader::reportLoginFailure() noexcept {
  try {
    throw;
  } catch (runtime_error_code& e) {
    connection->reportBeforeLogin(1, e.what());
  } catch (DOM::DOMException* e) {
    if (e) e->destroy();
    connection->reportBeforeLogin(1, "Exception in RemoteLoader::performHandshake");
  } catch (...) {
    connection->reportBeforeLogin(1, "Exception in RemoteLoader::performHandshake");
  }
}

// The second part of the login, once the connection's threads run: the
// engine's verdict on the loader's answer.
bool RemoteLoader::performHandshake() {
  // An engine that says nothing now is dropped in time.
  Watchdog watchdog(handshakeTimeoutMs, [this] { connection->close(); });
  try {
    int command = 0;
    DocHolder received;
    received.reset(connection->receive(CONNECTION_SUBSCRIBER_CHANNEL, command));
    if (tracer && received.doc) tracer->trace(received.doc, 4);
    tustring verdict;
    if (!handshake::checkResponse(command, received.doc ? received.doc->getDocument() : nullptr,
                                  verdict)) {
      throw runtime_error_code(verdict.c_str());
    }
    // Cancelled first and asked second: in the other order the watchdog could fire just after the
    // check, and a closed connection would pass as logged in.
    watchdog.cancel();
    if (watchdog.fired()) throw runtime_error_code(handshake::kNoResponse);
    connection->setAuthenticated(true);
    return true;
  } catch (...) {
    reportLoginFailure();
    return false;
  }
}

// ---------------------------------------------------------------------------
// Win32RemoteLoader
// ---------------------------------------------------------------------------

Win32RemoteLoader::Win32RemoteLoader(const char* connectionString, int commandPortNumber,
                                     int traceLevel, const char* traceFilename,
                                     const char* driverModuleName)
    : RemoteLoader(connectionString, commandPortNumber, traceLevel, traceFilename,
                   driverModuleName),
      asService(false) {}

Win32RemoteLoader::~Win32RemoteLoader() {}

const RemoteLoader::CommandEntry* Win32RemoteLoader::getCommandTable() const {
  return commandTable;
}

// A service refuses only requests that carry a stream. The loader's own calls pass null and go
// through, so errors and shutdown still end it.
void Win32RemoteLoader::unload(StreamInterface* stream) {
  if (asService && stream) {
    trace("This instance is running as a service. Use the service control manager to unload this "
          "instance.");
    return;
  }
  RemoteLoader::unload(stream);
}
