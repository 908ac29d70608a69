# Fuzz targets: libFuzzer executables built with clang++ (the project's C++
# compiler is g++, which has no libFuzzer), with ASan and UBSan. Each one is
# run by ctest for a bounded number of inputs from a fixed seed, so a run is
# reproducible and finishes in seconds.
#
# orvek_fuzz_test(NAME n SOURCES fuzz files (relative to the calling
#                 directory) KERNEL_SOURCES repo-relative kernel sources
#                 [RUNS n] [SEED n] [TIMEOUT seconds] [ARGS extra libFuzzer options])
#
# The kernel sources are compiled as in the host tests: -DORVEK_HOST_TEST
# and -include tests/host/support/kernel_names.h. The fuzz sources are not
# given kernel_names.h (include it yourself after the system headers). The
# host stand-in (tests/host/support/*.cpp: printk capture, kmalloc with
# failure injection, locks, RCU) is linked into every fuzz target. The
# executable is fuzz_<n> in the build tree; the test is fuzz_<n>, label fuzz.
# RUNS defaults to 20000, SEED to 1; -max_len=4096 is passed unless ARGS
# gives its own. Without clang++ the targets are skipped with a message.
#
# The runs go without address-space randomisation (setarch -R): the
# fuzzer's comparison tracing records the addresses the code compares
# (stack buffers in the formatter, for one) and feeds them back as input
# bytes, so with randomisation two runs of the same seed explore different
# inputs and a fault one run finds may not come back.

find_program(ORVEK_CLANGXX NAMES clang++ clang++-14)
find_program(ORVEK_SETARCH setarch)
set(FUZZ_LAUNCH "")
if(ORVEK_SETARCH)
  execute_process(COMMAND ${ORVEK_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R true
    RESULT_VARIABLE _setarch_rc OUTPUT_QUIET ERROR_QUIET)
  if(_setarch_rc EQUAL 0)
    set(FUZZ_LAUNCH ${ORVEK_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
  endif()
endif()

set(FUZZ_SANITIZE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(FUZZ_CXX_FLAGS -std=gnu++20 -g -O1 -DORVEK_HOST_TEST -Wall -Wextra -Wno-missing-field-initializers
  -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include -I${CMAKE_SOURCE_DIR}/tests/host/support)
file(GLOB FUZZ_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/support/*.cpp)
add_custom_target(fuzz ALL)

function(orvek_fuzz_test)
  cmake_parse_arguments(F "" "NAME;RUNS;SEED;TIMEOUT" "SOURCES;KERNEL_SOURCES;ARGS" ${ARGN})
  if(NOT ORVEK_CLANGXX)
    message(STATUS "fuzz_${F_NAME}: clang++ not found, fuzz target skipped")
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  if(NOT F_SEED)
    set(F_SEED 1)
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 300)
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${F_NAME}.objs)
  set(objs "")
  set(i 0)
  # Fuzz sources: sanitizer plus fuzzer instrumentation.
  foreach(s IN LISTS F_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${s} NAME_WE)
    set(o ${objdir}/${i}_${stem}.o)
    add_custom_command(OUTPUT ${o}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${ORVEK_CLANGXX} ${FUZZ_CXX_FLAGS} ${FUZZ_SANITIZE} -MD -MF ${o}.d -c ${abs} -o ${o}
      DEPENDS ${abs} DEPFILE ${o}.d
      COMMENT "fuzz_${F_NAME}: ${s}" VERBATIM)
    list(APPEND objs ${o})
    math(EXPR i "${i} + 1")
  endforeach()
  # Kernel sources and the host stand-in: same instrumentation; kernel
  # sources see the renames of names they share with the C library.
  foreach(s IN LISTS F_KERNEL_SOURCES FUZZ_SUPPORT_SOURCES)
    if(IS_ABSOLUTE ${s})
      set(abs ${s})
      set(extra "")
    else()
      set(abs ${CMAKE_SOURCE_DIR}/${s})
      set(extra -include ${CMAKE_SOURCE_DIR}/tests/host/support/kernel_names.h)
    endif()
    get_filename_component(stem ${s} NAME_WE)
    set(o ${objdir}/${i}_${stem}.o)
    add_custom_command(OUTPUT ${o}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${ORVEK_CLANGXX} ${FUZZ_CXX_FLAGS} ${extra} ${FUZZ_SANITIZE} -MD -MF ${o}.d -c ${abs} -o ${o}
      DEPENDS ${abs} DEPFILE ${o}.d
      COMMENT "fuzz_${F_NAME}: ${s}" VERBATIM)
    list(APPEND objs ${o})
    math(EXPR i "${i} + 1")
  endforeach()
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${F_NAME})
  add_custom_command(OUTPUT ${exe}
    COMMAND ${ORVEK_CLANGXX} ${FUZZ_SANITIZE} ${objs} -pthread -o ${exe}
    DEPENDS ${objs}
    COMMENT "Linking fuzz_${F_NAME}" VERBATIM)
  add_custom_target(fuzz_${F_NAME}_build DEPENDS ${exe})
  add_dependencies(fuzz fuzz_${F_NAME}_build)
  if(NOT F_ARGS MATCHES "-max_len=")
    list(APPEND F_ARGS -max_len=4096)
  endif()
  add_test(NAME fuzz_${F_NAME} COMMAND ${FUZZ_LAUNCH} ${exe} -runs=${F_RUNS} -seed=${F_SEED} ${F_ARGS} -print_final_stats=1)
  set_tests_properties(fuzz_${F_NAME} PROPERTIES TIMEOUT ${F_TIMEOUT} LABELS fuzz
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

file(GLOB _fuzz_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*)
foreach(d IN LISTS _fuzz_dirs)
  if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
    get_filename_component(n ${d} NAME)
    add_subdirectory(${d} ${CMAKE_BINARY_DIR}/tests/fuzz/${n})
  endif()
endforeach()
