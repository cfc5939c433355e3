// An in-memory echo stream, built as a stream module: what is written is
// read back. Its description names the entry that made it, so a test can
// tell which of the module's entries the factory used.
#include <cstdio>
#include <cstring>
#include <string>

#include "rvtx/stream_interface.h"

namespace {

// Keeps written bytes in a string and hands them back in the order they came, so a test can use a
// stream with no device behind it. The entry function compiled in makes the object on the heap and
// passes its own name, which getDescription reports; destroy deletes the object, so it must be the
// last call. Writes append to the buffer and reads take from its front.
class EchoStream : public StreamInterface {
public:
  explicit EchoStream(const char* entry) : entry(entry) {}

  int init(const char* connStr) override {
    if (connStr == nullptr) return -1;
    config = connStr;
    return 0;
  }
  char* getDescription(char* buf) const override {
    std::snprintf(buf, STREAM_DESCRIPTION_SIZE, "echo stream from %s", entry);
    return buf;
  }
  int connect() override {
    connected = true;
    return 0;
  }
  int disconnect() override {
    connected = false;
    return 0;
  }
  bool isConnected() const override { return connected; }
  int read(void* buf, int size, int& count) override {
    // Takes the smaller of what is held and what fits: with 10 bytes held and size 4, count is 4
    // and 6 bytes stay. An empty buffer gives count 0 and still succeeds.
    count = static_cast<int>(pending.size() < static_cast<size_t>(size) ? pending.size() : size);
    std::memcpy(buf, pending.data(), static_cast<size_t>(count));
    pending.erase(0, static_cast<size_t>(count));
    return 0;
  }
  int write(const void* buf, int size, int& count) override {
    pending.append(static_cast<const char*>(buf), static_cast<size_t>(size));
    count = size;
    return 0;
  }
  bool wasInterrupted(int) override { return false; }
  bool isConfigError(int code) override { return code == -7; }
  int getErrorText(int code, char* buf, int size) override {
    char text[64];
    std::snprintf(text, sizeof text, "echo stream error %d", code);
    const int len = static_cast<int>(std::strlen(text));
    // Size 0 asks for the room needed, with the final zero: code 5 gives 19 characters, so 20.
    if (size == 0) return len + 1;
    if (buf == nullptr) return 0;
    std::snprintf(buf, static_cast<size_t>(size), "%s", text);
    // A text that had to be cut gives -1.
    return len < size ? len : -1;
  }
  void destroy() override { delete this; }

private:
  const char* entry;
  std::string config;
  std::string pending;
  bool connected = false;
};

}  // namespace

#ifdef ENTRY_UCREATE
// The asm label sets the exported symbol name, whatever the function is called here.
extern "C" StreamInterface* createUnderscore() __asm__("_CreateStream");
extern "C" __attribute__((visibility("default"))) StreamInterface* createUnderscore() {
  return new EchoStream("_CreateStream");
}
#endif
#ifdef ENTRY_CREATE
extern "C" __attribute__((visibility("default"))) StreamInterface* CreateStream() {
  return new EchoStream("CreateStream");
}
#endif
