// Error codes and texts of the stream transports, and the two exception
// classes that carry them.
//
// Stream codes are the positive system error numbers of failed socket calls
// and the negative codes below. The text table is constant and read-only, so
// it may be read from any thread.
#ifndef RVTX_STREAM_ERRORS_H
#define RVTX_STREAM_ERRORS_H

#include "vantix/error_code.h"
#include "vantix/error_table.h"

#define STREAM_ERR_MISSING_PORT      (-20000) // "port" absent
#define STREAM_ERR_MISSING_CONFIG    (-20001) // connect before a good init
#define STREAM_ERR_BAD_ADDRESS       (-20002) // "address" not a dotted IPv4 address
#define STREAM_ERR_BAD_PORT          (-20003) // "port" not 1..65535
#define STREAM_ERR_SSL_INIT          (-30000) // TLS context, certificate or key
#define STREAM_ERR_SSL_CLOSED        (-30001) // peer's orderly TLS shutdown
#define STREAM_ERR_SSL_WANT_READ     (-30002)
#define STREAM_ERR_SSL_WANT_WRITE    (-30003)
#define STREAM_ERR_SSL_WANT_X509     (-30004)
#define STREAM_ERR_SSL_SYSCALL       (-30005) // EOF or I/O error under TLS
#define STREAM_ERR_SSL_PROTOCOL      (-30006) // handshake or record failure
#define STREAM_ERR_SSL_SESSION       (-30007) // session could not be made
#define STREAM_ERR_BAD_CERT_FORMAT   (-30010)
#define STREAM_ERR_BAD_KEY_FORMAT    (-30011)
#define STREAM_ERR_MISSING_CERT      (-30012)
#define STREAM_ERR_MISSING_ROOT      (-30013)
#define STREAM_ERR_MISSING_KEY       (-30014)
#define STREAM_ERR_BAD_SSL_MODE      (-30015)

// Codes whose texts get the recorded TLS library text appended.
#define STREAM_ERR_SSL_FIRST (-30030)
#define STREAM_ERR_SSL_LAST  (-30000)

// The 61 rows of socket error texts, searched in order (the first row with
// the code wins), ended by a row with a null text.
extern const ErrorEntryA socketErrorMap[];
// A table over socketErrorMap (no parent).
extern const ErrorTable socketErrorTable;

// Text of the first row with code, or "Socket error" when there is none.
// Never null.
const char* StreamError_rowText(int code);
// Whether code is one of the sixteen configuration codes: 14, 22, 36, 98,
// 99, -20000..-20003, -30000, -30010..-30015.
bool StreamError_isConfigError(int code);

// A stream failure: the code and the stream's text for it.
class connection_error_code : public runtime_error_code {
public:
  connection_error_code(int code, const char* text);
  ~connection_error_code() override;
};

// A stream failure caused by the configuration.
class connection_config_error : public connection_error_code {
public:
  connection_config_error(int code, const char* text);
  ~connection_config_error() override;
};

#endif
