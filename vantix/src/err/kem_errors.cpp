// Texts of the platform error codes. Constant-initialised: the table exists
// before any code of the process runs and needs no tear-down.
#include "vantix/error_table.h"

const ErrorEntryA kemErrorMap[] = {
    {-5999, "KEM memory allocation failure"},
    {-5998, "KEM error insufficient buffer"},
    {-5997, "KEM error invalid parameter"},
    {-5996, "KEM error invalid handle"},
    {-5995, "KEM error end-of-stream"},
    {-5994, "KEM error wait timeout"},
    {-5993, "KEM error object not found"},
    {-5992, "KEM error already exists"},
    {-5991, "KEM error no access"},
    {-5990, "KEM error too many handles"},
    {-5989, "KEM error system not initialized"},
    {-5988, "KEM error invalid module"},
    {-5987, "KEM error name too long"},
    {-5986, "KEM error thread still active"},
    {-5985, "KEM error too many posts"},
    {-5984, "KEM error module not found"},
    {-5983, "KEM error no such entry point"},
    {-5981, "KEM error system failure"},
    {-5980, "KEM error not implemented"},
    {0, nullptr},
};

const ErrorTable kemErrorTable(kemErrorMap, nullptr);
