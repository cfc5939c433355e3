#!/bin/sh
# Checks libktdim.so as the server loads it: it defines exactly its entry
# and exit points, the module's globals, the three code-page routines, the
# engine's natives and the trace hooks, needs libvantix, the JVM loader
# library and the cryptographic library, and never the server stand-in.
#   check_library.sh <libktdim.so>
lib="$1"
status=0
expected="$(echo '
Java_com_tarvex_qel_sivlog_JNIErrorStream_write
Java_com_tarvex_qel_sivlog_JNIErrorStream_writeBytes
Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_getDriverPassword
Java_com_tarvex_qel_vantix_engine_ConfigAbstraction_setDriverThreadID
Java_com_tarvex_qel_vantix_engine_Driver_killDriver
Java_com_tarvex_qel_vantix_engine_Driver_setDriverRetryDelay
Java_com_tarvex_qel_vantix_engine_ErrorLog_logStatusData
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_characters
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_comment
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endDocument
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_endElement
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_notationDecl
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_processingInstruction
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startDocument
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_startElement
Java_com_tarvex_qel_vantix_engine_JavaToNativeSAX_unparsedEntityDecl
Java_com_tarvex_qel_vantix_engine_NativeDriverShim_destroy
Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getPublicationShim
Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSchema
Java_com_tarvex_qel_vantix_engine_NativeDriverShim_getSubscriptionShim
Java_com_tarvex_qel_vantix_engine_NativeDriverShim_init
Java_com_tarvex_qel_vantix_engine_NativeDriverShim_nativeConstructor
Java_com_tarvex_qel_vantix_engine_NativeDriverShim_shutdown
Java_com_tarvex_qel_vantix_engine_NativePublicationShim_init
Java_com_tarvex_qel_vantix_engine_NativePublicationShim_start
Java_com_tarvex_qel_vantix_engine_NativeQuery_query
Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_execute
Java_com_tarvex_qel_vantix_engine_NativeSubscriptionShim_init
Java_com_tarvex_qel_vantix_engine_NativeToJavaSAX_parse
Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s1
Java_com_tarvex_qel_vantix_engine_event_DSEUtil_s2
KTDriverCritSec
KTDriverSetID
KTEModuleHandle
KTIMContext
KTIMThreadCount
KTIMWorkerRunning
KTTreeName
driverList
exitIMService
module_exit
module_init
px_mbstowcs
px_wcsncpy
px_wcstombs
traceHook
traceInitHook
traceStopHook
' | sed '/^$/d' | tr '\n' ' ' | sed 's/ $//')"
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
