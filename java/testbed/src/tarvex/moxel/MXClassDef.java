package tarvex.moxel;

/** A class definition: characteristics, the related classes and attributes, default ACLs. */
public class MXClassDef {
    public String name;
    public long characteristics;
    public String[] superClasses;
    public String[] containmentClasses;
    public String[] namingAttributes;
    public String[] mandatoryAttributes;
    public String[] optionalAttributes;
    public MXAclValue[] defaultAcls;
    public byte[] asnOneID;

    public MXClassDef(String name, long characteristics, String[] superClasses, String[] containmentClasses,
            String[] namingAttributes, String[] mandatoryAttributes, String[] optionalAttributes,
            MXAclValue[] defaultAcls, byte[] asnOneID) {
        this.name = name;
        this.characteristics = characteristics;
        this.superClasses = superClasses;
        this.containmentClasses = containmentClasses;
        this.namingAttributes = namingAttributes;
        this.mandatoryAttributes = mandatoryAttributes;
        this.optionalAttributes = optionalAttributes;
        this.defaultAcls = defaultAcls;
        this.asnOneID = asnOneID;
    }
}
