package tarvex.moxel;

import java.util.ArrayList;
import java.util.List;

/**
 * What the callback doubles share: each call is kept (its arguments), the
 * result is what the test set, and a test may make the n-th call throw.
 */
public class MXCallbackRecorder {
    public final List<Object[]> calls = new ArrayList<>();
    public int result;
    /** The call (counted from 1) that throws IllegalStateException; 0 none. */
    public int throwOnCall;

    protected int called(Object... args) {
        calls.add(args);
        if (throwOnCall != 0 && calls.size() == throwOnCall) {
            throw new IllegalStateException("callback " + calls.size());
        }
        return result;
    }
}
