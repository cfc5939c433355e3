// The directory server's own calls (DDS): its identity, logging a context
// in as the server, and what modules report to it.
#ifndef DIRAPI_SERVER_H
#define DIRAPI_SERVER_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Facts about the server, each written when its pointer is not null:
// serverDN (514 units) its typeless slash name "\TREE\org\server", treeName
// (DDS_MAX_TREE_UNITS units) the tree's name, serverID its entry id,
// version the server's version number; the last three are reserved (pass
// null). 0; -601 when the server has no name yet.
int DDSGetServerInfo(unicode* serverDN, unicode* treeName, uint32_t* serverID,
                     uint32_t* version, void* reserved1, void* reserved2, void* reserved3);

// Logs the context in as the server itself. 0; -303.
int DDSLoginAsServer(DDCContext context);

// The engine module says whether it serves (1) or not (0); kept. 0.
int DDSSetKTIMInitState(int state);

// Tells the server that thread `threadID` runs the driver `entryID` (`set`
// 1) or no longer does (0); kept. 0.
int DDSSetDriverThreadID(DDSID entryID, uint32_t threadID, int set);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
