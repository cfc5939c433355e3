// module_init, module_exit and the module worker.
#include "module/module.h"

#include "command/command_channel.h"
#include "crypto/zrs.h"
#include "dirapi/client.h"
#include "dirapi/clock.h"
#include "dirapi/errors.h"
#include "dirapi/events.h"
#include "dirapi/globals.h"
#include "dirapi/server.h"
#include "dirapi/thread_pool.h"
#include "dirapi/trace.h"
#include "driver/driver_list.h"
#include "jni/server_interface.h"
#include "ktdim/ktdim.h"
#include "module/driver_calls.h"
#include "module/thread_count.h"
#include "os/os_layer.h"
#include "slog/status_log.h"
#include "trace/kt_trace.h"
#include "vantix/trace_hooks.h"
#include "zolt/zolt.h"

namespace ktdim {
namespace module {
Sleeper sleepFor = KTSleep;
}  // namespace module
}  // namespace ktdim

extern "C" const char* const KTSystemJarList[] = {
    "setkit.jar",      "prsq.jar",        "lumxf.jar",       "vantix.jar",
    "zekl1.2_dom.jar", "zekl1.2_exp.jar", "zekl1.1_dom.jar", "zekl1.1_exp.jar", nullptr};

namespace {

using ktdim::module::countIn;
using ktdim::module::countOut;
using ktdim::module::exiting;
using ktdim::module::threads;

// The worker's work item: only its function is set.
TPWorkInfo workerItem;

// Atomic because module_exit reads it from another thread. It is -1 until the start has succeeded,
// 1 while the worker serves, and 0 once the worker is shutting down or its start has failed.
void setWorkerRunning(int value) { __atomic_store_n(&KTIMWorkerRunning, value, __ATOMIC_SEQ_CST); }
int workerRunning() { return __atomic_load_n(&KTIMWorkerRunning, __ATOMIC_SEQ_CST); }

// A start-up step that failed: traced and logged with -783.
void startFailed(const char* trace, const char* log) {
  // The text is itself the format and no arguments follow, so it must not hold a directive that
  // needs a value.
  KTTrace(DDS_TRACE_ENGINE, trace);
  LogEngineError(KT_ERR_ENGINE, log, nullptr, nullptr, nullptr);
}

// The worker between the driver list's start and its teardown: event
// handlers, the cryptographic library, the multiplexer, the command channel
// and the idle loop; each is undone after what it covers.
void serve() {
  // The handler passes state changes to the driver list, so it is registered after
  // KTDriverListInit and before KTInitializeMux starts the first driver.
  if (DDSRegisterForEvent(KTEModuleHandle, DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, 0,
                          DriverStateChangeHandler) != 0) {
    startFailed("%12CVantix Driver State Change handler initialization failed, unloading VANTIX",
                "Vantix Driver State Change handler initialization failed");
    return;
  }
  // A failed registration of these two does not stop the start: they only keep the status-log
  // configurations in step with deleted and renamed entries.
  DDSRegisterForEvent(KTEModuleHandle, DSE_PRIORITY_WORK, DSE_DELETE_ENTRY, 0,
                      DeleteDriverEventHandler);
  DDSRegisterForEvent(KTEModuleHandle, DSE_PRIORITY_WORK, DSE_RENAME_ENTRY, 0,
                      RenameDriverEventHandler);
  if (ZRS_Init(&KTEModuleHandle) != 0) {
    startFailed("%12CVantix could not initialize HELM context, unloading VANTIX",
                "Vantix initialization failed to create HELM context");
  } else {
    // Unlike the calls around it, KTInitializeMux returns 0 for failure and 1 for success.
    if (KTInitializeMux() == 0) {
      KTTrace(DDS_TRACE_MUX,
              "%12CVantix Init: Vantix Driver Multiplexer initialization failed, unloading Vantix "
              "Module");
    } else {
      const int rc = KTInitializeCommandHandling(KTEModuleHandle);
      if (rc != 0) {
        KTTrace(DDS_TRACE_ENGINE,
                "%12CVantix could not initialize command handling <%E>, unloading Vantix", rc);
        LogEngineError(KT_ERR_ENGINE, "Vantix could not initialize command handling", nullptr,
                       nullptr, nullptr);
      } else {
        setWorkerRunning(1);
        DDSSetKTIMInitState(1);
        KTProcessCommands();
        while (!exiting()) ktdim::module::sleepFor(1000);
        // The worker itself and module_exit.
        while (threads() > 2) ktdim::module::sleepFor(100);
      }
      KTShutdownCommandHandling();
    }
    ZRS_Shutdown();
  }
  // The driver list must still exist here, since a state change can arrive until its handler is
  // unregistered; KTIMWorker calls KTDriverListExit only after serve returns.
  DDSUnRegisterForEvent(DSE_PRIORITY_INLINE, DSE_DRIVER_STATE_CHANGE, DriverStateChangeHandler);
  DDSUnRegisterForEvent(DSE_PRIORITY_WORK, DSE_DELETE_ENTRY, DeleteDriverEventHandler);
  DDSUnRegisterForEvent(DSE_PRIORITY_WORK, DSE_RENAME_ENTRY, RenameDriverEventHandler);
}

}  // namespace

extern "C" void KTIMWorker(void) {
  // Counted in by module_init, so that module_exit cannot tear down before
  // the worker has run.
  ResolveStatusLogSymbols();
  if (KTDriverListInit() == 0) {
    startFailed("%12CVantix Driver List initialization failed, unloading VANTIX",
                "Vantix driver List initialization failed");
  } else {
    serve();
    KTDriverListExit();
  }
  DDSSetKTIMInitState(0);
  KTTrace(DDS_TRACE_ENGINE, "%11CVantix Driver Multiplexer shutting down.");
  setWorkerRunning(0);
  ReleaseStatusLogSymbols();
  // A failed start leaves the module loaded and idle until module_exit.
  if (!exiting()) KTUnloadDriver(KTEModuleHandle);
  // This must stay the last step: once the count falls to 1, module_exit goes on to stop the Java
  // virtual machine and free the module context.
  countOut();
}

extern "C" int module_init(KEM_ModHandle module) {
  KTEModuleHandle = module;
  __atomic_store_n(&exitIMService, 0, __ATOMIC_SEQ_CST);
  setWorkerRunning(-1);
  KTDriverSetID = 0;
  int rc = KEM_MutexCreate(ZOLT_MUTEX_NAME, &jvmgate);
  if (rc != 0) return rc;
  KTServerInterface::classInitialize();
  for (const char* const* jar = KTSystemJarList; *jar != nullptr; ++jar) ZOLT_RegisterSystemJar(*jar);
  plat_setTraceHooks(traceInitHook, traceHook, traceStopHook);

  workerItem = TPWorkInfo{};
  workerItem.function = KTIMWorker;
  // Counted before scheduling, because the worker may run and count itself out before
  // TPScheduleWork returns. If scheduling fails the worker never runs, so the count is taken back
  // here.
  countIn();
  rc = TPScheduleWork(&workerItem);
  if (rc != 0) {
    countOut();
    plat_setTraceHooks(nullptr, nullptr, nullptr);
    KTServerInterface::classCleanup();
    KEM_MutexDestroy(&jvmgate);
  }
  return rc;
}

extern "C" int module_exit(void) {
  // Counted before the flag is set, because the worker, once it sees the flag, waits for the count
  // to fall to 2. With one handler running the count is 3; were module_exit not yet in it, it
  // would be 2 and the worker would tear down under the handler.
  countIn();
  __atomic_store_n(&exitIMService, 1, __ATOMIC_SEQ_CST);
  while (workerRunning() == 1) SYSleepWithDelay();
  while (threads() > 1) KTSleep(100);
  // Only module_exit is counted by now. The first wait ends at once while the worker's state is
  // still -1, so it is the count that holds module_exit back for a worker that is still starting.
  stopJVM();
  if (KTIMContext != DDC_NO_CONTEXT) {
    DDCFreeContext(KTIMContext);
    KTIMContext = DDC_NO_CONTEXT;
  }
  plat_setTraceHooks(nullptr, nullptr, nullptr);
  KTServerInterface::classCleanup();
  KEM_MutexDestroy(&jvmgate);
  countOut();
  return 0;
}
