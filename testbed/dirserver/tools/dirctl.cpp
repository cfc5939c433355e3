// dirctl: changes and reads the directory store that dirserverd serves
// (the same file; dirserverd picks the changes up from the change log).
//
//   dirctl --store FILE COMMAND ARGUMENTS
//
// Names are absolute ("\TREE\system\DriverSet"); see usage() for the
// commands. Exit status 0, 1 when the directory refused (the code is
// printed), 2 for bad usage.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "dirapi/dirapi.h"
#include "dirserver/admin.h"
#include "dirserver/connection.h"
#include "dirserver/dirserver.h"
#include "dirserver/login.h"
#include "dirserver/secrets.h"

namespace {

using dirserver::admin::driverSetName;
using dirstore::Bytes;

// Returns the exit status for bad usage, so a command can end with "return usage()". The text is
// kept by hand next to the comparisons in run(), and a new command has to be added in both places.
int usage() {
  std::fprintf(stderr,
               "usage: dirctl --store FILE [--tree NAME] COMMAND ...\n"
               "  (--tree: the tree a new store is given, TREE without it)\n"
               "  add-entry PARENT RDN CLASS        add an entry, print its id\n"
               "  remove-entry NAME                 remove a leaf entry\n"
               "  rename-entry NAME RDN             give an entry a new relative name\n"
               "  add-value NAME ATTR KIND VALUE    KIND: text, int, hex, file\n"
               "  remove-value NAME ATTR KIND VALUE\n"
               "  values NAME [ATTR]                print values, one a line\n"
               "  set-state DRIVER STATE            write a driver's integration state\n"
               "  state DRIVER                      print a driver's integration state\n"
               "  seed-driver RDN [--subscriber] [--publisher] [--start-option N]\n"
               "                                    a driver below the Driver Set\n"
               "  command FILE|-                    add a Vantix-Command value to the Driver Set\n"
               "  responses                         print the Vantix-Response values\n"
               "  set-password DRIVER PASSWORD      store an encrypted shim password\n"
               "  password DRIVER                   print the decrypted shim password\n"
               "  set-user-password USER            store a salted hash of the password read\n"
               "                                    as one line from standard input\n"
               "  clear-user-password USER          no login as USER any more\n"
               "  set-server-address A.B.C.D[:PORT] the one address clients connect to\n"
               "  server-address                    print it (a new store: 127.0.0.1:524)\n"
               "  timestamp ENTRY                   print a subscriber's driver time stamp\n"
               "  driverset                         print the Driver Set's name\n");
  return 2;
}

// Reports a failure and gives back exit status 1. Callers pass code 0 when the directory was not
// involved, such as for a file that cannot be read.
int refused(const std::string& what, int code) {
  std::fprintf(stderr, "dirctl: %s: error %d\n", what.c_str(), code);
  return 1;
}

// Takes the input byte for byte, including a final newline. It returns false only when the file
// cannot be opened; empty input is a valid, empty value.
bool readInput(const std::string& from, Bytes* out) {
  std::istreambuf_iterator<char> end;
  if (from == "-") {
    out->assign(std::istreambuf_iterator<char>(std::cin), end);
    return true;
  }
  std::ifstream f(from, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), end);
  return true;
}

// A value of the given kind in store form, with its syntax.
bool valueOf(const std::string& kind, const std::string& text, uint32_t* syntax, Bytes* out) {
  // The hex branch appends, so what the caller left in the buffer has to go first.
  out->clear();
  if (kind == "text") {
    *syntax = SYN_CI_STRING;
    // A text never has more 16-bit units than UTF-8 bytes, so this is ample: "abc" gets 8 units.
    // The call below is given that room in bytes, 16 here.
    std::vector<unicode> units(text.size() * 2 + 2);
    if (UniFromLocal(0, 0, 0, 0, text.c_str(), static_cast<int>(units.size() * 2), units.data()) != 0)
      return false;
    // The terminator is not stored: "abc" becomes 6 bytes.
    size_t n = DSunilen(units.data());
    out->resize(n * 2);
    std::memcpy(out->data(), units.data(), n * 2);
    return true;
  }
  if (kind == "int") {
    char* end = nullptr;
    // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8.
    long long v = std::strtoll(text.c_str(), &end, 0);
    // The range covers signed and unsigned 32-bit numbers, so -1 and 4294967295 are both accepted
    // and store the same four bytes. A number too large for strtoll comes back as its limit and is
    // refused here too.
    if (end == text.c_str() || *end != 0 || v < INT32_MIN || v > UINT32_MAX) return false;
    uint32_t u = static_cast<uint32_t>(v);
    *syntax = SYN_INTEGER;
    out->resize(4);
    std::memcpy(out->data(), &u, 4);
    return true;
  }
  if (kind == "hex") {
    *syntax = SYN_OCTET_STRING;
    // Two digits make one byte: "0aff" gives 0A and FF. An empty text passes and gives an empty
    // value.
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
      char* end = nullptr;
      std::string pair = text.substr(i, 2);
      unsigned long b = std::strtoul(pair.c_str(), &end, 16);
      // Parsing stops at the first character that is not a digit, so "0z" leaves end on the z.
      if (*end != 0) return false;
      out->push_back(static_cast<uint8_t>(b));
    }
    return true;
  }
  if (kind == "file") {
    *syntax = SYN_OCTET_STRING;
    // Goes through readInput, so "-" reads standard input here as well.
    return readInput(text, out);
  }
  // An unknown kind ends up here, and the caller answers with the usage text.
  return false;
}

// Prints a value according to its syntax. Texts that cannot be converted, numbers that are not
// four bytes long and all other syntaxes come out as hex, so a damaged value can still be seen.
std::string render(const dirstore::Value& v) {
  std::string out;
  switch (v.syntax) {
    case SYN_DIST_NAME: case SYN_CE_STRING: case SYN_CI_STRING: case SYN_PR_STRING:
    case SYN_NU_STRING: case SYN_TEL_NUMBER: case SYN_CLASS_NAME: {
      // The extra zero unit is the terminator that the store form lacks. An odd last byte is
      // dropped: 5 bytes give 2 units.
      std::vector<unicode> units(v.bytes.size() / 2 + 1, 0);
      std::memcpy(units.data(), v.bytes.data(), v.bytes.size() / 2 * 2);
      // One 16-bit unit takes at most three bytes in UTF-8, so three per stored byte leaves plenty
      // of room: 6 stored bytes get 26.
      std::vector<char> local(v.bytes.size() * 3 + 8);
      if (UniToLocal(0, 0, DefaultLocalNoMap, 0, units.data(), static_cast<int>(local.size()),
                     local.data()) == 0)
        return local.data();
      break;
    }
    case SYN_BOOLEAN: case SYN_INTEGER: case SYN_COUNTER: case SYN_TIME: case SYN_INTERVAL:
      if (v.bytes.size() == 4) {
        // Numbers print as signed, so a value added as 4294967295 is shown as -1.
        int32_t n;
        std::memcpy(&n, v.bytes.data(), 4);
        return std::to_string(n);
      }
      break;
    default:
      break;
  }
  static const char* hex = "0123456789abcdef";
  // High half first: AF is printed from positions 10 and 15 of the table.
  for (uint8_t b : v.bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// attr is empty when the command names no attribute. An empty result prints nothing and still
// counts as success.
int printValues(const std::string& name, const std::string& attr) {
  std::vector<dirstore::Value> values;
  if (int rc = dirserver::admin::values(name, attr, &values)) return refused("values", rc);
  for (const auto& v : values)
    std::printf("%s syntax %u stamp %u#%u %s\n", dirserver::admin::attributeName(v.attr).c_str(),
                v.syntax, v.seconds, v.event, render(v).c_str());
  return 0;
}

// Runs one command and returns the exit status. main guarantees at least the command name in a[0].
// Each branch checks the name together with the exact number of words, so add-entry with two
// arguments has n == 3, matches nothing and reaches usage() at the end.
int run(const std::vector<std::string>& a) {
  using namespace dirserver::admin;
  const std::string& c = a[0];
  const size_t n = a.size();
  uint32_t id = 0;
  if (c == "add-entry" && n == 4) {
    if (int rc = addEntry(a[1], a[2], a[3], &id)) return refused(c, rc);
    std::printf("%u\n", id);
    return 0;
  }
  if (c == "remove-entry" && n == 2) {
    if (int rc = removeEntry(a[1])) return refused(c, rc);
    return 0;
  }
  if (c == "rename-entry" && n == 3) {
    if (int rc = renameEntry(a[1], a[2])) return refused(c, rc);
    return 0;
  }
  if ((c == "add-value" || c == "remove-value") && n == 5) {
    uint32_t syntax = 0;
    Bytes bytes;
    if (!valueOf(a[3], a[4], &syntax, &bytes)) return usage();
    // A value is removed by its bytes alone. KIND only decides how the text is turned into bytes,
    // so it has to be the kind that produces the stored form.
    int rc = c == "add-value" ? addValue(a[1], a[2], syntax, bytes) : removeValue(a[1], a[2], bytes);
    return rc != 0 ? refused(c, rc) : 0;
  }
  if (c == "values" && (n == 2 || n == 3)) return printValues(a[1], n == 3 ? a[2] : "");
  if (c == "set-state" && n == 3) {
    if (int rc = setDriverState(a[1], static_cast<uint32_t>(std::strtoul(a[2].c_str(), nullptr, 10))))
      return refused(c, rc);
    return 0;
  }
  if (c == "state" && n == 2) {
    uint32_t state = 0;
    if (int rc = driverState(a[1], &state)) return refused(c, rc);
    std::printf("%u\n", state);
    return 0;
  }
  if (c == "seed-driver" && n >= 2) {
    std::string driver = driverSetName() + "\\" + a[1];
    int rc = addEntry(driverSetName(), a[1], "Vantix-Driver", &id);
    // Options are carried out in order as they are read, and the first refusal ends the loop. The
    // driver itself and whatever was added before that stay in the store.
    for (size_t i = 2; rc == 0 && i < n; ++i) {
      if (a[i] == "--subscriber") rc = addEntry(driver, "Subscriber", "Vantix-Subscriber");
      else if (a[i] == "--publisher") rc = addEntry(driver, "Publisher", "Vantix-Publisher");
      else if (a[i] == "--start-option" && i + 1 < n) {
        uint32_t syntax = 0;
        Bytes bytes;
        // ++i takes the number along with its option. The check of i + 1 < n guarantees there is
        // one; without it the option falls through to usage().
        if (!valueOf("int", a[++i], &syntax, &bytes)) return usage();
        rc = addValue(driver, "Vantix-DriverStartOption", syntax, bytes);
      } else {
        return usage();
      }
    }
    if (rc != 0) return refused(c, rc);
    // This is still the driver's id, because the entries added below it are not given the id
    // pointer.
    std::printf("%u\n", id);
    return 0;
  }
  if (c == "command" && n == 2) {
    Bytes bytes;
    if (!readInput(a[1], &bytes)) return refused("cannot read " + a[1], 0);
    if (int rc = addValue(driverSetName(), "Vantix-Command", SYN_OCTET_STRING, bytes)) return refused(c, rc);
    return 0;
  }
  if (c == "responses" && n == 1) {
    std::vector<dirstore::Value> values;
    if (int rc = dirserver::admin::values(driverSetName(), "Vantix-Response", &values))
      return refused(c, rc);
    // The bytes have no terminator, so the length is passed along. Printing ends early at a zero
    // byte.
    for (const auto& v : values) std::printf("%.*s\n", static_cast<int>(v.bytes.size()), v.bytes.data());
    return 0;
  }
  if (c == "set-password" && n == 3) {
    Bytes sealed;
    std::string why;
    // Sealing comes before anything is removed, so when the key parts cannot be loaded the stored
    // password stays as it was.
    if (int rc = dirserver::encryptShimPassword(a[2], &sealed, &why)) {
      if (!why.empty()) std::fprintf(stderr, "dirctl: %s\n", why.c_str());
      return refused(c, rc);
    }
    std::vector<dirstore::Value> old;
    dirserver::admin::values(a[1], "Vantix-ShimAuthPassword", &old);
    // Old values are removed rather than kept beside the new one, because the password command
    // reads only values[0].
    for (const auto& v : old) removeValue(a[1], "Vantix-ShimAuthPassword", v.bytes);
    if (int rc = addValue(a[1], "Vantix-ShimAuthPassword", SYN_OCTET_STRING, sealed)) return refused(c, rc);
    return 0;
  }
  if (c == "password" && n == 2) {
    std::vector<dirstore::Value> values;
    if (int rc = dirserver::admin::values(a[1], "Vantix-ShimAuthPassword", &values)) return refused(c, rc);
    // The lookup can succeed with an empty list, and values[0] must not be read then.
    if (values.empty()) return refused(c, DDS_ERR_NO_SUCH_ATTRIBUTE);
    std::string password, why;
    if (int rc = dirserver::decryptShimPassword(values[0].bytes, &password, &why)) {
      if (!why.empty()) std::fprintf(stderr, "dirctl: %s\n", why.c_str());
      return refused(c, rc);
    }
    std::printf("%s\n", password.c_str());
    return 0;
  }
  if (c == "set-user-password" && n == 2) {
    // From standard input, never the command line, which others can see.
    std::string password;
    // getline drops the newline and fails only when there is no input at all. An empty line is
    // passed on as an empty password, and setUserPassword decides about it.
    if (!std::getline(std::cin, password)) return refused("no password on standard input", 0);
    int rc = setUserPassword(a[1], password);
    // Wiped before the result is looked at, so it happens on success and refusal alike. A plain
    // memset on a string about to be destroyed could be optimized away.
    explicit_bzero(&password[0], password.size());
    return rc != 0 ? refused(c, rc) : 0;
  }
  if (c == "clear-user-password" && n == 2) {
    if (int rc = clearUserPassword(a[1])) return refused(c, rc);
    return 0;
  }
  if (c == "set-server-address" && n == 2) {
    std::vector<uint8_t> bytes;
    if (!tcpAddress(a[1], &bytes)) return usage();
    if (int rc = setServerAddress(DDC_TRANSPORT_TCP, bytes)) return refused(c, rc);
    return 0;
  }
  if (c == "server-address" && n == 1) {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if (int rc = serverAddress(&type, &bytes)) return refused(c, rc);
    std::printf("%s\n", addressText(type, bytes).c_str());
    return 0;
  }
  if (c == "timestamp" && n == 2) {
    // The name is resolved first because driverTimestamp takes an entry id.
    if (int rc = resolve(a[1], &id)) return refused(c, rc);
    std::printf("%u\n", driverTimestamp(id));
    return 0;
  }
  if (c == "driverset" && n == 1) {
    std::printf("%s\n", driverSetName().c_str());
    return 0;
  }
  return usage();
}

}  // namespace

// Opens the store, runs one command and closes the store again. Options are accepted only in the
// fixed order --store, --tree, command.
int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // Four words are the least that make sense: the program, --store, the file and a command.
  if (argc < 4 || std::strcmp(argv[1], "--store") != 0) return usage();
  dirserver::Options options;
  options.storePath = argv[2];
  // This process only edits the store; turning the changes into events is left to dirserverd.
  options.dispatch = false;
  int first = 3;
  if (std::strcmp(argv[3], "--tree") == 0) {  // the tree of a new store
    // With --tree and its name in front, a command needs at least six words. This also keeps the
    // list passed to run() from being empty.
    if (argc < 6 || argv[4][0] == 0) return usage();
    options.treeName = argv[4];
    first = 5;
  }
  std::string why;
  if (int rc = dirserver::start(options, &why)) {
    std::fprintf(stderr, "dirctl: cannot open %s (%d): %s\n", argv[2], rc, why.c_str());
    return 1;
  }
  int status = run(std::vector<std::string>(argv + first, argv + argc));
  // Reached after every command, whatever its status, which is why run() returns a status instead
  // of exiting.
  dirserver::stop();
  return status;
}
