package com.tarvex.testbed.engine;

import com.tarvex.qel.vantix.driver.DriverShim;
import com.tarvex.qel.vantix.driver.PublicationShim;
import com.tarvex.qel.vantix.driver.SubscriptionShim;
import com.tarvex.qel.vantix.engine.NativeDriverShim;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;

/**
 * Drives one driver shim the way the engine does, recording each step.
 *
 * <p>A normal run: create the shim, init, getSubscriptionShim,
 * getPublicationShim, the subscription's init; on a thread of its own
 * ("Publisher Channel") the publication's init and start; once start has
 * been entered, the subscription's execute for each command, with the query
 * processor; shutdown; the wait for start to return; destroy. A schema run:
 * a fresh shim, getSchema, destroy. A step that throws is recorded and the
 * run goes on; the run ends early only when the shim cannot be created. When
 * start has not returned 30 seconds after shutdown the shim is not destroyed.
 *
 * <p>The record holds one line per step, "step -> outcome", in the order
 * the steps began (see the README).
 */
public final class EngineDouble {
    /** Makes the shim of a run. */
    public interface ShimFactory {
        DriverShim create();
    }

    private static final long WAIT_SECONDS = 30;

    private final ShimFactory factory;
    private final ScriptedCommandProcessor commandProcessor = new ScriptedCommandProcessor();
    private final ScriptedQueryProcessor queryProcessor = new ScriptedQueryProcessor();
    private final List<String> commands = new ArrayList<>();
    private String driverInit;
    private String subscriberInit;
    private String publisherInit;
    private String shutdownReason;

    // The steps, in the order they began, with their outcomes (null while running).
    private final List<String> steps = new ArrayList<>();     // guarded by this
    private final List<String> outcomes = new ArrayList<>();  // guarded by this

    public EngineDouble(ShimFactory factory) {
        this.factory = factory;
    }

    /** A double that drives the native shim library at {@code libraryPath}. */
    public static EngineDouble forLibrary(String libraryPath) {
        return new EngineDouble(() -> new NativeDriverShim(libraryPath));
    }

    /** A double that drives new objects of the named DriverShim class (public, no arguments). */
    public static EngineDouble forShimClass(String className) {
        return new EngineDouble(() -> {
            try {
                return Class.forName(className).asSubclass(DriverShim.class).getDeclaredConstructor().newInstance();
            } catch (ReflectiveOperationException e) {
                throw new IllegalArgumentException("cannot make " + className + ": " + e, e);
            }
        });
    }

    /** XML texts of the documents passed (null passes null). */
    public void setDriverInit(String xml) {
        driverInit = xml;
    }

    public void setSubscriberInit(String xml) {
        subscriberInit = xml;
    }

    public void setPublisherInit(String xml) {
        publisherInit = xml;
    }

    public void setShutdownReason(String xml) {
        shutdownReason = xml;
    }

    /** Adds a command for the subscription's execute (null passes null). */
    public void addCommand(String xml) {
        commands.add(xml);
    }

    /** What the publication publishes to. */
    public ScriptedCommandProcessor commandProcessor() {
        return commandProcessor;
    }

    /** What the subscription's execute is given to query. */
    public ScriptedQueryProcessor queryProcessor() {
        return queryProcessor;
    }

    /** The record of the runs so far. */
    public synchronized String[] record() {
        String[] lines = new String[steps.size()];
        for (int i = 0; i < lines.length; i++) {
            lines[i] = steps.get(i) + " -> " + (outcomes.get(i) == null ? "(running)" : outcomes.get(i));
        }
        return lines;
    }

    /** A normal run; returns the record. */
    public String[] run() {
        DriverShim shim = create();
        if (shim == null) {
            return record();
        }
        step("init", () -> Documents.show(shim.init(Documents.of(driverInit))));
        SubscriptionShim[] subscription = new SubscriptionShim[1];
        PublicationShim[] publication = new PublicationShim[1];
        step("getSubscriptionShim", () -> name(subscription[0] = shim.getSubscriptionShim()));
        step("getPublicationShim", () -> name(publication[0] = shim.getPublicationShim()));
        if (subscription[0] != null) {
            step("subscription.init", () -> Documents.show(subscription[0].init(Documents.of(subscriberInit))));
        }
        Thread publisher = null;
        if (publication[0] != null) {
            CountDownLatch started = new CountDownLatch(1);
            PublicationShim pub = publication[0];
            publisher = new Thread(() -> {
                try {
                    if (step("publication.init", () -> Documents.show(pub.init(Documents.of(publisherInit))))) {
                        step("publication.start", started::countDown,
                                () -> Documents.show(pub.start(commandProcessor)));
                    }
                } finally {
                    started.countDown();
                }
            }, "Publisher Channel");
            publisher.start();
            await(started);
        }
        for (int i = 0; i < commands.size() && subscription[0] != null; i++) {
            String command = commands.get(i);
            step("execute[" + i + "]",
                    () -> Documents.show(subscription[0].execute(Documents.of(command), queryProcessor)));
        }
        step("shutdown", () -> Documents.show(shim.shutdown(Documents.of(shutdownReason))));
        if (publisher != null && !join(publisher)) {
            step("destroy", () -> "skipped: publication.start still running " + WAIT_SECONDS + " s after shutdown");
            return record();
        }
        step("destroy", () -> {
            shim.destroy();
            return "done";
        });
        return record();
    }

    /** A schema run on a fresh shim; returns the record. */
    public String[] schemaRun() {
        DriverShim shim = create();
        if (shim != null) {
            step("getSchema", () -> Documents.show(shim.getSchema(Documents.of(driverInit))));
            step("destroy", () -> {
                shim.destroy();
                return "done";
            });
        }
        return record();
    }

    private DriverShim create() {
        DriverShim[] shim = new DriverShim[1];
        step("create", () -> name(shim[0] = factory.create()));
        return shim[0];
    }

    // Runs one step and records it; false when it threw.
    private boolean step(String name, Supplier<String> body) {
        return step(name, () -> { }, body);
    }

    // As above; `begun` runs once the step is in the record, before the body.
    private boolean step(String name, Runnable begun, Supplier<String> body) {
        int slot;
        synchronized (this) {
            slot = steps.size();
            steps.add(name);
            outcomes.add(null);
        }
        begun.run();
        String outcome;
        boolean ok = true;
        try {
            outcome = body.get();
        } catch (RuntimeException | Error e) {
            outcome = Documents.threw(e);
            ok = false;
        }
        synchronized (this) {
            outcomes.set(slot, outcome);
        }
        return ok;
    }

    private static String name(Object o) {
        return o == null ? "null" : o.getClass().getSimpleName();
    }

    private static void await(CountDownLatch latch) {
        try {
            latch.await(WAIT_SECONDS, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    // True when the thread ended within the wait.
    private static boolean join(Thread thread) {
        try {
            thread.join(TimeUnit.SECONDS.toMillis(WAIT_SECONDS));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return !thread.isAlive();
    }
}
