package tarvex.moxel;

/** The name spaces a volume carries: 1 for each of the name spaces 0 to 4 it has. */
public class PXFileVolumeNameSpaces extends PXFileResult {
    public PXFileVolumeNameSpaces(String a0, long a1, long a2, long a3, long a4, long a5) {
        super(a0, a1, a2, a3, a4, a5);
    }
}
