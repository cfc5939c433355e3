// Changes and reads of the directory by name, for tests, dirserverd and
// dirctl: entries given by absolute names (UTF-8, in any form that
// DDSGetLocalEntryID takes, e.g. "\TREE\system\DriverSet"), values as the
// store keeps them (see values.h). Writes made while the server dispatches
// raise their events on the calling thread as DDC calls do. Any thread.
#ifndef DIRSERVER_ADMIN_H
#define DIRSERVER_ADMIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "dirstore/store.h"

namespace dirserver {
namespace admin {

// The server's own entry and its Driver Set (in a new store
// "\TREE\system\server" and "\TREE\system\DriverSet").
std::string serverName();
std::string driverSetName();

// The id of an absolute name. 0; -601; -610.
int resolve(const std::string& name, uint32_t* id);
// The typeless slash name of an entry ("" when there is none).
std::string nameOf(uint32_t id);
// Adds the entry `rdn` of class `className` below `parent`. 0; -601
// parent; -604 class; -606 exists; -610.
int addEntry(const std::string& parent, const std::string& rdn, const std::string& className,
             uint32_t* id = nullptr);
// Removes a leaf entry. 0; -601; -629.
int removeEntry(const std::string& name);
// Gives an entry a new relative name. 0; -601; -606; -610.
int renameEntry(const std::string& name, const std::string& rdn);
// Adds a value (store form) to an attribute, defining the attribute with
// this syntax when it is unknown. 0; -601; -613; -614.
int addValue(const std::string& name, const std::string& attr, uint32_t syntax,
             const dirstore::Bytes& bytes);
// Removes a value. 0; -601; -602; -603.
int removeValue(const std::string& name, const std::string& attr, const dirstore::Bytes& bytes);
// Writes a driver's integration state. 0; -601.
int setDriverState(const std::string& name, uint32_t state);
// A driver's integration state (0 when never written). 0; -601.
int driverState(const std::string& name, uint32_t* state);
// The values of an attribute ("" for all). 0; -601; -603 unknown attribute.
int values(const std::string& name, const std::string& attr, std::vector<dirstore::Value>* out);
// The name of an attribute id ("" when unknown).
std::string attributeName(uint32_t attr);
// The time stamp the subscriber `id` was last updated to (0: never).
uint32_t driverTimestamp(uint32_t id);

}  // namespace admin
}  // namespace dirserver

#endif
