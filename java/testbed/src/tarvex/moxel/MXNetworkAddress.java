package tarvex.moxel;

/** A network address: its type and bytes. */
public class MXNetworkAddress {
    public int type;
    public byte[] address;

    public MXNetworkAddress(int type, byte[] address) {
        this.type = type;
        this.address = address;
    }
}
