# Benchmarks: kernel sources built for the host with optimisation and no
# sanitizers, printing figures. Built by `make build`, never run by ctest.

find_package(benchmark QUIET)

set(BENCH_CXX_FLAGS -std=gnu++20 -O2 -g -DORVEK_HOST_TEST -Wall -Wextra -Wno-missing-field-initializers)
add_library(orvek_bench_support STATIC ${HOST_SUPPORT_SOURCES})
target_include_directories(orvek_bench_support PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/arch/x86/include ${CMAKE_SOURCE_DIR}/tests/host/support)
target_compile_options(orvek_bench_support PUBLIC ${BENCH_CXX_FLAGS})
target_link_libraries(orvek_bench_support PUBLIC Threads::Threads)
orvek_kernel_config(bench ${BENCH_CXX_FLAGS})

# orvek_bench(NAME n SOURCES files KERNEL_SOURCES repo-relative [LIBS libs])
function(orvek_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;KERNEL_SOURCES;LIBS" ${ARGN})
  orvek_kernel_objects(bench kobjs ${B_KERNEL_SOURCES})
  add_executable(bench_${B_NAME} ${B_SOURCES} ${kobjs})
  target_link_libraries(bench_${B_NAME} PRIVATE orvek_bench_support ${B_LIBS})
  if(TARGET benchmark::benchmark)
    target_link_libraries(bench_${B_NAME} PRIVATE benchmark::benchmark)
  endif()
endfunction()

file(GLOB _bench_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*)
foreach(d IN LISTS _bench_dirs)
  if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
    get_filename_component(n ${d} NAME)
    add_subdirectory(${d} ${CMAKE_BINARY_DIR}/bench/${n})
  endif()
endforeach()
