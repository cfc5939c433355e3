// SecureBytes: the bytes of a secret (a password, a key, a digest that
// stands for one), overwritten with zeros when they are cleared, replaced or
// released. Owns its buffer; used by one thread at a time.
#ifndef RVTX_SECURE_BYTES_H
#define RVTX_SECURE_BYTES_H

#include <stddef.h>
#include <string.h>

#include <openssl/crypto.h>

#include <utility>
#include <vector>

class SecureBytes {
 public:
  SecureBytes() = default;
  // size zero bytes.
  explicit SecureBytes(size_t size) : bytes(size, 0) {}
  // A copy of size bytes at data.
  SecureBytes(const void* data, size_t size) : bytes(size, 0) {
    if (size) memcpy(bytes.data(), data, size);
  }
  ~SecureBytes() { clear(); }
  SecureBytes(SecureBytes&& other) noexcept : bytes(std::move(other.bytes)) { other.bytes.clear(); }
  SecureBytes& operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes = std::move(other.bytes);
      other.bytes.clear();
    }
    return *this;
  }
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;

  // Zeros the bytes and empties the buffer.
  void clear() noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
  }
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
  bool empty() const { return bytes.empty(); }

 private:
  std::vector<unsigned char> bytes;
};

#endif
