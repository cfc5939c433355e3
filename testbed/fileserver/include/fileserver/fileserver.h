// The file-server double: answers the core-protocol file requests that
// reach the directory server stand-in's DDCDWPRequest, from a folder tree.
// Each folder under the root is a volume (named as the folder, numbered
// from 0 in name order), its files are real files; directory handles,
// trustees, space restrictions, DOS information, extended attributes and
// deleted files kept for salvage live in tables of the double's own. A
// path never leaves its volume's folder ("..", at the top, stays there).
//
// Every request is logged with its bytes. A test can script what the next
// request of a function and subfunction answers.
//
// One double per process, started and stopped by one thread; the other
// functions may be called from any thread while it runs.
#ifndef FILESERVER_FILESERVER_H
#define FILESERVER_FILESERVER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fileserver {

// Codes the double answers with.
constexpr int kNoSuchVolume = -152;
constexpr int kBadPath = -156;      // also: no more trustees
constexpr int kNoSuchFile = -255;   // also: no more entries, any other failure
constexpr int kBadRequest = -641;   // a request too short for its fields

// Starts serving from `root` (an existing folder) behind DDCDWPRequest;
// the directory server stand-in must be running. Clears every table and
// the log. 0, or kBadRequest when the root is no folder.
int start(const std::string& root);
// Stops serving: DDCDWPRequest echoes again. Open files are closed.
void stop();

// One request as it arrived.
struct Request {
  uint32_t function = 0;
  int subfunction = -1;        // the subfunction byte (87, 86: byte 0; 22, 23: byte 2), -1 none
  std::vector<uint8_t> bytes;  // the request's bytes
  uint32_t replyRoom = 0;      // the reply buffer's size
  bool wantsReply = false;     // a reply buffer was given
};
std::vector<Request> log();
// The requests of one function (and subfunction, unless -1).
std::vector<Request> log(uint32_t function, int subfunction = -1);
void clearLog();

// The next request of `function` and `subfunction` (-1 for functions
// without one) answers `code` with the reply bytes `reply` (cut to the
// room), after the answers scripted for it before.
void scriptNext(uint32_t function, int subfunction, int code, const std::vector<uint8_t>& reply = {});
void clearScripts();

// A path structure decoded: header, components (the volume first; the
// 0xFF wildcard marks taken out) and where it ends.
struct Path {
  uint8_t volume = 0;
  uint32_t base = 0;
  uint8_t handleFlag = 0;
  std::vector<std::string> components;
  size_t size = 0;  // bytes taken: header and components
};
// Decodes the path structure at bytes[0 .. n): 0, or kBadRequest when it
// runs past n. A 0xFF byte is a mark only before '*' or '?'.
int decodePath(const uint8_t* bytes, size_t n, Path* out);
// The same with the header and the components apart (`count` of them
// from `components`).
int decodeComponents(const uint8_t* bytes, size_t n, size_t count, std::vector<std::string>* out, size_t* used);

// --- tables, for tests ---
struct Trustee {
  uint32_t objectID = 0;
  uint16_t rights = 0;
};
// The trustees of a file or folder, by its path ('VOL:dir\name').
std::vector<Trustee> trustees(const std::string& path);
void addTrustee(const std::string& path, Trustee trustee);
// A user's space restriction on a volume (limit in 4 KB blocks).
void setUserRestriction(uint8_t volume, uint32_t objectID, uint32_t limit, uint32_t inUse);
// A folder's space restriction.
void setFolderRestriction(const std::string& path, uint32_t limit, uint32_t available);
// Deleted files kept for salvage: their names, in delete order.
std::vector<std::string> salvageable();
// The number of a folder (its directory base), given on first use.
uint32_t folderNumber(const std::string& path);

}  // namespace fileserver

#endif
