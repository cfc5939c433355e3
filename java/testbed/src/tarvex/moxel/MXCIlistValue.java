package tarvex.moxel;

/** A value of attribute syntax 6. */
public class MXCIlistValue extends MXValue {
    public static final int SYNTAX = 6;

    public String[] strings;

    public MXCIlistValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String[] strings) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.strings = strings;
    }
}
