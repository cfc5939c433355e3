#!/bin/sh
# Checks what libvantix.so exports: no expat symbol, the 16-bit string
# routines taken from the host (undefined), nothing of its own under their
# names. Extra arguments are symbols that must be defined and exported.
set -eu
lib="$1"; shift
defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}')
status=0
if echo "$defined" | grep -q '^XML_'; then
  echo "expat symbols are exported:"; echo "$defined" | grep '^XML_' | head; status=1
fi
for s in DSunilen DSunicmp DSuniicmp; do
  if echo "$defined" | grep -qx "$s"; then echo "$s is defined in the library"; status=1; fi
  if ! echo "$undefined" | grep -qx "$s"; then echo "$s is not taken from the host"; status=1; fi
done
for s in "$@"; do
  if ! echo "$defined" | grep -qx "$s"; then echo "$s is not exported"; status=1; fi
done
exit $status
