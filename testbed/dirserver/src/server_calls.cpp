// The DDS calls about the server itself, and the process globals the
// server defines for its modules.
#include <cstdlib>

#include "internal.h"

// Answers who the server is and takes two notices from its modules. The entry points record the
// call before doing anything else, so a call that then fails is still on record. Identity comes
// partly from the running server object and partly from one read of the store.
KEM_MutexHandle jvmgate = nullptr;  // declared extern "C" in dirapi/globals.h

namespace {
std::atomic<int> g_initState{0};
}

using namespace dirserver::detail;

extern "C" int DDSGetServerInfo(unicode* serverDN, unicode* treeName, uint32_t* serverID,
                                uint32_t* version, void* reserved1, void* reserved2,
                                void* reserved3) {
  (void)reserved1;
  (void)reserved2;
  (void)reserved3;
  record("DDSGetServerInfo", "");
  Server* srv = server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  if (int fault = takeServerInfoFault()) return fault;
  U16 name, tree;
  // Both names come from one read, and the tree name is the root entry's own name. After a failure
  // r is kept and the later lookups are skipped.
  int rc = srv->store->read([&](dirstore::Session& s) {
    int r = nameOf(s, srv->serverId, DDS_NAME_SLASH, &name);
    uint32_t root = 0;
    dirstore::Entry e;
    if (r == 0) r = s.root(&root);
    if (r == 0) r = s.entry(root, &e);
    tree = fromUtf8(e.rdn);
    return r;
  });
  if (rc != 0) return rc;
  // Null outputs are skipped. The server name is copied first, so it may be filled although the
  // tree name then fails.
  if (serverDN != nullptr && (rc = copyOut(name, serverDN, 514)) != 0) return rc;
  if (treeName != nullptr && (rc = copyOut(tree, treeName, DDS_MAX_TREE_UNITS)) != 0) return rc;
  if (serverID != nullptr) *serverID = srv->serverId;
  if (version != nullptr) *version = 1;
  return 0;
}

extern "C" int DDSSetKTIMInitState(int state) {
  record("DDSSetKTIMInitState", std::to_string(state));
  g_initState = state;
  return 0;
}

extern "C" int DDSSetDriverThreadID(DDSID entryID, uint32_t threadID, int set) {
  record("DDSSetDriverThreadID",
         std::to_string(entryID) + " thread " + std::to_string(threadID) + " set " + std::to_string(set));
  return 0;
}
