#!/usr/bin/env python3
"""Generate the case-fold tables of plat_ucsfunc.cpp.

Prints the four tables as C++ source, or with --write FILE replaces the text
between the "BEGIN generated case-fold tables" and "END generated case-fold
tables" lines of FILE (platform/src/plat_ucsfunc.cpp) with them.

The tables follow the folding the directory has always used, which predates
several later Unicode additions: a number of capitals that newer Unicode
versions give a lower-case form are kept unchanged, and compatibility forms
that were not yet in the repertoire stay as they are. Everything else comes
from the running Python's unicodedata. The script checks the result against
rows that callers and stored data depend on and fails loudly if the Unicode
data of the interpreter no longer yields them.
"""
import sys
import unicodedata

# --- basicAlpha: U+0000..U+05FF -> lower-case form -------------------------

# Capitals that later Unicode versions lower but our folding keeps unchanged.
KEPT_CAPITALS = set([0x01A6, 0x01F1, 0x01F2, 0x01F4])
KEPT_CAPITALS |= set(range(0x01F6, 0x0250))
KEPT_CAPITALS |= set([0x0370, 0x0372, 0x0376, 0x037F, 0x03CF, 0x03D8, 0x03F4,
                      0x03F7, 0x03F9, 0x03FA, 0x03FD, 0x03FE, 0x03FF, 0x0400,
                      0x040D])
KEPT_CAPITALS |= set(range(0x048A, 0x048F, 2))
KEPT_CAPITALS |= set([0x04C0, 0x04CD])
KEPT_CAPITALS |= set(range(0x04D0, 0x052F, 2))

# Lower-case forms that Unicode dropped or gives only as a sequence.
BASIC_EXTRA = {
    0x0130: 0x0069,  # I with dot above: full lower case is i + combining dot
    0x03D2: 0x03C5,  # upsilon with hook symbol
    0x03D3: 0x03CD,  # upsilon with acute and hook symbol
    0x03D4: 0x03CB,  # upsilon with diaeresis and hook symbol
}


def simple_lower(c):
    low = chr(c).lower()
    return ord(low) if len(low) == 1 else c


def basic_alpha():
    table = []
    for c in range(0x600):
        if c in BASIC_EXTRA:
            v = BASIC_EXTRA[c]
        elif c in KEPT_CAPITALS:
            v = c
        else:
            v = simple_lower(c)
        table.append(v)
    return table


# --- compat: U+FE30..U+FFE6 -> base character of the compatibility form ----

COMPAT_FIRST, COMPAT_LAST = 0xFE30, 0xFFE6

# Units that were not yet assigned when our folding was fixed; they stay.
COMPAT_NOT_YET = set([0xFE45, 0xFE46, 0xFE47, 0xFE48, 0xFE73, 0xFF5F, 0xFF60])

COMPAT_EXTRA = {
    0xFEFF: 0xFEFE,
    0xFF00: 0xFE00,
    0xFF9E: 0x309B,  # halfwidth voiced sound mark -> spacing form
    0xFF9F: 0x309C,  # halfwidth semi-voiced sound mark -> spacing form
}

ARABIC_CARRIERS = (0x0020, 0x0640)  # space (isolated) and tatweel (medial)


def compat_base(c):
    if c in COMPAT_EXTRA:
        return COMPAT_EXTRA[c]
    if c in COMPAT_NOT_YET:
        return c
    d = unicodedata.decomposition(chr(c))
    if not d.startswith('<'):
        return c
    parts = [int(x, 16) for x in d.split()[1:]]
    if 0xFE70 <= c <= 0xFE7F and len(parts) == 2 and parts[0] in ARABIC_CARRIERS:
        parts = parts[1:]  # vowel-mark form -> the bare mark
    if len(parts) != 1:
        return c
    return simple_lower(parts[0])


def compat():
    return [compat_base(c) for c in range(COMPAT_FIRST, COMPAT_LAST + 1)]


def georgian():
    # Georgian capitals U+10A0..U+10C5 -> U+10D0..U+10F5; the two spare slots
    # hold their own units.
    return [c + 0x30 for c in range(0x10A0, 0x10C6)] + [0x10C6, 0x10C7]


def circled_latin():
    return [c + 26 for c in range(0x24B6, 0x24D0)]


def check(basic, comp, geo, circ):
    def expect(cond, what):
        if not cond:
            sys.exit('check failed: ' + what)

    for c in range(0x41, 0x5B):
        expect(basic[c] == c + 0x20, 'ASCII capitals')
    for c in range(0xC0, 0xDF):
        expect(basic[c] == (c if c == 0xD7 else c + 0x20), 'Latin-1 capitals')
    rows = {0xDF: 0xDF, 0x178: 0xFF, 0x130: 0x69, 0x131: 0x131, 0x1C4: 0x1C6,
            0x1C5: 0x1C6, 0x386: 0x3AC, 0x3A3: 0x3C3, 0x3C2: 0x3C2,
            0x3D2: 0x3C5, 0x3D3: 0x3CD, 0x3D4: 0x3CB, 0x401: 0x451,
            0x531: 0x561, 0x5D0: 0x5D0}
    for c, v in rows.items():
        expect(basic[c] == v, 'basicAlpha row %04X' % c)
    for c in KEPT_CAPITALS:
        expect(basic[c] == c, 'kept capital %04X' % c)
    changed = sum(1 for c in range(0x600) if basic[c] != c)
    expect(changed == 355, 'basicAlpha changes %d units, not 355' % changed)

    def cp(c):
        return comp[c - COMPAT_FIRST]

    rows = {0xFE30: 0x2025, 0xFE31: 0x2014, 0xFE35: 0x28, 0xFE36: 0x29,
            0xFE50: 0x2C, 0xFE80: 0x621, 0xFEFF: 0xFEFE, 0xFF00: 0xFE00,
            0xFF10: 0x30, 0xFF21: 0x61, 0xFF41: 0x61, 0xFF61: 0x3002,
            0xFF71: 0x30A2, 0xFF9E: 0x309B, 0xFF9F: 0x309C, 0xFFA0: 0x3164,
            0xFFA1: 0x3131, 0xFFE0: 0xA2, 0xFFE6: 0x20A9}
    for c, v in rows.items():
        expect(cp(c) == v, 'compat row %04X' % c)
    for c in range(0xFE49, 0xFE4D):
        expect(cp(c) == 0x203E, 'compat overline %04X' % c)
    for c in range(0xFE70, 0xFE80):
        if c not in (0xFE73, 0xFE75):
            expect(0x64B <= cp(c) <= 0x652, 'compat vowel mark %04X' % c)
    for c in [0xFE47, 0xFE48, 0xFF5F, 0xFF60] + list(range(0xFEF5, 0xFEFD)):
        expect(cp(c) == c, 'compat unit %04X stays' % c)
    stays = sum(1 for c in range(COMPAT_FIRST, COMPAT_LAST + 1) if cp(c) == c)
    expect(stays == 36, 'compat keeps %d units, not 36' % stays)
    expect(len(basic) == 1536 and len(comp) == 439, 'table sizes')
    expect(len(geo) == 40 and len(circ) == 26, 'table sizes')


def emit(name, values, comment):
    out = ['// %s' % comment,
           'static const unsigned short %s[%d] = {' % (name, len(values))]
    for i in range(0, len(values), 8):
        out.append('    ' + ', '.join('0x%04X' % v for v in values[i:i + 8]) + ',')
    out.append('};')
    return '\n'.join(out)


BEGIN = '// BEGIN generated case-fold tables'
END = '// END generated case-fold tables'


def main():
    basic, comp, geo, circ = basic_alpha(), compat(), georgian(), circled_latin()
    check(basic, comp, geo, circ)
    text = '\n\n'.join([
        '// Generated by platform/tools/gen_casefold.py; do not edit by hand.\n' +
        emit('basicAlpha', basic, 'U+0000..U+05FF, indexed by the unit: its lower-case form'),
        emit('georgian', geo, 'U+10A0..U+10C5 (index = unit - 0x10A0): Georgian capitals'),
        emit('circledLatin', circ, 'U+24B6..U+24CF (index = unit - 0x24B6): circled capitals'),
        emit('compat', comp, 'U+FE30..U+FFE6 (index = unit - 0xFE30): base character, lower case'),
    ])
    if len(sys.argv) == 3 and sys.argv[1] == '--write':
        path = sys.argv[2]
        with open(path) as f:
            src = f.read()
        head, sep, rest = src.partition(BEGIN + '\n')
        _, sep2, tail = rest.partition(END + '\n')
        if not sep or not sep2:
            sys.exit('%s: generated-table markers not found' % path)
        with open(path, 'w') as f:
            f.write(head + BEGIN + '\n' + text + '\n' + END + '\n' + tail)
    elif len(sys.argv) == 1:
        print(text)
    else:
        sys.exit('usage: gen_casefold.py [--write plat_ucsfunc.cpp]')


if __name__ == '__main__':
    main()
