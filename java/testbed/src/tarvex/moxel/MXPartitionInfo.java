package tarvex.moxel;

/** One server's information on a partition. */
public class MXPartitionInfo {
    public long partitionID;
    public long localPartitionID;
    public int replicaState;
    public int replicaType;
    public boolean partitionBusy;
    public MXTimestamp modTime;
    public MXTimestamp purgeTime;
    public String partitionDN;

    public MXPartitionInfo(long partitionID, long localPartitionID, int replicaState, int replicaType,
            boolean partitionBusy, MXTimestamp modTime, MXTimestamp purgeTime, String partitionDN) {
        this.partitionID = partitionID;
        this.localPartitionID = localPartitionID;
        this.replicaState = replicaState;
        this.replicaType = replicaType;
        this.partitionBusy = partitionBusy;
        this.modTime = modTime;
        this.purgeTime = purgeTime;
        this.partitionDN = partitionDN;
    }
}
