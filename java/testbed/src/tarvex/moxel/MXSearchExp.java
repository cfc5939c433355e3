package tarvex.moxel;

/** One node of a search expression: a value (tag 0) or an operator over sub-expressions. */
public class MXSearchExp {
    public int tag;
    public MXValue value;
    public MXSearchSubExp searchSubExp;

    public MXSearchExp() {
    }

    /** A leaf comparing one value. */
    public static MXSearchExp leaf(MXValue value) {
        MXSearchExp e = new MXSearchExp();
        e.value = value;
        return e;
    }

    /** An operator node over the operands. */
    public static MXSearchExp of(int tag, MXSearchExp... operands) {
        MXSearchExp e = new MXSearchExp();
        e.tag = tag;
        e.searchSubExp = new MXSearchSubExp(operands);
        return e;
    }
}
