#!/bin/sh
# Checks that a server host exports exactly the server's names: the C names
# of the list, the two KTIM_EVENT members, and nothing else (no px_ name).
# usage: check_exports.sh <program> <list of C names>
set -eu
program="$1"; list="$2"
# Names with a version are library data copied into the program, not its own.
actual=$(nm -D --defined-only "$program" | awk '$2 ~ /^[TDBRVW]$/ && $3 !~ /@/ {print $3}' | sort -u)
status=0
for s in $(cat "$list"); do
  echo "$actual" | grep -qx "$s" || { echo "not exported: $s"; status=1; }
done
for s in $actual; do
  case "$s" in
    _ZN10KTIM_EVENT8newEvent*|_ZN10KTIM_EVENT7destroy*) continue ;;
    __asan_*|__ubsan_*|__tsan_*|__sanitizer_*) continue ;;  # a sanitizer runtime's data
  esac
  grep -qx "$s" "$list" || { echo "exported but not a server name: $s"; status=1; }
done
for s in _ZN10KTIM_EVENT8newEvent _ZN10KTIM_EVENT7destroy; do
  echo "$actual" | grep -q "^$s" || { echo "not exported: $s"; status=1; }
done
if echo "$actual" | grep -q '^px_'; then echo "px_ names exported"; status=1; fi
[ $status -eq 0 ] && echo "$(echo "$actual" | wc -l) names checked"
exit $status
