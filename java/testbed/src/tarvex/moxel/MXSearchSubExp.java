package tarvex.moxel;

/** The operands of an operator node. */
public class MXSearchSubExp {
    public int count;
    public MXSearchExp[] exp;

    public MXSearchSubExp() {
    }

    public MXSearchSubExp(MXSearchExp[] exp) {
        this.exp = exp;
        this.count = exp == null ? 0 : exp.length;
    }
}
