// Socket error texts and the stream exception classes.
#include "rvtx/stream_errors.h"

// Turns numeric socket and SSL error codes into message texts, sorts out which codes count as
// configuration errors, and implements the two exception classes that carry a code with its text.
// Positive codes follow Linux errno numbering, while the negative ranges starting at -20000 and
// -30000 hold settings and SSL errors. The table is scanned from the top until a row with a null
// text, so that row must stay last and the first of two rows with the same code wins. The
// configuration list is separate from the table, so a new code may need an entry in both.
const ErrorEntryA socketErrorMap[] = {
    {4, "Socket error: Blocking operation interrupted"},
    {9, "Socket error: Bad file number"},
    {13, "Socket error: Permission denied"},
    {14, "Socket error: Bad address"},
    {22, "Socket error: Invalid argument"},
    {24, "Socket error: Too many open files"},
    {11, "Socket error: Operation would block"},
    {115, "Socket error: Operation now in progress"},
    {114, "Socket error: Operation already in progress"},
    {88, "Socket error: Socket operation on non-socket"},
    {89, "Socket error: Destination address required"},
    {90, "Socket error: Message too long"},
    {91, "Socket error: Protocol wrong type for socket"},
    {92, "Socket error: Protocol not available"},
    {93, "Socket error: Protocol not supported"},
    {94, "Socket error: Socket type not supported"},
    {95, "Socket error: Operation not supported on socket"},
    {96, "Socket error: Protocol family not supported"},
    {97, "Socket error: Address family not supported by protocol family"},
    {98, "Socket error: Address already in use"},
    {99, "Socket error: Cannot assign requested address"},
    {100, "Socket error: Network is down"},
    {101, "Socket error: Network is unreachable"},
    {102, "Socket error: Network dropped connection on reset"},
    {103, "Socket error: Software caused connection abort"},
    {104, "Socket error: Connection reset by peer"},
    {105, "Socket error: No buffer space available"},
    {106, "Socket error: Socket is already connected"},
    {107, "Socket error: Socket is not connected"},
    {108, "Socket error: Cannot send after socket shutdown"},
    {109, "Socket error: Too many references: cannot splice"},
    {110, "Socket error: Connection timed out"},
    {111, "Socket error: Connection refused"},
    {40, "Socket error: Too many levels of symbolic links"},
    {36, "Socket error: File name too long"},
    {112, "Socket error: Host is down"},
    {113, "Socket error: No route to host"},
    {39, "Socket error"},
    {11, "Socket error"},
    {87, "Socket error"},
    {122, "Socket error"},
    {116, "Socket error"},
    {66, "Socket error"},
    {-20000, "Socket error: Missing port number"},
    {-20001, "Socket error: Missing configuration"},
    {-20002, "Socket error: Bad address"},
    {-20003, "Socket error: Bad port number"},
    {-30000, "SSL library initialization error: "},
    {-30001, "SSL connection has been closed"},
    {-30002, "SSL operation did not complete (want read)"},
    {-30003, "SSL operation did not complete (want write)"},
    {-30004, "SSL operation did not complete (x.509 lookup)"},
    {-30005, "SSL protocol-violating EOF found or I/O error: "},
    {-30006, "SSL protocol failure: "},
    {-30007, "SSL connection initialization error"},
    {-30010, "Bad format specified for certificate file"},
    {-30011, "Bad format specified for private key file"},
    // The three missing-setting texts are kept word for word as installations
    // have always shown them; only their spelling in this file is split.
    {-30012, "Missing certification speci" "fication (certfile=?)"},
    {-30013, "Missing trusted root speci" "fication (rootfile=?)"},
    {-30014, "Missing private key speci" "fication (keyfile=?)"},
    {-30015, "Bad \"sslmode\" argument (must be \"server\" or \"client\")"},
    {0, nullptr},
};

const ErrorTable socketErrorTable(socketErrorMap, nullptr);

const char* StreamError_rowText(int code) {
  // The end test looks at the text, not the code, so code 0 matches no row and gets the fallback.
  // Code 11 stops at its earlier row and yields "Operation would block".
  for (const ErrorEntryA* row = socketErrorMap; row->text != nullptr; ++row) {
    if (row->code == code) return row->text;
  }
  // Unknown codes still get a printable text, so callers need no null check.
  return "Socket error";
}

bool StreamError_isConfigError(int code) {
  // Errno values are listed singly: 98 (address in use) counts as configuration, 111 (connection
  // refused) does not. Of the SSL codes, -30001 to -30007 are left out.
  static const int kConfigCodes[] = {14,     22,     36,     98,     99,     -20000,
                                     -20001, -20002, -20003, -30000, -30010, -30011,
                                     -30012, -30013, -30014, -30015};
  for (int c : kConfigCodes) {
    if (c == code) return true;
  }
  return false;
}

// StreamInterface_checkError passes text from a local buffer that is gone once the throw unwinds,
// so the pointer must not be relied on after construction.
connection_error_code::connection_error_code(int code, const char* text)
    : runtime_error_code(code, text) {}
connection_error_code::~connection_error_code() {}

// Builds on connection_error_code, so handlers that tell the two apart must test for this class
// first. StreamInterface_factory throws it directly with code -1, which StreamError_isConfigError
// would not recognise.
connection_config_error::connection_config_error(int code, const char* text)
    : connection_error_code(code, text) {}
connection_config_error::~connection_config_error() {}
