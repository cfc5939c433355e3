// The loader's life: construction, start, unload, the driver thread and the
// password handshake with the engine.
#include <unistd.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
#include "rvtx/wire_format.h"
#include "vantix/dom.h"
#include "vantix/qel_dtd.h"
#include "vantix/trace.h"
#include "vantix/vantix_factory.h"
#include "vantix/xml_document.h"
#include "vantix/yqz_util.h"

namespace {

std::atomic<RemoteLoader*> theLoader{nullptr};

void defaultExit(int status) { _exit(status); }
std::atomic<RemoteLoader::ExitHook> exitHook{nullptr};

// 16-bit text of an ASCII literal.
tustring wide(const char* text) { return tustring(text); }

// UTF-8 bytes of 16-bit text; surrogate pairs become one character, a lone
// surrogate U+FFFD.
void toUtf8(const unsigned short* text, size_t length, SecureBytes& out) {
  SecureBytes buf(length * 3 + 1);
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    unsigned char* p = buf.data() + n;
    if (c < 0x80) {
      p[0] = static_cast<unsigned char>(c);
      n += 1;
    } else if (c < 0x800) {
      p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n += 2;
    } else if (c < 0x10000) {
      p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n += 3;
    } else {
      // Four bytes replace the two units: fits the three bytes per unit.
      p[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n += 4;
    }
  }
  buf.data()[n] = 0;
  out = SecureBytes(buf.data(), n + 1);  // with the terminator
}

// 16-bit text of UTF-8 bytes; a byte that does not start a valid sequence
// stands for itself.
void fromUtf8(const unsigned char* s, size_t length, std::vector<unsigned short>& out) {
  // Every byte gives at most one unit (four bytes give two).
  out.assign(length + 1, 0);
  size_t n = 0;
  size_t i = 0;
  while (i < length) {
    uint32_t c = s[i];
    const size_t extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? (c < 0xF0 ? 2 : 0)
                         : c >= 0xC2 ? 1 : 0;
    bool valid = extra > 0 && i + extra < length;
    for (size_t k = 1; valid && k <= extra; ++k) valid = (s[i + k] & 0xC0) == 0x80;
    if (!valid) {
      out[n++] = static_cast<unsigned short>(c);
      ++i;
      continue;
    }
    c &= extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
    for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    i += extra + 1;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      out[n++] = static_cast<unsigned short>(0xD800 | ((c - 0x10000) >> 10));
      out[n++] = static_cast<unsigned short>(0xDC00 | ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<unsigned short>(c <= 0xFFFF ? c : 0xFFFD);
    }
  }
  out.resize(n + 1);
  out[n] = 0;
}

void wipe(std::vector<unsigned short>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size() * sizeof(unsigned short));
  v.clear();
}

void wipe(tcstring& s) {
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}

// Overwrites the value of a text node in place: the node's own storage,
// which nothing else shares.
void wipeNodeValue(DOM::Node* node) {
  if (!node) return;
  const unicode* v = node->getNodeValue();
  if (!v) return;
  size_t n = 0;
  while (v[n]) ++n;
  if (n) OPENSSL_cleanse(const_cast<unicode*>(v), n * sizeof(unicode));
}

// The first element named name at or below node, in document order.
DOM::Element* findElement(DOM::Node* node, const unsigned short* name) {
  if (!node) return nullptr;
  DOM::Node* n = node;
  while (n) {
    if (n->getNodeType() == DOM::ELEMENT_NODE) {
      const unicode* tag = n->getNodeName();
      size_t i = 0;
      while (tag && tag[i] && name[i] && tag[i] == name[i]) ++i;
      if (tag && tag[i] == 0 && name[i] == 0) return static_cast<DOM::Element*>(n);
    }
    if (n->getFirstChild()) {
      n = n->getFirstChild();
      continue;
    }
    while (n && n != node && !n->getNextSibling()) n = n->getParentNode();
    if (!n || n == node) break;
    n = n->getNextSibling();
  }
  return nullptr;
}

bool sameText(const unicode* a, const char* b) {
  if (!a) return false;
  size_t i = 0;
  for (; b[i]; ++i) {
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  }
  return a[i] == 0;
}

struct DocHolder {
  XmlDocument* doc = nullptr;
  ~DocHolder() { reset(); }
  void reset(XmlDocument* d = nullptr) {
    if (doc) XmlDocument_destroy(doc);
    doc = d;
  }
};

}  // namespace

RemoteLoader* getLoader() { return theLoader.load(); }
void setLoader(RemoteLoader* loader) { theLoader.store(loader); }

void RemoteLoader::setExitHook(ExitHook hook) { exitHook.store(hook); }

void logExceptionWithContext(int level, runtime_error_code& e, const char* format) {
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
      driverThread(nullptr),
      driver(nullptr),
      quit(false),
      inAccept(false),
      commandThreadId(0),
      engineWait(false),
      driverThreadId(0),
      manageTraceOutput(true),
      traceOutputStarted(false),
      statusLogRegistered(false),
      driverThreadWaitMs(kDefaultDriverThreadWaitMs),
      commandClientTimeoutMs(kDefaultCommandClientTimeoutMs),
      handshakeTimeoutMs(kDefaultHandshakeTimeoutMs) {
  if (!driverModuleName) throw runtime_error_code("Invalid argument: null driver module name");
  this->driverModuleName = driverModuleName;
  connection = new Connection(connectionString ? connectionString : "");
  StreamInterface_factoryInit();
}

RemoteLoader::~RemoteLoader() {
  // A driver thread that still runs (start did not get to wait for it) is
  // told to end before anything it uses goes.
  if (driverThread && KEM_ThreadWait(driverThread, 0) == KEM_ERR_TIMEOUT) unload(nullptr);
  Driver* d = nullptr;
  {
    std::lock_guard<std::mutex> lock(driverGate);
    d = driver;
    driver = nullptr;
  }
  if (d) {
    d->stop();
    delete d;
  }
  if (driverThread) KEM_ThreadDestroy(&driverThread);
  StreamInterface* s = nullptr;
  {
    std::lock_guard<std::mutex> lock(commandGate);
    s = commandStream;
    commandStream = nullptr;
  }
  if (s) s->destroy();
  if (connection) connection->close();
  if (connection) connection->setTracer(nullptr);
  Trace_destroy(tracer);
  tracer = nullptr;
  if (traceOutputStarted) TraceOutput::cleanup();
  if (statusLogRegistered) StatusLog::unregisterThreadId(KEM_GetCurrentThreadID());
  delete connection;
}

const char* RemoteLoader::getConnectionString() const {
  const char* s = connection->getString();
  return s && *s ? s : nullptr;
}

void RemoteLoader::setDriverThreadWaitMs(int ms) { driverThreadWaitMs = ms > 0 ? ms : 1; }
void RemoteLoader::setCommandClientTimeoutMs(int ms) { commandClientTimeoutMs = ms > 0 ? ms : 1; }
void RemoteLoader::setHandshakeTimeoutMs(int ms) { handshakeTimeoutMs = ms > 0 ? ms : 1; }

void RemoteLoader::createTracer() {
  if (tracer) return;
  tracer = Trace_new("Loader");
  connection->setTracer(tracer);
}

void RemoteLoader::trace(const char* text, int level) {
  if (tracer) tracer->trace(text, level);
}

int RemoteLoader::tracerLevel() { return tracer ? tracer->getTraceLevel() : 0; }

// ---------------------------------------------------------------------------
// start and unload
// ---------------------------------------------------------------------------

// The first steps of start() on the calling thread: its status log name,
// the trace output when this loader manages it, the tracer.
void RemoteLoader::beginStart() {
  StatusLog::registerThreadId(KEM_GetCurrentThreadID(), "Loader");
  statusLogRegistered = true;
  if (manageTraceOutput && !traceOutputStarted) {
    traceOutputStarted = true;
    TraceOutput::initialize(traceLevel, traceFilename.empty() ? nullptr : traceFilename.c_str());
  }
  createTracer();
}

void RemoteLoader::start() {
  if (!ensurePasswords()) {
    throw runtime_error_code("Remote loader password and driver object password must be set");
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
    Driver trial(driverModuleName.c_str(), *connection, tracer);
  }

  int rc = KEM_ThreadCreate(&RemoteLoader::driverThreadEntry, this, 0, &driverThread);
  if (rc != 0) {
    driverThread = nullptr;
    throw kem_error_code(rc);
  }

  commandLoop();

  if (KEM_ThreadWait(driverThread, 0) == KEM_ERR_TIMEOUT) {
    trace("Waiting for driver thread to exit...");
    if (KEM_ThreadWait(driverThread, driverThreadWaitMs) == KEM_ERR_TIMEOUT) {
      char line[128];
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
      KEM_ThreadWait(driverThread, -1);
    }
  }
  KEM_ThreadDestroy(&driverThread);
}

void RemoteLoader::unload(StreamInterface* stream) {
  (void)stream;
  const uint32_t me = KEM_GetCurrentThreadID();
  {
    std::unique_lock<std::mutex> lock(commandGate);
    quit.store(true);
    if (commandStream) commandStream->disconnect();
    // An accept that began after that disconnect would not see it: wake it
    // until the loop has left it.
    if (commandThreadId != me) {
      for (int i = 0; i < 500 && inAccept && commandStream; ++i) {
        commandStream->disconnect();
        commandChanged.wait_for(lock, std::chrono::milliseconds(10));
      }
    }
  }
  {
    std::unique_lock<std::mutex> lock(driverGate);
    quit.store(true);
    Driver::stopOrClose(*connection, driver);
  }
  if (driverThreadId.load() != me) {
    // The same for the driver thread's wait for the engine.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(driverGate);
        if (!engineWait) break;
      }
      connection->close();
      KEM_Sleep(10);
    }
  }
}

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
  try {
    loader->driverStart();
  } catch (...) {
    StatusLog::log(1, "Exception in RemoteLoader::driverStart");
  }
  StatusLog::unregisterThreadId(KEM_GetCurrentThreadID());
  return 0;
}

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
  DOM::Element* output = QelDtd_newOutputDocument();
  if (!output) throw runtime_error_code("Unable to create status document");
  DOM::Document* dom = output->getOwnerDocument();
  tustring text(msg ? msg : "");
  QelDtd_addStatus(output, level, text.c_str(), nullptr);
  XmlDocument* doc = XmlDocument_newFromDOM(dom);
  try {
    if (doc) connection->send(command, doc);
  } catch (...) {
    XmlDocument_destroy(doc);
    dom->destroy();
    throw;
  }
  XmlDocument_destroy(doc);
  dom->destroy();
}

void RemoteLoader::driverStart() {
  driverThreadId.store(KEM_GetCurrentThreadID());
  StatusLog::registerThreadId(KEM_GetCurrentThreadID(), "Subscriber Channel");
  bool first = true;
  while (!checkQuit()) {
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
        description[STREAM_DESCRIPTION_SIZE - 1] = 0;
        if (quit.load()) break;
        std::string line = std::string("Waiting for Vantix to connect on '") + description + "'...";
        trace(line.c_str());
      }
      if (!beginEngineWait()) break;
      try {
        connection->connect();
      } catch (...) {
        endEngineWait();
        throw;
      }
      endEngineWait();
      if (quit.load()) {
        connection->close();
        break;
      }
      if (!performHandshake()) {
        connection->close();
        continue;
      }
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
        case 0:
          trace("Listener closed.");
          break;
        case CONNECTION_LOCAL_STOP:
          break;
        default: {
          char line[96];
          std::snprintf(line, sizeof line, "Ignoring command %d, shutting down driver", command);
          StatusLog::log(2, line);
          replyStatus(replyCommandFor(command), QEL_STATUS_ERROR,
                      "Ignoring command received out-of-sequence");
          break;
        }
      }
    } catch (connection_config_error& e) {
      logExceptionWithContext(0, e, "Error initializing connection to Vantix: %s");
      unload(nullptr);
    } catch (connection_error_code& e) {
      if (!connection->wasInterrupted()) StatusLog::log(1, e);
    } catch (runtime_error_code& e) {
      StatusLog::log(1, e);
    } catch (DOM::DOMException* e) {
      if (e) e->destroy();
      StatusLog::log(1, "Exception in RemoteLoader::driverStart");
    } catch (...) {
      StatusLog::log(1, "Exception in RemoteLoader::driverStart");
    }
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
  }
  driverThreadId.store(0);
}

// ---------------------------------------------------------------------------
// Handshake
// ---------------------------------------------------------------------------

bool RemoteLoader::performHandshake() {
  trace("Authenticating with Vantix...", 4);
  // An engine that connects and then says nothing is dropped in time.
  loader::Watchdog watchdog(handshakeTimeoutMs, [this] { connection->close(); });
  int command = 0;
  bool sentOwn = false;
  DocHolder received;
  try {
    received.reset(connection->receive(CONNECTION_SUBSCRIBER_CHANNEL, command));
    if (tracer && received.doc) tracer->trace(received.doc, 4);
    if (command != CONNECTION_HANDSHAKE) {
      throw runtime_error_code("Authentication handshake failed: Wrong command type");
    }
    DOM::Document* dom = received.doc ? received.doc->getDocument() : nullptr;
    DOM::Element* handshake = findElement(dom, wide("handshake").c_str());
    if (!handshake) throw runtime_error_code("Authentication handshake failed: Invalid handshake document");
    if (!sameText(handshake->getAttribute(wide("version").c_str()), "1.0")) {
      throw runtime_error_code("Authentication handshake failed: Invalid handshake version");
    }
    DOM::Element* password = findElement(handshake, wide("password").c_str());
    DOM::Node* passwordText = password ? password->getFirstChild() : nullptr;
    if (passwordText && passwordText->getNodeType() != DOM::TEXT_NODE &&
        passwordText->getNodeType() != DOM::CDATA_SECTION_NODE) {
      passwordText = nullptr;
    }
    if (!password || !passwordText || !passwordText->getNodeValue()) {
      throw runtime_error_code("Authentication handshake failed: Missing password");
    }
    SecureBytes loaderPassword;
    {
      const unicode* v = passwordText->getNodeValue();
      size_t n = 0;
      while (n < kMaxHandshakeText && v[n]) ++n;
      std::vector<unsigned short> units(v, v + n);
      wipeNodeValue(passwordText);
      received.reset();
      toUtf8(units.data(), units.size(), loaderPassword);
      wipe(units);
    }
    const char* lp = reinterpret_cast<const char*>(loaderPassword.data());
    if (!checkLoaderPassword(lp)) {
      throw runtime_error_code(
          "Authentication handshake failed: Received invalid remote loader password");
    }
    tcstring driverPassword = getDriverObjectPassword(lp);
    loaderPassword.clear();

    // The reply: <handshake version="1.0"><password>...</password></handshake>
    DOM::Document* reply = Document_new();
    if (!reply) {
      wipe(driverPassword);
      throw runtime_error_code("Unable to create handshake document");
    }
    DOM::Node* textNode = nullptr;
    XmlDocument* replyDoc = nullptr;
    try {
      DOM::Element* root = reply->createElement(wide("handshake").c_str());
      if (root) reply->appendChild(root);
      if (root) root->setAttribute(wide("version").c_str(), wide("1.0").c_str());
      DOM::Element* pw = root ? reply->createElement(wide("password").c_str()) : nullptr;
      if (pw) root->appendChild(pw);
      std::vector<unsigned short> units;
      fromUtf8(reinterpret_cast<const unsigned char*>(driverPassword.data()), driverPassword.size(),
               units);
      wipe(driverPassword);
      if (pw) {
        textNode = reply->createTextNode(units.data(), 0, static_cast<int>(units.size() - 1));
        if (textNode) pw->appendChild(textNode);
      }
      wipe(units);
      if (!root || !pw || !textNode) throw runtime_error_code("Unable to create handshake document");
      replyDoc = XmlDocument_newFromDOM(reply);
      if (!replyDoc) throw runtime_error_code("Unable to create handshake document");
      trace("Sending handshake document", 4);
      sentOwn = true;
      connection->send(CONNECTION_HANDSHAKE, replyDoc);
    } catch (...) {
      wipe(driverPassword);
      wipeNodeValue(textNode);
      XmlDocument_destroy(replyDoc);
      reply->destroy();
      throw;
    }
    wipeNodeValue(textNode);
    XmlDocument_destroy(replyDoc);
    reply->destroy();

    received.reset(connection->receive(CONNECTION_SUBSCRIBER_CHANNEL, command));
    if (tracer && received.doc) tracer->trace(received.doc, 4);
    if (!received.doc || command == 0) {
      throw runtime_error_code("Authentication handshake failed: No response to handshake document");
    }
    DOM::Element* status = findElement(received.doc->getDocument(), wide("status").c_str());
    if (!status) {
      throw runtime_error_code("Authentication handshake failed: Invalid response to handshake document");
    }
    if (sameText(status->getAttribute(wide("level").c_str()), "success")) {
      watchdog.cancel();
      if (watchdog.fired()) {
        throw runtime_error_code("Authentication handshake failed: No response to handshake document");
      }
      lastHandshakeStatus.clear();
      connection->setAuthenticated(true);
      return true;
    }
    tustring text;
    getDeepTextValue(status, text);
    if (text.size() > kMaxHandshakeText) text.resize(kMaxHandshakeText);
    throw runtime_error_code(text.c_str());
  } catch (runtime_error_code& e) {
    const char* what = e.what();
    trace(what, 4);
    tustring text(what);
    if (lastHandshakeStatus.empty() || lastHandshakeStatus != text) {
      StatusLog::log(1, what);
      lastHandshakeStatus = text;
    }
    // Nothing is answered when no document came (the connection closed, or
    // the engine took too long and is being dropped).
    if (!sentOwn && command != 0 && !watchdog.fired() && connection->isOpen()) {
      try {
        replyStatus(replyCommandFor(command), QEL_STATUS_ERROR, what);
      } catch (...) {
      }
    }
    return false;
  } catch (DOM::DOMException* e) {
    if (e) e->destroy();
    return false;
  } catch (...) {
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

void Win32RemoteLoader::unload(StreamInterface* stream) {
  if (asService && stream) {
    trace("This instance is running as a service. Use the service control manager to unload this "
          "instance.");
    return;
  }
  RemoteLoader::unload(stream);
}
