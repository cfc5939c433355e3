#!/bin/sh
# Checks that libqelsdk exports exactly the names of its version script.
# usage: check_exports.sh <library> <version script>
set -eu
library="$1"; map="$2"
expected=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort -u)
actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ && $3 !~ /@/ {print $3}' | sort -u)
status=0
for s in $expected; do
  echo "$actual" | grep -qx "$s" || { echo "not exported: $s"; status=1; }
done
for s in $actual; do
  case "$s" in
    __asan_*|__ubsan_*|__tsan_*|__sanitizer_*) continue ;;  # a sanitizer runtime's data
  esac
  echo "$expected" | grep -qx "$s" || { echo "exported but not a client name: $s"; status=1; }
done
[ $status -eq 0 ] && echo "$(echo "$actual" | wc -l) names checked"
exit $status
