package tarvex.moxel;

/**
 * A context of the directory client library: its handle and epoch. The
 * natives read the two fields and never write them; new values come back
 * through holders and are stored here.
 */
public class MXContext {
    /** The client library's context handle, -1 for none. */
    public int handle = -1;
    /** The context's epoch. */
    public int epoch;

    public MXContext() {
    }

    public MXContext(int handle, int epoch) {
        this.handle = handle;
        this.epoch = epoch;
    }

    public native int getNameForm() throws MXException;

    public native void setNameForm(int nameForm) throws MXException;

    public native int getIdentity() throws MXException;

    public native void setIdentity(int idHandle) throws MXException;

    public native void getInfo(MXInt taskID, MXInt connection) throws MXException;

    public native void vekLogin(int methodHandle) throws MXException;

    public native MXAddress[] getAddressesOfEntry(MXResolverConstraint constraints, MXESpec espec,
            MXInt outputFlags) throws MXException;

    public native void nameToID(int resolveFlags, StringBuffer dn) throws MXException;

    public native void resolve(int resolveFlags, StringBuffer dn) throws MXException;

    public native void resolve(MXResolveNameConstraint constraint, MXESpec espec) throws MXException;

    public native String resolvePattern(int resolveFlags, String pattern) throws MXException;

    public native MXPingInfo ping() throws MXException;

    public native MXPingInfo ping(long pingInfoFlags) throws MXException;
}
