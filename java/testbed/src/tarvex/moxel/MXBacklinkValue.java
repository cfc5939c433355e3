package tarvex.moxel;

/** A value of attribute syntax 23. */
public class MXBacklinkValue extends MXValue {
    public static final int SYNTAX = 23;

    public long remoteID;
    public String serverDN;

    public MXBacklinkValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            long remoteID, String serverDN) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.remoteID = remoteID;
        this.serverDN = serverDN;
    }
}
