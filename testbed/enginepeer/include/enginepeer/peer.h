// The engine's end of one engine connection: connects to a loader over TCP,
// optionally with TLS, and exchanges framed messages with it.
//
// The loader listens; the peer is always the TCP client. Its TLS role is set
// separately (the loader's side picks its own role independently of TCP):
// a loader whose engine connection string has no "sslmode" key runs the TLS
// client handshake, so the peer's default role is TLS server, presenting
// certFile/keyFile. A loader given "sslmode=server" needs a peer in the TLS
// client role. TLS is TLS_method() with TLS 1.2 as the lowest version.
//
// A PeerConnection is used by one thread at a time. It ignores SIGPIPE for
// the process the first time it connects if the signal is still at its
// default action, so a write to a closed loader is an error, not a kill.
#ifndef ENGINEPEER_PEER_H
#define ENGINEPEER_PEER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "enginepeer/status.h"
#include "enginepeer/wire.h"
#include "enginepeer/xml.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace enginepeer {

enum class TlsRole {
  kServer,  // run the TLS server handshake (matches a loader without "sslmode")
  kClient,  // run the TLS client handshake (matches a loader with "sslmode=server")
};

// What receive() does with a zero-length keep-alive frame.
enum class KeepAlivePolicy {
  kConsume,  // skip it silently and read on
  kAnswer,   // write a keep-alive back, then read on
  kReturn,   // hand it to the caller (receive() sets keepAlive)
};

struct PeerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8090;

  bool tls = false;
  TlsRole tlsRole = TlsRole::kServer;
  std::string certFile;   // PEM (or DER with certDer); required in the server role
  std::string keyFile;    // private key; the certificate file when empty
  std::string keyPass;    // pass phrase of an encrypted key; wiped when the connection closes
  std::string rootFile;   // trusted roots (PEM); when set the loader's certificate must verify
  bool certDer = false;
  bool keyDer = false;
  // Client role with a root file: also require the loader's certificate to
  // name host (as IP address or DNS name).
  bool verifyHostName = true;

  int connectTimeoutMs = 0;   // keep retrying a refused connect for this long
  int ioTimeoutMs = 30000;    // longest wait for one read or write; 0 = no limit
  KeepAlivePolicy keepAlives = KeepAlivePolicy::kConsume;
  size_t maxMessageBytes = 64u << 20;  // larger incoming lengths are refused
};

class PeerConnection {
 public:
  PeerConnection();
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Connects (and runs the TLS handshake). Closes any previous connection.
  Status connect(const PeerOptions& options);
  // Sends a TLS close alert when TLS is up, then closes the socket.
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Encodes and sends one message in a single write.
  Status send(uint8_t command, const std::vector<Event>& events);
  // Parses XML text and sends it as one message.
  Status sendXml(uint8_t command, const std::string& xml, const ParseOptions& options = {});
  Status sendKeepAlive();

  // Reads one message and decodes it; keep-alives per options.keepAlives.
  // keepAlive (optional) is set when a keep-alive is returned instead of a
  // message (kReturn only). kClosed: the loader closed between messages.
  Status receive(Message& out, bool* keepAlive = nullptr);
  // Reads one frame: exactly 4 length bytes, then the body (empty for a
  // keep-alive). Memory grows with the bytes that arrive, not with the length.
  Status readFrame(Bytes& body, bool& keepAlive);

  // --- raw operations for tests of the loader -------------------------------
  Status sendRaw(const void* data, size_t size);
  Status sendRaw(const Bytes& bytes) { return sendRaw(bytes.data(), bytes.size()); }
  // Sends bytes in pieces cut at the given increasing offsets, pausing
  // pauseMs between pieces (each piece is its own TCP segment or TLS record).
  Status sendSplit(const Bytes& bytes, const std::vector<size_t>& cuts, int pauseMs);
  Status sendMalformed(Malformed kind, uint8_t command = CONNECTION_SUBSCRIBER_EXECUTE);
  // Ends the sending direction (TLS close alert first); reading goes on.
  Status shutdownWrite();

  size_t keepAlivesReceived() const { return keepAlivesReceived_; }
  int fd() const { return fd_; }
  bool usingTls() const { return ssl_ != nullptr; }

 private:
  Status readExact(uint8_t* buf, size_t n, size_t& got);
  Status waitReadable();
  Status tlsFailure(const char* what, int ret);
  Status setUpTls();

  PeerOptions options_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  size_t keepAlivesReceived_ = 0;
};

// TLS role the peer must take against a loader whose engine connection
// string is connectionString: client when that string asks for
// "sslmode=server", else server. usesTls tells whether the string asks for
// TLS at all (names "root", "cert" or "sslmode" and no "module=").
TlsRole peerRoleForLoader(const std::string& connectionString, bool* usesTls = nullptr);

// The engine's side of the password handshake: sends the handshake document
// with loaderPassword, reads the loader's handshake reply (its driver object
// password goes to driverPassword) and answers with a status of the given
// level ("success" accepts the loader). Buffers that held a password are
// wiped. A loader that rejects the password answers with an error status:
// that comes back as kProtocol with the status text.
Status performHandshake(PeerConnection& peer, const std::string& loaderPassword, std::string& driverPassword,
                        const std::string& level = "success", const std::string& text = "");

}  // namespace enginepeer

#endif
