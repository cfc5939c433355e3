package com.tarvex.testbed.engine;

import com.tarvex.qel.vantix.engine.Driver;
import java.io.IOException;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import tarvex.moxel.MXContext;
import tarvex.moxel.MXException;
import tarvex.moxel.MXValue;
import tarvex.moxel.Moxel;

/**
 * Script actions of the test Driver beyond the module's natives:
 *
 * <pre>
 * read &lt;entry name&gt; &lt;attribute&gt;...   reads the entry through the directory client
 *                                     (tarvex.moxel) and gives the named attributes' values
 * record &lt;file&gt;                      writes the driver record so far into the file
 * </pre>
 *
 * Neither throws: a failure is the action's result ("failed: ..."), so a
 * script step never breaks the driver it runs in.
 */
public final class ExtraActions {
    private ExtraActions() {
    }

    /** Whether {@code action} is one of these. */
    public static boolean knows(String action) {
        return action.equals("read") || action.equals("record");
    }

    /** The problem with the arguments of one of these actions, or null. */
    public static String checkArguments(String action, String[] args) {
        if (action.equals("read")) {
            return args.length < 2 ? "read needs an entry name and at least one attribute" : null;
        }
        return args.length != 1 ? "record needs 1 argument" : null;
    }

    /** Carries out one of these actions; the text of its result. */
    public static String act(String action, String[] args) {
        if (action.equals("record")) {
            return record(args[0]);
        }
        try {
            return read(args[0], Arrays.copyOfRange(args, 1, args.length));
        } catch (LinkageError e) {
            // tarvex.moxel missing from the class path, or its natives unbound
            return "failed: the directory client is not loaded (" + e + ")";
        }
    }

    // "<attribute>=<value>" for each value of each attribute named, in the
    // order named; "<attribute>=none" for one the entry lacks.
    static String read(String entryName, String[] attributes) {
        if (Moxel.loadedLibrary() == null) {
            return "failed: the directory client is not loaded";
        }
        MXContext context;
        try {
            context = MXContext.create();
        } catch (MXException e) {
            return failed(e);
        }
        try {
            context.resolve(0, new StringBuffer(entryName));
            MXValue[] values = Moxel.readEntry(context, 1, null);
            List<String> found = new ArrayList<>();
            for (String attribute : attributes) {
                boolean any = false;
                for (MXValue v : values == null ? new MXValue[0] : values) {
                    if (v != null && attribute.equalsIgnoreCase(v.attributeName)) {
                        found.add(attribute + "=" + text(v));
                        any = true;
                    }
                }
                if (!any) {
                    found.add(attribute + "=none");
                }
            }
            return String.join(" ", found);
        } catch (MXException e) {
            return failed(e);
        } finally {
            context.freeContext();
        }
    }

    // The record, one line each, replacing the file whole (written beside
    // it first, so a reader never sees half of it).
    static String record(String file) {
        String[] lines = Driver.calls();
        try {
            Path target = Path.of(file).toAbsolutePath();
            Path temporary = Files.createTempFile(target.getParent(), ".record", ".tmp");
            try {
                Files.write(temporary, Arrays.asList(lines), StandardCharsets.UTF_8);
                Files.move(temporary, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } finally {
                Files.deleteIfExists(temporary);
            }
        } catch (IOException | RuntimeException e) {
            return "failed: " + e.getClass().getSimpleName() + ": " + e.getMessage();
        }
        return lines.length + " lines";
    }

    private static String failed(MXException e) {
        return "failed: " + e.getOperation() + " " + e.getCode();
    }

    // A text value as it is; any other value as its fields.
    private static String text(MXValue v) {
        try {
            Field string = v.getClass().getField("string");
            Object s = string.get(v);
            if (s instanceof String) {
                return (String) s;
            }
        } catch (NoSuchFieldException | IllegalAccessException e) {
            // not a text syntax
        }
        return v.describe();
    }
}
