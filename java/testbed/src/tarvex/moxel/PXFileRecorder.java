package tarvex.moxel;

import java.util.ArrayList;
import java.util.List;

/**
 * A recording callback for every PXFile scan: each call is kept as one
 * line (the method's name and its arguments after the context, separated
 * by commas), search entries also as objects. Each call returns 0, except
 * the call numbered stopAt (from 1), which returns stopCode.
 */
public class PXFileRecorder {
    private final List<String> lines = new ArrayList<>();
    private final List<Object> entries = new ArrayList<>();
    public int stopAt;
    public int stopCode;

    public PXFileRecorder() {
    }

    public PXFileRecorder(int stopAt, int stopCode) {
        this.stopAt = stopAt;
        this.stopCode = stopCode;
    }

    private int note(String line) {
        lines.add(line);
        return lines.size() == stopAt ? stopCode : 0;
    }

    public int trusteeCallback(MXContext contextObj, int objectID, String objectName, short rights) {
        return note("trustee," + objectID + "," + objectName + "," + rights);
    }

    public int scanTrusteePathsCallback(MXContext contextObj, String objectName, String path, short rights) {
        return note("path," + objectName + "," + path + "," + rights);
    }

    public int volumesOnServerCallback(MXContext contextObj, String volumeName) {
        return note("volume," + volumeName);
    }

    public int volumeRestrictionCallback(MXContext contextObj, String objectName, int restriction, int inUse) {
        return note("restriction," + objectName + "," + restriction + "," + inUse);
    }

    public int searchCallback(MXContext contextObj, PXFileSearchInfo entry) {
        entries.add(entry);
        return note("search," + entry);
    }

    public int deletedFileCallback(MXContext contextObj, String fileName, int fileSize, short deleteTime,
            short deleteDate, String deletorName, int volumeNumber, int directoryBase, int scanSequence) {
        return note("deleted," + fileName + "," + fileSize + "," + deleteTime + "," + deleteDate + ","
                + deletorName + "," + volumeNumber + "," + directoryBase + "," + scanSequence);
    }

    /** The calls so far, one line each. */
    public String[] lines() {
        return lines.toArray(new String[0]);
    }

    /** The search entries so far. */
    public Object[] entries() {
        return entries.toArray();
    }
}
