# Host tests: kernel sources built for the host with the sanitizers and
# linked with GoogleTest and the test-only stand-in for lower services.
#
# Each kernel source is compiled once for all host tests (orvek_kernel_objects
# below); a test links the objects of the KERNEL_SOURCES it lists. The shared
# stand-in (tests/host/support/*.cpp) is a static library: a test gets only
# the pieces it needs, most of them weak so that a test with its own double
# of a service (or the real service's source) overrides them. It offers
# allocation failure injection that stays armed after the n-th allocation,
# a count of live objects and host::sweep_alloc_failures, which runs an
# operation with the failure at every allocation point in turn.

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(HOST_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(HOST_KERNEL_NAMES ${CMAKE_SOURCE_DIR}/tests/host/support/kernel_names.h)
set(HOST_CXX_FLAGS -std=gnu++20 -g -O1 -DORVEK_HOST_TEST -Wall -Wextra -Wno-missing-field-initializers ${HOST_SANITIZE})
# The tests' own sources (GoogleTest cases, models, stand-ins of one test)
# are built without optimisation: the sanitizers check them as closely,
# and at -O1 they took most of the build's time. Kernel sources and the
# shared stand-in keep HOST_CXX_FLAGS.
set(HOST_TEST_CXX_FLAGS -std=gnu++20 -g -O0 -DORVEK_HOST_TEST -Wall -Wextra -Wno-missing-field-initializers ${HOST_SANITIZE})

file(GLOB HOST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/support/*.cpp)
add_library(orvek_host_support STATIC ${HOST_SUPPORT_SOURCES})
target_include_directories(orvek_host_support PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/support)
target_compile_options(orvek_host_support PRIVATE ${HOST_CXX_FLAGS} INTERFACE ${HOST_TEST_CXX_FLAGS})
target_link_options(orvek_host_support PUBLIC ${HOST_SANITIZE})
target_link_libraries(orvek_host_support PUBLIC GTest::gtest GTest::gtest_main Threads::Threads)

# Adds repository-relative kernel sources to a host executable, compiled
# as part of that executable with its own flags. They see the renames of
# the names they share with the C library. For a test that must build a
# kernel source its own way (extra include directories or definitions);
# orvek_host_test uses the shared objects below instead.
function(orvek_add_kernel_sources target)
  set(ksrc "")
  foreach(s IN LISTS ARGN)
    list(APPEND ksrc ${CMAKE_SOURCE_DIR}/${s})
  endforeach()
  target_sources(${target} PRIVATE ${ksrc})
  set_source_files_properties(${ksrc} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES COMPILE_OPTIONS "-include;${HOST_KERNEL_NAMES}")
endfunction()

# Each kernel source is compiled once per configuration ("host": the
# sanitizers, for tests; "bench": optimised, no sanitizers) into an object
# library of its own, whichever test or benchmark lists it first; every
# later user links the same object. A configuration is registered with
# orvek_kernel_config(NAME FLAGS...); the objects get its flags, the
# kernel's include directories, the generated headers and the renames.
function(orvek_kernel_config name)
  set_property(GLOBAL PROPERTY ORVEK_KCONFIG_${name} ${ARGN})
endfunction()
orvek_kernel_config(host ${HOST_CXX_FLAGS})

# Sets <out> to the generator expressions of the objects of the given
# repository-relative kernel sources in configuration <config>.
function(orvek_kernel_objects config out)
  get_property(flags GLOBAL PROPERTY ORVEK_KCONFIG_${config})
  set(objs "")
  foreach(s IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "k${config}_${s}" lib)
    if(NOT TARGET ${lib})
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${s})
        message(FATAL_ERROR "kernel source ${s} does not exist")
      endif()
      add_library(${lib} OBJECT ${CMAKE_SOURCE_DIR}/${s})
      target_include_directories(${lib} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include
        ${CMAKE_SOURCE_DIR}/tests/host/support ${CMAKE_BINARY_DIR}/generated)
      target_compile_options(${lib} PRIVATE ${flags} -include ${HOST_KERNEL_NAMES})
    endif()
    list(APPEND objs $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(${out} ${objs} PARENT_SCOPE)
endfunction()

# orvek_host_test(NAME n SOURCES test files KERNEL_SOURCES repo-relative
#                 kernel sources [LIBS libraries] [TIMEOUT seconds])
# The kernel sources are the shared objects above: a test's own compile
# options and include directories reach its SOURCES, not them (use
# orvek_add_kernel_sources for a kernel source that needs its own).
function(orvek_host_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;KERNEL_SOURCES;LIBS" ${ARGN})
  set(target host_${T_NAME})
  orvek_kernel_objects(host kobjs ${T_KERNEL_SOURCES})
  add_executable(${target} ${T_SOURCES} ${kobjs})
  target_link_libraries(${target} PRIVATE orvek_host_support ${T_LIBS})
  add_test(NAME host_${T_NAME} COMMAND ${target})
  # The time-out catches a hang, not slowness: a loaded CI machine runs a
  # test several times slower than an idle one, so none is below 300 s.
  if(NOT T_TIMEOUT OR T_TIMEOUT LESS 300)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(host_${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS host
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

file(GLOB _host_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*)
foreach(d IN LISTS _host_dirs)
  if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
    get_filename_component(n ${d} NAME)
    add_subdirectory(${d} ${CMAKE_BINARY_DIR}/tests/host/${n})
  endif()
endforeach()
include(${CMAKE_SOURCE_DIR}/cmake/Checks.cmake)
