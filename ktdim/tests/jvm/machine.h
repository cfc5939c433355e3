// The machine of the module's machine tests: one per program, with the
// engine's jar on its class path, made before the first test.
#ifndef KTDIM_TESTS_JVM_MACHINE_H
#define KTDIM_TESTS_JVM_MACHINE_H

#include <jni.h>

namespace ktdimtest {
JavaVM* machine();
}

#endif
