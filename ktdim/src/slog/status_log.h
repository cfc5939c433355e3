// Status and error logs of the module. Every report becomes a value of the
// Driver Set's multi-valued attribute "Vantix-StatusLog" (trimmed back to
// half its limit below the limit once it grows past it) and sets
// "Vantix-LastLogTime"; while the server's status-log module "statuslg" is
// loaded, every report is also sent to it as a small XML status document,
// and the module keeps one status-log configuration per driver and for the
// Driver Set.
//
// Threads: reports may come from any thread between
// ResolveStatusLogSymbols and ReleaseStatusLogSymbols (called by the module
// worker); every call into "statuslg" is counted in SLogUseCount, and the
// release waits until none is in progress. Each report uses a directory
// context of its own; trimming the log is serialised.
#ifndef KTDIM_SLOG_STATUS_LOG_H
#define KTDIM_SLOG_STATUS_LOG_H

#include <stdint.h>

#include "dirapi/types.h"
#include "dirapi/value.h"
#include "platform/kem.h"
#include "statuslg/statuslg.h"

#ifdef __cplusplus
extern "C" {
#endif

// The loaded status-log module and its entry points (null when absent).
typedef struct SLOG_Init_t {
  KEM_ModHandle SLOGModHandle;
  LogStatusData_t SLLogStatusData;                      // required
  LogStatusDataInLine_t SLLogStatusDataInLine;          // resolved, never called
  ConfigureModuleElement_t SLConfigureModuleElement;
  ConfigureControlElement_t SLConfigureControlElement;
  ConfigureControlAttribute_t SLConfigureControlAttribute;
  ConfigureLogDevice_t SLConfigureLogDevice;
  RenameModuleConfig_t SLRenameModuleConfig;
} SLOG_Init_t;

extern SLOG_Init_t SLogInit;
// 1 while "statuslg" may be called (atomic).
extern int SLogIsAvailable;
// Calls into "statuslg" in progress (atomic).
extern int SLogUseCount;

// Types of SLModuleConfiguration.
#define SLOG_CONFIG_CREATE 0
#define SLOG_CONFIG_DELETE 1
#define SLOG_CONFIG_RENAME 2

// Bounds of "Vantix-LogLimit".
#define SLOG_LIMIT_MIN 50
#define SLOG_LIMIT_MAX 500

// Loads "statuslg" and resolves its entry points; without "LogStatusData"
// the module is released again (traced) and the log stays unavailable, as
// it does when the module cannot be loaded.
void ResolveStatusLogSymbols(void);
// Makes the log unavailable, waits until no call into it is in progress and
// releases the module.
void ReleaseStatusLogSymbols(void);

// Hands `xmlSize` bytes of `xmlData` to "LogStatusData" on `device` while the
// log is available.
void LogStatusDetail(unsigned device, unsigned xmlSize, void* xmlData);

// Reports an error or a state change: a status-log value on the Driver Set
// and, while "statuslg" is loaded, a status document. `level` and `type` are
// null for plain errors ("Error", no type). Never fails its caller: the
// result is the last internal code.
int LogEngineError(int errorCode, const char* cMessage, const unicode* driverDN, const char* level,
                   const char* type);

// Builds the status document of a report and sends it to "LogStatusData";
// nothing while the log is unavailable or the Driver Set is unknown.
void CreateStatusDocument(const unicode* level, const unicode* type, int errorCode,
                          const char* message, const unicode* objectDN);

// Creates (0, for `entryID`), deletes (1, by `oldDN`, the typed relative
// name "CN=name") or renames (2, from `oldDN` ".CN=old.set..." to the name
// of `entryID`) the status-log configuration of an entry. A module name
// that is empty, or holds "\", "/" or "..", is not configured (traced).
// 0, or the first nonzero result of "statuslg".
int SLModuleConfiguration(int type, uint32_t entryID, const unicode* oldDN);

// "Vantix-LogLimit" of the context's entry within 50..500; 50 when absent or
// unreadable.
int ReadStatusLogLimit(DDCContext context);
// Number of "Vantix-StatusLog" values of the context's entry.
int NumberOfStatusLogValues(DDCContext context);
// Reads every "Vantix-StatusLog" value of the context's entry into 4096-byte
// blocks (each recorded in `valueBufArray`) and sorts them into
// `sortedValueBuffer` by ascending time stamp (equal stamps in reading
// order); both arrays hold `limit` items, and *totalCount says how many
// values were read. 0; -649 when the values or the blocks would exceed
// `limit`; -150 or the read error when a block cannot be had (what was read
// stays recorded for the caller to free).
int ReadStatusLogValues(DDCContext context, int limit, DDCVALUE* sortedValueBuffer,
                        void** valueBufArray, int* totalCount);
// Trims the context entry's status log: reads it with room for `arraySize`
// values; when it cannot be read whole (-649) every value is removed,
// otherwise the oldest (total - limit + limit / 2) values are. A log that
// cannot be read is left alone. 0 or the code that stopped it.
int ResetDriverSetLog(DDCContext context, int arraySize, int limit);
// Copies one value record.
void CopyDDCValue(DDCVALUE* dest, const DDCVALUE* src);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
