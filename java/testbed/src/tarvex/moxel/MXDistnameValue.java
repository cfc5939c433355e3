package tarvex.moxel;

/** A value of attribute syntax 1. */
public class MXDistnameValue extends MXValue {
    public static final int SYNTAX = 1;

    public String distName;

    public MXDistnameValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String distName) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.distName = distName;
    }
}
