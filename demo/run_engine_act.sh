#!/usr/bin/env bash
# The engine act of the demo: the directory server stand-in (dirserverd)
# loads the engine module libktdim.so over a store seeded with dirctl; the
# module starts the driver whose start option is 2 (a native driver shim,
# the test shim library, hosted by the engine's Java Driver double through
# the shim bridge, in a Java machine inside the server); a change to a user
# entry reaches the shim's execute; driver commands written to the Driver
# Set's "Vantix-Command" are answered in "Vantix-Response", and SIGTERM stops
# the server through module_exit.
#
#   demo/run_engine_act.sh <build folder>      (run_demo.sh calls it)
#
# Everything happens in a fresh temporary folder that is removed at the end;
# the server is ended on the way out, whatever happens.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 <build folder>" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
DIRSERVERD=$BUILD/testbed/dirserver/dirserverd
DIRCTL=$BUILD/testbed/dirserver/dirctl
MODULE=$BUILD/ktdim/libktdim.so
ZOLT_DIR=$BUILD/testbed/jvmloader/lib
JARS=$BUILD/java/jars
SHIM=$BUILD/testbed/testshim/libtestshim_create.so
for f in "$DIRSERVERD" "$DIRCTL" "$MODULE" "$JARS/vantix.jar" "$JARS/moxel.jar" "$SHIM"; do
  if [ ! -e "$f" ]; then
    echo "demo: $f is missing; build the tree first (make demo does)" >&2
    exit 1
  fi
done

STEP=0
WORK=""
SERVER_PID=""

step() {
  STEP=$((STEP + 1))
  printf '\n== engine %d. %s\n' "$STEP" "$*"
}
say() { printf '   %s\n' "$*"; }
fail() {
  printf '\ndemo FAILED: %s\n' "$*" >&2
  exit 1
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  if [ -n "$WORK" ]; then rm -rf "$WORK"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ctl() { "$DIRCTL" --store "$WORK/store" "$@"; }

# Waits up to $3 tenths of a second for file $1 to hold the text $2; the
# server must stay up.
wait_for_text() {
  local n=0
  until [ -f "$1" ] && grep -qF -- "$2" "$1"; do
    kill -0 "$SERVER_PID" 2>/dev/null || return 1
    n=$((n + 1))
    [ "$n" -lt "$3" ] || return 1
    sleep 0.1
  done
}

# Writes a command document, waits for its response and shows it.
command() {
  local id=$1 document=$2 n=0
  say "written to Vantix-Command: $document"
  printf '%s' "$document" >"$WORK/command.xml"
  ctl command "$WORK/command.xml" || fail "dirctl could not write the command"
  until ctl responses | grep -qF "command-id=\"$id\""; do
    n=$((n + 1))
    [ "$n" -lt 100 ] || fail "the command $id was not answered in 10 s"
    sleep 0.1
  done
  say "answered in Vantix-Response:"
  ctl responses | grep -F "command-id=\"$id\"" | sed 's/^/   | /'
}

state() { ctl state "$SET\\$1"; }

# Waits up to 10 s for driver $1 to be in state $2.
wait_state() {
  local n=0
  until [ "$(state "$1")" = "$2" ]; do
    n=$((n + 1))
    [ "$n" -lt 100 ] || fail "the driver $1 is in state $(state "$1"), not $2"
    sleep 0.1
  done
}

# Waits up to 10 s for the shim's record to hold a line of operation $1.
wait_shim() {
  wait_for_text "$WORK/shim.record" " $1" 100
}

# The shim's record (thread id, shim number, operation, document).
shim_record() { sed 's/^/   | /' "$WORK/shim.record"; }

# The worker's state lines of driver $1.
transitions() {
  grep -F "DriverSet\\$1> transitioned" "$WORK/server.out" | sed 's/^/   | /'
}

# ---------------------------------------------------------------------------

step "A fresh directory store, seeded with dirctl"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/engine-demo.XXXXXX")
chmod 700 "$WORK"
mkdir "$WORK/data" "$WORK/modules"
STORE=$WORK/store
ctl seed-driver shim --subscriber --start-option 2 >/dev/null || fail "dirctl could not seed a driver"
ctl seed-driver java --subscriber --start-option 1 >/dev/null || fail "dirctl could not seed a driver"
ctl add-entry '\TREE' alice User >/dev/null || fail "dirctl could not add the user"
SET=$(ctl driverset)
SHIM_DRIVER_DN="$SET\shim"
export SHIM_DRIVER_DN STORE  # for the config act
say "a new store ($STORE) holds the tree \\TREE, the server"
say "\\TREE\\system\\server, the server's Driver Set $SET and a user \\TREE\\alice"
say "dirctl seed-driver shim --subscriber --start-option 2: a driver the module"
say "starts by itself ($SHIM_DRIVER_DN); the engine's Java Driver double hosts"
say "the native test shim $(basename "$SHIM") for it through the shim bridge"
say "dirctl seed-driver java --subscriber --start-option 1: a driver started on"
say "request; it runs the Java Driver double alone"

step "dirserverd loads the engine module"
say "dirserverd blocks SIGTERM and SIGINT before any thread exists and waits for"
say "them with sigwait; it calls the module's module_init, which schedules the"
say "module worker on the server's thread pool"
say "the Java machine the drivers need starts inside the server with -Xrs"
say "(ZOLT_JVM_OPTIONS), so that SIGTERM and SIGINT stay the server's; the"
say "property vantix.testbed.driverShim tells the Driver double which driver"
say "hosts which shim library, and TESTSHIM_RECORD where the shim writes its record"
# config act: the Java client's library (libmoxl) and the driver script.
DRIVER_SCRIPT=$WORK/driver.script
: >"$DRIVER_SCRIPT"
LD_LIBRARY_PATH=$ZOLT_DIR:$BUILD/moxl/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  ZOLT_JVM_OPTIONS="-Xrs -Dvantix.testbed.driverShim=shim=$SHIM -Dvantix.testbed.driverScript=$DRIVER_SCRIPT" \
  ZOLT_JAR_DIR="$JARS" ZOLT_CLASSPATH="$JARS/moxel.jar" TESTSHIM_RECORD="$WORK/shim.record" \
  "$DIRSERVERD" --store "$WORK/store" --data "$WORK/data" --modules "$WORK/modules" --trace \
  "$MODULE" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
wait_for_text "$WORK/server.out" "Vantix Init: Vantix Drivers initialized." 100 ||
  { sed 's/^/   | /' "$WORK/server.out"; fail "the module did not start"; }
say "the module's trace (category in brackets):"
grep -E "Vantix Init|Driver Set:|not started|Initializing" "$WORK/server.out" | sed 's/^/   | /'
wait_state shim 2
say "the driver shim runs: its worker bound it, then wrote its states 1 and 2:"
transitions shim
wait_shim SubscriptionShim::init || fail "the shim was not initialised"
say "the Driver double created the shim and opened its channels; the shim's record:"
shim_record

step "A change to a user entry reaches the shim"
say "dirctl add-value '\\TREE\\alice' Description text \"changed by the demo\""
ctl add-value '\TREE\alice' Description text "changed by the demo" >/dev/null ||
  fail "dirctl could not change the user"
wait_shim "SubscriptionShim::execute" || fail "the change did not reach the shim's execute"
say "dirserverd turned the change into an event in the driver's cache; the"
say "driver's worker submitted it to the Driver double, which made a qel input"
say "document of it for the shim's execute:"
grep -F "Driver double: shim execute" "$WORK/server.out" | sed 's/^Driver double: shim execute /   | /; s/ -> /\n   |   -> /'
say "the shim's record shows the document it got (described by its first element):"
grep -F "SubscriptionShim::execute" "$WORK/shim.record" | sed 's/^/   | /'

step "A driver-start command for the driver java"
say "state of java before: $(state java)"
command start '<vantix-command><driver-start command-id="start" driver-rdn="java"/></vantix-command>'
wait_state java 2
say "the module wrote state 1; the state change started the driver, whose"
say "worker made it 2 (running):"
transitions java
say "the command value is gone: Vantix-Command holds $(ctl values "$SET" Vantix-Command | wc -l) values"

step "A driver-stop command for the driver java"
command stop '<vantix-command><driver-stop command-id="stop" driver-rdn="java"/></vantix-command>'
wait_state java 0
say "the module wrote state 3 (stopping); the driver's worker left its loop and"
say "wrote 0 (stopped):"
grep -E "DriverSet\\\\java> (stopped and exiting|terminated)" "$WORK/server.out" | sed 's/^/   | /'

step "Commands the module refuses"
command again '<vantix-command><driver-stop command-id="again" driver-rdn="java"/></vantix-command>'
say "a stopped driver is already in the state asked for: a warning, nothing written"
command nobody '<vantix-command><driver-start command-id="nobody" driver-rdn="nobody"/></vantix-command>'
say "a name that names no driver of the Driver Set: an error, -601"
command odd '<vantix-command><driver-restart command-id="odd" driver-rdn="java"/></vantix-command>'
say "an element that is no command: an error"

# config act
. "$(dirname "$0")/run_config_act.sh"

step "SIGTERM: the server calls module_exit"
kill -TERM "$SERVER_PID"
n=0
while kill -0 "$SERVER_PID" 2>/dev/null; do
  n=$((n + 1))
  [ "$n" -lt 150 ] || fail "dirserverd did not stop within 15 s"
  sleep 0.1
done
STATUS=0
wait "$SERVER_PID" || STATUS=$?
SERVER_PID=""
[ "$STATUS" -eq 0 ] || fail "dirserverd exited with status $STATUS"
tail -n 7 "$WORK/server.out" | sed 's/^/   | /'
[ "$(state shim)" = "0" ] || fail "the driver shim is in state $(state shim)"
grep -qF "DriverShim::destroy" "$WORK/shim.record" || fail "the shim was not destroyed"
say "the exit flag ended the driver shim's loop (state 0 again); the Driver double"
say "shut the shim down and destroyed it:"
grep -E "DriverShim::shutdown|PublicationShim::start|DriverShim::destroy" "$WORK/shim.record" | sed 's/^/   | /'
say "the worker tore down, module_exit waited for every thread of the module and"
say "released the Java machine, and dirserverd exited with status 0"
if pgrep -f "$WORK/store" >/dev/null 2>&1; then fail "a process of the act is still running"; fi
say "nothing of the act is left running"
