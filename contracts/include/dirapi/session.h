// Directory client calls about a context's session: its settings, identity,
// name form, connection information and server. The Java directory client's bridge
// (libmoxl) defines six of these itself (marked below) and always reaches
// its own definitions; the server defines them too, for other callers.
#ifndef DIRAPI_SESSION_H
#define DIRAPI_SESSION_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// (also the bridge's) The identity handle the context acts as into
// *identity. 0; -303.
int DDCGetContextIdentity(DDCContext context, int32_t* identity);
// (also the bridge's) Makes the context act as `identity`. 0; -303.
int DDCSetContextIdentity(DDCContext context, int32_t identity);
// (also the bridge's) The name form of the context's names, or -303.
int DDCContextNameForm(DDCContext context);
// (also the bridge's) Sets the name form. 0; -303.
int DDCSetContextNameForm(DDCContext context, int32_t nameForm);
// (also the bridge's) Logs the context in through a login method. 0; -303.
int DDCVEKLogin(DDCContext context, int32_t methodHandle);
// (also the bridge's) The task id and connection of a context; the
// bridge's forwards to DCGetContextInfo. 0; -303.
int DDCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection);
// The task id the context was made local with (DDCSetContextLocal; 0
// before) and its connection (its connection id, 0 when none), each
// written when its pointer is not null. 0; -303.
int DCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection);

// No access to what was asked.
#define DDS_ERR_NO_ACCESS (-672)

// --- contexts ---
// A new context as DDCDuplicateContext makes it, with the flags `flags`.
// 0; -303.
int DDCDuplicateContextEx(uint32_t flags, DDCContext source, DDCContext* context);
// Makes `target` act as the identity `source` is logged in as. 0; -303.
int DDCDuplicateContextIdentity(DDCContext source, DDCContext target);
// The base name (absolute, in the context's delimiter set) into `baseDN`
// (DDS_CONTEXT_NAME_UNITS units) and the delimiter set into `delims`
// (DDS_CONTEXT_DELIMS_UNITS units). 0; -303; -649.
int DDCGetContextBaseDN(DDCContext context, unicode* baseDN, unicode* delims);
// Units of the name buffers of the context calls, and of a delimiter set
// buffer, with their terminators.
#define DDS_CONTEXT_NAME_UNITS 258
#define DDS_CONTEXT_DELIMS_UNITS 20
// The server's compatibility text into `text` (DDS_CONTEXT_NAME_UNITS
// units) and its build number. 0; -303.
int DDCGetContextCompatInfo(DDCContext context, unicode* text, uint32_t* buildNumber);
// The context's locale: code page, country, the local no-map character
// (into 2 bytes) and the 16-bit one (into 2 units). 0; -303.
int DDCGetContextLocale(DDCContext context, uint32_t* codePage, uint32_t* countryID, char* localNoMap,
                        unicode* unicodeNoMap);
// Sets the locale; `localNoMap` (UTF-8, its first character) may be null
// (kept), `unicodeNoMap` is one 16-bit unit. 0; -303.
int DDCSetContextLocale(DDCContext context, uint32_t codePage, uint32_t countryID, const char* localNoMap,
                        uint32_t unicodeNoMap);
// The largest stream the context moves in one piece. 0; -303.
int DDCGetContextStreamSize(DDCContext context, uint32_t* size);
// The name `source` (absolute, or relative to the base) in the context's
// own form, absolute, into `out` (DDS_CONTEXT_NAME_UNITS units). 0; -303;
// -601; -610.
int DDCLocalizeDN(DDCContext context, const unicode* source, unicode* out);
// The name in the server's standard form, typed and leaf first
// (".CN=a.O=b.T=TREE."), into `out`; `treeName`, when not null, must be
// the tree's. 0; -303; -601 (also another tree); -610.
int DDCStandardizeDN(DDCContext context, const unicode* source, const unicode* treeName, unicode* out);
// Ends an iteration (DDC_VERB_LIST or DDC_VERB_READ) of the context; the
// handle is the one DDCGetContextIterationInfo gave. 0; -303; -641.
int DDCCloseIteration(DDCContext context, uint32_t iterationHandle, uint32_t verb);

// --- connections ---
// Connects the context to the server named `name` (its entry's name).
// 0; -303; -610; -625 no such server.
int DDCConnectToServerByName(DDCContext context, const unicode* name);
// Connects the context to the first server of a referral (dirapi/wire.h)
// that answers. 0; -303; -625 none does; -641 no referral.
int DDCConnectToReferral(DDCContext context, uint32_t flags, const void* referral);
// Makes the address the process's preferred server, as
// NCSetDefaultNameServiceAddress does. 0; -641.
int DDCSetDefaultAddress(uint32_t type, uint32_t length, const void* address);
// The transport types the client can use, at most `max`, into `types`;
// their number into *count. 0.
int DDCTransportTypes(uint32_t max, uint32_t* count, uint32_t* types);
// The name of the server the context is connected to (or would be) into
// `name` (DDS_CONTEXT_NAME_UNITS units) and, when referralSize is not 0, a
// referral of its addresses into `referral`, its size into *referralLength.
// 0; -303; -649.
int DDCGetServerName(DDCContext context, unicode* name, uint32_t referralSize, uint32_t* referralLength,
                     void* referral);
// The name of the identity of connection `connection` into `out`
// (DDS_CONTEXT_NAME_UNITS units). 0; -303; -601 no such connection.
int DDCGetConnectionDN(DDCContext context, uint32_t connection, unicode* out);
// Records a replica of the context's current partition on the server the
// referral names. 0; -303; -641 no referral.
int DDCSetReplicaPointer(DDCContext context, uint32_t replicaType, uint32_t replicaNumber, const void* referral,
                         uint32_t replicaRootID);

// --- identity ---
// Authenticates the connection with the server's certificate (DER). 0; -303.
int DDCAuthenticateConnectionWithKey(DDCContext context, const void* certificate);
// Whether `userDN` is the console operator: the identity the context is
// logged in as. 0; -303; -601; -672 not.
int DDCCheckConsoleOperator(DDCContext context, const unicode* userDN);
// Changes the password of the identity the context is logged in as. 0;
// -303; -601 not logged in; -669 the old password is wrong.
int DDCChangePassword(DDCContext context, const char* oldPassword, const char* newPassword);
// Makes a new key pair of the logged-in identity. 0; -303; -601.
int DDCGenerateKeyPair(DDCContext context, const char* password);
// The name of the identity the context acts as ("" for none) into `out`
// (DDS_CONTEXT_NAME_UNITS units). 0; -303.
int DDCGetContextIdentityName(DDCContext context, unicode* out);
// The rights of `trusteeDN` to `attributeName` of the current entry.
// 0; -303; -601.
int DDCGetEffectivePrivileges(DDCContext context, const unicode* trusteeDN, const unicode* attributeName,
                              uint32_t* privileges);
// Logs the context in as the public identity. 0; -303.
int DDCLoginAsPublic(DDCContext context);
// The server's public key: *length bytes into `key` (`size` bytes).
// 0; -303; -649.
int DDCGetPublicKey(DDCContext context, uint32_t size, uint32_t* length, void* key);
// Sets the identity's public key (a certificate, DER). 0; -303.
int DDCSetPublicKey(DDCContext context, const void* certificate);
// Whether `password` is the current entry's. 0; -303; -601; -669.
int DDCVerifyPassword(DDCContext context, const char* password);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
