// Changes and reads by name for tests and the tools, through the same store
// writes (and event dispatch) as the DDC calls.
#include "dirserver/admin.h"

#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace dirserver {
namespace admin {
namespace {

using detail::Server;

// Parses the name before touching the store, so a malformed name returns the parser's code and
// leaves *id alone. Taking the caller's session lets a write look up its entry and change it
// within one callback.
int resolveIn(dirstore::Session& s, const std::string& name, uint32_t* id) {
  detail::U16 text = detail::fromUtf8(name);
  detail::ParsedName parsed;
  int rc = detail::parseAbsolute(detail::uc(text.c_str()), &parsed);
  return rc != 0 ? rc : detail::resolve(s, parsed, 0, id);
}

// Without a server the callback never runs, so whatever the caller's lambda would have filled in
// keeps its initial value. The helpers that drop the return code rely on this and start from empty
// results.
int read(const std::function<int(dirstore::Session&)>& fn) {
  Server* srv = detail::server();
  return srv == nullptr ? DDS_ERR_SYSTEM_FAILURE : srv->store->read(fn);
}

// The setting holds an entry id as decimal text, so "17" becomes id 17, which nameOf then turns
// into a name in a second, separate read.
std::string settingName(const char* key) {
  std::string id;
  if (read([&](dirstore::Session& s) { return s.setting(key, &id); }) != 0) return "";
  return nameOf(static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10)));
}

}  // namespace

std::string serverName() { return settingName("server"); }
std::string driverSetName() { return settingName("driverset"); }

int resolve(const std::string& name, uint32_t* id) {
  return read([&](dirstore::Session& s) { return resolveIn(s, name, id); });
}

std::string nameOf(uint32_t id) {
  detail::U16 text;
  read([&](dirstore::Session& s) { return detail::nameOf(s, id, DDS_NAME_SLASH, &text); });
  return detail::toUtf8(text);
}

int addEntry(const std::string& parent, const std::string& rdn, const std::string& className,
             uint32_t* id) {
  uint32_t added = 0;
  // The new id goes to a local first, and *id is set only once the whole write has returned 0; a
  // failed add leaves the caller's variable untouched.
  int rc = detail::writeAndDispatch([&](dirstore::Session& s) {
    uint32_t p = 0;
    dirstore::SchemaItem cls;
    int r = resolveIn(s, parent, &p);
    if (r == 0) r = s.classByName(className, &cls);
    return r != 0 ? r : s.addEntry(p, rdn, cls.id, &added);
  });
  if (rc == 0 && id != nullptr) *id = added;
  return rc;
}

int removeEntry(const std::string& name) {
  return detail::writeAndDispatch([&](dirstore::Session& s) {
    uint32_t id = 0;
    int r = resolveIn(s, name, &id);
    return r != 0 ? r : s.removeEntry(id);
  });
}

int renameEntry(const std::string& name, const std::string& rdn) {
  return detail::writeAndDispatch([&](dirstore::Session& s) {
    uint32_t id = 0;
    int r = resolveIn(s, name, &id);
    return r != 0 ? r : s.renameEntry(id, rdn);
  });
}

int addValue(const std::string& name, const std::string& attr, uint32_t syntax,
             const dirstore::Bytes& bytes) {
  return detail::writeAndDispatch([&](dirstore::Session& s) {
    uint32_t id = 0, a = 0;
    int r = resolveIn(s, name, &id);
    // Runs after the name has resolved, so a bad entry name does not define a new attribute as a
    // side effect.
    if (r == 0) r = s.defineAttribute(attr, syntax, false, &a);
    return r != 0 ? r : s.addValue(id, a, syntax, bytes, false);
  });
}

int removeValue(const std::string& name, const std::string& attr, const dirstore::Bytes& bytes) {
  return detail::writeAndDispatch([&](dirstore::Session& s) {
    uint32_t id = 0;
    dirstore::SchemaItem a;
    int r = resolveIn(s, name, &id);
    // Unlike addValue, this only looks the attribute up: an unknown one ends the call with an
    // error instead of being defined.
    if (r == 0) r = s.attributeByName(attr, &a);
    return r != 0 ? r : s.removeValue(id, a.id, bytes);
  });
}

int setDriverState(const std::string& name, uint32_t state) {
  Server* srv = detail::server();
  // Must come before the lambda, which reads the attribute id from srv.
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  dirstore::Bytes bytes(4);
  std::memcpy(bytes.data(), &state, 4);
  return detail::writeAndDispatch([&](dirstore::Session& s) {
    uint32_t id = 0;
    int r = resolveIn(s, name, &id);
    return r != 0 ? r : s.addValue(id, srv->stateAttr, SYN_INTEGER, bytes, true);
  });
}

int driverState(const std::string& name, uint32_t* state) {
  Server* srv = detail::server();
  if (srv == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  return read([&](dirstore::Session& s) {
    uint32_t id = 0;
    std::vector<dirstore::Value> v;
    int r = resolveIn(s, name, &id);
    if (r == 0) r = s.values(id, srv->stateAttr, &v);
    *state = 0;
    // A missing value, or one that is not exactly 4 bytes long, reads as state 0 with a success
    // code. Since the zero is written first, a failed name lookup also leaves 0 in *state.
    if (r == 0 && !v.empty() && v[0].bytes.size() == 4) std::memcpy(state, v[0].bytes.data(), 4);
    return r;
  });
}

int values(const std::string& name, const std::string& attr, std::vector<dirstore::Value>* out) {
  return read([&](dirstore::Session& s) {
    uint32_t id = 0;
    dirstore::SchemaItem a;
    int r = resolveIn(s, name, &id);
    if (r == 0 && !attr.empty()) r = s.attributeByName(attr, &a);
    // An empty attribute name skips the schema lookup and passes id 0, which selects the values of
    // all attributes.
    return r != 0 ? r : s.values(id, attr.empty() ? 0 : a.id, out);
  });
}

std::string attributeName(uint32_t attr) {
  dirstore::SchemaItem a;
  read([&](dirstore::Session& s) { return s.attributeById(attr, &a); });
  return a.name;
}

uint32_t driverTimestamp(uint32_t id) {
  std::string v;
  read([&](dirstore::Session& s) { return s.setting(detail::timestampKey(id), &v); });
  // An unset stamp leaves the text empty, which strtoul turns into 0, the "never" answer; a failed
  // read looks the same to the caller.
  return static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
}

}  // namespace admin
}  // namespace dirserver
