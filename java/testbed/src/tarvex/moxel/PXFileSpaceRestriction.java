package tarvex.moxel;

/** One user's space restriction on a volume, to set or remove. */
public class PXFileSpaceRestriction {
    public String objectName;
    public int diskSpaceLimit;

    public PXFileSpaceRestriction(String objectName, int diskSpaceLimit) {
        this.objectName = objectName;
        this.diskSpaceLimit = diskSpaceLimit;
    }
}
