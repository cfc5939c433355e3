// Connection: the engine connection's stream, its receiver and monitor
// threads, sending, and the hand-over of decoded documents to the queues.
#include "rvtx/connection.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>
#include <new>

#include "rvtx/lmutex_hold.h"
#include "rvtx/server_lobby.h"
#include "rvtx/socket_stream.h"
#include "rvtx/status_log.h"
#include "rvtx/stream_errors.h"
#include "rvtx/stream_interface.h"
#include "rvtx/watchdog.h"
#include "vantix/dom_impl.h"
#include "vantix/error_code.h"
#include "vantix/sax_to_dom.h"
#include "vantix/trace.h"
#include "vantix/xml_document.h"

namespace {

// Status levels of the status log.
const int kLevelWarning = 2;

// A holder that owns the DOM tree decoded from a message, so that whoever
// receives the document releases the tree with the holder.
class ReceivedDocument : public XmlDocumentImpl {
 public:
  explicit ReceivedDocument(DOM::Document* document) : XmlDocumentImpl(document) {
    weOwnDocument = true;
  }
};

void logWarning(const char* text) { StatusLog::log(kLevelWarning, text); }

// The count of a failure before login that came again (a warning: traced,
// not written to the log file, whose entries stay one per failure).
std::string repeatedText(unsigned times) {
  return "The last failure before login came " + std::to_string(times) + " more time" +
         (times == 1 ? "" : "s");
}

// A thread whose name cannot be registered logs without one.
void registerThread(const char* name) {
  try {
    StatusLog::registerThreadId(KEM_GetCurrentThreadID(), name);
  } catch (runtime_error_code& e) {
    StatusLog::log(kLevelWarning, e);
  }
}

void unregisterThread() { StatusLog::unregisterThreadId(KEM_GetCurrentThreadID()); }

// Milliseconds on a steady clock: the time a read has waited must not jump
// with the time of day.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Marks the receiver as waiting for bytes since now, for its scope (the
// monitor sends keep-alives meanwhile).
class Receiving {
 public:
  Receiving(std::atomic<bool>& flag, std::atomic<int64_t>& since) : flag_(flag) {
    since.store(nowMs());
    flag_.store(true);
  }
  ~Receiving() { flag_.store(false); }
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Timestamp
// ---------------------------------------------------------------------------

Timestamp Timestamp::now() {
  uint32_t s = 0, ms = 0;
  KEM_HiResTime(&s, &ms);
  Timestamp t;
  t.seconds = static_cast<time_t>(s);
  t.milliseconds = static_cast<int32_t>(ms);
  return t;
}

Timestamp Timestamp::operator-(const Timestamp& other) const {
  Timestamp t;
  t.seconds = seconds - other.seconds;
  t.milliseconds = milliseconds - other.milliseconds;
  if (t.milliseconds < 0) {
    t.milliseconds += 1000;
    t.seconds -= 1;
  }
  return t;
}

Timestamp Timestamp::operator+(const Timestamp& other) const {
  Timestamp t;
  t.seconds = seconds + other.seconds;
  t.milliseconds = milliseconds + other.milliseconds;
  if (t.milliseconds >= 1000) {
    t.milliseconds -= 1000;
    t.seconds += 1;
  }
  return t;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Connection::Connection(const char* givenString)
    : receiveThreadId(0),
      monitorThreadId(0),
      stream(nullptr),
      inSend(false),
      monitorEvent(true, false),
      inReceive(false),
      interrupted(false),
      receiveStartTime(nowMs()),
      tracer(nullptr),
      streamCount(0),
      authenticated(false),
      verdictEvent(true, false),
      delivered(0),
      keepAliveMs(kDefaultKeepAliveMs),
      connecting(false),
      closeRequested(false),
      lastReportLevel(0),
      lastReportAt(0),
      repeats(0),
      windowStart(0),
      windowReports(0),
      windowDropped(0),
      liveThreads(0),
      session(0),
      endedSession(0) {
  const char* given = givenString ? givenString : "";
  if (SocketStream::specifiesSSL(given) && !strstr(given, "sslmode")) {
    connectionString = std::string("sslmode=client ") + given;
  } else {
    connectionString = given;
  }
}

Connection::~Connection() {
  try {
    close();
  } catch (...) {
  }
  reapThreads();
  try {
    destroyStream();
  } catch (...) {
  }
  // The gates, the events and the queues (with their documents) go as
  // members.
}

void Connection::setTracer(Trace* t) { tracer.store(t); }

void Connection::setKeepAliveInterval(int milliseconds) {
  keepAliveMs.store(milliseconds > 0 ? milliseconds : 1);
}

void Connection::setAuthenticated(bool on) {
  authenticated.store(on);
  if (on) {
    KEM_EventSet(verdictEvent.get());
    reportsAfterLogin();
  }
}

void Connection::reportBeforeLogin(int level, const char* text) noexcept {
  if (!text) return;
  try {
    std::vector<std::pair<int, std::string>> out;
    {
      std::lock_guard<std::mutex> g(reportGate);
      const uint64_t now = static_cast<uint64_t>(nowMs());
      if (now - windowStart >= kReportWindowMs) {
        if (windowDropped > 0) {
          out.emplace_back(kLevelWarning, std::to_string(windowDropped) +
                                              " more failures before login were not reported");
        }
        windowStart = now;
        windowReports = 0;
        windowDropped = 0;
      }
      if (level == lastReportLevel && lastReport == text && now - lastReportAt < kReportWindowMs) {
        ++repeats;
      } else {
        if (repeats > 0) {
          out.emplace_back(kLevelWarning, repeatedText(repeats));
          repeats = 0;
        }
        if (windowReports >= kMaxReportsBeforeLogin) {
          if (windowDropped++ == 0) {
            out.emplace_back(kLevelWarning, "Further failures before login are not reported for a while");
          }
          lastReport.clear();
        } else {
          ++windowReports;
          lastReport = text;
          lastReportLevel = level;
          lastReportAt = now;
          out.emplace_back(level, text);
        }
      }
    }
    for (const auto& report : out) StatusLog::log(report.first, report.second.c_str());
  } catch (...) {
    StatusLog::log(level, text);
  }
}

// The count of a failure repeated before a login that succeeded; the next
// failure is reported anew.
void Connection::reportsAfterLogin() noexcept {
  try {
    std::string pending;
    {
      std::lock_guard<std::mutex> g(reportGate);
      if (repeats > 0) pending = repeatedText(repeats);
      repeats = 0;
      lastReport.clear();
    }
    if (!pending.empty()) StatusLog::log(kLevelWarning, pending.c_str());
  } catch (...) {
  }
}

void Connection::trace(const char* text, int level) noexcept {
  Trace* t = tracer.load();
  if (t) t->trace(text, level);
}

bool Connection::isReceiveThread() const {
  uint32_t id = receiveThreadId.load();
  return id != 0 && id == KEM_GetCurrentThreadID();
}

// ---------------------------------------------------------------------------
// The stream
// ---------------------------------------------------------------------------

void Connection::initStream() {
  LMutexHold closing(closeGate.get());
  if (stream.load()) return;
  StreamInterface* s = StreamInterface_factory(connectionString.c_str());
  {
    LMutexHold g(streamGate.get());
    stream.store(s);
  }
  // A stream whose init failed stays until the next connect replaces it, so
  // that its error text can be read.
  StreamInterface_checkError(s->init(connectionString.c_str()), s);
}

void Connection::destroyStream() {
  LMutexHold closing(closeGate.get());
  StreamInterface* s = nullptr;
  {
    LMutexHold g(streamGate.get());
    if (streamCount == 0) s = stream.exchange(nullptr);
  }
  StreamInterface_destroy(s);
}

// The stream, counted as in use until decStreamCount; null when there is
// none (nothing is counted then).
StreamInterface* Connection::useStream() {
  LMutexHold g(streamGate.get());
  StreamInterface* s = stream.load();
  if (s) ++streamCount;
  return s;
}

void Connection::incStreamCount() {
  LMutexHold g(streamGate.get());
  ++streamCount;
}

void Connection::decStreamCount() {
  LMutexHold g(streamGate.get());
  --streamCount;
}

int Connection::getStreamCount() {
  LMutexHold g(streamGate.get());
  return streamCount;
}

bool Connection::isOpen() {
  LMutexHold g(streamGate.get());
  StreamInterface* s = stream.load();
  return s && s->isConnected();
}

char* Connection::getDescription(char* buffer) {
  if (!buffer) return buffer;
  initStream();
  LMutexHold closing(closeGate.get());
  StreamInterface* s = stream.load();
  if (s) {
    s->getDescription(buffer);
  } else {
    buffer[0] = 0;
  }
  return buffer;
}

// ---------------------------------------------------------------------------
// connect and close
// ---------------------------------------------------------------------------

void Connection::connect() { connectWith(nullptr); }

bool Connection::connect(Admission& admission) { return connectWith(&admission); }

namespace {

// The candidate of a stream that is served alone: always admitted.
class OnlyCandidate : public Connection::Candidate {
 public:
  void progressed() override {}
  bool claim() override { return true; }
};

// A candidate of the lobby.
class LobbyCandidate : public Connection::Candidate {
 public:
  LobbyCandidate(ServerLobby& l, ServerLobby::Peer& p) : lobby(l), peer(p) {}
  void progressed() override { lobby.progressed(peer); }
  bool claim() override { return lobby.claim(peer); }

 private:
  ServerLobby& lobby;
  ServerLobby::Peer& peer;
};

}  // namespace

// The admission of the one engine of a stream that is not a TCP server,
// within its time limit.
bool Connection::admitOne(StreamInterface* s, Admission& admission) {
  Watchdog watchdog(admission.admissionTimeMs(), [s] { s->disconnect(); });
  OnlyCandidate only;
  const bool admitted = admission.admit(s, only);
  watchdog.cancel();
  return admitted && !watchdog.fired();
}

// Serves every engine that connects until one is admitted (or close()
// stops it); the admitted engine's stream, or null.
StreamInterface* Connection::admitFromLobby(SocketStream* listening, Admission& admission) {
  ServerLobby lobby(listening, connectionString.c_str(), admission.admissionTimeMs());
  int listenError = 0;
  StreamInterface* won = lobby.run(
      [&](StreamInterface* peer, int adopted, ServerLobby::Peer& p) {
        if (adopted != 0) {
          // The TLS handshake failed (or the lobby dropped the engine).
          try {
            StreamInterface_checkError(adopted, peer);
          } catch (runtime_error_code& e) {
            if (!peer->wasInterrupted(adopted)) reportBeforeLogin(1, e.what());
          }
          return ServerLobby::kDone;
        }
        LobbyCandidate candidate(lobby, p);
        return admission.admit(peer, candidate) ? ServerLobby::kWon : ServerLobby::kDone;
      },
      [this] { return closeRequested.load(); }, listenError);
  if (listenError != 0) StreamInterface_checkError(listenError, listening);
  return won;
}

bool Connection::connectWith(Admission* admission) {
  // A close() from another thread while this runs makes it fail as
  // interrupted, also when the close comes before the stream waits.
  closeRequested.store(false);
  connecting.store(true);
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{connecting};

  waitOnClose();
  reapThreads();
  destroyStream();
  subscriberQueue.reset();
  publisherQueue.reset();
  interrupted.store(false);
  authenticated.store(false);
  delivered.store(0);
  KEM_EventReset(verdictEvent.get());

  initStream();
  {
    LMutexHold closing(closeGate.get());
    StreamInterface* s = stream.load();
    if (!s || closeRequested.load()) {
      interrupted.store(true);
      throw connection_error_code(0, "Connection::connect() interrupted by close()");
    }
    SocketStream* listening = admission ? dynamic_cast<SocketStream*>(s) : nullptr;
    if (listening && listening->isServer()) {
      StreamInterface* won = admitFromLobby(listening, *admission);
      if (!won) {
        interrupted.store(true);
        throw connection_error_code(0, "Connection::connect() interrupted by close()");
      }
      {
        // From here on close() reaches the engine's stream; the listening
        // one is done with.
        LMutexHold g(streamGate.get());
        stream.store(won);
      }
      StreamInterface_destroy(listening);
      s = won;
    } else {
      int rc = s->connect();
      if (rc != 0) {
        interrupted.store(s->wasInterrupted(rc));
        StreamInterface_checkError(rc, s);
      }
    }
    if (closeRequested.load()) {
      s->disconnect();
      interrupted.store(true);
      throw connection_error_code(0, "Connection::connect() interrupted by close()");
    }
    if (admission && !listening && !admitOne(s, *admission)) {
      s->disconnect();
      return false;
    }
  }

  KEM_EventReset(monitorEvent.get());
  {
    std::lock_guard<std::mutex> g(threadsGate);
    ++session;
    liveThreads = 2;
  }
  // Each thread counts as a user of the stream from before it starts, so
  // that the stream cannot go while it runs.
  incStreamCount();
  incStreamCount();
  int rc = receiveThreadHandle.start(&Connection::receiveStartTrampoline, this);
  if (rc != 0) {
    decStreamCount();
    threadEnded();
    decStreamCount();
    threadEnded();
    connecting.store(false);
    close();
    throw kem_error_code(rc);
  }
  rc = monitorThreadHandle.start(&Connection::monitorStartTrampoline, this);
  if (rc != 0) {
    decStreamCount();
    threadEnded();
    connecting.store(false);
    close();
    throw kem_error_code(rc);
  }
  return true;
}

void Connection::close() {
  uint32_t me = KEM_GetCurrentThreadID();
  const bool onConnectionThread = me == receiveThreadId.load() || me == monitorThreadId.load();
  subscriberQueue.clear();
  publisherQueue.clear();
  subscriberQueue.releaseWaiting();
  publisherQueue.releaseWaiting();
  KEM_EventSet(monitorEvent.get());
  KEM_EventSet(verdictEvent.get());
  disconnectStream();
  // The threads end their own session only; a connect under way belongs to
  // the next one.
  if (onConnectionThread) return;
  if (connecting.load()) {
    // A connect that had not yet begun to wait when the stream was
    // disconnected would miss it: disconnect again until it has given up.
    closeRequested.store(true);
    for (int i = 0; i < 100 && connecting.load(); ++i) {
      KEM_Sleep(10);
      disconnectStream();
    }
  }
  waitOnClose();
  // A document decoded while the close was under way may have been queued
  // after the first clear; the threads are done now, so this one is final.
  subscriberQueue.clear();
  publisherQueue.clear();
}

void Connection::disconnectStream() {
  LMutexHold g(streamGate.get());
  StreamInterface* s = stream.load();
  if (s) s->disconnect();
}

void Connection::waitOnClose() {
  uint32_t me = KEM_GetCurrentThreadID();
  if (me == receiveThreadId.load() || me == monitorThreadId.load()) return;
  std::unique_lock<std::mutex> g(threadsGate);
  if (liveThreads == 0) return;
  uint64_t mine = session;
  threadsEnded.wait(g, [&] { return endedSession >= mine; });
}

// Releases the handles of threads that have ended. Only the thread that
// connects (and the destructor) calls this, after waitOnClose.
void Connection::reapThreads() {
  receiveThreadHandle.reset();
  monitorThreadHandle.reset();
}

// The last step of a connection thread: after it the thread touches nothing
// of the connection, which may be destroyed at once.
void Connection::threadEnded() {
  std::lock_guard<std::mutex> g(threadsGate);
  if (--liveThreads == 0) {
    endedSession = session;
    threadsEnded.notify_all();
  }
}

// ---------------------------------------------------------------------------
// Sending and receiving
// ---------------------------------------------------------------------------

// Turns the document into one message in the encoder (without writing it).
void Connection::encode(XmlDocument* document, SendDocumentHandler& encoder) {
  // Encode first, without any lock: a large document does not hold up
  // keep-alives or the other channel.
  SAX::Parser* parser = document->getDocumentSAX();
  SAX::InputSource* source = document->getDocumentInputSource();
  if (!parser) throw runtime_error_code("Connection::send() - empty document");
  parser->setDocumentHandler(&encoder);
  SAX::SAXException* error = nullptr;
  try {
    error = parser->parse(source);
  } catch (SAX::SAXException* e) {
    error = e;
  } catch (DOM::DOMException* e) {
    parser->setDocumentHandler(nullptr);
    e->destroy();
    throw runtime_error_code("Connection::send() - document could not be read");
  } catch (...) {
    parser->setDocumentHandler(nullptr);
    throw;
  }
  parser->setDocumentHandler(nullptr);
  if (error) {
    tustring message(error->getMessage());
    error->destroy();
    if (message.empty()) throw runtime_error_code("Connection::send() - document could not be read");
    throw runtime_error_code(message.c_str());
  }
  encoder.finish();
}

void Connection::send(int command, XmlDocument* document) {
  if (!document) throw runtime_error_code("Connection::send() - null document");
  StreamInterface* s = useStream();
  if (!s) throw connection_error_code(0, "Connection::send() - not connected");
  struct Release {
    Connection* c;
    ~Release() { c->decStreamCount(); }
  } release{this};

  SendDocumentHandler encoder(command, s);
  encode(document, encoder);

  LMutexHold g(sendGate.get());
  inSend.store(true);
  try {
    encoder.writeMessage();
  } catch (...) {
    inSend.store(false);
    throw;
  }
  inSend.store(false);
}

void Connection::writeMessage(StreamInterface* s, int command, XmlDocument* document) {
  if (!document) throw runtime_error_code("Connection::send() - null document");
  SendDocumentHandler encoder(command, s);
  encode(document, encoder);
  encoder.writeMessage();
}

XmlDocument* Connection::receive(int channel, int& command) {
  DocumentQueue& q = (channel & CONNECTION_PUBLISHER_CHANNEL) ? publisherQueue : subscriberQueue;
  return q.get(command);
}

void Connection::queueDocument(int command, XmlDocument* document) {
  DocumentQueue& q = (command & CONNECTION_PUBLISHER_CHANNEL) ? publisherQueue : subscriberQueue;
  q.put(command, document);
}

// Reads exactly the four bytes of a length. False when the peer closed
// before the first of them.
bool Connection::readLengthFrom(StreamInterface* s, uint32_t& length) {
  unsigned char bytes[4];
  int got = 0;
  while (got < 4) {
    int count = 0;
    int rc = s->read(bytes + got, 4 - got, count);
    StreamInterface_checkError(rc, s);
    if (count <= 0) break;
    got += count < 4 - got ? count : 4 - got;
  }
  if (got == 0) return false;
  if (got < 4) throw runtime_error_code("Connection closed inside a message length");
  length = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
  return true;
}

bool Connection::readLength(uint32_t& length) {
  Receiving receiving(inReceive, receiveStartTime);
  return readLengthFrom(stream.load(), length);
}

// A large message may follow the handshake before the loader core has
// reached its verdict on it: once the handshake's two documents are queued,
// give the core a bounded time to decide.
void Connection::waitForVerdict() {
  if (delivered.load() < 2) return;
  KEM_EventWait(verdictEvent.get(), kAuthenticationWaitMs);
}

// A message of more than the limit, refused before anything of it is read.
void Connection::refuseLength(uint32_t length, uint32_t limit) {
  char text[128];
  snprintf(text, sizeof(text), "Message of %u bytes refused before authentication (limit %u bytes)",
           static_cast<unsigned>(length), static_cast<unsigned>(limit));
  throw runtime_error_code(text);
}

// The body of one message of that length, decoded into a new holder of its
// own tree.
XmlDocument* Connection::decodeBody(StreamInterface* s, uint32_t length, int& command) {
  DOM::Document* dom = DocumentImpl::newDocument();
  try {
    SAXtoDOM builder(dom);
    ReceiveDocumentHandler parser(s);
    parser.setDataSize(length);
    parser.setDocumentHandler(&builder);
    parser.parse(nullptr);
    command = parser.getCommand();
  } catch (...) {
    dom->destroy();
    throw;
  }
  try {
    return new ReceivedDocument(dom);
  } catch (...) {
    dom->destroy();
    throw;
  }
}

XmlDocument* Connection::readMessage(StreamInterface* s, uint32_t limit, int& command) {
  command = 0;
  for (;;) {
    uint32_t length = 0;
    if (!readLengthFrom(s, length)) return nullptr;
    if (length == 0) continue;  // a keep-alive
    if (length > limit) refuseLength(length, limit);
    return decodeBody(s, length, command);
  }
}

XmlDocument* Connection::receiveDocument(int& command) {
  StreamInterface* s = stream.load();
  for (;;) {
    uint32_t length = 0;
    if (!readLength(length)) return nullptr;
    if (length == 0) {
      trace("Received 'keep-alive' packet.", 9);
      continue;
    }
    if (length > kUnauthenticatedLimit && !authenticated.load()) {
      waitForVerdict();
      if (!authenticated.load()) refuseLength(length, kUnauthenticatedLimit);
    }
    Receiving receiving(inReceive, receiveStartTime);
    return decodeBody(s, length, command);
  }
}

// ---------------------------------------------------------------------------
// The threads
// ---------------------------------------------------------------------------

int Connection::receiveStartTrampoline(void* self) {
  return static_cast<Connection*>(self)->receiveStart();
}

int Connection::monitorStartTrampoline(void* self) {
  return static_cast<Connection*>(self)->monitorStart();
}

// A warning of a connection thread: before login through the filter of
// reports that anyone can cause.
void Connection::warn(const char* text) noexcept {
  if (authenticated.load()) {
    logWarning(text);
  } else {
    reportBeforeLogin(kLevelWarning, text);
  }
}

// What a failure of a connection thread leaves in the status log, and the
// thread's exit code. Called inside a catch block.
int Connection::handleThreadFailure(const char* what) {
  try {
    throw;
  } catch (connection_error_code& e) {
    StreamInterface* s = stream.load();
    bool wasClose = s && s->wasInterrupted(e.getCode());
    interrupted.store(wasClose);
    if (!wasClose && s && s->isConnected() && e.getCode() != 103) warn(e.what());
    return -1;
  } catch (runtime_error_code& e) {
    warn(e.what());
    return -2;
  } catch (...) {
    warn(what);
    return -3;
  }
}

int Connection::receiveStart() {
  receiveThreadId.store(KEM_GetCurrentThreadID());
  registerThread("Connection Receiver");
  int rc = 0;
  try {
    for (;;) {
      int command = 0;
      XmlDocument* doc = receiveDocument(command);
      if (!doc) break;
      Trace* t = tracer.load();
      if (t && t->getTraceLevel() > 2) {
        char line[96];
        snprintf(line, sizeof(line), "Received '%s' document", findCommandDesc(command));
        t->trace(line, 3);
        t->trace(doc, 3);
      }
      delivered.fetch_add(1);
      queueDocument(command, doc);
    }
  } catch (...) {
    rc = handleThreadFailure("Exception in receive thread");
  }
  try {
    close();
  } catch (...) {
  }
  unregisterThread();
  receiveThreadId.store(0);
  decStreamCount();
  threadEnded();
  return rc;
}

int Connection::monitorStart() {
  monitorThreadId.store(KEM_GetCurrentThreadID());
  registerThread("Connection Monitor");
  const int interval = keepAliveMs.load();
  int rc = 0;
  try {
    StreamInterface* s = stream.load();
    for (;;) {
      if (KEM_EventWait(monitorEvent.get(), static_cast<unsigned>(interval)) != KEM_ERR_TIMEOUT) break;
      if (!inReceive.load() || inSend.load()) continue;
      if (nowMs() - receiveStartTime.load() <= interval) continue;
      static const unsigned char keepAlive[4] = {0, 0, 0, 0};
      LMutexHold g(sendGate.get());
      trace("Sending 'keep-alive' packet", 9);
      int count = 0;
      int wrc = s->write(keepAlive, 4, count);
      StreamInterface_checkError(wrc, s);
      if (count != 4) throw connection_error_code(0, "Keep-alive was not written completely");
    }
  } catch (...) {
    rc = handleThreadFailure("Exception in monitor thread");
  }
  try {
    close();
  } catch (...) {
  }
  unregisterThread();
  monitorThreadId.store(0);
  decStreamCount();
  threadEnded();
  return rc;
}
