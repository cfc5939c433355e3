// Option and host parsing of vtxconfig, and its usage text.
#include "options.h"

#include <libintl.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "du.h"

namespace vtxconfig {
namespace {

const char* g_programName = "vtxconfig";

// Copies a value of at most `max` bytes into dst (max + 1 bytes); false
// when it is longer.
bool copyBounded(char* dst, size_t max, const char* value) {
  size_t n = strnlen(value, max + 1);
  if (n > max) return false;
  memcpy(dst, value, n);
  dst[n] = 0;
  return true;
}

}  // namespace

bool parseHostPort(const char* value, HostPort* out) {
  const char* colon = strchr(value, ':');
  out->host.assign(value, colon != nullptr ? static_cast<size_t>(colon - value) : strlen(value));
  out->port = kDefaultPort;
  if (colon == nullptr || colon[1] == 0) return true;
  unsigned long port = 0;
  size_t digits = 0;
  for (const char* p = colon + 1; *p != 0; ++p, ++digits) {
    if (*p < '0' || *p > '9' || digits == 5) return false;
    port = port * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (port > 65535) return false;
  if (port != 0) out->port = static_cast<uint16_t>(port);
  return true;
}

bool parseOptions(int argc, char** argv, Options* out) {
  *out = Options();
  opterr = 0;  // the usage text says what is wrong, not getopt
  optind = 0;  // a fresh scan, also when called again
  bool ok = true;
  int c;
  while ((c = getopt(argc, argv, "h:t:p:c:d:")) != -1) {
    switch (c) {
      case 'h':
        out->host = optarg;
        ok = parseHostPort(optarg, &out->hostPort) && ok;
        break;
      case 't':
        out->treeGiven = true;
        ok = copyBounded(out->tree, kMaxTree, optarg) && ok;
        break;
      case 'p':
        out->passwordGiven = true;
        ok = copyBounded(out->password, kMaxPassword, optarg) && ok;
        explicit_bzero(optarg, strlen(optarg));
        break;
      case 'c': {
        char word[8];
        if (strtolower(word, sizeof word, optarg) != 0) {
          ok = false;
        } else if (strcmp(word, "start") == 0) {
          out->change = Change::Start;
        } else if (strcmp(word, "stop") == 0) {
          out->change = Change::Stop;
        } else {
          ok = false;
        }
        break;
      }
      case 'd':
        out->driverGiven = true;
        ok = copyBounded(out->driverDN, kMaxDriverDN, optarg) && ok;
        break;
      default:  // an unknown option, or one without its value
        ok = false;
        break;
    }
  }
  // The rest of the options are still read, so that every -p is wiped.
  if (!ok || argc - optind != 1) return false;
  return copyBounded(out->userDN, kMaxUserDN, argv[optind]);
}

void setProgramName(const char* name) {
  if (name != nullptr) g_programName = name;
}

void usage() {
  std::fprintf(stderr,
               gettext("\nUsage: %s [-t treename] [-h hostname[:port]] [-p password] [-c] <start|stop>  "
                       "-d <driverFDN> <userFDN>\n\n"),
               g_programName);
  std::fprintf(stderr,
               gettext("Example: %s -h 10.1.1.1:524 -t MYTREE -d vantixdrv.DriverSet.system -c start "
                       "admin.org\n"),
               g_programName);
  std::exit(1);
}

}  // namespace vtxconfig
