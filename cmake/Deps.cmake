# Third-party decoders built for the kernel: zlib (inflate), liblzma (the
# .xz stream decoder), lz4 (block decoder) and zstd (decoder), each from
# its Debian source package, compiled with the kernel's code model and no
# vector registers, red zone, stack protector or constructors. Their
# sources are fetched at configure time into build/deps/ (tools/fetch-deps)
# and never committed. Host tests link Debian's ordinary -dev packages
# instead.
#
# Include after Kernel.cmake: the decompressor front ends in the pending
# archive get the libraries' headers here, and the link check runs against
# the built image.

include_guard(GLOBAL)

set(ORVEK_DEPS_DIR ${CMAKE_BINARY_DIR}/deps)
set(ORVEK_DEPS_PACKAGES zlib xz-utils lz4 libzstd)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/fetch-deps)
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/tools/fetch-deps ${ORVEK_DEPS_DIR} ${ORVEK_DEPS_PACKAGES}
  RESULT_VARIABLE _fetch_rc)
if(NOT _fetch_rc EQUAL 0)
  message(FATAL_ERROR "fetching the dependencies' Debian sources failed")
endif()

execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE _cc_include OUTPUT_STRIP_TRAILING_WHITESPACE)

set(DEPS_STUB_DIR ${CMAKE_SOURCE_DIR}/tools/deps-stub)
set(DEPS_C_FLAGS
  -std=gnu11 -O2 -g -ffreestanding -nostdinc
  "SHELL:-isystem ${DEPS_STUB_DIR}" "SHELL:-isystem ${_cc_include}" -I${CMAKE_SOURCE_DIR}/include
  -D_LIBC_LIMITS_H_ -DNDEBUG
  -mcmodel=kernel -mno-red-zone -mgeneral-regs-only -fno-pic -fno-stack-protector
  -ffunction-sections -fdata-sections -fno-common -fno-strict-aliasing
  -fno-omit-frame-pointer -fno-asynchronous-unwind-tables
  -w)

# orvek_dep_library(name DIR source-root SOURCES ... [DEFINES ...] [INCLUDES ...])
function(orvek_dep_library name)
  cmake_parse_arguments(D "" "DIR" "SOURCES;DEFINES;INCLUDES" ${ARGN})
  set(src "")
  foreach(s IN LISTS D_SOURCES)
    list(APPEND src ${D_DIR}/${s})
  endforeach()
  add_library(${name} STATIC ${src})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE ${DEPS_C_FLAGS})
  target_compile_definitions(${name} PRIVATE ${D_DEFINES})
  target_include_directories(${name} PRIVATE ${D_INCLUDES})
endfunction()

set(DEP_ZLIB_DIR ${ORVEK_DEPS_DIR}/zlib)
orvek_dep_library(dep_zlib DIR ${DEP_ZLIB_DIR}
  SOURCES adler32.c crc32.c inffast.c inflate.c inftrees.c zutil.c
  DEFINES Z_SOLO
  INCLUDES ${DEP_ZLIB_DIR})

set(DEP_XZ_DIR ${ORVEK_DEPS_DIR}/xz-utils/src)
set(DEP_LZMA_INCLUDES
  ${DEPS_STUB_DIR}/liblzma ${DEP_XZ_DIR}/common ${DEP_XZ_DIR}/liblzma/api
  ${DEP_XZ_DIR}/liblzma/common ${DEP_XZ_DIR}/liblzma/check ${DEP_XZ_DIR}/liblzma/lz
  ${DEP_XZ_DIR}/liblzma/lzma ${DEP_XZ_DIR}/liblzma/rangecoder ${DEP_XZ_DIR}/liblzma/simple
  ${DEP_XZ_DIR}/liblzma/delta)
orvek_dep_library(dep_lzma DIR ${DEP_XZ_DIR}/liblzma
  SOURCES
    common/common.c common/block_decoder.c common/block_header_decoder.c
    common/block_util.c common/filter_common.c common/filter_decoder.c
    common/filter_flags_decoder.c common/index_hash.c common/stream_decoder.c
    common/stream_buffer_decoder.c common/stream_flags_common.c
    common/stream_flags_decoder.c common/vli_decoder.c common/vli_size.c
    check/check.c check/crc32_fast.c check/crc32_table.c check/crc64_fast.c
    check/crc64_table.c
    lz/lz_decoder.c lzma/lzma_decoder.c lzma/lzma2_decoder.c
    simple/simple_coder.c simple/simple_decoder.c simple/x86.c
  DEFINES HAVE_CONFIG_H LZMA_API_STATIC
  INCLUDES ${DEP_LZMA_INCLUDES})

set(DEP_LZ4_DIR ${ORVEK_DEPS_DIR}/lz4/lib)
orvek_dep_library(dep_lz4 DIR ${DEP_LZ4_DIR}
  SOURCES lz4.c
  INCLUDES ${DEP_LZ4_DIR})
target_compile_options(dep_lz4 PRIVATE "SHELL:-include ${DEPS_STUB_DIR}/lz4_config.h")

set(DEP_ZSTD_DIR ${ORVEK_DEPS_DIR}/libzstd/lib)
set(DEP_ZSTD_DEFINES ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_TRACE=0 ZSTD_NO_INTRINSICS
  DYNAMIC_BMI2=0 ZSTD_STATIC_LINKING_ONLY XXH_NAMESPACE=ZSTD_)
orvek_dep_library(dep_zstd DIR ${DEP_ZSTD_DIR}
  SOURCES
    common/debug.c common/entropy_common.c common/error_private.c
    common/fse_decompress.c common/xxhash.c common/zstd_common.c
    decompress/huf_decompress.c decompress/zstd_ddict.c
    decompress/zstd_decompress.c decompress/zstd_decompress_block.c
  DEFINES ${DEP_ZSTD_DEFINES}
  INCLUDES ${DEP_ZSTD_DIR} ${DEP_ZSTD_DIR}/common)

# The front ends: kernel C++ that includes the libraries' public headers.
set(DEPS_FRONT_ENDS
  lib/decompress_inflate.cpp lib/decompress_unxz.cpp lib/decompress_unlz4.cpp
  lib/decompress_unzstd.cpp)
set(_fe_includes ${DEP_ZLIB_DIR} ${DEP_XZ_DIR}/liblzma/api ${DEP_LZ4_DIR} ${DEP_ZSTD_DIR})
set(_fe_defines Z_SOLO LZMA_API_STATIC LZMA_MANUAL_HEADERS)
set_source_files_properties(${DEPS_FRONT_ENDS} PROPERTIES
  INCLUDE_DIRECTORIES "${_fe_includes}" COMPILE_DEFINITIONS "${_fe_defines}")

# Link check: every decompressor with the four libraries, linked with the
# kernel's flags against the image's own symbols. A symbol that neither
# the image nor the libraries define fails the link; the allocator, which
# the image does not have yet, is stood in by weak definitions. The linked
# code is then searched for vector registers, %fs-relative accesses (a
# user-space stack protector) and constructor sections.
set(DEPS_LINKCHECK_SOURCES ${DEPS_FRONT_ENDS}
  lib/decompress.cpp lib/decompress_bunzip2.cpp lib/decompress_unlzma.cpp
  lib/decompress_unlzo.cpp)
add_library(orvek_deps_linkcheck OBJECT ${DEPS_LINKCHECK_SOURCES} tools/deps-stub/linkcheck.cpp)
orvek_kernel_compile_options(orvek_deps_linkcheck ${KERNEL_CXX_FLAGS})
target_include_directories(orvek_deps_linkcheck PRIVATE ${_fe_includes})
target_compile_definitions(orvek_deps_linkcheck PRIVATE ${_fe_defines})

set(_linkcheck_out ${CMAKE_BINARY_DIR}/deps/linkcheck.elf)
add_custom_command(OUTPUT ${_linkcheck_out}
  COMMAND ${CMAKE_CXX_COMPILER} -nostdlib -static -no-pie -mcmodel=kernel
          -Wl,--just-symbols=$<TARGET_FILE:vmorvek> -Wl,-e,decompress_method
          -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments
          -o ${_linkcheck_out} $<TARGET_OBJECTS:orvek_deps_linkcheck>
          $<TARGET_FILE:dep_zlib> $<TARGET_FILE:dep_lzma> $<TARGET_FILE:dep_lz4> $<TARGET_FILE:dep_zstd>
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check-deps ${_linkcheck_out}
  DEPENDS vmorvek orvek_deps_linkcheck dep_zlib dep_lzma dep_lz4 dep_zstd
          $<TARGET_FILE:vmorvek> $<TARGET_OBJECTS:orvek_deps_linkcheck>
          $<TARGET_FILE:dep_zlib> $<TARGET_FILE:dep_lzma> $<TARGET_FILE:dep_lz4> $<TARGET_FILE:dep_zstd>
          ${CMAKE_SOURCE_DIR}/tools/check-deps
  COMMAND_EXPAND_LISTS
  COMMENT "Link-checking the decompressors and their libraries against the kernel")
add_custom_target(deps_linkcheck ALL DEPENDS ${_linkcheck_out})
