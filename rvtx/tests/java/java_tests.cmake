# Tests of the Java driver host, in one program: rvtx_java_tests.
#
# The program links libzolt like rvtx does (no run-time path), so it is run
# through testbed/jvmloader's wrapper, which puts libzolt's folder on
# LD_LIBRARY_PATH, turns on -Xcheck:jni and fails on any JNI warning. For the
# same reason it is registered with add_test rather than discovered.
#
# native/: the loader without a machine (a stand-in JVM provider), in every
# build. jvm/: against a real machine; left out of sanitizer builds, whose
# signal handling the machine trips. One machine per process: the JVM cases
# share it through a test environment, and cases that need a process of
# their own (failed starts, the machine's exit) run as death tests.

file(GLOB rvtx_java_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/native/*_test.cpp)
set(rvtx_java_with_jvm OFF)
if(VANTIX_SANITIZE OR VANTIX_TSAN OR VANTIX_FUZZ)
  message(STATUS "rvtx: Java hosting tests against a JVM skipped in sanitizer builds")
elseif(NOT TARGET hybridloader_jar)
  message(STATUS "rvtx: Java hosting tests against a JVM skipped, java/ builds no hybridloader_jar")
else()
  set(rvtx_java_with_jvm ON)
  file(GLOB rvtx_java_jvm_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/jvm/*_test.cpp)
  list(APPEND rvtx_java_test_sources ${rvtx_java_jvm_sources})
endif()

if(rvtx_java_test_sources)
  add_executable(rvtx_java_tests ${rvtx_java_test_sources} ${PROJECT_SOURCE_DIR}/testbed/jvmloader/tests/jvm_test_main.cpp)
  target_link_libraries(rvtx_java_tests PRIVATE
    rvtx_java rvtx_loader rvtx_driver rvtx_conn rvtx_stream rvtx_log rvtx_state
    vantix plat_ucsfunc kem zolt_host OpenSSL::SSL OpenSSL::Crypto
    testsupport GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(rvtx_java_tests PROPERTIES ENABLE_EXPORTS ON)
  target_include_directories(rvtx_java_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(rvtx_java_with_jvm)
    add_dependencies(rvtx_java_tests hybridloader_jar)
    target_compile_definitions(rvtx_java_tests PRIVATE RVTX_JAVA_JAR_DIR="${VANTIX_JAR_DIR}")
  endif()
  add_test(NAME rvtx_java_tests
    COMMAND ${CMAKE_COMMAND}
            -DTEST_BINARY=$<TARGET_FILE:rvtx_java_tests>
            -DLIBRARY_DIR=$<TARGET_FILE_DIR:zolt>
            -DJAVA_HOME=${JAVA_HOME}
            -P ${PROJECT_SOURCE_DIR}/testbed/jvmloader/tests/run_jni_checked.cmake)
  set_tests_properties(rvtx_java_tests PROPERTIES TIMEOUT 300
    ENVIRONMENT "VANTIX_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}")
endif()
