# engine_doubles_tests: the engine doubles in a real machine, loaded through
# libzolt as the engine module loads it (the jars found by bare name in
# ZOLT_JAR_DIR = ${VANTIX_JAR_DIR}), with stand-ins for the module's natives.
#
# Linked like a host of libzolt (no run-time path; the wrapper puts
# libzolt's folder on LD_LIBRARY_PATH, turns on -Xcheck:jni and fails on any
# JNI warning), so it is registered with add_test rather than discovered.
# The targets it links (zolt_host, testsupport) are defined later in the
# tree; CMake resolves them when it generates. Left out of sanitizer builds,
# whose signal handling the machine trips.

if(VANTIX_SANITIZE OR VANTIX_TSAN OR VANTIX_FUZZ)
  message(STATUS "java/testbed: engine double tests skipped in sanitizer builds")
  return()
endif()

set(zolt_tests_dir ${PROJECT_SOURCE_DIR}/testbed/jvmloader/tests)
add_executable(engine_doubles_tests
  ${CMAKE_CURRENT_LIST_DIR}/engine_doubles_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stand_in_natives.cpp
  ${zolt_tests_dir}/jvm_test_main.cpp)
target_include_directories(engine_doubles_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${zolt_tests_dir})
target_link_libraries(engine_doubles_tests PRIVATE
  zolt_host kem plat_ucsfunc testsupport GTest::gmock GTest::gtest Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(engine_doubles_tests PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(engine_doubles_tests PRIVATE ENGINE_JAR_DIR="${VANTIX_JAR_DIR}")
add_dependencies(engine_doubles_tests vantix_jar vantix_without_nativequery_jar moxel_jar enginetest_jar)
add_test(NAME engine_doubles_tests
  COMMAND ${CMAKE_COMMAND}
          -DTEST_BINARY=$<TARGET_FILE:engine_doubles_tests>
          -DLIBRARY_DIR=$<TARGET_FILE_DIR:zolt>
          -DJAVA_HOME=${JAVA_HOME}
          -P ${zolt_tests_dir}/run_jni_checked.cmake)
set_tests_properties(engine_doubles_tests PROPERTIES TIMEOUT 300
  ENVIRONMENT "VANTIX_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}")
