package tarvex.moxel;

/** A value of attribute syntax 11. */
public class MXFaxnumberValue extends MXValue {
    public static final int SYNTAX = 11;

    public String telephoneNumber;
    public int bitCount;
    public int byteCount;
    public byte[] bitString;

    public MXFaxnumberValue(String attributeName, int operation, long flags, MXTimestamp timestamp,
            String telephoneNumber, int bitCount, byte[] bitString) {
        super(attributeName, operation, flags, timestamp, SYNTAX);
        this.telephoneNumber = telephoneNumber;
        this.bitCount = bitCount;
        this.byteCount = bitString == null ? 0 : bitString.length;
        this.bitString = bitString;
    }
}
