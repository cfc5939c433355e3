// 16-bit text, narrow text and code-page routines that libraries of this
// system expect to find in their host process. The host links
// plat_ucsfunc.cpp and exports its symbols; libvantix and loaded modules bind
// to them by name. No routine allocates or keeps state; results point into
// the caller's buffers.
#ifndef PLATFORM_PLAT_UCSFUNC_H
#define PLATFORM_PLAT_UCSFUNC_H

#include <stddef.h>
#include <stdint.h>

// One unit of 16-bit text (UTF-16 code unit). Never wchar_t, which is 32-bit.
typedef unsigned short unicode;
// Element type of the identifier arrays searched by FindID and FindNonID.
typedef uint32_t uint32;

#ifdef __cplusplus
struct JavaVM_;
extern "C" {
#endif

// Process globals bound by name by modules the process hosts.
extern int Loadjvm;               // set once a Java virtual machine was loaded
#ifdef __cplusplus
extern struct JavaVM_* gjvmptr;   // the process's Java virtual machine, or null
#else
extern void* gjvmptr;
#endif

// --- 16-bit text; counts are units ---
size_t   DSunilen(const unicode* s);
size_t   DSuninlen(const unicode* s, size_t maxLen);
size_t   DSunisize(const unicode* s);
unicode* DSunicpy(unicode* dest, const unicode* src);
unicode* DSunincpy(unicode* s1, const unicode* s2, int n);
unicode* px_wcsncpy(unicode* strDest, const unicode* strSource, int count);
unicode* DSunicat(unicode* dst, const unicode* src);
unicode* DSunincat(unicode* s1, const unicode* s2, int n);
int      DSunicmp(const unicode* s1, const unicode* s2);
int      DSuniicmp(const unicode* s1, const unicode* s2);
int      DSuninicmp(const unicode* s1, const unicode* s2, size_t len);
unicode* DSunichr(const unicode* s, int c);
unicode* DSuniindex(const unicode* s, const unicode* srch);

// --- narrow text and memory; sizes are bytes ---
void*  DSmemset(void* m, int c, size_t size);
void*  DSmemcpy(void* dest, const void* src, size_t size);
void*  DSmemmove(void* dest, const void* src, size_t size);
int    DSmemcmp(const void* m1, const void* m2, size_t size);
int    DSmemicmp(const void* s1, const void* s2, size_t size);
int    DStolower(int c);
int    DStoupper(int c);
char*  DSstrcpy(char* dest, const char* src);
size_t DSstrlen(const char* s);
size_t DSstrnlen(const char* s, size_t maxLen);
int    DSstrcmp(const char* s1, const char* s2);
int    DSstricmp(const char* s1, const char* s2);
char*  DSstrupr(char* s);
char*  DSstrchr(const char* s, int c);
int    FindID(uint32 idToFind, const uint32* idList, int idCount);
int    FindNonID(uint32 idToNotFind, const uint32* idList, int idCount);

// --- code-page conversions (current locale); -1 when a character has no
// counterpart, leaving what was converted so far unterminated ---
//
// Conversions keep their shift state local to the call and are safe from any
// thread. A surrogate pair travels as the one character it stands for; a lone
// surrogate has no form in any code page.
//
// unis2locs(s, pucs, n): n limits the bytes, tested before each character,
// so the last one may end beyond n; s[count] = 0 when count <= n. Size s for
// n - 1 bytes plus MB_CUR_MAX plus the terminator. Characters after the one
// that reaches n bytes are not converted.
// locs2unis(pucs, s, n): at most n units, then a terminator (pucs holds
// n + 1 units); a character beyond U+FFFF takes two units and is not started
// when only one is left.
// loc2uni stores the low 16 bits of the character it decodes; utf2uni decodes
// one UTF-8 sequence the same way (1 to 6 bytes), 0 for a null s.
int uni2loc(char* lcc, unicode ucc);
int unis2locs(char* s, const unicode* pucs, int n);
int px_wcstombs(char* s, const unicode* wcstr, int count);
int UniToLocal(uint32 codePage, uint32 country, unicode noMapChar, unicode escapeChar,
               const unicode* uStr, int maxSize, char* lStr);
int loc2uni(unicode* ucc, const char* lcc);
int locs2unis(unicode* pucs, const char* s, int n);
int px_mbstowcs(unicode* wcstr, const char* mbstr, int count);
int utf2uni(unicode* p, const unsigned char* s);

#ifdef __cplusplus
}
#endif

#endif
