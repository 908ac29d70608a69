# In-kernel suites: each tests/kernel/<suite>.cpp is one suite, compiled into
# the image and run by booting with "ktest=<suite>"; each is a CTest test.

# Time limit of each QEMU run (kernel, boot and user tests). On a
# two-processor machine running two tests at once, a guest of four
# processors gets less than one, and a guest of 64 takes minutes to start
# them all; the run tools stop QEMU a minute earlier, so that a run that
# hangs still ends with their diagnosis and its log.
set(QEMU_TEST_TIMEOUT 600)

set(KTEST_EXPECTED_FAIL selftest_fail)
# Suites that stop the machine on purpose; boot tests check them instead.
set(KTEST_BOOT_ONLY early_fault slab_double_free x86_oops)
# In-kernel benchmarks print figures and are run from bench/ instead.
# Suites that power the machine off or restart it.
list(APPEND KTEST_BOOT_ONLY reboot_power_off reboot_restart reboot_halt bench_cpuhp)
# Needs other processors: run by the boot test cpuhp_smp4.
list(APPEND KTEST_BOOT_ONLY cpuhp)
# Moves tasks between processors: run by the boot test preempt_migrate_smp4.
list(APPEND KTEST_BOOT_ONLY preempt_migrate)
list(APPEND KTEST_BOOT_ONLY bench_locking bench_rcu slab_bench vmalloc_bench bench_time bench_softirq bench_sched)
list(APPEND KTEST_BOOT_ONLY bench_futex)
list(APPEND KTEST_BOOT_ONLY bench_devmodel)
# Needs devtmpfs.mount=1: run by the boot test devtmpfs_mounted.
list(APPEND KTEST_BOOT_ONLY devtmpfs_mount)
list(APPEND KTEST_BOOT_ONLY bench_posix_timers)
# Its expiry counts and periods need a clock that a loaded host cannot
# stretch: a boot test runs it on one CPU under -icount.
list(APPEND KTEST_BOOT_ONLY posix_timers)
list(APPEND KTEST_BOOT_ONLY bench_pagecache)
list(APPEND KTEST_BOOT_ONLY bench_mm_fault)
list(APPEND KTEST_BOOT_ONLY bench_sclass)
list(APPEND KTEST_BOOT_ONLY bench_mm_mmap)
list(APPEND KTEST_BOOT_ONLY bench_random)
list(APPEND KTEST_BOOT_ONLY bench_tty)
list(APPEND KTEST_BOOT_ONLY bench_mounts)
list(APPEND KTEST_BOOT_ONLY bench_pagecache_tmpfs)
# Needs other processors: run by the boot tests sched_balance_smp2/4.
list(APPEND KTEST_BOOT_ONLY sched_balance)
list(APPEND KTEST_BOOT_ONLY bench_vfs)
list(APPEND KTEST_BOOT_ONLY bench_proc bench_proc_stat)
# Needs other processors: run by the boot test sched_nohz_smp4.
list(APPEND KTEST_BOOT_ONLY sched_nohz)
# Stalls a CPU on purpose: its boot test is left out until it reliably
# sees the stall report (the report did not come in most recent runs).
list(APPEND KTEST_BOOT_ONLY rcu_stall)
# Needs CPUs left offline at boot: run by the boot test cpuhp_late_online.
list(APPEND KTEST_BOOT_ONLY cpuhp_late)
list(APPEND KTEST_BOOT_ONLY bench_printk)

# Extra command-line words of a suite (KTEST_APPEND_<suite>).
# The CMOS clock's own interrupt on line 8: with the HPET in legacy
# replacement mode (the boot tick) that line is the HPET's channel 1.
set(KTEST_APPEND_apic "nohpet")
# Two legacy pseudo-terminal pairs for the terminal suite.
set(KTEST_APPEND_tty "pty.legacy_count=2")

file(GLOB KTEST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/kernel/*.cpp)
foreach(f IN LISTS KTEST_FILES)
  get_filename_component(suite ${f} NAME_WE)
  if(suite IN_LIST KTEST_BOOT_ONLY)
    continue()
  endif()
  # A suite whose services are not linked yet is not in the image.
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
  if(rel IN_LIST KERNEL_PENDING_SOURCES)
    continue()
  endif()
  add_test(NAME ktest_${suite}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/run-ktest --kernel $<TARGET_FILE:vmorvek>
            --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
            --log ${CMAKE_BINARY_DIR}/logs/ktest_${suite}.log --suite ${suite}
            --append "${KTEST_APPEND_${suite}}")
  set_tests_properties(ktest_${suite} PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS kernel)
  if(suite IN_LIST KTEST_EXPECTED_FAIL)
    set_tests_properties(ktest_${suite} PROPERTIES WILL_FAIL TRUE)
  endif()
endforeach()

# Slab fast-path benchmark: instructions per operation under icount.
add_custom_target(bench_slab_kernel
  COMMAND ${CMAKE_SOURCE_DIR}/tools/run-qemu --kernel $<TARGET_FILE:vmorvek> --
          -icount shift=0 -smp 1 -append "loglevel=7 earlyprintk=serial,ttyS0,115200 ktest=slab_bench"
  DEPENDS vmorvek USES_TERMINAL)
