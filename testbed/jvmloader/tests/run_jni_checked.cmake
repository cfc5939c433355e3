# Runs the JVM test program with -Xcheck:jni (and without the machine's
# performance-data file, which a program that ends with _exit would leave in
# /tmp), LD_LIBRARY_PATH set to the folder of libzolt.so and JAVA_HOME to the
# build's JDK; fails when it fails or when its output (standard output and
# error: the machine writes its checks to standard output) holds a warning.
#   cmake -DTEST_BINARY=<program> -DLIBRARY_DIR=<folder> -DJAVA_HOME=<JDK>
#         -P run_jni_checked.cmake

if(NOT TEST_BINARY OR NOT LIBRARY_DIR OR NOT JAVA_HOME)
  message(FATAL_ERROR "TEST_BINARY, LIBRARY_DIR and JAVA_HOME are required")
endif()

set(path "${LIBRARY_DIR}")
if(DEFINED ENV{LD_LIBRARY_PATH} AND NOT "$ENV{LD_LIBRARY_PATH}" STREQUAL "")
  string(APPEND path ":$ENV{LD_LIBRARY_PATH}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=ZOLT_JVM_LIBRARY
          "LD_LIBRARY_PATH=${path}" "ZOLT_JVM_OPTIONS=-Xcheck:jni -XX:-UsePerfData" "JAVA_HOME=${JAVA_HOME}"
          ${TEST_BINARY}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc
  TIMEOUT 240)

message("${out}")
message("${err}")

if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_BINARY} failed: ${rc}")
endif()
foreach(text IN ITEMS "${out}" "${err}")
  string(REGEX MATCH "[^\n]*(WARNING|FATAL ERROR in native method|VM warning|handler modified)[^\n]*" found "${text}")
  if(found)
    message(FATAL_ERROR "JNI check output: ${found}")
  endif()
endforeach()
