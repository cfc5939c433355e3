// Addresses, connections and resolved names over a memory store.
#include <cstring>

#include "dirserver/connection.h"
#include "server_fixture.h"

namespace {

using testsupport::u16;

// Checks which address a client context can reach, which one is offered as the default, and how
// names in dotted and slash form turn into a context's current entry. The fixture adds a host and
// port parser, a connect call and a reader of the default address to ServerTest, and the tests
// combine these with calls on ctx_. A preferred server changes the default address for later
// calls, so it is forgotten before and after each test.
class ConnectionTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    dirserver::admin::forgetPreferredServer();
  }
  void TearDown() override {
    dirserver::admin::forgetPreferredServer();
    ServerTest::TearDown();
  }
  static std::vector<uint8_t> tcp(const std::string& hostPort) {
    std::vector<uint8_t> bytes;
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a vector cannot do.
    EXPECT_TRUE(dirserver::admin::tcpAddress(hostPort, &bytes)) << hostPort;
    return bytes;
  }
  int connect(const std::vector<uint8_t>& bytes, uint32_t type = DDC_TRANSPORT_TCP) {
    return DDCConnectToAddress(ctx_, 0, type, static_cast<uint32_t>(bytes.size()), bytes.data());
  }
  std::vector<uint8_t> defaultAddress() {
    uint32_t type = 0, length = 0;
    uint8_t area[DDC_MAX_ADDRESS_BYTES];
    EXPECT_EQ(DDCGetDefaultAddress(&type, sizeof area, &length, area), 0);
    EXPECT_EQ(type, DDC_TRANSPORT_TCP);
    return std::vector<uint8_t>(area, area + length);
  }
};

TEST_F(ConnectionTest, TcpAddressesParseOnlyDottedHostsAndPortsInRange) {
  // The port comes first, high byte first: 8524 is 0x214C, so 21 4C, then the four host bytes.
  // Without a port the bytes are 02 0C, which is 524.
  EXPECT_EQ(tcp("10.1.1.1:8524"), (std::vector<uint8_t>{0x21, 0x4C, 10, 1, 1, 1}));
  EXPECT_EQ(tcp("10.1.1.1"), (std::vector<uint8_t>{0x02, 0x0C, 10, 1, 1, 1}));
  EXPECT_EQ(tcp("127.0.0.1:65535"), (std::vector<uint8_t>{0xFF, 0xFF, 127, 0, 0, 1}));
  std::vector<uint8_t> bytes;
  // Ports run from 1 to 65535, in digits alone: zero, 65536, an empty port, a sign and a trailing
  // space are all refused, as are a host name and a host of three parts.
  for (const char* bad : {"10.1.1.1:0", "10.1.1.1:65536", "10.1.1.1:", "10.1.1.1:+5", "host:524",
                          "10.1.1:524", "", "10.1.1.1:5 "})
    EXPECT_FALSE(dirserver::admin::tcpAddress(bad, &bytes)) << bad;
  EXPECT_EQ(dirserver::admin::addressText(DDC_TRANSPORT_TCP, tcp("10.1.1.1:8524")), "10.1.1.1:8524");
}

// Contexts connect to the store's address only; the default address is
// the preferred server once one is set, else the store's.
TEST_F(ConnectionTest, AContextConnectsOnlyToTheServersAddress) {
  EXPECT_EQ(defaultAddress(), tcp("127.0.0.1:524"));  // a new store's
  ASSERT_EQ(dirserver::admin::setServerAddress(DDC_TRANSPORT_TCP, tcp("127.0.0.1:8524")), 0);
  EXPECT_EQ(defaultAddress(), tcp("127.0.0.1:8524"));
  // The store's address has moved to port 8524, so the address that was right for the new store
  // now fails.
  EXPECT_EQ(connect(tcp("127.0.0.1:524")), DDS_ERR_TRANSPORT_FAILURE);
  uint32_t type = 0, length = 0;
  uint8_t area[DDC_MAX_ADDRESS_BYTES];
  EXPECT_EQ(DDCGetConnectedAddress(ctx_, &type, sizeof area, &length, area), DDS_ERR_TRANSPORT_FAILURE);
  EXPECT_EQ(connect(tcp("127.0.0.1:8524"), 8), DDS_ERR_TRANSPORT_FAILURE);  // another transport
  ASSERT_EQ(connect(tcp("127.0.0.1:8524")), 0);
  ASSERT_EQ(DDCGetConnectedAddress(ctx_, &type, sizeof area, &length, area), 0);
  EXPECT_EQ(std::vector<uint8_t>(area, area + length), tcp("127.0.0.1:8524"));
  // An address takes six bytes, so room for five is refused even though the context is connected.
  EXPECT_EQ(DDCGetConnectedAddress(ctx_, &type, 5, &length, area), DDS_ERR_INSUFFICIENT_BUFFER);
  // A failed connection leaves the context unconnected.
  EXPECT_EQ(connect(tcp("10.1.1.1:8524")), DDS_ERR_TRANSPORT_FAILURE);
  EXPECT_EQ(DDCGetConnectedAddress(ctx_, &type, sizeof area, &length, area), DDS_ERR_TRANSPORT_FAILURE);

  // The preferred address is the one that just failed to connect: it changes what is offered as
  // the default, with no connection needed.
  const std::vector<uint8_t> preferred = tcp("10.1.1.1:8524");
  ASSERT_EQ(NCSetDefaultNameServiceAddress(0, DDC_TRANSPORT_TCP, 6, preferred.data()), 0);
  EXPECT_EQ(defaultAddress(), preferred);
  EXPECT_EQ(DDCGetDefaultAddress(&type, 5, &length, area), DDS_ERR_INSUFFICIENT_BUFFER);
  auto calls = dirserver::calls("NCSetDefaultNameServiceAddress");
  ASSERT_EQ(calls.size(), 1u);
  // The arguments in order: the leading 0, the transport, the length 6, then the address bytes in
  // hexadecimal.
  EXPECT_EQ(calls[0].detail, "0 9 6 21 4C 0A 01 01 01");

  // Refusals: bad lengths, no address, a bad context.
  EXPECT_EQ(NCSetDefaultNameServiceAddress(0, 9, 0, preferred.data()), DDS_ERR_INVALID_REQUEST);
  // area holds exactly DDC_MAX_ADDRESS_BYTES, so the length has to be refused before the bytes are
  // copied, or the read would run past its end.
  EXPECT_EQ(NCSetDefaultNameServiceAddress(0, 9, DDC_MAX_ADDRESS_BYTES + 1, area), DDS_ERR_INVALID_REQUEST);
  EXPECT_EQ(NCSetDefaultNameServiceAddress(0, 9, 6, nullptr), DDS_ERR_INVALID_REQUEST);
  EXPECT_EQ(DDCConnectToAddress(ctx_, 0, 9, 0, area), DDS_ERR_INVALID_REQUEST);
  EXPECT_EQ(DDCConnectToAddress(4242, 0, 9, 6, preferred.data()), DDS_ERR_BAD_CONTEXT);
  EXPECT_EQ(DDCGetConnectedAddress(4242, &type, sizeof area, &length, area), DDS_ERR_BAD_CONTEXT);
  EXPECT_EQ(dirserver::admin::setServerAddress(9, {}), DDS_ERR_INVALID_REQUEST);
}

// Leaf-first typeless names below the tree root, with or without the tree's
// name last, and the absolute forms, become the current entry.
TEST_F(ConnectionTest, ResolvedNamesBecomeTheCurrentEntry) {
  uint32_t drv = addDriver("drv");
  ASSERT_EQ(DDCSetContextBaseDN(ctx_, nullptr, TypelessDotDelims), 0);
  struct Case {
    const char* name;
    int rc;
  } cases[] = {
      {"drv.DriverSet.system.TREE", 0},
      {"DRV.driverset.SYSTEM.tree", 0},
      {"drv.DriverSet.system", 0},
      {"drv.DriverSet.system.TREE.", 0},
      {"\\TREE\\system\\DriverSet\\drv", 0},
      {"drv.DriverSet.system.OTHER", DDS_ERR_NO_SUCH_ENTRY},
      {"drv.DriverSet.TREE", DDS_ERR_NO_SUCH_ENTRY},
      {"drv..system", DDS_ERR_ILLEGAL_NAME},
      {"", DDS_ERR_ILLEGAL_NAME},
  };
  for (const Case& c : cases) {
    // Starting each case from the driver set shows both outcomes: a resolved name must move the
    // context to drv, and a failed one must leave it on setId_.
    ASSERT_EQ(DDCSetContextEntryID(ctx_, setId_), 0);
    EXPECT_EQ(DDCResolveName(ctx_, 2, u16(c.name).c_str()), c.rc) << c.name;
    EXPECT_EQ(DDCContextEntryID(ctx_), c.rc == 0 ? drv : setId_) << c.name;
  }
  EXPECT_EQ(DDCResolveName(ctx_, 2, nullptr), DDS_ERR_ILLEGAL_NAME);
  EXPECT_EQ(DDCResolveName(4242, 2, u16("drv.DriverSet.system").c_str()), DDS_ERR_BAD_CONTEXT);
  // The driver calls take the same names.
  DDCIntegrationDriverState state{};
  const auto name = u16("drv.DriverSet.system.TREE");
  // The size is in bytes: two for each unit, with one more unit for the terminating zero.
  std::memcpy(state.dnDriver, name.c_str(), (name.size() + 1) * 2);
  state.driverState = 3;
  ASSERT_EQ(DDCSetIntegrationDriverState(ctx_, &state), 0);
  // Overwritten so that the 3 expected below can only come from the stored state.
  state.driverState = 1111;
  ASSERT_EQ(DDCGetIntegrationDriverState(ctx_, &state), 0);
  EXPECT_EQ(state.driverState, 3u);
}

// An entry below the root that bears the tree's name is found first.
TEST_F(ConnectionTest, AnEntryNamedLikeTheTreeWins) {
  uint32_t inner = 0, user = 0;
  ASSERT_EQ(dirserver::admin::addEntry("\\TREE", "TREE", "Organization", &inner), 0);
  ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\TREE", "admin", "User", &user), 0);
  ASSERT_EQ(DDCSetContextBaseDN(ctx_, nullptr, TypelessDotDelims), 0);
  // Were the last part taken as the tree's name, admin would be sought directly below the root.
  // The entry added here is one level deeper, inside the inner TREE.
  ASSERT_EQ(DDCResolveName(ctx_, 0x44, u16("admin.TREE").c_str()), 0);
  EXPECT_EQ(DDCContextEntryID(ctx_), user);
  auto calls = dirserver::calls("DDCResolveName");
  ASSERT_FALSE(calls.empty());
  // The log writes the flags in decimal: 0x44 is 68.
  EXPECT_EQ(calls.back().detail, std::to_string(ctx_) + " flags 68 admin.TREE");
}

TEST_F(ConnectionTest, ANullBaseIsTheTreeRootInTheSetGiven) {
  const unicode bad[] = {'X', 'U', '.', '=', '+', '\\', 0};
  EXPECT_EQ(DDCSetContextBaseDN(ctx_, nullptr, bad), DDS_ERR_ILLEGAL_NAME);
  EXPECT_EQ(DDCSetContextBaseDN(4242, nullptr, TypelessDotDelims), DDS_ERR_BAD_CONTEXT);
  // The base is moved down to system first. If the null base below left it there,
  // system\DriverSet\drv would be sought under system and not be found.
  ASSERT_EQ(DDCSetContextBaseDN(ctx_, u16("TREE\\system").c_str(), TypelessSlashDelims), 0);
  ASSERT_EQ(DDCSetContextBaseDN(ctx_, nullptr, nullptr), 0);  // back to the root, slash names
  addDriver("drv");
  EXPECT_EQ(DDCResolveName(ctx_, 2, u16("system\\DriverSet\\drv").c_str()), 0);
}

}  // namespace
