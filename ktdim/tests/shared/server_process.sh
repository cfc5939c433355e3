# Sourced by the tests that run dirserverd with the module: a scratch folder
# $WORK (made here, removed on exit with the server killed if it still
# runs), fail, ctl and until_ok. Set DIRCTL before sourcing; PID names the
# server once started; FAIL_EXTRA may name a file shown on failure.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ktdim-process.XXXXXX") || exit 1
PID=""
FAIL_EXTRA=""
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then
    kill -KILL "$PID" 2>/dev/null
    wait "$PID" 2>/dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- server output"
  cat "$WORK/out" 2>/dev/null
  if [ -n "$FAIL_EXTRA" ]; then
    echo "--- $FAIL_EXTRA"
    cat "$FAIL_EXTRA" 2>/dev/null
  fi
  exit 1
}
ctl() { "$DIRCTL" --store "$WORK/store" "$@"; }
# Waits (bounded) until the command succeeds.
until_ok() {
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -lt 300 ] || return 1
    sleep 0.1
  done
}
# SIGTERM: the server must tear the module down and exit with status 0.
stop_server() {
  kill -TERM "$PID"
  wait "$PID"
  status=$?
  PID=""
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -q "Vantix Driver Multiplexer shutting down." "$WORK/out" || fail "no teardown"
  grep -q "dirserverd: stopped" "$WORK/out" || fail "not stopped"
}
# The machine's -Xcheck:jni found nothing.
no_jni_warnings() {
  if grep -q -e "WARNING in native method" -e "FATAL ERROR" "$WORK/out"; then fail "JNI check"; fi
}
