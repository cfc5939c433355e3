package tarvex.moxel;

/** A value of attribute syntax 14. */
public class MXEmailValue extends MXValue {
    public static final int SYNTAX = 14;

    public String address;
    public int type;

    public MXEmailValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String address, int type) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.address = address;
        this.type = type;
    }
}
