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

    /** A new context of the client library, with flag 0x4 set. */
    public static MXContext create() throws MXException {
        MXContext c = new MXContext();
        MXInt newHandle = new MXInt();
        MXInt newEpoch = new MXInt();
        c.createContext(newHandle, newEpoch);
        c.handle = newHandle.value;
        c.epoch = newEpoch.value;
        return c;
    }

    public native void createContext(MXInt newHandle, MXInt newEpoch) throws MXException;

    public native void freeContext();

    public native void duplicateContext(MXInt newHandle, MXInt newEpoch) throws MXException;

    public native void duplicateContext(MXInt newHandle, MXInt newEpoch, long contextFlags) throws MXException;

    public native int getContextFlags();

    public native void setContextFlags(int setFlags, int clearFlags) throws MXException;

    public native void duplicateIdentity(MXContext target) throws MXException;

    public native void getBaseDN(StringBuffer dn, StringBuffer delims) throws MXException;

    public native void setBaseDN(String dn, String delims) throws MXException;

    public native long getEntryID() throws MXException;

    public native void setEntryID(long entryID) throws MXException;

    public native String getCompatInfo(MXLong buildNumber) throws MXException;

    public native void getIterationInfo(long verb, MXLong iterationHandle, MXLong iterationData) throws MXException;

    public native void setIterationInfo(long verb, long iterationHandle, long iterationData) throws MXException;

    public native void getLocale(MXInt codePage, MXInt countryID, StringBuffer localNoMap, StringBuffer unicodeNoMap)
            throws MXException;

    public native void setLocale(int codePage, int countryID, String localNoMap, String unicodeNoMap)
            throws MXException;

    public native long getStreamSize() throws MXException;

    public native String localizeDN(String sourceDN) throws MXException;

    public native String standardizeDN(String sourceDN, String treeName) throws MXException;

    public native void setLocal(int connId) throws MXException;

    public native void connect(StringBuffer dn) throws MXException;

    public native void connect(long connectionFlags, MXNetworkAddress netAddress) throws MXException;

    public native void connect(long connectionFlags, MXReferral referral) throws MXException;

    public native MXNetworkAddress getConnectedAddress() throws MXException;

    public native void authenticate() throws MXException;

    public native void authenticate(byte[] serverCertificate) throws MXException;

    public native boolean checkConsoleOperator(String userDN);

    public native void changePassword(String oldPassword, String newPassword) throws MXException;

    public native void generateKeyPair(String password) throws MXException;

    public native String getIdentityName() throws MXException;

    public native long getEffectivePrivileges(String trusteeDN, String attributeName) throws MXException;

    public native void login(String password) throws MXException;

    public native void login() throws MXException;

    public native void logout() throws MXException;

    public native byte[] getPublicKey() throws MXException;

    public native void setPublicKey(byte[] certificate) throws MXException;

    public native boolean verifyPassword(String password);

    public native String getServerName() throws MXException;

    public native MXReferral getServerReferral() throws MXException;

    public native void closeIteration(long iterationHandle, long verb) throws MXException;

    public native String getConnectionDN(int connection) throws MXException;

    public native void setReplicaPointer(int replicaType, int replicaNumber, MXReferral referral, long replicaRootID)
            throws MXException;
}
