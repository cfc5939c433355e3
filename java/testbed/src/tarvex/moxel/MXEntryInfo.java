package tarvex.moxel;

import java.util.ArrayList;
import java.util.List;

/**
 * Information about one entry, filled through its setters. This build also
 * keeps the names of the setters called, in order.
 */
public class MXEntryInfo {
    public int outputFields;
    public int entryID;
    public int entryFlags;
    public int subordinateCount;
    public long modificationTime;
    public MXTimestamp modificationTimestamp;
    public MXTimestamp creationTimestamp;
    public int partitionRootID;
    public int parentID;
    public int revisionCount;
    public int replicaType;
    public String baseClass;
    public String entryRDN;
    public String entryDN;
    public String partitionRootDN;
    public String parentDN;
    public long purgeTime;
    public String dereferencedBaseClass;
    public int replicaNumber;
    public int replicaState;
    public String federationBoundary;
    public String schemaBoundary;

    private final List<String> set = new ArrayList<String>();

    public MXEntryInfo() {
    }

    /** The entry's id (as set). */
    public int getEntryID() {
        return entryID;
    }

    /** The setters called so far, space-separated, without "set". */
    public String setters() {
        return String.join(" ", set);
    }

    private static MXTimestamp stamp(long seconds, int replica, int event) {
        return MXTimestamp.ofSeconds(seconds, replica, event);
    }

    public void setOutputFields(int v) { set.add("OutputFields"); outputFields = v; }
    public void setEntryID(int v) { set.add("EntryID"); entryID = v; }
    public void setEntryFlags(int v) { set.add("EntryFlags"); entryFlags = v; }
    public void setSubordinateCount(int v) { set.add("SubordinateCount"); subordinateCount = v; }
    public void setModificationTime(long v) { set.add("ModificationTime"); modificationTime = v; }
    public void setModificationTimestamp(long s, int r, int e) {
        set.add("ModificationTimestamp");
        modificationTimestamp = stamp(s, r, e);
    }
    public void setCreationTimestamp(long s, int r, int e) {
        set.add("CreationTimestamp");
        creationTimestamp = stamp(s, r, e);
    }
    public void setPartitionRootID(int v) { set.add("PartitionRootID"); partitionRootID = v; }
    public void setParentID(int v) { set.add("ParentID"); parentID = v; }
    public void setRevisionCount(int v) { set.add("RevisionCount"); revisionCount = v; }
    public void setReplicaType(int v) { set.add("ReplicaType"); replicaType = v; }
    public void setBaseClass(String v) { set.add("BaseClass"); baseClass = v; }
    public void setEntryRDN(String v) { set.add("EntryRDN"); entryRDN = v; }
    public void setEntryDN(String v) { set.add("EntryDN"); entryDN = v; }
    public void setPartitionRootDN(String v) { set.add("PartitionRootDN"); partitionRootDN = v; }
    public void setParentDN(String v) { set.add("ParentDN"); parentDN = v; }
    public void setPurgeTime(long v) { set.add("PurgeTime"); purgeTime = v; }
    public void setDereferencedBaseClass(String v) { set.add("DereferencedBaseClass"); dereferencedBaseClass = v; }
    public void setReplicaNumber(int v) { set.add("ReplicaNumber"); replicaNumber = v; }
    public void setReplicaState(int v) { set.add("ReplicaState"); replicaState = v; }
    public void setFederationBoundary(String v) { set.add("FederationBoundary"); federationBoundary = v; }
    public void setSchemaBoundary(String v) { set.add("SchemaBoundary"); schemaBoundary = v; }
}
