// The directory server's status-log module ("statuslg") as the engine module
// sees it: the names it resolves in the loaded module and the types it calls
// them through. Only "LogStatusData" is required; a module may lack any of
// the other six, which are then left unresolved and never called.
//
// Text arguments are zero-terminated 16-bit text (UTF-16 units), owned by
// the caller and valid only during the call. The module keeps nothing the
// caller passes. Every entry returns 0 on success, nonzero on failure.
//
// Thread safety: the entries may be called from any thread, concurrently.
#ifndef STATUSLG_STATUSLG_H
#define STATUSLG_STATUSLG_H

#ifdef __cplusplus
extern "C" {
#endif

// The name under which the server's module manager loads the module.
#define STATUSLG_MODULE_NAME "statuslg"

// Entry names, as resolved in the loaded module.
#define STATUSLG_LOG_STATUS_DATA              "LogStatusData"
#define STATUSLG_LOG_STATUS_DATA_IN_LINE      "LogStatusDataInLine"
#define STATUSLG_CONFIGURE_MODULE_ELEMENT     "ConfigureModuleElement"
#define STATUSLG_CONFIGURE_CONTROL_ELEMENT    "ConfigureControlElement"
#define STATUSLG_CONFIGURE_CONTROL_ATTRIBUTE  "ConfigureControlAttribute"
#define STATUSLG_CONFIGURE_LOG_DEVICE         "ConfigureLogDevice"
#define STATUSLG_RENAME_MODULE_CONFIG         "RenameModuleConfig"

// Operations of ConfigureModuleElement.
#define STATUSLG_MODULE_CREATE 0
#define STATUSLG_MODULE_DELETE 1

// Logs one status document: `size` bytes at `data` (the engine module sends
// an XML document followed by a zero byte that `size` does not count) on
// log device `device`; `reserved` is 0.
typedef int (*LogStatusData_t)(unsigned device, unsigned reserved, unsigned size, void* data);

// Same arguments as LogStatusData; never called by the engine module.
typedef int (*LogStatusDataInLine_t)(unsigned device, unsigned reserved, unsigned size, void* data);

// Creates (STATUSLG_MODULE_CREATE) or deletes (STATUSLG_MODULE_DELETE) the
// configuration of the module named `moduleName`.
typedef int (*ConfigureModuleElement_t)(int operation, const unsigned short* moduleName);

// Sets control element `elementName` of a module's configuration to `value`.
typedef int (*ConfigureControlElement_t)(const unsigned short* moduleName,
                                         const unsigned short* elementName,
                                         const unsigned short* value);

// Sets attribute `attributeName` of control element `elementName` to `value`.
typedef int (*ConfigureControlAttribute_t)(const unsigned short* moduleName,
                                           const unsigned short* elementName,
                                           const unsigned short* attributeName,
                                           const unsigned short* value);

// Switches log device `deviceName` of a module's configuration on (nonzero
// `flag`) or off (0).
typedef int (*ConfigureLogDevice_t)(const unsigned short* moduleName,
                                    const unsigned short* deviceName, int flag);

// Moves a module's configuration from `oldModuleName` to `newModuleName`.
typedef int (*RenameModuleConfig_t)(const unsigned short* oldModuleName,
                                    const unsigned short* newModuleName);

#ifdef __cplusplus
}
#endif

#endif  // STATUSLG_STATUSLG_H
