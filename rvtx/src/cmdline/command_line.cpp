// Option tables and option parsing of rvtx.
#include "rvtx/command_line.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include <openssl/crypto.h>

#include "cmdline/cmdline_internal.h"

namespace {

// Turns the argument vector into settings through tables of rows, where a row pairs an option's
// two names with its argument limits, a handler and, for simple options, the member to store into.
// The constructors run handleConfigFile first and parse second, so an option on the command line
// replaces what its member held before. parse looks up each word with findOption, which follows
// the chain from one table to the next, and calls the row's handler once per value, or once with
// null when there is none. Passwords are kept as heap copies that are wiped before they are freed.
typedef CommandLine::OptionEntry Row;

const char kUnrecognized[] = "Unrecognized command line string '%s'\n";

// A row without a member.
Row row(const char* name, const char* name2, int minArgs, int maxArgs, const char* msg,
        CommandLine::Handler handler, bool secret = false) {
  // The first three nulls are the member pointers, of which the typed makers below fill in one;
  // the last is the link that endRow sets.
  return Row{name, name2, minArgs, maxArgs, msg, handler, nullptr, nullptr, nullptr, secret,
             nullptr};
}
Row boolRow(const char* name, const char* name2, CommandLine::Handler handler,
            bool CommandLine::*member) {
  Row r = row(name, name2, 0, 0, nullptr, handler);
  r.boolMember = member;
  return r;
}
Row intRow(const char* name, const char* name2, const char* msg, CommandLine::Handler handler,
           int CommandLine::*member) {
  Row r = row(name, name2, 1, 1, msg, handler);
  r.intMember = member;
  return r;
}
Row stringRow(const char* name, const char* name2, int minArgs, int maxArgs, const char* msg,
              CommandLine::Handler handler, tcstring CommandLine::*member) {
  Row r = row(name, name2, minArgs, maxArgs, msg, handler);
  r.stringMember = member;
  return r;
}
// The null name stops the scan of a table, and next names the table to search after it; a null
// next ends the whole search.
Row endRow(const Row* next) {
  Row r = row(nullptr, nullptr, 0, 0, nullptr, nullptr);
  r.next = next;
  return r;
}

// Base-10 integer of the whole text; false for no digits, trailing
// characters or a value outside int.
bool toInt(const char* text, long minValue, long maxValue, int& out) {
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number. "12x" fails because end stops at the x, and out keeps its old
  // value on every failure.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  if (v < minValue || v > maxValue) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

namespace rvtx_cmdline {

// The argument is joined in as plain text, so a percent sign typed by the user is not read as a
// format. "-%s error: Missing port" with "cp" gives "-cp error: Missing port".
runtime_error_code formatError(const char* format, const char* arg) {
  std::string text;
  const char* mark = strstr(format, "%s");
  if (mark == nullptr) {
    text = format;
  } else {
    text.assign(format, static_cast<size_t>(mark - format));
    text += arg != nullptr ? arg : "";
    text += mark + 2;
  }
  return runtime_error_code(text.c_str());
}

// The text must not be null. The copy comes from new[], so it has to be released with freeSecret.
char* dupSecret(const char* text) {
  size_t n = strlen(text);
  char* copy = new (std::nothrow) char[n + 1];
  if (copy == nullptr) throw runtime_error_code("Out of memory");
  memcpy(copy, text, n + 1);
  return copy;
}

void freeSecret(char*& secret) {
  if (secret != nullptr) {
    // The wipe must come before delete[]. OPENSSL_cleanse is used because a plain memset on memory
    // about to be freed may be optimised away.
    OPENSSL_cleanse(secret, strlen(secret));
    delete[] secret;
    secret = nullptr;
  }
}

}  // namespace rvtx_cmdline

using rvtx_cmdline::formatError;

const CommandLine::OptionEntry CommandLine::entryTable[] = {
    boolRow("unload", "u", &CommandLine::booleanHandler, &CommandLine::unload),
    stringRow("connection", "conn", 1, 1, "-%s error: Missing connection parameters",
              &CommandLine::stringHandler, &CommandLine::connectionString),
    intRow("commandport", "cp", "-%s error: Missing port", &CommandLine::portHandler,
           &CommandLine::commandPort),
    intRow("trace", "t", "-%s error: Missing level", &CommandLine::integerHandler,
           &CommandLine::traceLevel),
    stringRow("tracefile", "tf", 1, 1, "-%s error: Missing filename", &CommandLine::stringHandler,
              &CommandLine::traceFilename),
    stringRow("module", "m", 1, 1, "-%s error: Missing module name", &CommandLine::stringHandler,
              &CommandLine::moduleName),
    intRow("tracechange", "tc", "-%s error: Missing level", &CommandLine::levelHandler,
           &CommandLine::changeTraceLevel),
    stringRow("tracefilechange", "tfc", 0, 1, nullptr, &CommandLine::traceFileChangeHandler,
              &CommandLine::changeTraceFile),
    row("setpasswords", "sp", 2, 2, "-%s error: Missing one or both passwords",
        &CommandLine::passwordsHandler, true),
    row("password", "p", 1, 1, "-%s error: Missing password", &CommandLine::passwordHandler,
        true),
    endRow(nullptr),
};

// The -1 lies outside the 0 to 255 that levelHandler accepts, so it marks a trace level change
// that was not asked for.
CommandLine::CommandLine()
    : passwords{nullptr, nullptr},
      commandPort(8000),
      connectionString("port=8090"),
      traceLevel(0),
      unload(false),
      changeTraceLevel(-1),
      changeTraceFileGiven(false),
      commandPassword(nullptr) {}

// Delegating to the default constructor completes the object first, so when parsing throws, the
// destructor still runs and wipes the passwords stored so far.
CommandLine::CommandLine(int argc, char** argv) : CommandLine() {
  handleConfigFile(argc, argv);
  parse(argc, argv);
}

CommandLine::~CommandLine() { cleanupPasswords(); }

void CommandLine::cleanupPasswords() {
  rvtx_cmdline::freeSecret(passwords[0]);
  rvtx_cmdline::freeSecret(passwords[1]);
  rvtx_cmdline::freeSecret(commandPassword);
}

void CommandLine::replaceSecret(char*& slot, const char* value) {
  // The copy is made before the old secret is freed, so a failed allocation leaves the slot as it
  // was. A null value just clears the slot.
  char* copy = value != nullptr ? rvtx_cmdline::dupSecret(value) : nullptr;
  rvtx_cmdline::freeSecret(slot);
  slot = copy;
}

// The first match wins, ignoring case. A search starting at Win32CommandLine's table therefore
// finds its "setpasswords" row, which allows no values, before the base row that demands two.
const CommandLine::OptionEntry* CommandLine::findOption(const char* name) const {
  for (const OptionEntry* table = getEntryTable(); table != nullptr;) {
    const OptionEntry* r = table;
    for (; r->optionName != nullptr; ++r) {
      if (strcasecmp(name, r->optionName) == 0 || strcasecmp(name, r->optionName2) == 0) {
        return r;
      }
    }
    table = r->next;
  }
  return nullptr;
}

void CommandLine::parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    if (arg[0] != '-') throw formatError(kUnrecognized, arg);
    // Just one dash is removed, so "--trace" is looked up as "-trace" and refused.
    const char* name = arg + 1;
    if (strcasecmp(name, "config") == 0) {
      // Read before everything else; here only its value is skipped.
      if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-') ++i;
      continue;
    }
    const OptionEntry* r = findOption(name);
    if (r == nullptr) throw formatError(kUnrecognized, name);
    int taken = 0;
    // A word starting with a dash ends the values, so "-trace -1" fails with a missing level. An
    // option with maxArgs 0 takes nothing, and a plain word after it is refused on the next round.
    while (taken < r->maxArgs && i + 1 < argc && argv[i + 1] != nullptr &&
           argv[i + 1][0] != '-') {
      ++i;
      (this->*(r->handler))(argv[i], taken, *r);
      // Wipes the password in the process's own argument list. This must follow the handler, which
      // copies the text.
      if (r->secret) OPENSSL_cleanse(argv[i], strlen(argv[i]));
      ++taken;
    }
    // A row with minArgs above 0 needs an errorMsg. The name appears here as typed, while the
    // number handlers report the row's long name.
    if (taken < r->minArgs) throw formatError(r->errorMsg, name);
    // Gives options without a value their one call: it sets the boolean members and lets "-tfc" or
    // "-service" stand alone.
    if (taken == 0) (this->*(r->handler))(nullptr, 0, *r);
  }
}

void CommandLine::booleanHandler(const char*, int, const OptionEntry& r) { this->*(r.boolMember) = true; }

void CommandLine::stringHandler(const char* value, int, const OptionEntry& r) {
  this->*(r.stringMember) = value != nullptr ? value : "";
}

void CommandLine::integerHandler(const char* value, int, const OptionEntry& r) {
  if (!toInt(value, INT_MIN, INT_MAX, this->*(r.intMember))) {
    throw formatError(r.errorMsg, r.optionName);
  }
}

void CommandLine::levelHandler(const char* value, int, const OptionEntry& r) {
  // The level travels to the running instance as one byte: a value that does
  // not fit is refused rather than cut to its low byte.
  if (!toInt(value, 0, 255, this->*(r.intMember))) throw formatError(r.errorMsg, r.optionName);
}

// Port 0 is refused, as is anything above 65535, the largest TCP port.
void CommandLine::portHandler(const char* value, int, const OptionEntry& r) {
  if (!toInt(value, 1, 65535, this->*(r.intMember))) throw formatError(r.errorMsg, r.optionName);
}

void CommandLine::passwordHandler(const char* value, int, const OptionEntry&) {
  replaceSecret(commandPassword, value);
}

// The index is the position after the option: "-sp a b" stores a in slot 0 and b in slot 1. Where
// one value is allowed, a later "-sp c" leaves c and null.
void CommandLine::passwordsHandler(const char* value, int index, const OptionEntry&) {
  if (value == nullptr) return;
  if (index == 0) {
    // A new -sp replaces both passwords of an earlier one.
    replaceSecret(passwords[1], nullptr);
  }
  replaceSecret(passwords[index == 0 ? 0 : 1], value);
}

void CommandLine::traceFileChangeHandler(const char* value, int, const OptionEntry& r) {
  this->*(r.stringMember) = value != nullptr ? value : "";
  // Tells "-tfc" without a name, which stores an empty string, from the option not being given at
  // all.
  changeTraceFileGiven = true;
}

// ---------------------------------------------------------------------------

const CommandLine::OptionEntry Win32CommandLine::entryTable[] = {
    row("service", "serv", 0, 1, nullptr,
        static_cast<Handler>(&Win32CommandLine::serviceHandler)),
    boolRow("debugservice", "dbgserv", &Win32CommandLine::booleanHandler,
            static_cast<bool CommandLine::*>(&Win32CommandLine::serviceDebugBreak)),
    boolRow("help", "?", &Win32CommandLine::booleanHandler,
            static_cast<bool CommandLine::*>(&Win32CommandLine::wantHelp)),
    stringRow("class", "cl", 1, 1, "-%s error: missing Java class name",
              &Win32CommandLine::stringHandler,
              static_cast<tcstring CommandLine::*>(&Win32CommandLine::javaClassName)),
    boolRow("java", "j", &Win32CommandLine::booleanHandler,
            static_cast<bool CommandLine::*>(&Win32CommandLine::wantJava)),
    intRow("javadebugport", "jdp", "-%s error: missing port number", &Win32CommandLine::portHandler,
           static_cast<int CommandLine::*>(&Win32CommandLine::javaDebugPort)),
    row("setpasswords", "sp", 0, 2, nullptr,
        static_cast<Handler>(&Win32CommandLine::passwordsWithPromptsHandler), true),
    endRow(CommandLine::entryTable),
};

// Parsing waits for this body because the base constructor runs before these members are
// initialised, and their initialisers would overwrite what the options had set. The table's casts
// to base member pointers are valid only on a Win32CommandLine object. Without arguments, argc is
// 1 and help is wanted.
Win32CommandLine::Win32CommandLine(int argc, char** argv)
    : CommandLine(),
      serviceState(0),
      serviceDebugBreak(false),
      wantHelp(argc <= 1),
      javaDebugPort(0),
      wantJava(false) {
  handleConfigFile(argc, argv);
  parse(argc, argv);
}

Win32CommandLine::~Win32CommandLine() = default;

// State 0, set by the constructor, means the option was absent; a bare "-service" gives 1.
void Win32CommandLine::serviceHandler(const char* value, int, const OptionEntry&) {
  if (value == nullptr) {
    serviceState = 1;
  } else if (strcasecmp(value, "install") == 0) {
    serviceState = 2;
  } else if (strcasecmp(value, "uninstall") == 0) {
    serviceState = 3;
  }
}

void Win32CommandLine::passwordsWithPromptsHandler(const char* value, int index,
                                                   const OptionEntry& r) {
  if (value != nullptr) {
    passwordsHandler(value, index, r);
    return;
  }
  static const char* const kPrompts[2][2] = {
      {"Enter remote loader password:", "Retype remote loader password:"},
      {"Enter driver object password:", "Retype driver object password:"},
  };
  // Both passwords are held here until each has been typed twice, so a failed prompt leaves the
  // stored ones untouched.
  char* entered[2] = {nullptr, nullptr};
  try {
    for (int k = 0; k < 2; ++k) {
      char* first = EnterPasswordDlg::readSecret(kPrompts[k][0]);
      if (first == nullptr || *first == '\0') {
        rvtx_cmdline::freeSecret(first);
        throw runtime_error_code("Invalid password");
      }
      char* again = EnterPasswordDlg::readSecret(kPrompts[k][1]);
      if (again == nullptr) {
        rvtx_cmdline::freeSecret(first);
        throw runtime_error_code("Invalid password");
      }
      // The lengths are compared first so that CRYPTO_memcmp does not read past the shorter text;
      // its running time does not depend on where the texts differ.
      bool same = strlen(first) == strlen(again) &&
                  CRYPTO_memcmp(first, again, strlen(first)) == 0;
      rvtx_cmdline::freeSecret(again);
      if (!same) {
        rvtx_cmdline::freeSecret(first);
        throw runtime_error_code("Passwords do not match");
      }
      // From here the catch block owns the release of this password, for instance when the second
      // pair does not match.
      entered[k] = first;
    }
  } catch (...) {
    rvtx_cmdline::freeSecret(entered[0]);
    rvtx_cmdline::freeSecret(entered[1]);
    throw;
  }
  rvtx_cmdline::freeSecret(passwords[0]);
  rvtx_cmdline::freeSecret(passwords[1]);
  // Ownership moves to the object, and cleanupPasswords frees both later.
  passwords[0] = entered[0];
  passwords[1] = entered[1];
}
