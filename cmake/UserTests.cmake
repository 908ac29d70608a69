# User programs: static musl binaries under tests/user, packed with busybox
# into the initramfs that every QEMU run boots with.

find_program(MUSL_GCC musl-gcc REQUIRED)
file(GLOB USER_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/user/*.c)
set(USER_BINARIES "")
foreach(src IN LISTS USER_TEST_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  set(out ${CMAKE_BINARY_DIR}/user/${name})
  # Programs named *_pie are static position-independent executables:
  # musl's self-relocating start file, no program interpreter. (musl-gcc
  # would add the interpreter and the ordinary start file.)
  if(name MATCHES "_pie$")
    set(musl_lib /usr/lib/x86_64-linux-musl)
    execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(compile gcc -nostdinc -isystem /usr/include/x86_64-linux-musl -isystem ${gcc_include}
        -nostdlib -nostartfiles -fPIE -static-pie ${musl_lib}/rcrt1.o ${musl_lib}/crti.o)
    set(link_tail -L${musl_lib} -lc -lgcc ${musl_lib}/crtn.o)
  else()
    set(compile ${MUSL_GCC} -static)
    set(link_tail "")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/user
    COMMAND ${compile} -O2 -Wall -Wextra -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/tests/user -o ${out} ${src} ${link_tail}
    DEPENDS ${src} ${CMAKE_SOURCE_DIR}/tests/user/tap.h
    COMMENT "Building user program ${name}")
  list(APPEND USER_BINARIES ${out})
endforeach()

# 32-bit programs: tests/user/elf32*.S, preprocessed, assembled and linked
# as static i386 executables (no 32-bit C library exists here). They are
# run by the 64-bit test programs, not on their own.
file(GLOB USER_ELF32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/user/elf32*.S)
foreach(src IN LISTS USER_ELF32_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  set(out ${CMAKE_BINARY_DIR}/user/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/user
    COMMAND ${CMAKE_C_COMPILER} -E -P -o ${out}.s ${src}
    COMMAND as --32 -o ${out}.o ${out}.s
    COMMAND ld -m elf_i386 -static -o ${out} ${out}.o
    DEPENDS ${src}
    COMMENT "Building 32-bit user program ${name}")
  list(APPEND USER_BINARIES ${out})
endforeach()

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/initramfs.cpio
  COMMAND ${CMAKE_SOURCE_DIR}/tools/mkinitramfs --out ${CMAKE_BINARY_DIR}/initramfs.cpio
          --init ${CMAKE_SOURCE_DIR}/tests/user/init.sh ${USER_BINARIES}
  DEPENDS ${USER_BINARIES} ${CMAKE_SOURCE_DIR}/tools/mkinitramfs ${CMAKE_SOURCE_DIR}/tests/user/init.sh
  COMMENT "Packing the initramfs")
add_custom_target(initramfs ALL DEPENDS ${CMAKE_BINARY_DIR}/initramfs.cpio)

# The archive must list busybox, the init script and every test program.
add_test(NAME initramfs_contents
  COMMAND ${CMAKE_SOURCE_DIR}/tools/mkinitramfs --check ${CMAKE_BINARY_DIR}/initramfs.cpio ${USER_BINARIES})
set_tests_properties(initramfs_contents PROPERTIES LABELS user)

# One test per program: the kernel boots the initramfs with utest=NAME, the
# init script runs that program alone, and its TAP report decides.
foreach(src IN LISTS USER_TEST_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME utest_${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/run-utest --kernel $<TARGET_FILE:vmorvek>
            --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
            --log ${CMAKE_BINARY_DIR}/logs/utest_${name}.log --name ${name})
  set_tests_properties(utest_${name} PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS user)
endforeach()

# Programs again on four processors: tty_pty (its writers race), the event
# files and epoll (wakers, expiry callbacks and signal senders run on other
# CPUs than the waiters), fpu_switch (pinned pairs share a CPU, unpinned
# processes migrate), proc_system (one cpuinfo block per CPU), ns_links
# (opens race with last closes), sched_calls (affinity masks and
# real-time policies with other CPUs online), sigio (signal senders and
# owners on other CPUs), exec_elf32 (a 32-bit child starts and makes its
# INT 0x80 calls on another CPU than its parent) and proc_more (a blocked
# thread's system call and stack read from another CPU).
foreach(name tty_pty eventfd signalfd timerfd eventfd_epoll epoll fpu_switch proc_system ns_links sched_calls sigio
        exec_elf32 proc_more)
  add_test(NAME utest_${name}_smp4
    COMMAND ${CMAKE_SOURCE_DIR}/tools/run-utest --kernel $<TARGET_FILE:vmorvek>
            --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
            --log ${CMAKE_BINARY_DIR}/logs/utest_${name}_smp4.log --name ${name} --smp 4)
  set_tests_properties(utest_${name}_smp4 PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS user)
endforeach()
# proc_more with writes through /proc/N/mem kept to the page protections.
add_test(NAME utest_proc_more_force_never
  COMMAND ${CMAKE_SOURCE_DIR}/tools/run-utest --kernel $<TARGET_FILE:vmorvek>
          --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
          --log ${CMAKE_BINARY_DIR}/logs/utest_proc_more_force_never.log --name proc_more
          --append proc_mem.force_override=never)
set_tests_properties(utest_proc_more_force_never PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS user)
# fpu_switch on a processor without XSAVE.
add_test(NAME utest_fpu_switch_fxsave
  COMMAND ${CMAKE_SOURCE_DIR}/tools/run-utest --kernel $<TARGET_FILE:vmorvek>
          --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
          --log ${CMAKE_BINARY_DIR}/logs/utest_fpu_switch_fxsave.log --name fpu_switch --cpu qemu64)
set_tests_properties(utest_fpu_switch_fxsave PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS user)
# proc_system with the test boot configuration behind the RAM disk.
add_test(NAME utest_proc_system_bootconfig
  COMMAND ${CMAKE_SOURCE_DIR}/tools/run-utest --kernel $<TARGET_FILE:vmorvek>
          --initrd ${CMAKE_BINARY_DIR}/initramfs-bootconfig.cpio
          --log ${CMAKE_BINARY_DIR}/logs/utest_proc_system_bootconfig.log --name proc_system
          --append bootconfig)
set_tests_properties(utest_proc_system_bootconfig PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS user)
# proc_system on a small machine (its meminfo against -m 128M; the other
# runs have 1G), with a host name from a "sysctl." word of the command line.
add_test(NAME utest_proc_system_128m
  COMMAND ${CMAKE_SOURCE_DIR}/tools/run-utest --kernel $<TARGET_FILE:vmorvek>
          --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
          --log ${CMAKE_BINARY_DIR}/logs/utest_proc_system_128m.log --name proc_system --memory 128M
          --append sysctl.kernel.hostname=orvek-test)
set_tests_properties(utest_proc_system_128m PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS user)
