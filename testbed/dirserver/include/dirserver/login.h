// User passwords of the directory stand-in, for tests, dirctl and the demo.
// A password is kept only as a salted hash (PBKDF2-HMAC-SHA256 with a
// random salt per setting) in the store's settings, never as an attribute:
// no read, event or cache record hands it out, and nothing turns it back
// into the password. DDCLogin (dirapi/login.h) checks against it. Any
// thread, while the server runs.
#ifndef DIRSERVER_LOGIN_H
#define DIRSERVER_LOGIN_H

#include <string>

namespace dirserver {
namespace admin {

// Sets the password of the entry `name` (an absolute name, as admin.h takes
// them), replacing the one it had. 0; -601; -610; -632 when the hash could
// not be made or stored.
int setUserPassword(const std::string& name, const std::string& password);
// Removes the entry's password: no login as it succeeds any more. 0; -601;
// -610.
int clearUserPassword(const std::string& name);

}  // namespace admin
}  // namespace dirserver

#endif
