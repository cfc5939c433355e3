#!/bin/sh
# Checks that every function a header declares with C linkage is a plain,
# unmangled global of the given archive or object, so that a host program
# can export it to the modules it loads.
# usage: check_symbols.sh <header> <archive-or-object> [extra symbol...]
set -eu
header="$1"; lib="$2"; shift 2
globals=$(nm "$lib" 2>/dev/null | awk '$2 ~ /^[TDB]$/ {print $3}' | sort -u)
# Names of declared functions: an identifier followed by "(" at the start of
# a declaration line (after its return type).
declared=$(sed -n 's/^[A-Za-z_][A-Za-z0-9_ *]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u)
status=0
for s in $declared "$@"; do
  if ! echo "$globals" | grep -qx "$s"; then echo "missing or mangled: $s"; status=1; fi
done
[ $status -eq 0 ] && echo "$(echo $declared "$@" | wc -w) symbols checked"
exit $status
