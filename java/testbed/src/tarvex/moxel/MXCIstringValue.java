package tarvex.moxel;

/** A value of attribute syntax 3. */
public class MXCIstringValue extends MXValue {
    public static final int SYNTAX = 3;

    public String string;

    public MXCIstringValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String string) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.string = string;
    }
}
