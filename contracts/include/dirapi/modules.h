// The server's module manager: modules (shared libraries) loaded by name
// from the server's module folder, their symbols, and the two entry points
// every module of the server exports.
#ifndef DIRAPI_MODULES_H
#define DIRAPI_MODULES_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Exported by a module: called once after loading with the module's own
// handle; 0 keeps the module.
typedef int (*DDSModuleInit)(KEM_ModHandle module);
// Exported by a module: called once before unloading; returns 0.
typedef int (*DDSModuleExit)(void);

// Loads the module `name` ("lib<name>.so" in the module folder; a name that
// holds "/" is taken as a path) on behalf of `caller`; loading it again
// counts. `flags` and `reserved` are kept. 0; -5984 not found or not
// loadable; -5997 for a null name or out pointer.
int LMLoadModule(KEM_ModHandle caller, uint32_t flags, const char* name, uint32_t reserved,
                 KEM_ModHandle* module);
// The address of `symbol` in `module` (null first). 0; -5996 not a loaded
// module; -5983 no such symbol.
int LMResolveName(KEM_ModHandle module, const char* symbol, void** address);
// Undoes one load; the last one closes the module. 0; -5996.
int LMUnloadModuleByHandle(KEM_ModHandle caller, uint32_t flags, KEM_ModHandle module);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
