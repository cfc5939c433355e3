// The server's network addresses (server_address.h).
#include "server_address.h"

#include <cstring>

namespace dirserver {
namespace detail {

const char* const kNetworkAddressAttribute = "Network Address";

// Success never leaves the list empty. A schema without the attribute counts as no address and
// gets the loopback default, while a failing read of the values returns its code with the list
// empty.
int serverAddresses(dirstore::Session& s, std::vector<ServerAddress>* out) {
  out->clear();
  dirstore::SchemaItem attr;
  if (s.attributeByName(kNetworkAddressAttribute, &attr) == 0) {
    std::vector<dirstore::Value> values;
    int rc = s.values(server()->serverId, attr.id, &values);
    if (rc != 0) return rc;
    for (const dirstore::Value& v : values) {
      // Store form of syntax 12: type, length, bytes.
      if (v.bytes.size() < 8) continue;
      uint32_t type = 0, length = 0;
      std::memcpy(&type, v.bytes.data(), 4);
      std::memcpy(&length, v.bytes.data() + 4, 4);
      // The stated length must match exactly: length 6 needs a value of 14 bytes, and any other
      // size is skipped.
      if (length != v.bytes.size() - 8) continue;
      out->push_back(ServerAddress{type, dirstore::Bytes(v.bytes.begin() + 8, v.bytes.end())});
    }
  }
  // 0x02, 0x0C is 2 * 256 + 12 = 524.
  if (out->empty()) out->push_back(ServerAddress{kTcpAddressType, {0x02, 0x0C, 127, 0, 0, 1}});
  return 0;
}

}  // namespace detail
}  // namespace dirserver
