// The stored password files: their exact bytes, their names, and the
// failures of storing and reading them.
#include <gtest/gtest.h>
#include <openssl/provider.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "loader_test_support.h"
#include "rvtx/remote_loader.h"

namespace loadertest {
namespace {

// RC4 written out here, independent of the library the loader uses.
std::string referenceRc4(const std::string& key, const std::string& data) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    // The key must not be empty, since its size is the divisor. It must also be the full 16-byte
    // key and not the short password: with "abc" step 16 would use key[1], 'b', while
    // "abcabcabcabcabca" starts over there with 'a', giving a different stream.
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  std::string out(data.size(), '\0');
  // The key stream is XORed onto the data, so the same function enciphers and deciphers. The tests
  // use it in both directions: to predict a file's bytes and to predict what a file deciphers to.
  for (size_t n = 0, i = 0, j = 0; n < data.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = static_cast<char>(data[n] ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would give a negative index after the shift. The byte A9
  // gives digits[10] and digits[9], so "a9".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct PasswordCase {
  const char* loaderPassword;
  std::string driverPassword;
  // Null skips the comparison of the digest's value; its length of 20 bytes is still checked.
  const char* sha1Hex;  // SHA-1 of the loader password (published values)
  // The loader password repeated or cut to 16 bytes: "abc" gives five copies and one more 'a', and
  // the 19 characters of "0123456789abcdefXYZ" lose their last three.
  const char* key;      // the expected 16-byte key
  // The driver password's length plus one for the terminator, rounded up to a multiple of 128. So
  // 127 characters fit in 128 bytes, 128 characters need 129 and take 256, and 256 characters need
  // 257 and take 384. An empty password still fills one block.
  size_t fileSize;
};

TEST(PasswordFiles, HoldTheDigestAndTheEncipheredPaddedPassword) {
  const PasswordCase cases[] = {
      {"abc", "secret", "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f", "abcabcabcabcabca", 128},
      {"ab", std::string(127, 'x'), "da23614e02469a0d7c7bd1bdab5c9c474b1904dc", "abababababababab",
       128},
      {"password", std::string(128, 'y'), "5bc321d213e91c51bdc9f308e3206873acf1293f",
       "passwordpassword", 256},
      {"0123456789abcdefXYZ", "", nullptr, "0123456789abcdef", 128},
      {"p", std::string(255, 'z'), "516b9783fca517eecbd1d064da2d165310b19759", "pppppppppppppppp",
       256},
      {"q", std::string(256, 'w'), nullptr, "qqqqqqqqqqqqqqqq", 384},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.loaderPassword);
    const std::string dir = newFolder("pw");
    TestLoader loader("port=1", 8000);
    loader.setPasswordFolder(dir.c_str());
    // The order matters: the loader password comes first and the driver password second.
    const char* pw[2] = {c.loaderPassword, c.driverPassword.c_str()};
    loader.setPasswords(pw);

    const std::string digest = readFile(dir + "/lpwd8000");
    ASSERT_EQ(20u, digest.size());
    if (c.sha1Hex) {
      EXPECT_EQ(c.sha1Hex, hex(digest));
    }

    const std::string file = readFile(dir + "/dpwd8000");
    ASSERT_EQ(c.fileSize, file.size());
    std::string plain = c.driverPassword;
    plain.resize(c.fileSize, '\0');  // terminator and zero padding
    // Compared as hex so that a mismatch prints readably, as the enciphered bytes are arbitrary.
    EXPECT_EQ(hex(referenceRc4(c.key, plain)), hex(file));

    // The cipher's provider stays out of the process's default context.
    EXPECT_EQ(0, OSSL_PROVIDER_available(nullptr, "legacy"));
    EXPECT_TRUE(loader.ensurePasswords());
    EXPECT_TRUE(loader.checkLoaderPassword(c.loaderPassword));
    EXPECT_FALSE(loader.checkLoaderPassword("wrong"));
    // The result must end at the terminator, without the padding that was enciphered along with
    // the password.
    EXPECT_EQ(c.driverPassword, std::string(loader.getDriverObjectPassword(c.loaderPassword)));

    struct stat st;
    ASSERT_EQ(0, stat((dir + "/dpwd8000").c_str(), &st));
    // The mask drops the file type bits that st_mode also carries. Only the owner may read and
    // write the file.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    // Nothing temporary is left behind.
    EXPECT_NE(0, stat((dir + "/dpwd8000.tmp").c_str(), &st));
  }
}

TEST(PasswordFiles, NamesComeFromTheCommandPort) {
  // The port is padded with zeros to at least four digits, so 80 becomes "0080", while 65535 keeps
  // all five of its digits.
  const struct {
    int port;
    const char* loaderFile;
    const char* driverFile;
  } cases[] = {
      {8000, "lpwd8000", "dpwd8000"},
      {80, "lpwd0080", "dpwd0080"},
      {7, "lpwd0007", "dpwd0007"},
      {65535, "lpwd65535", "dpwd65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.loaderFile, std::string(RemoteLoader::loaderPasswordFileName(c.port)));
    EXPECT_EQ(c.driverFile, std::string(RemoteLoader::driverPasswordFileName(c.port)));
    const std::string dir = newFolder("names");
    TestLoader loader("port=1", c.port);
    loader.setPasswordFolder(dir.c_str());
    const char* pw[2] = {"a", "b"};
    loader.setPasswords(pw);
    // The static functions only compute names; these sizes show that setPasswords really writes
    // its files under the same names.
    EXPECT_EQ(20u, readFile(dir + "/" + c.loaderFile).size());
    EXPECT_EQ(128u, readFile(dir + "/" + c.driverFile).size());
  }
}

TEST(PasswordFiles, ReplacingKeepsOnlyTheNewPasswords) {
  const std::string dir = newFolder("replace");
  TestLoader loader("port=1", 8001);
  loader.setPasswordFolder(dir.c_str());
  // 200 characters take a file of 256 bytes, while "short" takes 128. Overwriting the old file
  // without shortening it would therefore show in the size checked below.
  const std::string longOld(200, 'o');
  const char* first[2] = {"old", longOld.c_str()};
  loader.setPasswords(first);
  const char* second[2] = {"new", "short"};
  loader.setPasswords(second);
  EXPECT_EQ(128u, readFile(dir + "/dpwd8001").size());
  EXPECT_EQ("short", std::string(loader.getDriverObjectPassword("new")));
  EXPECT_FALSE(loader.checkLoaderPassword("old"));
}

// Gives the message of a runtime_error_code, or "no error" if f returns normally. An exception of
// another type is not caught here and fails the calling test.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (runtime_error_code& e) {
    return e.what();
  }
  return "no error";
}

TEST(PasswordFiles, RefuseMissingAndEmptyPasswords) {
  const std::string dir = newFolder("refuse");
  TestLoader loader("port=1", 8002);
  loader.setPasswordFolder(dir.c_str());
  const char* noLoader[2] = {nullptr, "b"};
  const char* noDriver[2] = {"a", nullptr};
  const char* emptyLoader[2] = {"", "b"};
  EXPECT_EQ("Missing one or both passwords", errorOf([&] { loader.setPasswords(nullptr); }));
  EXPECT_EQ("Missing one or both passwords", errorOf([&] { loader.setPasswords(noLoader); }));
  EXPECT_EQ("Missing one or both passwords", errorOf([&] { loader.setPasswords(noDriver); }));
  // An empty key has nothing to repeat.
  EXPECT_EQ("Invalid password", errorOf([&] { loader.setPasswords(emptyLoader); }));
  // The refused calls must not leave behind anything that passes for a stored pair of passwords.
  EXPECT_FALSE(loader.ensurePasswords());
  // Nothing was written by the refused calls.
  EXPECT_EQ("", readFile(dir + "/lpwd8002"));

  // A valid pair is stored first, so that the error below comes from the empty password given to
  // the call and not from a missing file.
  const char* good[2] = {"a", "b"};
  loader.setPasswords(good);
  EXPECT_EQ("Invalid password", errorOf([&] { loader.getDriverObjectPassword(""); }));
}

TEST(PasswordFiles, ReadFailuresNameTheFile) {
  const std::string dir = newFolder("read");
  TestLoader loader("port=1", 8003);
  loader.setPasswordFolder(dir.c_str());
  int len = 0;
  // The delete[] runs only if the call unexpectedly returns a buffer, which the caller owns; when
  // it throws, there is nothing to free.
  EXPECT_EQ("Unable to open loader password hash file",
            errorOf([&] { delete[] loader.getLoaderPasswordData(len); }));
  EXPECT_EQ("Unable to open driver object password file",
            errorOf([&] { delete[] loader.getDriverObjectPasswordData(len); }));
  // Creates both files with no content. Opening them now succeeds and reading fails, which has a
  // message of its own.
  std::ofstream(dir + "/lpwd8003").close();
  std::ofstream(dir + "/dpwd8003").close();
  EXPECT_EQ("Unable to read loader password hash file",
            errorOf([&] { delete[] loader.getLoaderPasswordData(len); }));
  EXPECT_EQ("Unable to read driver object password file",
            errorOf([&] { delete[] loader.getDriverObjectPasswordData(len); }));
  // The two checks answer false for unreadable files, whereas the data getters above throw.
  EXPECT_FALSE(loader.ensurePasswords());
  EXPECT_FALSE(loader.checkLoaderPassword("a"));

  // Storing does not create a missing folder; the failure to open the file inside it is reported
  // instead.
  TestLoader nowhere("port=1", 8004);
  nowhere.setPasswordFolder((dir + "/missing-folder").c_str());
  const char* pw[2] = {"a", "b"};
  EXPECT_EQ("Unable to open password hash file", errorOf([&] { nowhere.setPasswords(pw); }));
}

// A FIFO or a folder at a password file's name is refused at once (never a
// read that waits for a writer), and the start says what is wrong.
TEST(PasswordFiles, SomethingOtherThanARegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    int (*make)(const char* path);
  };
  const Case cases[] = {
      {"FIFO", [](const char* path) { return mkfifo(path, 0600); }},
      {"folder", [](const char* path) { return mkdir(path, 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = newFolder("special");
    TestLoader loader("port=1", 8006);
    loader.setPasswordFolder(dir.c_str());
    const char* pw[2] = {"a", "b"};
    // Stores a good pair and then replaces only the loader's file, so the driver's file cannot be
    // the cause of the failures below.
    loader.setPasswords(pw);
    const std::string path = dir + "/lpwd8006";
    // The regular file has to go first, because mkfifo and mkdir both fail on a name that exists.
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, c.make(path.c_str()));
    int len = 0;
    // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
    // test here instead of failing it.
    EXPECT_EQ("Unable to read loader password hash file: '" + path + "' is not a regular file",
              errorOf([&] { delete[] loader.getLoaderPasswordData(len); }));
    EXPECT_FALSE(loader.ensurePasswords());
    EXPECT_FALSE(loader.checkLoaderPassword("a"));
    EXPECT_EQ("Password file '" + path + "' is not a regular file", errorOf([&] { loader.start(); }));
  }
}

TEST(PasswordFiles, AWrongKeyGivesTextBoundedByTheFile) {
  const std::string dir = newFolder("wrongkey");
  TestLoader loader("port=1", 8005);
  loader.setPasswordFolder(dir.c_str());
  const char* pw[2] = {"right", "driver"};
  loader.setPasswords(pw);
  // A file without any zero byte after deciphering: the text stops at its end.
  std::string garbage(128, 'G');
  // Puts the bytes into the file as they are, without enciphering, so that deciphering them gives
  // text nobody chose.
  loader.putDriverObjectPasswordData(reinterpret_cast<const unsigned char*>(garbage.data()),
                                     static_cast<int>(garbage.size()));
  // The 16-byte key for "right" is three copies, 15 characters, and one more 'r'.
  const std::string plain = referenceRc4("rightrightrightr", garbage);
  const size_t zero = plain.find('\0');
  const std::string text = loader.getDriverObjectPassword("right");
  // Covers both outcomes: the text ends at the first zero byte if deciphering happens to produce
  // one, and otherwise at the end of the file's 128 bytes.
  EXPECT_EQ(zero == std::string::npos ? plain : plain.substr(0, zero), text);
  EXPECT_LE(text.size(), 128u);
}

TEST(PasswordFiles, ModuleNameIsRequired) {
  // The constructor itself throws, so a loader without a module name never comes into being and
  // the failure does not wait for start().
  EXPECT_EQ("Invalid argument: null driver module name",
            errorOf([] { Win32RemoteLoader l("port=1", 8000, 0, nullptr, nullptr); }));
}

}  // namespace
}  // namespace loadertest
