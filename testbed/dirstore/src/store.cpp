// The directory store over SQLite. Statements are prepared once per store
// and reset after each use; every value reaches SQLite as a bound parameter.
#include "dirstore/store.h"

#include <sqlite3.h>
#include <sys/random.h>

#include <cstring>

#include "dirapi/errors.h"

namespace dirstore {
namespace {

// Both kinds share the schema_items table and its id sequence, so an id is either a class or an
// attribute, and looking it up as the other kind finds nothing. The numbers are stored on disk, so
// existing stores depend on them.
constexpr int kClass = 1;
constexpr int kAttribute = 2;
constexpr int kBusyTimeoutMs = 10000;
constexpr uint32_t kLastSyntax = 27;

// Runs on every open. IF NOT EXISTS leaves present tables alone, so editing a column here does not
// alter stores already on disk. The UNIQUE constraints enforce sibling names and distinct values
// even against other processes. AUTOINCREMENT keeps a seq from being reused, which pollers rely
// on; entry ids lack it, so SQLite may hand out the highest id again once its entry is removed.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS settings("
    "  key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS schema_items("
    "  id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    "  syntax INTEGER NOT NULL, single INTEGER NOT NULL, UNIQUE(kind, name));"
    "CREATE TABLE IF NOT EXISTS entries("
    "  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, rdn TEXT NOT NULL COLLATE NOCASE,"
    "  class INTEGER NOT NULL, created INTEGER NOT NULL, modified INTEGER NOT NULL,"
    "  UNIQUE(parent, rdn));"
    // Children by parent in id order: the paged walk reads a page per step.
    "CREATE INDEX IF NOT EXISTS entries_by_parent ON entries(parent);"
    "CREATE TABLE IF NOT EXISTS attr_values("
    "  entry INTEGER NOT NULL, attr INTEGER NOT NULL, syntax INTEGER NOT NULL,"
    "  value BLOB NOT NULL, seconds INTEGER NOT NULL, event INTEGER NOT NULL,"
    "  UNIQUE(entry, attr, value));"
    "CREATE TABLE IF NOT EXISTS changes("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT, txn INTEGER NOT NULL, origin INTEGER NOT NULL,"
    "  kind INTEGER NOT NULL, entry INTEGER NOT NULL, parent INTEGER NOT NULL,"
    "  class INTEGER NOT NULL, attr INTEGER NOT NULL, syntax INTEGER NOT NULL,"
    "  value BLOB, seconds INTEGER NOT NULL, event INTEGER NOT NULL,"
    "  old_rdn TEXT NOT NULL, new_rdn TEXT NOT NULL, time INTEGER NOT NULL);";

// A prepared statement in use: reset and unbound when the scope ends.
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  // The statement is borrowed from the store's cache, so it is reset rather than finalized. The
  // reset also ends any read still open on it, which a SELECT stopped after its first row would
  // otherwise keep.
  ~Stmt() {
    if (s_ != nullptr) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return s_ != nullptr; }
  // The first bind error sticks and later binds are skipped, so a whole chain is checked once,
  // through the result of step().
  Stmt& bind(int i, int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive the call.
  Stmt& bind(int i, const std::string& v) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Given a null pointer SQLite would bind NULL, which the NOT NULL value column refuses and
  // "value = ?" never matches, so empty values could be neither stored nor found.
  Stmt& bind(int i, const Bytes& v) {
    // A zero-length blob still binds as a blob, never as NULL.
    static const uint8_t none = 0;
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_blob(s_, i, v.empty() ? &none : v.data(), static_cast<int>(v.size()),
                              SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error (also a failed bind).
  int step() { return rc_ != SQLITE_OK ? rc_ : sqlite3_step(s_); }

  int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  uint32_t u32(int c) const { return static_cast<uint32_t>(sqlite3_column_int64(s_, c)); }
  std::string text(int c) const {
    const unsigned char* t = sqlite3_column_text(s_, c);
    return t == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(t),
                                      static_cast<size_t>(sqlite3_column_bytes(s_, c)));
  }
  // SQLite returns a null pointer for a zero-length blob, so an empty value comes back as empty
  // Bytes. The length is asked for after the pointer, as any conversion happens in that first
  // call.
  Bytes blob(int c) const {
    const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(s_, c));
    int n = sqlite3_column_bytes(s_, c);
    return b == nullptr ? Bytes() : Bytes(b, b + n);
  }

 private:
  sqlite3_stmt* s_;
  int rc_ = SQLITE_OK;
};

// The low byte is the primary code; extended codes add detail above it. For example a unique
// violation may arrive as 2067, and 2067 & 0xFF is 19, SQLITE_CONSTRAINT.
bool isConstraint(int rc) { return (rc & 0xFF) == SQLITE_CONSTRAINT; }

// Columns are read by position, so this must stay in step with ENTRY_COLUMNS.
Entry readEntry(const Stmt& s) {
  Entry e;
  e.id = s.u32(0);
  e.parent = s.u32(1);
  e.rdn = s.text(2);
  e.classId = s.u32(3);
  e.created = s.u32(4);
  e.modified = s.u32(5);
  return e;
}

#define ENTRY_COLUMNS "id, parent, rdn, class, created, modified"

SchemaItem readSchemaItem(const Stmt& s) {
  SchemaItem item;
  item.id = s.u32(0);
  item.name = s.text(1);
  item.syntax = s.u32(2);
  item.singleValued = s.i64(3) != 0;
  return item;
}

Value readValue(const Stmt& s) {
  Value v;
  v.entry = s.u32(0);
  v.attr = s.u32(1);
  v.syntax = s.u32(2);
  v.bytes = s.blob(3);
  v.seconds = s.u32(4);
  v.event = static_cast<uint16_t>(s.u32(5));
  return v;
}

// The positions follow the SELECT list in changesAfter(); a column added there in the middle
// shifts everything after it here.
Change readChange(const Stmt& s) {
  Change c;
  c.seq = s.i64(0);
  c.txn = s.i64(1);
  c.origin = static_cast<uint64_t>(s.i64(2));
  c.kind = static_cast<ChangeKind>(s.i64(3));
  c.entry = s.u32(4);
  c.parent = s.u32(5);
  c.classId = s.u32(6);
  c.attr = s.u32(7);
  c.syntax = s.u32(8);
  c.value = s.blob(9);
  c.seconds = s.u32(10);
  c.event = static_cast<uint16_t>(s.u32(11));
  c.oldRdn = s.text(12);
  c.newRdn = s.text(13);
  c.time = s.u32(14);
  return c;
}

// Steps through every row, reading each with `read` into *out; SQLITE_DONE
// once all are read, else the failing step's code.
template <typename T>
int readRows(Stmt& s, T (*read)(const Stmt&), std::vector<T>* out) {
  // Rows are appended without clearing *out, and those read before a failure stay in it.
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out->push_back(read(s));
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Session

sqlite3_stmt* Session::prepare(const char* sql) {
  // The cache is keyed by the pointer, not the text, so sql must be a string literal or something
  // else that lives unchanged as long as the store. Two live Stmt objects from the same call site
  // would share one statement and disturb each other, so finish one use before starting the next.
  auto it = store_.statements_.find(sql);
  if (it != store_.statements_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(store_.db_, sql, -1, &s, nullptr) != SQLITE_OK) {
    store_.error_ = sqlite3_errmsg(store_.db_);
    return nullptr;
  }
  store_.statements_[sql] = s;
  return s;
}

// Call this straight after the failing SQLite call, since the next call on the connection replaces
// its error text. A failed prepare() has already saved its text, so callers then return the code
// directly.
int Session::fail() {
  store_.error_ = sqlite3_errmsg(store_.db_);
  return DDS_ERR_SYSTEM_FAILURE;
}

// The name column is NOCASE, so the match ignores ASCII case. `missing` is what the caller wants
// returned for no row; *out is then left alone.
int Session::schemaByName(int kind, const std::string& name, SchemaItem* out, int missing) {
  Stmt s(prepare("SELECT id, name, syntax, single FROM schema_items WHERE kind = ? AND name = ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  int rc = s.bind(1, kind).bind(2, name).step();
  if (rc == SQLITE_DONE) return missing;
  if (rc != SQLITE_ROW) return fail();
  *out = readSchemaItem(s);
  return 0;
}

int Session::schemaById(int kind, uint32_t id, SchemaItem* out, int missing) {
  Stmt s(prepare("SELECT id, name, syntax, single FROM schema_items WHERE kind = ? AND id = ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  int rc = s.bind(1, kind).bind(2, id).step();
  if (rc == SQLITE_DONE) return missing;
  if (rc != SQLITE_ROW) return fail();
  *out = readSchemaItem(s);
  return 0;
}

int Session::classByName(const std::string& name, SchemaItem* out) {
  return schemaByName(kClass, name, out, DDS_ERR_NO_SUCH_CLASS);
}
int Session::attributeByName(const std::string& name, SchemaItem* out) {
  return schemaByName(kAttribute, name, out, DDS_ERR_NO_SUCH_ATTRIBUTE);
}
int Session::classById(uint32_t id, SchemaItem* out) {
  return schemaById(kClass, id, out, DDS_ERR_NO_SUCH_CLASS);
}
int Session::attributeById(uint32_t id, SchemaItem* out) {
  return schemaById(kAttribute, id, out, DDS_ERR_NO_SUCH_ATTRIBUTE);
}

// An existing item wins: its id is returned and the syntax and single-value flag passed in are
// ignored, even where they differ from the stored ones.
int Session::define(int kind, const std::string& name, uint32_t syntax, bool single,
                    uint32_t* id) {
  if (name.empty()) return DDS_ERR_ILLEGAL_NAME;
  if (syntax > kLastSyntax) return DDS_ERR_SYNTAX_VIOLATION;
  SchemaItem item;
  // 1 stands for "not found" here because real errors are negative, so the three outcomes stay
  // apart: 0 found, 1 insert it, below 0 give up.
  int rc = schemaByName(kind, name, &item, 1);
  if (rc == 0) {
    *id = item.id;
    return 0;
  }
  if (rc < 0) return rc;
  Stmt s(prepare("INSERT INTO schema_items(kind, name, syntax, single) VALUES(?, ?, ?, ?)"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  if (s.bind(1, kind).bind(2, name).bind(3, syntax).bind(4, single ? 1 : 0).step() != SQLITE_DONE)
    return fail();
  *id = static_cast<uint32_t>(sqlite3_last_insert_rowid(store_.db_));
  return 0;
}

int Session::defineClass(const std::string& name, uint32_t* id) {
  return define(kClass, name, 0, false, id);
}
int Session::defineAttribute(const std::string& name, uint32_t syntax, bool singleValued,
                             uint32_t* id) {
  return define(kAttribute, name, syntax, singleValued, id);
}

int Session::entry(uint32_t id, Entry* out) {
  Stmt s(prepare("SELECT " ENTRY_COLUMNS " FROM entries WHERE id = ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  int rc = s.bind(1, id).step();
  if (rc == SQLITE_DONE) return DDS_ERR_NO_SUCH_ENTRY;
  if (rc != SQLITE_ROW) return fail();
  *out = readEntry(s);
  return 0;
}

// The comparison uses the column's NOCASE collation: "Sales" finds "SALES", but letters outside
// ASCII must match exactly.
int Session::child(uint32_t parent, const std::string& rdn, Entry* out) {
  Stmt s(prepare("SELECT " ENTRY_COLUMNS " FROM entries WHERE parent = ? AND rdn = ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  int rc = s.bind(1, parent).bind(2, rdn).step();
  if (rc == SQLITE_DONE) return DDS_ERR_NO_SUCH_ENTRY;
  if (rc != SQLITE_ROW) return fail();
  *out = readEntry(s);
  return 0;
}

// Appends to *out, unlike childIds(). An unknown parent gives no rows and returns 0, just like a
// leaf.
int Session::children(uint32_t parent, std::vector<Entry>* out) {
  Stmt s(prepare("SELECT " ENTRY_COLUMNS " FROM entries WHERE parent = ? ORDER BY id"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  s.bind(1, parent);
  return readRows(s, readEntry, out) == SQLITE_DONE ? 0 : fail();
}

// Paging by last id rather than by offset means removals between pages do not make the walk skip
// children. With children 3, 5 and 9 and limit 2, after 0 gives 3 and 5, after 5 gives 9, and
// after 9 gives the empty page. A limit of 0 also gives an empty page, which looks like the end.
int Session::childIds(uint32_t parent, uint32_t after, uint32_t limit, std::vector<uint32_t>* out) {
  out->clear();
  Stmt s(prepare("SELECT id FROM entries WHERE parent = ? AND id > ? ORDER BY id LIMIT ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  s.bind(1, parent).bind(2, after).bind(3, limit);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out->push_back(s.u32(0));
  return rc == SQLITE_DONE ? 0 : fail();
}

// At most one row is expected, because addEntry() refuses a second entry with parent 0.
int Session::root(uint32_t* id) {
  Stmt s(prepare("SELECT id FROM entries WHERE parent = 0"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  int rc = s.step();
  if (rc == SQLITE_DONE) return DDS_ERR_NO_SUCH_ENTRY;
  if (rc != SQLITE_ROW) return fail();
  *id = s.u32(0);
  return 0;
}

// Each entry or value change ends with this call, inside the same transaction as the change, so
// the log and the data commit or roll back together. Only the id, parent and class are taken from
// `e`; names come in separately because a rename needs both.
int Session::log(ChangeKind kind, const Entry& e, uint32_t attr, uint32_t syntax,
                 const Bytes* value, uint32_t seconds, uint16_t event,
                 const std::string& oldRdn, const std::string& newRdn) {
  Stmt s(prepare(
      "INSERT INTO changes(txn, origin, kind, entry, parent, class, attr, syntax, value,"
      " seconds, event, old_rdn, new_rdn, time) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  static const Bytes none;
  s.bind(1, txn_)
      .bind(2, static_cast<int64_t>(store_.origin_))
      .bind(3, static_cast<int>(kind))
      .bind(4, e.id)
      .bind(5, e.parent)
      .bind(6, e.classId)
      .bind(7, attr)
      .bind(8, syntax)
      .bind(9, value != nullptr ? *value : none)
      .bind(10, seconds)
      .bind(11, event)
      .bind(12, oldRdn)
      .bind(13, newRdn)
      .bind(14, now_);
  if (s.step() != SQLITE_DONE) return fail();
  // Set only while write() runs. The copy saves reading the rows back, and its seq must be fetched
  // before any further insert on the connection.
  if (written_ != nullptr) {
    Change c;
    c.seq = sqlite3_last_insert_rowid(store_.db_);
    c.txn = txn_;
    c.origin = store_.origin_;
    c.kind = kind;
    c.entry = e.id;
    c.parent = e.parent;
    c.classId = e.classId;
    c.attr = attr;
    c.syntax = syntax;
    if (value != nullptr) c.value = *value;
    c.seconds = seconds;
    c.event = event;
    c.oldRdn = oldRdn;
    c.newRdn = newRdn;
    c.time = now_;
    written_->push_back(std::move(c));
  }
  return 0;
}

// The checks run before the insert because the tables declare no foreign keys: SQLite itself would
// accept an unknown parent or class.
int Session::addEntry(uint32_t parent, const std::string& rdn, uint32_t classId, uint32_t* id) {
  if (rdn.empty()) return DDS_ERR_ILLEGAL_NAME;
  SchemaItem cls;
  int rc = classById(classId, &cls);
  if (rc != 0) return rc;
  Entry e;
  // UNIQUE(parent, rdn) would allow two roots with different names, so a second root is refused
  // here. Parent 0 cannot clash with a real entry, as SQLite assigns ids from 1 upwards.
  if (parent == 0) {
    uint32_t existing = 0;
    rc = root(&existing);
    if (rc == 0) return DDS_ERR_ENTRY_EXISTS;
    if (rc != DDS_ERR_NO_SUCH_ENTRY) return rc;
  } else if ((rc = entry(parent, &e)) != 0) {
    return rc;
  }
  Stmt s(prepare(
      "INSERT INTO entries(parent, rdn, class, created, modified) VALUES(?, ?, ?, ?, ?)"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  rc = s.bind(1, parent).bind(2, rdn).bind(3, classId).bind(4, now_).bind(5, now_).step();
  // The sibling's name is taken, compared ignoring ASCII case. SQLite undoes just this statement,
  // so the surrounding transaction can go on.
  if (isConstraint(rc)) return DDS_ERR_ENTRY_EXISTS;
  if (rc != SQLITE_DONE) return fail();
  Entry added;
  // Read before log(), whose own insert would replace the last row id.
  added.id = static_cast<uint32_t>(sqlite3_last_insert_rowid(store_.db_));
  added.parent = parent;
  added.classId = classId;
  added.rdn = rdn;
  *id = added.id;
  return log(ChangeKind::AddEntry, added, 0, 0, nullptr, 0, 0, "", rdn);
}

// The entry is read first because the log row needs its parent, class and name after the row is
// gone. Each inner scope resets its statement before the next step.
int Session::removeEntry(uint32_t id) {
  Entry e;
  int rc = entry(id, &e);
  if (rc != 0) return rc;
  {
    Stmt s(prepare("SELECT 1 FROM entries WHERE parent = ? LIMIT 1"));
    if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
    rc = s.bind(1, id).step();
    if (rc == SQLITE_ROW) return DDS_ERR_NOT_LEAF;
    if (rc != SQLITE_DONE) return fail();
  }
  {
    // Values go with the entry; left behind, they would turn up on a later entry given the same
    // id. They get no RemoveValue rows, so a log reader must take RemoveEntry to cover them.
    Stmt s(prepare("DELETE FROM attr_values WHERE entry = ?"));
    if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
    if (s.bind(1, id).step() != SQLITE_DONE) return fail();
  }
  {
    Stmt s(prepare("DELETE FROM entries WHERE id = ?"));
    if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
    if (s.bind(1, id).step() != SQLITE_DONE) return fail();
  }
  return log(ChangeKind::RemoveEntry, e, 0, 0, nullptr, 0, 0, e.rdn, "");
}

int Session::renameEntry(uint32_t id, const std::string& rdn) {
  if (rdn.empty()) return DDS_ERR_ILLEGAL_NAME;
  Entry e;
  int rc = entry(id, &e);
  if (rc != 0) return rc;
  Stmt s(prepare("UPDATE entries SET rdn = ?, modified = ? WHERE id = ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  // An entry does not conflict with itself, so changing only the case of its name works. Renaming
  // to the identical name also succeeds, and still updates `modified` and logs a row.
  rc = s.bind(1, rdn).bind(2, now_).bind(3, id).step();
  if (isConstraint(rc)) return DDS_ERR_ENTRY_EXISTS;
  if (rc != SQLITE_DONE) return fail();
  return log(ChangeKind::RenameEntry, e, 0, 0, nullptr, 0, 0, e.rdn, rdn);
}

// Attribute 0 switches the filter off through "?2 = 0". Equal stamps fall back to rowid order. An
// entry that does not exist gives no rows and 0, not -601.
int Session::values(uint32_t entryId, uint32_t attr, std::vector<Value>* out) {
  Stmt s(prepare(
      "SELECT entry, attr, syntax, value, seconds, event FROM attr_values"
      " WHERE entry = ?1 AND (?2 = 0 OR attr = ?2) ORDER BY attr, seconds, event, rowid"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  s.bind(1, entryId).bind(2, attr);
  return readRows(s, readValue, out) == SQLITE_DONE ? 0 : fail();
}

// Event numbers count the values stamped within one second of the store.
int Session::nextStamp(uint16_t* event) {
  // The last stamp is kept in the settings table as "seconds#event", so all Store objects on the
  // file share one counter, and a rolled-back write gives its numbers back.
  std::string last;
  uint32_t lastSeconds = 0;
  uint32_t lastEvent = 0;
  int rc = setting("stamp", &last);
  if (rc == 0) {
    size_t hash = last.find('#');
    if (hash != std::string::npos) {
      lastSeconds = static_cast<uint32_t>(std::strtoul(last.c_str(), nullptr, 10));
      lastEvent = static_cast<uint32_t>(std::strtoul(last.c_str() + hash + 1, nullptr, 10));
    }
  } else if (rc != DDS_ERR_NO_SUCH_ENTRY) {
    return rc;
  }
  // With "100#7" stored, a value stamped at second 100 gets event 8 and "100#8" is saved; at
  // second 101 it gets event 1. The range is 1 to 65535, so 0 is not handed out.
  uint32_t next = (lastSeconds == now_ && lastEvent < 0xFFFF) ? lastEvent + 1 : 1;
  *event = static_cast<uint16_t>(next);
  return setSetting("stamp", std::to_string(now_) + "#" + std::to_string(next));
}

// Replacing is a removal followed by an insert, and both are logged in the same transaction. If a
// single-valued attribute holds A and B is added, the log gets RemoveValue A with its old stamp,
// then AddValue B with the new one.
int Session::addValue(uint32_t entryId, uint32_t attr, uint32_t syntax, const Bytes& bytes,
                      bool overwrite) {
  if (syntax > kLastSyntax) return DDS_ERR_SYNTAX_VIOLATION;
  Entry e;
  int rc = entry(entryId, &e);
  if (rc != 0) return rc;
  SchemaItem a;
  if ((rc = attributeById(attr, &a)) != 0) return rc;
  std::vector<Value> existing;
  if ((rc = values(entryId, attr, &existing)) != 0) return rc;
  bool equalExists = false;
  for (const Value& v : existing) {
    // Equality is by bytes alone, so the same bytes under another syntax count as the same value.
    if (v.bytes == bytes) {
      equalExists = true;
    } else if (a.singleValued && (rc = removeValue(entryId, attr, v.bytes)) != 0) {
      return rc;
    }
  }
  if (equalExists && !overwrite) return DDS_ERR_DUPLICATE_VALUE;
  // Restamping deletes and reinserts the row, so the value also takes on the syntax passed in.
  if (equalExists && (rc = removeValue(entryId, attr, bytes)) != 0) return rc;
  uint16_t event = 0;
  if ((rc = nextStamp(&event)) != 0) return rc;
  Stmt s(prepare(
      "INSERT INTO attr_values(entry, attr, syntax, value, seconds, event)"
      " VALUES(?, ?, ?, ?, ?, ?)"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  rc = s.bind(1, entryId).bind(2, attr).bind(3, syntax).bind(4, bytes).bind(5, now_).bind(6, event)
           .step();
  if (isConstraint(rc)) return DDS_ERR_DUPLICATE_VALUE;
  if (rc != SQLITE_DONE) return fail();
  return log(ChangeKind::AddValue, e, attr, syntax, &bytes, now_, event, "", "");
}

// Checking the entry first separates -601 from -602. The row's syntax and stamp are read before
// the delete so that the log records the value as it was.
int Session::removeValue(uint32_t entryId, uint32_t attr, const Bytes& bytes) {
  Entry e;
  int rc = entry(entryId, &e);
  if (rc != 0) return rc;
  Value v;
  {
    Stmt s(prepare(
        "SELECT syntax, seconds, event FROM attr_values WHERE entry = ? AND attr = ? AND value = ?"));
    if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
    rc = s.bind(1, entryId).bind(2, attr).bind(3, bytes).step();
    if (rc == SQLITE_DONE) return DDS_ERR_NO_SUCH_VALUE;
    if (rc != SQLITE_ROW) return fail();
    v.syntax = s.u32(0);
    v.seconds = s.u32(1);
    v.event = static_cast<uint16_t>(s.u32(2));
  }
  Stmt s(prepare("DELETE FROM attr_values WHERE entry = ? AND attr = ? AND value = ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  if (s.bind(1, entryId).bind(2, attr).bind(3, bytes).step() != SQLITE_DONE) return fail();
  return log(ChangeKind::RemoveValue, e, attr, v.syntax, &bytes, v.seconds, v.event, "", "");
}

// Values are removed one by one through removeValue(), giving each its own log row. If one fails,
// earlier removals stand until the write is rolled back, so the caller must pass the error on.
int Session::clearAttribute(uint32_t entryId, uint32_t attr) {
  std::vector<Value> existing;
  int rc = values(entryId, attr, &existing);
  if (rc != 0) return rc;
  // values() does not tell a missing entry from an unused attribute, so the entry is looked up to
  // choose the code.
  if (existing.empty()) {
    Entry e;
    rc = entry(entryId, &e);
    return rc != 0 ? rc : DDS_ERR_NO_SUCH_ATTRIBUTE;
  }
  for (const Value& v : existing)
    if ((rc = removeValue(entryId, attr, v.bytes)) != 0) return rc;
  return 0;
}

int Session::setting(const std::string& key, std::string* value) {
  Stmt s(prepare("SELECT value FROM settings WHERE key = ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  int rc = s.bind(1, key).step();
  if (rc == SQLITE_DONE) return DDS_ERR_NO_SUCH_ENTRY;
  if (rc != SQLITE_ROW) return fail();
  *value = s.text(0);
  return 0;
}

// Inserts or replaces in one statement. The key "stamp" belongs to nextStamp(); writing it from
// elsewhere would disturb event numbering. Settings are not logged, so pollers do not see them
// change.
int Session::setSetting(const std::string& key, const std::string& value) {
  Stmt s(prepare(
      "INSERT INTO settings(key, value) VALUES(?, ?)"
      " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  return s.bind(1, key).bind(2, value).step() == SQLITE_DONE ? 0 : fail();
}

// Rows are appended to *out. To continue, pass the seq of the last row received; SQLite treats a
// negative limit as no limit.
int Session::changesAfter(int64_t seq, int limit, std::vector<Change>* out) {
  Stmt s(prepare(
      "SELECT seq, txn, origin, kind, entry, parent, class, attr, syntax, value, seconds, event,"
      " old_rdn, new_rdn, time FROM changes WHERE seq > ? ORDER BY seq LIMIT ?"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  s.bind(1, seq).bind(2, limit);
  return readRows(s, readChange, out) == SQLITE_DONE ? 0 : fail();
}

// The aggregate yields one row even for an empty log, so anything but SQLITE_ROW is an error.
int Session::lastChange(int64_t* seq) {
  Stmt s(prepare("SELECT COALESCE(MAX(seq), 0) FROM changes"));
  if (!s.ok()) return DDS_ERR_SYSTEM_FAILURE;
  if (s.step() != SQLITE_ROW) return fail();
  *seq = s.i64(0);
  return 0;
}

// ---------------------------------------------------------------------------
// Store

std::unique_ptr<Store> Store::open(const std::string& path, std::string* error) {
  std::unique_ptr<Store> store(new Store());
  auto failWith = [&](const std::string& why) -> std::unique_ptr<Store> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  // NOMUTEX turns off SQLite's own connection locking; the store's lock_ must therefore cover each
  // use of db_ once the store is shared.
  int rc = sqlite3_open_v2(path.c_str(), &store->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // SQLite usually supplies a handle even when opening fails. It carries the error text, and the
  // Store's destructor closes it.
  if (rc != SQLITE_OK)
    return failWith(store->db_ != nullptr ? sqlite3_errmsg(store->db_) : sqlite3_errstr(rc));
  // Set before the first statements, since switching the journal mode and creating tables can
  // already meet another process's lock.
  sqlite3_busy_timeout(store->db_, kBusyTimeoutMs);
  if (store->exec("PRAGMA journal_mode=WAL") != 0 || store->exec(kSchema) != 0)
    return failWith(store->error_);
  // A fresh number per Store object lets a poller recognise its own rows in the log, even among
  // several stores in one process.
  if (getrandom(&store->origin_, sizeof store->origin_, 0) != sizeof store->origin_)
    return failWith("no random origin number");
  store->origin_ &= 0x7FFFFFFFFFFFFFFFull;  // kept as a positive SQLite integer
  return store;
}

Store::~Store() {
  // Cached statements must be finalized first: sqlite3_close() refuses to close a connection that
  // still has any.
  for (auto& s : statements_) sqlite3_finalize(s.second);
  sqlite3_close(db_);
}

int Store::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return 0;
  error_ = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return DDS_ERR_SYSTEM_FAILURE;
}

// With no transaction, each statement sees the file as it is when it runs, so another process's
// commit may show between two queries. fn must not call read(), write() or lastError() on this
// store, as the mutex is not recursive. Changes belong in write(): here now_ is 0 and txn_ is left
// from the last write.
int Store::read(const std::function<int(Session&)>& fn) {
  std::lock_guard<std::mutex> hold(lock_);
  session_.now_ = 0;
  return fn(session_);
}

int Store::write(uint32_t now, const std::function<int(Session&)>& fn,
                 std::vector<Change>* changes) {
  std::lock_guard<std::mutex> hold(lock_);
  // Taking the file's write lock at the start keeps another writer from picking the same
  // transaction number. It waits up to kBusyTimeoutMs and then fails before fn has run.
  if (exec("BEGIN IMMEDIATE") != 0) return DDS_ERR_SYSTEM_FAILURE;
  std::vector<Change> written;
  session_.now_ = now;
  session_.written_ = &written;
  // The transaction number: one above the highest one logged so far, which
  // is the last row's (numbers only grow with the log), found by its key
  // rather than by a scan of the whole log.
  int rc = 0;
  {
    // If the last row has transaction 41 this gives 42; an empty log gives 1. A write that logs
    // nothing uses up no number, so the next one gets the same.
    Stmt s(session_.prepare(
        "SELECT COALESCE((SELECT txn FROM changes ORDER BY seq DESC LIMIT 1), 0) + 1"));
    if (!s.ok() || s.step() != SQLITE_ROW) rc = session_.fail();
    else session_.txn_ = s.i64(0);
  }
  // Any non-zero result undoes everything, positive ones included. If fn swallows an error from a
  // Session call and returns 0, whatever that call had already changed is committed.
  if (rc == 0) rc = fn(session_);
  // `written` is local, so the session must not keep pointing at it.
  session_.written_ = nullptr;
  session_.now_ = 0;
  if (rc == 0 && exec("COMMIT") != 0) rc = DDS_ERR_SYSTEM_FAILURE;
  if (rc != 0) {
    // Also needed after a failed COMMIT, which can leave the transaction open and make the next
    // BEGIN fail. A rollback that succeeds leaves the earlier error text in place.
    exec("ROLLBACK");
    return rc;
  }
  if (changes != nullptr)
    changes->insert(changes->end(), std::make_move_iterator(written.begin()),
                    std::make_move_iterator(written.end()));
  return 0;
}

// Returns a copy made under the lock. The text is not cleared by later successes, so it only means
// something right after a failure.
std::string Store::lastError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

}  // namespace dirstore
