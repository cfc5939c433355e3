package com.tarvex.qel.vantix.engine;

import com.tarvex.qel.vantix.engine.event.DSEUtil;
import com.tarvex.testbed.engine.DriverScript;
import com.tarvex.testbed.engine.ExtraActions;
import com.tarvex.testbed.engine.ShimHost;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;

/**
 * The engine's driver object as the native module builds it: one per bound
 * driver (or one for a schema request, which is answered inside the
 * constructor). The module brackets documents with beginDoc, endDoc, commit
 * and abort, and submits the server's event records.
 *
 * <p>This build records every call in a process-wide list and is steered by
 * the script file that the system property {@value DriverScript#PROPERTY}
 * names (see java/testbed/README.md): a rule can make a call throw, sleep, or
 * call one of the module's natives.
 */
public class Driver {
    private static final List<String> CALLS = new ArrayList<>();   // guarded by Driver.class
    private static final List<byte[]> EVENTS = new ArrayList<>();  // guarded by Driver.class

    /** With this system property "true" at construction the object does nothing at all (for measurements). */
    public static final String QUIET_PROPERTY = "vantix.testbed.driverQuiet";

    private final String driverName;
    private final boolean quiet;
    private final DriverScript script;
    private final Map<String, Integer> counts = new HashMap<>();

    // A driver hosted as a native shim (ShimHost.PROPERTY names it); null otherwise.
    private ShimHost shimHost;
    private byte[] shimEvent;
    private boolean shimLoHi;

    /** The driver {@code driverName} of tree {@code treeName}; a schema request when {@code schemaRequest}. */
    public Driver(String treeName, String driverName, boolean schemaRequest) {
        this.driverName = driverName;
        this.quiet = Boolean.parseBoolean(System.getProperty(QUIET_PROPERTY));
        this.script = quiet ? null : DriverScript.forDriver(driverName);
        if (quiet) {
            return;
        }
        for (String error : script.errors()) {
            record(error);
        }
        call("constructor", "tree=" + treeName + " schema=" + schemaRequest);
        shimHost = schemaRequest ? null : ShimHost.forDriver(driverName, this::record);
    }

    public void beginDoc() {
        call("beginDoc", null);
    }

    public void endDoc() {
        call("endDoc", null);
    }

    /** One event record of the server, its 16-bit texts low byte first when {@code loHi}. */
    public void submitEvent(byte[] event, boolean loHi) {
        if (quiet) {
            return;
        }
        synchronized (Driver.class) {
            EVENTS.add(event == null ? null : event.clone());
        }
        shimEvent = event;
        shimLoHi = loHi;
        call("submitEvent", "bytes=" + (event == null ? "null" : Integer.toString(event.length)) + " loHi=" + loHi);
    }

    public void commit() {
        call("commit", null);
    }

    public void abort() {
        call("abort", null);
    }

    public void shutdown() {
        call("shutdown", null);
    }

    /** Asks the worker of the driver with entry id {@code entryID} to stop. */
    public static native void killDriver(long entryID);

    /** Holds the driver's cached transactions back for {@code seconds}. */
    public static native void setDriverRetryDelay(long entryID, int seconds);

    /** Every call recorded so far, in order, by every driver object. */
    public static synchronized String[] calls() {
        return CALLS.toArray(new String[0]);
    }

    /** The {@code index}-th event record submitted (from 0), or null. */
    public static synchronized byte[] event(int index) {
        return index < 0 || index >= EVENTS.size() ? null : EVENTS.get(index).clone();
    }

    /** How many event records were submitted. */
    public static synchronized int eventCount() {
        return EVENTS.size();
    }

    /** Forgets the calls and the event records. */
    public static synchronized void reset() {
        CALLS.clear();
        EVENTS.clear();
    }

    private void record(String text) {
        synchronized (Driver.class) {
            CALLS.add(driverName + ": " + text);
        }
    }

    private void call(String name, String details) {
        if (quiet) {
            return;
        }
        int count = counts.merge(name, 1, Integer::sum);
        record(details == null ? name : name + " " + details);
        for (DriverScript.Rule rule : script.rulesFor(name, count)) {
            perform(name, rule);
        }
        if (shimHost != null) {
            hostShim(name);
        }
    }

    // The call as the hosted shim sees it, after the script's rules.
    private void hostShim(String name) {
        switch (name) {
            case "beginDoc": shimHost.beginDoc(); break;
            case "submitEvent": shimHost.submitEvent(shimEvent, shimLoHi); break;
            case "endDoc": shimHost.endDoc(); break;
            case "abort": shimHost.abort(); break;
            case "shutdown": shimHost.shutdown(); break;
            default: break;
        }
    }

    private void perform(String call, DriverScript.Rule rule) {
        String done = call + " -> " + rule.describe();
        String result;
        try {
            result = act(rule);
        } catch (RuntimeException | Error e) {
            record(done + " threw " + e.getClass().getSimpleName() + ": " + e.getMessage());
            throw e;
        }
        record(result == null ? done : done + " = " + result);
    }

    // Carries out one rule; the text of its result, if it has one.
    private static String act(DriverScript.Rule rule) {
        String[] a = rule.args;
        // Actions of their own class: reading through the directory client, the record to a file.
        if (ExtraActions.knows(rule.action)) {
            return ExtraActions.act(rule.action, a);
        }
        switch (rule.action) {
            case "throw":
                if (a[0].equals("ktd")) {
                    throw new KTDException(rule.rest);
                }
                if (a[0].equals("threaddeath")) {
                    throw new ThreadDeath();
                }
                throw new RuntimeException(rule.rest);
            case "sleep":
                try {
                    Thread.sleep(Long.parseLong(a[0]));
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return "interrupted";
                }
                return null;
            case "kill":
                killDriver(Long.parseLong(a[0]));
                return null;
            case "retry":
                setDriverRetryDelay(Long.parseLong(a[0]), Integer.parseInt(a[1]));
                return null;
            case "threadId":
                ConfigAbstraction.setDriverThreadID(Long.parseLong(a[0]), Boolean.parseBoolean(a[1]));
                return null;
            case "password": {
                String password = ConfigAbstraction.getDriverPassword(Long.parseLong(a[0]));
                return password == null ? "null" : "[" + password + "]";
            }
            case "log":
                ErrorLog.logStatusData(Integer.parseInt(a[0]),
                        a.length == 1 ? null : rule.rest.getBytes(StandardCharsets.UTF_8));
                return null;
            case "s1":
                return hex(DSEUtil.s1(bytes(a[0]), bytes(a[1])));
            case "s2":
                return hex(DSEUtil.s2(bytes(a[0]), bytes(a[1])));
            default:
                throw new IllegalStateException("unknown action " + rule.action);
        }
    }

    // "null", "empty" or hex digits.
    private static byte[] bytes(String text) {
        if (text.equals("null")) {
            return null;
        }
        if (text.equals("empty")) {
            return new byte[0];
        }
        return HexFormat.of().parseHex(text);
    }

    private static String hex(byte[] data) {
        return data == null ? "null" : data.length == 0 ? "empty" : HexFormat.of().formatHex(data);
    }
}
