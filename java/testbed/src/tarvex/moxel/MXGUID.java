package tarvex.moxel;

/** An entry's GUID (16 bytes). */
public class MXGUID {
    public byte[] guid;

    public MXGUID(byte[] guid) {
        this.guid = guid;
    }
}
