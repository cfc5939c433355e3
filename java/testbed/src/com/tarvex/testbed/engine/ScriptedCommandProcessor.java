package com.tarvex.testbed.engine;

import com.tarvex.qel.vantix.driver.XmlCommandProcessor;
import com.tarvex.qel.vantix.driver.XmlDocument;
import com.tarvex.qel.vantix.driver.XmlQueryProcessor;

/**
 * The engine double's command processor (what a publisher publishes to):
 * records each document with the class of the query processor that came
 * with it ("<xml> query=<class>"), returns the replies set.
 */
public class ScriptedCommandProcessor extends ScriptedProcessor implements XmlCommandProcessor {
    @Override
    public XmlDocument execute(XmlDocument command, XmlQueryProcessor queryProcessor) {
        String with = queryProcessor == null ? "null" : queryProcessor.getClass().getSimpleName();
        return answer(showReceived(command) + " query=" + with, queryProcessor);
    }
}
