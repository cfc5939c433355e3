// The server's network addresses: the values of "Network Address" on the
// server's entry (syntax 12), or, when it has none, TCP on 127.0.0.1 port
// 524 (type 9: the port big-endian, then the IPv4 address).
#ifndef DIRSERVER_SERVER_ADDRESS_H
#define DIRSERVER_SERVER_ADDRESS_H

#include <cstdint>
#include <vector>

#include "internal.h"

namespace dirserver {
namespace detail {

struct ServerAddress {
  uint32_t type = 0;
  dirstore::Bytes bytes;
  bool operator==(const ServerAddress& o) const { return type == o.type && bytes == o.bytes; }
};

// The attribute that holds them.
extern const char* const kNetworkAddressAttribute;  // "Network Address"
// TCP address type.
constexpr uint32_t kTcpAddressType = 9;

// The server's addresses, in stored order. 0 or a store error.
int serverAddresses(dirstore::Session& s, std::vector<ServerAddress>* out);

}  // namespace detail
}  // namespace dirserver

#endif
