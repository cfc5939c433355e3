#!/bin/sh
# Checks what libvantix.so exports against its supported headers.
# usage: check_symbols.sh <library> <include dir> [symbol...]
#
# - No expat symbol is exported; the 16-bit string routines are taken from
#   the host (undefined), never defined here.
# - Every exported symbol belongs to a name that a supported header declares
#   between its "visibility push(default)" and "pop": a class, struct,
#   namespace, function or variable at file level. Standard-library code
#   (template instances, the placement forms of new and delete that the
#   compiler emits out of line without optimisation) is allowed.
# - Every symbol the library defines for a supported name is exported: a
#   supported declaration that lost its visibility shows up as a local symbol
#   of the library (the library must not be stripped).
# - Each extra argument is a symbol that must be defined and exported.
set -eu
lib="$1"; include="$2"; shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# File-level names declared in the exported part of each supported header.
find "$include" -name '*.h' | sort | while read -r h; do
  awk '/^#pragma GCC visibility push\(default\)/ { on = 1; next }
       /^#pragma GCC visibility pop/ { on = 0 }
       !on { next }
       /^extern "C" +[^{ ]/ { sub(/^extern "C" +/, "") }
       /^(class|struct) [A-Za-z_][A-Za-z0-9_]*;/ { next }
       /^(class|struct|namespace) [A-Za-z_]/ {
         n = $2; sub(/[^A-Za-z0-9_].*/, "", n); print n; next }
       /^(typedef|template|extern "C"|#|\/\/|}|[ \t])/ { next }
       /^extern / && match($0, /[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])? *;/) {
         n = substr($0, RSTART, RLENGTH); sub(/[^A-Za-z0-9_].*/, "", n); print n; next }
       match($0, /[A-Za-z_][A-Za-z0-9_:]*\(/) {
         n = substr($0, RSTART, RLENGTH - 1); sub(/::.*/, "", n); print n }' "$h"
done | sort -u > "$work/supported"
[ -s "$work/supported" ] || { echo "no supported names found under $include"; exit 1; }

# Sanitizer builds add their own instrumentation symbols.
tools='^_*(odr_)?(asan|ubsan|tsan|sancov|sanitizer)'
nm -D --defined-only "$lib" | awk '{print $NF}' | grep -Ev "$tools" > "$work/exported" || true
# Local symbols of the library, less its own local clones (".cold",
# ".constprop"), static locals, file-static names and instantiations over
# local types (lambdas).
nm --defined-only "$lib" |
  awk '$2 ~ /^[a-z]$/ && $NF !~ /\./ && $NF !~ /^_Z(GV)?Z/ && $NF !~ /^_ZL/ && $NF !~ /Ul[A-Za-z0-9_]*E[0-9]*_/ {
    print $NF }' | grep -Ev "$tools" > "$work/local" || true

# Prints "<kind> <mangled symbol>" for every symbol that breaks a rule.
# The owner of a mangled symbol is the first component of its qualified
# name ("std" for the standard library); a C symbol is its own owner.
classify='
function owner(m,   r, n) {
  if (m !~ /^_Z/) return m
  r = substr(m, 3)
  if (r ~ /^T[VITSC]/ || r ~ /^GV/) r = substr(r, 3)
  else if (r ~ /^Th/) sub(/^Thn?[0-9]+_/, "", r)
  else if (r ~ /^Tv/) sub(/^Tvn?[0-9]+_n?[0-9]+_/, "", r)
  sub(/^[PRKOV]+/, "", r)
  if (r ~ /^Z/) r = substr(r, 2)
  if (r ~ /^N/) { r = substr(r, 2); sub(/^[rVK]*[RO]?/, "", r) }
  if (r ~ /^S[tabsiod]/ || r ~ /^9__gnu_cxx/ || r ~ /^(nw|na|dl|da)/) return "std"
  if (match(r, /^[0-9]+/)) { n = substr(r, 1, RLENGTH) + 0; return substr(r, RLENGTH + 1, n) }
  return "?"
}
FILENAME == ARGV[1] { supported[$1] = 1; next }
FILENAME == ARGV[2] { who = owner($1); if (who != "std" && !(who in supported)) print "leak " $1; next }
{ if (owner($1) in supported) print "hidden " $1 }'
awk "$classify" "$work/supported" "$work/exported" "$work/local" > "$work/faults"

status=0
if [ -s "$work/faults" ]; then
  status=1
  awk '$1 == "leak" {print $2}' "$work/faults" | c++filt | head -n 40 |
    sed 's/^/exported but no supported header declares it: /'
  awk '$1 == "hidden" {print $2}' "$work/faults" | c++filt | head -n 40 |
    sed 's/^/declared in a supported header but not exported: /'
fi
if grep -q '^XML_' "$work/exported"; then echo "expat symbols are exported"; status=1; fi
undefined=$(nm -D --undefined-only "$lib" | awk '{print $NF}')
for s in DSunilen DSunicmp DSuniicmp; do
  if grep -qx "$s" "$work/exported"; then echo "$s is defined in the library"; status=1; fi
  if ! echo "$undefined" | grep -qx "$s"; then echo "$s is not taken from the host"; status=1; fi
done
for s in "$@"; do
  if ! grep -qx "$s" "$work/exported"; then echo "$s is not exported"; status=1; fi
done
if [ $status -eq 0 ]; then
  echo "$(wc -l < "$work/exported") exported symbols checked against $(wc -l < "$work/supported") supported names"
fi
exit $status
