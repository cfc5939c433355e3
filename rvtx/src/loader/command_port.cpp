// The command port: the server loop on the loader's main thread, its
// challenge and response, the command handlers, and the client side used by
// the program's remote-control options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "loader/loader_internal.h"
#include "platform/kem.h"
#include "rvtx/connection.h"
#include "rvtx/fd_io.h"
#include "rvtx/remote_loader.h"
#include "rvtx/server_lobby.h"
#include "rvtx/socket_stream.h"
#include "rvtx/status_log.h"
#include "rvtx/stop_signal.h"
#include "rvtx/stream_errors.h"
#include "rvtx/stream_interface.h"
#include "rvtx/trace_output.h"
#include "vantix/trace.h"

// ---------------------------------------------------------------------------
// Stream helpers and the watchdog
// ---------------------------------------------------------------------------

namespace loader {

// Implements both ends of the loader's remote control channel. On the server side commandLoop
// opens the listening stream, a lobby authenticates clients on threads of their own, and
// runCommand executes accepted commands on the loop's thread. On the client side sendCommand
// mirrors the exchange: it reads the challenge, sends the response, reads one answer byte and then
// sends the command. Sizes travel as four bytes, high byte first, and both sides must keep to this
// order. commandStream changes hands under commandGate, and the quit flag ends the loop.
bool readExact(StreamInterface* stream, void* buffer, size_t size) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < size) {
    // One request is capped at 0x40000000 bytes so that it fits the int parameter. With a size of
    // 10 and 4 bytes received, the next round asks for 6.
    const size_t want = size - got > 0x40000000u ? 0x40000000u : size - got;
    int count = 0;
    int rc = stream->read(p + got, static_cast<int>(want), count);
    // A successful read of no bytes counts as the end of the stream; without this test the loop
    // would never finish.
    if (rc != 0 || count <= 0) return false;
    got += static_cast<size_t>(count);
  }
  return true;
}

// Repeats because one write may take only part of the data. False can come after some bytes have
// gone out, so the stream is then out of step and fit only for closing. A size of 0 succeeds
// without a call.
bool writeAll(StreamInterface* stream, const void* buffer, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    int count = 0;
    int rc = stream->write(p + done, static_cast<int>(size - done), count);
    if (rc != 0 || count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

bool readUint32(StreamInterface* stream, uint32_t& value) {
  unsigned char b[4];
  if (!readExact(stream, b, 4)) return false;
  // The bytes 00 00 01 02 give 258. Widening to uint32_t before the shift keeps a first byte of
  // 0x80 or more out of an int's sign bit.
  value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  return true;
}

// The counterpart of readUint32: 300 is sent as 00 00 01 2C, whatever the byte order of the
// machine.
bool writeUint32(StreamInterface* stream, uint32_t value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value >> 24),
                              static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value)};
  return writeAll(stream, b, 4);
}

}  // namespace loader

using loader::readExact;
using loader::readUint32;
using loader::writeAll;
using loader::writeUint32;

namespace {


// The format must contain exactly one %d, which takes the port. The stream comes back initialized
// but not connected; a failed init is thrown while the holder already owns the stream.
StreamHolder makeStream(const char* format, int port) {
  char connStr[64];
  std::snprintf(connStr, sizeof connStr, format, port);
  StreamHolder s(StreamInterface_factory(connStr));
  StreamInterface_checkError(s->init(connStr), s.get());
  return s;
}

// Atomic because the prompt may be set on one thread while another asks for a password. Null
// selects terminalPrompt.
std::atomic<RemoteLoader::PasswordPrompt> passwordPrompt{nullptr};

// The terminal prompt: no echo, from /dev/tty. A stop signal ends it with
// the echo back on (thrown as runtime_error_code).
char* terminalPrompt() {
  // Opening /dev/tty reaches the user even when standard input is redirected. O_NOCTTY keeps the
  // open from giving the process a controlling terminal. Without a terminal the result is null.
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) return nullptr;
  const char prompt[] = "Enter command password:  ";
  writeAllToFd(tty.get(), prompt, sizeof prompt - 1);
  SecureBytes buf(1024);
  size_t len = 0;
  {
    // The inner block ends the life of quiet, so the echo is back before the newline is written
    // and before a stop signal is thrown.
    QuietTerminal quiet(tty.get());
    char c;
    // One byte of the buffer stays unused, so at most 1023 characters are taken; the loop stops
    // there even without Enter.
    while (len + 1 < buf.size() && StopSignal::readByte(tty.get(), c) == StopSignal::kByte &&
           c != '\n' && c != '\r') {
      buf.data()[len++] = static_cast<unsigned char>(c);
    }
  }
  // The user's own Enter was not echoed, so the cursor is moved to the next line here.
  writeAllToFd(tty.get(), "\n", 1);
  // The loop also ends when readByte returns something other than a byte. Without this check a
  // stop signal would pass off the characters typed so far as the complete password.
  StopSignal::throwIfReceived();
  char* out = new char[len + 1];
  std::memcpy(out, buf.data(), len);
  out[len] = 0;
  return out;
}

// Wipes up to the terminating zero and then frees with delete[], so each prompt function must
// return a zero-terminated new[] buffer or null.
void releasePassword(char* pwd) {
  if (!pwd) return;
  OPENSSL_cleanse(pwd, std::strlen(pwd));
  delete[] pwd;
}

}  // namespace

void RemoteLoader::setPasswordPrompt(PasswordPrompt prompt) { passwordPrompt.store(prompt); }

// Asks at most twice: an empty or null entry is released and asked for once more, then null is
// returned. The caller owns the result and passes it to releasePassword.
char* plat_getPasswordFromUser() {
  RemoteLoader::PasswordPrompt prompt = passwordPrompt.load();
  if (!prompt) prompt = terminalPrompt;
  for (int attempt = 0; attempt < 2; ++attempt) {
    char* pwd = prompt();
    if (pwd && *pwd) return pwd;
    releasePassword(pwd);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Challenge
// ---------------------------------------------------------------------------

tcstring RemoteLoader::formatChallenge(const struct tm& local, unsigned milliseconds) {
  // tm_mon counts from 0 and tm_year from 1900, so 0 is printed as 01 and 107 as 07. The remainder
  // keeps the last field to three digits: 42 milliseconds become .042.
  char text[64];
  std::snprintf(text, sizeof text, "<%.2d/%.2d/%.2d %.2d:%.2d:%.2d.%.3d>", local.tm_mon + 1,
                local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(milliseconds % 1000));
  return tcstring(text);
}

// The server's half of the authentication. Returning normally means that the client knew the
// password; every failure is thrown, so a caller must not read a command after an exception.
void RemoteLoader::challengeResponse(StreamInterface* stream, const std::function<void()>& talked) {
  uint32_t seconds = 0, millis = 0;
  KEM_HiResTime(&seconds, &millis);
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  localtime_r(&t, &local);
  const tcstring challenge = formatChallenge(local, millis);

  if (!writeUint32(stream, static_cast<uint32_t>(challenge.size()))) {
    throw runtime_error_code("Error sending challenge size during command authentication");
  }
  if (!writeAll(stream, challenge.data(), challenge.size())) {
    throw runtime_error_code("Error sending challenge during command authentication");
  }
  uint32_t responseSize = 0;
  if (!readUint32(stream, responseSize)) {
    throw runtime_error_code("Error receiving response during command authentication");
  }
  // The size comes from a client that is not yet authenticated, so it is limited before memory is
  // allocated for it.
  if (responseSize < 1 || responseSize > kMaxResponseSize) {
    throw runtime_error_code("Bad response size during command authentication");
  }
  // Reported only after a plausible size has arrived; merely connecting does not count as
  // progress.
  if (talked) talked();
  SecureBytes response(responseSize);
  if (!readExact(stream, response.data(), response.size())) {
    throw runtime_error_code("Error receiving response during command authentication");
  }
  bool match = false;
  try {
    SecureBytes expected = calcExpectedResponse(
        reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size());
    // The lengths are compared first because CRYPTO_memcmp reads the same count from both buffers.
    // Its running time does not depend on where the bytes differ, so it tells a client nothing
    // about how much was right.
    match = expected.size() == response.size() &&
            CRYPTO_memcmp(expected.data(), response.data(), expected.size()) == 0;
  } catch (runtime_error_code& e) {
    // No stored digest: nobody can authenticate.
    StatusLog::log(1, e);
  }
  // Sent before the throw below, so that a refused client learns the reason. The result of the
  // write is ignored: a client that has gone away shows up when its command is read.
  const unsigned char answer = match ? 1 : 0;
  writeAll(stream, &answer, 1);
  if (!match) {
    throw runtime_error_code("Invalid response to challenge during command authentication");
  }
}

// ---------------------------------------------------------------------------
// Server loop
// ---------------------------------------------------------------------------

bool RemoteLoader::verifyCommandPort() {
  // A successful check is remembered and not repeated; a port found busy is probed again on the
  // next call.
  if (commandPortVerified) return true;
  StreamHolder s = makeStream("hostname=localhost port=%d", commandPortNumber);
  // The test is reversed: a connection that succeeds means another program is listening, and one
  // that fails means the port is free.
  if (s->connect() != 0) {
    commandPortVerified = true;
    return true;
  }
  s->disconnect();
  return false;
}

// The command port serves its clients several at a time (server_lobby.h):
// the listening socket stays open while the loop runs, and a client that
// connects and says nothing, or connects again and again, only takes one of
// the places while its time lasts. The commands themselves run on this
// thread, one at a time.
void RemoteLoader::commandLoop() {
  // Its destructor runs on every way out of the loop, early returns included. It takes the pointer
  // out under the lock, so other threads find null from then on, and closes the stream after the
  // lock is released.
  struct LoopEnd {
    RemoteLoader& self;
    ~LoopEnd() {
      StreamInterface* s = nullptr;
      {
        std::lock_guard<std::mutex> lock(self.commandGate);
        s = self.commandStream;
        self.commandStream = nullptr;
      }
      if (s) s->disconnect();
      StreamInterface_destroy(s);
    }
  } loopEnd{*this};

  try {
    if (!verifyCommandPort()) {
      StatusLog::log(0, "Command port is already in use");
      unload(nullptr);
      return;
    }
    StreamHolder s = makeStream("address=127.0.0.1 port=%d", commandPortNumber);
    // The stream is published only when makeStream has finished, so no other thread can find a
    // half-built one.
    std::lock_guard<std::mutex> lock(commandGate);
    commandStream = s.release();
  } catch (runtime_error_code& e) {
    logExceptionWithContext(0, e, "Error initializing command connection: %s");
    unload(nullptr);
    return;
  } catch (...) {
    StatusLog::log(0, "Error initializing command connection");
    unload(nullptr);
    return;
  }
  // Only this thread replaces it; an address without "module=" is always
  // the socket stream.
  SocketStream* listening = dynamic_cast<SocketStream*>(commandStream);
  if (!listening) return;
  char connStr[64];
  std::snprintf(connStr, sizeof connStr, "address=127.0.0.1 port=%d", commandPortNumber);

  // Kept outside the loop so that the pause grows over repeated failures.
  int pauseMs = 100;
  while (!checkQuit()) {
    // Each client is authenticated on a thread of its own; its command
    // then runs here, one after the other.
    ServerLobby lobby(listening, connStr, commandClientTimeoutMs, kMaxCommandClients,
                      ServerLobby::kEachInTurn);
    int listenError = 0;
    lobby.run(
        [this, &lobby](StreamInterface* client, int adopted, ServerLobby::Peer& peer) {
          if (adopted != 0) return ServerLobby::kDone;
          // Runs on the client's own thread. The result is an int because -1 must stay distinct
          // from the command bytes 0 to 255.
          const int command = authenticateClient(client, [&] { lobby.progressed(peer); });
          if (command < 0) return ServerLobby::kDone;
          // The command is recorded before the claim, because the last callback receives it when
          // this client's turn comes.
          lobby.keep(peer, command);
          return lobby.claim(peer) ? ServerLobby::kWon : ServerLobby::kDone;
        },
        [this] { return quit.load(); }, listenError,
        [this](StreamInterface* client, int command) {
          runCommand(client, static_cast<unsigned char>(command));
        });
    // Only a listening error goes on to the retry below; any other end of the lobby ends the loop.
    if (listenError == 0 || quit.load()) break;
    try {
      StreamInterface_checkError(listenError, listening);
    } catch (connection_error_code& e) {
      // These two codes are treated as final and unload the loader. Other connection errors are
      // logged and tried again.
      if (e.getCode() == 98 || e.getCode() == 99) {
        logExceptionWithContext(0, e, "Error initializing command connection: %s");
        unload(nullptr);
        break;
      }
      logExceptionWithContext(1, e, "Error initializing command connection: %s");
    }
    // Listening that keeps failing is tried again, less and less often.
    std::unique_lock<std::mutex> lock(driverGate);
    // Waiting on the condition instead of sleeping lets a quit that is signalled end the pause at
    // once.
    quitChanged.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return quit.load(); });
    // The pauses run 100, 200, 400, 800, 1600, 3200 and then stay at 5000 milliseconds.
    pauseMs = pauseMs * 2 < 5000 ? pauseMs * 2 : 5000;
  }
}

// Returns the command byte, or -1 for a client that was refused, failed or went away. Everything
// is caught here, since the function runs on a client's thread.
int RemoteLoader::authenticateClient(StreamInterface* stream, const std::function<void()>& talked) {
  try {
    SocketStream* socketStream = dynamic_cast<SocketStream*>(stream);
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    std::memset(&peer, 0, sizeof peer);
    int fd = socketStream ? socketStream->getSocket() : -1;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      // errno means something only after getpeername was called, so a missing socket gets EBADF
      // instead.
      throw connection_error_code(fd < 0 ? EBADF : errno, "Unable to read command port peer address");
    }
    const sockaddr_in* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
    // Only the one IPv4 loopback address passes; an IPv6 peer or another address of the loopback
    // range is refused.
    if (peer.ss_family != AF_INET || in4->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      StatusLog::log(1, "Non-local host address tried to connect to command port");
      return -1;
    }
    // A client that stops talking is dropped by the lobby once its time is
    // up, which ends the reads below.
    challengeResponse(stream, talked);
    unsigned char command = 0;
    if (!readExact(stream, &command, 1)) return -1;
    return command;
  } catch (connection_error_code& e) {
    // A client dropped because the loop ends (an unload) is no failure.
    if (!(stream->wasInterrupted(e.getCode()) && quit.load())) StatusLog::log(1, e);
  } catch (runtime_error_code& e) {
    StatusLog::log(1, e);
  } catch (...) {
    StatusLog::log(1, "Exception in RemoteLoader::commandLoop");
  }
  return -1;
}

// Looks up the handler and runs it on the loop's thread. Only the command byte has been read so
// far; the handler reads its own arguments from the stream. Exceptions are logged and dropped, so
// a failed command does not end the loop.
void RemoteLoader::runCommand(StreamInterface* stream, unsigned char command) {
  try {
    const CommandEntry* table = getCommandTable();
    const CommandEntry* entry = nullptr;
    // The entry with command 0 ends the table, so a received 0 never matches and is logged as
    // invalid.
    for (const CommandEntry* e = table; e && e->command != 0; ++e) {
      if (e->command == command) {
        entry = e;
        break;
      }
    }
    if (!entry) {
      StatusLog::log(1, "Received invalid command");
      return;
    }
    if (tracerLevel() > 0) {
      char line[128];
      std::snprintf(line, sizeof line, "Received %s command", entry->desc);
      trace(line);
    }
    (this->*(entry->handler))(stream);
  } catch (runtime_error_code& e) {
    StatusLog::log(1, e);
  } catch (...) {
    StatusLog::log(1, "Exception in RemoteLoader::commandLoop");
  }
}

bool RemoteLoader::checkQuit() { return quit.load(); }

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------

void RemoteLoader::changeTraceLevel(StreamInterface* stream) {
  if (!tracer || !stream) return;
  unsigned char level = 0;
  if (!readExact(stream, &level, 1)) return;
  // Stored before the output is switched, so the member holds the new level even when setLevel
  // throws.
  traceLevel = level;
  try {
    TraceOutput::setLevel(level);
  } catch (runtime_error_code& e) {
    StatusLog::log(1, e);
  }
}

void RemoteLoader::changeTraceFile(StreamInterface* stream) {
  if (!tracer || !stream) return;
  uint32_t size = 0;
  if (!readUint32(stream, size)) {
    trace("Unable to read new trace filename");
    return;
  }
  // Size 0 is a valid request that carries no name: it clears the stored name and passes null to
  // TraceOutput.
  if (size == 0) {
    traceFilename.clear();
    try {
      TraceOutput::setTraceFile(nullptr);
    } catch (runtime_error_code& e) {
      StatusLog::log(1, e);
    }
    return;
  }
  std::string name;
  // Checked before the resize, so that the received size cannot cause a huge allocation.
  if (size > kMaxTraceFilename) {
    trace("Unable to read new trace filename");
    return;
  }
  name.resize(size);
  // A zero inside the name is refused because c_str() would end there, and the file opened would
  // differ from the stored name.
  if (!readExact(stream, &name[0], size) || name.find('\0') != std::string::npos) {
    trace("Unable to read new trace filename");
    return;
  }
  traceFilename = name;
  try {
    TraceOutput::setTraceFile(name.c_str());
  } catch (runtime_error_code& e) {
    StatusLog::log(1, e);
  }
}

// A new command needs its entry before the closing zero entry, since the search in runCommand
// stops there.
const RemoteLoader::CommandEntry RemoteLoader::commandTable[] = {
    {kCommandUnload, "UNLOAD", &RemoteLoader::unload},
    {kCommandTraceLevel, "TRACE LEVEL", &RemoteLoader::changeTraceLevel},
    {kCommandTraceFile, "TRACE_FILE", &RemoteLoader::changeTraceFile},
    {0, nullptr, nullptr},
};

const RemoteLoader::CommandEntry* RemoteLoader::getCommandTable() const { return commandTable; }

// ---------------------------------------------------------------------------
// Client
// ---------------------------------------------------------------------------

void RemoteLoader::sendCommand(int toPort, const void* data, int dataSize, const char* pwd) {
  StreamInterface_factoryInit();
  StreamHolder s;
  uint32_t challengeSize = 0;
  // A loader whose command port is crowded (by someone who holds it with
  // silent connections) may drop a client before it got its challenge:
  // such a client tries again for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientRetryMs);
  for (;;) {
    s = makeStream("hostname=localhost port=%d", toPort);
    // A refused connection is thrown at once; only a client that connected and then got no
    // challenge size tries again.
    StreamInterface_checkError(s->connect(), s.get());
    if (readUint32(s.get(), challengeSize)) break;
    s->disconnect();
    // Tested after a failed attempt, so at least one attempt is made however short the time
    // allowed.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw runtime_error_code("Error reading challenge size during command authentication");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kClientRetryPauseMs));
  }
  // Limits the allocation below, since the size comes from whatever program answered on the port.
  if (challengeSize == 0 || challengeSize > kMaxChallengeSize) {
    s->disconnect();
    throw runtime_error_code("Error reading challenge size during command authentication");
  }
  std::string challenge(challengeSize, '\0');
  if (!readExact(s.get(), &challenge[0], challengeSize)) {
    s->disconnect();
    throw runtime_error_code("Error reading challenge during command authentication");
  }
  char* prompted = nullptr;
  if (!pwd) {
    // The user is asked only after a challenge has arrived, so nobody types a password for a
    // loader that does not answer.
    prompted = plat_getPasswordFromUser();
    if (!prompted) {
      s->disconnect();
      throw runtime_error_code("Missing password for command authentication");
    }
  }
  SecureBytes response =
      calcResponse(prompted ? prompted : pwd,
                   reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size());
  // Only a prompted password is released; one passed in as pwd remains the caller's.
  releasePassword(prompted);
  if (!writeUint32(s.get(), static_cast<uint32_t>(response.size())) ||
      !writeAll(s.get(), response.data(), response.size())) {
    s->disconnect();
    throw runtime_error_code("Error sending response during command authentication");
  }
  response.clear();
  unsigned char answer = 0;
  if (!readExact(s.get(), &answer, 1)) {
    s->disconnect();
    throw runtime_error_code("Error receiving answer to response during command authentication");
  }
  // Only 1 means accepted. A closed connection was reported separately above, so this text stands
  // for a real refusal.
  if (answer != 1) {
    s->disconnect();
    throw runtime_error_code("Invalid password for command authentication");
  }
  // The outcome is kept so that the stream is closed before a failure is thrown. The server sends
  // no reply to a command, so success means only that the bytes were written, not that the command
  // was carried out.
  const bool sent = dataSize <= 0 || writeAll(s.get(), data, static_cast<size_t>(dataSize));
  s->disconnect();
  if (!sent) throw runtime_error_code("Error sending command");
}

void RemoteLoader::sendUnload(int toPort, const char* pwd) {
  const unsigned char cmd = kCommandUnload;
  sendCommand(toPort, &cmd, 1, pwd);
}

void RemoteLoader::sendChangeTraceLevel(int toPort, int newLevel, const char* pwd) {
  // Only the low byte of the level is sent: 300 would arrive as 44.
  const unsigned char cmd[2] = {kCommandTraceLevel, static_cast<unsigned char>(newLevel & 0xFF)};
  sendCommand(toPort, cmd, 2, pwd);
}

// Builds one message of a command byte, a four-byte length and the name without its terminator.
// The name a.log gives 10 bytes, with 00 00 00 05 as the length. A null or empty name gives length
// 0, which changeTraceFile takes as the request to clear the file name.
void RemoteLoader::sendChangeTraceFile(int toPort, const char* filename, const char* pwd) {
  const size_t len = filename ? std::strlen(filename) : 0;
  // The same limit that the server applies, checked here so that the caller gets an error; the
  // server would only trace the refusal.
  if (len > kMaxTraceFilename) throw runtime_error_code("Trace file name is too long");
  std::string msg(5 + len, '\0');
  msg[0] = static_cast<char>(kCommandTraceFile);
  msg[1] = static_cast<char>((len >> 24) & 0xFF);
  msg[2] = static_cast<char>((len >> 16) & 0xFF);
  msg[3] = static_cast<char>((len >> 8) & 0xFF);
  msg[4] = static_cast<char>(len & 0xFF);
  if (len) std::memcpy(&msg[5], filename, len);
  sendCommand(toPort, msg.data(), static_cast<int>(msg.size()), pwd);
}
