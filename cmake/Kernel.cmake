# The kernel image vmorvek and the side archive of code whose lower services
# do not exist yet.

set(KERNEL_SOURCE_DIRS arch/x86 init kernel lib mm tests/kernel fs drivers security net block)
set(_globs "")
foreach(d IN LISTS KERNEL_SOURCE_DIRS)
  list(APPEND _globs ${d}/*.cpp ${d}/*.S)
endforeach()
file(GLOB_RECURSE KERNEL_ALL_SOURCES RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${_globs})

# Lists of repository-relative paths, one per line; '#' starts a comment.
function(orvek_read_list file out)
  set(result "")
  if(EXISTS ${file})
    file(STRINGS ${file} lines)
    foreach(l IN LISTS lines)
      string(REGEX REPLACE "#.*" "" l "${l}")
      string(STRIP "${l}" l)
      if(l AND EXISTS ${CMAKE_SOURCE_DIR}/${l})
        list(APPEND result ${l})
      elseif(l)
        message(WARNING "${file}: ${l} does not exist")
      endif()
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/cmake/pending-sources.txt ${CMAKE_SOURCE_DIR}/cmake/physical-sources.txt)
orvek_read_list(${CMAKE_SOURCE_DIR}/cmake/pending-sources.txt KERNEL_PENDING_SOURCES)
orvek_read_list(${CMAKE_SOURCE_DIR}/cmake/physical-sources.txt KERNEL_PI_SOURCES)

set(KERNEL_IMAGE_SOURCES ${KERNEL_ALL_SOURCES})
foreach(s IN LISTS KERNEL_PENDING_SOURCES KERNEL_PI_SOURCES)
  list(REMOVE_ITEM KERNEL_IMAGE_SOURCES ${s})
endforeach()

function(orvek_kernel_compile_options target)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${ARGN}>"
    "$<$<COMPILE_LANGUAGE:ASM>:${KERNEL_ASM_FLAGS}>")
endfunction()

# Objects that run at physical addresses: their own flags, and a check that
# they carry only PC-relative relocations.
add_library(orvek_pi OBJECT ${KERNEL_PI_SOURCES})
orvek_kernel_compile_options(orvek_pi ${KERNEL_PI_CXX_FLAGS})
add_custom_target(check_pi_relocs ALL
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check-pi-relocs $<TARGET_OBJECTS:orvek_pi>
  COMMAND_EXPAND_LISTS
  DEPENDS orvek_pi
  COMMENT "Checking that early code has only PC-relative relocations")

# Code compiled with the kernel's flags but not linked into the image until
# the services it calls exist.
if(KERNEL_PENDING_SOURCES)
  add_library(orvek_pending STATIC ${KERNEL_PENDING_SOURCES})
  orvek_kernel_compile_options(orvek_pending ${KERNEL_CXX_FLAGS})
endif()

set(KERNEL_LDS ${CMAKE_SOURCE_DIR}/arch/x86/kernel/vmorvek.lds)

# The image carries a table of its own symbols, generated from the symbol
# list of a previous link. Entry lengths and token choice depend only on the
# names, so the table of a first link (made from a link with an empty table)
# already has its final size: the link after it places every symbol where
# the final link does, and its table is the final one. The last step checks
# that the final image's table describes the final image.
add_library(orvek_kernel_objs OBJECT ${KERNEL_IMAGE_SOURCES})
orvek_kernel_compile_options(orvek_kernel_objs ${KERNEL_CXX_FLAGS})
add_dependencies(orvek_kernel_objs check_pi_relocs)

add_executable(orvek_kallsyms tools/kallsyms/kallsyms.cpp)
target_compile_options(orvek_kallsyms PRIVATE -O2 -Wall -Wextra)

set(KSYM_DIR ${CMAKE_BINARY_DIR}/kallsyms)
file(MAKE_DIRECTORY ${KSYM_DIR})
add_custom_command(OUTPUT ${KSYM_DIR}/table0.S
  COMMAND orvek_kallsyms /dev/null ${KSYM_DIR}/table0.S
  DEPENDS orvek_kallsyms
  COMMENT "Generating the empty symbol table")

function(orvek_kernel_link target table)
  add_executable(${target} $<TARGET_OBJECTS:orvek_kernel_objs> $<TARGET_OBJECTS:orvek_pi> ${table})
  orvek_kernel_compile_options(${target} ${KERNEL_CXX_FLAGS})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${KERNEL_LDS} LINKER_LANGUAGE CXX)
  target_link_options(${target} PRIVATE
    -nostdlib -static -no-pie -Wl,-T,${KERNEL_LDS} -Wl,--build-id=sha1
    -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments ${ARGN})
endfunction()

# Symbol table of the image built by target <from>, into table<n>.S.
function(orvek_kallsyms_table from n)
  add_custom_command(OUTPUT ${KSYM_DIR}/table${n}.S
    COMMAND nm -n --defined-only $<TARGET_FILE:${from}> > ${KSYM_DIR}/table${n}.nm
    COMMAND orvek_kallsyms ${KSYM_DIR}/table${n}.nm ${KSYM_DIR}/table${n}.S
    DEPENDS ${from} orvek_kallsyms
    COMMENT "Generating the symbol table of ${from}")
endfunction()

orvek_kernel_link(vmorvek_stage0 ${KSYM_DIR}/table0.S)
orvek_kallsyms_table(vmorvek_stage0 1)
orvek_kernel_link(vmorvek_stage1 ${KSYM_DIR}/table1.S)
orvek_kallsyms_table(vmorvek_stage1 2)
orvek_kernel_link(vmorvek ${KSYM_DIR}/table2.S -Wl,-Map=${CMAKE_BINARY_DIR}/vmorvek.map)
add_custom_command(TARGET vmorvek POST_BUILD
  COMMAND nm -n --defined-only $<TARGET_FILE:vmorvek> > ${KSYM_DIR}/final.nm
  COMMAND orvek_kallsyms ${KSYM_DIR}/final.nm ${KSYM_DIR}/final.S
  COMMAND cmp -s ${KSYM_DIR}/table2.S ${KSYM_DIR}/final.S
    || (echo "the kernel symbol table does not describe the linked image" >&2 && false)
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check-image $<TARGET_FILE:vmorvek>
  COMMENT "Checking the kernel image")
