# The driver configuration tool's act of the demo, sourced by
# demo/run_engine_act.sh while dirserverd runs the engine module: an
# administrator logs in with vtxconfig, sees a driver RUNNING, stops it and
# starts it again; the engine module carries out each state the tool writes.
# The driver's own record shows that it was built anew, that it read an
# entry through the directory client (tarvex.moxel), and that a change made
# after the restart reached it.
#
# It uses what run_engine_act.sh defines: BUILD, WORK, SET and the helpers
# step, say, fail, ctl and wait_state; SHIM_DRIVER_DN and STORE when set. The JVM of the
# server reads its driver script from $DRIVER_SCRIPT, which this act writes
# before it starts the driver again.

# The driver the act stops and starts, leaf first with dots and without the
# tree, as vtxconfig takes it.
: "${SHIM_DRIVER_DN:=auto.DriverSet.system}"
# A name with backslashes (\TREE\system\DriverSet\shim) becomes that form.
case $SHIM_DRIVER_DN in
  \\*) CONFIG_DN=$(printf '%s' "$SHIM_DRIVER_DN" |
           awk -F'\\' '{ s = ""; for (i = NF; i >= 3; i--) s = s (s == "" ? "" : ".") $i; print s }') ;;
  *) CONFIG_DN=$SHIM_DRIVER_DN ;;
esac
: "${DRIVER_SCRIPT:=$WORK/driver.script}"
: "${STORE:=$WORK/store}"
VTXCONFIG=$BUILD/vtxconfig/vtxconfig
QELSDK_DIR=$BUILD/testbed/clientlib/lib
[ -x "$VTXCONFIG" ] || fail "$VTXCONFIG is missing; build the tree first (make demo does)"
CONFIG_DRIVER=${CONFIG_DN%%.*}
CONFIG_RECORD=$WORK/driver.record
# A password made for this run only; it never appears in what is printed.
CONFIG_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')

# vtxconfig over the store the server runs on, as admin.org of tree TREE.
vtxconfig() {
  LD_LIBRARY_PATH=$QELSDK_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} QELSDK_STORE="$STORE" \
    "$VTXCONFIG" -t TREE -p "$CONFIG_PASSWORD" -d "$CONFIG_DN" "$@" admin.org
}

# Shows a vtxconfig run: the command line (the password elided) and what it
# printed.
show_vtxconfig() {
  local out status=0
  say "\$ vtxconfig -t TREE -p ... -d $CONFIG_DN ${*:+$* }admin.org"
  out=$(vtxconfig "$@" 2>&1) || status=$?
  printf '%s\n' "$out" | sed 's/^/   | /'
  [ "$status" -eq 0 ] || fail "vtxconfig ended with status $status"
  CONFIG_OUT=$out
}

# The driver record from the last driver object built on.
since_built() {
  [ -f "$CONFIG_RECORD" ] || return 0
  awk '/: constructor tree=/ { kept = "" } { kept = kept $0 "\n" } END { printf "%s", kept }' "$CONFIG_RECORD"
}

# Fails with $2 unless the last vtxconfig run printed the text $1.
expect_out() {
  case $CONFIG_OUT in
    *"$1"*) ;;
    *) fail "$2" ;;
  esac
}

# Waits up to 10 s for that part of the record to hold the text $1.
wait_record() {
  local n=0
  until since_built | grep -qF -- "$1"; do
    n=$((n + 1))
    [ "$n" -lt 100 ] || fail "the driver record never showed '$1'"
    sleep 0.1
  done
}

step "An administrator with a password, for the configuration tool"
ctl add-entry '\TREE' org Organization >/dev/null || fail "dirctl could not add the organisation"
ctl add-entry '\TREE\org' admin User >/dev/null || fail "dirctl could not add the user"
ctl add-value '\TREE\org\admin' Surname text Administrator || fail "dirctl could not add a value"
ctl add-value '\TREE\org\admin' Description text "keeps the drivers running" || fail "dirctl could not add a value"
printf '%s\n' "$CONFIG_PASSWORD" | ctl set-user-password '\TREE\org\admin' ||
  fail "dirctl could not set the password"
say "dirctl add-entry: the user \\TREE\\org\\admin (admin.org in the tool's"
say "leaf-first form), with a Surname and a Description"
say "dirctl set-user-password reads the password from standard input and keeps"
say "only a salted hash of it"
say "vtxconfig runs over the same store through the client library stand-in"
say "libqelsdk.so (QELSDK_STORE names the store); a state it writes reaches the"
say "running server through the store's change log, like dirctl's"

step "vtxconfig shows the driver's state"
say "the demo gives the password with -p because nobody is at a terminal to"
say "type it; by hand, leave -p out and type it at the prompt \"Password: \":"
say "it is not echoed, and unlike a -p value it never shows in the process"
say "list, where any user of the machine can read a command line"
show_vtxconfig
expect_out "Current driver state is: RUNNING" "vtxconfig did not show the driver RUNNING"
say "without -c the tool logs in, reads the state and writes nothing"

step "vtxconfig stops the driver"
show_vtxconfig -c stop
say "the tool read RUNNING, wrote state 3 (SHUTDOWN PENDING) and reports"
say "STOPPED once that is written; the server told the engine module of the"
say "change, and the module stopped the driver: its worker left its loop and"
say "wrote 0 (the module's trace):"
wait_state "$CONFIG_DRIVER" 0
grep -E "DriverSet\\\\$CONFIG_DRIVER> (stopped and exiting|terminated)" "$WORK/server.out" | tail -n 2 |
  sed 's/^/   | /'
say "and the tool now shows:"
show_vtxconfig
expect_out "Current driver state is: STOPPED" "vtxconfig did not show the driver STOPPED"

step "vtxconfig starts the driver again"
cat >"$DRIVER_SCRIPT" <<EOF
# Written by the demo: the driver reads the administrator's entry through
# the directory client when it is built, and writes its record to a file
# when it is built and after every document it commits.
constructor read \\TREE\\org\\admin Surname Description
constructor record $CONFIG_RECORD
commit record $CONFIG_RECORD
EOF
say "first the demo gives the Java Driver double a script (the JVM's system"
say "property vantix.testbed.driverScript names it; a driver reads it when it"
say "is built):"
grep -v '^#' "$DRIVER_SCRIPT" | sed 's/^/   | /'
show_vtxconfig -c start
expect_out "Driver state changed to: STARTING" "vtxconfig did not report STARTING"
wait_state "$CONFIG_DRIVER" 2
say "the tool wrote state 1 (STARTING); the module started the driver, whose"
say "worker built a new Driver object, bound it and wrote 2; the tool now shows:"
show_vtxconfig
expect_out "Current driver state is: RUNNING" "vtxconfig did not show the driver RUNNING"

step "The restarted driver read an entry through the directory client"
wait_record "constructor -> read"
since_built | grep -F -- "-> read" | sed 's/^/   | /'
since_built | grep -qF "Surname=Administrator Description=keeps the drivers running" ||
  fail "the driver did not read the two values"
CONFIG_READ=$(since_built | grep -F -- "-> read" | sed 's/.* = //')
say "the two values it read:"
say "  Surname:     $(printf '%s\n' "$CONFIG_READ" | sed 's/^Surname=\(.*\) Description=.*/\1/')"
say "  Description: $(printf '%s\n' "$CONFIG_READ" | sed 's/.* Description=//')"
say "the new Driver object ran its script step: Moxel.readEntry in the server's"
say "JVM, through libmoxl, read \\TREE\\org\\admin and gave two values, the"
say "Surname and the Description dirctl wrote"

step "A change made now reaches the driver again"
ctl add-value '\TREE\org\admin' Description text "changed while the driver runs" ||
  fail "dirctl could not add a value"
say "dirctl add-value: a new Description on \\TREE\\org\\admin; the server wrote"
say "a cache transaction for the running driver, and its worker fed it to the"
say "driver as a document; the driver's record after its commit:"
wait_record ": commit"
since_built | grep -vF -e "-> read" -e "-> record" | sed 's/^/   | /'
