package tarvex.moxel;

/**
 * An attribute value: the fields every syntax has. The syntax is given by
 * the class; the field stays writable so that a value can claim another.
 */
public abstract class MXValue {
    public String attributeName;
    public int operation;
    public int syntax;
    public long flags;
    public MXTimestamp timestamp;

    protected MXValue(String attributeName, int operation, long flags, MXTimestamp timestamp, int syntax) {
        this.attributeName = attributeName;
        this.operation = operation;
        this.flags = flags;
        this.timestamp = timestamp;
        this.syntax = syntax;
    }

    /**
     * The class and every field, for comparing values: byte arrays in hex,
     * arrays in brackets, time stamps as seconds.replica.event, network
     * addresses as type:hex, referrals as ref:hex.
     */
    public String describe() {
        StringBuilder b = new StringBuilder(getClass().getSimpleName());
        for (java.lang.reflect.Field f : getClass().getFields()) {
            if (java.lang.reflect.Modifier.isStatic(f.getModifiers())) {
                continue;
            }
            b.append(' ').append(f.getName()).append('=');
            try {
                b.append(text(f.get(this)));
            } catch (IllegalAccessException e) {
                b.append('?');
            }
        }
        return b.toString();
    }

    private static String text(Object o) {
        if (o == null) {
            return "null";
        }
        if (o instanceof byte[]) {
            StringBuilder b = new StringBuilder();
            for (byte x : (byte[]) o) {
                b.append(String.format("%02x", x & 0xff));
            }
            return b.toString();
        }
        if (o instanceof Object[]) {
            StringBuilder b = new StringBuilder("[");
            Object[] a = (Object[]) o;
            for (int i = 0; i < a.length; i++) {
                b.append(i == 0 ? "" : ",").append(text(a[i]));
            }
            return b.append(']').toString();
        }
        if (o instanceof MXTimestamp) {
            MXTimestamp t = (MXTimestamp) o;
            return (t.seconds == null ? "null" : Long.toString(t.seconds.getTime() / 1000)) + "." + t.replicaNumber
                    + "." + t.event;
        }
        if (o instanceof MXNetworkAddress) {
            MXNetworkAddress a = (MXNetworkAddress) o;
            return a.type + ":" + text(a.address);
        }
        if (o instanceof MXReferral) {
            return "ref:" + text(((MXReferral) o).referral);
        }
        return String.valueOf(o);
    }
}
