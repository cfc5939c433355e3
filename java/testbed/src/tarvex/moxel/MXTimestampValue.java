package tarvex.moxel;

/** A value of attribute syntax 19. */
public class MXTimestampValue extends MXValue {
    public static final int SYNTAX = 19;

    public long seconds;
    public int eventID;
    public int replica;

    public MXTimestampValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            long seconds, int event, int replicaNumber) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.seconds = seconds;
        this.eventID = event;
        this.replica = replicaNumber;
    }
}
