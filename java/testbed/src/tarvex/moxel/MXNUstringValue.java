package tarvex.moxel;

/** A value of attribute syntax 5. */
public class MXNUstringValue extends MXValue {
    public static final int SYNTAX = 5;

    public String string;

    public MXNUstringValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String string) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.string = string;
    }
}
