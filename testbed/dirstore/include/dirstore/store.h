// The directory store: entries, their attribute values and a change log in
// one SQLite file, for the directory server stand-in and its tools.
//
// - An entry has a 32-bit id, its parent's id (0 for the tree root), a
//   relative name unique among its siblings (compared ignoring ASCII case)
//   and a class id.
// - Classes and attributes are named in the schema, with 32-bit ids; an
//   attribute has a default syntax and may be single-valued.
// - A value belongs to an entry and an attribute, has a syntax (0 to 27)
//   and bytes, and is stamped with seconds and an event number; an entry's
//   attribute never holds the same bytes twice.
// - Every change appends rows to the change log, one transaction number per
//   write; other processes poll it (changesAfter). Each row names the
//   Store object that wrote it (origin).
//
// Names and texts are UTF-8. Functions return 0 or a negative directory
// error code (dirapi/errors.h); a failure of SQLite itself is -632 with the
// text in lastError(). All SQL uses bound parameters.
//
// Thread safety: a Store may be used from any threads; read() and write()
// run their function with the store's lock held, one at a time. A Session
// is only valid inside the function it was passed to. Several Store objects
// (in one or several processes) may open the same file: WAL journal, a busy
// timeout, and writes that take the file's write lock when they begin.
#ifndef DIRSTORE_STORE_H
#define DIRSTORE_STORE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dirstore {

using Bytes = std::vector<uint8_t>;

// One entry.
struct Entry {
  uint32_t id = 0;        // entry id
  uint32_t parent = 0;    // parent's id, 0 for the tree root
  uint32_t classId = 0;   // class id
  std::string rdn;        // relative name (typeless)
  uint32_t created = 0;   // seconds when it was made
  uint32_t modified = 0;  // seconds of its last change
};

// A class or attribute of the schema.
struct SchemaItem {
  uint32_t id = 0;            // its id
  std::string name;           // its name
  uint32_t syntax = 0;        // attributes: default syntax
  bool singleValued = false;  // attributes: one value at most
};

// One attribute value.
struct Value {
  uint32_t entry = 0;    // entry id
  uint32_t attr = 0;     // attribute id
  uint32_t syntax = 0;   // 0 to 27
  Bytes bytes;           // the value
  uint32_t seconds = 0;  // stamp: seconds
  uint16_t event = 0;    // stamp: event number within the second
};

// What a change-log row records.
enum class ChangeKind : int {
  AddEntry = 1,     // entry, parent, classId, newRdn
  RemoveEntry = 2,  // entry, parent, classId, oldRdn
  RenameEntry = 3,  // entry, parent, classId, oldRdn, newRdn
  AddValue = 5,     // entry, attr, syntax, value and its stamp
  RemoveValue = 6,  // entry, attr, syntax, value and its stamp
};

// One change-log row.
struct Change {
  int64_t seq = 0;        // position in the log, increasing
  int64_t txn = 0;        // transaction number, shared by one write's rows
  uint64_t origin = 0;    // the Store object that wrote it
  ChangeKind kind = ChangeKind::AddEntry;
  uint32_t entry = 0;     // entry id
  uint32_t parent = 0;    // its parent at the time
  uint32_t classId = 0;   // its class
  uint32_t attr = 0;      // value changes: attribute id
  uint32_t syntax = 0;    // value changes: syntax
  Bytes value;            // value changes: bytes
  uint32_t seconds = 0;   // value changes: stamp seconds
  uint16_t event = 0;     // value changes: stamp event
  std::string oldRdn;     // remove, rename: the name before
  std::string newRdn;     // add, rename: the name after
  uint32_t time = 0;      // seconds of the write
};

// Operations on an open store inside one read or write. Not thread-safe:
// it belongs to the function it is passed to.
class Session {
 public:
  // Seconds of the running write (0 in reads).
  uint32_t now() const { return now_; }

  // --- schema ---
  // The id of a class or attribute name; -604 / -603 when unknown.
  int classByName(const std::string& name, SchemaItem* out);
  int attributeByName(const std::string& name, SchemaItem* out);
  // By id; -604 / -603 when unknown.
  int classById(uint32_t id, SchemaItem* out);
  int attributeById(uint32_t id, SchemaItem* out);
  // Defines a class or attribute, or returns the existing one's id.
  int defineClass(const std::string& name, uint32_t* id);
  int defineAttribute(const std::string& name, uint32_t syntax, bool singleValued, uint32_t* id);

  // --- entries ---
  // -601 when there is no such entry.
  int entry(uint32_t id, Entry* out);
  // The child of `parent` named `rdn`; -601 when none.
  int child(uint32_t parent, const std::string& rdn, Entry* out);
  // Every child of `parent`, in id order.
  int children(uint32_t parent, std::vector<Entry>* out);
  // One page of a walk over the children of `parent`: the ids of at most
  // `limit` of them above `after`, in id order, in place of *out. The next
  // page starts after the last id of this one; an empty page ends the walk.
  int childIds(uint32_t parent, uint32_t after, uint32_t limit, std::vector<uint32_t>* out);
  // The tree root's id; -601 when the store is empty.
  int root(uint32_t* id);
  // Adds an entry (parent 0: the tree root, of which there is one). -601
  // no such parent; -606 the name is taken (or a root exists); -610 empty
  // name; -604 unknown class.
  int addEntry(uint32_t parent, const std::string& rdn, uint32_t classId, uint32_t* id);
  // Removes a leaf entry and its values. -601; -629 it has children.
  int removeEntry(uint32_t id);
  // Gives an entry a new relative name. -601; -606 taken; -610 empty.
  int renameEntry(uint32_t id, const std::string& rdn);

  // --- values ---
  // Values of an entry, of one attribute or (attr 0) all, in attribute id
  // then stamp order.
  int values(uint32_t entry, uint32_t attr, std::vector<Value>* out);
  // Adds a value stamped now. An equal value: -614, or with `overwrite` it
  // is restamped. A single-valued attribute loses its other value first.
  // -601 no entry; -603 unknown attribute; -613 syntax above 27.
  int addValue(uint32_t entry, uint32_t attr, uint32_t syntax, const Bytes& bytes,
               bool overwrite);
  // Removes the value with these bytes. -602 none.
  int removeValue(uint32_t entry, uint32_t attr, const Bytes& bytes);
  // Removes every value of the attribute. -603 none.
  int clearAttribute(uint32_t entry, uint32_t attr);

  // --- settings ---
  // A stored setting; -601 when unset.
  int setting(const std::string& key, std::string* value);
  int setSetting(const std::string& key, const std::string& value);

  // --- change log ---
  // Up to `limit` rows after `seq`, oldest first.
  int changesAfter(int64_t seq, int limit, std::vector<Change>* out);
  // The last row's position, 0 for an empty log.
  int lastChange(int64_t* seq);

 private:
  friend class Store;
  explicit Session(class Store& store) : store_(store) {}
  sqlite3_stmt* prepare(const char* sql);
  int fail();
  int log(ChangeKind kind, const Entry& e, uint32_t attr, uint32_t syntax, const Bytes* value,
          uint32_t seconds, uint16_t event, const std::string& oldRdn,
          const std::string& newRdn);
  int nextStamp(uint16_t* event);
  int schemaByName(int kind, const std::string& name, SchemaItem* out, int missing);
  int schemaById(int kind, uint32_t id, SchemaItem* out, int missing);
  int define(int kind, const std::string& name, uint32_t syntax, bool single, uint32_t* id);

  Store& store_;
  uint32_t now_ = 0;
  int64_t txn_ = 0;
  std::vector<Change>* written_ = nullptr;
};

// An open store.
class Store {
 public:
  // The path that opens a private store in memory (one connection only).
  static constexpr const char* kMemory = ":memory:";

  // Opens or creates the store at `path`. Null on failure, with the reason
  // in *error when given.
  static std::unique_ptr<Store> open(const std::string& path, std::string* error = nullptr);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs fn with the lock held and no transaction; returns fn's result.
  int read(const std::function<int(Session&)>& fn);
  // Runs fn in one write transaction stamped `now` (seconds): committed when
  // fn returns 0, rolled back otherwise. The rows it logged are appended to
  // *changes (when given) once committed. Returns fn's result, or -632.
  int write(uint32_t now, const std::function<int(Session&)>& fn,
            std::vector<Change>* changes = nullptr);

  // This object's origin number in the change log.
  uint64_t origin() const { return origin_; }
  // The last SQLite error text.
  std::string lastError() const;

 private:
  friend class Session;
  Store() : session_(*this) {}
  int exec(const char* sql);

  sqlite3* db_ = nullptr;
  uint64_t origin_ = 0;
  std::map<const char*, sqlite3_stmt*> statements_;
  std::string error_;
  mutable std::mutex lock_;
  Session session_;
};

}  // namespace dirstore

#endif
