# Compiler flags for code that runs inside the kernel.

# libstdc++'s header-only parts and the compiler's own headers are the only
# system headers the kernel sees; find their directories from the driver.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v -
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE _cxx_v)
string(REGEX MATCH "#include <[.][.][.]> search starts here:\n(.*)End of search list" _m "${_cxx_v}")
string(REPLACE "\n" ";" _dirs "${CMAKE_MATCH_1}")
set(KERNEL_SYSTEM_INCLUDES "")
foreach(d IN LISTS _dirs)
  string(STRIP "${d}" d)
  if(d MATCHES "c\\+\\+" OR d MATCHES "/gcc/")
    list(APPEND KERNEL_SYSTEM_INCLUDES "${d}")
  endif()
endforeach()

set(KERNEL_INCLUDE_FLAGS -nostdinc -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include "SHELL:-isystem ${CMAKE_SOURCE_DIR}/include/stub")
foreach(d IN LISTS KERNEL_SYSTEM_INCLUDES)
  list(APPEND KERNEL_INCLUDE_FLAGS "SHELL:-isystem ${d}")
endforeach()

set(KERNEL_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -nostdlib -mno-red-zone -mgeneral-regs-only -fno-strict-aliasing
  -fno-omit-frame-pointer -fno-asynchronous-unwind-tables -O2 -g
  -D__KERNEL__ -D_GLIBCXX_ATOMIC_WAIT_H -D_LIBC_LIMITS_H_
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -Wall -Wextra -Wno-missing-field-initializers)
if(ORVEK_WERROR)
  list(APPEND KERNEL_COMMON_FLAGS -Werror)
endif()

# Code running at its link address in the kernel-text mapping.
set(KERNEL_CXX_FLAGS -std=gnu++20 ${KERNEL_COMMON_FLAGS} -mcmodel=kernel -fno-pic
  -fstack-protector-strong -mstack-protector-guard=tls
  -mstack-protector-guard-reg=gs -mstack-protector-guard-offset=40
  ${KERNEL_INCLUDE_FLAGS})

# Code that runs at physical addresses before the switch to the kernel's
# virtual addresses: position-independent, no jump tables, no canary.
set(KERNEL_PI_CXX_FLAGS -std=gnu++20 ${KERNEL_COMMON_FLAGS} -fpie -mcmodel=small
  -fvisibility=hidden -fno-jump-tables -fno-stack-protector
  ${KERNEL_INCLUDE_FLAGS})

set(KERNEL_ASM_FLAGS -D__ASSEMBLY__ -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/x86/include -g)
