#!/bin/sh
# libktdim.so in the server process: dirserverd loads it over a store seeded
# with dirctl, the module starts, a "driver-start" and then a "driver-stop"
# written with dirctl are answered with their states written, and SIGTERM
# ends the server with module_exit and exit status 0. Given the jar folder,
# a driver with start option 2 also runs in a Java machine (the engine's
# Driver double, under -Xcheck:jni): states 1, then 2, and 0 once stopped.
#   module_process.sh <dirserverd> <dirctl> <libktdim.so> <libzolt folder> [<jar folder>]
set -u
DIRSERVERD=$1
DIRCTL=$2
MODULE=$3
ZOLT_DIR=$4
JARS=${5:-}

. "$(dirname "$0")/../shared/server_process.sh"

mkdir "$WORK/data" "$WORK/modules"
ctl seed-driver java --start-option 1 >/dev/null || fail "seeding the driver"
SET=$(ctl driverset) || fail "no Driver Set"
OPTIONS=-Xrs
if [ -n "$JARS" ]; then
  ctl seed-driver running --subscriber --start-option 2 >/dev/null || fail "seeding the running driver"
  OPTIONS="-Xrs -Xcheck:jni"
fi

# A machine started in the server leaves SIGTERM and SIGINT to it.
LD_LIBRARY_PATH="$ZOLT_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  ZOLT_JVM_OPTIONS="$OPTIONS" ZOLT_JAR_DIR="$JARS" ZOLT_CLASSPATH="${JARS:+$JARS/moxel.jar}" \
  "$DIRSERVERD" --store "$WORK/store" --data "$WORK/data" --modules "$WORK/modules" --trace \
  "$MODULE" >"$WORK/out" 2>&1 &
PID=$!
until_ok grep -q "dirserverd: ready" "$WORK/out" || fail "the server did not start"
until_ok grep -q "Vantix Init: Vantix Drivers initialized." "$WORK/out" || fail "the module did not serve"
grep -q "Driver <.*java> not started.  Start Option: 1" "$WORK/out" || fail "no start-option trace"

if [ -n "$JARS" ]; then
  running() { [ "$(ctl state "$SET\\running")" = 2 ]; }
  until_ok running || fail "the running driver did not reach state 2"
  grep -q "running> transitioned from state 0 to state 1" "$WORK/out" || fail "no state 1 first"
fi

answered() { [ "$(ctl responses | grep -c "$1")" -ge 1 ]; }
printf '%s' '<vantix-command><driver-start command-id="go" driver-rdn="java"/></vantix-command>' >"$WORK/start"
ctl command "$WORK/start" || fail "writing driver-start"
until_ok answered 'command-id="go"' || fail "driver-start not answered"
ctl responses | grep -q '<status level="success" command-id="go"' || fail "driver-start: $(ctl responses)"
[ "$(ctl state "$SET\\java")" = "1" ] || fail "state after driver-start: $(ctl state "$SET\\java")"

printf '%s' '<vantix-command><driver-stop command-id="halt" driver-rdn="java"/></vantix-command>' >"$WORK/stop"
ctl command "$WORK/stop" || fail "writing driver-stop"
until_ok answered 'command-id="halt"' || fail "driver-stop not answered"
ctl responses | grep -q '<status level="success" command-id="halt"' || fail "driver-stop: $(ctl responses)"
[ "$(ctl state "$SET\\java")" = "3" ] || fail "state after driver-stop"
[ -z "$(ctl values "$SET" Vantix-Command)" ] || fail "command values left"

stop_server
if [ -n "$JARS" ]; then
  [ "$(ctl state "$SET\\running")" = "0" ] || fail "the running driver was not stopped"
  no_jni_warnings
fi
exit 0
