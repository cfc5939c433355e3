// The record of the status-log stand-in (libstatuslg.so) and a reader for
// tests.
//
// Settings (environment variables, read on every call, so set them before
// the module is loaded or called, never while another thread calls it):
//   STATUSLG_RECORD    file to which each call appends one line (created
//                      with mode 0600); unset or empty: nothing is recorded
//   STATUSLG_FAIL      comma-separated entry names that return -1 instead of 0
//                      (the call is still recorded)
//   STATUSLG_DELAY_MS  each entry waits this long (at most 60000 ms) before
//                      it returns and then records "returned\t<entry>"
//
// Lines: fields separated by a tab, ended by a line feed. The first field is
// the entry name, then one field per argument in the order of the entry's
// signature: integers in decimal, 16-bit text as UTF-8 (cut after 4096
// units), the data of LogStatusData and LogStatusDataInLine as its `size`
// bytes. A null pointer is "\N"; in text and data a backslash is "\\", tab,
// line feed and carriage return are "\t", "\n" and "\r", other control bytes
// "\xHH", a lone surrogate "\uHHHH". The module also records "loaded" when
// it is loaded and "unloaded" when it is unloaded.
//
//   LogStatusData  <device> <reserved> <size> <data>
//   ConfigureModuleElement  <operation> <module>
//   ConfigureControlElement  <module> <element> <value>
//   ConfigureControlAttribute  <module> <element> <attribute> <value>
//   ConfigureLogDevice  <module> <device> <flag>
//   RenameModuleConfig  <old module> <new module>
//
// Three builds, each a libstatuslg.so in a folder of its own under this
// build folder: full/ (all seven entries), nolog/ (no "LogStatusData"),
// required/ ("LogStatusData" only); CMake targets statuslg_full,
// statuslg_nolog and statuslg_required.
#ifndef TESTBED_STATUSLG_RECORD_H
#define TESTBED_STATUSLG_RECORD_H

#include <fstream>
#include <string>
#include <vector>

namespace statuslg {

// One recorded line: the entry (or "loaded", "unloaded", "returned") and its
// fields, unescaped; `null[i]` is true where field i was a null pointer.
struct Call {
  std::string name;
  std::vector<std::string> args;
  std::vector<bool> null;
};

// One field with its escapes undone; a lone surrogate comes back as its
// three-byte UTF-8 form.
inline std::string unescapeField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\' || i + 1 == field.size()) {
      out += c;
      continue;
    }
    char e = field[++i];
    if (e == 't') out += '\t';
    else if (e == 'n') out += '\n';
    else if (e == 'r') out += '\r';
    else if (e == '\\') out += '\\';
    else if (e == 'x' && i + 2 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (e == 'u' && i + 4 < field.size()) {
      unsigned long u = std::stoul(field.substr(i + 1, 4), nullptr, 16);
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
      i += 4;
    } else {
      out += '\\';
      out += e;
    }
  }
  return out;
}

// The calls recorded in `path`, in order; none when the file does not exist.
inline std::vector<Call> readRecord(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    Call call;
    size_t start = 0;
    bool first = true;
    while (true) {
      size_t tab = line.find('\t', start);
      std::string field = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      if (first) {
        call.name = field;
        first = false;
      } else {
        call.null.push_back(field == "\\N");
        call.args.push_back(field == "\\N" ? std::string() : unescapeField(field));
      }
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// The recorded calls of one entry, in order.
inline std::vector<Call> callsOf(const std::vector<Call>& calls, const std::string& name) {
  std::vector<Call> found;
  for (const Call& call : calls) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

}  // namespace statuslg

#endif  // TESTBED_STATUSLG_RECORD_H
