// The DDC calls about a context's session: identity, name form and
// connection information. The six that the Java client's bridge defines
// for itself answer 0 here, so a test sees whose definition was reached.
#include <cstring>

#include "context.h"
#include "dirapi/connection.h"
#include "dirserver/connection.h"

using namespace dirserver::detail;

namespace {

// Records a call on a context and says whether the context is live.
int touch(const char* function, DDCContext context, std::vector<dirserver::Arg> args = {}) {
  // contextOf is called just for the code it leaves in rc. The record it returns is dropped at
  // once and never locked, so a caller that needs the context's fields has to look it up itself.
  int rc = 0;
  contextOf(context, &rc);
  record(function, std::to_string(context), std::move(args));
  return rc;
}

}  // namespace

extern "C" int DDCGetContextIdentity(DDCContext context, int32_t* identity) {
  int rc = touch("DDCGetContextIdentity", context);
  // The output is written only for a live context; otherwise the caller's variable keeps its old
  // value.
  if (rc == 0 && identity != nullptr) *identity = 0;
  return rc;
}

extern "C" int DDCSetContextIdentity(DDCContext context, int32_t identity) {
  // The cast keeps the bit pattern, so an identity of -1 is passed on as 4294967295.
  return touch("DDCSetContextIdentity", context, {numberArg("identity", static_cast<uint32_t>(identity))});
}

extern "C" int DDCContextNameForm(DDCContext context) { return touch("DDCContextNameForm", context); }

// The form is recorded but not stored in the context. nameFormOf reads the context's delims, so
// this call does not change the form that it reports.
extern "C" int DDCSetContextNameForm(DDCContext context, int32_t nameForm) {
  return touch("DDCSetContextNameForm", context, {numberArg("nameForm", static_cast<uint32_t>(nameForm))});
}

extern "C" int DDCVEKLogin(DDCContext context, int32_t methodHandle) {
  return touch("DDCVEKLogin", context, {numberArg("methodHandle", static_cast<uint32_t>(methodHandle))});
}

extern "C" int DDCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection) {
  int rc = touch("DDCGetContextInfo", context);
  // These are fixed zeros. The context's own task and connection numbers come from
  // DCGetContextInfo.
  if (rc == 0 && taskID != nullptr) *taskID = 0;
  if (rc == 0 && connection != nullptr) *connection = 0;
  return rc;
}

extern "C" int DCGetContextInfo(DDCContext context, uint32_t* taskID, uint32_t* connection) {
  int rc = 0;
  auto c = contextOf(context, &rc);
  record("DCGetContextInfo", std::to_string(context),
         {numberArg("taskID?", taskID != nullptr), numberArg("connection?", connection != nullptr)});
  dirserver::Reply scripted;
  // A scripted reply wins over the context's state and is taken before the null check, so a test
  // can script an answer even for a context that does not exist.
  if (takeReply("DCGetContextInfo", &scripted)) {
    replyOut(scripted, 0, taskID, sizeof *taskID);
    replyOut(scripted, 1, connection, sizeof *connection);
    return scripted.code;
  }
  if (c == nullptr) return rc;
  // Both fields are read under one hold of the lock, so they belong to the same moment.
  std::lock_guard<std::mutex> hold(c->lock);
  if (taskID != nullptr) *taskID = c->taskID;
  if (connection != nullptr) *connection = c->connID;
  return 0;
}

// --- contexts ---

namespace {

// Copies a text into a caller's buffer of `room` units; -649 (empty) when
// it does not fit, -641 for no buffer.
int textOut(const U16& text, unicode* out, size_t room) {
  return out == nullptr ? DDS_ERR_INVALID_REQUEST : copyOut(text, out, room);
}

// The context's live record and its lock, or the code why not.
struct Held {
  // The order of c and lock matters. Members are destroyed in reverse, so the mutex is released
  // before the reference to the context that contains it is dropped.
  std::shared_ptr<Context> c;
  std::unique_lock<std::mutex> lock;
  int rc = 0;
  explicit Held(DDCContext context) : c(contextOf(context, &rc)) {
    // The lock lasts as long as the Held, which in most calls below means to the end of the
    // function, store reads included. std::mutex is not recursive, so a thread must not build a
    // second Held on the same context while one is alive.
    if (c != nullptr) lock = std::unique_lock<std::mutex>(c->lock);
  }
};

std::string optionalText(const unicode* t) { return t == nullptr ? "null" : toUtf8(t); }

}  // namespace

namespace dirserver {
namespace detail {

// Turns the delimiter text into name flags. 'R' at the order position selects the slash form and
// 'T' at the typed position adds types, so a text with both gives DDS_NAME_SLASH | DDS_NAME_TYPED.
// A text too short to have a position counts as not having the mark, so an empty one gives the
// untyped leading-dot form. The caller must hold the context's lock.
uint32_t nameFormOf(const Context& c) {
  const bool rootFirst = c.delims.size() > DDS_DELIM_ORDER && c.delims[DDS_DELIM_ORDER] == u'R';
  const bool typed = c.delims.size() > DDS_DELIM_TYPED && c.delims[DDS_DELIM_TYPED] == u'T';
  return (rootFirst ? DDS_NAME_SLASH : DDS_NAME_LEADING_DOT) | (typed ? DDS_NAME_TYPED : 0);
}

}  // namespace detail
}  // namespace dirserver

extern "C" int DDCDuplicateContextEx(uint32_t flags, DDCContext source, DDCContext* context) {
  record("DDCDuplicateContextEx", std::to_string(source) + " flags " + std::to_string(flags),
         {numberArg("flags", flags), numberArg("source", static_cast<uint32_t>(source))});
  Server* srv = server();
  if (srv == nullptr || context == nullptr) return DDS_ERR_SYSTEM_FAILURE;
  // The copy is made first and its flags are replaced afterwards under the new context's own lock,
  // so the caller's flags win over whatever the duplicate started with.
  int rc = srv->contexts->duplicate(source, context);
  if (rc != 0) return rc;
  Held h(*context);
  if (h.c != nullptr) h.c->flags = flags;
  return h.rc;
}

extern "C" int DDCDuplicateContextIdentity(DDCContext source, DDCContext target) {
  record("DDCDuplicateContextIdentity", std::to_string(source) + " -> " + std::to_string(target),
         {numberArg("source", static_cast<uint32_t>(source)), numberArg("target", static_cast<uint32_t>(target))});
  // The user is carried over in a local so that the two locks are never held together. Source and
  // target may be the same context, and two calls copying in opposite directions cannot block each
  // other.
  uint32_t user = DDS_NO_ID;
  {
    Held s(source);
    if (s.c == nullptr) return s.rc;
    user = s.c->user;
  }
  Held t(target);
  if (t.c == nullptr) return t.rc;
  // Only the user is copied; the target keeps its connection and authentication state. A source
  // without a user passes on DDS_NO_ID and so clears the target's user.
  t.c->user = user;
  return 0;
}

extern "C" int DDCGetContextBaseDN(DDCContext context, unicode* baseDN, unicode* delims) {
  record("DDCGetContextBaseDN", std::to_string(context));
  Held h(context);
  if (h.c == nullptr) return h.rc;
  U16 name;
  int rc = server()->store->read([&](dirstore::Session& s) {
    uint32_t base = h.c->base;
    // A base of 0 means the tree root. The root's ID goes into the local variable, so the context
    // itself still holds 0 afterwards.
    if (base == 0 && s.root(&base) != 0) return DDS_ERR_NO_SUCH_ENTRY;
    return nameOf(s, base, nameFormOf(*h.c), &name);
  });
  if (rc == 0) rc = textOut(name, baseDN, DDS_CONTEXT_NAME_UNITS);
  // Both buffers are required, since textOut refuses null. The name is written first, so it may
  // already be filled when the delimiters fail.
  return rc != 0 ? rc : textOut(h.c->delims, delims, DDS_CONTEXT_DELIMS_UNITS);
}

extern "C" int DDCGetContextCompatInfo(DDCContext context, unicode* text, uint32_t* buildNumber) {
  record("DDCGetContextCompatInfo", std::to_string(context));
  Held h(context);
  if (h.c == nullptr) return h.rc;
  // Set before the text is copied, so the caller gets the build number even when the text buffer
  // is refused.
  if (buildNumber != nullptr) *buildNumber = 19;
  return textOut(u"Vantix directory stand-in 1.0", text, DDS_CONTEXT_NAME_UNITS);
}

extern "C" int DDCGetContextLocale(DDCContext context, uint32_t* codePage, uint32_t* countryID, char* localNoMap,
                                   unicode* unicodeNoMap) {
  record("DDCGetContextLocale", std::to_string(context));
  Held h(context);
  if (h.c == nullptr) return h.rc;
  if (codePage != nullptr) *codePage = h.c->codePage;
  if (countryID != nullptr) *countryID = h.c->countryID;
  // Each substitute is returned as a string of one character and a zero, so a buffer that is given
  // must have room for two elements.
  if (localNoMap != nullptr) localNoMap[0] = h.c->localNoMap, localNoMap[1] = 0;
  if (unicodeNoMap != nullptr) unicodeNoMap[0] = h.c->unicodeNoMap, unicodeNoMap[1] = 0;
  return 0;
}

extern "C" int DDCSetContextLocale(DDCContext context, uint32_t codePage, uint32_t countryID, const char* localNoMap,
                                   uint32_t unicodeNoMap) {
  record("DDCSetContextLocale", std::to_string(context),
         {numberArg("codePage", codePage), numberArg("countryID", countryID),
          bytesArg("localNoMap", localNoMap, localNoMap != nullptr ? std::strlen(localNoMap) : 0),
          numberArg("unicodeNoMap", unicodeNoMap)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  h.c->codePage = codePage;
  h.c->countryID = countryID;
  // Just the first character is kept, so "ab" stores 'a'. Null or an empty string leaves the
  // earlier substitute in place.
  if (localNoMap != nullptr && localNoMap[0] != 0) h.c->localNoMap = localNoMap[0];
  // The value is narrowed to one 16-bit unit, so 0x1003F is stored as 0x003F. Unlike the local
  // substitute, a 0 is stored too.
  h.c->unicodeNoMap = static_cast<unicode>(unicodeNoMap);
  return 0;
}

extern "C" int DDCGetContextStreamSize(DDCContext context, uint32_t* size) {
  record("DDCGetContextStreamSize", std::to_string(context));
  dirserver::Reply r;
  // The script is consulted before the context is looked up, so it also answers for a context that
  // is not live.
  if (takeReply("DDCGetContextStreamSize", &r)) {
    replyOut(r, 0, size, sizeof *size);
    return r.code;
  }
  Held h(context);
  if (h.c == nullptr) return h.rc;
  if (size != nullptr) *size = 65536;
  return 0;
}

namespace {

// A name resolved in the context and written in the form `flags`.
int renamed(Held& h, const unicode* source, uint32_t flags, U16* out) {
  if (source == nullptr) return DDS_ERR_ILLEGAL_NAME;
  // The name goes to an entry ID and back to a name, in one read. The result is therefore built
  // from the stored entry and not by editing the caller's text, and a name that does not resolve
  // gives an error instead of a reformatted string.
  return server()->store->read([&](dirstore::Session& s) {
    uint32_t id = 0;
    int r = resolveIn(s, *h.c, source, &id);
    return r != 0 ? r : nameOf(s, id, flags, out);
  });
}

}  // namespace

extern "C" int DDCLocalizeDN(DDCContext context, const unicode* source, unicode* out) {
  record("DDCLocalizeDN", std::to_string(context) + " " + optionalText(source), {textArg("source", source)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  U16 name;
  // The output follows the context's own delimiters, whereas DDCStandardizeDN uses one fixed form
  // for every context.
  int rc = renamed(h, source, nameFormOf(*h.c), &name);
  return rc != 0 ? rc : textOut(name, out, DDS_CONTEXT_NAME_UNITS);
}

extern "C" int DDCStandardizeDN(DDCContext context, const unicode* source, const unicode* treeName, unicode* out) {
  record("DDCStandardizeDN", std::to_string(context) + " " + optionalText(source),
         {textArg("source", source), textArg("treeName", treeName)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  if (treeName != nullptr) {
    U16 tree;
    // The read's result is ignored because the lambda returns 0 in every case. If the root cannot
    // be read, tree stays empty and the caller's tree name is compared with an empty text.
    server()->store->read([&](dirstore::Session& s) {
      uint32_t root = 0;
      dirstore::Entry e;
      if (s.root(&root) == 0 && s.entry(root, &e) == 0) tree = fromUtf8(e.rdn);
      return 0;
    });
    // A tree name that does not match ends the call before the source name is looked at. A null
    // tree name skips the comparison altogether.
    if (!matches(toU16(treeName), 0, tree, 0)) return DDS_ERR_NO_SUCH_ENTRY;
  }
  U16 name;
  // The form is fixed as leading dot with types, whatever the context's delimiters say.
  int rc = renamed(h, source, DDS_NAME_LEADING_DOT | DDS_NAME_TYPED, &name);
  return rc != 0 ? rc : textOut(name, out, DDS_CONTEXT_NAME_UNITS);
}

extern "C" int DDCCloseIteration(DDCContext context, uint32_t iterationHandle, uint32_t verb) {
  record("DDCCloseIteration", std::to_string(context),
         {numberArg("iterationHandle", iterationHandle), numberArg("verb", verb)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  // The verb alone picks which iteration ends; the handle is recorded but not compared with
  // anything. Closing an iteration that is not open also returns 0, and an unknown verb changes
  // nothing.
  if (verb == DDC_VERB_LIST) {
    h.c->listing = false;
  } else if (verb == DDC_VERB_READ) {
    h.c->reading = false;
  } else {
    return DDS_ERR_INVALID_REQUEST;
  }
  return 0;
}

// --- connections ---

namespace {

// Marks the context connected to the server's own address.
int connectToServer(Context& c) {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  // The address is fetched before any field is touched, so a failure leaves the context's earlier
  // connection state as it was. The caller must hold the context's lock.
  int rc = dirserver::admin::serverAddress(&type, &bytes);
  if (rc != 0) return rc;
  c.connected = true;
  c.addressType = type;
  c.address = bytes;
  return 0;
}

}  // namespace

extern "C" int DDCConnectToServerByName(DDCContext context, const unicode* name) {
  record("DDCConnectToServerByName", std::to_string(context) + " " + optionalText(name), {textArg("name", name)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  if (name == nullptr) return DDS_ERR_ILLEGAL_NAME;
  uint32_t id = 0;
  int rc = server()->store->read([&](dirstore::Session& s) { return resolveIn(s, *h.c, name, &id); });
  // This server is the only one that can be reached. A name that finds no entry, or an existing
  // entry such as a user whose ID is not the server's, gives a transport failure. Other resolve
  // errors are passed on unchanged.
  if (rc == DDS_ERR_NO_SUCH_ENTRY || (rc == 0 && id != server()->serverId)) return DDS_ERR_TRANSPORT_FAILURE;
  return rc != 0 ? rc : connectToServer(*h.c);
}

extern "C" int DDCConnectToReferral(DDCContext context, uint32_t flags, const void* referral) {
  // The size is needed for the record as well as for the parsing, so it is worked out before the
  // context is looked up.
  const uint32_t size = referral != nullptr ? SizeOfReferral(referral) : 0;
  record("DDCConnectToReferral", std::to_string(context) + " flags " + std::to_string(flags),
         {numberArg("flags", flags), bytesArg("referral", referral, size)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  if (referral == nullptr) return DDS_ERR_INVALID_REQUEST;
  uint32_t type = 0;
  // This local hides the function server() for the rest of the body.
  std::vector<uint8_t> server;
  int rc = dirserver::admin::serverAddress(&type, &server);
  if (rc != 0) return rc;
  const auto* base = static_cast<const uint8_t*>(referral);
  const uint8_t* cursor = base;
  uint32_t count = 0;
  // A referral is a count followed by that many addresses, each with a type, a length and its
  // bytes. Every read is bounded by base + size.
  WNGetInt32(&cursor, base + size, &count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t t = 0, length = 0;
    const uint8_t* bytes = nullptr;
    // Each address starts on a four-byte boundary counted from the start of the referral. With a
    // 6-byte first address, count, type, length and bytes end at offset 4 + 4 + 4 + 6 = 18, so the
    // next one starts at 20. An address that cannot be read ends the search.
    if (WNGetAlign32(&cursor, base + size, base) != 0 || WNGetInt32(&cursor, base + size, &t) != 0 ||
        WGetData(&cursor, base + size, &length, &bytes) != 0)
      break;
    // Type and bytes must both equal the server's own address. The first match connects, and the
    // addresses after it are not read.
    if (t == type && std::vector<uint8_t>(bytes, bytes + length) == server) return connectToServer(*h.c);
  }
  return DDS_ERR_TRANSPORT_FAILURE;
}

extern "C" int DDCSetDefaultAddress(uint32_t type, uint32_t length, const void* address) {
  // A null address is recorded with length 0, but the call below still gets the length the caller
  // gave.
  record("DDCSetDefaultAddress", std::to_string(type),
         {numberArg("type", type), bytesArg("address", address, address != nullptr ? length : 0)});
  return NCSetDefaultNameServiceAddress(0, type, length, address);
}

extern "C" int DDCTransportTypes(uint32_t max, uint32_t* count, uint32_t* types) {
  record("DDCTransportTypes", std::to_string(max), {numberArg("max", max)});
  dirserver::Reply r;
  if (takeReply("DDCTransportTypes", &r)) {
    replyOut(r, 0, count, sizeof *count);
    replyOut(r, 1, types, max * sizeof(uint32_t));
    return r.code;
  }
  // A null types array is accepted only with max 0, where nothing is written to it. The count
  // tells how many types were stored, so it is 0 for max 0 and otherwise 1.
  if (count == nullptr || (types == nullptr && max != 0)) return DDS_ERR_INVALID_REQUEST;
  *count = max != 0 ? 1 : 0;
  if (max != 0) types[0] = DDC_TRANSPORT_TCP;
  return 0;
}

extern "C" int DDCGetServerName(DDCContext context, unicode* name, uint32_t referralSize, uint32_t* referralLength,
                                void* referral) {
  record("DDCGetServerName", std::to_string(context), {numberArg("referralSize", referralSize)});
  dirserver::Reply r;
  if (takeReply("DDCGetServerName", &r)) {
    // A scripted reply fills the three outputs by position: the name, then the referral, then its
    // length.
    replyOut(r, 0, name, DDS_CONTEXT_NAME_UNITS * sizeof(unicode));
    replyOut(r, 1, referral, referralSize);
    replyOut(r, 2, referralLength, sizeof *referralLength);
    return r.code;
  }
  Held h(context);
  if (h.c == nullptr) return h.rc;
  U16 text;
  int rc = server()->store->read([&](dirstore::Session& s) { return nameOf(s, server()->serverId, DDS_NAME_SLASH, &text); });
  if (rc == 0) rc = textOut(text, name, DDS_CONTEXT_NAME_UNITS);
  // A referral size of 0 asks for the name alone, and then the two referral pointers may be null.
  if (rc != 0 || referralSize == 0) return rc;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if ((rc = dirserver::admin::serverAddress(&type, &bytes)) != 0) return rc;
  if (referral == nullptr || referralLength == nullptr) return DDS_ERR_INVALID_REQUEST;
  auto* base = static_cast<uint8_t*>(referral);
  uint8_t* cursor = base;
  uint8_t* const limit = base + referralSize;
  // Builds a referral with one address: count, type, length, bytes. A 6-byte address needs 4 + 4 +
  // 4 + 6 = 18 bytes. The last test compares the bytes with the room left after the three numbers,
  // so it has to come after them. The name has already been written when this fails.
  if (WNPutInt32(&cursor, limit, 1) != 0 || WNPutInt32(&cursor, limit, type) != 0 ||
      WNPutInt32(&cursor, limit, static_cast<uint32_t>(bytes.size())) != 0 ||
      bytes.size() > static_cast<size_t>(limit - cursor))
    return DDS_ERR_INSUFFICIENT_BUFFER;
  // The cursor is not moved past the bytes; the length is then measured from the finished
  // referral, which must be complete by that point.
  std::memcpy(cursor, bytes.data(), bytes.size());
  *referralLength = SizeOfReferral(base);
  return 0;
}

extern "C" int DDCGetConnectionDN(DDCContext context, uint32_t connection, unicode* out) {
  record("DDCGetConnectionDN", std::to_string(context), {numberArg("connection", connection)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  // Only the context's own connection number is known here, and it has a name only while a user is
  // set.
  if (connection != h.c->connID || h.c->user == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  U16 text;
  int rc = server()->store->read([&](dirstore::Session& s) { return nameOf(s, h.c->user, DDS_NAME_SLASH, &text); });
  return rc != 0 ? rc : textOut(text, out, DDS_CONTEXT_NAME_UNITS);
}

extern "C" int DDCSetReplicaPointer(DDCContext context, uint32_t replicaType, uint32_t replicaNumber,
                                    const void* referral, uint32_t replicaRootID) {
  record("DDCSetReplicaPointer", std::to_string(context),
         {numberArg("replicaType", replicaType), numberArg("replicaNumber", replicaNumber),
          bytesArg("referral", referral, referral != nullptr ? SizeOfReferral(referral) : 0),
          numberArg("replicaRootID", replicaRootID)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  // The replica details are recorded and not stored in the context, so the call has no effect on
  // later ones.
  return referral == nullptr ? DDS_ERR_INVALID_REQUEST : 0;
}

// --- identity ---

extern "C" int DDCAuthenticateConnectionWithKey(DDCContext context, const void* certificate) {
  // The record shows whether a certificate was given, not its contents.
  record("DDCAuthenticateConnectionWithKey", std::to_string(context),
         {numberArg("certificate?", certificate != nullptr)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  h.c->authenticated = true;
  return 0;
}

extern "C" int DDCCheckConsoleOperator(DDCContext context, const unicode* userDN) {
  record("DDCCheckConsoleOperator", std::to_string(context), {textArg("userDN", userDN)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  uint32_t id = 0;
  int rc = userDN == nullptr ? DDS_ERR_ILLEGAL_NAME
                             : server()->store->read([&](dirstore::Session& s) { return resolveIn(s, *h.c, userDN, &id); });
  // A name that does not resolve returns its own error. Otherwise the answer is 0 only when the
  // entry is the context's own user, and DDS_ERR_NO_ACCESS for any other entry.
  return rc != 0 ? rc : id == h.c->user ? 0 : DDS_ERR_NO_ACCESS;
}

extern "C" int DDCChangePassword(DDCContext context, const char* oldPassword, const char* newPassword) {
  record("DDCChangePassword", std::to_string(context),
         {secretArg("oldPassword", oldPassword), secretArg("newPassword", newPassword)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  if (h.c->user == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  if (newPassword == nullptr) return DDS_ERR_INVALID_REQUEST;
  // The old password is checked before the new one is set, so a wrong one changes nothing. The
  // context's lock is held across both steps, which keeps them on the same user.
  int rc = checkUserPassword(h.c->user, oldPassword);
  return rc != 0 ? rc : setPasswordOf(h.c->user, newPassword);
}

extern "C" int DDCGenerateKeyPair(DDCContext context, const char* password) {
  record("DDCGenerateKeyPair", std::to_string(context), {secretArg("password", password)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  return h.c->user == DDS_NO_ID ? DDS_ERR_NO_SUCH_ENTRY : 0;
}

extern "C" int DDCGetContextIdentityName(DDCContext context, unicode* out) {
  record("DDCGetContextIdentityName", std::to_string(context));
  Held h(context);
  if (h.c == nullptr) return h.rc;
  U16 text;
  // A context without a user yields an empty name and success, whereas DDCGetConnectionDN reports
  // that case as an error.
  if (h.c->user != DDS_NO_ID) {
    int rc = server()->store->read([&](dirstore::Session& s) { return nameOf(s, h.c->user, DDS_NAME_SLASH, &text); });
    if (rc != 0) return rc;
  }
  return textOut(text, out, DDS_CONTEXT_NAME_UNITS);
}

extern "C" int DDCGetEffectivePrivileges(DDCContext context, const unicode* trusteeDN, const unicode* attributeName,
                                         uint32_t* privileges) {
  record("DDCGetEffectivePrivileges", std::to_string(context),
         {textArg("trusteeDN", trusteeDN), textArg("attributeName", attributeName)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  uint32_t id = 0;
  int rc = trusteeDN == nullptr
               ? DDS_ERR_ILLEGAL_NAME
               : server()->store->read([&](dirstore::Session& s) { return resolveIn(s, *h.c, trusteeDN, &id); });
  // The trustee still has to resolve for this to be written. The attribute name is recorded and
  // does not affect the answer.
  if (rc == 0 && privileges != nullptr) *privileges = 0x3F;  // no access control: every right
  return rc;
}

extern "C" int DDCLoginAsPublic(DDCContext context) {
  record("DDCLoginAsPublic", std::to_string(context));
  Held h(context);
  if (h.c == nullptr) return h.rc;
  // Only the user is cleared; the connection and authentication fields stay as they are. From here
  // DDCGetContextIdentityName gives an empty name and DDCChangePassword finds no entry.
  h.c->user = DDS_NO_ID;
  return 0;
}

extern "C" int DDCGetPublicKey(DDCContext context, uint32_t size, uint32_t* length, void* key) {
  record("DDCGetPublicKey", std::to_string(context), {numberArg("size", size)});
  dirserver::Reply r;
  if (takeReply("DDCGetPublicKey", &r)) {
    replyOut(r, 0, key, size);
    replyOut(r, 1, length, sizeof *length);
    return r.code;
  }
  Held h(context);
  if (h.c == nullptr) return h.rc;
  static const char kKey[] = "stand-in public key";
  if (length == nullptr || (key == nullptr && size != 0)) return DDS_ERR_INVALID_REQUEST;
  // The size without the terminating zero is 19, so a buffer of 19 bytes is enough. A null key
  // with size 0 passes the test above but stops here, so the copy never gets a null pointer.
  if (sizeof kKey - 1 > size) return DDS_ERR_INSUFFICIENT_BUFFER;
  std::memcpy(key, kKey, sizeof kKey - 1);
  *length = sizeof kKey - 1;
  return 0;
}

extern "C" int DDCSetPublicKey(DDCContext context, const void* certificate) {
  record("DDCSetPublicKey", std::to_string(context), {numberArg("certificate?", certificate != nullptr)});
  Held h(context);
  return h.c == nullptr ? h.rc : 0;
}

extern "C" int DDCVerifyPassword(DDCContext context, const char* password) {
  record("DDCVerifyPassword", std::to_string(context), {secretArg("password", password)});
  Held h(context);
  if (h.c == nullptr) return h.rc;
  // The password is checked against the context's current entry, not its user as in
  // DDCChangePassword.
  if (h.c->current == DDS_NO_ID) return DDS_ERR_NO_SUCH_ENTRY;
  return checkUserPassword(h.c->current, password);
}
