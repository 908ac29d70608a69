# Boot tests: QEMU runs of the image checked on their serial log.

set(BOOT_CONSOLE "loglevel=7 earlyprintk=serial,ttyS0,115200")

# orvek_boot_test(NAME n [APPEND text] [OWN_CONSOLE] [ARGS boot-test options...])
# OWN_CONSOLE: the appended text chooses the console instead of ttyS0.
function(orvek_boot_test)
  cmake_parse_arguments(B "OWN_CONSOLE" "NAME;APPEND" "ARGS" ${ARGN})
  set(console "${BOOT_CONSOLE} ")
  if(B_OWN_CONSOLE)
    set(console "")
  endif()
  add_test(NAME boot_${B_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/boot-test --kernel $<TARGET_FILE:vmorvek>
            --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
            --log ${CMAKE_BINARY_DIR}/logs/boot_${B_NAME}.log
            --append "${console}${B_APPEND}" ${B_ARGS})
  set_tests_properties(boot_${B_NAME} PROPERTIES TIMEOUT 300 LABELS boot)
endfunction()

set(_cmdline_probe "${BOOT_CONSOLE} orvek.probe=1 ktest=boot_smoke")
orvek_boot_test(NAME default APPEND "orvek.probe=1 ktest=boot_smoke" ARGS
  --expect "Orvek version "
  --expect "Command line: ${_cmdline_probe}\r?$"
  --expect "printk: bootconsole \\[earlyser0\\] enabled"
  --expect "NX \\(Execute Disable\\) protection: active"
  --expect "TAP version 14"
  --expect "^ok 1 - boot_smoke"
  --expect-once "Orvek version "
  --reject "PANIC: early exception")

orvek_boot_test(NAME no_nx ARGS --cpu qemu64,-nx
  --expect "Notice: NX \\(Execute Disable\\) protection missing in CPU!"
  --reject "protection: active" --reject "PANIC")

orvek_boot_test(NAME mem_128m ARGS --memory 128M --expect-once "Orvek version " --reject "PANIC")
orvek_boot_test(NAME mem_4g ARGS --memory 4G --expect-once "Orvek version " --reject "PANIC")

# The image itself without a RAM disk: the loader's module list is empty.
add_test(NAME boot_no_initrd
  COMMAND ${CMAKE_SOURCE_DIR}/tools/boot-test --kernel $<TARGET_FILE:vmorvek>
          --log ${CMAKE_BINARY_DIR}/logs/boot_no_initrd.log --append "${BOOT_CONSOLE}"
          --expect-once "Orvek version " --reject "PANIC")
set_tests_properties(boot_no_initrd PROPERTIES TIMEOUT 300 LABELS boot)

# An early console on a PCI 16550 (QEMU's pci-serial in slot 5): the log
# must reach that port's own output file.
orvek_boot_test(NAME pciserial OWN_CONSOLE APPEND "loglevel=7 earlyprintk=pciserial,00:05.0,115200"
  ARGS --qemu-arg "-serial null -chardev file,id=pcs,path=${CMAKE_BINARY_DIR}/logs/pciserial.out"
       --qemu-arg "-device pci-serial,chardev=pcs,addr=05.0"
       --serial-file ${CMAKE_BINARY_DIR}/logs/pciserial.out
       --expect "printk: bootconsole \\[earlyser0\\] enabled"
       --expect-once "Orvek version ")

# A read through a null pointer during early boot must stop with the early
# exception report instead of a silent reset.
orvek_boot_test(NAME null_deref APPEND "ktest=early_fault" ARGS --panic
  --expect "PANIC: early exception 0x0e IP 10:ffffffff8" --expect "cr2 0x0\r?$")

# A warning site in the booted kernel: the report carries the cut-here
# marker, the site, the identification line and a call trace of kernel
# text addresses, and execution goes on; the image's build ID is read
# from its notes as readelf reads it.
orvek_boot_test(NAME warn_report APPEND "ktest=lib_bug" ARGS
  --expect "------------\\[ cut here \\]------------"
  --expect "WARNING: CPU: 0 PID: 0 at tests/kernel/lib_bug.cpp:[0-9]+ "
  --expect "CPU: 0 PID: 0 Comm: swapper/0 Not tainted "
  --expect "RIP: 0010:"
  --expect "Call Trace:"
  --expect "^ (\\? )?[^ ]*(0x)?ffffffff8[0-9a-f]+"
  --expect "---\\[ end trace 0000000000000000 \\]---"
  --expect "^ok 1 - lib_bug"
  --expect-build-id
  --reject "PANIC")

# CPU-count options: an "nr_cpus" value not below nr_cpu_ids is ignored and
# the lock suite (which checks nr_cpu_ids) still passes.
orvek_boot_test(NAME nr_cpus_ignored APPEND "nr_cpus=9000 ktest=locking" ARGS
  --expect "^ok 1 - locking" --reject "PANIC")

# A BUG site in the booted kernel: the oops header with the counter, the
# register dump with code bytes and a call trace, then the task's end.
orvek_boot_test(NAME bug_oops APPEND "ktest=x86_oops" ARGS --panic
  --expect "kernel BUG at tests/kernel/x86_oops.cpp:[0-9]+!"
  --expect "invalid opcode: 0000 \\[#1\\] PREEMPT SMP NOPTI"
  --expect "RIP: 0010:"
  --expect "Code: .*<0f> 0b"
  --expect "Call Trace:"
  --expect "Fatal exception: task swapper/0 ended by signal 11")

# FPU discovery: XSAVE features and layout on the reference processor,
# FXSAVE only on one without XSAVE; both forms of the paranoid entry's GS
# handling boot.
orvek_boot_test(NAME fpu_xsave APPEND "ktest=boot_smoke" ARGS
  --expect "x86/fpu: Supporting XSAVE feature 0x001: 'x87 floating point registers'"
  --expect "x86/fpu: Supporting XSAVE feature 0x002: 'SSE registers'"
  --expect "x86/fpu: Enabled xstate features 0x[0-9a-f]+, context size is [0-9]+ bytes, using '(standard|compacted)' format."
  --reject "XSAVE consistency problem")
orvek_boot_test(NAME fpu_fxsave APPEND "ktest=boot_smoke" ARGS --cpu qemu64
  --expect-once "x86/fpu: x87 FPU will use FXSAVE"
  --reject "Supporting XSAVE feature")
orvek_boot_test(NAME entry_no_fsgsbase APPEND "ktest=x86_traps,x86_user" ARGS --cpu max,-fsgsbase
  --expect "ok [0-9]+ - x86_traps" --expect "ok [0-9]+ - x86_user" --reject "not ok")
orvek_boot_test(NAME fpu_fxsave_suite APPEND "ktest=x86_fpu" ARGS --cpu qemu64
  --expect "ok [0-9]+ - x86_fpu" --reject "not ok")
# The entry paths with four processors present (one running).
orvek_boot_test(NAME entry_smp4 APPEND "ktest=x86_traps,x86_user,x86_fpu,x86_switch" ARGS --qemu-arg "-smp 4"
  --expect "ok [0-9]+ - x86_fpu" --expect "ok [0-9]+ - x86_switch" --expect "ok [0-9]+ - x86_traps"
  --expect "ok [0-9]+ - x86_user" --reject "not ok")
