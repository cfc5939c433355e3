# Installs the build tree into a scratch prefix and builds the round-trip
# program against it twice: with the flags pkg-config gives for "vantix", and
# as a CMake project with find_package(Vantix). Each program must run and
# print the expected bytes. WORK_DIR (prefix and builds) is removed at the
# end, pass or fail, and the build tree's install manifest is left as it was.
#
#   cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch folder> -DPROGRAM_DIR=<this folder>
#         -DLIBDIR=<library folder under the prefix> -DCXX=<compiler> [-DCXX_FLAGS=<flags>]
#         -DPKG_CONFIG=<pkg-config> -P install_test.cmake

set(prefix ${WORK_DIR}/prefix)
set(manifest ${BUILD_DIR}/install_manifest.txt)
set(expected "<qel dtdversion=\"1.0\"><input>café &amp; tea</input><output/></qel>\n")
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")

set(failure "")
macro(fail text)
  if(NOT failure)
    set(failure "${text}")
  endif()
endmacro()

# Runs a program from the prefix and compares what it prints.
macro(check_program label binary)
  execute_process(COMMAND ${binary} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${label}: the program ended with ${rc}: ${err}")
  elseif(NOT out STREQUAL expected)
    fail("${label}: printed\n${out}instead of\n${expected}")
  else()
    message(STATUS "${label}: ${out}")
  endif()
endmacro()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
if(EXISTS ${manifest})
  file(COPY_FILE ${manifest} ${WORK_DIR}/manifest.saved)
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("cmake --install failed:\n${out}${err}")
endif()

# The layout the system expects.
set(lib ${prefix}/${LIBDIR})
if(NOT failure)
  if(NOT EXISTS ${lib}/libvantix.so)
    fail("no libvantix.so in ${lib}")
  else()
    foreach(f bin/rvtx include/vantix/vantix_factory.h include/vantix/dom.h
              include/platform/plat_ucsfunc.h)
      if(NOT EXISTS ${prefix}/${f})
        fail("${f} is not installed")
      endif()
    endforeach()
    foreach(f include/vantix/dom_arena.h include/vantix/trace_impl.h include/vantix/dom_to_sax.h)
      if(EXISTS ${prefix}/${f})
        fail("the internal header ${f} is installed")
      endif()
    endforeach()
    file(READ_SYMLINK ${lib}/libvantix.so dev)
    file(GLOB real RELATIVE ${lib} ${lib}/libvantix.so.*.*.*)
    if(NOT dev MATCHES "^libvantix\\.so\\.[0-9]+$" OR NOT real)
      fail("libvantix.so should link to libvantix.so.<major>, which links to the versioned file")
    endif()
    foreach(f libvantix-host.a pkgconfig/vantix.pc cmake/Vantix/VantixConfig.cmake
              cmake/Vantix/VantixConfigVersion.cmake cmake/Vantix/VantixTargets.cmake)
      if(NOT EXISTS ${lib}/${f})
        fail("${f} is not installed in ${lib}")
      endif()
    endforeach()
  endif()
endif()

set(ENV{LD_LIBRARY_PATH} "${lib}")

# With pkg-config.
if(NOT failure)
  set(ENV{PKG_CONFIG_PATH} "${lib}/pkgconfig")
  set(ENV{PKG_CONFIG_LIBDIR} "${lib}/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vantix
                  RESULT_VARIABLE rc OUTPUT_VARIABLE pc ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    fail("pkg-config --cflags --libs vantix failed: ${err}")
  else()
    separate_arguments(pc_flags UNIX_COMMAND "${pc}")
    execute_process(COMMAND ${CXX} -std=c++17 ${flags} ${PROGRAM_DIR}/roundtrip_main.cpp
                            ${pc_flags} -o ${WORK_DIR}/roundtrip_pc
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      fail("building with \"${pc}\" failed:\n${out}${err}")
    else()
      check_program("pkg-config" ${WORK_DIR}/roundtrip_pc)
    endif()
  endif()
endif()

# With find_package(Vantix).
if(NOT failure)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROGRAM_DIR} -B ${WORK_DIR}/consumer
                          -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
                          "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  if(NOT rc EQUAL 0)
    fail("building with find_package(Vantix) failed:\n${out}${err}")
  else()
    check_program("find_package" ${WORK_DIR}/consumer/roundtrip)
  endif()
endif()

file(REMOVE_RECURSE ${prefix})
if(EXISTS ${WORK_DIR}/manifest.saved)
  file(COPY_FILE ${WORK_DIR}/manifest.saved ${manifest})
else()
  file(REMOVE ${manifest})
endif()
file(REMOVE_RECURSE ${WORK_DIR})
if(failure)
  message(FATAL_ERROR "${failure}")
endif()
