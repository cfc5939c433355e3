package tarvex.moxel;

/** A value of attribute syntax 22. */
public class MXCounterValue extends MXValue {
    public static final int SYNTAX = 22;

    public int counter;

    public MXCounterValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            int counter) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.counter = counter;
    }
}
