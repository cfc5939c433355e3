// RemoteLoader: the remote loader's central object. One exists per process
// (getLoader). It keeps the two stored passwords (a SHA-1 digest of the
// remote loader password, and the driver object password enciphered with
// RC4 under the remote loader password), serves the local command port
// through which another instance of the program unloads it or changes its
// trace settings, runs the driver thread that waits for the engine,
// authenticates it with the password handshake and hands the first document
// to the driver host (driver.h). The static send* operations are the client
// side of the command port, used by the program's remote-control options.
//
// Win32RemoteLoader is the class the program creates for a native driver
// shim (the name is kept on every platform); it can refuse unload commands
// from the command port while it runs as a service.
//
// Files (in the password folder, the working folder by default): "lpwd%04d"
// holds the 20-byte SHA-1 digest of the remote loader password, "dpwd%04d"
// the RC4 encryption of the driver object password, its terminating zero and
// zero padding up to the next multiple of 128 bytes (1..127 characters give
// 128 bytes, 128..255 give 256), under a 16-byte key made of the remote
// loader password repeated. Both are written through a temporary file that
// is synced and renamed over the old one, with mode 0600.
//
// Threads: start() and the command loop run on the main thread (the Java
// host runs commandLoop on a thread of its own); the driver thread runs
// driverStart. Both ports serve their peers several at a time
// (server_lobby.h): command-port clients are authenticated on threads of
// their own and their commands run on the command loop's thread, one at a
// time; engines log in on threads of their own until the first good one
// wins. unload may be called from any thread: it sets the quit flag and
// wakes the command loop's accept and the driver thread's wait for the
// engine, whichever is waiting or about to wait. The driver pointer and the
// command stream are guarded by their own mutexes, taken alone. Passwords
// live in 8-bit buffers only while needed and are overwritten with zeros
// (OPENSSL_cleanse) before release; they are never traced or logged.
#ifndef RVTX_REMOTE_LOADER_H
#define RVTX_REMOTE_LOADER_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/kem.h"
#include "rvtx/connection.h"
#include "rvtx/kem_handles.h"
#include "rvtx/secure_bytes.h"
#include "vantix/error_code.h"
#include "vantix/tstring.h"

class Connection;
class Driver;
class StreamInterface;
class Trace;
class XmlDocument;

class RemoteLoader {
 public:
  // One row of the command-port table; the table ends with command 0.
  struct CommandEntry {
    unsigned char command;
    const char* desc;
    void (RemoteLoader::*handler)(StreamInterface* stream);
  };

  // What ends the process when the driver thread did not end in time.
  typedef void (*ExitHook)(int status);
  // The terminal prompt for the command password: a new string (new[]) or
  // null.
  typedef char* (*PasswordPrompt)();

  // Command-port command bytes.
  static constexpr unsigned char kCommandUnload = 1;
  static constexpr unsigned char kCommandTraceLevel = 2;
  static constexpr unsigned char kCommandTraceFile = 3;
  // Command-port clients served at once.
  static constexpr int kMaxCommandClients = 8;
  // A remote-control client dropped before its challenge came tries again
  // this often for this long.
  static constexpr int kClientRetryPauseMs = 50;
  static constexpr int kClientRetryMs = 5000;
  // Accepted response lengths on the command port.
  static constexpr uint32_t kMaxResponseSize = 1024;
  // Longest trace file name a trace-file command may carry.
  static constexpr uint32_t kMaxTraceFilename = 4096;
  // Longest challenge the client accepts.
  static constexpr uint32_t kMaxChallengeSize = 1024;
  // Length of a SHA-1 digest.
  static constexpr int kDigestLength = 20;
  // Key length of the driver object password file's cipher.
  static constexpr int kKeyLength = 16;
  // Units of a handshake password or status text that are read.
  static constexpr size_t kMaxHandshakeText = 512;

  // Default settings.
  static constexpr int kDefaultDriverThreadWaitMs = 35000;
  static constexpr int kDefaultCommandClientTimeoutMs = 10000;
  static constexpr int kDefaultHandshakeTimeoutMs = 30000;
  // A loader that dials the engine waits this long before the second
  // attempt after a failed one, twice as long before each further one, up
  // to the longest wait; a login starts over.
  static constexpr int kFirstRedialWaitMs = 100;
  static constexpr int kMaxRedialWaitMs = 5000;

  // Builds the connection from the connection string, keeps the rest and
  // initialises the stream factory. A null module name throws
  // runtime_error_code "Invalid argument: null driver module name".
  RemoteLoader(const char* connectionString, int commandPortNumber, int traceLevel,
               const char* traceFilename, const char* driverModuleName);
  // Stops and deletes the driver, destroys the command stream and the
  // tracer, cleans up the trace output when start() set it up, unregisters
  // the calling thread from the status log, destroys the connection.
  virtual ~RemoteLoader();
  RemoteLoader(const RemoteLoader&) = delete;
  RemoteLoader& operator=(const RemoteLoader&) = delete;

  // Runs the loader on the calling thread until it is unloaded (see the
  // top of this file). Throws runtime_error_code when the passwords are not
  // stored, the command port is in use or the driver cannot be loaded, and
  // kem_error_code when the driver thread cannot start.
  virtual void start();
  // Stores the two passwords (entry 0 the remote loader password, entry 1
  // the driver object password). Throws runtime_error_code "Missing one or
  // both passwords", "Invalid password" (an empty remote loader password)
  // or a file error.
  virtual void setPasswords(const char** passwords);
  virtual const CommandEntry* getCommandTable() const;
  // Serves the command port until the loader quits.
  virtual void commandLoop();
  virtual bool checkQuit();
  // Sets the quit flag, ends the command loop's wait, and stops the driver
  // when the engine connection is open and a driver runs, else closes the
  // engine connection. stream is the command connection that asked for it,
  // or null for the loader's own unloads.
  virtual void unload(StreamInterface* stream);
  virtual void changeTraceLevel(StreamInterface* stream);
  virtual void changeTraceFile(StreamInterface* stream);
  // The driver thread's loop.
  virtual void driverStart();
  // Stops and deletes the previous driver and creates a new one.
  virtual void newDriver();
  // The stored digest equals the digest of pwd (constant-time compare).
  virtual bool checkLoaderPassword(const char* pwd) const;
  // The stored driver object password, deciphered with loaderPassword.
  // The caller overwrites the result with zeros when done. Throws
  // runtime_error_code for an unreadable file or an empty password.
  virtual tcstring getDriverObjectPassword(const char* loaderPassword) const;
  // Both password files can be read and are not empty.
  virtual bool ensurePasswords() const;
  virtual void putLoaderPasswordData(const unsigned char* data, int length) const;
  // The whole file as a new buffer (delete[]); length receives its size.
  virtual unsigned char* getLoaderPasswordData(int& length) const;
  virtual void putDriverObjectPasswordData(const unsigned char* data, int length) const;
  virtual unsigned char* getDriverObjectPasswordData(int& length) const;

  // Getters.
  const char* getModuleName() const { return driverModuleName.c_str(); }
  // Null when there is none.
  const char* getConnectionString() const;
  int getCommandPort() const { return commandPortNumber; }
  int getTraceLevel() const { return traceLevel; }
  Connection& getConnection() { return *connection; }

  // Settings (set before start). The driver-thread wait at the end of
  // start; the time a command-port client may take; the time an engine may
  // take for each step of the handshake; the folder of the password files
  // (null or "" for the working folder); whether start() sets up and
  // cleanup() tears down the trace output (hosts that did so themselves
  // turn it off).
  void setDriverThreadWaitMs(int milliseconds);
  void setCommandClientTimeoutMs(int milliseconds);
  void setHandshakeTimeoutMs(int milliseconds);
  void setPasswordFolder(const char* folder);
  void setManageTraceOutput(bool on) { manageTraceOutput = on; }
  // The folder of the driver state files of the drivers this loader makes
  // (null or "" for the working folder).
  void setDriverStateFolder(const char* folder) { stateFolder = folder ? folder : ""; }
  // Process-wide: the exit hook (null restores the default, which ends the
  // process at once) and the password prompt (null restores the terminal
  // prompt).
  static void setExitHook(ExitHook hook);
  static void setPasswordPrompt(PasswordPrompt prompt);

  // The password file names for a command port: "lpwd%04d", "dpwd%04d".
  static tcstring loaderPasswordFileName(int port);
  static tcstring driverPasswordFileName(int port);

  // Digests.
  static SecureBytes hashPassword(const char* text);
  static SecureBytes calcResponse(const unsigned char* digest, int digestLen,
                                  const unsigned char* challenge, size_t challengeLen);
  static SecureBytes calcResponse(const char* password, const unsigned char* challenge,
                                  size_t challengeLen);
  SecureBytes calcExpectedResponse(const unsigned char* challenge, size_t challengeLen) const;
  // The RC4 key: the password's bytes repeated until kKeyLength bytes are
  // filled. Throws runtime_error_code "Invalid password" for an empty one.
  static SecureBytes makeKey(const char* password);
  // RC4 over data with a kKeyLength-byte key (encryption and decryption
  // are the same). Throws runtime_error_code when the cipher is unavailable.
  static SecureBytes rc4(const unsigned char* key, const unsigned char* data, size_t length);
  // The challenge text for a moment: "<MM/DD/YY hh:mm:ss.mmm>".
  static tcstring formatChallenge(const struct tm& local, unsigned milliseconds);

  // The remote-control client.
  static void sendUnload(int toPort, const char* pwd);
  static void sendChangeTraceLevel(int toPort, int newLevel, const char* pwd);
  static void sendChangeTraceFile(int toPort, const char* filename, const char* pwd);
  // Authenticates with the instance at toPort and sends the command bytes.
  // Without pwd the password is asked for; none is an error. A connection
  // dropped before the challenge came is tried again for kClientRetryMs.
  // Throws runtime_error_code and the stream's errors.
  static void sendCommand(int toPort, const void* data, int dataSize, const char* pwd);

 protected:
  static const CommandEntry commandTable[];

  // Makes the tracer "Loader" (once) and gives it to the connection.
  void createTracer();
  // Registers the thread as "Loader", starts a managed trace output, creates
  // the tracer.
  void beginStart();
  bool verifyCommandPort();
  // Server side of the challenge and response; throws on failure. talked
  // (may be empty) is called once the client's response has begun.
  void challengeResponse(StreamInterface* stream, const std::function<void()>& talked = nullptr);
  // One accepted command-port client: its address checked, the challenge
  // and response, its command byte read (talked as above); the byte, or -1
  // when the client is done with (failures logged). Then the command run
  // on the command loop's thread.
  int authenticateClient(StreamInterface* stream, const std::function<void()>& talked);
  void runCommand(StreamInterface* stream, unsigned char command);
  // The first part of an engine's login on its own stream (the engine's
  // request checked, the loader's answer sent) and the second, the
  // engine's verdict through the connection.
  class EngineGate;
  bool admitEngine(StreamInterface* stream, Connection::Candidate& candidate);
  bool performHandshake();
  void refuseOn(StreamInterface* stream, int command, const char* text);
  void reportLoginFailure() noexcept;
  void replyStatus(int command, int level, const char* msg);
  void trace(const char* text, int level = 1) noexcept;
  int tracerLevel() noexcept;
  tcstring passwordPath(const tcstring& name) const;
  // When a password file's name holds something other than a regular file:
  // the text saying so (kept in text), else null.
  const char* passwordFileProblem(tcstring& text) const;
  static int driverThreadEntry(void* self);
  // The driver thread while it waits for the engine, with the quit check.
  bool beginEngineWait();
  void endEngineWait();
  // Whether the loader connects to the engine (a TCP client or a stream
  // module) rather than the engine to it; the wait between two attempts.
  bool dialsTheEngine() const;
  void waitBeforeRedial(int milliseconds);

  Trace* tracer;                      // "Loader"; owned; made by start
  int32_t commandPortNumber;
  bool commandPortVerified;
  tcstring driverModuleName;
  tcstring traceFilename;
  int32_t traceLevel;
  Connection* connection;             // owned
  StreamInterface* commandStream;     // owned; guarded by commandGate
  KemThread driverThread;             // the driver thread; none before start
  Driver* driver;                     // owned; guarded by driverGate
  std::atomic<bool> quit;

  std::mutex commandGate;             // commandStream, and quit with it (taken alone)
  std::mutex driverGate;              // driver, engineWait
  std::condition_variable quitChanged;  // with driverGate: quit was set
  bool engineWait;                    // the driver thread is in (or entering) connect
  std::atomic<uint32_t> driverThreadId;
  bool manageTraceOutput;
  bool traceOutputStarted;
  bool statusLogRegistered;
  int driverThreadWaitMs;
  int commandClientTimeoutMs;
  int handshakeTimeoutMs;
  tcstring passwordFolder;
  tcstring stateFolder;
};

class Win32RemoteLoader : public RemoteLoader {
 public:
  Win32RemoteLoader(const char* connectionString, int commandPortNumber, int traceLevel,
                    const char* traceFilename, const char* driverModuleName);
  ~Win32RemoteLoader() override;

  const CommandEntry* getCommandTable() const override;
  // As a service, an unload command from the command port is refused (the
  // loader's own unloads, with a null stream, always take effect).
  void unload(StreamInterface* stream) override;

  void setAsService(bool on) { asService = on; }
  bool runningAsService() const { return asService; }
  void doUnload() { RemoteLoader::unload(nullptr); }

 private:
  bool asService;
};

// The process's loader object, or null. setLoader makes one the loader (not
// owned: the program releases it and sets null first).
RemoteLoader* getLoader();
void setLoader(RemoteLoader* loader);

// Asks for the command password on the terminal, a second time when the
// first attempt yields nothing; the caller owns the result (new[]) and
// overwrites it with zeros before release. Null when none was given.
char* plat_getPasswordFromUser();

// Logs format with the error's text (at most 256 bytes) at level.
void logExceptionWithContext(int level, runtime_error_code& e, const char* format) noexcept;

#endif
