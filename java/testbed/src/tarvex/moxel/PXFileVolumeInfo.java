package tarvex.moxel;

/** A volume's description. */
public class PXFileVolumeInfo extends PXFileResult {
    public PXFileVolumeInfo(String a0, boolean a1, long a2, long a3, long a4, long a5, long a6, long a7, long a8, int a9, int a10, long a11, long a12, long a13, long a14, long a15, long a16, long a17, long a18, long a19, long a20, long a21, long a22, long a23, long a24, long a25, long a26, long a27, long a28, long a29, long a30, long a31, long a32, long a33, long a34, long a35, long a36, long a37, long a38, String a39, int a40) {
        super(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30, a31, a32, a33, a34, a35, a36, a37, a38, a39, a40);
    }
}
