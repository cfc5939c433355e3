package tarvex.moxel;

/** An attribute definition: constraints, syntax, size or value limits, ASN.1 identifier. */
public class MXAttributeDef {
    public String name;
    public long constraints;
    public int syntax;
    public long lowerLimit;
    public long upperLimit;
    public byte[] asnOneID;

    public MXAttributeDef(String name, long constraints, int syntax, long lowerLimit, long upperLimit,
            byte[] asnOneID) {
        this.name = name;
        this.constraints = constraints;
        this.syntax = syntax;
        this.lowerLimit = lowerLimit;
        this.upperLimit = upperLimit;
        this.asnOneID = asnOneID;
    }
}
