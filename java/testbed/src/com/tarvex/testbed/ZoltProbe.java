package com.tarvex.testbed;

/** Static methods that the JVM loader's tests call through JNI. */
public final class ZoltProbe {
    private ZoltProbe() {
    }

    /** Proves the call reached Java: "probe:" followed by the name. */
    public static String greet(String name) {
        return "probe:" + name;
    }

    /** The class path the machine was started with. */
    public static String classPath() {
        return System.getProperty("java.class.path", "");
    }

    /** Ends the machine, and with it the process, with the given code. */
    public static void exit(int code) {
        System.exit(code);
    }
}
