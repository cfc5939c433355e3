package tarvex.moxel;

/** A value of attribute syntax 10. */
public class MXTelnumberValue extends MXValue {
    public static final int SYNTAX = 10;

    public String telNumber;

    public MXTelnumberValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String telNumber) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.telNumber = telNumber;
    }
}
