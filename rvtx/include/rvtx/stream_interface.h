// Connection-oriented byte streams of the remote loader, and the factory that
// makes one from a connection string.
//
// A connection string is a line of "key=value" words separated by blanks or
// tabs; a value may be quoted with ' or ". Without "module=" the factory makes
// the built-in TCP/TLS SocketStream (socket_stream.h); with it, the named
// shared library is loaded once per process and its entry ("_CreateStream@0",
// then "_CreateStream", then "CreateStream", no arguments) is asked for a new
// stream each time.
//
// StreamInterface is an ABI shared with stream modules built outside this
// program: its virtual operations keep their order and signatures. Every
// operation reports failure by its int result (0 = success); nothing throws.
// Callers pass nonzero results to StreamInterface_checkError, which throws.
//
// Ownership: the factory's caller owns the stream and releases it with
// destroy(). Threads: one thread may read while others write and one
// disconnects; init and connect are called by one thread at a time.
#ifndef RVTX_STREAM_INTERFACE_H
#define RVTX_STREAM_INTERFACE_H

#include <memory>

// Size of the buffer that every caller of getDescription passes; a stream
// never writes more than this many bytes (terminator included).
#define STREAM_DESCRIPTION_SIZE 512

class StreamInterface {
public:
  // Parses the connection string; 0 or an error code.
  virtual int init(const char* connStr) = 0;
  // Writes a one-line description into buf (STREAM_DESCRIPTION_SIZE bytes)
  // and returns buf.
  virtual char* getDescription(char* buf) const = 0;
  // Establishes the connection; a server waits for one peer. 0 or a code.
  virtual int connect() = 0;
  // Closes the connection; from another thread it also wakes a thread that
  // waits in connect, read or write. 0 or a code.
  virtual int disconnect() = 0;
  virtual bool isConnected() const = 0;
  // Reads up to size bytes; count = bytes read (0 with result 0: the peer
  // closed). 0 or an error code.
  virtual int read(void* buf, int size, int& count) = 0;
  // Writes size bytes; count = bytes written. 0 or an error code.
  virtual int write(const void* buf, int size, int& count) = 0;
  // Whether code means an interrupted call that may be repeated.
  virtual bool wasInterrupted(int code) = 0;
  // Whether code is caused by the configuration rather than by the peer or
  // the network.
  virtual bool isConfigError(int code) = 0;
  // The text of code. size 0: returns the full text's length plus one. Null
  // buf: returns 0. buf too small: the text is cut to size-1 characters and
  // terminated, and -1 is returned. Otherwise the length copied.
  virtual int getErrorText(int code, char* buf, int size) = 0;
  // Deletes the object.
  virtual void destroy() = 0;
  virtual ~StreamInterface() {}

  // Value of key in connStr as a new string (release with delete[]), or
  // null when the key is absent. The key counts at the start of the string
  // or after a blank or a tab; a value starting with ' or " runs to the
  // same quote (or the end), any other to the next blank or tab.
  static char* parseParm(const char* connStr, const char* key);
};

// Entry of a stream module.
typedef StreamInterface* (*CreateStreamFunc)();

// Creates the factory's lock when it does not exist; throws kem_error_code
// when it cannot be created. Called before the first stream is made (the
// factory also calls it itself).
void StreamInterface_factoryInit();
// Destroys the factory's lock (before the platform layer is cleaned up);
// loaded modules stay loaded and remembered. Call when no stream is being
// made.
void StreamInterface_factoryCleanup();

// A new, uninitialised stream for connStr; the caller calls init(connStr)
// and releases it with destroy(). A module that cannot be loaded, has no
// entry, or makes no stream throws connection_config_error(-1, text).
StreamInterface* StreamInterface_factory(const char* connStr);

// Releases a stream the factory made (null is ignored): a SocketStream is
// deleted as one; any other stream, a stream module's, is released through
// its own destroy().
void StreamInterface_destroy(StreamInterface* stream) noexcept;

// Holds a stream for a scope and releases it with StreamInterface_destroy.
struct StreamRelease {
  void operator()(StreamInterface* stream) const noexcept { StreamInterface_destroy(stream); }
};
typedef std::unique_ptr<StreamInterface, StreamRelease> StreamHolder;

// Nothing when code is 0 or stream is null; otherwise throws
// connection_config_error(code, text) when stream->isConfigError(code), else
// connection_error_code(code, text), with the stream's text for code.
void StreamInterface_checkError(int code, StreamInterface* stream);

#endif
