// Addresses and connections: the server's address in the store, the
// process's preferred server, contexts connected to an address, and names
// resolved into a context's current entry.
#include "dirserver/connection.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "context.h"

namespace dirserver {
namespace detail {
namespace {

// setServerAddress writes the setting under this key and storedAddress reads it; both depend on
// the form parseAddress accepts.
const char* const kAddressKey = "server-address";
// The port comes first, high byte first: 0x02 * 256 + 0x0C = 524. The four address bytes follow.
// tcpAddress builds the same layout.
const uint8_t kDefaultAddress[] = {0x02, 0x0C, 127, 0, 0, 1};  // 127.0.0.1 port 524

// Guards the preferred and the configured server below. It is held only while they are copied or
// set, not during a store read.
std::mutex g_preferredLock;
bool g_preferredSet = false;
uint32_t g_preferredType = 0;
std::vector<uint8_t> g_preferred;
uint32_t g_configuredType = 0;       // setConfiguredServer
std::vector<uint8_t> g_configured;  // empty: none

// The setting's form: "<type> <hex bytes>".
bool parseAddress(const std::string& text, uint32_t* type, std::vector<uint8_t>* bytes) {
  std::istringstream in(text);
  unsigned long t = 0;
  std::string h, rest;
  // The whole text must be two words: a readable third word, a type above 32 bits or too many hex
  // digits are refused. "1 7F00" passes this test, while "1 7F 00" fails because "00" is left
  // over.
  if (!(in >> t >> h) || (in >> rest) || t > UINT32_MAX || h.empty() ||
      h.size() / 2 > DDC_MAX_ADDRESS_BYTES)
    return false;
  if (!bytesOfHex(h, bytes)) return false;
  *type = static_cast<uint32_t>(t);
  return true;
}

// Gives the address the server counts as its own, the one DDCConnectToAddress compares against.
int storedAddress(uint32_t* type, std::vector<uint8_t>* bytes) {
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  std::string text;
  int rc = srv->store->read([&](dirstore::Session& s) { return s.setting(kAddressKey, &text); });
  // Only a setting that was never stored leads to the built-in default. Other store errors are
  // passed on, and a stored text that cannot be parsed is a system failure, not a reason to fall
  // back.
  if (rc == DDS_ERR_NO_SUCH_ENTRY) {
    *type = DDC_TRANSPORT_TCP;
    bytes->assign(kDefaultAddress, kDefaultAddress + sizeof kDefaultAddress);
    return 0;
  }
  if (rc != 0) return rc;
  return parseAddress(text, type, bytes) ? 0 : DDS_ERR_SYSTEM_FAILURE;
}

int handOut(uint32_t type, const std::vector<uint8_t>& bytes, uint32_t* outType, uint32_t size,
            uint32_t* length, void* address) {
  // A null address is accepted only together with size 0, in which case only an empty address can
  // pass the next test.
  if (outType == nullptr || length == nullptr || (address == nullptr && size != 0))
    return DDS_ERR_INVALID_REQUEST;
  // Tested before anything is written, so a buffer that is too small leaves type and length
  // untouched.
  if (bytes.size() > size) return DDS_ERR_INSUFFICIENT_BUFFER;
  *outType = type;
  *length = static_cast<uint32_t>(bytes.size());
  // The test avoids a memcpy to a null address, which is possible when there is nothing to copy.
  if (!bytes.empty()) std::memcpy(address, bytes.data(), bytes.size());
  return 0;
}

// Also protects the recorder: describe reads the bytes only after this has accepted the pointer
// and the length.
bool usableLength(uint32_t length, const void* address) {
  return address != nullptr && length != 0 && length <= DDC_MAX_ADDRESS_BYTES;
}

// " 21 4C 0A 01 01 01": each byte in hex, after a space.
std::string spacedHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += ' ';
    // High half first, then low half: 0x4C gives digits 4 and 12, written "4C".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// An address as the call recorder notes it: type, length and bytes.
std::string describe(uint32_t type, uint32_t length, const void* address) {
  // Type and length are noted even when the address is unusable, so the record still shows what
  // was passed. Type 1 with the bytes 0A 0B gives "1 2 0A 0B".
  std::string out = std::to_string(type) + " " + std::to_string(length);
  if (usableLength(length, address)) out += spacedHex(static_cast<const uint8_t*>(address), length);
  return out;
}

}  // namespace
}  // namespace detail

namespace admin {

int setServerAddress(uint32_t type, const std::vector<uint8_t>& bytes) {
  detail::Server* srv = detail::server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  if (!detail::usableLength(static_cast<uint32_t>(bytes.size()), bytes.data()))
    return DDS_ERR_INVALID_REQUEST;
  return srv->store->write(TMTime(), [&](dirstore::Session& s) {
    // The hex has to be one unbroken word, because parseAddress refuses text with a third word.
    return s.setSetting(detail::kAddressKey, std::to_string(type) + " " + detail::hexOf(bytes.data(), bytes.size()));
  });
}

// An empty `bytes` takes the configured server away again, since DDCGetDefaultAddress goes by
// emptiness and not by a flag.
void setConfiguredServer(uint32_t type, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(detail::g_preferredLock);
  detail::g_configuredType = type;
  detail::g_configured = bytes;
}

// The configured server stays, so DDCGetDefaultAddress falls back to it. The old preferred type
// can stay too, as it is read only while the flag is set.
void forgetPreferredServer() {
  std::lock_guard<std::mutex> hold(detail::g_preferredLock);
  detail::g_preferredSet = false;
  detail::g_preferred.clear();
}

int serverAddress(uint32_t* type, std::vector<uint8_t>* bytes) {
  return detail::storedAddress(type, bytes);
}

bool tcpAddress(const std::string& hostPort, std::vector<uint8_t>* bytes) {
  std::string host = hostPort;
  unsigned long port = 524;
  size_t colon = hostPort.find(':');
  if (colon != std::string::npos) {
    host = hostPort.substr(0, colon);
    std::string digits = hostPort.substr(colon + 1);
    // Only digits are let through, so strtoul never meets a sign or a space, and five digits at
    // most keep the number small enough for the range test below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    port = std::strtoul(digits.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) return false;
  }
  in_addr ip;
  // inet_pton takes dotted IPv4 text only; host names are not looked up and make the call fail.
  if (inet_pton(AF_INET, host.c_str(), &ip) != 1) return false;
  bytes->assign({static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)});
  // s_addr is in network byte order, so its bytes in memory already stand in the order they are
  // written.
  const auto* p = reinterpret_cast<const uint8_t*>(&ip.s_addr);
  bytes->insert(bytes->end(), p, p + 4);
  return true;
}

std::string addressText(uint32_t type, const std::vector<uint8_t>& bytes) {
  if (type == DDC_TRANSPORT_TCP && bytes.size() == 6) {
    return std::to_string(bytes[2]) + "." + std::to_string(bytes[3]) + "." + std::to_string(bytes[4]) +
           "." + std::to_string(bytes[5]) + ":" + std::to_string(bytes[0] << 8 | bytes[1]);
  }
  return std::to_string(type) + detail::spacedHex(bytes.data(), bytes.size());
}

}  // namespace admin
}  // namespace dirserver

using namespace dirserver::detail;

namespace {

// A scripted reply of an address call (out-data: type, length, bytes).
bool scriptedAddress(const char* function, uint32_t* type, uint32_t addressSize, uint32_t* length, void* address,
                     int* code) {
  dirserver::Reply r;
  // False leaves the outputs and `code` alone, and the caller goes on to its normal answer. On
  // true the outputs are filled whatever the scripted code is.
  if (!takeReply(function, &r)) return false;
  replyOut(r, 0, type, sizeof *type);
  replyOut(r, 1, length, sizeof *length);
  replyOut(r, 2, address, addressSize);
  *code = r.code;
  return true;
}

// A null result comes with the reason in `*rc`. The shared pointer keeps the context alive for the
// calling function even if the handle is freed meanwhile.
std::shared_ptr<Context> contextFor(DDCContext handle, int* rc) {
  Server* srv = server();
  std::shared_ptr<Context> c = srv != nullptr ? srv->contexts->get(handle) : nullptr;
  *rc = srv == nullptr ? DDS_ERR_SYSTEM_FAILURE : c == nullptr ? DDS_ERR_BAD_CONTEXT : 0;
  return c;
}

}  // namespace

extern "C" int NCSetDefaultNameServiceAddress(uint32_t flags, uint32_t type, uint32_t length,
                                              const void* address) {
  record("NCSetDefaultNameServiceAddress", std::to_string(flags) + " " + describe(type, length, address));
  // A fault set for this call wins over the argument check and leaves the preferred server as it
  // was.
  if (int fault = takeCallFault("NCSetDefaultNameServiceAddress")) return fault;
  if (!usableLength(length, address)) return DDS_ERR_INVALID_REQUEST;
  const auto* p = static_cast<const uint8_t*>(address);
  std::lock_guard<std::mutex> hold(g_preferredLock);
  g_preferredSet = true;
  g_preferredType = type;
  // Copies the bytes, so the caller's memory is not needed afterwards.
  g_preferred.assign(p, p + length);
  return 0;
}

extern "C" int DDCGetDefaultAddress(uint32_t* type, uint32_t addressSize, uint32_t* length,
                                    void* address) {
  record("DDCGetDefaultAddress", std::to_string(addressSize));
  if (int fault = takeCallFault("DDCGetDefaultAddress")) return fault;
  // A scripted reply comes after a fault but before the real choice, which is: preferred server,
  // then configured server, then the server's own stored address.
  if (int code = 0; scriptedAddress("DDCGetDefaultAddress", type, addressSize, length, address, &code)) return code;
  uint32_t t = 0;
  std::vector<uint8_t> bytes;
  {
    // The choice is copied out inside this block so that the lock is released before the store may
    // be read below.
    std::lock_guard<std::mutex> hold(g_preferredLock);
    if (g_preferredSet) {
      t = g_preferredType;
      bytes = g_preferred;
    } else if (!g_configured.empty()) {
      t = g_configuredType;
      bytes = g_configured;
    }
  }
  // Neither a preferred nor a configured server was found.
  if (bytes.empty()) {
    int rc = storedAddress(&t, &bytes);
    if (rc != 0) return rc;
  }
  return handOut(t, bytes, type, addressSize, length, address);
}

extern "C" int DDCConnectToAddress(DDCContext context, uint32_t flags, uint32_t type, uint32_t length,
                                   const void* address) {
  record("DDCConnectToAddress",
         std::to_string(context) + " " + std::to_string(flags) + " " + describe(type, length, address));
  if (int fault = takeCallFault("DDCConnectToAddress")) return fault;
  int rc = 0;
  auto c = contextFor(context, &rc);
  if (c == nullptr) return rc;
  if (!usableLength(length, address)) return DDS_ERR_INVALID_REQUEST;
  uint32_t serverType = 0;
  std::vector<uint8_t> server;
  // Read before the context's lock is taken, so a store error leaves the context's present
  // connection untouched.
  if ((rc = storedAddress(&serverType, &server)) != 0) return rc;
  const auto* p = static_cast<const uint8_t*>(address);
  // Type, length and every byte must agree; there is no other server to reach, so anything else
  // counts as a transport failure.
  const bool there = type == serverType && server == std::vector<uint8_t>(p, p + length);
  std::lock_guard<std::mutex> hold(c->lock);
  // A failed attempt also drops an earlier connection: the context ends up unconnected, with type
  // 0 and an empty address.
  c->connected = there;
  c->addressType = there ? type : 0;
  c->address = there ? server : std::vector<uint8_t>();
  return there ? 0 : DDS_ERR_TRANSPORT_FAILURE;
}

extern "C" int DDCGetConnectedAddress(DDCContext context, uint32_t* type, uint32_t addressSize,
                                      uint32_t* length, void* address) {
  record("DDCGetConnectedAddress", std::to_string(context));
  // Answered before the handle is looked up, so a scripted reply works with an unknown context
  // too.
  if (int code = 0; scriptedAddress("DDCGetConnectedAddress", type, addressSize, length, address, &code)) return code;
  int rc = 0;
  auto c = contextFor(context, &rc);
  if (c == nullptr) return rc;
  std::lock_guard<std::mutex> hold(c->lock);
  if (!c->connected) return DDS_ERR_TRANSPORT_FAILURE;
  return handOut(c->addressType, c->address, type, addressSize, length, address);
}

extern "C" int DDCResolveName(DDCContext context, uint32_t flags, const unicode* name) {
  record("DDCResolveName", std::to_string(context) + " flags " + std::to_string(flags) + " " + toUtf8(name),
         {numberArg("resolveFlags", flags), textArg("dn", name)});
  if (int fault = takeCallFault("DDCResolveName")) return fault;
  int rc = 0;
  auto c = contextFor(context, &rc);
  if (c == nullptr) return rc;
  // Held across the store read because resolveIn uses the context's base and delimiters.
  std::lock_guard<std::mutex> hold(c->lock);
  uint32_t id = 0;
  rc = server()->store->read([&](dirstore::Session& s) { return resolveIn(s, *c, name, &id); });
  if (rc != 0) return rc;
  // Reached only after the name resolved; a failed call keeps the old current entry.
  c->current = id;
  // The snapshots belong to the entry just left. Clearing the flags makes the next list or read
  // take a new one, even if its arguments are the same.
  c->listing = c->reading = false;
  return 0;
}
