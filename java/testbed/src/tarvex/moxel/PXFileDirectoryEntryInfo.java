package tarvex.moxel;

/** A directory entry as the file server keeps it. */
public class PXFileDirectoryEntryInfo extends PXFileResult {
    public PXFileDirectoryEntryInfo(int a0, int a1, byte a2, byte a3, byte a4, String a5, short a6, short a7, String a8, short a9, short a10, String a11, short a12, short a13, String a14, int a15, int a16, short a17) {
        super(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17);
    }
}
