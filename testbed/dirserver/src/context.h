// Directory contexts: the table of live contexts and what one carries.
#ifndef DIRSERVER_CONTEXT_H
#define DIRSERVER_CONTEXT_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace dirserver {
namespace detail {

struct Context {
  std::mutex lock;                 // one call on the context at a time
  KEM_ModHandle owner = nullptr;
  uint32_t flags = 0;
  uint32_t base = 0;               // entry id of the base, 0 = the tree root
  U16 delims;                      // the base's delimiter set
  uint32_t current = DDS_NO_ID;    // the current entry
  uint32_t connID = 0, taskID = 0;
  bool asServer = false, authenticated = false;
  uint32_t user = DDS_NO_ID;       // the user logged in (DDCLogin), DDS_NO_ID none
  bool connected = false;          // connected to the server (DDCConnectToAddress)
  uint32_t addressType = 0;        // the address it is connected to
  std::vector<uint8_t> address;
  // The locale (DDCSetContextLocale).
  uint32_t codePage = 0, countryID = 0;
  char localNoMap = '?';
  unicode unicodeNoMap = '?';
  // The running list: what it was asked for, the entries found, the next.
  bool listing = false;
  std::string listKey;
  std::vector<uint32_t> listIds;
  size_t listPos = 0;
  // The running read.
  bool reading = false;
  std::string readKey;
  std::vector<dirstore::Value> readValues;
  size_t readPos = 0;
};

// The id a name designates: absolute, or relative to the context's base in
// its delimiter set. 0; -601; -610.
int resolveIn(dirstore::Session& s, const Context& c, const unicode* name, uint32_t* id);

class ContextTable {
 public:
  int create(KEM_ModHandle owner, DDCContext* out);
  int duplicate(DDCContext source, DDCContext* out);
  int free(DDCContext handle);
  std::shared_ptr<Context> get(DDCContext handle);

 private:
  int add(std::shared_ptr<Context> c, DDCContext* out);
  std::mutex lock_;
  std::map<DDCContext, std::shared_ptr<Context>> contexts_;
  DDCContext next_ = 1;
};

// Whether name[i..] matches pattern[k..]: "*" any run, "?" any one unit,
// ASCII letters in either case.
bool matches(const U16& name, size_t i, const U16& pattern, size_t k);

// The DDS_NAME_* form of the context's delimiter set: root first or leaf
// first (absolute, with the leading separator), typed or not.
uint32_t nameFormOf(const Context& c);

// The live context of a handle, or null; *rc says why (-303 no such
// context, -632 no server running).
std::shared_ptr<Context> contextOf(DDCContext handle, int* rc);

}  // namespace detail
}  // namespace dirserver

#endif
