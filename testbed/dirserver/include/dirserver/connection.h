// The directory stand-in's network address, for tests, dirctl and the
// demo. The store keeps the address of its server (a setting; a new store
// has 127.0.0.1 port 524): DDCConnectToAddress (dirapi/connection.h)
// connects a context only to that address, and DDCGetDefaultAddress gives
// it while the process has set no preferred or configured server. Any
// thread, while the server runs.
#ifndef DIRSERVER_CONNECTION_H
#define DIRSERVER_CONNECTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace dirserver {
namespace admin {

// Sets the server's address: `type` and its bytes (1 to 512). 0; -641;
// -632.
int setServerAddress(uint32_t type, const std::vector<uint8_t>& bytes);
// The server's address. 0; -632.
int serverAddress(uint32_t* type, std::vector<uint8_t>* bytes);

// Forgets the process's preferred server (NCSetDefaultNameServiceAddress).
void forgetPreferredServer();
// The server this process finds when it has set no preferred one (a client
// library's configuration): DDCGetDefaultAddress gives it instead of the
// store's address. An empty `bytes` goes back to the store's.
void setConfiguredServer(uint32_t type, const std::vector<uint8_t>& bytes);

// The TCP address (DDC_TRANSPORT_TCP bytes) of a dotted IPv4 address and an
// optional ":port" (524 without one). False for anything else.
bool tcpAddress(const std::string& hostPort, std::vector<uint8_t>* bytes);
// "a.b.c.d:port" of TCP address bytes, or the type and the bytes in hex
// for other addresses.
std::string addressText(uint32_t type, const std::vector<uint8_t>& bytes);

}  // namespace admin
}  // namespace dirserver

#endif
