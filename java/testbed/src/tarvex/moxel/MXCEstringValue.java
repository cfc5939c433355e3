package tarvex.moxel;

/** A value of attribute syntax 2. */
public class MXCEstringValue extends MXValue {
    public static final int SYNTAX = 2;

    public String string;

    public MXCEstringValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String string) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.string = string;
    }
}
