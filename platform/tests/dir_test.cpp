// Wildcard matching, folder listing with patterns, file attributes and the
// file and folder functions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "kem_test_support.h"
#include "testsupport/temp_dir.h"

using kem_test::KemTest;
using testsupport::TempDir;

namespace {

// Checks the folder functions from the pattern matcher upwards: dd_match and dd_iswild run on
// tables of rows, then KEM_DirOpen, KEM_DirRead and KEM_DirClose run on real folders, and last
// come the attribute, create, delete and path functions. A listing is opened, read until a code
// other than 0, then closed. The listing tests use the KemTest fixture because KEM_DirOpen refuses
// to work before the layer is started. Tests that need files build them in a TempDir of their own,
// so none relies on what another left behind.
TEST(KemWildcard, Match) {
  // In "aXbYc" against "a*?b*c" the first star takes nothing, "?" takes X and the second star
  // takes Y. In "[!-a]" the "-" comes first after the "!", so it is a member and not a range: the
  // set is "-" and "a", negated, which lets "b" match. "[]" is an empty set that matches nothing,
  // and "[!]" negates it.
  const struct {
    const char* name;
    const char* pattern;
    int ignoreCase;
    int match;
  } rows[] = {
      {"libx.la", "*.la", 0, 1},
      {"libx.so", "*.la", 0, 0},
      {"libc.so", "lib?.so", 0, 1},
      {"libcc.so", "lib?.so", 0, 0},
      {"lib.so", "lib?.so", 0, 0},
      {"b1", "[!a-c]*", 0, 0},
      {"d1", "[!a-c]*", 0, 1},
      {"d1", "[^a-c]*", 0, 1},
      {"b1", "[a-c]1", 0, 1},
      {"a*", "a\\*", 0, 1},
      {"ab", "a\\*", 0, 0},
      {".", "*", 0, 1},
      {"..", "*", 0, 1},
      {"", "*", 0, 1},
      {"", "", 0, 1},
      {"a", "", 0, 0},
      {"", "?", 0, 0},
      {"ABC", "a*", 1, 1},
      {"ABC", "a*", 0, 0},
      {"abc", "A?C", 1, 1},
      {"B", "[a-c]", 1, 1},
      {"b", "[A-C]", 1, 1},
      {"B", "[a-c]", 0, 0},
      {"-", "[-a]", 0, 1},
      {"-", "[!-a]", 0, 0},
      {"b", "[!-a]", 0, 1},
      {"-", "[a-]", 0, 1},
      {"]", "[\\]]", 0, 1},
      {"x", "[\\]]", 0, 0},
      {"b", "[a\\-c]", 0, 0},  // escaped "-" is a member, not a range
      {"-", "[a\\-c]", 0, 1},
      {"a", "[]", 0, 0},
      {"a", "[!]", 0, 1},
      {"a", "[a", 0, 0},      // no closing bracket: no match
      {"[a", "[a", 0, 0},
      {"a\\", "a\\", 0, 0},   // a pattern ending in "\" never matches
      {"abcabd", "*abd", 0, 1},
      {"abcabd", "a*b*d", 0, 1},
      {"abcabe", "a*b*d", 0, 0},
      {"aXbYc", "a*?b*c", 0, 1},
      {"mississippi", "*sip*", 0, 1},
      {"mississippi", "m*i*s*p*i", 0, 1},
      {"mississippi", "m*i*s*q*i", 0, 0},
      {"ab", "a**b", 0, 1},
      {"ab", "a**", 0, 1},
      {"\xe9t\xe9", "?t?", 0, 1},
  };
  // EXPECT goes on after a failure, so one run reports each bad row, with its name, pattern and
  // case flag.
  for (const auto& row : rows) {
    EXPECT_EQ(dd_match(row.name, row.pattern, row.ignoreCase), row.match)
        << "name '" << row.name << "' pattern '" << row.pattern << "' ignoreCase " << row.ignoreCase;
  }
  // A null on either side is no match, even for "*", which does match the empty name.
  EXPECT_EQ(dd_match(nullptr, "*", 0), 0);
  EXPECT_EQ(dd_match("a", nullptr, 0), 0);

  // Many stars against a long name that does not match end quickly.
  std::string name(4000, 'a');
  std::string pattern;
  // The pattern needs only 2000 of the 4000 letters, so the stars can be placed in a huge number
  // of ways, and each fails at the final "b". A matcher that tried them all would hang here, as
  // the test sets no time limit of its own.
  for (int i = 0; i < 2000; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_EQ(dd_match(name.c_str(), pattern.c_str(), 0), 0);
}

// A backslash takes the special meaning from the character after it. In the text of two
// backslashes and a star, the first backslash escapes the second, so the star stands bare and the
// text is wild. An unclosed "[" counts as wild although dd_match never matches such a pattern.
TEST(KemWildcard, IsWild) {
  const struct {
    const char* text;
    int wild;
  } rows[] = {
      {"a\\*b", 0}, {"a[b", 1}, {"a*", 1}, {"a?", 1}, {"plain", 0}, {"", 0},
      {"a\\", 0},   {"\\\\*", 1}, {"\\?\\[", 0}, {"]", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(dd_iswild(row.text), row.wild) << row.text;
  EXPECT_EQ(dd_iswild(nullptr), 0);
}

// Collects the names into a set so that the comparison does not depend on the order in which
// entries are read. It uses EXPECT because the ASSERT macros need a function that returns void.
std::set<std::string> list(const std::string& path, const char* pattern) {
  std::set<std::string> names;
  KEM_DirHandle dir = nullptr;
  EXPECT_EQ(KEM_DirOpen(path.c_str(), pattern, &dir), 0);
  const char* name = nullptr;
  int rc;
  while ((rc = KEM_DirRead(dir, &name, nullptr, nullptr)) == 0) names.insert(name);
  // The loop stops on any code but 0, so this tells a normal end from a read error.
  EXPECT_EQ(rc, KEM_ERR_END_OF_STREAM);
  // The end is lasting: a further read repeats the code, and the handle stays open until it is
  // closed.
  EXPECT_EQ(KEM_DirRead(dir, &name, nullptr, nullptr), KEM_ERR_END_OF_STREAM);
  EXPECT_EQ(KEM_DirClose(&dir), 0);
  EXPECT_EQ(dir, nullptr);
  return names;
}

TEST_F(KemTest, ListsFolderEntriesMatchingPattern) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  for (const char* f : {"libx.la", "libx.so", "libc.so", "b1", "d1", "a*", "ABC"}) tmp.write(f, "x");
  // A folder among the files shows that entries of both kinds are listed.
  mkdir(tmp.file("sub").c_str(), 0700);
  using Names = std::set<std::string>;
  // "." and ".." pass through the pattern like other names: "[!a-c]*" keeps them because "." is
  // outside a to c. It also keeps "ABC", since "A" is not "a", and drops "b1" and "a*".
  const struct {
    const char* pattern;
    Names expect;
  } rows[] = {
      {nullptr, {".", "..", "libx.la", "libx.so", "libc.so", "b1", "d1", "a*", "ABC", "sub"}},
      {"*", {".", "..", "libx.la", "libx.so", "libc.so", "b1", "d1", "a*", "ABC", "sub"}},
      {"*.la", {"libx.la"}},
      {"lib?.so", {"libx.so", "libc.so"}},
      {"[!a-c]*", {".", "..", "libx.la", "libx.so", "libc.so", "d1", "ABC", "sub"}},
      {"a\\*", {"a*"}},
      {"a*", {"a*"}},  // listing is case-sensitive
      {"nothing", {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(list(tmp.path(), row.pattern), row.expect) << (row.pattern ? row.pattern : "(null)");
  }
  // One trailing separator is dropped.
  EXPECT_EQ(list(tmp.path() + "/", "*.la"), Names{"libx.la"});
  // A trailing backslash is dropped as a separator too.
  EXPECT_EQ(list(tmp.path() + "\\", "*.la"), Names{"libx.la"});
}

TEST_F(KemTest, ListingReportsAttributesAndData) {
  TempDir tmp;
  tmp.write("five", "12345");
  tmp.write("ro", "");
  // The mode changes only after the write, because 0400 takes away the owner's right to write.
  chmod(tmp.file("ro").c_str(), 0400);
  KEM_DirHandle dir = nullptr;
  // The set picks "five" and "ro" and leaves out "." and "..", hence the count of two below.
  ASSERT_EQ(KEM_DirOpen(tmp.path().c_str(), "[fr]*", &dir), 0);
  const char* name = nullptr;
  // Starts at a value that is not expected, so the 0 for "five" must have been written by the
  // read.
  uint32_t attrib = 99;
  KEM_FileData_t data;
  int seen = 0;
  while (KEM_DirRead(dir, &name, &attrib, &data) == 0) {
    struct stat st;
    // KEM_DirRead hands out the bare name, so it is joined to the folder before lstat.
    ASSERT_EQ(lstat(tmp.file(name).c_str(), &st), 0);
    EXPECT_EQ(data.lastModTime, static_cast<uint32_t>(st.st_mtime));
    // createTime carries st_ctime, which on POSIX is the last change of the file's status and not
    // its creation.
    EXPECT_EQ(data.createTime, static_cast<uint32_t>(st.st_ctime));
    if (std::string(name) == "five") {
      EXPECT_EQ(data.size, 5u);
      EXPECT_EQ(attrib, 0u);
    } else {
      EXPECT_EQ(data.size, 0u);
      EXPECT_EQ(attrib, KEM_ATTR_READONLY);
    }
    ++seen;
  }
  // Without the count, a read that failed at once would skip the checks in the loop and still
  // pass.
  EXPECT_EQ(seen, 2);
  // Close clears the variable it is given, so a copy is needed to try the stale handle.
  KEM_DirHandle old = dir;
  EXPECT_EQ(KEM_DirClose(&dir), 0);
  EXPECT_EQ(KEM_DirRead(old, &name, nullptr, nullptr), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_DirClose(&old), KEM_ERR_INVALID_HANDLE);
}

TEST_F(KemTest, DirOpenRefusesWhatIsNotAFolder) {
  TempDir tmp;
  tmp.write("file", "x");
  ASSERT_EQ(symlink(tmp.path().c_str(), tmp.file("link").c_str()), 0);
  // A value other than null shows that a failed open clears the caller's handle.
  KEM_DirHandle dir = reinterpret_cast<KEM_DirHandle>(1);
  EXPECT_EQ(KEM_DirOpen(tmp.file("file").c_str(), nullptr, &dir), KEM_ERR_NOT_FOUND);
  EXPECT_EQ(dir, nullptr);
  EXPECT_EQ(KEM_DirOpen(tmp.file("absent").c_str(), nullptr, &dir), KEM_ERR_NOT_FOUND);
  // The link points to a real folder and is refused all the same.
  EXPECT_EQ(KEM_DirOpen(tmp.file("link").c_str(), nullptr, &dir), KEM_ERR_NOT_FOUND);
  EXPECT_EQ(KEM_DirOpen(nullptr, nullptr, &dir), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_DirOpen(tmp.path().c_str(), nullptr, nullptr), KEM_ERR_INVALID_PARAM);
  std::string longPath(5000, 'a');
  EXPECT_EQ(KEM_DirOpen(longPath.c_str(), nullptr, &dir), KEM_ERR_NAME_TOO_LONG);
  // The length limit holds for the pattern as well as for the path.
  EXPECT_EQ(KEM_DirOpen(tmp.path().c_str(), longPath.c_str(), &dir), KEM_ERR_NAME_TOO_LONG);

  // The root folder stays listable although its path is a lone separator.
  ASSERT_EQ(KEM_DirOpen("/", "usr", &dir), 0);
  const char* name = nullptr;
  uint32_t attrib = 0;
  ASSERT_EQ(KEM_DirRead(dir, &name, &attrib, nullptr), 0);
  EXPECT_STREQ(name, "usr");
  EXPECT_EQ(KEM_DirClose(&dir), 0);

  // An event is a live handle of another kind, so only the check of the kind can refuse it.
  KEM_EventHandle ev = nullptr;
  ASSERT_EQ(KEM_EventCreate(nullptr, 1, 0, &ev), 0);
  KEM_DirHandle wrongKind = reinterpret_cast<KEM_DirHandle>(ev);
  EXPECT_EQ(KEM_DirRead(wrongKind, &name, nullptr, nullptr), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_DirClose(&wrongKind), KEM_ERR_INVALID_HANDLE);
  EXPECT_EQ(KEM_EventDestroy(&ev), 0);

  // The path is valid, so the refusal comes from the stopped layer alone. The start-up that
  // follows puts the count back to where it was.
  KEM_Cleanup(nullptr);
  EXPECT_EQ(KEM_DirOpen(tmp.path().c_str(), nullptr, &dir), KEM_ERR_NOT_INITIALIZED);
  ASSERT_EQ(KEM_Startup(kem_test::mainHandle(), nullptr), 0);
}

TEST(KemFile, Attributes) {
  TempDir tmp;
  tmp.write("ro", "");
  tmp.write("rw", "");
  tmp.write("wo", "");
  chmod(tmp.file("ro").c_str(), 0400);
  chmod(tmp.file("rw").c_str(), 0600);
  chmod(tmp.file("wo").c_str(), 0200);
  ASSERT_EQ(symlink(tmp.file("ro").c_str(), tmp.file("link").c_str()), 0);
  // READONLY needs the right to read without the right to write, so "wo" with 0200 has no bits. An
  // absent file gives KEM_ERR_INVALID_PARAM here, where the delete functions give
  // KEM_ERR_NOT_FOUND.
  const struct {
    std::string path;
    int rc;
    uint32_t bits;
  } rows[] = {
      {tmp.file("ro"), 0, KEM_ATTR_READONLY},
      {tmp.file("rw"), 0, 0},
      {tmp.file("wo"), 0, 0},
      {tmp.file("link"), 0, 0},  // the link itself, not its target
      {"/dev/null", 0, KEM_ATTR_DEVICE},
      {tmp.file("absent"), KEM_ERR_INVALID_PARAM, 0},
  };
  for (const auto& row : rows) {
    // The filler proves that a result of 0 was stored by the call.
    uint32_t bits = 0xFFFF;
    EXPECT_EQ(KEM_FileGetAttrib(row.path.c_str(), &bits), row.rc) << row.path;
    if (row.rc == 0) {
      EXPECT_EQ(bits, row.bits) << row.path;
    }
  }
  EXPECT_EQ(KEM_FileGetAttrib(tmp.file("ro").c_str(), nullptr), KEM_ERR_INVALID_PARAM);
}

TEST(KemFile, CreateAndDelete) {
  TempDir tmp;
  std::string dir = tmp.file("made");
  ASSERT_EQ(KEM_DirCreate(dir.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(KEM_DirCreate(dir.c_str()), KEM_ERR_EXISTS);
  // The folder was made with 0600, and without the execute bit an ordinary user cannot reach files
  // inside it, so the write below needs this first.
  chmod(dir.c_str(), 0700);
  tmp.write("made/f", "x");
  // ENOTEMPTY has no code of the layer's own and comes back as the plain system number.
  EXPECT_EQ(KEM_DirDelete(dir.c_str()), ENOTEMPTY);
  EXPECT_EQ(KEM_FileDelete(tmp.file("made/f").c_str()), 0);
  EXPECT_EQ(KEM_FileDelete(tmp.file("made/f").c_str()), KEM_ERR_NOT_FOUND);
  EXPECT_EQ(KEM_DirDelete(dir.c_str()), 0);
  EXPECT_EQ(KEM_DirDelete(dir.c_str()), KEM_ERR_NOT_FOUND);
  EXPECT_EQ(KEM_FileDelete(nullptr), KEM_ERR_INVALID_PARAM);
  EXPECT_EQ(KEM_DirCreate(nullptr), KEM_ERR_INVALID_PARAM);
}

TEST(KemFile, PathBuild) {
  char out[KEM_PATH_MAX];
  EXPECT_EQ(KEM_PathBuild(nullptr, "a", "b", "c.la", out), 0);
  EXPECT_STREQ(out, "a/b/c.la");
  // Empty parts keep their separators: three empty parts joined by two slashes give "//".
  EXPECT_EQ(KEM_PathBuild(nullptr, "", "", "", out), 0);
  EXPECT_STREQ(out, "//");
  std::string part(2100, 'p');
  // The joined path would be 2100 + 1 + 2100 + 1 + 1 = 4203 characters. On refusal the buffer is
  // emptied, so the "//" of the call before does not linger.
  EXPECT_EQ(KEM_PathBuild(nullptr, part.c_str(), part.c_str(), "c", out), KEM_ERR_NAME_TOO_LONG);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(KEM_PathBuild(nullptr, "a", nullptr, "c", out), KEM_ERR_INVALID_PARAM);
}

}  // namespace
