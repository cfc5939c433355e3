#!/bin/sh
# A native shim driver in the server process: dirserverd loads libktdim.so
# over a store seeded with dirctl; the driver "shim" (start option 2, run by
# the engine's Driver double hosting the test shim library through the shim
# bridge, in a Java machine under -Xcheck:jni) reaches state 2; a change to a
# user entry made with dirctl reaches the shim's execute as a "modify" (from
# the shim's record file); commands start and stop another driver while the
# shim runs on; SIGTERM ends the server with exit status 0 after module_exit
# stopped the shim driver: the shim shut down, its publisher out of start,
# the shim destroyed, nothing of the module left running.
#   shim_road.sh <dirserverd> <dirctl> <libktdim.so> <libzolt folder> <jar folder> <shim library>
set -u
DIRSERVERD=$1
DIRCTL=$2
MODULE=$3
ZOLT_DIR=$4
JARS=$5
SHIM=$6

. "$(dirname "$0")/../shared/server_process.sh"
FAIL_EXTRA=$WORK/shim.record
# Lines of the shim's record whose operation is $1.
shim_ops() { grep -c " $1\( \|\$\)" "$WORK/shim.record" 2>/dev/null; }
has_op() { [ "$(shim_ops "$1")" -ge "$2" ]; }

mkdir "$WORK/data" "$WORK/modules"
ctl seed-driver shim --subscriber --start-option 2 >/dev/null || fail "seeding the shim driver"
ctl seed-driver java --subscriber --start-option 1 >/dev/null || fail "seeding the java driver"
ctl add-entry '\TREE' alice User >/dev/null || fail "adding the user"
SET=$(ctl driverset) || fail "no Driver Set"

LD_LIBRARY_PATH="$ZOLT_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  ZOLT_JVM_OPTIONS="-Xrs -Xcheck:jni -Dvantix.testbed.driverShim=shim=$SHIM" \
  ZOLT_JAR_DIR="$JARS" ZOLT_CLASSPATH="$JARS/moxel.jar" TESTSHIM_RECORD="$WORK/shim.record" \
  "$DIRSERVERD" --store "$WORK/store" --data "$WORK/data" --modules "$WORK/modules" --trace \
  "$MODULE" >"$WORK/out" 2>&1 &
PID=$!
until_ok grep -q "Vantix Init: Vantix Drivers initialized." "$WORK/out" || fail "the module did not serve"
running() { [ "$(ctl state "$SET\\shim")" = 2 ]; }
until_ok running || fail "the shim driver did not reach state 2"
grep -q "shim> transitioned from state 0 to state 1" "$WORK/out" || fail "no state 1 first"
until_ok has_op SubscriptionShim::init 1 || fail "the shim was not initialised"
for op in CreateDriver DriverShim::init DriverShim::getSubscriptionShim; do
  has_op "$op" 1 || fail "no $op in the shim's record"
done

ctl add-value '\TREE\alice' Description text "changed by dirctl" >/dev/null || fail "changing the user"
until_ok has_op "SubscriptionShim::execute" 1 || fail "the change did not reach the shim's execute"
grep -q " SubscriptionShim::execute modify" "$WORK/shim.record" || fail "execute did not get a modify"

answered() { [ "$(ctl responses | grep -c "$1")" -ge 1 ]; }
# Writes command $2 for driver java with id $1; it must be answered "success".
command() {
  printf '<vantix-command><%s command-id="%s" driver-rdn="java"/></vantix-command>' "$2" "$1" >"$WORK/$1"
  ctl command "$WORK/$1" || fail "writing $2"
  until_ok answered "command-id=\"$1\"" || fail "$2 not answered"
  ctl responses | grep -q "<status level=\"success\" command-id=\"$1\"" || fail "$2: $(ctl responses)"
}
command go driver-start
java_running() { [ "$(ctl state "$SET\\java")" = 2 ]; }
until_ok java_running || fail "the java driver did not run"
command halt driver-stop
java_stopped() { [ "$(ctl state "$SET\\java")" = 0 ]; }
until_ok java_stopped || fail "the java driver did not stop"
[ -z "$(ctl values "$SET" Vantix-Command)" ] || fail "command values left"
running || fail "the shim driver stopped with the other"
has_op DriverShim::shutdown 1 && fail "the shim was shut down early"

# module_exit stops the shim driver: the shim is shut down, its publisher
# leaves start, and it is destroyed.
stop_server
no_jni_warnings
[ "$(ctl state "$SET\\shim")" = "0" ] || fail "the shim driver was not stopped"
for op in DriverShim::shutdown "<-PublicationShim::start" DriverShim::destroy; do
  has_op "$op" 1 || fail "no $op in the shim's record"
done
grep -q " <-PublicationShim::start shutdown" "$WORK/shim.record" || fail "start did not leave on shutdown"
grep -q "Driver double: shim destroy -> done" "$WORK/out" || fail "the Driver double did not destroy the shim"
exit 0
