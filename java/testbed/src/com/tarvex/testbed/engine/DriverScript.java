package com.tarvex.testbed.engine;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The steering of a test Driver: the rules of the script file named by the
 * system property {@value #PROPERTY} that apply to one driver. The format is
 * in java/testbed/README.md:
 *
 * <pre>
 * # comment
 * [*]                     rules for every driver (also before any section)
 * [driver name]           rules for the driver of exactly that name
 * call[@n] action args    on the call (every one, or the n-th, counted from 1)
 * </pre>
 *
 * The file is read when the driver is constructed. Lines that cannot be used
 * are reported in {@link #errors} and skipped.
 */
public final class DriverScript {
    /** The system property that names the script file. */
    public static final String PROPERTY = "vantix.testbed.driverScript";

    /** The calls a rule can name. */
    public static final Set<String> CALLS = Collections.unmodifiableSet(new HashSet<>(Arrays.asList(
            "constructor", "beginDoc", "endDoc", "submitEvent", "commit", "abort", "shutdown")));

    /** One rule: on the {@code occurrence}-th call (0: every call) do {@code action}. */
    public static final class Rule {
        public final String call;
        public final int occurrence;
        public final String action;
        public final String[] args;   // split on white space
        public final String rest;     // the text after the action's first argument, as written

        Rule(String call, int occurrence, String action, String[] args, String rest) {
            this.call = call;
            this.occurrence = occurrence;
            this.action = action;
            this.args = args;
            this.rest = rest;
        }

        /** The rule's action and arguments as written. */
        public String describe() {
            return args.length == 0 ? action : action + " " + String.join(" ", args);
        }
    }

    private static final Set<String> ACTIONS = new HashSet<>(Arrays.asList(
            "throw", "sleep", "kill", "retry", "threadId", "password", "log", "s1", "s2"));

    private final List<Rule> rules = new ArrayList<>();
    private final List<String> errors = new ArrayList<>();

    private DriverScript() {
    }

    /** The rules for {@code driverName} of the file the property names; none without one. */
    public static DriverScript forDriver(String driverName) {
        DriverScript script = new DriverScript();
        String path = System.getProperty(PROPERTY);
        if (path == null || path.isEmpty()) {
            return script;
        }
        List<String> lines;
        try {
            lines = Files.readAllLines(Path.of(path), StandardCharsets.UTF_8);
        } catch (IOException | RuntimeException e) {
            script.errors.add("script " + path + " unreadable: " + e.getMessage());
            return script;
        }
        script.read(lines, driverName);
        return script;
    }

    /** The rules for {@code call} at its {@code count}-th time, in file order. */
    public List<Rule> rulesFor(String call, int count) {
        List<Rule> found = new ArrayList<>();
        for (Rule r : rules) {
            if (r.call.equals(call) && (r.occurrence == 0 || r.occurrence == count)) {
                found.add(r);
            }
        }
        return found;
    }

    /** What could not be used, one text per line. */
    public List<String> errors() {
        return Collections.unmodifiableList(errors);
    }

    private void read(List<String> lines, String driverName) {
        boolean applies = true;
        for (int number = 1; number <= lines.size(); number++) {
            String line = lines.get(number - 1).strip();
            if (line.isEmpty() || line.startsWith("#")) {
                continue;
            }
            if (line.startsWith("[")) {
                if (!line.endsWith("]")) {
                    errors.add("script line " + number + ": section without ']'");
                    applies = false;
                    continue;
                }
                String section = line.substring(1, line.length() - 1);
                applies = section.equals("*") || section.equals(driverName);
                continue;
            }
            if (!applies) {
                continue;
            }
            String problem = parseRule(line);
            if (problem != null) {
                errors.add("script line " + number + ": " + problem);
            }
        }
    }

    // Adds the rule on the line; the problem when there is one.
    private String parseRule(String line) {
        String[] words = line.split("\\s+");
        if (words.length < 2) {
            return "a rule needs a call and an action";
        }
        String call = words[0];
        int occurrence = 0;
        int at = call.indexOf('@');
        if (at >= 0) {
            try {
                occurrence = Integer.parseInt(call.substring(at + 1));
            } catch (NumberFormatException e) {
                occurrence = -1;
            }
            if (occurrence < 1) {
                return "bad call number in '" + call + "'";
            }
            call = call.substring(0, at);
        }
        if (!CALLS.contains(call)) {
            return "unknown call '" + call + "'";
        }
        String action = words[1];
        boolean extra = ExtraActions.knows(action);
        if (!ACTIONS.contains(action) && !extra) {
            return "unknown action '" + action + "'";
        }
        String[] args = Arrays.copyOfRange(words, 2, words.length);
        String problem = extra ? ExtraActions.checkArguments(action, args) : checkArguments(action, args);
        if (problem != null) {
            return problem;
        }
        rules.add(new Rule(call, occurrence, action, args, restAfter(line, 3)));
        return null;
    }

    private static String checkArguments(String action, String[] args) {
        if (action.equals("throw")) {
            if (args.length == 0 || !Arrays.asList("runtime", "ktd", "threaddeath").contains(args[0])) {
                return "throw needs runtime, ktd or threaddeath";
            }
            return null;
        }
        int need = Arrays.asList("retry", "threadId", "s1", "s2").contains(action) ? 2 : 1;
        if (args.length < need || (!action.equals("log") && args.length > need)) {
            return action + " needs " + need + " argument" + (need == 1 ? "" : "s");
        }
        // Numbers where the natives take them: "L" a long, "I" an int.
        String numbers;
        switch (action) {
            case "retry":
                numbers = "LI";
                break;
            case "log":
                numbers = "I";
                break;
            case "s1":
            case "s2":
                numbers = "";
                break;
            default:
                numbers = "L";
        }
        for (int i = 0; i < numbers.length(); i++) {
            try {
                if (numbers.charAt(i) == 'L') {
                    Long.parseLong(args[i]);
                } else {
                    Integer.parseInt(args[i]);
                }
            } catch (NumberFormatException e) {
                return action + ": '" + args[i] + "' is not a number";
            }
        }
        if (action.equals("threadId") && !args[1].equals("true") && !args[1].equals("false")) {
            return "threadId: '" + args[1] + "' is not true or false";
        }
        return null;
    }

    // The line after its first `words` words, as written ("" when there is nothing).
    private static String restAfter(String line, int words) {
        int i = 0;
        for (int w = 0; w < words; w++) {
            while (i < line.length() && !Character.isWhitespace(line.charAt(i))) {
                i++;
            }
            while (i < line.length() && Character.isWhitespace(line.charAt(i))) {
                i++;
            }
        }
        return line.substring(i);
    }
}
