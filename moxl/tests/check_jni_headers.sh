#!/bin/sh
# The JNI headers kept with the sources are the ones javac writes for the
# tarvex.moxel classes: the same files with the same contents.
# usage: check_jni_headers.sh <kept folder> <javac's folder>
set -eu
kept="$1"; made="$2"
status=0
for f in "$made"/*.h; do
  n=$(basename "$f")
  cmp -s "$f" "$kept/$n" || { echo "differs or missing: $n (copy $f to $kept)"; status=1; }
done
for f in "$kept"/tarvex_moxel_*.h; do
  [ -f "$made/$(basename "$f")" ] || { echo "javac writes no $(basename "$f")"; status=1; }
done
[ $status -eq 0 ] && echo "headers match"
exit $status
