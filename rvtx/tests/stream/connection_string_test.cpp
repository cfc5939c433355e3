// Connection strings of the socket stream, its error texts and codes, and
// the error check that turns codes into exceptions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/kem.h"
#include "rvtx/socket_stream.h"
#include "rvtx/stream_errors.h"
#include "rvtx/stream_interface.h"
#include "stream_test_support.h"

namespace {

// Every test process: the platform layer started (the factory's lock lives
// in it) and SIGPIPE ignored, as the program does.
class StreamTestEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // With the signal ignored, writing to a socket closed by the peer returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(getpid())), nullptr);
  }
  // The order is the reverse of the start: the factory is cleaned up while the platform layer that
  // holds its lock is still running.
  void TearDown() override {
    StreamInterface_factoryCleanup();
    KEM_Cleanup(nullptr);
  }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new StreamTestEnvironment);

// Lets a null pointer and a text be compared by value. Null becomes "(null)" and so stays
// different from an empty string, a difference the parameter table relies on.
std::string orNull(const char* text) { return text != nullptr ? text : "(null)"; }

// One connection string with the result of init. A null description is not checked, whereas a null
// keyFile demands that the stream has none.
struct InitCase {
  const char* connStr;
  int rc;
  // Checked only when rc is 0:
  const char* description;
  const char* keyFile;  // null: none expected
  // 1 for sslmode=client, 2 for sslmode=server, 0 when the string does not give it.
  int sslMode;
};

const InitCase kInitCases[] = {
    // port
    {"port=8090", 0, "TCP server socket, port 8090, address 0.0.0.0", nullptr, 0},
    {"port=65535", 0, "TCP server socket, port 65535, address 0.0.0.0", nullptr, 0},
    {"port=0", -20003, nullptr, nullptr, 0},
    {"port=65536", -20003, nullptr, nullptr, 0},
    {"port=80x", -20003, nullptr, nullptr, 0},
    {"port=+80", -20003, nullptr, nullptr, 0},
    {"port=", -20003, nullptr, nullptr, 0},
    {"port=99999999999999999999", -20003, nullptr, nullptr, 0},
    {"", -20000, nullptr, nullptr, 0},
    {"hostname=a", -20000, nullptr, nullptr, 0},
    {"xport=1", -20000, nullptr, nullptr, 0},
    {"hostname=h xport=", -20000, nullptr, nullptr, 0},
    {"myport=1 port=2", 0, "TCP server socket, port 2, address 0.0.0.0", nullptr, 0},
    // hostname and address
    {"hostname=host port=8090", 0, "TCP client socket, port 8090, hostname host", nullptr, 0},
    {"address=127.0.0.1 port=8000", 0, "TCP server socket, port 8000, address 127.0.0.1", nullptr,
     0},
    {"address=300.1.1.1 port=8090", -20002, nullptr, nullptr, 0},
    {"address=255.255.255.255 port=1", -20002, nullptr, nullptr, 0},
    {"address=1.2.3 port=1", -20002, nullptr, nullptr, 0},
    // quoting and separators
    {"port='8090'", 0, "TCP server socket, port 8090, address 0.0.0.0", nullptr, 0},
    {"port=\"12", 0, "TCP server socket, port 12, address 0.0.0.0", nullptr, 0},
    {"hostname=\"my host\" port=5", 0, "TCP client socket, port 5, hostname my host", nullptr, 0},
    {"port=8090\thostname=h", 0, "TCP client socket, port 8090, hostname h", nullptr, 0},
    {"port=8090\thostname=h x=1", 0, "TCP client socket, port 8090, hostname h", nullptr, 0},
    // certificate and key files; derived key names
    {"port=8090 certfile='/a b/c.pem'", 0,
     "TCP server socket, port 8090, address 0.0.0.0, using SSL", "/a b/c_key.pem", 0},
    {"port=1 certfile=\"/d.x/cert\"", 0, nullptr, "/d.x/cert_key", 0},
    {"port=1 certfile=c.tar.pem", 0, nullptr, "c.tar_key.pem", 0},
    {"port=1 certfile=c.pem keyfile=k.pem", 0, nullptr, "k.pem", 0},
    {"port=1 certform=ASN1 keyform=DER certfile=c.der", 0, nullptr, "c_key.der", 0},
    {"port=1 certform=pem certfile=c.pem", -30010, nullptr, nullptr, 0},
    {"port=1 keyform=der certfile=c.pem", -30011, nullptr, nullptr, 0},
    // TLS roles on a TCP server
    {"port=8090 rootfile=r.pem", -30012, nullptr, nullptr, 0},
    {"port=8090 sslmode=client rootfile=r.pem", 0, nullptr, nullptr, 1},
    {"port=8090 sslmode=both", -30015, nullptr, nullptr, 0},
    {"port=8090 sslmode=Client rootfile=r.pem", -30015, nullptr, nullptr, 0},
    {"port=1 keypass=x", -30012, nullptr, nullptr, 0},
    {"port=1 sslmode=server", -30012, nullptr, nullptr, 0},
    {"port=1 sslmode=client", -30013, nullptr, nullptr, 0},
    {"sslmode=client port=1 certfile=c.pem", 0, nullptr, "c_key.pem", 1},
    {"port=1 sslmode=client keyfile=k.pem certfile=c.pem", -30013, nullptr, nullptr, 0},
    {"port=1 sslmode=server certfile=c.pem", 0, nullptr, "c_key.pem", 2},
    // TLS roles on a TCP client
    {"hostname=h port=1 certfile=c.pem", -30013, nullptr, nullptr, 0},
    {"hostname=h port=1 certfile=c.pem rootfile=r.pem", 0,
     "TCP client socket, port 1, hostname h, using SSL", "c_key.pem", 0},
    {"hostname=h port=1 rootfile=r.pem", 0, nullptr, nullptr, 0},
    {"hostname=h port=1 sslmode=server", -30012, nullptr, nullptr, 0},
    {"hostname=h port=1 sslmode=server certfile=c.pem", 0, nullptr, "c_key.pem", 2},
    {"hostname=h port=1 sslmode=client", -30013, nullptr, nullptr, 0},
    {"hostname=h port=1 keypass=x", -30013, nullptr, nullptr, 0},
};

TEST(ConnectionString, InitTable) {
  for (const InitCase& c : kInitCases) {
    SCOPED_TRACE(c.connStr);
    // A new stream for each case, so no setting of an earlier string can leak into the next.
    SocketStream s;
    ASSERT_EQ(s.init(c.connStr), c.rc);
    char desc[STREAM_DESCRIPTION_SIZE];
    if (c.rc != 0) {
      // A failed init leaves no half configuration that connect would use.
      EXPECT_STREQ(s.getDescription(desc), "TCP socket (uninitialized)");
      EXPECT_EQ(s.connect(), -20001);
      continue;
    }
    if (c.description != nullptr) {
      EXPECT_STREQ(s.getDescription(desc), c.description);
    }
    // Without a keyfile, the name is derived by putting "_key" before the extension of the
    // certificate: "c.tar.pem" gives "c.tar_key.pem". A dot in a folder name is no extension, so
    // "/d.x/cert" gives "/d.x/cert_key".
    EXPECT_EQ(orNull(s.getKeyFilename()), orNull(c.keyFile));
    // The stored mode is what the string says, not the role that results. A TCP client with a
    // rootfile and no sslmode acts by default as TLS client and still reports 0.
    EXPECT_EQ(s.getSSLMode(), c.sslMode);
  }
}

TEST(ConnectionString, FieldsAndSecrets) {
  SocketStream s;
  // Here the TCP role and the TLS role differ on purpose: the hostname makes a TCP client,
  // although sslmode asks for the server side of TLS. DER and ASN1 are two names for one format,
  // so both getters must return the same value.
  ASSERT_EQ(s.init("port=9 certfile=\"/x/c.der\" certform=DER keyform=ASN1 "
                   "rootfile=r.pem sslmode=server keypass='secret phrase' hostname=h"),
            0);
  EXPECT_FALSE(s.isServer());
  EXPECT_EQ(s.getPort(), 9);
  EXPECT_STREQ(s.getHostname(), "h");
  EXPECT_STREQ(s.getCertFilename(), "/x/c.der");
  EXPECT_STREQ(s.getKeyFilename(), "/x/c_key.der");
  EXPECT_STREQ(s.getRootFilename(), "r.pem");
  EXPECT_EQ(s.getCertFormat(), SocketStream::FORMAT_ASN1);
  EXPECT_EQ(s.getKeyFormat(), SocketStream::FORMAT_ASN1);
  EXPECT_TRUE(s.hasKeyPassword());
  char desc[STREAM_DESCRIPTION_SIZE];
  // Descriptions are meant for people to read, so the key password must not appear in them.
  EXPECT_EQ(std::string(s.getDescription(desc)).find("secret"), std::string::npos);

  SocketStream server;
  ASSERT_EQ(server.init("address=10.1.2.3 port=7"), 0);
  EXPECT_TRUE(server.isServer());
  in_addr a;
  inet_pton(AF_INET, "10.1.2.3", &a);
  // The address is kept in network byte order, the form in which inet_pton stores it.
  EXPECT_EQ(server.getAddress(), a.s_addr);
  EXPECT_FALSE(server.hasKeyPassword());
}

TEST(ConnectionString, DescriptionNeverOverrunsItsBuffer) {
  SocketStream s;
  const std::string longHost(3 * STREAM_DESCRIPTION_SIZE, 'h');
  ASSERT_EQ(s.init(("port=1 hostname=" + longHost).c_str()), 0);
  // The extra 32 bytes act as a guard zone. The hostname alone is three times the permitted size,
  // so the description has to be cut to one byte less than the limit, which leaves room for the
  // terminating zero, and every guard byte must still be 'Z'.
  char buf[STREAM_DESCRIPTION_SIZE + 32];
  std::memset(buf, 'Z', sizeof buf);
  s.getDescription(buf);
  EXPECT_EQ(std::strlen(buf), static_cast<size_t>(STREAM_DESCRIPTION_SIZE - 1));
  for (size_t i = STREAM_DESCRIPTION_SIZE; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'Z');
}

struct ParmCase {
  const char* connStr;
  const char* key;
  const char* value;  // null: absent
};

// A key counts only at the start of the string or after a space or tab, so "ba=1" and "x=a=1" hold
// no "a". One kind of quote may enclose the other. "a=" gives an empty value, which differs from
// the null of an absent key.
const ParmCase kParmCases[] = {
    {"a=1", "a", "1"},
    {"ba=1", "a", nullptr},
    {"ba=1 a=2", "a", "2"},
    {"x=a=1", "a", nullptr},
    {"a='x y' b=2", "a", "x y"},
    {"a=\"x'y\" b", "a", "x'y"},
    {"a='open", "a", "open"},
    {"a=", "a", ""},
    {"", "a", nullptr},
    {"a=1\tb=2 c=3", "a", "1"},
    {"a=1\tb=2 c=3", "b", "2"},
    {"c=1 \ta=5", "a", "5"},
};

TEST(ConnectionString, ParseParmTable) {
  for (const ParmCase& c : kParmCases) {
    SCOPED_TRACE(std::string(c.connStr) + " / " + c.key);
    // The caller owns the returned array, and the array form of unique_ptr frees it with delete[].
    std::unique_ptr<char[]> value(StreamInterface::parseParm(c.connStr, c.key));
    EXPECT_EQ(orNull(value.get()), orNull(c.value));
  }
  EXPECT_EQ(StreamInterface::parseParm(nullptr, "a"), nullptr);
}

TEST(ConnectionString, SocketAndSSLTests) {
  EXPECT_TRUE(SocketStream::specifiesSocketStream("port=1"));
  // A module parameter rules out the socket stream even when a port is given too.
  EXPECT_FALSE(SocketStream::specifiesSocketStream("module=/x.so port=1"));
  EXPECT_TRUE(SocketStream::specifiesSSL("port=1 certfile=c.pem"));
  EXPECT_TRUE(SocketStream::specifiesSSL("port=1 rootfile=r.pem"));
  EXPECT_TRUE(SocketStream::specifiesSSL("sslmode=server port=1"));
  EXPECT_FALSE(SocketStream::specifiesSSL("port=1 hostname=h"));
  // Parameter names decide, not their values: the "cert" inside the module path does not count.
  EXPECT_FALSE(SocketStream::specifiesSSL("module=/cert.so port=1"));
}

struct TextCase {
  int code;
  int size;  // buffer passed (0: null buffer, size 0)
  int rc;
  const char* text;  // null: not checked
};

// The result is the text length without the zero byte, or -1 when the text had to be cut. Size 0
// asks for the space needed instead. For -30013 the text has 47 characters: size 0 gives 48, a
// buffer of 48 gives 47, and one of 47 gives -1 with the last character missing. Codes without a
// text of their own, such as 12345, give the bare "Socket error".
const TextCase kTextCases[] = {
    {-30013, 0, 48, nullptr},
    {-30013, 10, -1, "Missing t"},
    {-30013, 48, 47, "Missing trusted root speci" "fication (rootfile=?)"},
    {-30013, 47, -1, "Missing trusted root speci" "fication (rootfile=?"},
    {-30015, 100, 53, "Bad \"sslmode\" argument (must be \"server\" or \"client\")"},
    {12345, 100, 12, "Socket error"},
    {11, 100, 35, "Socket error: Operation would block"},
    {39, 100, 12, "Socket error"},
    {4, 100, 44, "Socket error: Blocking operation interrupted"},
    {-20001, 100, 35, "Socket error: Missing configuration"},
    {-30006, 100, 22, "SSL protocol failure: "},
    {104, 1, -1, ""},
};

TEST(StreamErrors, TextTable) {
  SocketStream s;
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.code);
    if (c.size == 0) {
      EXPECT_EQ(s.getErrorText(c.code, nullptr, 0), c.rc);
      continue;
    }
    // The buffer starts full of 'Z', so a missing terminator would show up in the comparison.
    std::string buf(static_cast<size_t>(c.size), 'Z');
    EXPECT_EQ(s.getErrorText(c.code, &buf[0], c.size), c.rc);
    EXPECT_STREQ(buf.c_str(), c.text);
  }
  // A null buffer with a size other than 0 is no request for the length and gives 0.
  EXPECT_EQ(s.getErrorText(-30013, nullptr, 10), 0);
  EXPECT_EQ(StreamError_rowText(-30007), std::string("SSL connection initialization error"));
  int rows = 0;
  for (const ErrorEntryA* r = socketErrorMap; r->text != nullptr; ++r) ++rows;
  // The table ends at the row with a null text. The fixed count reveals a row lost or added, so it
  // has to change together with the table.
  EXPECT_EQ(rows, 61);
}

TEST(StreamErrors, ConfigurationAndInterruptionCodes) {
  SocketStream s;
  const int config[] = {14,     22,     36,     98,     99,     -20000, -20001, -20002,
                        -20003, -30000, -30010, -30011, -30012, -30013, -30014, -30015};
  for (int c : config) EXPECT_TRUE(s.isConfigError(c)) << c;
  // The configuration codes do not form one range: -30000 and -30010 belong to them, while -30001
  // and -30005 to -30007 do not. A check by lowest and highest code would fail here.
  for (int c : {0, 4, 104, 110, 111, -1, -30001, -30005, -30006, -30007}) {
    EXPECT_FALSE(s.isConfigError(c)) << c;
  }
  // 4 is the code whose text in the table above reads "Blocking operation interrupted".
  EXPECT_TRUE(s.wasInterrupted(4));
  EXPECT_FALSE(s.wasInterrupted(110));
}

TEST(StreamErrors, CheckErrorThrowsByKind) {
  SocketStream s;
  EXPECT_NO_THROW(StreamInterface_checkError(0, &s));
  // Without a stream there is nothing to ask for text or kind, so even an error code passes
  // without an exception.
  EXPECT_NO_THROW(StreamInterface_checkError(111, nullptr));
  try {
    StreamInterface_checkError(-30012, &s);
    FAIL() << "no exception";
  } catch (const connection_config_error& e) {
    EXPECT_EQ(e.getCode(), -30012);
    EXPECT_STREQ(e.what(), "Missing certification speci" "fication (certfile=?)");
  }
  try {
    StreamInterface_checkError(111, &s);
    FAIL() << "no exception";
  } catch (const connection_config_error&) {
    FAIL() << "111 is not a configuration error";
  } catch (const connection_error_code& e) {
    EXPECT_EQ(e.getCode(), 111);
    EXPECT_STREQ(e.what(), "Socket error: Connection refused");
  }
}

// A TLS library failure appends the library's own text to the row text.
TEST(StreamErrors, LibraryTextIsAppended) {
  SocketStream s;
  // init accepts the name of a certificate that does not exist, because the file is not needed
  // until connect, and that is where the error appears.
  ASSERT_EQ(s.init("port=1 certfile=/nonexistent/folder/c.pem"), 0);
  const int rc = s.connect();
  ASSERT_EQ(rc, -30000);
  const std::string text = streamtest::errorText(s, rc);
  // Only the beginning is compared, as the rest is worded by the TLS library.
  EXPECT_EQ(text.rfind("SSL library initialization error: error:", 0), 0u) << text;
  EXPECT_FALSE(s.isConnected());
  // Other codes get no library text.
  EXPECT_EQ(streamtest::errorText(s, 111), "Socket error: Connection refused");
}

}  // namespace
