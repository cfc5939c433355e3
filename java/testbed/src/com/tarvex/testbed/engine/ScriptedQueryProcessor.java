package com.tarvex.testbed.engine;

import com.tarvex.qel.vantix.driver.XmlDocument;
import com.tarvex.qel.vantix.driver.XmlQueryProcessor;

/** The engine double's query processor: records each query, returns the replies set. */
public class ScriptedQueryProcessor extends ScriptedProcessor implements XmlQueryProcessor {
    @Override
    public XmlDocument query(XmlDocument query) {
        return answer(showReceived(query), null);
    }
}
