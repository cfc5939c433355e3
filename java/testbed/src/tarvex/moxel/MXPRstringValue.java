package tarvex.moxel;

/** A value of attribute syntax 4. */
public class MXPRstringValue extends MXValue {
    public static final int SYNTAX = 4;

    public String string;

    public MXPRstringValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String string) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.string = string;
    }
}
