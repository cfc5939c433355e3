package tarvex.moxel;

/** Receives the partitions of a list (a double that records them). */
public class MXPartitionListCB extends MXCallbackRecorder {
    public int listPartitionsCallback(MXContext contextObj, String serverDN, MXPartitionInfo info) {
        return record(contextObj, serverDN, info);
    }
}
