# Pins the JDK used for javac, jar and the JNI headers to OpenJDK 17 (another
# JDK is installed beside it). Include this before find_package(Java) or
# find_package(JNI); a JAVA_HOME given on the cmake command line wins, one in
# the shell's environment does not.
include_guard(GLOBAL)

set(VANTIX_DEFAULT_JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64)
if(NOT JAVA_HOME)
  set(JAVA_HOME ${VANTIX_DEFAULT_JAVA_HOME} CACHE PATH "JDK whose javac and JNI headers the build uses")
endif()
if(NOT IS_DIRECTORY "${JAVA_HOME}")
  message(FATAL_ERROR "JAVA_HOME=${JAVA_HOME} is not a folder; install openjdk-17-jdk-headless or pass -DJAVA_HOME=<JDK 17>")
endif()

# javac and jar of that JDK, with UseJava's add_jar.
macro(vantix_find_java)
  find_package(Java 17 REQUIRED COMPONENTS Development)
  if(NOT Java_VERSION_MAJOR EQUAL 17)
    message(FATAL_ERROR "javac ${Java_JAVAC_EXECUTABLE} is version ${Java_VERSION_STRING}, not 17; "
                        "clear the cache or pass -DJAVA_HOME=<JDK 17>")
  endif()
  include(UseJava)
endmacro()

# The JNI headers of that JDK, as the imported target JNI::JNI. Nothing links
# libjvm.so: the machine is loaded at run time through libzolt.
macro(vantix_find_jni)
  find_package(JNI REQUIRED COMPONENTS JVM)
  cmake_path(IS_PREFIX JAVA_HOME "${JAVA_INCLUDE_PATH}" NORMALIZE _vantix_jni_ok)
  if(NOT _vantix_jni_ok)
    message(FATAL_ERROR "jni.h found at ${JAVA_INCLUDE_PATH}, outside JAVA_HOME=${JAVA_HOME}; "
                        "clear JAVA_INCLUDE_PATH* from the cache")
  endif()
endmacro()
