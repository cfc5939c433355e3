package tarvex.moxel;

/** One entry of a file search: name, attributes, flags, size, creation date and time, creator, modification date and time, modifier, last-access date. */
public class PXFileSearchInfo extends PXFileResult {
    public PXFileSearchInfo(String a0, int a1, short a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20) {
        super(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20);
    }
}
