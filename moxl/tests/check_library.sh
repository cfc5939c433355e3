#!/bin/sh
# Checks libmoxl's dynamic symbols and dependencies:
# - it exports the natives named in javac's JNI headers, uiModHandle and
#   the six client functions it defines itself, and nothing else;
# - it needs no library but the C and C++ runtimes (and a sanitizer's);
# - every name it leaves undefined without a version is one the directory
#   server exports (a versioned name comes from a system library).
# usage: check_library.sh <libmoxl.so> <folder of javac's headers> <server export list>
set -eu
lib="$1"; headers="$2"; server="$3"
status=0
own="uiModHandle DDCGetContextIdentity DDCSetContextIdentity DDCContextNameForm DDCSetContextNameForm DDCVEKLogin DDCGetContextInfo"
expected=$( (grep -ho 'Java_tarvex_moxel_[A-Za-z0-9_]*' "$headers"/*.h; for s in $own; do echo "$s"; done) | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWGi]$/ && $3 !~ /@/ {print $3}' \
         | grep -v -E '^(__asan_|__ubsan_|__sanitizer_|__lsan_|_init$|_fini$)' | sort -u)
for s in $expected; do
  echo "$actual" | grep -qx "$s" || { echo "not exported: $s"; status=1; }
done
for s in $actual; do
  echo "$expected" | grep -qx "$s" || { echo "exported but not a native or own function: $s"; status=1; }
done
for n in $(readelf -d "$lib" | awk '/\(NEEDED\)/ {gsub(/[][]/, "", $5); print $5}'); do
  case "$n" in
    libc.so.*|libm.so.*|libstdc++.so.*|libgcc_s.so.*|ld-linux*|libasan.so.*|libubsan.so.*|libtsan.so.*) ;;
    *) echo "needs a library it must not: $n"; status=1 ;;
  esac
done
# A sanitizer runtime defines the allocation and string functions without
# versions: names it defines are its own.
runtime=""
for r in $(ldd "$lib" | awk '/lib(asan|ubsan|tsan)\.so/ {print $3}'); do
  runtime="$runtime
$(nm -D --defined-only "$r" | awk '{print $3}')"
done
for s in $(nm -D --undefined-only "$lib" | awk '$1 == "U" && $2 !~ /@/ {print $2}' \
           | grep -v -E '^(__asan_|__ubsan_|__sanitizer_|__lsan_)'); do
  grep -qx "$s" "$server" && continue
  echo "$runtime" | grep -qx "$s" && continue
  echo "left to the host but not a server name: $s"; status=1
done
[ $status -eq 0 ] && echo "$(echo "$expected" | wc -l) exports checked"
exit $status
