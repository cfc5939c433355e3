// The configuration file of rvtx: the same options as the command line, as
// white-space separated tokens.
//
// A token starting with '#' opens a comment that runs to the end of the line.
// A token starting with a double or a single quote runs to the next quote of
// the same kind, which is consumed; it may hold spaces and line ends. Any
// other token runs to the next white space. The end of the file, or an empty
// quoted token, ends the reading.
#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "cmdline/cmdline_internal.h"
#include "rvtx/command_line.h"

namespace {

// Overwrites every token (they may hold passwords) before they are dropped.
struct TokenList {
  std::vector<std::string> tokens;
  ~TokenList() {
    for (std::string& t : tokens) {
      if (!t.empty()) OPENSSL_cleanse(&t[0], t.size());
    }
  }
};

void append(std::string& token, int c) {
  if (token.size() >= rvtx_cmdline::kMaxConfigToken) {
    if (!token.empty()) OPENSSL_cleanse(&token[0], token.size());
    throw runtime_error_code("Configuration file token is too long");
  }
  token.push_back(static_cast<char>(c));
}

}  // namespace

namespace rvtx_cmdline {

std::vector<std::string> tokenizeConfig(FILE* in) {
  TokenList list;
  for (;;) {
    int c = getc(in);
    while (c != EOF && isspace(c)) c = getc(in);
    if (c == EOF) break;
    if (c == '#') {
      while (c != EOF && c != '\n') c = getc(in);
      continue;
    }
    std::string token;
    if (c == '"' || c == '\'') {
      const int quote = c;
      for (c = getc(in); c != EOF && c != quote; c = getc(in)) append(token, c);
      if (c == EOF) {
        if (!token.empty()) OPENSSL_cleanse(&token[0], token.size());
        throw runtime_error_code("Configuration file holds a quote that is never closed");
      }
      if (token.empty()) break;
    } else {
      for (; c != EOF && !isspace(c); c = getc(in)) append(token, c);
    }
    list.tokens.push_back(std::move(token));
  }
  if (ferror(in)) throw runtime_error_code("Unable to read configuration file");
  std::vector<std::string> out;
  out.swap(list.tokens);
  return out;
}

}  // namespace rvtx_cmdline

void CommandLine::handleConfigFile(int argc, char** argv) {
  int at = -1;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && strcasecmp(argv[i], "-config") == 0) {
      at = i;
      break;
    }
  }
  if (at < 0) return;
  if (at + 1 >= argc || argv[at + 1] == nullptr || argv[at + 1][0] == '-') {
    throw runtime_error_code("Missing configuration file name");
  }
  const char* name = argv[at + 1];
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(name, "r"), fclose);
  if (!file) throw runtime_error_code("Unable to open configuration file");
  configFilename = name;

  TokenList list;
  list.tokens = rvtx_cmdline::tokenizeConfig(file.get());
  file.reset();
  // An empty program-name slot, then the tokens, parsed like a command line.
  std::vector<char*> args;
  args.reserve(list.tokens.size() + 2);
  static char programSlot[] = "";
  args.push_back(programSlot);
  for (std::string& t : list.tokens) args.push_back(&t[0]);
  args.push_back(nullptr);
  parse(static_cast<int>(list.tokens.size() + 1), args.data());
}
