#!/bin/sh
# Checks libktdim.so as the server loads it: it defines exactly its entry
# and exit points, the module's globals, the three code-page routines, the
# engine's natives and the trace hooks, needs libvantix, the JVM loader
# library and the cryptographic library, and never the server stand-in.
#   check_library.sh <libktdim.so>
lib="$1"
status=0
expected="Java_com_tarvex_qel_sivlog_JNIErrorStream_write Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_setDriverThreadID Java_com_tarvex_qel_vantix_engine_Driver_killDriver Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay Java_com_tarvex_qel_vantix_engine_ErrorLog_logStatusData Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1 Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2 KTDriverCritSec KTDriverSetID KTEModuleHandle KTIMContext KTIMThreadCount KTIMWorkerRunning KTTreeName driverList exitIMService module_exit module_init px_mbstowcs px_wcsncpy px_wcstombs traceHook traceInitHook traceStopHook"
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ { print $3 }' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
if [ "$defined" != "$expected" ]; then
  echo "exported: $defined"
  echo "expected: $expected"
  status=1
fi
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
# libvantix is named by its versioned soname.
for n in 'libvantix\.so(\.[0-9]+)*' 'libzolt\.so' 'libzrs2\.so'; do
  echo "$needed" | grep -Eqx "$n" || { echo "missing NEEDED $n"; status=1; }
done
if echo "$needed" | grep -Eq 'dirserver|dirstore|sqlite|statuslg|libjvm'; then
  echo "needs a library it must not: $needed"
  status=1
fi
exit $status
