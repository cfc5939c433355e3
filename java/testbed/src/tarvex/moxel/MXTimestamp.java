package tarvex.moxel;

import java.util.Date;

/** A directory time stamp: the time, the replica that made it and its event number. */
public class MXTimestamp {
    public Date seconds;
    public int replicaNumber;
    public int event;

    public MXTimestamp(Date seconds, int replicaNumber, int event) {
        this.seconds = seconds;
        this.replicaNumber = replicaNumber;
        this.event = event;
    }

    /** A stamp of whole seconds since 1970. */
    public static MXTimestamp ofSeconds(long seconds, int replicaNumber, int event) {
        return new MXTimestamp(new Date(seconds * 1000L), replicaNumber, event);
    }
}
