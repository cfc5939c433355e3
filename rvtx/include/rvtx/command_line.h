// The options of rvtx: the option tables, the configuration file, the
// terminal prompts, the usage text and the process's one loader object.
//
// CommandLine holds the options every platform knows; Win32CommandLine (the
// name is kept on Linux) adds the service, help and Java options. Both read
// a configuration file named by "-config <file>" first and the command line
// after it, so values on the command line win. The two classes share one
// chain of option tables: Win32CommandLine's table is searched first and its
// last row leads on to CommandLine's. Option names are compared without
// regard to case and are given with one leading '-'.
//
// Every error is thrown as runtime_error_code with the text the user sees.
//
// Secrets: the two stored passwords and the command password are kept in
// new[] buffers that this object owns; cleanupPasswords() (and the
// destructor) overwrite them with zeros and free them. A password value taken
// from argv is overwritten in argv once it is copied, so that it does not stay
// visible in the process list; argv must therefore be writable, as the argv
// of main is.
//
// Thread-safety: a command line is built and used by the main thread only.
#ifndef RVTX_COMMAND_LINE_H
#define RVTX_COMMAND_LINE_H

#include <stdio.h>

#include "vantix/error_code.h"
#include "vantix/tstring.h"

class CommandLine {
 public:
  struct OptionEntry;
  // A row's handler: called once per value taken (index counts them from 0),
  // or once with a null value when none was taken.
  typedef void (CommandLine::*Handler)(const char* value, int index, const OptionEntry& row);

  // One option. A row with a null optionName ends a table; its next leads on
  // to the table searched after it (null: the end of the chain).
  struct OptionEntry {
    const char* optionName;      // long name, without the dash
    const char* optionName2;     // short name, without the dash
    int minArgs;                 // values the option needs
    int maxArgs;                 // values the option takes at most
    const char* errorMsg;        // format with one "%s" (the name); null: none
    Handler handler;             // what a value does
    bool CommandLine::*boolMember;         // member of a boolean row
    int CommandLine::*intMember;           // member of an integer or port row
    tcstring CommandLine::*stringMember;   // member of a string row
    bool secret;                 // the value is a password: scrub the source
    const OptionEntry* next;     // terminating row only
  };

  // The defaults, then the configuration file (when "-config" is given) and
  // the command line, searched in CommandLine's table only.
  CommandLine(int argc, char** argv);
  virtual ~CommandLine();

  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Accessors; each string accessor gives null for an empty value.
  int getCommandPort() const { return commandPort; }
  const char* getConnectionString() const { return orNull(connectionString); }
  int getTraceLevel() const { return traceLevel; }
  const char* getTraceFilename() const { return orNull(traceFilename); }
  const char* getModuleName() const { return orNull(moduleName); }
  int getChangeTraceLevel() const { return changeTraceLevel; }
  // The new trace file; null when the trace file is to be stopped.
  const char* getChangeTraceFilename() const { return orNull(changeTraceFile); }
  const char* getCommandPassword() const { return commandPassword; }
  // Entry 0 the remote loader password, entry 1 the driver object password;
  // either may be null. Owned by this object.
  const char** getPasswords() const { return const_cast<const char**>(passwords); }
  // Whether either password was given (by value or at the prompt).
  bool hasPasswords() const { return passwords[0] != nullptr || passwords[1] != nullptr; }
  bool doUnload() const { return unload; }
  bool doChangeTraceLevel() const { return changeTraceLevel != -1; }
  // Whether "-tracefilechange" was given (with or without a name).
  bool doChangeTraceFile() const { return changeTraceFileGiven; }
  bool wasConfigFileSpecified() const { return !configFilename.empty(); }
  const char* getConfigFilename() const { return orNull(configFilename); }

  // Overwrites both stored passwords and the command password with zeros and
  // frees them.
  void cleanupPasswords();

  // The table searched first by this kind of command line.
  virtual const OptionEntry* getEntryTable() const { return entryTable; }

  static const OptionEntry entryTable[];

 protected:
  // The defaults only.
  CommandLine();

  // Reads the configuration file when the arguments name one.
  void handleConfigFile(int argc, char** argv);
  // Parses the arguments after the first against getEntryTable().
  void parse(int argc, char** argv);

  // Handlers.
  void booleanHandler(const char* value, int index, const OptionEntry& row);
  void stringHandler(const char* value, int index, const OptionEntry& row);
  void integerHandler(const char* value, int index, const OptionEntry& row);
  // An integer of 0 to 255 (the trace level sent to a running instance).
  void levelHandler(const char* value, int index, const OptionEntry& row);
  void portHandler(const char* value, int index, const OptionEntry& row);
  void passwordHandler(const char* value, int index, const OptionEntry& row);
  void passwordsHandler(const char* value, int index, const OptionEntry& row);
  // "-tracefilechange": the new name, or "" to stop the trace file.
  void traceFileChangeHandler(const char* value, int index, const OptionEntry& row);

  // Replaces a stored secret with a copy of value (null clears it).
  static void replaceSecret(char*& slot, const char* value);
  static const char* orNull(const tcstring& s) { return s.empty() ? nullptr : s.c_str(); }

  // Fields, with their defaults.
  char* passwords[2];          // remote loader, driver object password; owned
  int commandPort;             // 8000
  tcstring connectionString;   // "port=8090"
  int traceLevel;              // 0
  tcstring moduleName;
  tcstring traceFilename;
  bool unload;
  int changeTraceLevel;        // -1: no change requested
  tcstring changeTraceFile;    // "" stops the trace file
  bool changeTraceFileGiven;   // "-tracefilechange" was given
  char* commandPassword;       // owned
  tcstring configFilename;

 private:
  // The row for a name (without its dash) along the chain, or null.
  const OptionEntry* findOption(const char* name) const;
};

class Win32CommandLine : public CommandLine {
 public:
  // The defaults, the configuration file, then the command line.
  Win32CommandLine(int argc, char** argv);
  ~Win32CommandLine() override;

  // Whether the usage is to be shown: no argument besides the program name,
  // or "-help" / "-?".
  bool displayUsage() const { return wantHelp; }
  // Prints the usage text.
  static void displayUsage(FILE* out);
  bool useJava() const { return wantJava || javaDebugPort != 0 || !javaClassName.empty(); }
  const char* getJavaClassName() const { return orNull(javaClassName); }
  int getJavaDebugPort() const { return javaDebugPort; }
  bool debugService() const { return serviceDebugBreak; }
  bool runAsDaemon() const { return serviceState == 1; }
  int getServiceState() const { return serviceState; }

  const OptionEntry* getEntryTable() const override { return entryTable; }

  static const OptionEntry entryTable[];

 protected:
  void serviceHandler(const char* value, int index, const OptionEntry& row);
  // Without a value asks for both passwords on the terminal, twice each.
  void passwordsWithPromptsHandler(const char* value, int index, const OptionEntry& row);

  int serviceState;            // 0; 1 service, 2 install, 3 uninstall
  bool serviceDebugBreak;
  bool wantHelp;
  tcstring javaClassName;
  int javaDebugPort;           // 0: none
  bool wantJava;
};

// The usage text, line by line.
extern const char* const kRvtxUsage[];

// Terminal prompts. The prompt text goes to the prompt output (standard
// output unless set), the answer is read from the prompt input (standard
// input unless set). On a terminal a secret is read without echo; otherwise a
// line is read as it comes. Input is read one byte at a time, so answers to
// later prompts stay in the input. A stop signal (stop_signal.h) ends a
// prompt: the terminal's echo is back on, and the prompt throws
// runtime_error_code "Stopped by signal SIGINT" (or SIGTERM).
class EnterPasswordDlg {
 public:
  // Prompts "Enter command password:  " and returns a copy of the answer in a
  // new[] buffer that the caller owns (overwrite it with zeros, then
  // delete[] it), or null when the prompt failed or the input ended. Fits
  // RemoteLoader::setPasswordPrompt.
  static char* getPassword();
  // The same with any prompt text.
  static char* readSecret(const char* prompt);
  // Prints first, then again until the answer starts with y, Y, n or N;
  // returns 'y' or 'n'. The end of the input is thrown as runtime_error_code
  // "Unable to read the answer: end of input".
  static char askYesNo(const char* first, const char* again);
  // Where prompts read and write: -1 / null restore standard input / output.
  static void setStreams(int inputFd, FILE* output);

  // Longest answer; a longer one is refused.
  static constexpr size_t kMaxAnswer = 1023;
};

// Moves the process into the background unless RVTX_NOFORK is set (fork,
// setsid, fork; each parent exits with 0, or 1 when a fork fails), then in
// every case closes descriptors 0 to 63, appends standard output and standard
// error to "VANTIX.LOG" in the working folder (created with mode 0600) and
// reads standard input from /dev/null. name is the ident of the system-log
// message written when "VANTIX.LOG" cannot be opened; standard output and
// standard error then go to /dev/null.
void daemonize(const char* name);

// The program: the whole start-up of rvtx. Returns the exit status.
int rvtxMain(int argc, char** argv);

#endif
