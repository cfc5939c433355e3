// The start-up of rvtx: options, remote control, password storage, and the
// loader run in the background.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>

#include "cmdline/cmdline_internal.h"
#include "platform/kem.h"
#include "rvtx/command_line.h"
#include "rvtx/remote_loader.h"
#include "rvtx/status_log.h"
#include "rvtx/stop_signal.h"
#include "rvtx/stream_interface.h"

const char* const kRvtxUsage[] = {
    "\nUSAGE:\n",
    "\trvtx -config <configfile> -sp plumbo47 quinta38 ( set the password  )\n",
    "\trvtx -m /driver/libmodulename.so  -t 10 -tf trace.txt -conn connectionString ( start the daemon )\n",
    "\trvtx -config <configfile> ( start the daemon )\n",
    "\trvtx -cp port -t 10 -tf trace.txt -conn connectionString ( change any parameters )\n",
    "\trvtx -config <configfile> -u ( unload rvtx )\n",
    nullptr,
};

void Win32CommandLine::displayUsage(FILE* out) {
  for (const char* const* line = kRvtxUsage; *line != nullptr; ++line) fputs(*line, out);
  fflush(out);
}

void daemonize(const char* name) {
  if (getenv("RVTX_NOFORK") == nullptr) {
    // Nothing buffered may be written twice, by a parent and by its child.
    fflush(nullptr);
    for (int round = 0; round < 2; ++round) {
      const pid_t child = fork();
      if (child < 0) _exit(1);
      if (child > 0) _exit(0);
      // The first child leads a session of its own; the second is no leader,
      // so it can never take a controlling terminal again.
      if (round == 0) setsid();
    }
  }
  fflush(stdout);
  fflush(stderr);
  // Opened before the descriptors close, so that a log that cannot be
  // created is still said where the program was started.
  int log = open("VANTIX.LOG", O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
  if (log < 0) {
    const int err = errno;
    char reason[256];
    const char* why = strerror_r(err, reason, sizeof reason);
    fprintf(stderr, "Vantix Remote Loader: Unable to create %s: %s\n", "VANTIX.LOG", why);
    fflush(stderr);
    openlog(name != nullptr ? name : "rvtx", LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "Unable to create %s: %s", "VANTIX.LOG", why);
    closelog();
  }
  for (int fd = 0; fd < 64; ++fd) {
    if (fd != log) close(fd);
  }
  if (log < 0) {
    // Standard output and standard error must not stay free: a file opened
    // later would take them and receive stray output.
    log = open("/dev/null", O_WRONLY);
  }
  if (log >= 0) {
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    if (log != STDOUT_FILENO && log != STDERR_FILENO) close(log);
  }
  const int in = open("/dev/null", O_RDONLY);
  if (in > STDIN_FILENO) {
    dup2(in, STDIN_FILENO);
    close(in);
  }
}

namespace rvtx_cmdline {

namespace {

// Makes the handle's loader the process's loader; released through
// releaseLoader.
void makeLoader(std::unique_ptr<LoaderHandle>& slot, LoaderHandle* made) {
  slot.reset(made);
  setLoader(slot ? slot->loader() : nullptr);
}

void releaseLoader(std::unique_ptr<LoaderHandle>& slot) {
  if (slot) {
    setLoader(nullptr);
    slot.reset();
  }
}

// The program's base name and the command port.
std::string instanceName(const char* program, int port) {
  const char* base = program != nullptr && *program != '\0' ? program : "rvtx";
  const char* slash = strrchr(base, '/');
  if (slash != nullptr) base = slash + 1;
  return std::string(base) + std::to_string(port);
}

// The loader's unload, as the first stop signal asks for it.
void stopLoader(LoaderHandle& handle, int signal) {
  RemoteLoader* loader = handle.loader();
  if (loader == nullptr) return;
  char line[64];
  snprintf(line, sizeof line, "Received %s, unloading", signal == SIGINT ? "SIGINT" : "SIGTERM");
  StatusLog::log(2, line);
  loader->unload(nullptr);
}

}  // namespace

int rvtxRun(int argc, char** argv, const StartupEnv& env) {
  const pid_t pid = getpid();
  umask(077);
  // A file-size limit makes a write fail (and the failure is reported)
  // instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  // From here on SIGTERM and SIGINT stop the program (stop_signal.h).
  StopSignal::install();

  int status = 0;
  bool platformStarted = false;
  bool logStarted = false;
  std::string instance;
  std::unique_ptr<Win32CommandLine> options;
  std::unique_ptr<LoaderHandle> loader;
  try {
    options.reset(new Win32CommandLine(argc, argv));
    if (options->displayUsage()) {
      Win32CommandLine::displayUsage(stdout);
      return 0;
    }

    if (const char* folder = getenv("RVTX_PATH")) {
      if (chdir(folder) == 0) {
        fprintf(stderr, "Current Directory is %s \n", folder);
      } else {
        fprintf(stderr, "Unable to change current directory to RVTX_PATH = %s\n", folder);
      }
    }

    instance = instanceName(argc > 0 ? argv[0] : nullptr, options->getCommandPort());

    if (KEM_Startup(reinterpret_cast<KEM_ModHandle>(static_cast<intptr_t>(pid)), nullptr) != 0) {
      fprintf(stderr, "Unable to Initialize system. rvtx will not startup\n");
      return 1;
    }
    platformStarted = true;
    StatusLog::initialize();
    logStarted = true;
    setlocale(LC_ALL, "");

    // Remote control of a running instance, in this order.
    const int port = options->getCommandPort();
    const char* commandPassword = options->getCommandPassword();
    bool remoteControl = false;
    // Each step begins only while no stop signal came.
    StopSignal::throwIfReceived();
    if (options->doChangeTraceLevel()) {
      env.sendChangeTraceLevel(port, options->getChangeTraceLevel(), commandPassword);
      remoteControl = true;
    }
    if (options->doChangeTraceFile()) {
      StopSignal::throwIfReceived();
      env.sendChangeTraceFile(port, options->getChangeTraceFilename(), commandPassword);
      remoteControl = true;
    }
    if (options->doUnload()) {
      StopSignal::throwIfReceived();
      env.sendUnload(port, commandPassword);
      remoteControl = true;
    }

    if (options->hasPasswords()) {
      bool java = options->useJava();
      if (!java) {
        java = EnterPasswordDlg::askYesNo("Is this a Java driver[y/n]? ", "Enter y/n: ") == 'y';
      }
      StopSignal::throwIfReceived();
      if (java) {
        makeLoader(loader, env.newJavaLoader(options->getConnectionString(), port,
                                             options->getTraceLevel(),
                                             options->getTraceFilename(), "bogus",
                                             options->getJavaDebugPort()));
      } else {
        makeLoader(loader, env.newNativeLoader(options->getConnectionString(), port,
                                               options->getTraceLevel(),
                                               options->getTraceFilename(), "bogus"));
      }
      loader->setPasswords(options->getPasswords());
      options->cleanupPasswords();
      KEM_Sleep(env.waitMillis);
      releaseLoader(loader);
    } else if (!remoteControl) {
      options->cleanupPasswords();
      const char* module = options->getModuleName();
      const char* className = options->getJavaClassName();
      if (module != nullptr && className != nullptr) {
        throw runtime_error_code("Only one of -module or -class may be specified");
      }
      if (module == nullptr && className == nullptr) {
        throw runtime_error_code("Missing driver module or class name\n");
      }
      StopSignal::throwIfReceived();
      if (options->useJava()) {
        makeLoader(loader, env.newJavaLoader(options->getConnectionString(), port,
                                             options->getTraceLevel(),
                                             options->getTraceFilename(), className,
                                             options->getJavaDebugPort()));
      } else {
        makeLoader(loader, env.newNativeLoader(options->getConnectionString(), port,
                                               options->getTraceLevel(),
                                               options->getTraceFilename(), module));
      }
      if (options->runAsDaemon()) loader->setAsService(true);
      env.daemonize(instance.c_str());
      {
        // The loader's threads start with the stop signals blocked; the
        // watch's own thread takes them (also during the wait at the end).
        LoaderHandle& handle = *loader;
        StopSignalWatch watch([&handle](int signal) { stopLoader(handle, signal); });
        loader->start();
        KEM_Sleep(env.waitMillis);
      }
      releaseLoader(loader);
    }
  } catch (runtime_error_code& e) {
    StatusLog::reportException(e);
    // A step that a stop signal cut short may fail with an error of its own
    // (an interrupted call): the signal is named as well.
    const int signal = StopSignal::received();
    const char* what = e.what();
    if (signal != 0 && (what == nullptr || strcmp(what, StopSignal::text(signal)) != 0)) {
      fprintf(stderr, "Vantix Remote Loader: %s\n", StopSignal::text(signal));
    }
    status = -1;
  } catch (std::exception& e) {
    fprintf(stderr, "Vantix Remote Loader: %s\n", e.what());
    status = -1;
  } catch (...) {
    fprintf(stderr, "Vantix Remote Loader: %s\n", "Unknown error");
    status = -1;
  }

  // The end: stored passwords are overwritten with the command line.
  options.reset();
  try {
    releaseLoader(loader);
  } catch (...) {
  }
  // OpenSSL 3 releases its error and cipher tables itself at exit; the
  // stream factory's lock goes before the platform layer.
  if (platformStarted) StreamInterface_factoryCleanup();
  if (logStarted) StatusLog::cleanup();
  if (platformStarted) KEM_Cleanup(nullptr);
  if (!instance.empty()) unlink(instance.c_str());
  fflush(stdout);
  fflush(stderr);
  return status;
}

}  // namespace rvtx_cmdline

int rvtxMain(int argc, char** argv) {
  return rvtx_cmdline::rvtxRun(argc, argv, rvtx_cmdline::defaultStartupEnv());
}
