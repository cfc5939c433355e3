package tarvex.moxel;

/** An address of a server that holds an entry, with its cost and flags. */
public class MXAddress {
    public int type;
    public byte[] address;
    public long cost;
    public long ncFlags;

    public MXAddress(int type, byte[] address, long cost, long ncFlags) {
        this.type = type;
        this.address = address;
        this.cost = cost;
        this.ncFlags = ncFlags;
    }
}
