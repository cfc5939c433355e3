package com.tarvex.qel.vantix.remote.loader;

import java.nio.charset.Charset;
import java.security.GeneralSecurityException;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;

/**
 * The Java side of rvtx's Java driver hosting. rvtx calls {@link #main} on its
 * main thread, either to run a driver ("-class", "-trace", "-connection",
 * "-commandport") or to store the two passwords ("-commandport",
 * "-setpasswords" and the passwords). rvtx keeps the command port, the
 * password files, the trace file and the status log; this class reaches them
 * through the native methods below, which rvtx binds when it starts the
 * machine.
 *
 * <p>This build hosts no engine connection and no driver: it serves the
 * command port through rvtx, passes trace levels on and ends when rvtx tells
 * it to unload. Every call it receives is kept in a history (passwords
 * masked) for the tests.
 */
public final class HybridRemoteLoader {
    /** acceptCommand: unload, no data. */
    public static final int COMMAND_UNLOAD = 1;
    /** acceptCommand: new trace level, one byte. */
    public static final int COMMAND_TRACE_LEVEL = 2;

    private static final int KEY_LENGTH = 16;
    private static final int PASSWORD_BLOCK = 128;
    private static final long COMMAND_LOOP_JOIN_MILLIS = 30000;

    private static final List<String> HISTORY = new ArrayList<>();

    private final Object lock = new Object();
    private final String driverClassName;
    private boolean unloaded;          // guarded by lock
    private boolean loopEnded;         // guarded by lock
    private int traceLevel;            // guarded by lock

    // rvtx's exported functions.
    private static native boolean isInitialized();
    private native void commandLoop();
    private static native void putJavaLoaderPasswordData(byte[] data);
    private static native byte[] getJavaLoaderPasswordData();
    private static native void putJavaDriverObjectPasswordData(byte[] data);
    private static native byte[] getJavaDriverObjectPasswordData();
    private static native void traceString(String text, boolean isError);
    private static native void writeToLog(String driver, String thread, String object, int level,
                                          String message);
    private static native void forceQuit();

    private HybridRemoteLoader(String driverClassName, int traceLevel) {
        this.driverClassName = driverClassName;
        this.traceLevel = traceLevel;
    }

    /** Runs a driver or stores the passwords; see the class comment. */
    public static void main(String[] args) throws Exception {
        record("main", maskPasswords(args));
        String className = null;
        String[] passwords = null;
        int trace = 0;
        for (int i = 0; i < args.length; ++i) {
            String option = args[i];
            switch (option) {
                case "-class":
                    className = value(args, ++i, option);
                    break;
                case "-trace":
                    trace = Integer.parseInt(value(args, ++i, option));
                    break;
                case "-connection":
                case "-commandport":
                    value(args, ++i, option);  // the connection and the port stay with rvtx
                    break;
                case "-setpasswords":
                    passwords = new String[] {value(args, ++i, option), value(args, ++i, option)};
                    break;
                default:
                    throw new IllegalArgumentException("Unrecognized option " + option);
            }
        }
        if (passwords != null) {
            storePasswords(passwords[0], passwords[1]);
            return;
        }
        if (className == null) throw new IllegalArgumentException("Missing driver class name");
        if (!isInitialized()) throw new IllegalStateException("rvtx has no loader");
        new HybridRemoteLoader(className, trace).run();
    }

    /** A command from rvtx's command port: see COMMAND_UNLOAD and COMMAND_TRACE_LEVEL. */
    public void acceptCommand(int command, byte[] additionalData) {
        synchronized (lock) {
            record("command", Integer.toString(command), describe(additionalData));
            if (command == COMMAND_UNLOAD) {
                unloaded = true;
                lock.notifyAll();
            } else if (command == COMMAND_TRACE_LEVEL && additionalData != null
                       && additionalData.length == 1) {
                traceLevel = additionalData[0] & 0xFF;
            }
        }
    }

    /** The calls received so far, one line each, fields separated by tabs. */
    public static String history() {
        synchronized (HISTORY) {
            return String.join("\n", HISTORY);
        }
    }

    /** Forgets the calls received so far. */
    public static void clearHistory() {
        synchronized (HISTORY) {
            HISTORY.clear();
        }
    }

    /** The trace level last received. */
    public int getTraceLevel() {
        synchronized (lock) {
            return traceLevel;
        }
    }

    private void run() throws InterruptedException {
        traceString("Java loader running for driver class " + driverClassName, false);
        Thread loop = new Thread(this::serveCommandPort, "Command Loop");
        loop.start();
        synchronized (lock) {
            while (!unloaded && !loopEnded) lock.wait();
        }
        // rvtx sends the unload as its command loop ends: the thread follows.
        loop.join(COMMAND_LOOP_JOIN_MILLIS);
        traceString("Java loader unloaded", false);
    }

    private void serveCommandPort() {
        try {
            commandLoop();
        } catch (Throwable t) {
            traceString("Command loop failed: " + t, true);
        } finally {
            // A loop that ended without sending the unload ends the loader too.
            synchronized (lock) {
                loopEnded = true;
                lock.notifyAll();
            }
        }
    }

    // The password files in rvtx's formats: the SHA-1 digest of the remote
    // loader password, and the driver object password with its terminating
    // zero and zero padding to the next multiple of 128 bytes, enciphered
    // with RC4 under the remote loader password repeated to 16 bytes.
    private static void storePasswords(String loaderPassword, String driverPassword)
            throws GeneralSecurityException {
        Charset local = localCharset();
        byte[] loader = loaderPassword.getBytes(local);
        byte[] driver = driverPassword.getBytes(local);
        byte[] plain = new byte[(driver.length / PASSWORD_BLOCK) * PASSWORD_BLOCK + PASSWORD_BLOCK];
        byte[] key = new byte[KEY_LENGTH];
        try {
            if (loader.length == 0) throw new IllegalArgumentException("Invalid password");
            byte[] digest = MessageDigest.getInstance("SHA-1").digest(loader);
            System.arraycopy(driver, 0, plain, 0, driver.length);
            for (int i = 0; i < KEY_LENGTH; ++i) key[i] = loader[i % loader.length];
            Cipher rc4 = Cipher.getInstance("ARCFOUR");
            rc4.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "ARCFOUR"));
            byte[] enciphered = rc4.doFinal(plain);
            putJavaLoaderPasswordData(digest);
            putJavaDriverObjectPasswordData(enciphered);
        } finally {
            Arrays.fill(loader, (byte) 0);
            Arrays.fill(driver, (byte) 0);
            Arrays.fill(plain, (byte) 0);
            Arrays.fill(key, (byte) 0);
        }
    }

    // The code page of the process, in which rvtx's text was written.
    private static Charset localCharset() {
        String name = System.getProperty("native.encoding");
        try {
            if (name != null) return Charset.forName(name);
        } catch (IllegalArgumentException e) {
            // Unknown to this machine: the default below.
        }
        return Charset.defaultCharset();
    }

    private static String value(String[] args, int i, String option) {
        if (i >= args.length) throw new IllegalArgumentException("Missing value of " + option);
        return args[i];
    }

    private static String[] maskPasswords(String[] args) {
        String[] copy = args.clone();
        for (int i = 0; i < copy.length; ++i) {
            if ("-setpasswords".equals(copy[i])) {
                for (int k = i + 1; k <= i + 2 && k < copy.length; ++k) copy[k] = "*";
            }
        }
        return copy;
    }

    private static String describe(byte[] data) {
        if (data == null) return "null";
        StringBuilder text = new StringBuilder("[");
        for (int i = 0; i < data.length; ++i) {
            if (i > 0) text.append(',');
            text.append(data[i] & 0xFF);
        }
        return text.append(']').toString();
    }

    private static void record(String kind, String... fields) {
        String line = kind + (fields.length > 0 ? "\t" + String.join("\t", fields) : "");
        synchronized (HISTORY) {
            HISTORY.add(line);
        }
    }
}
