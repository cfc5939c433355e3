// SocketStream: TCP server or client with optional TLS.
//
// All sockets are non-blocking and every wait is a poll on the socket and on
// an eventfd that disconnect signals, so that disconnect from another thread
// wakes accept, connect, read and write alike. Calls in progress are counted
// in `busy`; disconnect waits until they have left before it closes the
// sockets, so no thread ever uses a closed (and perhaps reused) descriptor.
// The TLS session is touched under sslIoGate only for the length of one
// non-blocking library call, so a read waiting for data never holds it.
#include "rvtx/socket_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "rvtx/lmutex_hold.h"
#include "rvtx/stream_errors.h"

namespace {

const int kListenBacklog = 20;
const int kLingerSeconds = 10;
// A write that the library lets wait for incoming bytes looks again this
// often, since the reader may take those bytes first.
const int kWriteWantReadPollMs = 20;
// The library formats its error texts into this many bytes.
const size_t kSSLTextSize = 1024;

std::once_flag initOnce;
std::once_flag randOnce;

void freeString(char*& text) {
  delete[] text;
  text = nullptr;
}

void freeSecret(char*& text) {
  if (text != nullptr) OPENSSL_cleanse(text, std::strlen(text));
  freeString(text);
}

// Whole decimal number from 1 to 65535 with nothing else; 0 otherwise.
int parsePort(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  long value = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > 65535) return 0;
  }
  return static_cast<int>(value);
}

// 1 PEM, 2 ASN.1, 0 unknown; compared exactly.
int parseFormat(const char* text) {
  if (std::strcmp(text, "PEM") == 0) return SocketStream::FORMAT_PEM;
  if (std::strcmp(text, "DER") == 0 || std::strcmp(text, "ASN1") == 0) {
    return SocketStream::FORMAT_ASN1;
  }
  return 0;
}

int sslFileType(int format) {
  return format == SocketStream::FORMAT_ASN1 ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM;
}

void setNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A connection string's value, freed at the end of its scope.
struct Parm {
  Parm(const char* connStr, const char* key) : value(StreamInterface::parseParm(connStr, key)) {}
  ~Parm() { delete[] value; }
  Parm(const Parm&) = delete;
  Parm& operator=(const Parm&) = delete;
  char* release() {
    char* v = value;
    value = nullptr;
    return v;
  }
  char* value;
};

// The library's random generator: OpenSSL 3 seeds itself from the operating
// system, so all that is left is to make sure it did, once per process.
void randInit() {
  std::call_once(randOnce, [] {
    if (RAND_status() != 1) RAND_poll();
    if (RAND_status() != 1) std::fprintf(stderr, "Error in generating entropy \n");
  });
}

int freeContext(ssl_ctx_st* ctx, int rc) {
  SSL_CTX_free(ctx);
  return rc;
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::atomic<int> SocketStream::handshakeTimeoutMs{SocketStream::kDefaultHandshakeTimeoutMs};

// ---- calls in progress ----

class SocketStream::Busy {
public:
  explicit Busy(SocketStream& s) : stream(s) {
    std::lock_guard<std::mutex> lock(s.stateGate);
    if (s.closing) return;
    ok = true;
    ++s.busy;
    fd = s.socketHandle;
    session = s.ssl;
  }
  ~Busy() {
    if (!ok) return;
    std::lock_guard<std::mutex> lock(stream.stateGate);
    if (--stream.busy == 0) stream.idle.notify_all();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

  SocketStream& stream;
  bool ok = false;
  int fd = -1;
  ssl_st* session = nullptr;
};

// ---- life ----

SocketStream::SocketStream()
    : listener(-1),
      socketHandle(-1),
      pendingFd(-1),
      server(false),
      hostname(nullptr),
      port(0),
      address(0xFFFFFFFFu),
      useSSL(false),
      sslMode(SSL_MODE_DEFAULT),
      sslCtx(nullptr),
      ssl(nullptr),
      certFilename(nullptr),
      certFormat(FORMAT_PEM),
      keyFilename(nullptr),
      keyFormat(FORMAT_PEM),
      rootFilename(nullptr),
      keyPassword(nullptr),
      sslErrorCode(0),
      busy(0),
      closing(false),
      wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      nudgeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      sslBroken(false) {}

SocketStream::~SocketStream() {
  disconnect();
  sslCleanup();
  resetConfig();
  closeFd(wakeFd);
  closeFd(nudgeFd);
}

void SocketStream::destroy() { delete this; }

void SocketStream::initialize() {
  std::call_once(initOnce, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The library writes to sockets without MSG_NOSIGNAL; a peer that is gone
    // must give an error, not end the process.
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
  });
}

bool SocketStream::specifiesSocketStream(const char* connStr) {
  return connStr == nullptr || std::strstr(connStr, "module=") == nullptr;
}

bool SocketStream::specifiesSSL(const char* connStr) {
  if (connStr == nullptr || !specifiesSocketStream(connStr)) return false;
  return std::strstr(connStr, "root") != nullptr || std::strstr(connStr, "cert") != nullptr ||
         std::strstr(connStr, "sslmode") != nullptr;
}

void SocketStream::setHandshakeTimeout(int milliseconds) {
  handshakeTimeoutMs = milliseconds > 0 ? milliseconds : 1;
}

int SocketStream::getHandshakeTimeout() { return handshakeTimeoutMs; }

char* SocketStream::deriveKeyFilename(const char* cert) {
  if (cert == nullptr) return nullptr;
  const char* name = std::strrchr(cert, '/');
  name = name != nullptr ? name + 1 : cert;
  const char* dot = std::strrchr(name, '.');
  const size_t len = std::strlen(cert);
  const size_t cut = dot != nullptr ? static_cast<size_t>(dot - cert) : len;
  char* key = new (std::nothrow) char[len + 5];
  if (key == nullptr) return nullptr;
  std::memcpy(key, cert, cut);
  std::memcpy(key + cut, "_key", 4);
  std::memcpy(key + cut + 4, cert + cut, len - cut + 1);
  return key;
}

// ---- configuration ----

void SocketStream::resetConfig() {
  freeString(hostname);
  freeString(certFilename);
  freeString(keyFilename);
  freeString(rootFilename);
  freeSecret(keyPassword);
  server = false;
  port = 0;
  address = 0xFFFFFFFFu;
  sslMode = SSL_MODE_DEFAULT;
  certFormat = FORMAT_PEM;
  keyFormat = FORMAT_PEM;
}

int SocketStream::init(const char* connStr) {
  resetConfig();
  if (connStr == nullptr) connStr = "";

  Parm portText(connStr, "port");
  if (portText.value == nullptr) return STREAM_ERR_MISSING_PORT;
  const int portNumber = parsePort(portText.value);
  if (portNumber == 0) return STREAM_ERR_BAD_PORT;

  Parm host(connStr, "hostname");
  server = host.value == nullptr;
  if (!server) {
    hostname = host.release();
  } else {
    Parm addr(connStr, "address");
    if (addr.value != nullptr) {
      in_addr parsed;
      if (inet_pton(AF_INET, addr.value, &parsed) != 1 || parsed.s_addr == 0xFFFFFFFFu) {
        return STREAM_ERR_BAD_ADDRESS;
      }
      address = parsed.s_addr;
    }
  }

  Parm cert(connStr, "certfile");
  Parm key(connStr, "keyfile");
  Parm pass(connStr, "keypass");
  Parm root(connStr, "rootfile");
  Parm certForm(connStr, "certform");
  Parm keyForm(connStr, "keyform");
  Parm mode(connStr, "sslmode");
  certFilename = cert.release();
  keyFilename = key.release();
  keyPassword = pass.release();
  rootFilename = root.release();

  if (certForm.value != nullptr && (certFormat = parseFormat(certForm.value)) == 0) {
    return STREAM_ERR_BAD_CERT_FORMAT;
  }
  if (keyForm.value != nullptr && (keyFormat = parseFormat(keyForm.value)) == 0) {
    return STREAM_ERR_BAD_KEY_FORMAT;
  }
  if (mode.value != nullptr) {
    if (std::strcmp(mode.value, "server") == 0) {
      sslMode = SSL_MODE_SERVER;
    } else if (std::strcmp(mode.value, "client") == 0) {
      sslMode = SSL_MODE_CLIENT;
    } else {
      return STREAM_ERR_BAD_SSL_MODE;
    }
  }

  const bool keyOptions = certForm.value != nullptr || keyForm.value != nullptr ||
                          keyFilename != nullptr || keyPassword != nullptr;
  const bool noTLSFiles = certFilename == nullptr && rootFilename == nullptr;
  if (server) {
    // TLS options, or a TLS role, need the file that role cannot do without;
    // never fall back to plain TCP when TLS was asked for.
    if (keyOptions || rootFilename != nullptr || (mode.value != nullptr && noTLSFiles)) {
      if (sslMode == SSL_MODE_CLIENT) {
        if (rootFilename == nullptr && (certFilename == nullptr || keyOptions)) {
          return STREAM_ERR_MISSING_ROOT;
        }
      } else if (certFilename == nullptr) {
        return STREAM_ERR_MISSING_CERT;
      }
    }
  }
  if (certFilename != nullptr && keyFilename == nullptr) {
    keyFilename = deriveKeyFilename(certFilename);
  }
  if (!server && (certFilename != nullptr || mode.value != nullptr ||
                  (keyOptions && rootFilename == nullptr))) {
    if (sslMode == SSL_MODE_SERVER) {
      if (certFilename == nullptr) return STREAM_ERR_MISSING_CERT;
    } else if (rootFilename == nullptr) {
      return STREAM_ERR_MISSING_ROOT;
    }
  }
  if (certFilename != nullptr || rootFilename != nullptr) randInit();
  port = portNumber;
  return 0;
}

char* SocketStream::getDescription(char* buf) const {
  if (buf == nullptr) return buf;
  const char* ssl = (certFilename != nullptr || rootFilename != nullptr) ? ", using SSL" : "";
  if (port == 0) {
    std::snprintf(buf, STREAM_DESCRIPTION_SIZE, "TCP socket (uninitialized)");
  } else if (server) {
    // Without an address the server listens on every address of the host.
    char dotted[INET_ADDRSTRLEN] = "0.0.0.0";
    if (address != 0xFFFFFFFFu) {
      in_addr a;
      a.s_addr = address;
      inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    }
    std::snprintf(buf, STREAM_DESCRIPTION_SIZE, "TCP server socket, port %d, address %s%s", port,
                  dotted, ssl);
  } else {
    std::snprintf(buf, STREAM_DESCRIPTION_SIZE, "TCP client socket, port %d, hostname %s%s", port,
                  hostname, ssl);
  }
  return buf;
}

// ---- errors ----

bool SocketStream::wasInterrupted(int code) { return code == EINTR; }

bool SocketStream::isConfigError(int code) { return StreamError_isConfigError(code); }

int SocketStream::getErrorText(int code, char* buf, int size) {
  const char* row = StreamError_rowText(code);
  std::string full(row);
  if (code >= STREAM_ERR_SSL_FIRST && code <= STREAM_ERR_SSL_LAST) {
    LMutexHold lock(sslMsgGate.get());
    full += sslErrorMsg;
  }
  if (size == 0) return static_cast<int>(full.size()) + 1;
  if (buf == nullptr || size < 0) return 0;
  if (static_cast<size_t>(size) <= full.size()) {
    const size_t n = std::min(std::strlen(row), static_cast<size_t>(size) - 1);
    std::memcpy(buf, row, n);
    buf[n] = 0;
    return -1;
  }
  std::memcpy(buf, full.c_str(), full.size() + 1);
  return static_cast<int>(full.size());
}

void SocketStream::clearSSLError() {
  LMutexHold lock(sslMsgGate.get());
  sslErrorMsg.clear();
  sslErrorCode = 0;
}

// Records the first queued library error (and, for a session, why its
// peer's certificate was refused); nothing when the queue is empty.
void SocketStream::recordSSLError(ssl_st* s) {
  unsigned long code = ERR_get_error();
  std::string text;
  if (code != 0) {
    char buffer[kSSLTextSize];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  if (s != nullptr) {
    long verify = SSL_get_verify_result(s);
    if (verify != X509_V_OK && code != 0) {
      text += " (";
      text += X509_verify_cert_error_string(verify);
      text += ")";
    }
  }
  ERR_clear_error();
  if (text.size() > kSSLTextSize - 1) text.resize(kSSLTextSize - 1);
  LMutexHold lock(sslMsgGate.get());
  sslErrorMsg = text;
  sslErrorCode = static_cast<uint32_t>(code);  // library codes fit in 32 bits
}

// Code of a failed library call on a session, from SSL_get_error's result.
// Called on the failing thread, right after the call.
int SocketStream::mapSSLError(ssl_st* s, int err) {
  clearSSLError();
  switch (err) {
    case SSL_ERROR_NONE:
      return 0;
    case SSL_ERROR_SSL:
      recordSSLError(s);
      return STREAM_ERR_SSL_PROTOCOL;
    case SSL_ERROR_WANT_READ:
      return STREAM_ERR_SSL_WANT_READ;
    case SSL_ERROR_WANT_WRITE:
      return STREAM_ERR_SSL_WANT_WRITE;
    case SSL_ERROR_WANT_X509_LOOKUP:
      return STREAM_ERR_SSL_WANT_X509;
    case SSL_ERROR_SYSCALL:
      recordSSLError(s);
      return STREAM_ERR_SSL_SYSCALL;
    case SSL_ERROR_ZERO_RETURN:
      return STREAM_ERR_SSL_CLOSED;
    default:
      ERR_clear_error();
      return STREAM_ERR_SSL_PROTOCOL;
  }
}

// ---- waiting ----

bool SocketStream::isClosing() {
  std::lock_guard<std::mutex> lock(stateGate);
  return closing;
}

// Waits until fd is ready for events (0), disconnect wakes the stream (4),
// or timeoutMs pass (110; -1 waits without limit). A socket error or hang-up
// also ends the wait, so that the call that follows reports it.
int SocketStream::waitFor(int fd, short events, int timeoutMs) {
  pollfd fds[2];
  fds[0].fd = fd;
  fds[0].events = events;
  fds[1].fd = wakeFd;
  fds[1].events = POLLIN;
  const nfds_t n = wakeFd >= 0 ? 2 : 1;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (isClosing()) return EINTR;
    fds[0].revents = 0;
    fds[1].revents = 0;
    const int wait = timeoutMs < 0 ? -1 : remainingMs(deadline);
    const int r = poll(fds, n, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return ETIMEDOUT;
    if (n == 2 && fds[1].revents != 0) return EINTR;
    return 0;
  }
}

// As waitFor for a peer on the listener, also woken by nudge (EAGAIN).
int SocketStream::waitForPeer(int fd, int timeoutMs) {
  pollfd fds[3];
  fds[0].fd = fd;
  fds[0].events = POLLIN;
  fds[1].fd = wakeFd;
  fds[1].events = POLLIN;
  fds[2].fd = nudgeFd;
  fds[2].events = POLLIN;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (isClosing()) return EINTR;
    for (pollfd& f : fds) f.revents = 0;
    const int wait = timeoutMs < 0 ? -1 : remainingMs(deadline);
    const int r = poll(fds, 3, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return ETIMEDOUT;
    if (fds[1].revents != 0) return EINTR;
    if (fds[2].revents != 0) {
      uint64_t drained;
      while (::read(nudgeFd, &drained, sizeof drained) > 0) {
      }
      return EAGAIN;
    }
    return 0;
  }
}

void SocketStream::nudge() {
  if (nudgeFd < 0) return;
  const uint64_t one = 1;
  ssize_t ignored = ::write(nudgeFd, &one, sizeof one);
  (void)ignored;
}

// ---- connecting ----

bool SocketStream::tlsClientRole() const {
  return server ? sslMode == SSL_MODE_CLIENT : sslMode != SSL_MODE_SERVER;
}

int SocketStream::passwordCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
  const SocketStream* self = static_cast<const SocketStream*>(userdata);
  if (self == nullptr || self->keyPassword == nullptr || buf == nullptr || size <= 0) return 0;
  const size_t n = std::min(std::strlen(self->keyPassword), static_cast<size_t>(size) - 1);
  std::memcpy(buf, self->keyPassword, n);
  buf[n] = 0;
  return static_cast<int>(n);
}

// The TLS context for the next connection; -30000 (text recorded) or -30014.
int SocketStream::buildContext() {
  clearSSLError();
  ERR_clear_error();
  ssl_ctx_st* ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) {
    recordSSLError(nullptr);
    return STREAM_ERR_SSL_INIT;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  if (rootFilename != nullptr && SSL_CTX_load_verify_locations(ctx, rootFilename, nullptr) != 1) {
    recordSSLError(nullptr);
    return freeContext(ctx, STREAM_ERR_SSL_INIT);
  }
  if (tlsClientRole()) {
    if (rootFilename == nullptr && SSL_CTX_set_default_verify_paths(ctx) != 1) {
      recordSSLError(nullptr);
      return freeContext(ctx, STREAM_ERR_SSL_INIT);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else if (rootFilename != nullptr) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(rootFilename);
    if (names != nullptr) SSL_CTX_set_client_CA_list(ctx, names);
    ERR_clear_error();
  }
  if (certFilename != nullptr) {
    if (keyFilename == nullptr) return freeContext(ctx, STREAM_ERR_MISSING_KEY);
    SSL_CTX_set_default_passwd_cb(ctx, &SocketStream::passwordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, this);
    const int certOk = certFormat == FORMAT_PEM
                           ? SSL_CTX_use_certificate_chain_file(ctx, certFilename)
                           : SSL_CTX_use_certificate_file(ctx, certFilename, SSL_FILETYPE_ASN1);
    if (certOk != 1 || SSL_CTX_use_PrivateKey_file(ctx, keyFilename, sslFileType(keyFormat)) != 1) {
      recordSSLError(nullptr);
      return freeContext(ctx, STREAM_ERR_SSL_INIT);
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
      ERR_clear_error();
      return freeContext(ctx, STREAM_ERR_SSL_INIT);
    }
  }
  std::lock_guard<std::mutex> lock(stateGate);
  sslCtx = ctx;
  return 0;
}

// The common start of connect and adoptPeer: refuses a stream that is in
// use, forgets an earlier disconnect and builds the TLS context when one is
// configured. 0 or a code.
int SocketStream::prepareConnection() {
  {
    std::lock_guard<std::mutex> lock(stateGate);
    if (socketHandle >= 0 || listener >= 0 || pendingFd >= 0 || busy > 0) return EISCONN;
    closing = false;
    drainWake();
  }
  sslCleanup();
  useSSL = certFilename != nullptr || rootFilename != nullptr;
  if (useSSL) return buildContext();
  return 0;
}

// Runs the TLS handshake on the connected socket when TLS is configured; a
// failed handshake leaves no connection behind, least of all a plain one
// that read and write would use unencrypted.
int SocketStream::finishConnection(int rc) {
  if (rc != 0 || !useSSL) return rc;
  int fd;
  {
    std::lock_guard<std::mutex> lock(stateGate);
    fd = socketHandle;
  }
  rc = setupTLS(fd);
  if (rc != 0) {
    {
      std::lock_guard<std::mutex> lock(stateGate);
      fd = socketHandle;
      socketHandle = -1;
    }
    closeFd(fd);
  }
  return rc;
}

// Under stateGate: empties the wake-up counter.
void SocketStream::drainWake() {
  if (wakeFd < 0) return;
  uint64_t drained;
  while (::read(wakeFd, &drained, sizeof drained) > 0) {
  }
}

int SocketStream::connect() {
  if (port == 0 || (!server && hostname == nullptr)) return STREAM_ERR_MISSING_CONFIG;
  int rc = prepareConnection();
  if (rc != 0) return rc;
  Busy call(*this);
  if (!call.ok) return EINTR;
  return finishConnection(server ? connectServer() : connectClient());
}

int SocketStream::connectServer() {
  int rc = openListener();
  if (rc != 0) return rc;
  int peer = -1;
  rc = acceptOne(peer, -1);
  std::lock_guard<std::mutex> lock(stateGate);
  closeFd(listener);  // a listening socket exists only while the stream waits
  if (rc != 0) return closing ? EINTR : rc;
  socketHandle = peer;
  return 0;
}

// Binds and listens on the configured address and port; the listener stays
// open until closed or disconnect. 0 or the system error (the listener is
// closed again then).
int SocketStream::openListener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  {
    std::lock_guard<std::mutex> lock(stateGate);
    listener = fd;
  }
  auto fail = [this](int err) {
    std::lock_guard<std::mutex> lock(stateGate);
    closeFd(listener);
    return closing ? EINTR : err;
  };
  int on = 1;
  setNoDelay(fd);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = address != 0xFFFFFFFFu ? address : htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail(errno);
  if (::listen(fd, kListenBacklog) != 0) return fail(errno);
  return 0;
}

// Waits up to timeoutMs (-1: without limit) for the next peer on the open
// listener; peer receives its socket, non-blocking, with the options of
// every connected socket. 0, ETIMEDOUT, EINTR (disconnect), or the error of
// accept.
int SocketStream::acceptOne(int& peer, int timeoutMs) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(stateGate);
    fd = listener;
  }
  if (fd < 0) return EBADF;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    peer = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer >= 0) break;
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) {
      const int w = waitForPeer(fd, timeoutMs < 0 ? -1 : remainingMs(deadline));
      if (w != 0) return w;
      continue;
    }
    return isClosing() ? EINTR : err;
  }
  setNoDelay(peer);
  linger lg;
  lg.l_onoff = 1;
  lg.l_linger = kLingerSeconds;
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  return 0;
}

int SocketStream::listen() {
  if (!server) return EINVAL;
  if (port == 0) return STREAM_ERR_MISSING_CONFIG;
  {
    std::lock_guard<std::mutex> lock(stateGate);
    if (socketHandle >= 0 || pendingFd >= 0 || busy > 0) return EISCONN;
    if (listener >= 0) return 0;
    closing = false;
    drainWake();
  }
  Busy call(*this);
  if (!call.ok) return EINTR;
  return openListener();
}

int SocketStream::acceptPeer(int& fd, int timeoutMs) {
  fd = -1;
  Busy call(*this);
  if (!call.ok) return EINTR;
  return acceptOne(fd, timeoutMs);
}

int SocketStream::adoptPeer(int fd) {
  if (fd < 0) return EBADF;
  if (!server || port == 0) {
    ::close(fd);
    return STREAM_ERR_MISSING_CONFIG;
  }
  int rc = prepareConnection();
  if (rc != 0) {
    ::close(fd);
    return rc;
  }
  Busy call(*this);
  if (!call.ok) {
    ::close(fd);
    return EINTR;
  }
  {
    std::lock_guard<std::mutex> lock(stateGate);
    socketHandle = fd;
  }
  return finishConnection(0);
}

int SocketStream::connectClient() {
  sockaddr_in remote;
  std::memset(&remote, 0, sizeof remote);
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, hostname, &remote.sin_addr) != 1) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostname, nullptr, &hints, &found) != 0 || found == nullptr) {
      if (found != nullptr) freeaddrinfo(found);
      return isClosing() ? EINTR : EHOSTUNREACH;
    }
    remote.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  {
    std::lock_guard<std::mutex> lock(stateGate);
    pendingFd = fd;
  }
  auto fail = [this](int err) {
    std::lock_guard<std::mutex> lock(stateGate);
    closeFd(pendingFd);
    return closing ? EINTR : err;
  };
  setNoDelay(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
    const int w = waitFor(fd, POLLOUT, -1);
    if (w != 0) return fail(w);
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno);
    if (err != 0) return fail(err);
  }
  linger lg;
  lg.l_onoff = 1;
  lg.l_linger = kLingerSeconds;
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  std::lock_guard<std::mutex> lock(stateGate);
  pendingFd = -1;
  socketHandle = fd;
  return 0;
}

// Runs the handshake on the connected socket within the time limit.
int SocketStream::setupTLS(int fd) {
  clearSSLError();
  ERR_clear_error();
  ssl_st* session = SSL_new(sslCtx);
  if (session == nullptr || SSL_set_fd(session, fd) != 1) {
    recordSSLError(nullptr);
    if (session != nullptr) SSL_free(session);
    return STREAM_ERR_SSL_SESSION;
  }
  const bool client = tlsClientRole();
  if (client && !server) {
    // We dialled this name, so the peer's certificate must be for it.
    in_addr parsed;
    if (inet_pton(AF_INET, hostname, &parsed) == 1) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), hostname);
    } else {
      SSL_set_tlsext_host_name(session, hostname);
      SSL_set1_host(session, hostname);
    }
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(handshakeTimeoutMs.load());
  for (;;) {
    const int r = client ? SSL_connect(session) : SSL_accept(session);
    if (r == 1) break;
    const int err = SSL_get_error(session, r);
    int w = -1;
    if (err == SSL_ERROR_WANT_READ) {
      w = waitFor(fd, POLLIN, remainingMs(deadline));
    } else if (err == SSL_ERROR_WANT_WRITE) {
      w = waitFor(fd, POLLOUT, remainingMs(deadline));
    }
    if (w == 0) continue;
    int rc = w > 0 ? w : mapSSLError(session, err);
    if (isClosing()) rc = EINTR;
    SSL_free(session);
    return rc;
  }
  std::lock_guard<std::mutex> lock(stateGate);
  ssl = session;
  sslBroken = false;
  return 0;
}

// ---- data ----

bool SocketStream::isConnected() const {
  std::lock_guard<std::mutex> lock(stateGate);
  return socketHandle >= 0;
}

int SocketStream::getSocket() const {
  std::lock_guard<std::mutex> lock(stateGate);
  return socketHandle;
}

int SocketStream::read(void* buf, int size, int& count) {
  count = 0;
  if (size < 0 || (buf == nullptr && size > 0)) return EINVAL;
  Busy call(*this);
  if (!call.ok) return EINTR;
  if (call.fd < 0) return EBADF;
  if (size == 0) return 0;
  if (call.session != nullptr) {
    for (;;) {
      int r, err = SSL_ERROR_NONE, rc = 0;
      {
        std::lock_guard<std::mutex> lock(sslIoGate);
        ERR_clear_error();
        r = SSL_read(call.session, buf, size);
        if (r <= 0) {
          err = SSL_get_error(call.session, r);
          if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            if (err != SSL_ERROR_ZERO_RETURN) sslBroken = true;
            rc = mapSSLError(call.session, err);
          }
        }
      }
      if (r > 0) {
        count = r;
        return 0;
      }
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        const int w = waitFor(call.fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, -1);
        if (w != 0) return w;
        continue;
      }
      if (isClosing()) return EINTR;
      // The peer's orderly close reads as end of stream, as it does on TCP.
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      return rc;
    }
  }
  for (;;) {
    const ssize_t r = recv(call.fd, buf, static_cast<size_t>(size), 0);
    if (r > 0) {
      count = static_cast<int>(r);
      return 0;
    }
    if (r == 0) return isClosing() ? EINTR : 0;
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
      const int w = waitFor(call.fd, POLLIN, -1);
      if (w != 0) return w;
      continue;
    }
    return isClosing() ? EINTR : err;
  }
}

int SocketStream::write(const void* buf, int size, int& count) {
  count = 0;
  if (size < 0 || (buf == nullptr && size > 0)) return EINVAL;
  Busy call(*this);
  if (!call.ok) return EINTR;
  if (call.fd < 0) return EBADF;
  if (size == 0) return 0;
  std::lock_guard<std::mutex> writing(writeGate);
  const char* p = static_cast<const char*>(buf);
  int done = 0;
  while (done < size) {
    if (call.session != nullptr) {
      int r, err = SSL_ERROR_NONE, rc = 0;
      {
        std::lock_guard<std::mutex> lock(sslIoGate);
        ERR_clear_error();
        r = SSL_write(call.session, p + done, size - done);
        if (r <= 0) {
          err = SSL_get_error(call.session, r);
          if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            sslBroken = true;
            rc = mapSSLError(call.session, err);
          }
        }
      }
      if (r > 0) {
        done += r;
        continue;
      }
      int w = -1;
      if (err == SSL_ERROR_WANT_WRITE) {
        w = waitFor(call.fd, POLLOUT, -1);
      } else if (err == SSL_ERROR_WANT_READ) {
        w = waitFor(call.fd, POLLIN, kWriteWantReadPollMs);
        if (w == ETIMEDOUT) w = 0;
      }
      if (w == 0) continue;
      if (w > 0) return w;
      return isClosing() ? EINTR : rc;
    }
    const ssize_t r = send(call.fd, p + done, static_cast<size_t>(size - done), MSG_NOSIGNAL);
    if (r >= 0) {
      done += static_cast<int>(r);
      continue;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
      const int w = waitFor(call.fd, POLLOUT, -1);
      if (w != 0) return w;
      continue;
    }
    return isClosing() ? EINTR : err;
  }
  count = done;
  return 0;
}

// ---- closing ----

int SocketStream::disconnect() {
  {
    // Everything here is non-blocking, so it is done under the gate: no
    // descriptor can be closed (and its number reused) meanwhile.
    std::lock_guard<std::mutex> lock(stateGate);
    closing = true;
    if (ssl != nullptr) {
      // Best effort close_notify while the socket still stands.
      std::lock_guard<std::mutex> io(sslIoGate);
      if (!sslBroken) SSL_shutdown(ssl);
      ERR_clear_error();
    }
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    if (pendingFd >= 0) shutdown(pendingFd, SHUT_RDWR);
    if (socketHandle >= 0) shutdown(socketHandle, SHUT_RDWR);
  }
  if (wakeFd >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    (void)ignored;
  }
  int lis, pend, con;
  {
    std::unique_lock<std::mutex> lock(stateGate);
    idle.wait(lock, [this] { return busy == 0; });
    lis = listener;
    pend = pendingFd;
    con = socketHandle;
    listener = pendingFd = socketHandle = -1;
  }
  // No call uses them any more. close may wait for the linger time, so it
  // runs outside the gate.
  closeFd(lis);
  closeFd(pend);
  int rc = 0;
  if (con >= 0 && close(con) != 0) rc = errno;
  sslCleanup();
  return rc;
}

// Frees the session and the context once no call uses them. OpenSSL 3
// releases each thread's error state itself when the thread ends, so no
// list of threads is kept.
void SocketStream::sslCleanup() {
  ssl_st* session;
  ssl_ctx_st* ctx;
  {
    std::unique_lock<std::mutex> lock(stateGate);
    idle.wait(lock, [this] { return busy == 0; });
    session = ssl;
    ctx = sslCtx;
    ssl = nullptr;
    sslCtx = nullptr;
  }
  if (session != nullptr) SSL_free(session);
  if (ctx != nullptr) SSL_CTX_free(ctx);
}
