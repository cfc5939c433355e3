// Directory client calls on entries beyond those of dirapi/client.h:
// searches with their filter and expression records, directory-name lists,
// comparisons, creation, renaming, moving and removal of entries, the
// references other entries hold to an entry, and stream attributes.
//
// Like the calls of dirapi/client.h they act on the context's current
// entry, and the callback forms call back on the caller's thread before
// the call returns; a callback's nonzero result ends the call, which then
// returns it.
#ifndef DIRAPI_ENTRIES_H
#define DIRAPI_ENTRIES_H

#include "dirapi/client.h"
#include "dirapi/filters.h"
#include "dirapi/types.h"
#include "dirapi/value.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- searches ---

struct DDCSearchSubExp;

// One node of a search expression: a leaf that compares one value
// (tag DDC_SEXP_EQUAL), or an operator over a sub-expression.
typedef struct DDCSearchExp {
  uint32_t tag;                      // DDC_SEXP_*
  union {
    const DDCVALUE* item;            // the leaf's value: its attribute and data
    struct DDCSearchSubExp* subExp;  // an operator's operands
  } u;
} DDCSearchExp;

// The operands of an operator node: `count`, then `count` pointers to
// nodes, directly behind this header (DDC_SUBEXP_ITEMS).
typedef struct DDCSearchSubExp {
  int32_t count;           // number of operands
  uint32_t reserved;       // 0
} DDCSearchSubExp;
// The operand slots of a sub-expression.
#define DDC_SUBEXP_ITEMS(sub) ((DDCSearchExp**)((char*)(sub) + sizeof(DDCSearchSubExp)))
// Bytes of a sub-expression with n operands.
#define DDC_SUBEXP_SIZE(n) (sizeof(DDCSearchSubExp) + (size_t)(n) * sizeof(DDCSearchExp*))

// Expression tags. Leaf: an entry passes when it holds a value of the
// attribute equal to the leaf's (texts of the case-ignoring syntaxes
// compared ignoring ASCII case). And: every operand passes (none: passes).
// Or: one does (none: fails). Not: its one operand fails. Other tags give
// -641.
#define DDC_SEXP_EQUAL 0
#define DDC_SEXP_AND   1
#define DDC_SEXP_OR    2
#define DDC_SEXP_NOT   3

// Scopes of a search.
#define DDC_SCOPE_ENTRY    0  // the current entry alone
#define DDC_SCOPE_CHILDREN 1  // its subordinates
#define DDC_SCOPE_SUBTREE  2  // it and everything below it

// What a search looks at and what it delivers.
typedef struct DDCSearchFilter {
  uint32_t scope;                  // DDC_SCOPE_*
  int32_t derefAliases;            // passed through
  uint32_t resolveFlags;           // passed through
  uint32_t maxObjectsBeforeBreak;  // entries before a search-context callback; 0: none
  uint32_t entryFlags;             // entry-information fields of each entry (dirapi/filters.h)
  uint32_t valueInfoType;          // DDC_INFO_* of the values delivered with each entry
  const DDCReadFilter* rfilter;    // which values are delivered; null: all
  const DDCSearchExp* sexp;        // which entries pass; null: every one
} DDCSearchFilter;

// The search's progress after every maxObjectsBeforeBreak entries: the
// last entry's name, the next one's (null at the end), the state, the
// entries so far.
typedef int (*DDCSearchContextCB)(DDCContext context, const unicode* lastName, const unicode* nextName,
                                  int dsErr, uint32_t cObjects, void* clientData);
// A referral to another server (type and text) met by a partition search.
typedef int (*DDCSearchReferralCB)(DDCContext context, uint32_t referralType, const unicode* referral,
                                   void* clientData);

// Searches below the current entry: each entry that passes goes to
// entryCB (its record of filter->entryFlags), followed by its values
// through readCB when filter->valueInfoType asks for them (DDC_INFO_NAMES,
// _VALUES or _VALUE_INFO; other types deliver no values). `bufferSize`
// bounds one record. 0; -303; -601 no current entry; -641 a bad filter.
int DDCSearchToCB(DDCContext context, const DDCSearchFilter* filter, uint32_t bufferSize,
                  DDCEntryInfoCB entryCB, DDCReadCB readCB, DDCSearchContextCB contextCB, void* clientData);
// The same within the current entry's partition (`partitionFlags` kept);
// referrals go to referralCB. *count (when given) the entries delivered.
int DDCSearchFromPartition(DDCContext context, uint32_t partitionFlags, const DDCSearchFilter* filter,
                           uint32_t bufferSize, DDCEntryInfoCB entryCB, DDCReadCB readCB, void* clientData,
                           DDCSearchReferralCB referralCB, void* referralData, uint32_t* count);

// --- directory names ---

// A name of DDCListDirectoriesToCB.
typedef int (*DDCListDirsCB)(DDCContext context, const unicode* name, void* clientData);
// The relative names of the current entry's container subordinates that
// match `filter` ("*", "?"; null or empty: all): *count pointer slots
// (AlignPtr-aligned, then a null slot) at the start of `buffer`, the texts
// behind them. *neededSize is the room the whole list takes; when it is
// above bufferSize nothing is written and *count is 0. 0; -303; -601.
int DDCListDirectoriesToBuffer(DDCContext context, const unicode* filter, uint32_t bufferSize,
                               uint32_t* neededSize, uint32_t* count, void* buffer);
// The same names through a callback.
int DDCListDirectoriesToCB(DDCContext context, const unicode* filter, DDCListDirsCB callback,
                           void* clientData);

// --- changes ---

// Whether the current entry holds the value (native data of `syntax`,
// dirapi/value.h) in the attribute: *matched 1 or 0. 0; -303; -601; -603.
int DDCCompareAttribute(DDCContext context, const unicode* attrName, uint32_t syntax, uint32_t size,
                        const void* data, int32_t* matched);
// Creates an entry named `rdn` below the current entry with the `count`
// values (each operation taken as an addition; an "Object Class" value
// gives its class, else "Top"), which becomes the current entry. 0; -303;
// -601; -606; -610; -613.
int DDCCreateEntry(DDCContext context, const unicode* rdn, uint32_t count, const DDCVALUE* values);
// Merges the entry `loserID` into the current entry (recorded only).
// 0; -303; -601.
int DDCMergeEntries(DDCContext context, const DDSTIMESTAMP* timeStamp, DDSID loserID);
// Gives the current entry a new relative name (`deleteOld` kept). 0; -303;
// -601; -606; -610.
int DDCModifyRDN(DDCContext context, const unicode* newRDN, int32_t deleteOld);
// Gives the current entry a new base class. 0; -303; -601; -604.
int DDCMutateEntry(DDCContext context, int32_t applyAclTemplates, const unicode* newBaseClass);
// Removes every value of an attribute of the current entry. 0; -303; -601; -603.
int DDCRemoveAttribute(DDCContext context, const unicode* attribute);
// Removes the current entry (a leaf); the context then has none. 0; -303;
// -601; -629.
int DDCRemoveEntry(DDCContext context);
// Sends the current entry to the other replicas again (recorded only). 0; -303; -601.
int DDCResendEntry(DDCContext context);
// Moves the current entry of `source` below the current entry of `target`,
// with a new relative name when one is given (`flags` kept). 0; -303;
// -601; -606; -610.
int DDCMoveEntry(DDCContext source, DDCContext target, uint32_t flags, const unicode* newRDN);

// --- references ---

// One reference to the current entry: the referring entry's information
// record and the value that refers.
typedef struct DDCREFVALUE {
  const void* entry;       // entry-information record of entryFlags
  DDCVALUE value;          // the referring value
} DDCREFVALUE;

// Which references a reference read returns.
typedef struct DDCReferenceFilter {
  int32_t syncFormat;              // passed through
  uint32_t valueInfoType;          // DDC_INFO_* of the values
  uint32_t entryFlags;             // entry-information fields of each referring entry
  DDSTIMESTAMP minValueTime;       // only values stamped at or after it; 0 = any
  const unicode** attributes;      // only these attributes (null-terminated; empty: all)
} DDCReferenceFilter;

// One reference of DDCReadReferenceToCB.
typedef int (*DDCReadReferenceCB)(DDCContext context, const void* entryInfo, const DDCVALUE* value,
                                  void* clientData);
// The values of syntax 1 (names) of any entry that name the current entry,
// in entry then attribute order, through a callback; `bufferSize` bounds
// one reference. 0; -303; -601.
int DDCReadReferenceToCB(DDCContext context, const DDCReferenceFilter* filter, uint32_t bufferSize,
                         DDCReadReferenceCB callback, void* clientData);
// The same into `buffer`: *count DDCREFVALUE records from its start, what
// they point to behind them, at most min(replySize, bufferSize) bytes. Goes
// on from call to call; a call that yields 0 ends it. 0; -303; -601; -649.
int DDCReadReferenceToBuffer(DDCContext context, const DDCReferenceFilter* filter, uint32_t replySize,
                             uint32_t bufferSize, void* buffer, uint32_t* count);

// --- streams ---

// Stream modes.
#define DDC_STREAM_READ  1
#define DDC_STREAM_WRITE 2

// Opens the stream attribute `attrName` of the current entry; the context
// keeps it open until DDCCloseStream. *size its length in bytes. 0; -303;
// -601; -641 one is open already.
int DDCOpenStream(DDCContext context, const unicode* attrName, uint32_t mode, uint32_t* size);
// Closes the context's stream. 0; -303; -641 none open.
int DDCCloseStream(DDCContext context);
// Reads up to `size` bytes at `position` into `buffer`; *count what was
// read. 0; -303; -641.
int DDCReadStream(DDCContext context, uint32_t position, uint32_t size, void* buffer, uint32_t* count);
// Writes `size` bytes at `position`; *count what was written. 0; -303; -641.
int DDCWriteStream(DDCContext context, uint32_t position, uint32_t size, const void* buffer, uint32_t* count);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(DDCSearchExp) == 16, "DDCSearchExp size on x86_64");
static_assert(sizeof(DDCSearchSubExp) == 8, "sub-expression header size");
static_assert(DDC_SUBEXP_SIZE(2) == 24, "sub-expression of two operands");
static_assert(sizeof(DDCSearchFilter) == 40, "DDCSearchFilter size on x86_64");
static_assert(offsetof(DDCSearchFilter, rfilter) == 24, "DDCSearchFilter layout");
static_assert(sizeof(DDCREFVALUE) == 48, "DDCREFVALUE size on x86_64");
static_assert(sizeof(DDCReferenceFilter) == 32, "DDCReferenceFilter size on x86_64");
#endif

#endif
