// Fuzz target of what vtxconfig reads from outside before it calls the
// directory: the -h value, the command line, and the prompt readers over
// standard input. The input is the command line's arguments separated by
// zero bytes (the first also taken as a -h value), and the same bytes read
// as standard input. Whatever they are, parsing ends in values within
// their limits or a refusal, never a crash, an overrun or a hang.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "input.h"
#include "options.h"

namespace {

constexpr size_t kMaxArgs = 64;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void fuzzHostPort(const std::string& value) {
  vtxconfig::HostPort hp;
  if (!vtxconfig::parseHostPort(value.c_str(), &hp)) return;
  check(hp.port != 0);
  check(value.compare(0, hp.host.size(), hp.host) == 0);
}

void fuzzOptions(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"vtxconfig"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < kMaxArgs; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty() && words.size() < kMaxArgs) words.push_back(word);
  if (words.size() > 1) fuzzHostPort(words[1]);
  std::vector<std::vector<char>> copies;
  std::vector<char*> argv;
  for (const std::string& w : words) copies.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
  for (auto& c : copies) argv.push_back(c.data());
  argv.push_back(nullptr);
  vtxconfig::Options o;
  if (vtxconfig::parseOptions(static_cast<int>(copies.size()), argv.data(), &o)) {
    check(strlen(o.tree) <= vtxconfig::kMaxTree);
    check(strlen(o.password) <= vtxconfig::kMaxPassword);
    check(strlen(o.driverDN) <= vtxconfig::kMaxDriverDN);
    check(strlen(o.userDN) <= vtxconfig::kMaxUserDN);
  }
}

void fuzzReaders(const uint8_t* data, size_t size) {
  if (size == 0) return;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  static FILE* out = fopen("/dev/null", "w");
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    return;
  }
  char tree[vtxconfig::kMaxTree + 1], password[vtxconfig::kMaxPassword + 1];
  char driver[vtxconfig::kMaxDriverDN + 1];
  if (vtxconfig::readLine(in, tree, vtxconfig::kMaxTree) == vtxconfig::ReadResult::Ok) {
    check(strlen(tree) <= vtxconfig::kMaxTree && strchr(tree, '\n') == nullptr);
  }
  if (vtxconfig::readSecretLine(in, "Password: ", out, password, vtxconfig::kMaxPassword) ==
      vtxconfig::ReadResult::Ok) {
    check(strlen(password) <= vtxconfig::kMaxPassword && strchr(password, '\n') == nullptr);
  }
  if (vtxconfig::readWord(in, driver, vtxconfig::kMaxDriverDN) == vtxconfig::ReadResult::Ok) {
    size_t n = strlen(driver);
    check(n >= 1 && n <= vtxconfig::kMaxDriverDN);
    for (size_t i = 0; i < n; ++i) check(strchr(" \t\n\v\f\r", driver[i]) == nullptr);
  }
  fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  fuzzOptions(data, size);
  fuzzReaders(data, size);
  return 0;
}
