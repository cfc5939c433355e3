// Process set-up of the connection tests and the trace helpers of
// conn_test_support.h.
#include "conn_test_support.h"
#include "loader_process_environment.h"

namespace conntest {

namespace {

rvtxtest::LoaderProcessEnvironment* const kEnvironment =
    testsupport::addEnvironment<rvtxtest::LoaderProcessEnvironment>("conntest", false);

}  // namespace

std::string traceFile() { return kEnvironment->traceFile(); }

size_t traceSize() { return testsupport::readFile(traceFile()).size(); }

std::string traceSince(size_t offset) { return rvtxtest::fileSince(traceFile(), offset); }

}  // namespace conntest
