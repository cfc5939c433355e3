// The stored passwords of the loader: the digest file of the remote loader
// password, the enciphered driver object password, and the digests of the
// command-port challenge.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rvtx/remote_loader.h"

// ---------------------------------------------------------------------------
// Digests and the cipher
// ---------------------------------------------------------------------------

namespace {

// The digest runs over a and then b as one stream, so two parts give the same result as their
// concatenation. A part of length 0 is skipped, which lets callers pass a null pointer with it.
SecureBytes sha1(const unsigned char* a, size_t aLen, const unsigned char* b, size_t bLen) {
  SecureBytes out(RemoteLoader::kDigestLength);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
                  (aLen == 0 || EVP_DigestUpdate(ctx, a, aLen) == 1) &&
                  (bLen == 0 || EVP_DigestUpdate(ctx, b, bLen) == 1) &&
                  EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 &&
                  len == static_cast<unsigned int>(RemoteLoader::kDigestLength);
  // Freed before the throw so that the failure path releases it too; a null context from a failed
  // allocation is accepted here.
  EVP_MD_CTX_free(ctx);
  if (!ok) throw runtime_error_code("Unable to compute password digest");
  return out;
}

// Why a password file could not be read.
enum class ReadFailure { None, Open, NotRegular, Read };

// Bytes of a file name under the password folder. The open never blocks
// (a FIFO at the name would otherwise hold the loader for ever) and only a
// regular file is read.
ReadFailure readWholeFile(const std::string& path, SecureBytes& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ReadFailure::Open;
  struct stat st;
  // The files are small; anything larger than this is not one of ours.
  const off_t kMaxFile = 1 << 20;
  // The check is made on the open descriptor rather than the path, so the file examined is the
  // very one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadFailure::NotRegular;
  }
  // An empty file counts as a read failure, so a successful read yields at least one byte. The
  // upper limit of 1048576 bytes also keeps the size within the int that readPasswordFile reports.
  if (st.st_size <= 0 || st.st_size > kMaxFile) {
    ::close(fd);
    return ReadFailure::Read;
  }
  SecureBytes buf(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    // This test has to come before the next one, or a signal arriving during the read would pass
    // for the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that shrank after fstat ends the loop early and is refused here. out is assigned only
  // after this point, so a failure leaves it as the caller had it.
  if (got != buf.size()) return ReadFailure::Read;
  out = std::move(buf);
  return ReadFailure::None;
}

// The whole file as a new buffer; throws the text for the way it failed.
unsigned char* readPasswordFile(const std::string& path, int& length, const char* openError,
                                const char* readError) {
  SecureBytes bytes;
  // Set before anything can throw, so the caller never sees a stale length.
  length = 0;
  switch (readWholeFile(path, bytes)) {
    case ReadFailure::None:
      break;
    case ReadFailure::Open:
      throw runtime_error_code(openError);
    case ReadFailure::NotRegular:
      throw runtime_error_code((std::string(readError) + ": '" + path +
                                "' is not a regular file").c_str());
    case ReadFailure::Read:
      throw runtime_error_code(readError);
  }
  // The caller owns this array and must release it with delete[].
  unsigned char* out = new unsigned char[bytes.size()];
  std::memcpy(out, bytes.data(), bytes.size());
  length = static_cast<int>(bytes.size());
  return out;
}

// Writes the file through a temporary file in the same folder that is
// synced and renamed over it. False, with nothing left behind, when the
// temporary file cannot be created; throws writeError when a later step
// fails.
bool writeFileAtomically(const std::string& path, const unsigned char* data, int length,
                         const char* writeError) {
  // It has to sit beside the target because rename replaces a file in one step only within one
  // file system.
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // A temporary file left by an interrupted write.
    ::unlink(tmp.c_str());
    // The result of the unlink is not looked at: if the old file is still there, O_EXCL makes this
    // second open fail and the function returns false.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return false;
  size_t done = 0;
  // A negative length is treated as 0, which would otherwise turn into a huge size_t.
  const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
  bool ok = true;
  while (ok && done < total) {
    ssize_t n = ::write(fd, data + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // pointing at incomplete contents.
  if (ok && ::fsync(fd) != 0) ok = false;
  // The descriptor is closed even after an earlier failure, and an error reported only at close
  // still prevents the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    throw runtime_error_code(writeError);
  }
  // Make the rename itself durable.
  std::string folder = ".";
  size_t slash = path.rfind('/');
  // The folder of "/a" is "/", that of "pw/lpwd0080" is "pw", and a bare name keeps ".".
  if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  // The new file is already in place by now, so failing to open or sync the folder is not
  // reported.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

// Null text gives the digest of empty input, the same as "".
SecureBytes RemoteLoader::hashPassword(const char* text) {
  return sha1(reinterpret_cast<const unsigned char*>(text ? text : ""), text ? std::strlen(text) : 0,
              nullptr, 0);
}

SecureBytes RemoteLoader::calcResponse(const unsigned char* digest, int digestLen,
                                       const unsigned char* challenge, size_t challengeLen) {
  // The response is the digest of the password digest followed by the challenge, so it can be
  // computed from the stored file without the password's text.
  return sha1(digest, digestLen > 0 ? static_cast<size_t>(digestLen) : 0, challenge, challengeLen);
}

SecureBytes RemoteLoader::calcResponse(const char* password, const unsigned char* challenge,
                                       size_t challengeLen) {
  // Hashing first brings the password to the form kept in the file, so this result equals
  // calcExpectedResponse for the same challenge when the password matches.
  SecureBytes digest = hashPassword(password);
  return calcResponse(digest.data(), static_cast<int>(digest.size()), challenge, challengeLen);
}

SecureBytes RemoteLoader::calcExpectedResponse(const unsigned char* challenge,
                                               size_t challengeLen) const {
  int len = 0;
  unsigned char* stored = getLoaderPasswordData(len);
  SecureBytes digest(stored, static_cast<size_t>(len));
  // delete[] does not clear memory, so the raw copy is overwritten before it is released.
  OPENSSL_cleanse(stored, static_cast<size_t>(len));
  delete[] stored;
  return calcResponse(digest.data(), static_cast<int>(digest.size()), challenge, challengeLen);
}

SecureBytes RemoteLoader::makeKey(const char* password) {
  const size_t len = password ? std::strlen(password) : 0;
  if (len == 0) throw runtime_error_code("Invalid password");
  SecureBytes key(kKeyLength);
  // The password is repeated until the key is full: "abc" gives a, b, c, a, b and so on. Of a
  // password longer than kKeyLength only the first kKeyLength bytes count. The test for length 0
  // above keeps the modulo from dividing by zero.
  for (size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<unsigned char>(password[i % len]);
  return key;
}

// RC4 combines the data with a key stream, so this one function both enciphers in setPasswords and
// deciphers in getDriverObjectPassword.
SecureBytes RemoteLoader::rc4(const unsigned char* key, const unsigned char* data, size_t length) {
  // RC4 lives in the legacy provider; it is loaded into a context of our
  // own so that the process's default context keeps only the default
  // algorithms.
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  // Each step yields null when the one before it failed, so the single test of ctx below covers
  // the whole chain.
  OSSL_PROVIDER* legacy = lib ? OSSL_PROVIDER_load(lib, "legacy") : nullptr;
  EVP_CIPHER* cipher = legacy ? EVP_CIPHER_fetch(lib, "RC4", nullptr) : nullptr;
  EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  SecureBytes out(length + 32);
  int n1 = 0, n2 = 0;
  // The key comes as a bare pointer, and the cipher reads as many bytes as its own key length
  // says; that length must therefore match what makeKey fills.
  const bool ok = ctx && EVP_CIPHER_get_key_length(cipher) == kKeyLength &&
                  EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr) == 1 &&
                  length <= 0x7fffffff &&
                  (length == 0 ||
                   EVP_EncryptUpdate(ctx, out.data(), &n1, data, static_cast<int>(length)) == 1) &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1 &&
                  static_cast<size_t>(n1 + n2) == length;
  // Released in reverse order of creation, since the cipher comes from the provider and the
  // provider lives in the library context. This happens before the throw, so a failure releases
  // them as well.
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (legacy) OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(lib);
  if (!ok) throw runtime_error_code("Unable to initialize password encryption");
  SecureBytes result(out.data(), length);
  return result;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

tcstring RemoteLoader::loaderPasswordFileName(int port) {
  char name[32];
  // Four digits are the minimum width, not a limit: port 80 gives "lpwd0080" and port 52002 gives
  // "lpwd52002".
  std::snprintf(name, sizeof name, "lpwd%04d", port);
  return tcstring(name);
}

tcstring RemoteLoader::driverPasswordFileName(int port) {
  char name[32];
  std::snprintf(name, sizeof name, "dpwd%04d", port);
  return tcstring(name);
}

void RemoteLoader::setPasswordFolder(const char* folder) {
  passwordFolder = folder ? folder : "";
}

tcstring RemoteLoader::passwordPath(const tcstring& name) const {
  // With no folder set, the bare name is resolved against the current directory.
  if (passwordFolder.empty()) return name;
  std::string path = passwordFolder;
  if (path.back() != '/') path += '/';
  path += name;
  return tcstring(path);
}

void RemoteLoader::putLoaderPasswordData(const unsigned char* data, int length) const {
  // A false result means the temporary file could not be created, hence the "open" text below;
  // later failures throw the "write" text from inside the call.
  if (!writeFileAtomically(passwordPath(loaderPasswordFileName(commandPortNumber)), data, length,
                           "Unable to write password hash file")) {
    throw runtime_error_code("Unable to open password hash file");
  }
}

void RemoteLoader::putDriverObjectPasswordData(const unsigned char* data, int length) const {
  if (!writeFileAtomically(passwordPath(driverPasswordFileName(commandPortNumber)), data, length,
                           "Unable to write driver object password file")) {
    throw runtime_error_code("Unable to open driver object password file");
  }
}

unsigned char* RemoteLoader::getLoaderPasswordData(int& length) const {
  return readPasswordFile(passwordPath(loaderPasswordFileName(commandPortNumber)), length,
                          "Unable to open loader password hash file",
                          "Unable to read loader password hash file");
}

unsigned char* RemoteLoader::getDriverObjectPasswordData(int& length) const {
  return readPasswordFile(passwordPath(driverPasswordFileName(commandPortNumber)), length,
                          "Unable to open driver object password file",
                          "Unable to read driver object password file");
}

const char* RemoteLoader::passwordFileProblem(tcstring& text) const {
  for (const tcstring& name : {loaderPasswordFileName(commandPortNumber),
                               driverPasswordFileName(commandPortNumber)}) {
    const tcstring path = passwordPath(name);
    struct stat st;
    // A missing file is no problem here, and a symbolic link is judged by its target.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      text = "Password file '" + std::string(path) + "' is not a regular file";
      // The pointer refers to text's own storage, so it holds only while the caller keeps text
      // unchanged.
      return text.c_str();
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Passwords
// ---------------------------------------------------------------------------

void RemoteLoader::setPasswords(const char** passwords) {
  // Only null is refused here. An empty loader password is refused by makeKey before either file
  // is written, while an empty driver password is accepted and stored as one block of zeros.
  if (!passwords || !passwords[0] || !passwords[1]) {
    throw runtime_error_code("Missing one or both passwords");
  }
  const char* loaderPassword = passwords[0];
  const char* driverPassword = passwords[1];
  // An empty key would leave nothing to repeat.
  SecureBytes key = makeKey(loaderPassword);

  SecureBytes digest = hashPassword(loaderPassword);
  putLoaderPasswordData(digest.data(), static_cast<int>(digest.size()));

  const size_t len = std::strlen(driverPassword);
  // Rounds up to a multiple of 128 that is always greater than len: 0 and 127 give 128, and 128
  // gives 256. At least one zero byte therefore follows the text, which getDriverObjectPassword
  // needs to find its end.
  const size_t blockSize = (len / 128) * 128 + 128;
  SecureBytes plain(blockSize);  // zero padding after the terminator
  std::memcpy(plain.data(), driverPassword, len);
  SecureBytes cipherText = rc4(key.data(), plain.data(), plain.size());
  key.clear();
  plain.clear();
  putDriverObjectPasswordData(cipherText.data(), static_cast<int>(cipherText.size()));
}

bool RemoteLoader::checkLoaderPassword(const char* pwd) const {
  if (!pwd) return false;
  int len = 0;
  unsigned char* stored = nullptr;
  try {
    stored = getLoaderPasswordData(len);
  } catch (runtime_error_code&) {
    // A digest file that cannot be read makes the check fail instead of passing the exception on.
    return false;
  }
  SecureBytes storedDigest(stored, static_cast<size_t>(len));
  delete[] stored;
  SecureBytes digest = hashPassword(pwd);
  // The sizes are compared first because the comparison reads digest.size() bytes from both
  // buffers. CRYPTO_memcmp takes the same time wherever the bytes differ.
  return storedDigest.size() == digest.size() &&
         CRYPTO_memcmp(storedDigest.data(), digest.data(), digest.size()) == 0;
}

tcstring RemoteLoader::getDriverObjectPassword(const char* loaderPassword) const {
  // The loader password is not verified here: a wrong one yields meaningless text rather than an
  // error, while a null or empty one throws.
  SecureBytes key = makeKey(loaderPassword);
  int len = 0;
  unsigned char* stored = getDriverObjectPasswordData(len);
  SecureBytes cipherText(stored, static_cast<size_t>(len));
  delete[] stored;
  SecureBytes plain = rc4(key.data(), cipherText.data(), cipherText.size());
  key.clear();
  // The text ends at the first zero byte, or at the end of the buffer when
  // a wrong key left none.
  const void* zero = std::memchr(plain.data(), 0, plain.size());
  // A stored "abc" deciphers to 128 bytes with the first zero at index 3, so textLen is 3.
  const size_t textLen =
      zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - plain.data()) : plain.size();
  tcstring result;
  // Reserving first lets the assignment fill one buffer without growing it.
  result.reserve(textLen + 1);
  result.assign(reinterpret_cast<const char*>(plain.data()), textLen);
  return result;
}

bool RemoteLoader::ensurePasswords() const {
  try {
    int a = 0, b = 0;
    unsigned char* l = getLoaderPasswordData(a);
    delete[] l;
    unsigned char* d = getDriverObjectPasswordData(b);
    delete[] d;
    // This reports only that both files can be read and are not empty; nothing is created, and the
    // contents are not examined.
    return a > 0 && b > 0;
  } catch (...) {
    return false;
  }
}
