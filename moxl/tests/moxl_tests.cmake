# Tests of libmoxl.
#
# - moxl_library: the library exports exactly the natives javac declares
#   for the tarvex.moxel classes, uiModHandle and the six client functions;
#   it needs no library but the C and C++ runtimes, and every name it
#   leaves to its host is one the directory server exports.
# - moxl_jni_headers: the JNI headers kept in src/jni are javac's.
# - moxl_jvm_tests (and moxl_jvm_missing_tests, with classes missing from
#   the class path): the natives in the one real Java virtual machine
#   (libzolt), with the directory server stand-in in the same process,
#   under -Xcheck:jni (the wrapper fails on any JNI warning); in the
#   ASan/UBSan build as well, with the sanitizer options the machine needs
#   (it handles SIGSEGV itself; leak checks cannot run while it lives).
# - moxl_unit_tests: the byte-level parts, without a machine.
# - moxl_directory_unit_tests: the segment chain and the iterator table
#   (threads; also under ThreadSanitizer); moxl_jvm_directory_tests: the
#   schema, partition and iterator natives in the machine.

add_test(NAME moxl_library
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_library.sh $<TARGET_FILE:moxl> ${MOXEL_NATIVE_HEADERS_DIR}
          ${DIRSERVER_EXPORTS_FILE})
add_test(NAME moxl_jni_headers
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_jni_headers.sh ${CMAKE_CURRENT_SOURCE_DIR}/src/jni
          ${MOXEL_NATIVE_HEADERS_DIR})

file(GLOB moxl_unit_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/unit/*_test.cpp)
if(moxl_unit_test_sources)
  vantix_add_gtest(moxl_unit_tests SOURCES ${moxl_unit_test_sources} LIBS moxl_core dirserver)
endif()
# The path encoder's tests decode with the file-server double's decoder.
if(TARGET moxl_unit_tests)
  target_link_libraries(moxl_unit_tests PRIVATE fileserver)
endif()

# The segment chain and the iterator table (no machine; also under TSan).
vantix_add_gtest(moxl_directory_unit_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/segments/segment_chain_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vlist/handle_table_test.cpp
  LIBS moxl_core dirserver)

if(VANTIX_TSAN OR VANTIX_FUZZ)
  message(STATUS "moxl: JVM tests skipped in ThreadSanitizer and fuzz builds")
  return()
endif()

set(zolt_tests_dir ${PROJECT_SOURCE_DIR}/testbed/jvmloader/tests)
# moxl_jvm_test(<name> JAR_DIR <folder> SOURCES <tests...>): a test program
# over the machine and the stand-in (moxl_jvm.cpp) with the jars of a folder.
function(moxl_jvm_test name)
  cmake_parse_arguments(T "" "JAR_DIR" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/moxl_jvm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alloc_failure.cpp ${zolt_tests_dir}/jvm_test_main.cpp)
  target_link_options(${name} PRIVATE "LINKER:--wrap=malloc" "LINKER:--wrap=calloc" "LINKER:--wrap=free")
  # Linked as dirserverd is (the server's names exported for libmoxl), and
  # as a host of libzolt (found through LD_LIBRARY_PATH).
  dirserver_host(${name})
  target_link_libraries(${name} PRIVATE moxl_natives moxl_core zolt_host testsupport GTest::gmock GTest::gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${zolt_tests_dir}
    ${PROJECT_SOURCE_DIR}/java/testbed/tests)
  target_compile_definitions(${name} PRIVATE MOXL_JAR_DIR="${T_JAR_DIR}")
  add_dependencies(${name} moxl ${T_DEPENDS})
  set(env "VANTIX_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}")
  if(VANTIX_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1")
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
            -DTEST_BINARY=$<TARGET_FILE:${name}>
            "-DLIBRARY_DIR=${ZOLT_LIBRARY_DIR}:${MOXL_LIBRARY_DIR}"
            -DJAVA_HOME=${JAVA_HOME}
            -P ${zolt_tests_dir}/run_jni_checked.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${env}")
endfunction()

file(GLOB moxl_jvm_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/jni/*_test.cpp ${CMAKE_CURRENT_LIST_DIR}/names/*_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/values/*_test.cpp ${CMAKE_CURRENT_LIST_DIR}/context/*_test.cpp)
# Entries, filters, callbacks, references and streams.
file(GLOB moxl_entry_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/entries/*_test.cpp ${CMAKE_CURRENT_LIST_DIR}/filters/*_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/refs/*_test.cpp)
list(APPEND moxl_jvm_test_sources ${moxl_entry_test_sources})
moxl_jvm_test(moxl_jvm_tests JAR_DIR ${VANTIX_JAR_DIR} SOURCES ${moxl_jvm_test_sources}
  DEPENDS moxel_jar moxeltest_jar
  # the test Driver's script actions (entries/driver_script_read_test.cpp)
  vantix_jar)
# Schema, partitions and the virtual list iterator.
file(GLOB moxl_directory_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/schema/*_test.cpp ${CMAKE_CURRENT_LIST_DIR}/partitions/*_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vlist/vlist*_test.cpp)
moxl_jvm_test(moxl_jvm_directory_tests JAR_DIR ${VANTIX_JAR_DIR} SOURCES ${moxl_directory_test_sources}
  DEPENDS moxel_jar moxeltest_jar)
# The same world with classes missing from the class path.
file(GLOB moxl_missing_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/missing/*_test.cpp)
moxl_jvm_test(moxl_jvm_missing_tests JAR_DIR ${MOXEL_MISSING_JAR_DIR} SOURCES ${moxl_missing_test_sources}
  DEPENDS moxel_missing_jar)

# Network files: the PXFile natives over the file-server double
# (testbed/fileserver) behind the stand-in's core-protocol requests.
file(GLOB moxl_file_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/files/*_test.cpp)
moxl_jvm_test(moxl_jvm_file_tests JAR_DIR ${VANTIX_JAR_DIR} SOURCES ${moxl_file_test_sources}
  DEPENDS moxel_jar moxeltest_jar)
target_link_libraries(moxl_jvm_file_tests PRIVATE fileserver)
