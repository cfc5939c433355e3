// The command line of vtxconfig: the options read with getopt
// ("h:t:p:c:d:") and the one operand, checked against the tool's limits;
// the host and port of -h; the usage text. Not thread-safe (getopt keeps
// its state in globals).
#ifndef VTXCONFIG_OPTIONS_H
#define VTXCONFIG_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vtxconfig {

// Limits, in bytes of the local code page.
constexpr size_t kMaxTree = 31;        // the tree name (after the dot)
constexpr size_t kMaxPassword = 79;    // the login password
constexpr size_t kMaxUserDN = 255;     // the user DN with the tree suffix
constexpr size_t kMaxDriverDN = 1023;  // the driver DN with the tree suffix
// Most 16-bit units of a DN with the tree suffix: the driver state
// record's name holds 257 units with the terminator.
constexpr size_t kMaxNameUnits = 256;
// The port of a host given without one (or with port 0).
constexpr uint16_t kDefaultPort = 524;

// The change -c asks for.
enum class Change { None, Start, Stop };

// A -h value taken apart.
struct HostPort {
  std::string host;             // the host name or dotted address
  uint16_t port = kDefaultPort;
};

// What the command line gave.
struct Options {
  const char* host = nullptr;        // -h as given, null without it
  HostPort hostPort;                 // its parts
  bool treeGiven = false;
  char tree[kMaxTree + 1] = {};      // -t
  bool passwordGiven = false;
  char password[kMaxPassword + 1] = {};  // -p (the argument itself is wiped)
  Change change = Change::None;      // -c
  bool driverGiven = false;
  char driverDN[kMaxDriverDN + 1] = {};  // -d
  char userDN[kMaxUserDN + 1] = {};  // the operand
};

// Splits "host[:port]" at its first colon. The port is a decimal number
// from 1 to 65535; 0, an empty one or none gives 524. False for any other
// port (a sign, a space, more digits than a port has, a value too large).
bool parseHostPort(const char* value, HostPort* out);

// Reads the options and the operand into *out. The argument of each -p is
// overwritten with zeros once copied, so that the process list no longer
// shows it. False when the usage text is due: an unknown option or one
// without its value, a -c other than start or stop (any case), other than
// exactly one operand, a bad port, or a value above its limit. The tree
// suffix is not known here: the DN limits with it are checked later.
bool parseOptions(int argc, char** argv, Options* out);

// The program name the usage text shows (argv[0] as invoked).
void setProgramName(const char* name);
// Prints the usage text on standard error and ends the program with 1.
[[noreturn]] void usage();

}  // namespace vtxconfig

#endif
