package com.tarvex.testbed.engine;

import com.tarvex.qel.vantix.driver.DriverShim;
import com.tarvex.qel.vantix.driver.PublicationShim;
import com.tarvex.qel.vantix.driver.SubscriptionShim;
import com.tarvex.qel.vantix.driver.XmlCommandProcessor;
import com.tarvex.qel.vantix.driver.XmlDocument;
import com.tarvex.qel.vantix.driver.XmlQueryProcessor;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A driver shim made of Java objects only, for the engine double's own test.
 * Every call is recorded, process-wide, as "what [thread]" where the thread
 * is "publisher" for the engine double's publisher thread and "engine"
 * otherwise. The publication's start publishes one document, asks nothing
 * itself, and waits for shutdown; the subscription's execute asks its query
 * processor one question.
 */
public class FakeDriverShim implements DriverShim {
    private static final List<String> CALLS = new ArrayList<>(); // guarded by FakeDriverShim.class

    private final class FakeSubscription implements SubscriptionShim {
        @Override
        public XmlDocument init(XmlDocument subscriberInit) {
            record("subscription.init " + Documents.show(subscriberInit));
            return Documents.of("<subscriber-init-result/>");
        }

        @Override
        public XmlDocument execute(XmlDocument command, XmlQueryProcessor queryProcessor) {
            record("subscription.execute " + Documents.show(command));
            XmlDocument answer = queryProcessor.query(Documents.of("<query/>"));
            record("query answered " + Documents.show(answer));
            return Documents.of("<execute-result/>");
        }
    }

    private static final class FakeQuery implements XmlQueryProcessor {
        @Override
        public XmlDocument query(XmlDocument query) {
            record("shim query " + Documents.show(query));
            return Documents.of("<shim-answer/>");
        }
    }

    private final class FakePublication implements PublicationShim {
        @Override
        public XmlDocument init(XmlDocument publisherInit) {
            record("publication.init " + Documents.show(publisherInit));
            return Documents.of("<publisher-init-result/>");
        }

        @Override
        public XmlDocument start(XmlCommandProcessor commandProcessor) {
            record("publication.start");
            XmlDocument reply = commandProcessor.execute(Documents.of("<publish/>"), new FakeQuery());
            record("publish answered " + Documents.show(reply));
            try {
                if (!stopped.await(30, TimeUnit.SECONDS)) {
                    record("publication.start gave up waiting for shutdown");
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            return Documents.of("<start-result/>");
        }
    }

    private final CountDownLatch stopped = new CountDownLatch(1);
    private final SubscriptionShim subscription = new FakeSubscription();
    private final PublicationShim publication = new FakePublication();

    public FakeDriverShim() {
        record("created");
    }

    /** Every call recorded so far. */
    public static synchronized String[] calls() {
        return CALLS.toArray(new String[0]);
    }

    public static synchronized void reset() {
        CALLS.clear();
    }

    @Override
    public XmlDocument init(XmlDocument driverInit) {
        record("init " + Documents.show(driverInit));
        return Documents.of("<driver-init-result/>");
    }

    @Override
    public XmlDocument shutdown(XmlDocument reason) {
        record("shutdown " + Documents.show(reason));
        stopped.countDown();
        return null;
    }

    @Override
    public SubscriptionShim getSubscriptionShim() {
        record("getSubscriptionShim");
        return subscription;
    }

    @Override
    public PublicationShim getPublicationShim() {
        record("getPublicationShim");
        return publication;
    }

    @Override
    public XmlDocument getSchema(XmlDocument driverInit) {
        record("getSchema " + Documents.show(driverInit));
        return Documents.of("<schema/>");
    }

    @Override
    public void destroy() {
        record("destroy");
    }

    private static void record(String what) {
        String thread = Thread.currentThread().getName().equals("Publisher Channel") ? "publisher" : "engine";
        synchronized (FakeDriverShim.class) {
            CALLS.add(what + " [" + thread + "]");
        }
    }
}
