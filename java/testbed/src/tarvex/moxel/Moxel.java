package tarvex.moxel;

/**
 * Entry of the Java directory client: the engine module calls initialize
 * when it builds a driver object, after setting the system property
 * "tarvex.moxel.libraryName", and cleanup when the object goes.
 * initialize loads the library that property names (once) and starts the
 * client; cleanup stops it. This build also records the calls, and keeps a
 * library that cannot be loaded as loadError() instead of throwing.
 */
public final class Moxel {
    /** The property that names the client's native library. */
    public static final String LIBRARY_NAME_PROPERTY = "tarvex.moxel.libraryName";

    private static int initializeCalls;  // guarded by Moxel.class
    private static int cleanupCalls;     // guarded by Moxel.class
    private static String libraryName;   // guarded by Moxel.class
    private static String loaded;        // guarded by Moxel.class: the library loaded, or null
    private static String loadError;     // guarded by Moxel.class

    private Moxel() {
    }

    public static synchronized void initialize() {
        initializeCalls++;
        libraryName = System.getProperty(LIBRARY_NAME_PROPERTY);
        if (loaded == null && libraryName != null && !libraryName.isEmpty()) {
            try {
                System.loadLibrary(libraryName);
                loaded = libraryName;
                loadError = null;
            } catch (UnsatisfiedLinkError e) {
                loadError = e.getMessage();
            }
        }
        if (loaded != null) {
            initializeDclient();
        }
    }

    public static synchronized void cleanup() {
        cleanupCalls++;
        if (loaded != null) {
            terminateDclient();
        }
    }

    public static synchronized int initializeCalls() {
        return initializeCalls;
    }

    public static synchronized int cleanupCalls() {
        return cleanupCalls;
    }

    /** The library name property as the last initialize saw it; null before. */
    public static synchronized String libraryName() {
        return libraryName;
    }

    /** The library initialize loaded, or null. */
    public static synchronized String loadedLibrary() {
        return loaded;
    }

    /** Why the last load failed, or null. */
    public static synchronized String loadError() {
        return loadError;
    }

    /** Forgets every call (a loaded library stays loaded). */
    public static synchronized void reset() {
        initializeCalls = 0;
        cleanupCalls = 0;
        libraryName = null;
        loadError = null;
    }

    public static native void initializeDclient();

    public static native void terminateDclient();

    public static native void getDClientVersions(MXInt majorVer, MXInt minorVer, MXInt revLevel);

    public static native int request(MXContext contextObj, int requestType, int requestVerb, int requestSize,
            byte[] request, int replySizeMax, byte[] reply) throws MXException;

    public static native int getDWPExtension(MXContext contextObj, String extensionName) throws MXException;

    public static native int sendDWPExtension(MXContext contextObj, int xID, int requestSize, byte[] request,
            byte[] reply) throws MXException;

    public static native int wireGetReferralCount(byte[] referral);

    public static native MXNetworkAddress[] wireDecomposeReferral(byte[] referral);

    public static native byte[] wireComposeReferral(MXNetworkAddress[] netAddresses);

    public static native MXNetworkAddress getDefaultAddress() throws MXException;

    public static native void setDefaultAddress(MXNetworkAddress netAddress) throws MXException;

    public static native int[] getTransportTypes() throws MXException;

    // --- schema ---

    public static native void addOptionalsToClass(MXContext contextObj, String className, String[] optionalNames)
            throws MXException;

    public static native void undefineClass(MXContext contextObj, String className) throws MXException;

    public static native void undefineAttribute(MXContext contextObj, String attributeName) throws MXException;

    public static native void defineAttribute(MXContext contextObj, String attributeName, MXAttributeDef attributeDef)
            throws MXException;

    public static native void defineClass(MXContext contextObj, String className, MXClassDef classDef)
            throws MXException;

    public static native void modifyClass(MXContext contextObj, String className, String[] addOptionals,
            String[] delOptionals, MXAclValue[] addAclTemplates, MXAclValue[] delAclTemplates) throws MXException;

    public static native void newSchemaEpoch(MXContext contextObj) throws MXException;

    public static native String[] listContainableClasses(MXContext contextObj) throws MXException;

    public static native void listContainableClasses(MXContext contextObj, MXListContainableClassesCB cb)
            throws MXException;

    public static native void readAttributeDef(MXContext contextObj, String attributeName, MXInt syntax,
            MXLong constraints, MXLong lowerLimit, MXLong upperLimit) throws MXException;

    public static native MXAttributeDef[] readAttributeDef(MXContext contextObj, long infoType,
            String[] attributeNames) throws MXException;

    public static native void readAttributeDef(MXContext contextObj, long infoType, String[] attributeNames,
            MXReadAttributeDefCB cb) throws MXException;

    public static native MXClassDef[] readClassDef(MXContext contextObj, long infoType, String[] classNames)
            throws MXException;

    public static native void readClassDef(MXContext contextObj, long infoType, String[] classNames,
            MXReadClassDefCB cb) throws MXException;

    // --- partitions and replicas ---

    public static native void abortPartitionOperation(MXContext contextObj, long partitionFlags) throws MXException;

    public static native void addReplica(MXContext contextObj, long partitionFlags, String serverDN, int replicaType)
            throws MXException;

    public static native void removeReplica(MXContext contextObj, long partitionFlags, String serverDN)
            throws MXException;

    public static native void changeReplicaType(MXContext contextObj, long partitionFlags, String serverDN,
            int newReplicaType) throws MXException;

    public static native void createOrphanPartition(MXContext contextObj, String newPartitionDN) throws MXException;

    public static native void removeOrphanPartition(MXContext contextObj) throws MXException;

    public static native void joinPartitions(MXContext contextObj, long partitionFlags) throws MXException;

    public static native void splitPartition(MXContext contextObj, long partitionFlags) throws MXException;

    public static native void repairTimeStamps(MXContext contextObj, long partitionFlags) throws MXException;

    public static native void receiveAllUpdates(MXContext contextObj, String serverDN) throws MXException;

    public static native void sendAllUpdates(MXContext contextObj) throws MXException;

    public static native void requestPartitionSync(MXContext contextObj, long delay) throws MXException;

    public static native void requestSchemaSync(MXContext contextObj, long delay) throws MXException;

    public static native long getPartitionEntryCount(MXContext contextObj) throws MXException;

    public static native MXPartitionInfo getPartitionInfo(MXContext contextObj, String serverDN) throws MXException;

    public static native MXPartitionInfo[] listPartitions(MXContext contextObj, long partitionFlags, String serverDN)
            throws MXException;

    public static native void listPartitions(MXContext contextObj, long partitionFlags,
            MXPartitionListCB callbackObject) throws MXException;

    // --- entries: information, lists, reads, changes, searches ---

    public static native MXEntryInfo getEntryInfo(MXContext contextObj, int entryInfoFieldFlags) throws MXException;

    public static native void listToCB(MXContext contextObj, MXListFilter listFilter, int entryInfoFieldFlags,
            MXEntryInfoCB callback) throws MXException;

    public static native int listToMXListEnumerator(MXContext contextObj, MXListFilter listFilter,
            int entryInfoFieldFlags, MXListEnumerator enumerator) throws MXException;

    public static native String[] listDirectories(MXContext contextObj, String nameFilter) throws MXException;

    public static native void listDirectories(MXContext contextObj, String nameFilter, MXListDirsCB callback)
            throws MXException;

    public static native void readEntry(MXContext contextObj, long infoType, MXReadFilter readFilter, MXEntry entry)
            throws MXException;

    public static native void readEntry(MXContext contextObj, long infoType, MXReadFilter readFilter,
            MXReadCB callback) throws MXException;

    public static native MXValue[] readEntry(MXContext contextObj, long infoType, MXReadFilter readFilter)
            throws MXException;

    public static native boolean compareAttribute(MXContext contextObj, MXValue value) throws MXException;

    public static native void createEntry(MXContext contextObj, String rdn, MXValue[] values) throws MXException;

    public static native void modifyEntry(MXContext contextObj, MXValue[] values) throws MXException;

    public static native void mergeEntries(MXContext contextObj, MXTimestamp timeStamp, long loserEntryID)
            throws MXException;

    public static native void modifyRDN(MXContext contextObj, String newRDN, boolean deleteOld) throws MXException;

    public static native void mutateEntry(MXContext contextObj, boolean applyAclTemplates, String newBaseClass)
            throws MXException;

    public static native void removeAttribute(MXContext contextObj, String attribute) throws MXException;

    public static native void removeEntry(MXContext contextObj) throws MXException;

    public static native void resendEntry(MXContext contextObj) throws MXException;

    public static native void moveEntry(MXContext source, MXContext target, long flags, String newRDN)
            throws MXException;

    public static native void searchToCB(MXContext contextObj, MXSearchFilter searchFilter, MXEntryInfoCB entryCB,
            MXReadCB readCB, MXSearchContextCB searchContextCB) throws MXException;

    public static native long searchFromPartition(MXContext contextObj, MXSearchFilter searchFilter,
            MXEntryInfoCB entryCB, MXReadCB readCB, MXSearchReferralCB referralCB) throws MXException;

    // --- references and streams ---

    public static native void readReference(MXContext contextObj, MXReferenceFilter referenceFilter,
            MXReadReferenceCB callback) throws MXException;

    public static native MXEntryData[] readReference(MXContext contextObj, MXReferenceFilter referenceFilter)
            throws MXException;

    public static native long openStream(MXContext contextObj, String attrName, int mode) throws MXException;

    public static native void closeStream(MXContext contextObj) throws MXException;

    public static native long readStream(MXContext contextObj, long position, long sizeToRead, byte[] buffer)
            throws MXException;

    public static native long writeStream(MXContext contextObj, long position, long sizeToWrite, byte[] buffer)
            throws MXException;
}
