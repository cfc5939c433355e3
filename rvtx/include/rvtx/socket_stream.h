// The built-in stream: TCP as server or client, optionally with TLS (TLS 1.2
// or newer, through OpenSSL).
//
// A TCP server's connect binds, listens, accepts exactly one peer and
// closes its listener at once, so a second peer is refused while one is
// served. A server that serves several peers at a time (server_lobby.h)
// keeps its listener instead: listen, then acceptPeer as often as it likes,
// each accepted socket taken over by a stream of its own (adoptPeer). The
// TLS role is independent of the TCP role ("sslmode"). A TLS client verifies
// its peer against "rootfile", or against the system's trust store when
// there is none, and on a TCP client also checks the peer's name against
// "hostname"; a TLS server with a "rootfile" requires a client certificate.
// The TLS handshake has a time limit (setHandshakeTimeout).
//
// Blocking: connect waits for the peer (a server without time limit), read
// waits until at least one byte or the peer's close, write until the whole
// buffer is sent. disconnect from another thread wakes each of these waits,
// which then return 4 (interrupted, see wasInterrupted); the thread that
// calls disconnect waits until they have left before the sockets close.
// One thread may read while other threads write (writes are serialised, and
// a read waiting for data never blocks a write, also under TLS).
//
// The key pass phrase is kept for the stream's life (the library asks for
// it at each connect) and overwritten with zeros when the stream goes. It is
// never part of a description or an error text.
#ifndef RVTX_SOCKET_STREAM_H
#define RVTX_SOCKET_STREAM_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "rvtx/kem_handles.h"
#include "rvtx/stream_interface.h"

struct ssl_st;
struct ssl_ctx_st;

class SocketStream : public StreamInterface {
public:
  // SSL role: by default the TCP server is the TLS server and the TCP client
  // the TLS client.
  enum SSLMode { SSL_MODE_DEFAULT = 0, SSL_MODE_CLIENT = 1, SSL_MODE_SERVER = 2 };
  // Formats of certificate and key files.
  enum { FORMAT_PEM = 1, FORMAT_ASN1 = 2 };
  // Default time limit of the TLS handshake, in milliseconds.
  static const int kDefaultHandshakeTimeoutMs = 30000;

  SocketStream();
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  int init(const char* connStr) override;
  char* getDescription(char* buf) const override;
  int connect() override;
  int disconnect() override;
  bool isConnected() const override;  // the connected socket is not -1
  int read(void* buf, int size, int& count) override;
  int write(const void* buf, int size, int& count) override;
  bool wasInterrupted(int code) override;
  bool isConfigError(int code) override;
  int getErrorText(int code, char* buf, int size) override;
  void destroy() override;
  // The connected socket, or -1. It is in non-blocking mode; use it for
  // queries such as getpeername, not for I/O.
  virtual int getSocket() const;

  // A server stream that keeps listening (not part of StreamInterface):
  // listen opens the listening socket when none is open and forgets an
  // earlier disconnect; 0 or the system error (98, 99 ...), EINVAL for a
  // client, -20001 without a port. acceptPeer waits up to timeoutMs (-1:
  // without limit) for the next peer and hands its socket over in fd; 0,
  // ETIMEDOUT, EAGAIN after nudge, EINTR once disconnect was called (also
  // before the wait), or
  // the error of accept. disconnect closes the listener.
  int listen();
  int acceptPeer(int& fd, int timeoutMs);
  // Ends a wait of acceptPeer with EAGAIN (or the next one, when none
  // waits); any thread.
  void nudge();
  // Takes a socket that acceptPeer of a stream made from the same
  // connection string handed out as this stream's connection, and runs the
  // TLS handshake when the string asks for TLS. 0 or a code; on failure the
  // socket is closed.
  int adoptPeer(int fd);

  // Once per process: loads the TLS library's error strings, initialises it,
  // and makes sure SIGPIPE (raised by writes to a closed peer through the
  // TLS library) does not end the process. Thread-safe.
  static void initialize();
  // True when connStr does not contain "module=".
  static bool specifiesSocketStream(const char* connStr);
  // True when connStr names the socket stream and contains "root", "cert" or
  // "sslmode" anywhere.
  static bool specifiesSSL(const char* connStr);
  // Time limit of every later TLS handshake, in milliseconds (at least 1).
  static void setHandshakeTimeout(int milliseconds);
  static int getHandshakeTimeout();

  // What init read (for tests and descriptions).
  bool isServer() const { return server; }
  int getPort() const { return port; }
  const char* getHostname() const { return hostname; }
  // Bind address in network order; 0xFFFFFFFF when none was given.
  uint32_t getAddress() const { return address; }
  SSLMode getSSLMode() const { return sslMode; }
  const char* getCertFilename() const { return certFilename; }
  const char* getKeyFilename() const { return keyFilename; }
  const char* getRootFilename() const { return rootFilename; }
  int getCertFormat() const { return certFormat; }
  int getKeyFormat() const { return keyFormat; }
  bool hasKeyPassword() const { return keyPassword != nullptr; }

  // The key file name derived from a certificate file name: "_key" before
  // the last "." of the file's name (not of its folders), or appended when
  // the name has none. A new string (delete[]).
  static char* deriveKeyFilename(const char* certFilename);

private:
  // Marks a call in progress; refused (4) once disconnect has begun.
  class Busy;
  friend class Busy;

  void resetConfig();
  int prepareConnection();
  int finishConnection(int rc);
  void drainWake();
  int connectServer();
  int openListener();
  int acceptOne(int& peer, int timeoutMs);
  int connectClient();
  int setupTLS(int fd);
  int buildContext();
  bool tlsClientRole() const;
  int waitFor(int fd, short events, int timeoutMs);
  int waitForPeer(int fd, int timeoutMs);
  bool isClosing();
  int mapSSLError(ssl_st* s, int err);
  void recordSSLError(ssl_st* s);
  void clearSSLError();
  void sslCleanup();
  static int passwordCallback(char* buf, int size, int rwflag, void* userdata);

  int listener;                 // listening socket while a server waits; -1
  int socketHandle;             // the connected socket; -1
  int pendingFd;                // client socket while its connect is under way; -1
  bool server;                  // no "hostname" in the string
  char* hostname;               // client: host to connect to; owned
  int port;                     // 0 = not initialised
  uint32_t address;             // server bind address, network order; all ones = any
  bool useSSL;                  // TLS configured for the current connection
  SSLMode sslMode;              // TLS role
  ssl_ctx_st* sslCtx;           // TLS context of the current connection
  ssl_st* ssl;                  // TLS session of the current connection
  char* certFilename;           // "certfile"; owned
  int certFormat;               // FORMAT_PEM or FORMAT_ASN1
  char* keyFilename;            // "keyfile" or derived; owned
  int keyFormat;                // FORMAT_PEM or FORMAT_ASN1
  char* rootFilename;           // "rootfile"; owned
  char* keyPassword;            // "keypass"; owned, zeroed before release
  std::string sslErrorMsg;      // text of the last TLS library error
  uint32_t sslErrorCode;        // code of the last TLS library error
  KemLMutex sslMsgGate;         // guards sslErrorMsg and sslErrorCode

  mutable std::mutex stateGate; // guards busy, closing and the socket handles
  std::condition_variable idle; // signalled when busy drops to 0
  int busy;                     // connect, read and write calls in progress
  bool closing;                 // disconnect has begun; until the next connect
  int wakeFd;                   // eventfd that disconnect signals; -1 if none
  int nudgeFd;                  // eventfd that nudge signals; -1 if none
  std::mutex writeGate;         // one write at a time, so writes never interleave
  std::mutex sslIoGate;         // one TLS library call on the session at a time
  bool sslBroken;               // the session failed; no TLS shutdown is sent

  static std::atomic<int> handshakeTimeoutMs;
};

#endif
