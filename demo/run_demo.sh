#!/usr/bin/env bash
# A guided run of the remote loader: rvtx hosts the test driver shim and the
# testbed's engine peer plays the directory engine against it.
#
#   demo/run_demo.sh <build folder>      (make demo passes build/default)
#
# Everything happens in a fresh temporary folder that is removed at the end;
# every process started here is ended on the way out, whatever happens.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 <build folder>" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
RVTX=$BUILD/rvtx/rvtx
PEER=$BUILD/testbed/enginepeer/enginepeer
SHIM=$BUILD/testbed/testshim/libtestshim_create.so
ZOLT_DIR=$BUILD/testbed/jvmloader/lib
for f in "$RVTX" "$PEER" "$SHIM"; do
  if [ ! -e "$f" ]; then
    echo "demo: $f is missing; build the tree first (make demo does)" >&2
    exit 1
  fi
done

START=$(date +%s)
STEP=0
WORK=""
RVTX_PID=""
PEER_PID=""
NARRATOR_PID=""

step() {
  STEP=$((STEP + 1))
  printf '\n== %d. %s\n' "$STEP" "$*"
}
say() { printf '   %s\n' "$*"; }
fail() {
  printf '\ndemo FAILED: %s\n' "$*" >&2
  exit 1
}

# Ends whatever still runs and removes the working folder, on every exit.
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local p
  for p in "$PEER_PID" "$NARRATOR_PID" "$RVTX_PID"; do
    if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
      kill "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  if [ -n "$WORK" ]; then rm -rf "$WORK"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Whether something on this machine listens on TCP port $1 (read from the
# kernel's tables, so nothing connects to the port).
listening() {
  local hex
  hex=$(printf ':%04X' "$1")
  awk -v p="$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# A random high port that nothing listens on and that differs from $1.
free_port() {
  local p tries=0
  while :; do
    p=$((20000 + RANDOM % 40000))
    if [ "$p" != "${1:-}" ] && ! listening "$p"; then
      echo "$p"
      return 0
    fi
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || return 1
  done
}

# Waits up to $2 tenths of a second for $1 to be listened on; rvtx must stay up.
wait_listening() {
  local n=0
  until listening "$1"; do
    kill -0 "$RVTX_PID" 2>/dev/null || return 1
    n=$((n + 1))
    [ "$n" -lt "$2" ] || return 1
    sleep 0.1
  done
}

# Waits up to $3 tenths of a second for file $1 to hold the text $2.
wait_for_text() {
  local n=0
  until [ -f "$1" ] && grep -qF -- "$2" "$1"; do
    n=$((n + 1))
    [ "$n" -lt "$3" ] || return 1
    sleep 0.1
  done
}

# Waits up to $2 tenths of a second for process $1 to end; its exit status
# goes to EXITED.
wait_exit() {
  local n=0
  while kill -0 "$1" 2>/dev/null; do
    n=$((n + 1))
    [ "$n" -lt "$2" ] || return 1
    sleep 0.1
  done
  EXITED=0
  wait "$1" || EXITED=$?
}

show_file() {
  if [ -s "$1" ]; then sed 's/^/   | /' "$1"; else say "(empty)"; fi
}

# ---------------------------------------------------------------------------

step "A fresh working folder"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/rvtx-demo.XXXXXX")
chmod 700 "$WORK"
say "rvtx keeps its password files, trace file and VANTIX.LOG in $WORK"

ENGINE_PORT=$(free_port) || fail "no free port for the engine connection"
COMMAND_PORT=$(free_port "$ENGINE_PORT") || fail "no free port for the command port"
CONNECTION="address=127.0.0.1 port=$ENGINE_PORT"
say "engine connection: \"$CONNECTION\" (rvtx listens there, the engine connects)"
say "command port:      $COMMAND_PORT on 127.0.0.1 (remote control of a running rvtx)"

# Fresh random passwords for this run. They go to files only readable by us:
# the engine peer reads the loader password from its file, and rvtx reads both
# from its standard input, so neither shows in a process list.
umask 077
LOADER_PW=demo-$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
DRIVER_PW=drv-$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$LOADER_PW" >"$WORK/loader.pw"

step "Storing the two passwords (rvtx -sp)"
say "rvtx asks for the remote loader password and the driver object password,"
say "each twice, then \"Is this a Java driver[y/n]?\"; we answer on its standard"
say "input with \"n\" (a native driver)."
say "After storing them rvtx waits 10 seconds before it exits; that is how the"
say "program behaves, so this step takes about 10 s."
printf '%s\n%s\n%s\n%s\nn\n' "$LOADER_PW" "$LOADER_PW" "$DRIVER_PW" "$DRIVER_PW" >"$WORK/sp.in"
if ! (cd "$WORK" && LD_LIBRARY_PATH=$ZOLT_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
        "$RVTX" -cp "$COMMAND_PORT" -sp <"$WORK/sp.in" >"$WORK/sp.out" 2>&1); then
  show_file "$WORK/sp.out"
  fail "rvtx -sp failed"
fi
rm -f "$WORK/sp.in"
printf '   rvtx said: '; tr '\n' ' ' <"$WORK/sp.out"; echo
LPWD=$(printf 'lpwd%04d' "$COMMAND_PORT")
DPWD=$(printf 'dpwd%04d' "$COMMAND_PORT")
if [ ! -s "$WORK/$LPWD" ] || [ ! -s "$WORK/$DPWD" ]; then fail "the password files were not written"; fi
say "stored: $LPWD ($(stat -c %s "$WORK/$LPWD") bytes, the password's SHA-1 digest) and"
say "        $DPWD ($(stat -c %s "$WORK/$DPWD") bytes, the driver object password enciphered)"

step "Starting rvtx in the foreground, hosting the test driver shim"
# The shim publishes one document as soon as its publisher starts, then
# blocks until the driver is shut down.
cat >"$WORK/shim.script" <<'EOF'
publish 1
start block
start-timeout 60000
EOF
say "module: $SHIM"
say "shim script: publish one document, then block until shut down"
say "RVTX_NOFORK=1 keeps rvtx in this process group; it writes its output to VANTIX.LOG"
RVTX_NOFORK=1 RVTX_PATH=$WORK \
  LD_LIBRARY_PATH=$ZOLT_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  TESTSHIM_SCRIPT=$WORK/shim.script TESTSHIM_RECORD=$WORK/shim.record \
  "$RVTX" -m "$SHIM" -cp "$COMMAND_PORT" -conn "$CONNECTION" -t 1 -tf trace.txt \
  </dev/null >"$WORK/rvtx.out" 2>&1 &
RVTX_PID=$!
say "rvtx runs as process $RVTX_PID"
if ! wait_listening "$COMMAND_PORT" 100 || ! wait_listening "$ENGINE_PORT" 100; then
  show_file "$WORK/rvtx.out"
  [ -f "$WORK/VANTIX.LOG" ] && show_file "$WORK/VANTIX.LOG"
  fail "rvtx did not start listening on ports $COMMAND_PORT and $ENGINE_PORT"
fi
say "rvtx listens on $COMMAND_PORT (command port) and $ENGINE_PORT (engine connection)"

step "The engine peer connects and talks to rvtx"
EXECUTE='<qel qelversion="8.5" dtdversion="1.0"><input><add class-name="User" src-dn="\T\u1" event-id="ev1"/></input></qel>'
REPLY='<qel qelversion="8.5" dtdversion="1.0"><output><status level="success">done</status></output></qel>'
part() {
  printf '<%s><qel qelversion="8.5" dtdversion="1.0"><input><init-params src-dn="\\Demo\\Driver1"><%s/></init-params></input></qel></%s>' \
    "$1" "$2" "$1"
}
INIT="<top>$(part driver-init driver-state)$(part subscriber-init subscriber-state)$(part publisher-init publisher-state)</top>"
# Once the driver runs, its answer to the start (0x0A) and the shim's first
# publication (0x84) race each other: the publisher starts right before the
# answer goes out, so the peer takes both in whichever order they come.
cat >"$WORK/engine.script" <<EOF
handshake $WORK/loader.pw
sendxml 01 $INIT
recv
recv
sendxml 8A $REPLY
sendxml 04 $EXECUTE
recv 0A
recv 84
expect-closed
EOF
say "script of the engine peer (enginepeer script FILE):"
say "  handshake      password handshake with the remote loader password"
say "  send 0x01      driver start with the init document (driver, subscriber, publisher init)"
say "  recv, recv     rvtx's answer to the driver start (0x0A) and the document the shim"
say "                 publishes as soon as it runs (0x84), in whichever order they come"
say "  send 0x8A      the engine's answer to that publication"
say "  send 0x04      subscriber execute: an <add> for the shim"
say "  recv 0x0A      the shim's answer, sent back by rvtx"
say "  recv 0x84      (after the unload below) rvtx's notice that the driver stopped,"
say "                 then rvtx closes the connection"

# Explains the peer's output as it comes: each message it receives is a
# "received" line followed by the document in XML. Every line also goes to
# peer.out, which the steps below wait on.
narrate() {
  local line n=0 subs=0 pubs=0 kind=""
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$WORK/peer.out"
    case $line in
      "") continue ;;
      "handshake done"*)
        say "[engine] $line"
        say "[engine] -> sends driver start (0x01)"
        ;;
      "received 0x0A"*)
        n=$((n + 1)); subs=$((subs + 1)); kind=sub$subs
        say "[engine] $line"
        ;;
      "received 0x84"*)
        n=$((n + 1)); pubs=$((pubs + 1)); kind=pub$pubs
        say "[engine] $line"
        ;;
      "received "*)
        n=$((n + 1)); kind=other
        say "[engine] $line"
        ;;
      *)
        say "[engine]   $line"
        case $kind in
          sub1) say "[engine]   = rvtx: the driver is running" ;;
          pub1) say "[engine]   = the shim published a document through rvtx" ;;
          sub2) say "[engine]   = the shim's answer to the subscriber command" ;;
          pub2) say "[engine]   = rvtx tells the engine that the driver stopped" ;;
        esac
        kind=""
        if [ "$n" -eq 2 ]; then
          say "[engine] -> answers the publication with a success status (0x8A)"
          say "[engine] -> sends a subscriber execute (0x04)"
          n=3
        fi
        ;;
    esac
  done
}

mkfifo "$WORK/peer.fifo"
: >"$WORK/peer.out"
narrate <"$WORK/peer.fifo" &
NARRATOR_PID=$!
"$PEER" --connect "127.0.0.1:$ENGINE_PORT" --retry 5000 --timeout 20000 \
  script "$WORK/engine.script" >"$WORK/peer.fifo" 2>&1 &
PEER_PID=$!

# Both exchanges are done when the engine has the shim's answer and the shim
# has the engine's answer to its publication.
n=0
until [ "$(grep -c '^received 0x0A' "$WORK/peer.out")" -ge 2 ] &&
      grep -qsF "<-XmlCommandProcessor::execute status:success" "$WORK/shim.record"; do
  if ! kill -0 "$PEER_PID" 2>/dev/null; then
    EXITED="?"
    wait_exit "$PEER_PID" 10 || true
    PEER_PID=""
    sleep 0.2
    fail "the engine peer stopped early (exit status $EXITED)"
  fi
  n=$((n + 1))
  [ "$n" -lt 150 ] || fail "the exchange with the engine peer did not complete in 15 s"
  sleep 0.1
done
sleep 0.1
say "both exchanges are complete; the shim's publisher now waits until it is shut down"

step "Remote control: changing the trace level of the running rvtx"
say "a second rvtx sends the change to the command port, proving itself with the"
say "remote loader password (asked for on its standard input): rvtx -cp $COMMAND_PORT -tc 5"
if ! (cd "$WORK" && printf '%s\n' "$LOADER_PW" | \
        LD_LIBRARY_PATH=$ZOLT_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
        "$RVTX" -cp "$COMMAND_PORT" -tc 5 >"$WORK/tc.out" 2>&1); then
  show_file "$WORK/tc.out"
  fail "the trace level change failed"
fi
say "accepted; rvtx now traces at level 5"

step "Remote control: unloading rvtx"
say "rvtx -cp $COMMAND_PORT -u, with the same password on standard input"
if ! (cd "$WORK" && printf '%s\n' "$LOADER_PW" | \
        LD_LIBRARY_PATH=$ZOLT_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
        "$RVTX" -cp "$COMMAND_PORT" -u >"$WORK/u.out" 2>&1); then
  show_file "$WORK/u.out"
  fail "the unload failed"
fi
say "accepted; rvtx stops the driver, tells the engine and closes the connection"

if ! wait_exit "$PEER_PID" 150; then fail "the engine peer did not finish"; fi
PEER_STATUS=$EXITED
PEER_PID=""
wait_exit "$NARRATOR_PID" 50 || true
NARRATOR_PID=""
[ "$PEER_STATUS" -eq 0 ] || fail "the engine peer's script failed (exit status $PEER_STATUS)"

step "Waiting for rvtx to exit"
say "once its loader has stopped, rvtx waits a fixed 10 seconds before it exits; that is how the"
say "program behaves, so this step takes about 10 s"
if ! wait_exit "$RVTX_PID" 300; then fail "rvtx did not exit within 30 s of the unload"; fi
RVTX_STATUS=$EXITED
RVTX_PID=""
[ "$RVTX_STATUS" -eq 0 ] || fail "rvtx exited with status $RVTX_STATUS"
say "rvtx exited with status 0"

step "What rvtx wrote"
say "trace file trace.txt (last 25 lines):"
if [ -s "$WORK/trace.txt" ]; then tail -n 25 "$WORK/trace.txt" | sed 's/^/   | /'; else fail "rvtx wrote no trace file"; fi
say "what rvtx printed before it moved its output to VANTIX.LOG:"
show_file "$WORK/rvtx.out"
say "VANTIX.LOG, its standard output and standard error from then on (last 15 lines):"
if [ -s "$WORK/VANTIX.LOG" ]; then tail -n 15 "$WORK/VANTIX.LOG" | sed 's/^/   | /'; else say "(empty: nothing went wrong)"; fi
say "the shim's call record (thread id, shim number, call):"
show_file "$WORK/shim.record"
if grep -qsF -e "$LOADER_PW" -e "$DRIVER_PW" "$WORK/trace.txt" "$WORK/shim.record" \
     "$WORK/VANTIX.LOG"; then
  fail "a password shows in the trace or the log"
fi
say "neither password appears in the trace, the log or the record"

# The engine's side: dirserverd hosting libktdim.so.
"$(dirname "$0")/run_engine_act.sh" "$BUILD" || fail "the engine act failed"

step "Done in $(($(date +%s) - START)) s; nothing is left running and $WORK is removed"
