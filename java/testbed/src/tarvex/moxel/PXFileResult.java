package tarvex.moxel;

/**
 * What the PXFile result doubles share: the constructor's arguments, kept
 * in order; toString() lists them separated by commas.
 */
public class PXFileResult {
    private final Object[] args;

    protected PXFileResult(Object... args) {
        this.args = args.clone();
    }

    /** The constructor's arguments, boxed, in order. */
    public Object[] args() {
        return args.clone();
    }

    @Override
    public String toString() {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < args.length; ++i) {
            if (i > 0) {
                b.append(',');
            }
            b.append(args[i]);
        }
        return b.toString();
    }
}
