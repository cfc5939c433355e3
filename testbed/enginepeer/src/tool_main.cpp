// enginepeer: the engine's end of a loader connection, from the command line.
// Run with --help (or without arguments) for the usage.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "enginepeer/peer.h"

using namespace enginepeer;

namespace {

// Printed by both usage() and help(). Nothing ties this text to the parsing, so a new option must
// also be handled in main and a new script operation in Runner::scriptLine.
const char kUsage[] =
    "usage: enginepeer [options] <command> [arguments]\n"
    "\n"
    "options:\n"
    "  --help                    print this usage on standard output and exit\n"
    "  --connect HOST:PORT       loader to connect to (default 127.0.0.1:8090; [v6addr]:PORT)\n"
    "  --tls                     use TLS\n"
    "  --tls-role server|client  TLS handshake role of the peer (default server, which matches\n"
    "                            a loader whose connection string has no sslmode)\n"
    "  --loader-string STRING    take --tls and --tls-role from the loader's connection string\n"
    "  --cert FILE               certificate (PEM; --cert-der for DER)\n"
    "  --key FILE                private key (PEM; --key-der for DER); default: the cert file\n"
    "  --keypass-file FILE       pass phrase of the key: first line of FILE\n"
    "  --root FILE               trusted roots (PEM): the loader's certificate must verify\n"
    "  --no-verify-name          client role: do not match the certificate against HOST\n"
    "  --retry MS                keep retrying a refused connect for MS milliseconds\n"
    "  --timeout MS              I/O time-out (default 30000, 0 = none)\n"
    "  --keepalive consume|answer|show   what to do with keep-alives (default consume)\n"
    "  --strip-space             leave out whitespace-only text of XML files\n"
    "  --keep-comments           send comments as comment indicators\n"
    "\n"
    "commands:\n"
    "  send CMD FILE             send the XML document FILE (- = stdin) with command CMD (hex)\n"
    "  recv [COUNT]              receive and print COUNT messages (default 1)\n"
    "  handshake PWFILE [LEVEL]  password handshake; password = first line of PWFILE\n"
    "  script FILE               run script lines from FILE (- = stdin) on one connection\n"
    "  encode CMD FILE           print the frame of FILE in hex (no connection)\n"
    "  decode HEX...             decode a frame given in hex and print it (no connection)\n"
    "\n"
    "script lines (blank lines and lines starting with # are skipped):\n"
    "  send CMD FILE | sendxml CMD XML-TO-END-OF-LINE | recv [CMD] | expect-closed\n"
    "  keepalive | raw HEX... | split PAUSE-MS CUT[,CUT...] CMD FILE | malformed KIND [CMD]\n"
    "  handshake PWFILE [LEVEL] | sleep MS | shutdown | close | connect\n"
    "malformed kinds: indicator-0 indicator-8 no-end-document name-count attribute-count\n"
    "  text-count truncated-unit truncated-count command-only short-body\n";

// What the options before the command fill in: peer goes to PeerConnection::connect, parse to the
// XML parsing done for sends and for encode.
struct Settings {
  PeerOptions peer;
  ParseOptions parse;
};

// Reads a whole file, or standard input up to its end for "-". An empty file gives true and an
// empty string; false means the file could not be opened. Since "script -" has already read
// standard input to its end, a "send CMD -" line inside such a script finds nothing left there.
bool readFile(const std::string& path, std::string& out) {
  if (path == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    out = ss.str();
    return true;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

// An empty file counts as success with an empty line, and "-" has no special meaning here, unlike
// in readFile.
bool readFirstLine(const std::string& path, std::string& out) {
  std::ifstream f(path);
  if (!f) return false;
  std::getline(f, out);
  // Text-mode reading may leave the carriage return of a CRLF line end, which would otherwise
  // become part of the password.
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

// Reads a command byte of one or two hex digits with an optional 0x: "0x0A" and "A" both give 10,
// while "100" is refused for its length. cmd is written only on success.
bool parseCommand(const std::string& text, uint8_t& cmd) {
  std::string t = text;
  // The size test leaves a bare "0x" as it is; strtoul then stops at the x and the text is
  // refused.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 2) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(t.c_str(), &end, 16);
  if (*end != '\0') return false;
  cmd = static_cast<uint8_t>(v);
  return true;
}

// Accepts a decimal number from 0 to max. v is written even when the range check fails, so callers
// may use it only after a true result.
bool parseNumber(const std::string& text, long max, long& v) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  v = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && v >= 0 && v <= max;
}

// Joins all words before pairing the digits, so spaces and commas may fall anywhere: "01,02 0A"
// and "0102 0 A" both give the three bytes 01 02 0A. An odd number of digits is refused, and so is
// a 0x prefix, because the pair "0x" is not a hex number. Bytes are appended to out, and those
// before a bad pair stay there.
bool parseHex(const std::vector<std::string>& words, Bytes& out) {
  std::string digits;
  for (const std::string& w : words)
    for (char c : w)
      if (!std::isspace(static_cast<unsigned char>(c)) && c != ',') digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    std::string pair = digits.substr(i, 2);
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string hex(const Bytes& b) {
  std::string s;
  // Room for the longest piece: a space, two digits and the terminating null.
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

void printMessage(const Message& m) {
  std::printf("received 0x%02X (%s)\n%s\n", m.command, commandName(m.command), toXml(m.events).c_str());
  // Output to a pipe or file is buffered, so without the flush a reader would not see this message
  // while the tool waits for the next one.
  std::fflush(stdout);
}

// Splits HOST:PORT and changes o only when both parts are good. Port 0 is refused, and the 65535
// limit makes the cast to 16 bits lossless.
bool parseHostPort(const std::string& text, PeerOptions& o) {
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:8090"
  // splits into "[::1]" and "8090", and the brackets are then removed to leave "::1".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  long port;
  if (!parseNumber(text.substr(colon + 1), 65535, port) || port == 0) return false;
  o.host = host;
  o.port = static_cast<uint16_t>(port);
  return true;
}

// Splits at white space with no quoting, so a file name in a script line cannot contain spaces.
std::vector<std::string> words(const std::string& line) {
  std::istringstream ss(line);
  std::vector<std::string> w;
  std::string s;
  while (ss >> s) w.push_back(s);
  return w;
}

// Carries out the commands that need a connection. Its methods share one PeerConnection, opened on
// first need through ensureConnected, so consecutive script lines or repeated receives continue on
// the same connection while it is open.
class Runner {
 public:
  explicit Runner(const Settings& s) : settings_(s) {}

  Status connect() {
    // Only a warning, and the connect goes ahead. It goes to standard error so that standard
    // output carries just the results.
    if (settings_.peer.tls && settings_.peer.rootFile.empty())
      std::fprintf(stderr, "enginepeer: warning: the loader's certificate is not verified (no --root)\n");
    return peer_.connect(settings_.peer);
  }

  // Lets a script do without an explicit connect line: the first line that sends or receives opens
  // the connection, and one that follows a close line opens a new one.
  Status ensureConnected() { return peer_.isOpen() ? Status() : connect(); }

  // The command byte and the file are checked before connecting, so a mistake in either is
  // reported without opening a connection.
  Status sendFile(const std::string& cmdText, const std::string& path) {
    uint8_t cmd;
    if (!parseCommand(cmdText, cmd)) return Status::error(Code::kBadArgument, "bad command byte '" + cmdText + "'");
    std::string xml;
    if (!readFile(path, xml)) return Status::error(Code::kIo, "cannot read " + path);
    Status st = ensureConnected();
    if (!st.ok()) return st;
    return peer_.sendXml(cmd, xml, settings_.parse);
  }

  // Receives one message and prints it. With expect null, whatever arrives is accepted; otherwise
  // the message must carry that command, given as hex text, and a keep-alive counts as a mismatch.
  Status recv(const std::string* expect) {
    Status st = ensureConnected();
    if (!st.ok()) return st;
    Message m;
    bool ka = false;
    st = peer_.receive(m, &ka);
    if (!st.ok()) return st;
    if (ka) {
      std::printf("received keep-alive\n");
      std::fflush(stdout);
      if (expect) return Status::error(Code::kProtocol, "expected command " + *expect + ", got a keep-alive");
      return Status();
    }
    // Printed before the comparison, so that a failed expectation still shows what arrived.
    printMessage(m);
    if (expect) {
      uint8_t cmd;
      if (!parseCommand(*expect, cmd)) return Status::error(Code::kBadArgument, "bad command byte '" + *expect + "'");
      if (m.command != cmd)
        return Status::error(Code::kProtocol, "expected command " + *expect + ", got " + commandName(m.command));
    }
    return Status();
  }

  // The password file is read before connecting, so an unreadable one leaves the connection alone.
  // Of the password received from the loader only the length is printed.
  Status handshake(const std::string& pwFile, const std::string& level) {
    std::string pw;
    if (!readFirstLine(pwFile, pw)) return Status::error(Code::kIo, "cannot read " + pwFile);
    Status st = ensureConnected();
    if (st.ok()) {
      std::string driverPassword;
      st = performHandshake(peer_, pw, driverPassword, level);
      if (st.ok()) std::printf("handshake done; driver object password received (%zu bytes)\n", driverPassword.size());
      std::fill(driverPassword.begin(), driverPassword.end(), '\0');
    }
    std::fill(pw.begin(), pw.end(), '\0');
    std::fflush(stdout);
    return st;
  }

  // Runs one script line.
  Status scriptLine(const std::string& line) {
    std::vector<std::string> w = words(line);
    // The test is on the first word, so an indented # also starts a comment. The early return also
    // guarantees a first word for the code below.
    if (w.empty() || w[0][0] == '#') return Status();
    const std::string& op = w[0];
    // Checks the number of arguments after the operation, limits included: "recv 0A" has one,
    // which is within 0 to 1. A line with the wrong number matches no branch and ends at the error
    // in the last line of this method, as "send 0A" does.
    auto args = [&](size_t lo, size_t hi) { return w.size() - 1 >= lo && w.size() - 1 <= hi; };
    Status st;
    if (op == "send" && args(2, 2)) return sendFile(w[1], w[2]);
    if (op == "sendxml" && w.size() >= 3) {
      uint8_t cmd;
      if (!parseCommand(w[1], cmd)) return Status::error(Code::kBadArgument, "bad command byte '" + w[1] + "'");
      // Takes the XML from the original line, since the split words have lost its spacing. The
      // search for the command starts after the operation's name. In "sendxml 0x0A <a/>" it starts
      // at 7, finds the command at 8 and sets at to 12, so the text passed on is " <a/>" with its
      // leading space.
      size_t at = line.find(w[1], line.find("sendxml") + 7) + w[1].size();
      if (!(st = ensureConnected()).ok()) return st;
      return peer_.sendXml(cmd, line.substr(at), settings_.parse);
    }
    if (op == "recv" && args(0, 1)) return recv(w.size() == 2 ? &w[1] : nullptr);
    if (op == "expect-closed" && args(0, 0)) {
      Message m;
      // Unlike recv, this does not call ensureConnected: if the connection were already marked
      // closed, that would open a new one and wait on it. Here kClosed is the success case, a
      // message is a protocol error, and other failures such as a time-out are returned unchanged.
      st = peer_.receive(m);
      if (st.code() == Code::kClosed) {
        std::printf("connection closed by the loader\n");
        std::fflush(stdout);
        return Status();
      }
      if (st.ok()) return Status::error(Code::kProtocol, "expected the loader to close, got " + std::string(commandName(m.command)));
      return st;
    }
    if (op == "keepalive" && args(0, 0)) {
      if (!(st = ensureConnected()).ok()) return st;
      return peer_.sendKeepAlive();
    }
    if (op == "raw" && w.size() >= 2) {
      Bytes b;
      if (!parseHex(std::vector<std::string>(w.begin() + 1, w.end()), b))
        return Status::error(Code::kBadArgument, "bad hex bytes");
      if (!(st = ensureConnected()).ok()) return st;
      return peer_.sendRaw(b);
    }
    // Everything is parsed and the frame is fully encoded before connecting, so that a bad
    // argument or bad XML sends nothing.
    if (op == "split" && args(4, 4)) {
      long pause;
      if (!parseNumber(w[1], 60000, pause)) return Status::error(Code::kBadArgument, "bad pause '" + w[1] + "'");
      std::vector<size_t> cuts;
      std::istringstream cs(w[2]);
      std::string c;
      // "4,10" gives the cuts 4 and 10. An empty piece, as in "4,,10", is refused by parseNumber,
      // while a single trailing comma adds no piece.
      while (std::getline(cs, c, ',')) {
        long v;
        if (!parseNumber(c, 0x7FFFFFFF, v)) return Status::error(Code::kBadArgument, "bad cut '" + c + "'");
        cuts.push_back(static_cast<size_t>(v));
      }
      uint8_t cmd;
      if (!parseCommand(w[3], cmd)) return Status::error(Code::kBadArgument, "bad command byte '" + w[3] + "'");
      std::string xml;
      if (!readFile(w[4], xml)) return Status::error(Code::kIo, "cannot read " + w[4]);
      std::vector<Event> events;
      if (!(st = parseXml(xml, events, settings_.parse)).ok()) return st;
      Bytes frame;
      if (!(st = encodeMessage(cmd, events, frame)).ok()) return st;
      if (!(st = ensureConnected()).ok()) return st;
      return peer_.sendSplit(frame, cuts, static_cast<int>(pause));
    }
    if (op == "malformed" && args(1, 2)) {
      Malformed kind;
      if (!malformedFromName(w[1], kind)) return Status::error(Code::kBadArgument, "unknown malformed kind '" + w[1] + "'");
      // Used when the line names no command; parseCommand overwrites it when there is a third
      // word.
      uint8_t cmd = CONNECTION_SUBSCRIBER_EXECUTE;
      if (w.size() == 3 && !parseCommand(w[2], cmd)) return Status::error(Code::kBadArgument, "bad command byte '" + w[2] + "'");
      if (!(st = ensureConnected()).ok()) return st;
      return peer_.sendMalformed(kind, cmd);
    }
    if (op == "handshake" && args(1, 2)) return handshake(w[1], w.size() == 3 ? w[2] : "success");
    if (op == "sleep" && args(1, 1)) {
      long ms;
      if (!parseNumber(w[1], 3600000, ms)) return Status::error(Code::kBadArgument, "bad time '" + w[1] + "'");
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return Status();
    }
    if (op == "shutdown" && args(0, 0)) return peer_.shutdownWrite();
    if (op == "close" && args(0, 0)) {
      peer_.close();
      return Status();
    }
    // Calls connect directly, without the isOpen test that ensureConnected makes.
    if (op == "connect" && args(0, 0)) return connect();
    return Status::error(Code::kBadArgument, "unknown or malformed script line: " + line);
  }

  // Runs the lines in order and stops at the first one that fails, giving exit status 1. The whole
  // script is read first, so changes to the file during the run have no effect.
  int script(const std::string& path) {
    std::string text;
    if (!readFile(path, text)) {
      std::fprintf(stderr, "enginepeer: cannot read %s\n", path.c_str());
      return 1;
    }
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
      // Counts blank lines and comments too, so the number in an error message matches the one an
      // editor shows.
      ++lineNo;
      // Scripts with CRLF line ends would otherwise pass the carriage return on in the text of
      // sendxml.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Status st = scriptLine(line);
      if (!st.ok()) {
        std::fprintf(stderr, "enginepeer: line %d: %s\n", lineNo, st.toString().c_str());
        return 1;
      }
    }
    return 0;
  }

 private:
  Settings settings_;
  // Lives as long as the Runner, which is what keeps the connection open between calls.
  PeerConnection peer_;
};

// Reports a failure at run time. Status 1 sets it apart from a usage error, which gives 2.
int fail(const Status& st) {
  std::fprintf(stderr, "enginepeer: %s\n", st.toString().c_str());
  return 1;
}

// A usage error: the reason and the usage on standard error, status 2.
int usage(const char* why) {
  // A null reason prints the usage alone, as for a command line without a command.
  if (why) std::fprintf(stderr, "enginepeer: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

// Asked for: the usage on standard output, status 0.
int help() {
  std::fputs(kUsage, stdout);
  // Buffered output may fail only when it is flushed, for example on a full disk, so the result of
  // the flush decides the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  int i = 1;
  // Options must come before the command: the loop ends at the first argument without a leading
  // "--", and later ones belong to the command. Options are applied from left to right, so a later
  // one replaces what an earlier one set.
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    // Takes the next argument as the option's value. It advances the loop's own i, so the loop
    // does not look at the value as an option; with no argument left it returns false and i stays
    // put.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    long n;
    if (opt == "--help") {
      return help();
    } else if (opt == "--connect") {
      if (!value(v) || !parseHostPort(v, s.peer)) return usage("--connect needs HOST:PORT");
    } else if (opt == "--tls") {
      s.peer.tls = true;
    } else if (opt == "--tls-role") {
      if (!value(v) || (v != "server" && v != "client")) return usage("--tls-role needs server or client");
      s.peer.tlsRole = v == "server" ? TlsRole::kServer : TlsRole::kClient;
    } else if (opt == "--loader-string") {
      if (!value(v)) return usage("--loader-string needs a connection string");
      // Sets the role and hands over the tls flag as well, so --tls or --tls-role must come after
      // this option to override it.
      s.peer.tlsRole = peerRoleForLoader(v, &s.peer.tls);
    } else if (opt == "--cert") {
      if (!value(s.peer.certFile)) return usage("--cert needs a file");
    } else if (opt == "--key") {
      if (!value(s.peer.keyFile)) return usage("--key needs a file");
    } else if (opt == "--keypass-file") {
      // Taken from a file so that the pass phrase itself does not appear among the process
      // arguments.
      if (!value(v) || !readFirstLine(v, s.peer.keyPass)) return usage("--keypass-file needs a readable file");
    } else if (opt == "--root") {
      if (!value(s.peer.rootFile)) return usage("--root needs a file");
    } else if (opt == "--cert-der") {
      s.peer.certDer = true;
    } else if (opt == "--key-der") {
      s.peer.keyDer = true;
    } else if (opt == "--no-verify-name") {
      s.peer.verifyHostName = false;
    } else if (opt == "--retry") {
      if (!value(v) || !parseNumber(v, 3600000, n)) return usage("--retry needs milliseconds");
      // The limit of 3600000 passed to parseNumber, one hour, fits an int, so the cast loses
      // nothing.
      s.peer.connectTimeoutMs = static_cast<int>(n);
    } else if (opt == "--timeout") {
      if (!value(v) || !parseNumber(v, 3600000, n)) return usage("--timeout needs milliseconds");
      s.peer.ioTimeoutMs = static_cast<int>(n);
    } else if (opt == "--keepalive") {
      if (!value(v)) return usage("--keepalive needs consume, answer or show");
      if (v == "consume") s.peer.keepAlives = KeepAlivePolicy::kConsume;
      else if (v == "answer") s.peer.keepAlives = KeepAlivePolicy::kAnswer;
      else if (v == "show") s.peer.keepAlives = KeepAlivePolicy::kReturn;
      else return usage("--keepalive needs consume, answer or show");
    } else if (opt == "--strip-space") {
      s.parse.dropWhitespaceText = true;
    } else if (opt == "--keep-comments") {
      s.parse.keepComments = true;
    } else {
      return usage(("unknown option " + opt).c_str());
    }
  }
  if (i >= argc) return usage(nullptr);
  std::string cmd = argv[i++];
  // i is already past the command, so rest holds only its arguments and may be empty.
  std::vector<std::string> rest(argv + i, argv + argc);

  // encode and decode work on local data alone and return before a Runner exists. encode uses the
  // same parse options as send.
  if (cmd == "encode") {
    if (rest.size() != 2) return usage("encode needs CMD FILE");
    uint8_t c;
    if (!parseCommand(rest[0], c)) return usage("bad command byte");
    std::string xml;
    if (!readFile(rest[1], xml)) return fail(Status::error(Code::kIo, "cannot read " + rest[1]));
    std::vector<Event> events;
    Status st = parseXml(xml, events, s.parse);
    Bytes frame;
    // Encodes only after a successful parse, so st keeps the first error for the check below.
    if (st.ok()) st = encodeMessage(c, events, frame);
    if (!st.ok()) return fail(st);
    std::printf("%s\n", hex(frame).c_str());
    return 0;
  }
  if (cmd == "decode") {
    Bytes b;
    if (rest.empty() || !parseHex(rest, b)) return usage("decode needs hex bytes");
    Message m;
    size_t used = 0;
    bool ka = false;
    // Decodes a single frame and reports its length in used. If 12 bytes are given and the frame
    // takes 10, the last 2 are only counted in the note below.
    Status st = decodeFrame(b.data(), b.size(), m, used, ka);
    if (!st.ok()) return fail(st);
    if (ka) std::printf("keep-alive\n");
    else printMessage(m);
    if (used < b.size()) std::printf("(%zu bytes after the frame not decoded)\n", b.size() - used);
    return 0;
  }

  // Creating the Runner copies the settings and connects to nothing, so the argument checks below
  // and an unknown command still end without a connection.
  Runner runner(s);
  if (cmd == "send") {
    if (rest.size() != 2) return usage("send needs CMD FILE");
    Status st = runner.sendFile(rest[0], rest[1]);
    return st.ok() ? 0 : fail(st);
  }
  if (cmd == "recv") {
    long count = 1;
    // A COUNT of 0 is accepted: the loop does not run, and the tool exits with 0 without
    // connecting.
    if (rest.size() > 1 || (rest.size() == 1 && !parseNumber(rest[0], 1000000, count))) return usage("recv takes a COUNT");
    for (long k = 0; k < count; ++k) {
      Status st = runner.recv(nullptr);
      if (!st.ok()) return fail(st);
    }
    return 0;
  }
  if (cmd == "handshake") {
    if (rest.empty() || rest.size() > 2) return usage("handshake needs PWFILE [LEVEL]");
    Status st = runner.handshake(rest[0], rest.size() == 2 ? rest[1] : "success");
    return st.ok() ? 0 : fail(st);
  }
  if (cmd == "script") {
    if (rest.size() != 1) return usage("script needs FILE");
    return runner.script(rest[0]);
  }
  return usage(("unknown command " + cmd).c_str());
}
