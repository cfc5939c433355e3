// Servers and connections of the directory client: network addresses, the
// process's preferred server, connecting a context to a server, and naming
// the entry a context acts on by resolving its name.
#ifndef DIRAPI_CONNECTION_H
#define DIRAPI_CONNECTION_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Transport type of a TCP address: 6 bytes, the port (big-endian) and the
// IPv4 address (network order).
#define DDC_TRANSPORT_TCP 9u
// Most bytes an address holds.
#define DDC_MAX_ADDRESS_BYTES 512u

// No directory server answers at the address.
#define DDS_ERR_TRANSPORT_FAILURE (-625)

// Makes the address (`length` bytes of transport `type`) the process's
// preferred server, which DDCGetDefaultAddress gives from now on (`flags`
// kept). 0; -641 for no address, length 0 or above DDC_MAX_ADDRESS_BYTES.
int NCSetDefaultNameServiceAddress(uint32_t flags, uint32_t type, uint32_t length,
                                   const void* address);
// The default address: the preferred server when one was set, else the
// directory's own server. *type and *length, the bytes into `address`
// (`addressSize` bytes). 0; -649 when they do not fit.
int DDCGetDefaultAddress(uint32_t* type, uint32_t addressSize, uint32_t* length, void* address);
// Connects the context to the server at the address (`flags` kept).
// 0; -303; -625 no directory server there (the context is then not
// connected); -641 for a length 0 or above DDC_MAX_ADDRESS_BYTES.
int DDCConnectToAddress(DDCContext context, uint32_t flags, uint32_t type, uint32_t length,
                        const void* address);
// The address the context is connected to, as DDCGetDefaultAddress gives
// one. 0; -303; -625 not connected; -649.
int DDCGetConnectedAddress(DDCContext context, uint32_t* type, uint32_t addressSize,
                           uint32_t* length, void* address);
// Makes the entry `name` the context's current entry (as
// DDCSetContextEntryID does). The name is absolute, or relative to the
// context's base in its delimiter set; a relative name below the tree root
// may end with the tree's name ("admin.org.TREE"). `flags` kept. 0; -303;
// -601; -610.
int DDCResolveName(DDCContext context, uint32_t flags, const unicode* name);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
