package tarvex.moxel;

/** The information of one entry a directory search found. */
public class PXFileEntryInfo extends PXFileResult {
    public PXFileEntryInfo(int a0, long a1, long a2, int a3, long a4, long a5, int a6, long a7, long a8, long a9, long a10, long a11, long a12, long a13, int a14, long a15, String a16, long a17, String a18, long a19, String a20, int a21, int a22, int a23, int a24, int a25, int a26, int a27, int a28, int a29, long a30, long a31, String a32, long a33, long a34, String a35, long a36, long a37, long a38, long a39) {
        super(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38, a39);
    }
}
