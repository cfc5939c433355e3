// Directory names: delimiter sets, parsed names, the name forms the server
// hands out, and the functions that parse, translate, build and resolve
// names and look up class and attribute ids.
//
// Name forms. Every entry lies below the tree root, whose relative name is
// the tree name. A name lists relative names (RDNs), each "value" or, typed,
// "type=value" with the entry's naming attribute (T tree root, O
// organization, OU organizational unit, C country, L locality, CN all other
// classes):
// - root first, separated by "\": "\TREE\org\set\driver" (absolute: the
//   leading separator, then the tree); without the leading separator a name
//   is relative to a context's base. A base name itself is always absolute:
//   "TREE" or "TREE\org".
// - leaf first, separated by "." (or "," for LDAP): "driver.set.org" is
//   relative to a context's base; a name ending with the separator names the
//   tree last and is absolute ("driver.set.org.TREE."); the server's own
//   form also starts with the separator (".driver.set.org.TREE.").
// Names are compared ignoring case (ASCII letters).
#ifndef DIRAPI_NAMES_H
#define DIRAPI_NAMES_H

#include "dirapi/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A delimiter set is a terminated 16-bit text of six units, by position:
#define DDS_DELIM_ORDER    0  // 'L' leaf first, 'R' root first
#define DDS_DELIM_TYPED    1  // 'T' typed ("CN=x"), 'U' typeless ("x")
#define DDS_DELIM_RDN      2  // separator between relative names
#define DDS_DELIM_TYPE     3  // between a naming attribute and its value
#define DDS_DELIM_MULTI    4  // between the parts of a multi-part name
#define DDS_DELIM_ESCAPE   5  // makes the next unit plain text
// Units of a delimiter set with its terminator.
#define DDS_DELIMS_UNITS   7

// "x.y.z", typeless, leaf first, escape "\".
extern const unicode TypelessDotDelims[DDS_DELIMS_UNITS];
// "CN=x.OU=y.O=z", typed, leaf first, escape "\".
extern const unicode DotDelims[DDS_DELIMS_UNITS];
// "\TREE\z\y\x", typeless, root first, escape "/".
extern const unicode TypelessSlashDelims[DDS_DELIMS_UNITS];
// "\T=TREE\O=z\OU=y\CN=x", typed, root first, escape "/".
extern const unicode SlashDelims[DDS_DELIMS_UNITS];
// "cn=x,ou=y,o=z", typed, leaf first, separator ",", escape "\".
extern const unicode LDAPDelims[DDS_DELIMS_UNITS];

// Where one relative name lies in the parsed text.
typedef struct RDNOFFSET {
  uint16_t start;          // first unit of the relative name (its type included)
  uint8_t len;             // its length in units
} RDNOFFSET;

// Most relative names a parsed name holds.
#define DDS_MAX_RDNS 129

// A name split into its relative names, in the order they appear in the
// text (root first: the tree comes first). Points into the parsed text.
typedef struct PARSEDDN {
  const unicode* dn;              // the parsed text
  const unicode* delims;          // the delimiter set it was parsed with
  uint32_t rdnCount;              // relative names found
  RDNOFFSET rdnOffsets[DDS_MAX_RDNS];  // their places, rdnCount of them
} PARSEDDN;

// Name forms of DDSGetLocalEntryName and DDSConvertEntryName (bits).
#define DDS_NAME_SLASH       0x00u  // "\TREE\org\set\driver"
#define DDS_NAME_TYPED       0x01u  // with types: "\T=TREE\O=org\CN=set\CN=driver"
#define DDS_NAME_DOT         0x10u  // leaf first below the tree: "driver.set.org"
#define DDS_NAME_LEADING_DOT 0x20u  // the server's form: ".driver.set.org.TREE."

// Splits `name` with `delims` (null: TypelessSlashDelims) into *parsed. A
// leading and a trailing separator are not part of any relative name.
// 0; -610 for an empty name, an empty relative name or an escape at the end;
// -649 for more than 129 relative names or one above 255 units.
int ParseDN(const unicode* name, const unicode* delims, PARSEDDN* parsed);

// Rewrites the relative name of `length` units at `rdn` (one or more
// relative names, no leading separator) from `fromDelims` into `toDelims`:
// separators and order change, types are dropped or, towards a typed set,
// added as "CN=". *outLength: in, the room of `out` in units with the
// terminator; out, the units written without it. 0; -610 for a bad name;
// -649 when it does not fit (nothing written).
int TranslateRDN(uint32_t length, const unicode* rdn, const unicode* fromDelims,
                 uint32_t* outLength, unicode* out, const unicode* toDelims);

// Writes the name of `rdn` below `parentDN` in the form of `delims` into
// `out` (DDS_MAX_DN_UNITS units): root first parent, separator, rdn; leaf
// first rdn, separator, parent (a parent that starts with the separator
// gives a result that does too). 0, -610 for an empty rdn, -649 too long.
int MakeFullDN(const unicode* delims, const unicode* rdn, const unicode* parentDN,
               unicode* out);

// The id of the entry an absolute name designates (root first with the
// leading separator, or leaf first ending with the separator; typed or
// typeless). 0; -610 for another form; -601 no such entry.
int DDSGetLocalEntryID(const unicode* name, DDSID* entryID);

// The name of an entry in the form `flags` (DDS_NAME_*) into `name`
// (DDS_MAX_DN_UNITS units). 0; -601 no such entry; -649 too long.
int DDSGetLocalEntryName(DDSID entryID, uint32_t flags, unicode* name);

// An absolute name (as DDSGetLocalEntryID takes them) in the form `flags`
// into `out` (DDS_MAX_DN_UNITS units). Typeless forms need no entry; typed
// forms take the types of the existing entries (-601 when one is missing).
// 0; -610 for a name that cannot be parsed; -649 too long.
int DDSConvertEntryName(const unicode* name, uint32_t flags, unicode* out);

// The local id of an attribute name. 0; -603 no such attribute.
int DDSGetLocalAttributeID(const unicode* attrName, DDSID* attrID);

// The local id of a class name. 0; -604 no such class.
int DDSGetLocalClassID(const unicode* className, DDSID* classID);

// The name of a class id into `name` (DDS_MAX_DN_UNITS units). 0; -604.
int DDSGetLocalClassName(DDSID classID, unicode* name);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(RDNOFFSET) == 4, "RDNOFFSET is 4 bytes");
static_assert(sizeof(PARSEDDN) == 536, "PARSEDDN size on x86_64");
#endif

#endif
