package tarvex.moxel;

/**
 * One trustee assignment to add or remove: the object's entry ID, or -1
 * with its name in DN, and the rights.
 */
public class PXFileTrustee {
    public int entryID;
    public String DN;
    public short rights;

    public PXFileTrustee(int entryID, String DN, short rights) {
        this.entryID = entryID;
        this.DN = DN;
        this.rights = rights;
    }
}
