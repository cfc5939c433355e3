// rvtx, the remote loader. The whole start-up lives in rvtxMain so that the
// tests can drive it.
#include "rvtx/command_line.h"

int main(int argc, char** argv) { return rvtxMain(argc, argv); }
