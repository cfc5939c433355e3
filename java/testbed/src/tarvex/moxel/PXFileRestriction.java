package tarvex.moxel;

/** A space restriction: the object or directory, the limit and the space in use. */
public class PXFileRestriction extends PXFileResult {
    public PXFileRestriction(String a0, int a1, int a2) {
        super(a0, a1, a2);
    }
}
