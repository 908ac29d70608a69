# Source checks run by every build.
#
# check-decls: no kernel .cpp declares a C-linkage function it does not
# define; such declarations live in the service's header (the linker
# checks no types across C linkage). The self-test shows that a planted
# local declaration is rejected.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_decl_dirs arch block crypto drivers fs init io_uring ipc kernel lib mm net security tests/kernel)
set(_decl_globs "")
foreach(d IN LISTS _decl_dirs)
  list(APPEND _decl_globs ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
endforeach()
file(GLOB_RECURSE ORVEK_DECL_CHECKED_SOURCES CONFIGURE_DEPENDS ${_decl_globs})
set(_decl_stamp ${CMAKE_BINARY_DIR}/check-decls.stamp)
add_custom_command(OUTPUT ${_decl_stamp}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check-decls ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${_decl_stamp}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/check-decls ${CMAKE_SOURCE_DIR}/tools/check-decls.allow
    ${ORVEK_DECL_CHECKED_SOURCES}
  COMMENT "Checking for local declarations of other files' functions" VERBATIM)
add_custom_target(check_decls ALL DEPENDS ${_decl_stamp})

add_test(NAME check_decls COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check-decls ${CMAKE_SOURCE_DIR})
add_test(NAME check_decls_self_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check-decls --self-test)
set_tests_properties(check_decls check_decls_self_test PROPERTIES LABELS check)
