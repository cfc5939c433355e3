package com.tarvex.testbed.engine;

import com.tarvex.qel.vantix.driver.DriverShim;
import com.tarvex.qel.vantix.driver.PublicationShim;
import com.tarvex.qel.vantix.driver.SubscriptionShim;
import com.tarvex.qel.vantix.engine.NativeDriverShim;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;

/**
 * A test Driver hosted as a native driver shim: the driver object runs the
 * shim of a library as the engine would (create, init, both channels, the
 * publisher on a thread "Publisher Channel") and turns each transaction the
 * module submits into a "qel"/"input" document for the subscription's
 * execute. Chosen per driver by the system property {@value #PROPERTY}:
 * {@code <driver name>=<library path>[,...]}, where a driver name matches the
 * driver's whole name or its last part after "\".
 *
 * <p>Every step goes to the driver's record as {@code shim <step> -> <outcome>},
 * and to standard output after "Driver double: " (unless {@value #ECHO_PROPERTY} is "false").
 */
public final class ShimHost {
    /** The system property that names the drivers hosted as native shims. */
    public static final String PROPERTY = "vantix.testbed.driverShim";

    /** With this system property "false" the steps are not written to standard output (for measurements). */
    public static final String ECHO_PROPERTY = "vantix.testbed.driverShimEcho";

    private static final long JOIN_SECONDS = 15;

    // Header fields of an event record (32-bit words in the machine's order).
    private static final int HEADER_BYTES = 60;
    private static final int OBJ_TYPE = 4;
    private static final int OBJ_NAME = 8;
    private static final int NEW_OBJ_NAME = 16;
    private static final int ATTR_NAME = 20;
    private static final int ACTION = 32;
    private static final int ENTRY_ID = 44;
    private static final int TIME_STAMP = 48;
    private static final int COUNTER = 52;

    private final Consumer<String> record;
    private final boolean echo = !"false".equals(System.getProperty(ECHO_PROPERTY));
    private final ScriptedQueryProcessor queryProcessor = new ScriptedQueryProcessor();
    private final ScriptedCommandProcessor commandProcessor = new ScriptedCommandProcessor();
    private DriverShim shim;
    private SubscriptionShim subscription;
    private Thread publisher;
    private StringBuilder transaction;

    private ShimHost(Consumer<String> record) {
        this.record = record;
    }

    /**
     * The host of the shim library named for {@code driverName}, started; null
     * when the property names none. {@code record} takes each line.
     */
    public static ShimHost forDriver(String driverName, Consumer<String> record) {
        String library = libraryFor(driverName, System.getProperty(PROPERTY));
        if (library == null) {
            return null;
        }
        ShimHost host = new ShimHost(record);
        host.start(library);
        return host;
    }

    // The library of the first entry naming the driver, or null.
    static String libraryFor(String driverName, String setting) {
        if (setting == null || driverName == null) {
            return null;
        }
        String last = driverName.substring(driverName.lastIndexOf('\\') + 1);
        for (String item : setting.split(",")) {
            int eq = item.indexOf('=');
            if (eq <= 0 || eq == item.length() - 1) {
                continue;
            }
            String name = item.substring(0, eq).trim();
            if (name.equals(driverName) || name.equals(last)) {
                return item.substring(eq + 1).trim();
            }
        }
        return null;
    }

    private void start(String library) {
        try {
            shim = new NativeDriverShim(library);
        } catch (RuntimeException e) {
            step("create " + library, Documents.threw(e));
            return;
        }
        step("create " + library, "done");
        DriverShim s = shim;
        run("init", () -> Documents.show(s.init(Documents.of("<qel><input><init-params/></input></qel>"))));
        run("getSubscriptionShim", () -> {
            subscription = s.getSubscriptionShim();
            return subscription == null ? "null" : "done";
        });
        if (subscription != null) {
            SubscriptionShim sub = subscription;
            run("subscription.init",
                    () -> Documents.show(sub.init(Documents.of("<qel><input><init-params/></input></qel>"))));
        }
        PublicationShim[] publication = new PublicationShim[1];
        run("getPublicationShim", () -> {
            publication[0] = s.getPublicationShim();
            return publication[0] == null ? "null" : "done";
        });
        if (publication[0] != null) {
            PublicationShim pub = publication[0];
            publisher = new Thread(() -> {
                if (run("publication.init",
                        () -> Documents.show(pub.init(Documents.of("<qel><input><init-params/></input></qel>"))))) {
                    run("publication.start", () -> Documents.show(pub.start(commandProcessor)));
                }
            }, "Publisher Channel");
            publisher.setDaemon(true);
            publisher.start();
        }
    }

    /** A transaction begins. */
    public void beginDoc() {
        transaction = new StringBuilder();
    }

    /** One event record of the transaction, its 16-bit texts low byte first when {@code loHi}. */
    public void submitEvent(byte[] event, boolean loHi) {
        if (transaction == null) {
            transaction = new StringBuilder();
        }
        transaction.append(element(event, loHi));
    }

    /** The transaction is complete: its document goes to the subscription's execute. */
    public void endDoc() {
        StringBuilder events = transaction;
        transaction = null;
        if (events == null || events.length() == 0 || subscription == null) {
            return;
        }
        String command = "<qel><input>" + events + "</input></qel>";
        SubscriptionShim sub = subscription;
        run("execute " + command, () -> Documents.show(sub.execute(Documents.of(command), queryProcessor)));
    }

    /** The transaction is given up. */
    public void abort() {
        transaction = null;
    }

    /** The driver ends: the shim's shutdown, the publisher's end, destroy. */
    public void shutdown() {
        if (shim == null) {
            return;
        }
        DriverShim s = shim;
        shim = null;
        subscription = null;
        run("shutdown", () -> Documents.show(s.shutdown(Documents.of("<qel><input><shutdown/></input></qel>"))));
        if (publisher != null) {
            try {
                publisher.join(TimeUnit.SECONDS.toMillis(JOIN_SECONDS));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            if (publisher.isAlive()) {
                step("destroy", "skipped: publication.start still running");
                return;
            }
        }
        run("destroy", () -> {
            s.destroy();
            return "done";
        });
    }

    /**
     * The element of one event record: its action as the tag ("add",
     * "delete", "move", "rename", "modify", else "event"), with the class,
     * names, entry id, attribute and an event id "<time stamp>#<counter>" as
     * attributes. A record too short for its header, or whose texts lie
     * outside it, gives an "event" element with a "malformed" attribute.
     */
    public static String element(byte[] event, boolean loHi) {
        if (event == null || event.length < HEADER_BYTES) {
            return "<event malformed=\"" + (event == null ? "null" : event.length + " bytes") + "\"/>";
        }
        ByteBuffer header = ByteBuffer.wrap(event).order(ByteOrder.nativeOrder());
        int action = header.getInt(ACTION);
        StringBuilder out = new StringBuilder("<").append(tag(action));
        try {
            attribute(out, "class-name", text(event, header.getInt(OBJ_TYPE), loHi));
            attribute(out, "src-dn", text(event, header.getInt(OBJ_NAME), loHi));
            attribute(out, "new-dn", text(event, header.getInt(NEW_OBJ_NAME), loHi));
            attribute(out, "attr-name", text(event, header.getInt(ATTR_NAME), loHi));
        } catch (IllegalArgumentException e) {
            out.setLength(0);
            out.append("<event");
            attribute(out, "malformed", e.getMessage());
        }
        attribute(out, "action", Integer.toString(action));
        attribute(out, "src-entry-id", Integer.toUnsignedString(header.getInt(ENTRY_ID)));
        attribute(out, "event-id", Integer.toUnsignedString(header.getInt(TIME_STAMP)) + "#"
                + Integer.toUnsignedString(header.getInt(COUNTER)));
        return out.append("/>").toString();
    }

    private static String tag(int action) {
        switch (action) {
            case 4: return "add";
            case 5: return "delete";
            case 6:
            case 7: return "move";
            case 8: return "rename";
            case 9:
            case 10:
            case 13:
            case 14: return "modify";
            default: return "event";
        }
    }

    // The 16-bit text at offset (0: none, null) up to its 0 unit, read within the record.
    private static String text(byte[] event, int offset, boolean loHi) {
        if (offset == 0) {
            return null;
        }
        if (offset < HEADER_BYTES || offset >= event.length) {
            throw new IllegalArgumentException("text offset " + Integer.toUnsignedString(offset) + " outside the record");
        }
        int end = offset;
        while (end + 1 < event.length && (event[end] != 0 || event[end + 1] != 0)) {
            end += 2;
        }
        if (end + 1 >= event.length) {
            throw new IllegalArgumentException("text at " + offset + " without its end");
        }
        return new String(event, offset, end - offset, loHi ? StandardCharsets.UTF_16LE : StandardCharsets.UTF_16BE);
    }

    private static void attribute(StringBuilder out, String name, String value) {
        if (value == null) {
            return;
        }
        out.append(' ').append(name).append("=\"");
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            switch (c) {
                case '&': out.append("&amp;"); break;
                case '<': out.append("&lt;"); break;
                case '>': out.append("&gt;"); break;
                case '"': out.append("&quot;"); break;
                default:
                    if (c == '\t' || c == '\n' || c == '\r') {
                        out.append("&#").append((int) c).append(';');
                    } else if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
                        out.append('?');  // not a character of XML
                    } else {
                        out.append(c);
                    }
            }
        }
        out.append('"');
    }

    private interface Step {
        String run();
    }

    // Records the step's outcome; false when it threw (the host goes on).
    private boolean run(String name, Step step) {
        try {
            step(name, step.run());
            return true;
        } catch (RuntimeException e) {
            step(name, Documents.threw(e));
            return false;
        }
    }

    private void step(String name, String outcome) {
        String line = "shim " + name + " -> " + outcome;
        record.accept(line);
        if (echo) {  // on the process's output, where a server's log shows it
            System.out.println("Driver double: " + line);
            System.out.flush();
        }
    }
}
