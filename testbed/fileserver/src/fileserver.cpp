// The file-server double (fileserver.h): decodes each request from its
// layout, logs it, and answers from the folder tree and its own tables.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "dirapi/client.h"
#include "dirserver/dirserver.h"
#include "fileserver/fileserver.h"

namespace fs = std::filesystem;

namespace fileserver {
namespace {

// --- numbers in requests and replies ---
uint32_t lo16(const uint8_t* p) { return p[0] | p[1] << 8; }
// The lo readers take the least significant byte first, the hi readers the most significant: bytes
// 78 56 34 12 give 0x12345678 here and 0x78563412 from hi32. None of them knows the buffer's
// length, so callers compare n first.
uint32_t lo32(const uint8_t* p) { return lo16(p) | lo16(p + 2) << 16; }
uint32_t hi16(const uint8_t* p) { return p[0] << 8 | p[1]; }
uint32_t hi32(const uint8_t* p) { return hi16(p) << 16 | hi16(p + 2); }
// Only the low 16 bits of v are written. putLo32 and putHi32 rely on that when they pass a value
// whose upper half is still set.
void putLo16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void putLo32(std::vector<uint8_t>& b, uint32_t v) {
  putLo16(b, v);
  putLo16(b, v >> 16);
}
void putHi16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void putHi32(std::vector<uint8_t>& b, uint32_t v) {
  putHi16(b, v >> 16);
  putHi16(b, v);
}
// Overwrites four bytes in place and does not grow b, so the reply must already reach at + 4;
// callers size it with assign first.
void setLo32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void setHi32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// Has no destructor that closes fd. Whoever drops an entry must close it first, as function 66,
// start() and stop() do.
struct OpenFile {
  int fd = -1;
  std::string key;
};

// The real file is gone by the time this is stored, so content is the one copy left. salvage()
// finds a record by sequence, volume and folder together, and writes it back under folderKey.
struct Deleted {
  uint32_t sequence = 0;
  uint8_t volume = 0;
  uint32_t folder = 0;  // the folder's number
  std::string folderKey, name, content;
};

// Used for one request, then removed from its queue.
struct Scripted {
  int code = 0;
  std::vector<uint8_t> reply;
};

// The double's state, under stateLock().
struct State {
  bool running = false;
  fs::path root;
  // The position in this list is the volume number used in requests, so the order must not change
  // while the double runs.
  std::vector<std::string> volumes;  // folder names in name order
  std::vector<Request> log;
  // Keyed by function and subfunction, with -1 for none; each queue is used up from the front.
  std::map<std::pair<uint32_t, int>, std::deque<Scripted>> scripts;
  std::map<uint8_t, std::string> dirHandles;  // handle -> key
  // Counts from 1 to 255 and then wraps to 0, which allocDirHandle takes to mean that no handle is
  // left. No request gives a handle back.
  uint8_t nextDirHandle = 1;
  std::map<uint32_t, OpenFile> files;
  // Goes up with each open and is not lowered by a close, so an old handle does not come to mean
  // another file before the next start().
  uint32_t nextFile = 0x100;
  std::map<std::string, std::vector<Trustee>> trustees;
  std::map<std::pair<uint8_t, uint32_t>, std::pair<uint32_t, uint32_t>> userLimits;  // (limit, in use)
  std::map<std::string, std::pair<uint32_t, uint32_t>> folderLimits;                   // (limit, available)
  std::map<std::string, std::vector<uint8_t>> dosInfo;      // 38-byte records
  std::map<std::string, std::vector<uint8_t>> entryInfo;    // 128-byte records
  std::map<std::string, std::string> extendedAttributes;
  // Entries are only appended, never removed or moved, until start() clears the state. That keeps
  // the numbers already handed out valid and leaves 0 as no number.
  std::vector<std::string> folderNumbers;  // number - 1 -> key
  // In ascending sequence, which scanDeleted relies on to step through them.
  std::vector<Deleted> deleted;
  uint32_t nextSequence = 1;
};

// Does not lock. Callers hold stateLock() for as long as they use the reference.
State& state() {
  static State s;
  return s;
}

// The mutex is not recursive: code that holds it must not call the public functions that lock it,
// such as log() or clearLog().
std::mutex& stateLock() {
  static std::mutex m;
  return m;
}

// A key is 'VOLUME' or 'VOLUME/dir/name' with the volume's folder name.
std::string volumeOfKey(const std::string& key) { return key.substr(0, key.find('/')); }

// Compares without regard to case and returns the index, or -1 when no volume has the name.
int volumeNumber(State& s, const std::string& name) {
  for (size_t i = 0; i < s.volumes.size(); ++i)
    if (strcasecmp(s.volumes[i].c_str(), name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// The key must be relative: joining an absolute path with / would replace the root. Keys from
// keyOf start with a volume's folder name.
fs::path fileOf(State& s, const std::string& key) { return s.root / key; }

// Searches first, so the same key gets the same number again; the first key ever asked for is 1,
// the next 2. Nothing checks that the key is a folder, and pathToNumber numbers files here too.
uint32_t numberOfFolder(State& s, const std::string& key) {
  auto it = std::find(s.folderNumbers.begin(), s.folderNumbers.end(), key);
  if (it != s.folderNumbers.end()) return static_cast<uint32_t>(it - s.folderNumbers.begin() + 1);
  s.folderNumbers.push_back(key);
  return static_cast<uint32_t>(s.folderNumbers.size());
}

// The key of a decoded path: the volume, then the components; "." and
// empty ones stay, ".." goes up but never above the volume. A component
// with '/' or a 0 byte is refused. With `keepLast` the last component is
// left out and handed back (a pattern or a new name).
int keyOf(State& s, const std::vector<std::string>& components, std::string* key, std::string* last = nullptr) {
  if (components.empty()) return kBadPath;
  const int v = volumeNumber(s, components[0]);
  if (v < 0) return kNoSuchVolume;
  std::vector<std::string> parts;
  // With `last` this is the index of the final component, otherwise one past it. For {VOL, a, b}
  // with `last`, n is 2, so b at index 2 is handed back and a goes into the key.
  const size_t n = components.size() - (last != nullptr ? 1 : 0);
  for (size_t i = 1; i < components.size(); ++i) {
    const std::string& c = components[i];
    // A '/' would add path levels that the ".." handling does not see, and a 0 byte would cut the
    // path short in system calls.
    if (c.find('/') != std::string::npos || c.find('\0') != std::string::npos) return kBadPath;
    if (i >= n) {
      if (last != nullptr) *last = c;
      continue;
    }
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // At the top there is nothing to drop, so {VOL, a, .., .., b} gives VOL/b.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  // A volume alone has no last component, so *last was not set; this test must come before the
  // next one, which reads it.
  if (last != nullptr && components.size() < 2) return kBadPath;
  if (last != nullptr && (*last == ".." || *last == "." || last->empty())) return kBadPath;
  // Uses the stored spelling of the volume, so requests that write it in another case share the
  // same table entries. Folder and file names keep the case of the request.
  std::string k = s.volumes[static_cast<size_t>(v)];
  for (const std::string& p : parts) k += "/" + p;
  *key = k;
  return 0;
}

// The key of the path structure at bytes[at..n).
int keyAt(State& s, const uint8_t* bytes, size_t n, size_t at, std::string* key, Path* path = nullptr) {
  Path local;
  Path& p = path != nullptr ? *path : local;
  // Without this test n - at would wrap to a huge length and decodePath would read past the
  // request.
  if (at > n) return kBadRequest;
  int rc = decodePath(bytes + at, n - at, &p);
  if (rc != 0) return rc;
  return keyOf(s, p.components, key);
}

// The error_code form answers false when the path can't be examined, instead of throwing. isFolder
// does the same.
bool exists(State& s, const std::string& key) {
  std::error_code ec;
  return fs::exists(fileOf(s, key), ec);
}
bool isFolder(State& s, const std::string& key) {
  std::error_code ec;
  return fs::is_directory(fileOf(s, key), ec);
}

// The names in a folder that match a pattern (case-insensitive, "*" and "?").
std::vector<std::string> matching(State& s, const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that can't be opened gives an empty range through ec, so callers see no matches.
  for (const auto& e : fs::directory_iterator(fileOf(s, folder), ec)) {
    const std::string name = e.path().filename().string();
    // With FNM_PERIOD a name that starts with a dot is matched only by a pattern that starts with
    // one: "*" leaves out ".x".
    if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) names.push_back(name);
  }
  // Directory order is unspecified. Sorting gives searchMore positions it can resume from and
  // searchEntry a fixed first match.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that can't be opened gives an empty string, not an error.
std::string readWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return b.str();
}

using Reply = std::vector<uint8_t>;

// --- the requests ---

int openFile(State& s, const uint8_t* q, size_t n, Reply* r) {
  // The path structure starts at byte 19. This test also covers the mode byte read below.
  if (n < 19) return kBadRequest;
  std::string key;
  int rc = keyAt(s, q, n, 19, &key);
  if (rc != 0) return rc;
  const uint8_t mode = q[3];
  // The file is opened for reading and writing whatever the mode; the mode bits add only creation
  // (0x08) and truncation (0x02).
  int flags = O_RDWR | O_CLOEXEC;
  if (mode & 0x08) flags |= O_CREAT;
  if (mode & 0x02) flags |= O_TRUNC;
  if (isFolder(s, key)) return kNoSuchFile;
  const int fd = ::open(fileOf(s, key).c_str(), flags, 0644);
  if (fd < 0) return kNoSuchFile;
  const uint32_t handle = s.nextFile++;
  s.files[handle] = OpenFile{fd, key};
  // The handle goes out hi-lo, as fileAt reads it back, then two zero bytes: the first handle,
  // 0x100, gives 00 00 01 00 00 00.
  putHi32(*r, handle);
  putLo16(*r, 0);
  return 0;
}

// The handle is at bytes 3 to 6. Null means either a short request or an unknown handle, and
// fileRequest tells the two apart by n.
OpenFile* fileAt(State& s, const uint8_t* q, size_t n) {
  if (n < 7) return nullptr;
  auto it = s.files.find(hi32(q + 3));
  return it == s.files.end() ? nullptr : &it->second;
}

int fileRequest(State& s, uint32_t function, const uint8_t* q, size_t n, Reply* r) {
  OpenFile* f = fileAt(s, q, n);
  if (f == nullptr) return n < 7 ? kBadRequest : kNoSuchFile;
  switch (function) {
    case 66:
      ::close(f->fd);
      // f points into the map and is invalid after this, which is why the descriptor is closed
      // first.
      s.files.erase(hi32(q + 3));
      return 0;
    case 59:
      return ::fsync(f->fd) == 0 ? 0 : kNoSuchFile;
    case 71: {
      struct stat st;
      if (::fstat(f->fd, &st) != 0) return kNoSuchFile;
      putHi32(*r, static_cast<uint32_t>(st.st_size));
      return 0;
    }
    case 72: {
      if (n < 13) return kBadRequest;
      // Cut to 512, the size of the buffer below, however much is asked for.
      const uint32_t at = hi32(q + 7), want = std::min<uint32_t>(hi16(q + 11), 512);
      uint8_t data[512];
      const ssize_t got = ::pread(f->fd, data, want, at);
      if (got < 0) return kNoSuchFile;
      putHi16(*r, static_cast<uint32_t>(got));
      // Data read from an odd offset is preceded by a padding byte that the count leaves out.
      // Three bytes read at offset 5 give 00 03, then 00, then the data. At the end of the file
      // the count is 0.
      if (at & 1) r->push_back(0);
      r->insert(r->end(), data, data + got);
      return 0;
    }
    case 73: {
      if (n < 13) return kBadRequest;
      const uint32_t at = hi32(q + 7), count = hi16(q + 11);
      // The count comes from the request, so it is checked against the bytes that really follow
      // it.
      if (n - 13 < count) return kBadRequest;
      // A partial write is answered as a failure, though the bytes written stay in the file.
      return ::pwrite(f->fd, q + 13, count, at) == static_cast<ssize_t>(count) ? 0 : kNoSuchFile;
    }
  }
  return kBadRequest;
}

// Files a pattern names in its folder: the one named, or those matching.
int named(State& s, const std::vector<std::string>& components, std::string* folder, std::vector<std::string>* names) {
  std::string last;
  int rc = keyOf(s, components, folder, &last);
  if (rc != 0) return rc;
  // A pattern is matched without regard to case; a plain name must exist just as spelled, subject
  // to the host file system.
  if (last.find_first_of("*?") != std::string::npos) {
    *names = matching(s, *folder, last);
  } else {
    names->clear();
    if (exists(s, *folder + "/" + last)) names->push_back(last);
  }
  return names->empty() ? kNoSuchFile : 0;
}

int deleteFiles(State& s, const uint8_t* q, size_t n) {
  Path p;
  // The length test comes first because n - 5 would wrap for a shorter request.
  if (n < 5 || decodePath(q + 5, n - 5, &p) != 0) return kBadRequest;
  std::string folder;
  std::vector<std::string> names;
  int rc = named(s, p.components, &folder, &names);
  if (rc != 0) return rc;
  for (const std::string& name : names) {
    const std::string key = folder + "/" + name;
    // Folders that match are passed over without an error, so a pattern that matches only folders
    // still answers 0.
    if (isFolder(s, key)) continue;
    Deleted d;
    d.sequence = s.nextSequence++;
    d.volume = static_cast<uint8_t>(volumeNumber(s, volumeOfKey(folder)));
    d.folder = numberOfFolder(s, folder);
    d.folderKey = folder;
    d.name = name;
    // The content must be read before the file is removed. The record is stored only after the
    // removal succeeds; a failure ends the loop, and files deleted before it stay deleted and
    // salvageable.
    d.content = readWhole(fileOf(s, key));
    std::error_code ec;
    if (!fs::remove(fileOf(s, key), ec)) return kNoSuchFile;
    s.deleted.push_back(d);
  }
  return 0;
}

// Byte 11 counts the source components and byte 18 those of the destination. Both lists start at
// byte 19, one after the other, so the second can be found only once the first is decoded.
int renameFile(State& s, const uint8_t* q, size_t n) {
  if (n < 19) return kBadRequest;
  std::vector<std::string> src, dst;
  size_t used = 0;
  if (decodeComponents(q + 19, n - 19, q[11], &src, &used) != 0) return kBadRequest;
  size_t used2 = 0;
  if (decodeComponents(q + 19 + used, n - 19 - used, q[18], &dst, &used2) != 0) return kBadRequest;
  std::string folder, dstFolder, dstName;
  std::vector<std::string> names;
  int rc = named(s, src, &folder, &names);
  if (rc != 0) return rc;
  // A pattern is accepted as the source as long as it matches exactly one name.
  if (names.size() != 1) return kNoSuchFile;
  rc = keyOf(s, dst, &dstFolder, &dstName);
  if (rc != 0) return rc;
  if (dstName.find_first_of("*?") != std::string::npos) return kBadPath;
  std::error_code ec;
  // A file already at the destination is replaced.
  fs::rename(fileOf(s, folder + "/" + names[0]), fileOf(s, dstFolder + "/" + dstName), ec);
  return ec ? kNoSuchFile : 0;
}

int allocDirHandle(State& s, const uint8_t* q, size_t n, Reply* r) {
  std::string key;
  int rc = keyAt(s, q, n, 5, &key);
  if (rc != 0) return rc;
  if (!isFolder(s, key)) return kBadPath;
  if (s.nextDirHandle == 0) return kNoSuchFile;  // all 255 given
  const uint8_t h = s.nextDirHandle++;
  s.dirHandles[h] = key;
  r->assign(6, 0);
  (*r)[0] = h;
  (*r)[1] = 0xFF;
  return 0;
}

// Null for a handle that was not given out. The pointer leads into the map and stays valid while
// the entry exists.
const std::string* folderOfHandle(State& s, uint8_t h) {
  auto it = s.dirHandles.find(h);
  return it == s.dirHandles.end() ? nullptr : &it->second;
}

int initializeSearch(State& s, const uint8_t* q, size_t n, Reply* r) {
  std::string key;
  int rc = keyAt(s, q, n, 3, &key);
  if (rc != 0) return rc;
  if (!isFolder(s, key)) return kBadPath;
  // These nine bytes (volume, folder number, sequence) have the layout that searchMore reads from
  // byte 11. The sequence 0xFFFFFFFF tells it to begin with the first name.
  r->push_back(static_cast<uint8_t>(volumeNumber(s, volumeOfKey(key))));
  putLo32(*r, numberOfFolder(s, key));
  putLo32(*r, 0xFFFFFFFFu);
  return 0;
}

int pathToNumber(State& s, const uint8_t* q, size_t n, Reply* r) {
  std::string key;
  int rc = keyAt(s, q, n, 9, &key);
  if (rc != 0) return rc;
  if (!exists(s, key)) return kNoSuchFile;
  r->assign(76, 0);
  // The number goes out hi-lo here, but lo-hi in initializeSearch; the volume beside it is lo-hi.
  setHi32(*r, 52, numberOfFolder(s, key));
  setLo32(*r, 56, static_cast<uint32_t>(volumeNumber(s, volumeOfKey(key))));
  return 0;
}

// Trustee records: ID lo-hi, rights lo-hi.
int changeTrustees(State& s, bool add, const uint8_t* q, size_t n) {
  // Adding has four more bytes in front, so each offset moves by 4. The records start at a fixed
  // place, 307 bytes after the start of the path in both forms, however short the path is.
  const size_t countAt = add ? 7 : 3, pathAt = add ? 9 : 5, recordsAt = add ? 316 : 312;
  if (n < recordsAt) return kBadRequest;
  std::string key;
  int rc = keyAt(s, q, n, pathAt, &key);
  if (rc != 0) return rc;
  if (!exists(s, key)) return kNoSuchFile;
  const size_t count = lo16(q + countAt);
  // Counts whole records: with 13 bytes after recordsAt, 13 / 6 allows two.
  if ((n - recordsAt) / 6 < count) return kBadRequest;
  // Creates an empty list for a path that has none; the erase at the end takes it away again if
  // nothing was added.
  auto& list = s.trustees[key];
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* t = q + recordsAt + 6 * i;
    const uint32_t id = lo32(t);
    // Adding an ID already present replaces its rights and does not merge them. Removing an ID
    // that is absent changes nothing and still answers 0.
    auto it = std::find_if(list.begin(), list.end(), [&](const Trustee& x) { return x.objectID == id; });
    if (!add) {
      if (it != list.end()) list.erase(it);
    } else if (it != list.end()) {
      it->rights = static_cast<uint16_t>(lo16(t + 4));
    } else {
      list.push_back(Trustee{id, static_cast<uint16_t>(lo16(t + 4))});
    }
  }
  if (list.empty()) s.trustees.erase(key);
  return 0;
}

int scanTrustees(State& s, const uint8_t* q, size_t n, Reply* r) {
  std::string key;
  int rc = keyAt(s, q, n, 9, &key);
  if (rc != 0) return rc;
  if (!exists(s, key)) return kNoSuchFile;
  const auto& list = s.trustees[key];
  // An index into the list: 0 at first, then the value sent back by the reply before. The end mark
  // 0xFFFFFFFF is past any list here, so continuing from it answers kBadPath.
  const uint32_t from = lo32(q + 5);
  if (from >= list.size()) return kBadPath;
  // At most 20 per reply. With 45 trustees the replies hold 20, 20 and 5, and the next values are
  // 20, 40 and 0xFFFFFFFF.
  const size_t count = std::min<size_t>(20, list.size() - from);
  const uint32_t next = from + count < list.size() ? static_cast<uint32_t>(from + count) : 0xFFFFFFFFu;
  putLo32(*r, next);
  putLo16(*r, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    putLo32(*r, list[from + i].objectID);
    putLo16(*r, list[from + i].rights);
  }
  return 0;
}

// Paths as the file server writes them: 'VOL:dir\name'.
std::string pathText(const std::string& key) {
  std::string t = key;
  const size_t slash = t.find('/');
  // A volume by itself has no slash in its key and is written 'VOL:'.
  if (slash == std::string::npos) return t + ":";
  t[slash] = ':';
  std::replace(t.begin(), t.end(), '/', '\\');
  return t;
}

int scanTrusteePaths(State& s, const uint8_t* q, size_t n, Reply* r) {
  if (n < 10) return kBadRequest;
  const uint8_t volume = q[3];
  if (volume >= s.volumes.size()) return kNoSuchVolume;
  // The sequence is the number of the last path received, and 0xFFFF starts from the beginning.
  // With sequence 1 the first match is counted but skipped, and the second goes out as number 2.
  const uint32_t sequence = lo16(q + 4), id = lo32(q + 6);
  // The object's trustee paths on the volume, numbered from 1.
  uint32_t k = 0;
  // Runs in key order and counts afresh each time, so adding or removing trustees during a scan
  // can shift the numbers.
  for (const auto& [key, list] : s.trustees) {
    if (volumeOfKey(key) != s.volumes[volume]) continue;
    for (const Trustee& t : list) {
      if (t.objectID != id) continue;
      ++k;
      if (sequence != 0xFFFF && k <= sequence) continue;
      const std::string path = pathText(key);
      putLo16(*r, k);
      putLo32(*r, id);
      // Only the low byte of the rights fits in this reply.
      r->push_back(static_cast<uint8_t>(t.rights));
      r->push_back(static_cast<uint8_t>(path.size()));
      r->insert(r->end(), path.begin(), path.end());
      return 0;
    }
  }
  return kBadPath;
}

// Looks at this key's own list and not at parent folders. It uses find so that asking does not
// create an entry.
uint16_t rightsOf(State& s, const std::string& key, uint32_t id) {
  auto it = s.trustees.find(key);
  if (it == s.trustees.end()) return 0;
  for (const Trustee& t : it->second)
    if (t.objectID == id) return t.rights;
  return 0;
}

int volumeInfo(State& s, const uint8_t* q, size_t n, Reply* r) {
  if (n < 1) return kBadRequest;
  r->assign(28, 0);
  // An unknown volume number is no error here: the answer is 0 with the name left as zeros.
  if (q[0] < s.volumes.size()) {
    const std::string& name = s.volumes[q[0]];
    // At most 16 bytes from offset 10. A name of 16 or more fills the field and has no 0 byte at
    // its end.
    std::memcpy(r->data() + 10, name.data(), std::min<size_t>(16, name.size()));
  }
  return 0;
}

uint8_t volumeAt(State& s, const uint8_t* q, size_t n, size_t at, int* rc) {
  *rc = 0;
  if (n <= at) {
    *rc = kBadRequest;
    return 0;
  }
  // The number is returned even when it is out of range, so callers must test *rc before they use
  // it.
  if (q[at] >= s.volumes.size()) *rc = kNoSuchVolume;
  return q[at];
}

int function22(State& s, const uint8_t* q, size_t n, Reply* r) {
  if (n < 3) return kBadRequest;
  int rc = 0;
  switch (q[2]) {
    case 5: {
      // Byte 3 is the length of the name that follows, checked against what is left of the
      // request.
      if (n < 4 || n - 4 < q[3]) return kBadRequest;
      const int v = volumeNumber(s, std::string(reinterpret_cast<const char*>(q + 4), q[3]));
      if (v < 0) return kNoSuchVolume;
      r->push_back(static_cast<uint8_t>(v));
      return 0;
    }
    case 0x2c: {
      // Called only for its checks; the figures below are the same for every volume.
      volumeAt(s, q, n, 3, &rc);
      if (rc != 0) return rc;
      putHi32(*r, 8);  // sectors per block
      for (uint32_t v : {1000u, 600u, 10u, 5u, 40u}) putLo32(*r, v);
      // Four bytes plus five numbers make 24. Zeros fill up to 28, the byte 8 goes there, and
      // zeros complete 32.
      r->resize(28, 0);
      r->push_back(8);
      r->resize(32, 0);
      return 0;
    }
    case 0x33: {
      if (n < 7) return kBadRequest;
      if (lo32(q + 3) >= s.volumes.size()) return kNoSuchVolume;
      r->assign(136, 0);
      // Each field holds its own offset (2, 6, up to 130), so a value read shows where it was read
      // from. Offset 126 is one of these fields and is overwritten next.
      for (size_t at = 2; at + 4 <= 134; at += 4) setLo32(*r, at, static_cast<uint32_t>(at));
      setLo32(*r, 126, 0xFFFFFFFFu);  // no owner
      return 0;
    }
    case 0x20: {
      const uint8_t v = volumeAt(s, q, n, 3, &rc);
      if (rc != 0) return rc;
      if (n < 8) return kBadRequest;
      // An index into this volume's rows, not an object ID. The map is ordered by volume and then
      // ID, so the rows come in ID order.
      const uint32_t from = lo32(q + 4);
      std::vector<std::pair<uint32_t, uint32_t>> rows;
      for (const auto& [k, limit] : s.userLimits)
        if (k.first == v) rows.emplace_back(k.second, limit.first);
      uint8_t count = 0;
      // Holds the place of the count, which is known only after the loop. At most 12 rows go out:
      // of 30 rows, starting at 24 gives 6.
      r->push_back(0);
      for (size_t i = from; i < rows.size() && count < 12; ++i, ++count) {
        putLo32(*r, rows[i].first);
        putLo32(*r, rows[i].second);
      }
      (*r)[0] = count;
      return 0;
    }
    case 0x29: {
      const uint8_t v = volumeAt(s, q, n, 3, &rc);
      if (rc != 0) return rc;
      if (n < 8) return kBadRequest;
      auto it = s.userLimits.find({v, lo32(q + 4)});
      // A user without a row is answered with 0x40000000 and 0 in use, not with an error.
      putLo32(*r, it != s.userLimits.end() ? it->second.first : 0x40000000u);
      putLo32(*r, it != s.userLimits.end() ? it->second.second : 0);
      return 0;
    }
    case 0x21:
    case 0x22: {
      const uint8_t v = volumeAt(s, q, n, 3, &rc);
      if (rc != 0) return rc;
      if (n < (q[2] == 0x21 ? 12u : 8u)) return kBadRequest;
      // Writes only the limit. The amount in use stays as it was, or is 0 in a new row.
      if (q[2] == 0x21)
        s.userLimits[{v, lo32(q + 4)}].first = lo32(q + 8);
      else
        s.userLimits.erase({v, lo32(q + 4)});
      return 0;
    }
    case 0x23:
    case 0x24:
    case 0x1f:
    case 0x25: {
      // These four share a directory handle at byte 3, which must come from allocDirHandle.
      if (n < 4) return kBadRequest;
      const std::string* folder = folderOfHandle(s, q[3]);
      if (folder == nullptr) return kBadPath;
      if (q[2] == 0x23) {
        auto it = s.folderLimits.find(*folder);
        // Without a restriction the reply is the single byte 0; with one it is ten bytes: 1, 0,
        // the limit and what is available.
        r->push_back(it != s.folderLimits.end() ? 1 : 0);
        if (it != s.folderLimits.end()) {
          r->push_back(0);
          putLo32(*r, it->second.first);
          putLo32(*r, it->second.second);
        }
        return 0;
      }
      if (q[2] == 0x24) {
        if (n < 8) return kBadRequest;
        // A new limit also becomes the amount available, whatever the folder holds.
        s.folderLimits[*folder] = {lo32(q + 4), lo32(q + 4)};
        return 0;
      }
      if (q[2] == 0x1f) {
        auto it = s.entryInfo.find(*folder);
        if (it != s.entryInfo.end()) {
          *r = it->second;
        } else {
          r->assign(128, 0);
          // The attribute value for a folder, the same 0x10 that putSearchRecord writes. It stands
          // in until a record is stored with subfunction 0x25.
          setLo32(*r, 4, 0x10);
        }
        return 0;
      }
      // The 128-byte record fills bytes 13 to 140. Bytes 4 to 12 are not looked at.
      if (n < 141) return kBadRequest;
      s.entryInfo[*folder].assign(q + 13, q + 141);
      return 0;
    }
    case 0x32: {
      if (n < 9 || n - 9 < q[8]) return kBadRequest;
      const std::string* folder = folderOfHandle(s, q[7]);
      if (folder == nullptr) return kBadPath;
      const std::string name(reinterpret_cast<const char*>(q + 9), q[8]);
      const uint32_t id = lo32(q + 3);
      // Joins the rights given on the entry with those on the folder of the handle, but not those
      // higher up: 0x01 on the file and 0x08 on the folder give 0x09. An empty name asks about the
      // folder itself.
      putLo16(*r, rightsOf(s, name.empty() ? *folder : *folder + "/" + name, id) | rightsOf(s, *folder, id));
      return 0;
    }
  }
  return kBadRequest;
}

int modifyDOS(State& s, const uint8_t* q, size_t n) {
  // The 38-byte record is at bytes 9 to 46, and the path follows at 47. The record is stored as it
  // came.
  if (n < 47) return kBadRequest;
  std::string key;
  int rc = keyAt(s, q, n, 47, &key);
  if (rc != 0) return rc;
  if (!exists(s, key)) return kNoSuchFile;
  s.dosInfo[key].assign(q + 9, q + 47);
  return 0;
}

// The entry records of a search: attributes, flags, size, times, IDs.
void putSearchRecord(State& s, const std::string& key, const std::string& name, Reply* r) {
  std::error_code ec;
  const bool folder = isFolder(s, key);
  const uint32_t size = folder ? 0 : static_cast<uint32_t>(fs::file_size(fileOf(s, key), ec));
  putLo32(*r, folder ? 0x10 : 0x20);
  putLo16(*r, 0);
  putLo32(*r, size);
  // A DOS time keeps the hour from bit 11 up: 12 << 11 is 0x6000. A date counts years from 1980:
  // 21 << 9 | 1 << 5 | 1 is 0x2A21.
  putLo16(*r, 0x6000);  // modified 12:00:00
  putLo16(*r, 0x2A21);  // 2001-01-01
  putHi32(*r, 0);
  putLo16(*r, 0x2A21);
  putLo16(*r, 0x6000);
  putLo16(*r, 0x2A21);
  putHi32(*r, 0);
  // The length has to fit one byte, so a longer name is cut to 255 bytes.
  r->push_back(static_cast<uint8_t>(std::min<size_t>(255, name.size())));
  r->insert(r->end(), name.begin(), name.begin() + std::min<size_t>(255, name.size()));
}

int searchEntry(State& s, const uint8_t* q, size_t n, Reply* r) {
  if (n < 19 || n - 19 < q[18]) return kBadRequest;
  const uint32_t number = lo32(q + 10);
  // Numbers start at 1 and index folderNumbers, so one that was not handed out is refused.
  if (number == 0 || number > s.folderNumbers.size()) return kBadPath;
  const std::string folder = s.folderNumbers[number - 1];
  const std::string pattern(reinterpret_cast<const char*>(q + 19), q[18]);
  std::vector<std::string> names = matching(s, folder, pattern);
  if (names.empty()) return kNoSuchFile;
  const uint32_t mask = lo32(q + 5);
  // With the top bit clear every field is sent; with it set, only those whose bits are set, and
  // the last field below. Mask 0x80000004 gives 10 zero bytes, 6 for the attributes and 4 at the
  // end, 20 in all.
  const bool all = (mask & 0x80000000u) == 0;
  std::error_code ec;
  // Only the first match in name order is described.
  const std::string key = folder + "/" + names[0];
  const uint32_t size = isFolder(s, key) ? 0 : static_cast<uint32_t>(fs::file_size(fileOf(s, key), ec));
  r->assign(10, 0);
  if (all) putLo32(*r, 4096);
  if (all || (mask & 0x4)) {
    putLo32(*r, isFolder(s, key) ? 0x10 : 0x20);
    putLo16(*r, 0);
  }
  if (all || (mask & 0x8)) putLo32(*r, size);
  if (all) {
    putLo32(*r, 4096);
    putLo16(*r, 1);
  }
  // The order of the reply, from the highest bit down. Each group takes 8 bytes, and the one for
  // 0x80 has 2 more.
  for (uint32_t bit : {0x100u, 0x80u, 0x40u}) {
    if (!all && !(mask & bit)) continue;
    putLo16(*r, 0x6000);
    putLo16(*r, 0x2A21);
    putLo32(*r, 0xFFFFFFFFu);
    if (bit == 0x80) putLo16(*r, 0x2A21);
  }
  if (all || (mask & 0x800)) putLo16(*r, 0x1FF);
  if (all)
    for (uint32_t v : {7u, 8u, static_cast<uint32_t>(volumeNumber(s, volumeOfKey(folder))), 0u, 0u, 0u, 0u})
      putLo32(*r, v);
  if (mask & 0x80400000u) putLo32(*r, 0x42);
  if (all && r->size() <= 85) r->resize(86, 0);
  return 0;
}

int searchMore(State& s, const uint8_t* q, size_t n, Reply* r) {
  if (n < 21 || n - 21 < q[20]) return kBadRequest;
  const uint32_t number = lo32(q + 12);
  if (number == 0 || number > s.folderNumbers.size()) return kBadPath;
  const std::string folder = s.folderNumbers[number - 1];
  std::vector<std::string> comps;
  size_t used = 0;
  // Decoded as one component, so the 0xFF marks before wildcards are taken out; searchEntry uses
  // its pattern bytes as they are.
  if (decodeComponents(q + 20, n - 20, 1, &comps, &used) != 0) return kBadRequest;
  std::vector<std::string> names = matching(s, folder, comps[0]);
  const uint32_t from = lo32(q + 16) == 0xFFFFFFFFu ? 0 : lo32(q + 16);
  if (from >= names.size()) return kNoSuchFile;
  const size_t count = std::min<size_t>(8, names.size() - from);
  // The reply starts with the request's own volume, folder number and sequence, and the next line
  // puts the new sequence in. With 10 matches the first reply has 8, sequence 8 and flag 1; the
  // second has 2, sequence 10 and flag 0.
  r->assign(q + 11, q + 20);
  setLo32(*r, 5, static_cast<uint32_t>(from + count));
  r->push_back(from + count < names.size() ? 1 : 0);
  putLo16(*r, static_cast<uint32_t>(count));
  // The match list is built again for each request, so files created or deleted between two of
  // them can shift the positions.
  for (size_t i = 0; i < count; ++i) putSearchRecord(s, folder + "/" + names[from + i], names[from + i], r);
  return 0;
}

int scanDeleted(State& s, const uint8_t* q, size_t n, Reply* r) {
  std::string key;
  if (n < 11) return kBadRequest;
  int rc = keyAt(s, q, n, 11, &key);
  if (rc != 0) return rc;
  const uint32_t after = lo32(q + 7);
  for (const Deleted& d : s.deleted) {
    // One record goes out per request: the first in this folder with a sequence above the one
    // given. 0xFFFFFFFF starts from the beginning.
    if (d.folderKey != key || (after != 0xFFFFFFFFu && d.sequence <= after)) continue;
    r->assign(97, 0);
    setLo32(*r, 0, d.sequence);
    (*r)[4] = 0x00;
    (*r)[5] = 0x60;  // 12:00:00
    (*r)[6] = 0x21;
    (*r)[7] = 0x2A;  // 2001-01-01
    setLo32(*r, 8, 0xFFFFFFFFu);
    setLo32(*r, 12, d.volume);
    setLo32(*r, 16, d.folder);
    setLo32(*r, 30, static_cast<uint32_t>(d.content.size()));
    (*r)[96] = static_cast<uint8_t>(d.name.size());
    r->insert(r->end(), d.name.begin(), d.name.end());
    return 0;
  }
  return kNoSuchFile;
}

int salvage(State& s, bool recover, const uint8_t* q, size_t n) {
  // Recovering also needs the new name, its length at byte 15 and its bytes from 16; purging ends
  // at byte 15.
  if (n < 15 || (recover && (n < 16 || n - 16 < q[15]))) return kBadRequest;
  const uint32_t sequence = lo32(q + 3), volume = lo32(q + 7), folder = lo32(q + 11);
  auto it = std::find_if(s.deleted.begin(), s.deleted.end(), [&](const Deleted& d) {
    return d.sequence == sequence && d.volume == volume && d.folder == folder;
  });
  if (it == s.deleted.end()) return kNoSuchFile;
  if (recover) {
    const std::string name(reinterpret_cast<const char*>(q + 16), q[15]);
    // This name is joined to the folder directly and does not pass through keyOf, so the same
    // refusals are made here.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      return kBadPath;
    const fs::path target = fileOf(s, it->folderKey + "/" + name);
    std::error_code ec;
    // An existing file is not overwritten, and the deleted record stays for another try under
    // another name.
    if (fs::exists(target, ec)) return kNoSuchFile;
    std::ofstream out(target, std::ios::binary);
    out << it->content;
    if (!out) return kNoSuchFile;
  }
  // Reached after a successful write or, without `recover`, at once; in that case the content is
  // lost for good.
  s.deleted.erase(it);
  return 0;
}

// Byte 0 picks the handler. Only three bytes are assured here, so each handler checks the length
// it needs itself.
int function87(State& s, const uint8_t* q, size_t n, Reply* r) {
  if (n < 3) return kBadRequest;
  switch (q[0]) {
    case 30: return openFile(s, q, n, r);
    case 8: return deleteFiles(s, q, n);
    case 4: return renameFile(s, q, n);
    case 12: return allocDirHandle(s, q, n, r);
    case 2: return initializeSearch(s, q, n, r);
    case 6: return pathToNumber(s, q, n, r);
    case 10: return changeTrustees(s, true, q, n);
    case 11: return changeTrustees(s, false, q, n);
    case 5: return scanTrustees(s, q, n, r);
    // Any existing folder gets 0x1FF, whatever the trustee table says.
    case 29: {
      std::string key;
      int rc = keyAt(s, q, n, 9, &key);
      if (rc != 0) return rc;
      if (!isFolder(s, key)) return kBadPath;
      putLo16(*r, 0x1FF);
      return 0;
    }
    case 24: {
      if (n < 4) return kBadRequest;
      if (q[3] >= s.volumes.size()) return kNoSuchVolume;
      *r = {2, 0, 4};
      return 0;
    }
    case 7: return modifyDOS(s, q, n);
    case 3: return searchEntry(s, q, n, r);
    case 20: return searchMore(s, q, n, r);
    case 16: return scanDeleted(s, q, n, r);
    case 17: return salvage(s, true, q, n);
    case 18: return salvage(s, false, q, n);
  }
  return kBadRequest;
}

int duplicateAttributes(State& s, const uint8_t* q, size_t n, Reply* r) {
  if (n < 21) return kBadRequest;
  // Numbers from the folder table, read lo-hi. Files can be in it too, once pathToNumber has
  // numbered them.
  const uint32_t src = lo32(q + 9), dst = lo32(q + 17);
  if (src == 0 || src > s.folderNumbers.size() || dst == 0 || dst > s.folderNumbers.size()) return kNoSuchFile;
  // Replaces all that the destination had. A source without attributes leaves it with an empty
  // value.
  s.extendedAttributes[s.folderNumbers[dst - 1]] = s.extendedAttributes[s.folderNumbers[src - 1]];
  r->assign(8, 0);
  return 0;
}

int serve(State& s, uint32_t function, const uint8_t* q, size_t n, Reply* r) {
  switch (function) {
    case 87: return function87(s, q, n, r);
    case 22: return function22(s, q, n, r);
    case 23:
      if (n < 3 || q[2] != 0x47) return kBadRequest;
      return scanTrusteePaths(s, q, n, r);
    case 18: return volumeInfo(s, q, n, r);
    case 86:
      if (n < 1 || q[0] != 5) return kBadRequest;
      return duplicateAttributes(s, q, n, r);
    case 66:
    case 59:
    case 71:
    case 72:
    case 73: return fileRequest(s, function, q, n, r);
  }
  return kBadRequest;
}

// Uses the same byte positions as the dispatch in serve(). A request too short to hold its
// subfunction gives -1, and is logged and matched with scripts under that.
int subfunctionOf(uint32_t function, const uint8_t* q, size_t n) {
  if ((function == 87 || function == 86) && n >= 1) return q[0];
  if ((function == 22 || function == 23) && n >= 3) return q[2];
  return -1;
}

int handle(DDCContext context, uint32_t function, const uint8_t* request, uint32_t size, uint32_t room,
           uint32_t* replySize, uint8_t* reply) {
  // A context with negative flags is refused before anything is logged, and uses up no scripted
  // answer.
  if (DDCContextFlags(context) < 0) return DDCContextFlags(context);
  State& s = state();
  // Held for the whole request, so requests are served one at a time and the handlers need no
  // locks.
  std::lock_guard<std::mutex> hold(stateLock());
  const uint8_t empty = 0;
  // Gives the handlers a valid pointer when there is no request. The size must then be 0.
  const uint8_t* q = request != nullptr ? request : &empty;
  Request logged;
  logged.function = function;
  logged.subfunction = subfunctionOf(function, q, size);
  logged.bytes.assign(q, q + size);
  logged.replyRoom = room;
  logged.wantsReply = replySize != nullptr;
  // Logged before it is served, so failed and scripted requests appear as well.
  s.log.push_back(logged);
  Reply r;
  int rc;
  // A scripted answer takes the place of serve(), so the tables and files stay unchanged by that
  // request.
  auto script = s.scripts.find({function, logged.subfunction});
  if (script != s.scripts.end() && !script->second.empty()) {
    rc = script->second.front().code;
    r = script->second.front().reply;
    script->second.pop_front();
  } else {
    rc = serve(s, function, q, size, &r);
  }
  if (replySize != nullptr) {
    // Cuts the reply to the caller's room and reports the bytes copied, not the full length; the
    // return code stays the same. Without a reply buffer the size is 0.
    const size_t n = std::min<size_t>(r.size(), reply != nullptr ? room : 0);
    if (n != 0) std::memcpy(reply, r.data(), n);
    *replySize = static_cast<uint32_t>(n);
  }
  return rc;
}

}  // namespace

int start(const std::string& root) {
  State& s = state();
  {
    std::lock_guard<std::mutex> hold(stateLock());
    std::error_code ec;
    // Tested before anything is changed, so a failed start leaves the earlier state as it was.
    if (!fs::is_directory(root, ec)) return kBadRequest;
    // Must come before the reset, which would forget the descriptors and leave them open.
    for (auto& [h, f] : s.files) ::close(f.fd);
    s = State();
    s.root = root;
    for (const auto& e : fs::directory_iterator(root, ec))
      if (e.is_directory()) s.volumes.push_back(e.path().filename().string());
    // Fixes the volume numbers: with folders DATA and SYS, DATA is 0 and SYS is 1.
    std::sort(s.volumes.begin(), s.volumes.end());
    s.running = true;
  }
  // Installed last, so the first request to arrive finds the volumes in place.
  dirserver::setDWPHandler(handle);
  return 0;
}

void stop() {
  // Taken out first, so new requests no longer reach the double while its files are closed. The
  // log and the other tables can still be read until the next start().
  dirserver::setDWPHandler({});
  State& s = state();
  std::lock_guard<std::mutex> hold(stateLock());
  for (auto& [h, f] : s.files) ::close(f.fd);
  s.files.clear();
  s.running = false;
}

std::vector<Request> log() {
  std::lock_guard<std::mutex> hold(stateLock());
  return state().log;
}

std::vector<Request> log(uint32_t function, int subfunction) {
  std::vector<Request> out;
  // Works on the copy that log() returns. Taking the lock in this function as well would deadlock,
  // since log() takes it.
  for (const Request& r : log())
    if (r.function == function && (subfunction < 0 || r.subfunction == subfunction)) out.push_back(r);
  return out;
}

void clearLog() {
  std::lock_guard<std::mutex> hold(stateLock());
  state().log.clear();
}

// Must be called after start(), which clears the scripts.
void scriptNext(uint32_t function, int subfunction, int code, const std::vector<uint8_t>& reply) {
  std::lock_guard<std::mutex> hold(stateLock());
  state().scripts[{function, subfunction}].push_back(Scripted{code, reply});
}

void clearScripts() {
  std::lock_guard<std::mutex> hold(stateLock());
  state().scripts.clear();
}

namespace {

std::string keyOfText(State& s, const std::string& path) {
  std::vector<std::string> components;
  // Splits at the colon and then at each backslash: 'VOL:a\b' becomes {VOL, a, b} and the key
  // VOL/a/b. Without a colon the whole text is the volume.
  const size_t colon = path.find(':');
  components.push_back(path.substr(0, colon));
  std::string rest = colon == std::string::npos ? "" : path.substr(colon + 1);
  size_t at = 0;
  while (at < rest.size()) {
    const size_t sep = rest.find('\\', at);
    components.push_back(rest.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
    if (sep == std::string::npos) break;
    at = sep + 1;
  }
  std::string key;
  // An unknown volume or a refused component gives an empty key, with no error to the caller.
  return keyOf(s, components, &key) == 0 ? key : std::string();
}

}  // namespace

std::vector<Trustee> trustees(const std::string& path) {
  std::lock_guard<std::mutex> hold(stateLock());
  auto it = state().trustees.find(keyOfText(state(), path));
  return it == state().trustees.end() ? std::vector<Trustee>() : it->second;
}

void addTrustee(const std::string& path, Trustee trustee) {
  std::lock_guard<std::mutex> hold(stateLock());
  // Appends without looking for the ID, unlike changeTrustees. If an ID is added twice, rightsOf
  // uses the first entry.
  state().trustees[keyOfText(state(), path)].push_back(trustee);
}

void setUserRestriction(uint8_t volume, uint32_t objectID, uint32_t limit, uint32_t inUse) {
  std::lock_guard<std::mutex> hold(stateLock());
  // Sets both values, while request 0x21 changes only the limit.
  state().userLimits[{volume, objectID}] = {limit, inUse};
}

void setFolderRestriction(const std::string& path, uint32_t limit, uint32_t available) {
  std::lock_guard<std::mutex> hold(stateLock());
  state().folderLimits[keyOfText(state(), path)] = {limit, available};
}

std::vector<std::string> salvageable() {
  std::lock_guard<std::mutex> hold(stateLock());
  std::vector<std::string> names;
  for (const Deleted& d : state().deleted) names.push_back(d.name);
  return names;
}

uint32_t folderNumber(const std::string& path) {
  std::lock_guard<std::mutex> hold(stateLock());
  // Gives the path a number if it has none yet, whether or not the folder exists on disk.
  return numberOfFolder(state(), keyOfText(state(), path));
}

}  // namespace fileserver
