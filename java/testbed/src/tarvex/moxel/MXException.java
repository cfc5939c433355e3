package tarvex.moxel;

/**
 * A failed directory operation: the operation's text and the code the
 * directory (or the bridge) gave, unchanged.
 */
public class MXException extends Exception {
    private static final long serialVersionUID = 1L;

    private final String operation;
    private final int code;

    public MXException(String operation, int code) {
        super(operation);
        this.operation = operation;
        this.code = code;
    }

    public String getOperation() {
        return operation;
    }

    public int getCode() {
        return code;
    }

    @Override
    public String toString() {
        return "MXException: " + operation + " (" + code + ")";
    }
}
