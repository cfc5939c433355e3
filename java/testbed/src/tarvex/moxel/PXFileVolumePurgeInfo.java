package tarvex.moxel;

/** A volume's purge figures. */
public class PXFileVolumePurgeInfo extends PXFileResult {
    public PXFileVolumePurgeInfo(String a0, long a1, long a2, long a3, long a4, long a5, long a6, byte a7) {
        super(a0, a1, a2, a3, a4, a5, a6, a7);
    }
}
