// The module's process-wide globals with their initial values.
#include "ktdim/ktdim.h"

extern "C" {
KEM_ModHandle KTEModuleHandle = nullptr;
int exitIMService = 0;
int KTIMWorkerRunning = -1;
int KTIMThreadCount = 0;
DDCContext KTIMContext = DDC_NO_CONTEXT;
uint32_t KTDriverSetID = 0;
unicode KTTreeName[DDS_MAX_TREE_UNITS] = {0};
KEM_SemHandle KTDriverCritSec = nullptr;
KTDriverList* driverList = nullptr;
}
