package com.tarvex.testbed.engine;

import com.tarvex.qel.vantix.driver.XmlDocument;
import com.tarvex.qel.vantix.driver.XmlQueryProcessor;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;

/**
 * What the engine double's command and query processors share: the replies
 * a test set, given out one per call in order (then the default reply), and
 * the record of what each call received, on which thread.
 */
public abstract class ScriptedProcessor {
    /** One reply: a document (or null), an exception, optionally after a query. */
    private static final class Reply {
        final String xml;          // the document to return; null returns null
        final boolean empty;       // return a document without content
        final String thrown;       // non-null: throw a RuntimeException with this message
        final String queryFirst;   // non-null: ask the caller's query processor this first

        Reply(String xml, boolean empty, String thrown, String queryFirst) {
            this.xml = xml;
            this.empty = empty;
            this.thrown = thrown;
            this.queryFirst = queryFirst;
        }
    }

    private final Deque<Reply> replies = new ArrayDeque<>();  // guarded by this
    private Reply defaultReply = new Reply(null, false, null, null);
    private final List<String> received = new ArrayList<>();
    private final List<String> threads = new ArrayList<>();
    private final List<String> answers = new ArrayList<>();

    /** The next call returns {@code xml} as a new document (null: returns null). */
    public synchronized void replyWith(String xml) {
        replies.add(new Reply(xml, false, null, null));
    }

    /** The next call returns a document without content. */
    public synchronized void replyEmpty() {
        replies.add(new Reply(null, true, null, null));
    }

    /** The next call throws a RuntimeException with {@code message}. */
    public synchronized void throwWith(String message) {
        replies.add(new Reply(null, false, message, null));
    }

    /**
     * The next call first asks the query processor it was given
     * {@code queryXml} (the answer goes to {@link #answers}), then returns
     * {@code xml}. Calls without a query processor skip the question.
     */
    public synchronized void queryThenReply(String queryXml, String xml) {
        replies.add(new Reply(xml, false, null, queryXml));
    }

    /** Calls beyond the replies set return {@code xml} (null at first: null). */
    public synchronized void replyByDefault(String xml) {
        defaultReply = new Reply(xml, false, null, null);
    }

    /** What each call received, in order (see the README for the form). */
    public synchronized String[] received() {
        return received.toArray(new String[0]);
    }

    /** The name of the thread of each call, in order. */
    public synchronized String[] threads() {
        return threads.toArray(new String[0]);
    }

    /** The answers to the questions of queryThenReply, in order. */
    public synchronized String[] answers() {
        return answers.toArray(new String[0]);
    }

    /** Forgets replies and records. */
    public synchronized void reset() {
        replies.clear();
        received.clear();
        threads.clear();
        answers.clear();
        defaultReply = new Reply(null, false, null, null);
    }

    /** Records one call and gives its reply; the query processor may be null. */
    protected XmlDocument answer(String what, XmlQueryProcessor queryProcessor) {
        Reply reply;
        synchronized (this) {
            received.add(what);
            threads.add(Thread.currentThread().getName());
            reply = replies.isEmpty() ? defaultReply : replies.poll();
        }
        if (reply.queryFirst != null && queryProcessor != null) {
            String answer;
            try {
                answer = Documents.show(queryProcessor.query(Documents.of(reply.queryFirst)));
            } catch (RuntimeException | Error e) {
                answer = Documents.threw(e);
            }
            synchronized (this) {
                answers.add(answer);
            }
        }
        if (reply.thrown != null) {
            throw new RuntimeException(reply.thrown);
        }
        return reply.empty ? new XmlDocument() : Documents.of(reply.xml);
    }

    /** The received document as recorded: its text, "(empty)", "null", or why it could not be read. */
    protected static String showReceived(XmlDocument document) {
        try {
            return Documents.show(document);
        } catch (RuntimeException e) {
            return "unreadable: " + e.getMessage();
        }
    }
}
