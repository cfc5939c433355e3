package tarvex.moxel;

/** A value of attribute syntax 25. */
public class MXTypednameValue extends MXValue {
    public static final int SYNTAX = 25;

    public String entryDN;
    public int level;
    public int interval;

    public MXTypednameValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String entryDN, int level, int interval) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.entryDN = entryDN;
        this.level = level;
        this.interval = interval;
    }
}
