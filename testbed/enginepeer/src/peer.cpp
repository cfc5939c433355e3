// TCP/TLS client end of the engine connection.
#include "enginepeer/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace enginepeer {

namespace {

// The wipe overloads overwrite the contents before clear(), because clear() only resets the size
// and leaves the old bytes in memory. OPENSSL_cleanse is used because a compiler may drop a plain
// memset on data that is not read again. The empty check avoids taking the address of a first
// element that does not exist.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}

void wipe(std::u16string& s) {
  // The length is in bytes, so the unit count is multiplied: an eight-unit password clears 16
  // bytes.
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size() * sizeof(char16_t));
  s.clear();
}

void wipe(Bytes& b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  b.clear();
}

// Each string has to be wiped before events.clear(), which destroys the strings and releases their
// memory with the contents intact.
void wipe(std::vector<Event>& events) {
  for (Event& e : events) {
    wipe(e.name);
    wipe(e.data);
    for (Attribute& a : e.attributes) {
      wipe(a.name);
      wipe(a.value);
    }
  }
  events.clear();
}

// The caller passes errno as an argument, so its value is captured before the string work here can
// change it.
Status ioError(const char* what, int err) {
  return Status::error(Code::kIo, std::string(what) + ": " + std::strerror(err));
}

// Text of the OpenSSL error queue, emptied as it is read.
std::string drainTlsErrors() {
  std::string text;
  unsigned long e;
  char buf[256];
  // The queue belongs to the thread and may hold several entries, which are joined with "; ".
  // Emptying it matters because SSL_get_error looks at the queue and would blame leftovers on the
  // next call.
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

// Plain sends pass MSG_NOSIGNAL, but writes made inside the TLS library do not, so SIGPIPE has to
// be ignored for the process. The first sigaction only queries, which leaves a handler installed
// by the program in place.
void ignoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = SIG_IGN;
      sigemptyset(&sa.sa_mask);
      sigaction(SIGPIPE, &sa, nullptr);
    }
  });
}

// Having this callback keeps OpenSSL from prompting on the terminal. Returning 0 means there is no
// pass phrase, so loading an encrypted key fails. The copy is limited to size - 1 bytes to leave
// room for the zero: with size 5, at most four characters are passed on.
int passwordCallback(char* buf, int size, int, void* user) {
  const auto* pass = static_cast<const std::string*>(user);
  if (!pass || pass->empty() || size <= 0) return 0;
  size_t n = std::min(pass->size(), static_cast<size_t>(size - 1));
  std::memcpy(buf, pass->data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// Non-blocking connect bounded by timeoutMs (0 = the system's own limit).
int connectWithTimeout(int fd, const sockaddr* addr, socklen_t len, int timeoutMs) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int err = 0;
  if (::connect(fd, addr, len) != 0) {
    err = errno;
    // EINPROGRESS is the normal answer of a non-blocking connect. Any other error is final and
    // skips the wait.
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do {
        r = poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
      } while (r < 0 && errno == EINTR);
      if (r == 0) {
        err = ETIMEDOUT;
      } else if (r < 0) {
        err = errno;
      } else {
        socklen_t sl = sizeof err;
        // A writable socket only means that the attempt has finished. SO_ERROR holds the outcome,
        // and reading it into err leaves 0 on success or the connect error.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sl) != 0) err = errno;
      }
    }
  }
  // Blocking mode is restored because later reads and writes rely on it together with the socket
  // time-outs. A failure here is reported only when the connect itself succeeded, so it cannot
  // hide the real cause.
  if (fcntl(fd, F_SETFL, flags) < 0 && err == 0) err = errno;
  return err;
}

}  // namespace

PeerConnection::PeerConnection() = default;

PeerConnection::~PeerConnection() { close(); }

// The order matters: the close alert is written through fd_, so the socket must still be open, and
// the session goes before its context. Each handle is reset after release, which makes repeated
// calls harmless, and both connect() and the destructor depend on that.
void PeerConnection::close() {
  if (ssl_) {
    ERR_clear_error();
    SSL_shutdown(ssl_);  // sends our close alert; the loader's is not awaited
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // The context keeps a pointer to this string for its password callback, so the string is wiped
  // after the context is gone.
  wipe(options_.keyPass);
}

Status PeerConnection::connect(const PeerOptions& options) {
  close();
  ignoreSigpipeOnce();
  // The options are copied because the TLS context and later reads refer to them after this call
  // returns. The copy must follow close(), which wipes the stored pass phrase.
  options_ = options;
  keepAlivesReceived_ = 0;

  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string port = std::to_string(options.port);
  int gai = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) return Status::error(Code::kIo, "cannot resolve " + options.host + ": " + gai_strerror(gai));

  // With a connectTimeoutMs of 0 the deadline has already passed at the first check, so the
  // address list is tried exactly once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.connectTimeoutMs);
  int err = 0;
  for (;;) {
    // Addresses are tried in the resolver's order until one connects. err keeps the last failure,
    // which decides whether the list is tried again and what is reported.
    for (addrinfo* a = list; a; a = a->ai_next) {
      int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        err = errno;
        continue;
      }
      err = connectWithTimeout(fd, a->ai_addr, a->ai_addrlen, options.ioTimeoutMs);
      if (err == 0) {
        fd_ = fd;
        break;
      }
      ::close(fd);
    }
    // Only a refused connection is retried, as happens while the loader is not listening yet. With
    // a limit of 200 ms and immediate refusals, the 50 ms pause gives about five passes.
    if (fd_ >= 0 || err != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  freeaddrinfo(list);
  if (fd_ < 0) return ioError(("cannot connect to " + options.host + ":" + port).c_str(), err ? err : ECONNREFUSED);

  // Without TCP_NODELAY the system could hold back small writes and merge them, and sendSplit()
  // needs its pieces to leave separately.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (options.ioTimeoutMs > 0) {
    // Backstop for reads and writes inside the TLS library, which can block
    // past what poll() saw.
    timeval tv{options.ioTimeoutMs / 1000, (options.ioTimeoutMs % 1000) * 1000};
    // Milliseconds are split into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  if (options.tls) {
    // setUpTls() may stop halfway with a context or session already stored in the members, and
    // close() releases whatever is there.
    Status st = setUpTls();
    if (!st.ok()) {
      close();
      return st;
    }
  }
  return Status();
}

Status PeerConnection::tlsFailure(const char* what, int ret) {
  // SSL_get_error consults the error queue and errno, so it runs before the queue is drained, and
  // errno is saved before further calls can change it.
  int e = ssl_ ? SSL_get_error(ssl_, ret) : SSL_ERROR_SSL;
  int sysErr = errno;
  std::string text = drainTlsErrors();
  // The socket is blocking, so a "want" result or EAGAIN means that a socket time-out expired, not
  // that the caller should simply try again.
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
      (e == SSL_ERROR_SYSCALL && (sysErr == EAGAIN || sysErr == EWOULDBLOCK)))
    return Status::error(Code::kTimeout, std::string(what) + ": timed out");
  // A system call failure with an empty queue and errno 0 is an end of stream, which is why
  // callers reset errno before each TLS read or write.
  if (e == SSL_ERROR_SYSCALL && text.empty())
    return Status::error(Code::kTls, std::string(what) + ": " + (sysErr ? std::strerror(sysErr) : "connection closed"));
  if (e == SSL_ERROR_ZERO_RETURN) return Status::error(Code::kClosed, std::string(what) + ": TLS connection closed");
  return Status::error(Code::kTls, std::string(what) + (text.empty() ? "" : ": " + text));
}

Status PeerConnection::setUpTls() {
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_method());
  if (!ctx_) return Status::error(Code::kTls, "cannot create TLS context: " + drainTlsErrors());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // The framing carries its own lengths, so a close without a TLS alert is
  // taken as an ordinary end of stream; a cut message is still detected.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_passwd_cb(ctx_, passwordCallback);
  // The callback gets the address of the member string, not a copy, and it has to be set before
  // the private key is loaded below.
  SSL_CTX_set_default_passwd_cb_userdata(ctx_, &options_.keyPass);

  bool server = options_.tlsRole == TlsRole::kServer;
  if (server && options_.certFile.empty())
    return Status::error(Code::kBadArgument, "the TLS server role needs a certificate file");
  if (!options_.certFile.empty()) {
    // With no key file, the key is read from the certificate file, and keyDer still decides its
    // format. A client may also present a certificate, so this block does not depend on the role.
    const std::string& key = options_.keyFile.empty() ? options_.certFile : options_.keyFile;
    if (SSL_CTX_use_certificate_file(ctx_, options_.certFile.c_str(),
                                     options_.certDer ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM) != 1)
      return Status::error(Code::kTls, "cannot load certificate " + options_.certFile + ": " + drainTlsErrors());
    if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), options_.keyDer ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM) != 1)
      return Status::error(Code::kTls, "cannot load private key " + key + ": " + drainTlsErrors());
    if (SSL_CTX_check_private_key(ctx_) != 1)
      return Status::error(Code::kTls, "private key does not match the certificate: " + drainTlsErrors());
  }
  if (!options_.rootFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx_, options_.rootFile.c_str(), nullptr) != 1)
      return Status::error(Code::kTls, "cannot load trusted roots " + options_.rootFile + ": " + drainTlsErrors());
    // For a server SSL_VERIFY_PEER only asks for a certificate. The second flag turns a client
    // that sends none into a handshake failure.
    SSL_CTX_set_verify(ctx_, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  }

  ssl_ = SSL_new(ctx_);
  if (!ssl_) return Status::error(Code::kTls, "cannot create TLS session: " + drainTlsErrors());
  if (SSL_set_fd(ssl_, fd_) != 1) return Status::error(Code::kTls, "cannot attach TLS session: " + drainTlsErrors());

  int ret;
  if (server) {
    ret = SSL_accept(ssl_);
  } else {
    unsigned char addr[16];
    // The parsed address bytes are thrown away; only whether host is a literal address matters.
    // SNI carries DNS names only, and the certificate check needs a different call for an address
    // than for a name.
    bool isIp = inet_pton(AF_INET, options_.host.c_str(), addr) == 1 ||
                inet_pton(AF_INET6, options_.host.c_str(), addr) == 1;
    if (!isIp) SSL_set_tlsext_host_name(ssl_, options_.host.c_str());
    if (!options_.rootFile.empty() && options_.verifyHostName) {
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
      int ok = isIp ? X509_VERIFY_PARAM_set1_ip_asc(param, options_.host.c_str())
                    : X509_VERIFY_PARAM_set1_host(param, options_.host.c_str(), 0);
      if (ok != 1) return Status::error(Code::kTls, "cannot set the expected host name: " + drainTlsErrors());
    }
    ret = SSL_connect(ssl_);
  }
  if (ret != 1) {
    Status st = tlsFailure(server ? "TLS server handshake" : "TLS client handshake", ret);
    // The verification result lives in the session, so it is read before SSL_free. A certificate
    // problem replaces the status with kTls and adds the reason to the text.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK)
      st = Status::error(Code::kTls, st.message() + " (certificate: " + X509_verify_cert_error_string(verify) + ")");
    SSL_free(ssl_);  // no close alert after a failed handshake
    ssl_ = nullptr;
    return st;
  }
  return Status();
}

// The loop continues after partial writes until everything is sent, and a size of 0 succeeds
// without sending. After an error some bytes may already be out and the count is not reported, so
// the stream can be left in the middle of a frame.
Status PeerConnection::sendRaw(const void* data, size_t size) {
  if (fd_ < 0) return Status::error(Code::kIo, "not connected");
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      // SSL_write takes an int length, so one call is capped at 1 << 30 bytes, which always fits.
      size_t chunk = std::min(size - done, static_cast<size_t>(1) << 30);
      int r = SSL_write(ssl_, p + done, static_cast<int>(chunk));
      if (r <= 0) return tlsFailure("TLS write", r);
      done += static_cast<size_t>(r);
    } else {
      ssize_t r = ::send(fd_, p + done, size - done, MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::error(Code::kTimeout, "write timed out");
        return ioError("write", errno);
      }
      done += static_cast<size_t>(r);
    }
  }
  return Status();
}

// The whole frame is encoded before anything is written, so events that cannot be encoded leave
// the connection untouched.
Status PeerConnection::send(uint8_t command, const std::vector<Event>& events) {
  Bytes frame;
  Status st = encodeMessage(command, events, frame);
  if (!st.ok()) return st;
  return sendRaw(frame);
}

Status PeerConnection::sendXml(uint8_t command, const std::string& xml, const ParseOptions& options) {
  std::vector<Event> events;
  Status st = parseXml(xml, events, options);
  if (!st.ok()) return st;
  return send(command, events);
}

Status PeerConnection::sendKeepAlive() { return sendRaw(keepAliveFrame()); }

Status PeerConnection::sendSplit(const Bytes& bytes, const std::vector<size_t>& cuts, int pauseMs) {
  size_t prev = 0;
  // All cuts are checked before the first byte goes out, so bad offsets send nothing. A cut at 0
  // or at the end is refused because it would make an empty piece. Ten bytes with cuts 4 and 6 go
  // out as pieces of 4, 2 and 4 bytes.
  for (size_t cut : cuts) {
    if (cut <= prev || cut >= bytes.size())
      return Status::error(Code::kBadArgument, "cut offsets must increase inside the data");
    prev = cut;
  }
  size_t from = 0;
  for (size_t cut : cuts) {
    Status st = sendRaw(bytes.data() + from, cut - from);
    if (!st.ok()) return st;
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    from = cut;
  }
  return sendRaw(bytes.data() + from, bytes.size() - from);
}

Status PeerConnection::sendMalformed(Malformed kind, uint8_t command) { return sendRaw(malformedFrame(kind, command)); }

Status PeerConnection::shutdownWrite() {
  if (fd_ < 0) return Status::error(Code::kIo, "not connected");
  if (ssl_) {
    ERR_clear_error();
    // A result of 0 means that our alert was sent and the loader's has not arrived, which is
    // enough here. The session is kept so that reading can continue.
    if (SSL_shutdown(ssl_) < 0) {
      Status st = tlsFailure("TLS shutdown", -1);
      if (!st.ok()) return st;
    }
  }
  if (::shutdown(fd_, SHUT_WR) != 0) return ioError("shutdown", errno);
  return Status();
}

Status PeerConnection::waitReadable() {
  // Bytes already decrypted inside the library are invisible to poll(), so waiting on the socket
  // could time out with data at hand.
  if (ssl_ && SSL_pending(ssl_) > 0) return Status();
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, options_.ioTimeoutMs > 0 ? options_.ioTimeoutMs : -1);
    // poll() also returns above 0 for a hang-up or socket error. That counts as readable, and the
    // read that follows reports what happened.
    if (r > 0) return Status();
    if (r == 0) return Status::error(Code::kTimeout, "nothing received within " + std::to_string(options_.ioTimeoutMs) + " ms");
    if (errno != EINTR) return ioError("poll", errno);
  }
}

// An end of stream is returned as success with got below n, so callers must compare the two. The
// time-out applies to each wait and not to the whole request, so a slow sender that keeps
// delivering does not trip it.
Status PeerConnection::readExact(uint8_t* buf, size_t n, size_t& got) {
  got = 0;
  if (fd_ < 0) return Status::error(Code::kIo, "not connected");
  while (got < n) {
    Status st = waitReadable();
    if (!st.ok()) return st;
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      size_t chunk = std::min(n - got, static_cast<size_t>(1) << 30);
      int r = SSL_read(ssl_, buf + got, static_cast<int>(chunk));
      if (r <= 0) {
        int e = SSL_get_error(ssl_, r);
        // Both a proper close alert and a bare end of stream count as the end, which leaves
        // readFrame() to judge from got whether a message was cut.
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0)) {
          ERR_clear_error();
          return Status();  // end of stream; got tells how far we came
        }
        return tlsFailure("TLS read", r);
      }
      got += static_cast<size_t>(r);
    } else {
      ssize_t r = ::recv(fd_, buf + got, n - got, 0);
      if (r == 0) return Status();
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::error(Code::kTimeout, "read timed out");
        return ioError("read", errno);
      }
      got += static_cast<size_t>(r);
    }
  }
  return Status();
}

Status PeerConnection::readFrame(Bytes& body, bool& keepAlive) {
  body.clear();
  keepAlive = false;
  uint8_t head[4];
  size_t got = 0;
  Status st = readExact(head, 4, got);
  if (!st.ok()) return st;
  // No byte at all means the loader closed between messages, while one to three bytes mean that a
  // length was cut off.
  if (got == 0) return Status::error(Code::kClosed, "the loader closed the connection");
  if (got < 4) return Status::error(Code::kTruncated, "connection closed inside a length (" + std::to_string(got) + " of 4 bytes)");
  // The bytes are widened before shifting, since a signed int could overflow on the top byte. The
  // bytes 00 00 01 02 give 258.
  uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
  if (n == 0) {
    keepAlive = true;
    return Status();
  }
  // The refused body stays unread, so the next read would take its first bytes for a length. The
  // connection cannot go on from here.
  if (n > options_.maxMessageBytes)
    return Status::error(Code::kTooLarge, "message length " + std::to_string(n) + " exceeds the limit of " +
                                              std::to_string(options_.maxMessageBytes));
  // Grow with what arrives, so a false length cannot make us reserve memory.
  const size_t kStep = 64 * 1024;
  // A length of 150000 is read in steps of 65536, 65536 and 18928 bytes, and each step is
  // allocated only after the one before has arrived in full.
  while (body.size() < n) {
    size_t old = body.size();
    size_t want = std::min(kStep, size_t(n) - old);
    body.resize(old + want);
    st = readExact(body.data() + old, want, got);
    // The body is trimmed to the bytes received before the status is checked, so on failure it
    // holds no filler and the message below can state the true count.
    body.resize(old + got);
    if (!st.ok()) return st;
    if (got < want)
      return Status::error(Code::kTruncated, "connection closed inside a message (" + std::to_string(body.size()) +
                                                 " of " + std::to_string(n) + " bytes)");
  }
  return Status();
}

Status PeerConnection::receive(Message& out, bool* keepAlive) {
  if (keepAlive) *keepAlive = false;
  for (;;) {
    Bytes body;
    bool ka = false;
    Status st = readFrame(body, ka);
    if (!st.ok()) return st;
    if (!ka) return decodeBody(body, out);
    // Keep-alives are counted under every policy, before the policy decides what to do with them.
    ++keepAlivesReceived_;
    switch (options_.keepAlives) {
      case KeepAlivePolicy::kConsume:
        break;
      case KeepAlivePolicy::kAnswer:
        st = sendKeepAlive();
        if (!st.ok()) return st;
        break;
      case KeepAlivePolicy::kReturn:
        // The message is reset so the caller does not see an old one. A caller that passes no
        // keepAlive pointer gets success with command 0 and no events.
        out = Message();
        if (keepAlive) *keepAlive = true;
        return Status();
    }
  }
}

// --- loader-side role rule -------------------------------------------------------

namespace {

// Value of key in a connection string: "key=" at the start or after a blank
// or tab; a quoted value runs to the same quote, else to the first blank (or
// tab when there is no blank) or the end.
bool connectionValue(const std::string& s, const std::string& key, std::string& value) {
  std::string pattern = key + "=";
  size_t from = 0;
  for (;;) {
    size_t at = s.find(pattern, from);
    if (at == std::string::npos) return false;
    // The character before the match keeps a longer key from matching: "xsslmode=server" is passed
    // over and the search resumes one position further on.
    if (at == 0 || s[at - 1] == ' ' || s[at - 1] == '\t') {
      size_t v = at + pattern.size();
      if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
        // A quote that is never closed takes the rest of the string as the value.
        size_t end = s.find(s[v], v + 1);
        value = s.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
      } else {
        // A blank anywhere later wins over an earlier tab: the value of "k=a", tab, "b c" is "a",
        // tab, "b".
        size_t end = s.find(' ', v);
        if (end == std::string::npos) end = s.find('\t', v);
        value = s.substr(v, end == std::string::npos ? std::string::npos : end - v);
      }
      return true;
    }
    from = at + 1;
  }
}

}  // namespace

TlsRole peerRoleForLoader(const std::string& connectionString, bool* usesTls) {
  const std::string& s = connectionString;
  bool socketStream = s.find("module=") == std::string::npos;
  // These words count anywhere in the string, not only as keys, and "module=" rules TLS out
  // altogether.
  bool tls = socketStream && (s.find("root") != std::string::npos || s.find("cert") != std::string::npos ||
                              s.find("sslmode") != std::string::npos);
  // The role is worked out even when this is false, so callers should look at usesTls before
  // relying on it.
  if (usesTls) *usesTls = tls;
  // Without "sslmode" anywhere the loader puts "sslmode=client" in front:
  // it handshakes as TLS client, so we are the server.
  if (s.find("sslmode") == std::string::npos) return TlsRole::kServer;
  // The value must be exactly "client" in lower case to make the peer a server. For "root=ca
  // sslmode=server" the result is the client role, with usesTls true.
  std::string mode;
  if (connectionValue(s, "sslmode", mode) && mode == "client") return TlsRole::kServer;
  // "sslmode=server", or the word present but not as a key: the loader, a
  // TCP server, then takes the TLS server role.
  return TlsRole::kClient;
}

// --- handshake -------------------------------------------------------------------

Status performHandshake(PeerConnection& peer, const std::string& loaderPassword, std::string& driverPassword,
                        const std::string& level, const std::string& text) {
  // Clearing first means that a failure before the reply is accepted leaves no earlier password
  // with the caller.
  driverPassword.clear();
  std::string xml = handshakeXml(loaderPassword);
  std::vector<Event> events;
  Status st = parseXml(xml, events);
  // The text is wiped before the parse result is examined, so success and failure are both
  // covered.
  wipe(xml);
  if (!st.ok()) {
    wipe(events);
    return st;
  }
  Bytes frame;
  // The frame is built here instead of through sendXml(), whose buffers are local and not wiped,
  // so that every copy made on the way out can be cleared.
  st = encodeMessage(CONNECTION_HANDSHAKE, events, frame);
  wipe(events);
  if (st.ok()) st = peer.sendRaw(frame);
  wipe(frame);
  if (!st.ok()) return st;

  Message reply;
  st = peer.receive(reply);
  if (!st.ok()) return st;
  // A reply with another command is usually a refusal. If it has a status element, its level and
  // text go into the error, otherwise just the command name.
  if (reply.command != CONNECTION_HANDSHAKE) {
    long s = findElement(reply.events, u"status");
    if (s >= 0)
      return Status::error(Code::kProtocol, "loader answered with " + std::string(commandName(reply.command)) +
                                                " status " + u8(attributeValue(reply.events[size_t(s)], u"level")) +
                                                ": " + u8(elementText(reply.events, size_t(s))));
    return Status::error(Code::kProtocol, "expected a handshake reply, got " + std::string(commandName(reply.command)));
  }
  long h = findElement(reply.events, u"handshake");
  long p = findElement(reply.events, u"password");
  // findElement gives -1 for a missing element, so this check must come before either index is
  // used.
  if (h < 0 || p < 0) {
    wipe(reply.events);
    return Status::error(Code::kProtocol, "handshake reply has no handshake or password element");
  }
  if (attributeValue(reply.events[size_t(h)], u"version") != u"1.0") {
    wipe(reply.events);
    return Status::error(Code::kProtocol, "handshake reply has a version other than 1.0");
  }
  std::u16string pw = elementText(reply.events, size_t(p));
  driverPassword = u8(pw);
  wipe(pw);
  wipe(reply.events);
  // driverPassword is already filled at this point, so it holds the loader's password even if this
  // last send fails. Callers should go by the returned status.
  return peer.sendXml(CONNECTION_HANDSHAKE, statusXml(level, text));
}

}  // namespace enginepeer
