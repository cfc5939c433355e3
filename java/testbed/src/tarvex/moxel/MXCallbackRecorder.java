package tarvex.moxel;

import java.util.ArrayList;
import java.util.List;

/**
 * What the callback doubles share: each call is kept as its arguments, and
 * returns `result`; the call numbered `throwAt` (from 0) throws instead.
 */
public abstract class MXCallbackRecorder {
    public int result;
    public int throwAt = -1;
    public final List<Object[]> calls = new ArrayList<Object[]>();

    protected int record(Object... args) {
        calls.add(args);
        if (calls.size() - 1 == throwAt) {
            throw new IllegalStateException("callback " + throwAt);
        }
        return result;
    }

    public int count() {
        return calls.size();
    }

    /** Argument `index` of call `call`. */
    public Object arg(int call, int index) {
        return calls.get(call)[index];
    }
}
