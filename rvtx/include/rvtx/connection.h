// Connection: the loader's end of the engine connection. It owns the stream
// (created from the connection string through the stream factory), a
// receiver thread that decodes incoming messages into documents and queues
// them by channel, a monitor thread that sends keep-alives while the receiver
// waits, and the two document queues of the subscriber and the publisher
// channel. One Connection serves every engine connection of a loader:
// connect() waits for the engine and starts the threads, close() ends them.
//
// Ownership: documents handed to queueDocument belong to the queue; a
// document returned by receive belongs to the caller (XmlDocument_destroy);
// a document given to send stays the caller's. The tracer is not owned.
//
// Threads: connect, getDescription and the destructor are called by one
// thread (the driver thread); send, receive, queueDocument, close, isOpen and
// setAuthenticated may be called from any thread. Lock order: closeGate
// before streamGate; sendGate and each queue's gate are taken alone; no lock
// is held while a thread waits on a queue or on another thread.
//
// Until the loader core calls setAuthenticated(true) for the current
// connection, an incoming message may be at most kUnauthenticatedLimit
// bytes long, so an engine that has not proved itself cannot make the loader
// allocate without bound.
//
// Login. connect(admission) runs the first part of an engine's login (its
// first message, checked, and the loader's answer) on the engine's stream
// before the threads start. A TCP server does so for several engines at
// once: while no engine has been admitted the listening socket stays open
// and every engine that connects gets a thread of its own for its login,
// within the admission's time limit (server_lobby.h); the first engine
// admitted wins, the others are dropped and the listener closes. So an
// engine (or anyone) that connects and says nothing, or connects again and
// again, delays the real engine by no more than its own login takes. Other
// streams (a TCP client, a stream module) connect as before and run the
// admission on the connecting thread.
//
// Failures before login are reported through reportBeforeLogin: an
// identical failure that follows is counted rather than reported again
// (its count is traced with the next different one, or at the login),
// and no more than kMaxReportsBeforeLogin reports go out in
// kReportWindowMs, so what anyone can cause without a password cannot fill
// the trace or the log.
#ifndef RVTX_CONNECTION_H
#define RVTX_CONNECTION_H

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/kem.h"
#include "rvtx/kem_handles.h"
#include "rvtx/wire_format.h"
#include "vantix/tstring.h"

class SendDocumentHandler;
class SocketStream;
class StreamInterface;
class Trace;
class XmlDocument;

// A moment in time from the platform's clock, to the millisecond.
struct Timestamp {
  time_t seconds;        // seconds since the epoch
  int32_t milliseconds;  // 0..999 when normalised

  // Now, from the platform's high-resolution time.
  static Timestamp now();
  // Difference and sum, with a borrow from or a carry into the seconds.
  Timestamp operator-(const Timestamp& other) const;
  Timestamp operator+(const Timestamp& other) const;
  // The whole value in milliseconds.
  int64_t toMilliseconds() const {
    return static_cast<int64_t>(seconds) * 1000 + milliseconds;
  }
};

class Connection {
 public:
  // A first-in first-out queue of documents with a release: receive waits
  // until an entry arrives or the queue is released, and a released queue
  // with no entries answers at once, again and again, until it is reset.
  // An empty queue that was not released never answers.
  class DocumentQueue {
   public:
    struct Entry {
      XmlDocument* doc;  // owned by the queue while queued; may be null
      int32_t command;
    };

    // Throws kem_error_code when the gate or the event cannot be created.
    DocumentQueue();
    // Destroys the queued documents.
    ~DocumentQueue();
    DocumentQueue(const DocumentQueue&) = delete;
    DocumentQueue& operator=(const DocumentQueue&) = delete;

    // Appends an entry; the queue takes the document.
    void put(int command, XmlDocument* doc);
    // Waits for the first entry and hands its document to the caller with
    // its command; null with command 0 when the queue has been released and
    // holds nothing.
    XmlDocument* get(int& command);
    // Lets every waiting and every later get return (null, 0) once the queue
    // is empty, until reset.
    void releaseWaiting();
    // Removes every entry and destroys its document.
    void clear();
    // clear, and takes the release back.
    void reset();
    // Entries queued now.
    size_t size();

   private:
    KemLMutex gate;            // guards docs and released
    KemEvent event;            // manual reset: set while an entry or the release waits
    std::deque<Entry> docs;
    bool released;
  };

  // What the admission gets for the engine it works on.
  class Candidate {
   public:
    // The engine's first message came (it talks).
    virtual void progressed() = 0;
    // This engine is to be admitted: true when no other engine was first
    // (the others are dropped then); false: give up on this one.
    virtual bool claim() = 0;

   protected:
    ~Candidate() = default;
  };

  // The first part of an engine's login, run on the engine's stream before
  // the connection's threads start (several at once on threads of their
  // own, see the top of this file); must not throw.
  class Admission {
   public:
    // Reads the engine's first message, checks it and, for an engine it
    // accepts, claims it and answers. True when this engine is admitted.
    virtual bool admit(StreamInterface* stream, Candidate& candidate) = 0;
    // The time an engine may take for this part (TLS included), in ms.
    virtual int admissionTimeMs() const = 0;

   protected:
    ~Admission() = default;
  };

  // Longest incoming message accepted before setAuthenticated(true).
  static constexpr uint32_t kUnauthenticatedLimit = 64 * 1024;
  // Failure reports before login: at most this many in each window.
  static constexpr unsigned kMaxReportsBeforeLogin = 20;
  static constexpr uint64_t kReportWindowMs = 5 * 60 * 1000;
  // Default keep-alive interval, in milliseconds.
  static constexpr int kDefaultKeepAliveMs = 60000;
  // Longest time the receiver waits for the loader core's verdict on the
  // handshake before it refuses a large message.
  static constexpr int kAuthenticationWaitMs = 10000;

  // Stores the connection string; a string that asks for SSL and has no
  // "sslmode" gets "sslmode=client " in front. Throws kem_error_code when a
  // platform object cannot be created.
  explicit Connection(const char* connectionString);
  // close(), then releases the stream, the gates, the event and the queues
  // (with their documents).
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The trace object for trace lines (not owned); set before connect.
  void setTracer(Trace* tracer);
  // Waits for the engine (the stream's connect) and starts the receiver and
  // monitor threads. Throws the stream's errors, connection_error_code
  // "Connection::connect() interrupted by close()", or kem_error_code when a
  // thread cannot be started.
  void connect();
  // The same with the first part of the engine's login (see the top of this
  // file): false when the engine was not admitted (its stream is closed
  // again; nothing runs), true once an admitted engine's threads run.
  bool connect(Admission& admission);
  // Ends the connection: empties and releases both queues, wakes the
  // monitor, disconnects the stream and waits for both threads (unless
  // called on one of them). Any thread, any number of times.
  void close();
  // A stream exists and reports itself connected.
  bool isOpen();
  // Encodes the document and writes it as one message with command (its low
  // eight bits). The document stays the caller's. Throws runtime_error_code
  // when the document cannot be encoded and the stream's errors when it
  // cannot be written.
  void send(int command, XmlDocument* document);
  // Waits for the next document of the channel (bit 0x80 of channel) and
  // hands it over with its command; null with command 0 once the queue is
  // released (the connection closed) and empty.
  XmlDocument* receive(int channel, int& command);
  // Queues a document (may be null) on the channel of command (bit 0x80);
  // the queue takes the document.
  void queueDocument(int command, XmlDocument* document);
  // The calling thread is the receiver thread.
  bool isReceiveThread() const;
  // The stored connection string. It may hold a key pass phrase: never trace
  // it.
  const char* getString() const { return connectionString.c_str(); }
  // The last failure was an interruption of the stream (a close) rather
  // than an error.
  bool wasInterrupted() const { return interrupted.load(); }
  // Creates the stream when needed and writes its description into buffer
  // (STREAM_DESCRIPTION_SIZE bytes); returns buffer.
  char* getDescription(char* buffer);

  // The loader core has authenticated the engine on the current connection:
  // lifts the size limit on incoming messages (and reports the count of a
  // repeated failure before login). connect() puts it back.
  void setAuthenticated(bool authenticated);
  // Writes a failure that came before login to the status log at level
  // (see the top of this file). Any thread.
  void reportBeforeLogin(int level, const char* text) noexcept;

  // One message from a stream that no receiver thread reads: keep-alives
  // are skipped, a message longer than limit is refused (runtime_error_code),
  // null with command 0 when the peer closed first. The caller owns the
  // document. Throws the stream's and the decoder's errors.
  static XmlDocument* readMessage(StreamInterface* stream, uint32_t limit, int& command);
  // Encodes the document and writes it as one message to a stream no other
  // thread writes; the document stays the caller's. Throws as send does.
  static void writeMessage(StreamInterface* stream, int command, XmlDocument* document);
  bool isAuthenticated() const { return authenticated.load(); }
  // Keep-alive interval in milliseconds (at least 1): the monitor wakes this
  // often and sends a keep-alive when the receiver has waited longer.
  // Takes effect at the next connect.
  void setKeepAliveInterval(int milliseconds);
  int getKeepAliveInterval() const { return keepAliveMs.load(); }

 private:
  static int receiveStartTrampoline(void* self);
  static int monitorStartTrampoline(void* self);
  int receiveStart();
  int monitorStart();
  XmlDocument* receiveDocument(int& command);
  bool readLength(uint32_t& length);
  static bool readLengthFrom(StreamInterface* s, uint32_t& length);
  [[noreturn]] static void refuseLength(uint32_t length, uint32_t limit);
  static XmlDocument* decodeBody(StreamInterface* s, uint32_t length, int& command);
  static void encode(XmlDocument* document, SendDocumentHandler& encoder);
  bool connectWith(Admission* admission);
  StreamInterface* admitFromLobby(SocketStream* listening, Admission& admission);
  bool admitOne(StreamInterface* s, Admission& admission);
  void reportsAfterLogin() noexcept;
  void waitForVerdict();
  void disconnectStream();
  void waitOnClose();
  void reapThreads();
  void initStream();
  void destroyStream();
  StreamInterface* useStream();
  void incStreamCount();
  void decStreamCount();
  int getStreamCount();
  int handleThreadFailure(const char* what);
  void warn(const char* text) noexcept;
  void threadEnded();
  void trace(const char* text, int level) noexcept;

  KemThread receiveThreadHandle;          // receiver thread; none when not running
  KemThread monitorThreadHandle;          // monitor thread; none when not running
  std::atomic<uint32_t> receiveThreadId;  // 0 when not running
  std::atomic<uint32_t> monitorThreadId;  // 0 when not running
  std::atomic<StreamInterface*> stream;   // changed under closeGate and streamGate
  tcstring connectionString;
  DocumentQueue subscriberQueue;
  DocumentQueue publisherQueue;
  KemLMutex closeGate;                    // creation, description and destruction of the stream
  KemLMutex sendGate;                     // one message on the wire at a time
  KemLMutex streamGate;                   // streamCount and disconnect
  std::atomic<bool> inSend;               // a message is being written
  KemEvent monitorEvent;                  // manual reset: wakes the monitor to end
  std::atomic<bool> inReceive;            // the receiver waits for bytes
  std::atomic<bool> interrupted;          // the last failure was a close
  std::atomic<int64_t> receiveStartTime;  // when the current read began, steady-clock milliseconds
  std::atomic<Trace*> tracer;             // not owned
  int32_t streamCount;                    // threads and sends using the stream; under streamGate

  std::atomic<bool> authenticated;        // the size limit is lifted
  KemEvent verdictEvent;                  // manual reset: authenticated or closed
  std::atomic<int> delivered;             // documents queued since connect
  std::atomic<int> keepAliveMs;           // keep-alive interval
  std::atomic<bool> connecting;           // connect() is under way
  std::atomic<bool> closeRequested;       // close() was called during connect()

  // Reports before login (reportBeforeLogin).
  std::mutex reportGate;
  std::string lastReport;                 // the last failure reported ...
  int lastReportLevel;                    // ... at this level ...
  uint64_t lastReportAt;                  // ... at this steady-clock millisecond
  unsigned repeats;                       // identical ones since, not reported
  uint64_t windowStart;                   // start of the current report window
  unsigned windowReports;                 // reports in it
  unsigned windowDropped;                 // failures in it not reported

  // End of the connection threads: waitOnClose waits until the threads of
  // the session it saw have ended (a later session does not hold it up).
  std::mutex threadsGate;
  std::condition_variable threadsEnded;
  int liveThreads;                        // connection threads still running
  uint64_t session;                       // number of the current session
  uint64_t endedSession;                  // number of the last session that ended
};

#endif
