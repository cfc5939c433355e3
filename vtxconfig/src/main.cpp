// vtxconfig: logs in to the directory as a user, shows the state of one
// integration driver and, with -c, asks for it to start or stop. Every
// directory operation is one call into the directory client library.
//
//   vtxconfig [-t tree] [-h host[:port]] [-p password] [-c start|stop]
//             -d driverDN userDN
//
// Status: 0 when the state was shown, changed or already as asked; 1 for
// the usage text and any failure; for a driver that cannot be resolved,
// the low 8 bits of the directory's code (1 when those are 0).
#include <arpa/inet.h>
#include <libintl.h>
#include <netdb.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "du.h"
#include "input.h"
#include "options.h"
#include "qelsdk/qelsdk.h"

using vtxconfig::Change;
using vtxconfig::Options;
using vtxconfig::ReadResult;

namespace {

// The options, with the password: wiped when the program ends.
Options g_options;

void wipeSecrets() { explicit_bzero(g_options.password, sizeof g_options.password); }

// The user and driver DNs as 16-bit text, or the code of their conversion.
struct Names {
  unicode user[DDS_MAX_DN_UNITS] = {};
  int userConverted = 0;
  unicode driver[DDS_MAX_DN_UNITS] = {};
  int driverConverted = 0;
};

// Appends the tree suffix to a DN of at most `max` bytes; usage when the
// whole is longer, or more than the 16-bit units a name holds. A DN that
// does not convert for another reason is reported where it is used.
void completeDN(char* dn, size_t max, const char* suffix, unicode* converted, int* rc) {
  if (strlen(dn) + strlen(suffix) > max) vtxconfig::usage();
  strcat(dn, suffix);
  *rc = UniFromLocal(0, 0, 0, 0, dn, DDS_MAX_DN_UNITS * 2, converted);
  if (*rc == DDS_ERR_INSUFFICIENT_BUFFER) vtxconfig::usage();
}

// The IPv4 address of a dotted address or a host name, in network order.
bool ipv4Of(const std::string& host, uint8_t out[4]) {
  in_addr ip;
  if (inet_pton(AF_INET, host.c_str(), &ip) != 1) {
    if (host.empty()) return false;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  memcpy(out, &ip.s_addr, 4);
  return true;
}

// With -h, that server becomes the default; then the context connects to
// the default server. False when the run ends here.
bool connectToPreferredServer(DDCContext context, const Options& o) {
  if (o.host != nullptr) {
    uint8_t preferred[6];
    if (!ipv4Of(o.hostPort.host, preferred + 2)) {
      std::fprintf(stderr, gettext("Warning: Could not set preferred server: %s\n"), o.host);
      return false;  // no login to another server than the one asked for
    }
    preferred[0] = static_cast<uint8_t>(o.hostPort.port >> 8);
    preferred[1] = static_cast<uint8_t>(o.hostPort.port & 0xFF);
    if (NCSetDefaultNameServiceAddress(0, DDC_TRANSPORT_TCP, sizeof preferred, preferred) != 0) return false;
  }
  uint32_t type = 0, length = 0;
  uint8_t address[128];
  int rc = 0;
  if (DDCGetDefaultAddress(&type, sizeof address, &length, address) == 0 && length != 0) {
    rc = DDCConnectToAddress(context, 0, type, length, address);
  } else if (o.host == nullptr) {
    return true;  // no default server: on, unconnected
  } else {
    rc = DDS_ERR_TRANSPORT_FAILURE;  // the server asked for is not the default
  }
  if (rc != 0 && o.host != nullptr) {
    std::fprintf(stderr,
                 gettext("\n QEL login failed. Please check whether qeld daemon is running on the machine: %s.\n"),
                 o.host);
    return false;
  }
  return true;
}

// The user is resolved, logged in and authenticated. False when the run
// ends here. The password is wiped once used.
bool loginAsUser(DDCContext context, Options& o, const Names& n) {
  int rc = n.userConverted;
  if (rc == 0) rc = DDCResolveName(context, 0x44, n.user);
  if (rc != 0) {
    DUprintf(gettext("Resolve name for %s: %E\n"), o.userDN, rc);
    return false;
  }
  rc = DDCLogin(context, o.password);
  wipeSecrets();
  if (rc != 0) {
    DUprintf(gettext("Login for %s: %E\n"), o.userDN, rc);
    return false;
  }
  if ((rc = DDCAuthenticateConnection(context)) != 0) {
    DUprintf(gettext("Authentication for %s: %E\n"), o.userDN, rc);
    return false;
  }
  return true;
}

// Logs the context out; returns `status`.
int logout(DDCContext context, int status) {
  int rc = DDCLogout(context);
  if (rc != 0) DUprintf(gettext("Directory Logout failed: %E\n"), rc);
  return status;
}

// The run on a new context, from its flags to the logout; its status.
int session(DDCContext context, Options& o, const Names& n) {
  int rc = DDCSetContextFlags(context, 0x84, 0);
  if (rc != 0) {
    DUprintf(gettext("Couldn't set the context flags: %E\n"), rc);
    return 1;
  }
  if ((rc = DDCSetContextBaseDN(context, nullptr, TypelessDotDelims)) != 0) {
    DUprintf(gettext("Couldn't switch to typeless dot delims: %E\n"), rc);
    return 1;
  }
  if (!connectToPreferredServer(context, o) || !loginAsUser(context, o, n)) return 1;

  rc = n.driverConverted;
  if (rc == 0) rc = DDCResolveName(context, 2, n.driver);
  if (rc == 0) rc = DDCAuthenticateConnection(context);
  if (rc != 0) {
    DUprintf(gettext("Resolve name for %s: %E\n"), o.driverDN, rc);
    std::fflush(stdout);
    std::exit((rc & 0xFF) != 0 ? rc & 0xFF : 1);  // never 0 for a failure
  }

  DDCIntegrationDriverState record;
  record.driverState = 1111;
  DSunicpy(record.dnDriver, n.driver);
  int status = 0;
  if ((rc = DDCGetIntegrationDriverState(context, &record)) != 0) {
    DUprintf(gettext("Failed to get driver state for %s: %d\n"), o.driverDN, rc);
    if (o.change == Change::None) status = 1;
  } else if (o.change == Change::Stop && record.driverState == 0) {
    DUprintf(gettext("Driver is already STOPPED.\n"));
    return logout(context, 0);
  } else if (o.change == Change::Start && record.driverState == 2) {
    DUprintf(gettext("Driver is already RUNNING.\n"));
    return logout(context, 0);
  } else {
    DUprintf("Current driver state is: %s\n", DriverState(static_cast<int>(record.driverState)));
  }

  if (o.change != Change::None) {
    record.driverState = o.change == Change::Stop ? 3 : 1;
    DSunicpy(record.dnDriver, n.driver);
    if ((rc = DDCSetIntegrationDriverState(context, &record)) != 0) {
      DUprintf(gettext("Failed to set driver state for %s: %d\n"), o.driverDN, rc);
      status = 1;
    } else {
      DUprintf("Driver state changed to: %s\n", o.change == Change::Stop ? "STOPPED" : "STARTING");
    }
  }
  return logout(context, status);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // on failure the current locale stays
  signal(SIGPIPE, SIG_IGN);
  // Unbuffered, so that no copy of a typed password stays in a buffer.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  vtxconfig::setProgramName(argc > 0 ? argv[0] : nullptr);
  std::atexit(wipeSecrets);

  Options& o = g_options;
  if (!vtxconfig::parseOptions(argc, argv, &o)) vtxconfig::usage();

  if (!o.treeGiven) {
    std::fputs(gettext("Default tree name is empty. Please enter a tree name: "), stderr);
    if (vtxconfig::readLine(stdin, o.tree, vtxconfig::kMaxTree) != ReadResult::Ok) vtxconfig::usage();
  }
  char suffix[vtxconfig::kMaxTree + 2] = ".";
  strcat(suffix, o.tree);
  if (strtoupper(suffix, sizeof suffix, suffix) != 0) vtxconfig::usage();
  Names names;
  completeDN(o.userDN, vtxconfig::kMaxUserDN, suffix, names.user, &names.userConverted);
  if (o.driverGiven)
    completeDN(o.driverDN, vtxconfig::kMaxDriverDN, suffix, names.driver, &names.driverConverted);

  if (!o.passwordGiven) {
    if (vtxconfig::readSecretLine(stdin, gettext("Password: "), stderr, o.password, vtxconfig::kMaxPassword) !=
        ReadResult::Ok)
      vtxconfig::usage();
  }
  if (!o.driverGiven) {
    std::fputs("Enter the driverRDN:", stdout);
    std::fflush(stdout);
    if (vtxconfig::readWord(stdin, o.driverDN, vtxconfig::kMaxDriverDN - strlen(suffix)) != ReadResult::Ok)
      vtxconfig::usage();
    completeDN(o.driverDN, vtxconfig::kMaxDriverDN, suffix, names.driver, &names.driverConverted);
  }

  const auto pid = static_cast<uint32_t>(getpid());
  DDSInit(pid);
  DDCContext context = DDC_NO_CONTEXT;
  int rc = DDCCreateContext(reinterpret_cast<KEM_ModHandle>(static_cast<uintptr_t>(pid)), &context);
  if (rc != 0) {
    DUprintf(gettext("Create Context: %E\n"), rc);
    DDSExit();
    return 1;
  }
  int status = session(context, o, names);
  DDCFreeContext(context);
  DDSExit();
  return status;
}
