# Boot tests: QEMU runs of the image checked on their serial log.

set(BOOT_CONSOLE "loglevel=7 earlyprintk=serial,ttyS0,115200")

# orvek_boot_test(NAME n [APPEND text] [OWN_CONSOLE] [ARGS boot-test options...])
# OWN_CONSOLE: the appended text chooses the console instead of ttyS0.
function(orvek_boot_test)
  cmake_parse_arguments(B "OWN_CONSOLE" "NAME;APPEND" "ARGS" ${ARGN})
  # Without a suite the boot ends with the first program of the initramfs,
  # whose init script powers the machine off (QEMU exits with 0).
  # (The arguments are matched as text: some hold brackets, which lists
  # of CMake do not keep intact.)
  set(end_status "")
  if(NOT B_APPEND MATCHES "ktest=" AND NOT "${B_ARGS}" MATCHES "--exit-status|--panic")
    set(end_status --exit-status 0)
  endif()
  set(console "${BOOT_CONSOLE} ")
  if(B_OWN_CONSOLE)
    set(console "")
  endif()
  add_test(NAME boot_${B_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/boot-test --kernel $<TARGET_FILE:vmorvek>
            --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
            --log ${CMAKE_BINARY_DIR}/logs/boot_${B_NAME}.log
            --append "${console}${B_APPEND}" ${end_status} ${B_ARGS})
  set_tests_properties(boot_${B_NAME} PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS boot)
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
          --log ${CMAKE_BINARY_DIR}/logs/boot_no_initrd.log --append "${BOOT_CONSOLE} ktest=boot_smoke"
          --expect-once "Orvek version " --reject "PANIC")
set_tests_properties(boot_no_initrd PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS boot)

# An early console on a PCI 16550 (QEMU's pci-serial in slot 5): the log
# must reach that port's own output file.
# The "ttyS" console takes over from the boot console once the 8250
# driver starts (COM1 is null here), so the run ends through the smoke
# suite rather than on a message in the PCI port's file.
orvek_boot_test(NAME pciserial OWN_CONSOLE APPEND "loglevel=7 earlyprintk=pciserial,00:05.0,115200 ktest=boot_smoke"
  ARGS --qemu-arg "-serial null -chardev file,id=pcs,path=${CMAKE_BINARY_DIR}/logs/pciserial.out"
       --qemu-arg "-device pci-serial,chardev=pcs,addr=05.0"
       --serial-file ${CMAKE_BINARY_DIR}/logs/pciserial.out
       --expect "printk: bootconsole \\[earlyser0\\] enabled"
       --expect-once "Orvek version ")

# A read through a null pointer must stop with the page-fault oops naming
# the address and the access instead of a silent reset; the suite runs in
# init, so the oops ends in a panic.
orvek_boot_test(NAME null_deref APPEND "ktest=early_fault" ARGS --panic
  --expect "BUG: kernel NULL pointer dereference, address: 0000000000000000"
  --expect "#PF: supervisor read access in kernel mode"
  --expect "#PF: error_code\\(0x0000\\) - not-present page"
  --expect "RIP: 0010:ktest_early_fault_null_read")

# A warning site in the booted kernel: the report carries the cut-here
# marker, the site and its function, the identification line and a call
# trace of symbols, and execution goes on; the image's build ID is read
# from its notes as readelf reads it.
orvek_boot_test(NAME warn_report APPEND "ktest=lib_bug" ARGS
  --expect "------------\\[ cut here \\]------------"
  --expect "WARNING: CPU: [0-9]+ PID: 1 at tests/kernel/lib_bug.cpp:[0-9]+ fire_warn_once\\+0x0/0x[0-9a-f]+"
  --expect "CPU: [0-9]+ PID: 1 Comm: swapper/0 Not tainted "
  --expect "RIP: 0010:fire_warn_once\\+0x0/0x[0-9a-f]+"
  --expect "Call Trace:"
  --expect "^ fire_warn_once\\+0x0/0x[0-9a-f]+"
  --expect "^ (\\? )?ktest_lib_bug_warn_once_marks_its_site\\+0x[0-9a-f]+/0x[0-9a-f]+"
  --expect "^ ktest_run_suites\\+0x[0-9a-f]+/0x[0-9a-f]+"
  --expect "---\\[ end trace 0000000000000000 \\]---"
  --expect "^ok 1 - lib_bug"
  --expect-build-id
  --reject "PANIC")

# RCU before the scheduler: its start-up messages, SRCU's sizing decision
# and the combining-tree layout printed by dump_tree.
orvek_boot_test(NAME rcu APPEND "rcutree.dump_tree=1" ARGS
  --expect "rcu: Preemptible hierarchical RCU implementation\\."
  --expect "rcu: \tRCU restricting CPUs from NR_CPUS=8192 to nr_cpu_ids=[0-9]+\\."
  --expect "rcu: \tTrampoline variant of Tasks RCU enabled\\."
  --expect "rcu: RCU calculated value of scheduler-enlistment delay is [0-9]+ jiffies\\."
  --expect "rcu: rcu_node tree layout dump"
  --expect "rcu: srcu_init: Setting srcu_struct sizes based on contention\\."
  --reject "WARNING"
  --reject "PANIC")
# rcutree.* options: callback processing moved to the rcuc kthreads, a
# grace-period kthread priority above 99 limited with an alert, and scan
# delays clamped (5000 to 1000 jiffies, 0 to 1); rcupdate.* settings that
# differ from their defaults are announced, the multiplier clamped to 10.
# The rcu suite's callbacks are invoked there too.
orvek_boot_test(NAME rcu_options APPEND "rcutree.use_softirq=0 rcutree.kthread_prio=150 rcutree.blimit=20 rcutree.jiffies_till_first_fqs=5000 rcutree.jiffies_till_next_fqs=0 rcupdate.rcu_normal_after_boot=1 rcupdate.rcu_cpu_stall_timeout=20 rcupdate.rcu_task_stall_info_mult=25 ktest=rcu" ARGS
  --expect "rcu: \tBoot-time adjustment of callback invocation limit to 20\\."
  --expect "rcu: \tBoot-time adjustment of first FQS scan delay to 1000 jiffies\\."
  --expect "rcu: \tBoot-time adjustment of subsequent FQS scan delay to 1 jiffies\\."
  --expect "rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads\\."
  --expect "rcu: \tNo expedited grace period \\(rcu_normal_after_boot\\)\\."
  --expect "rcu: \tRCU CPU stall warnings timeout set to 20 \\(rcu_cpu_stall_timeout\\)\\."
  --expect "rcu: \tTasks-RCU CPU stall info multiplier clamped to 10 \\(rcu_task_stall_info_mult\\)\\."
  --expect "rcu: sanitize_kthread_prio: Limited prio to 99 from 150"
  --expect "^ok [0-9]+ - rcu"
  --reject "not ok"
  --reject "WARNING"
  --reject "PANIC")
# The start routine: the assembled command line, the unknown words handed
# to the first program, the initcall debug output and blacklist, the
# read-only switch and the preset delay-loop value.
orvek_boot_test(NAME start_cmdline APPEND "foo=bar baz orvek.unknown=1 -- initarg" ARGS
  --expect "Kernel command line: ${BOOT_CONSOLE} foo=bar baz orvek.unknown=1 -- initarg\r?$"
  --expect "Unknown kernel command line parameters \"baz foo=bar\", will be passed to user space."
  --reject "PANIC")
orvek_boot_test(NAME start_initcalls APPEND "loglevel=8 initcall_debug initcall_blacklist=foo_init,bar_init" ARGS
  --expect "blacklisting initcall foo_init"
  --expect "blacklisting initcall bar_init"
  --expect "calling  [a-z_][a-z0-9_]*\\+0x0/0x[0-9a-f]+ @ 1"
  --expect "initcall [a-z_][a-z0-9_]*\\+0x0/0x[0-9a-f]+ returned 0 after [0-9]+ usecs"
  --reject "returned with" --reject "PANIC")
orvek_boot_test(NAME start_rodata_off APPEND "rodata=off" ARGS
  --expect "Kernel memory protection disabled."
  --expect "Run /init as init process"
  --reject "PANIC")
orvek_boot_test(NAME start_lpj APPEND "lpj=4000000" ARGS
  --expect "Calibrating delay loop \\(skipped\\) preset value\\.\\. 8000\\.00 BogoMIPS \\(lpj=4000000\\)"
  --expect-once "BogoMIPS \\(lpj="
  --reject "PANIC")
# CPU-count options: an "nr_cpus" value not below nr_cpu_ids is ignored and
# the lock suite (which checks nr_cpu_ids) still passes.
orvek_boot_test(NAME nr_cpus_ignored APPEND "nr_cpus=9000 ktest=locking" ARGS
  --expect "^ok 1 - locking" --reject "PANIC")
# The lock suite on four and eight CPUs: every lock type contended between
# CPUs, stop_machine on a mask of three CPUs, stop_two_cpus(5, 2, ...).
foreach(_lk_smp 4 8)
  orvek_boot_test(NAME locking_smp${_lk_smp} APPEND "ktest=locking" ARGS --qemu-arg "-smp ${_lk_smp}"
    --expect "smp: Brought up 1 node, ${_lk_smp} CPUs"
    --expect "^ok 1 - locking" --reject "not ok" --reject "PANIC")
endforeach()
orvek_boot_test(NAME start_bootconfig_missing APPEND "bootconfig" ARGS
  --expect "'bootconfig' found on command line, but no bootconfig found"
  --reject "PANIC")
# 33 value-less unknown words overflow the init arguments: the deferred
# panic names the 33rd once the console is up.
orvek_boot_test(NAME start_too_many_init_args APPEND "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33" ARGS --panic
  --expect "Too many boot init vars at `w33'")
# Physical memory: the firmware map as printed, the options that edit it,
# the boot memory test and the direct map built from the result.
orvek_boot_test(NAME e820_128m ARGS --memory 128M
  --expect "BIOS-provided physical RAM map:"
  --expect "BIOS-e820: \\[mem 0x0000000000100000-0x0000000007fdefff\\] usable"
  --expect "init_memory_mapping: \\[mem 0x00000000-0x07fdefff\\]"
  --reject "user-defined" --reject "PANIC" --reject "Kernel panic")
orvek_boot_test(NAME e820_4g ARGS --memory 4G
  --expect "BIOS-provided physical RAM map:"
  --expect "BIOS-e820: \\[mem 0x0000000100000000-0x000000017fffffff\\] usable"
  --expect "init_memory_mapping: \\[mem 0x00000000-0x7ffdefff\\]"
  --expect "init_memory_mapping: \\[mem 0x100000000-0x17fffffff\\]"
  --reject "PANIC" --reject "Kernel panic")
orvek_boot_test(NAME memtest APPEND "memtest=1" ARGS --memory 128M
  --expect "early_memtest: # of tests: 1"
  --expect "  0x0000000000100000 - 0x0000000001000000 pattern 0000000000000000"
  --reject "bad mem addr" --reject "PANIC" --reject "Kernel panic")
orvek_boot_test(NAME memmap_reserved APPEND "memmap=64M$0x20000000"
  ARGS --expect "user-defined physical RAM map:"
  --expect "user: \\[mem 0x0000000000100000-0x000000001fffffff\\] usable"
  --expect "user: \\[mem 0x0000000020000000-0x0000000023ffffff\\] reserved"
  --expect "user: \\[mem 0x0000000024000000-0x000000003ffdefff\\] usable"
  --reject "PANIC" --reject "Kernel panic")
orvek_boot_test(NAME mem_limit APPEND "mem=64M" ARGS --memory 128M
  --expect "user-defined physical RAM map:"
  --expect "user: \\[mem 0x0000000000100000-0x0000000003ffffff\\] usable"
  --expect "init_memory_mapping: \\[mem 0x00000000-0x03ffffff\\]"
  --reject "0x07fdefff\\] usable" --reject "PANIC" --reject "Kernel panic")
# exactmap with a single item leaves a map the sanitiser refuses.
orvek_boot_test(NAME memmap_exactmap APPEND "memmap=exactmap memmap=640K@0" ARGS --panic
  --expect "Kernel panic - not syncing: Invalid user supplied memory map")
# The kernel page-table suite with its warning texts, and again where the
# direct map uses 1 GiB pages that set_memory has to split twice.
orvek_boot_test(NAME x86_mm_messages APPEND "ktest=x86_mm" ARGS --memory 128M
  --expect "__early_ioremap\\(0x[0-9a-f]+, 00000010\\) not found slot"
  --expect "early_iounmap\\(.*, 00000008\\) \\[7\\] size not consistent 00000010"
  --expect "^ok 1 - x86_mm" --reject "not ok" --reject "PANIC")
orvek_boot_test(NAME x86_mm_4g APPEND "ktest=x86_mm" ARGS --memory 4G
  --expect "^ok 1 - x86_mm" --reject "not ok" --reject "PANIC")
# "early_ioremap_debug" reports each early mapping with its slot.
orvek_boot_test(NAME early_ioremap_debug APPEND "early_ioremap_debug ktest=x86_mm" ARGS --memory 128M
  --expect "__early_ioremap\\(0x000000000009f000, 00001000\\) \\[0\\] => 00000008 \\+ ffffffffff200000"
  --expect "^ok 1 - x86_mm" --reject "not ok" --reject "PANIC")
# "mem=0" is refused and removes nothing, but the map still counts as
# user-defined.
orvek_boot_test(NAME mem_zero APPEND "mem=0" ARGS --memory 128M
  --expect "Malformed early option 'mem'"
  --expect "user-defined physical RAM map:"
  --expect "user: \\[mem 0x0000000000100000-0x0000000007fdefff\\] usable"
  --reject "PANIC" --reject "Kernel panic")

# Slab allocator: the start-up line, the order options, full debugging,
# the debug reports and the naive double-free stop; the slab suite on the
# smallest and a large memory.
orvek_boot_test(NAME zaro_line ARGS --qemu-arg=-smp --qemu-arg=4
  --expect-once "ZARO: HWalign=64, Order=0-3, MinObjects=0, CPUs=4, Nodes=1\r?$" --reject "PANIC")
orvek_boot_test(NAME zaro_min_order APPEND "zaro_min_order=20 ktest=slab" ARGS
  --expect "ZARO: HWalign=64, Order=10-10, MinObjects=0" --expect "^ok 1 - slab" --reject "PANIC"
  --reject "Creation of kmalloc slab")
orvek_boot_test(NAME zaro_max_order APPEND "zaro_max_order=20 zaro_min_objects=4" ARGS
  --expect "ZARO: HWalign=64, Order=0-10, MinObjects=4" --reject "PANIC")
orvek_boot_test(NAME zaro_debug_all APPEND "zaro_debug ktest=slab" ARGS
  --expect "^ok 1 - slab" --reject "PANIC" --reject "Redzone overwritten" --reject "Poison overwritten"
  --reject "padding overwritten")
orvek_boot_test(NAME zaro_debug_reports APPEND "ktest=slab_debug" ARGS
  --expect "BUG kt-double \\(.*\\): Object already free"
  --expect "FIX kt-double: Object at 0x.* not freed"
  --expect "BUG kt-redzone \\(.*\\): Right Redzone overwritten"
  --expect "First byte 0x42 instead of 0xcc"
  --expect "FIX kt-redzone: Restoring Right Redzone 0x"
  --expect "FIX kt-redzone: Object at 0x.* not freed"
  --expect "^ok 1 - slab_debug" --reject "PANIC")
orvek_boot_test(NAME zaro_naive_double_free APPEND "ktest=slab_double_free" ARGS --panic
  --expect "kernel BUG at mm/slab.h" --reject "^ok 1 - slab_double_free")
orvek_boot_test(NAME slab_128m APPEND "ktest=slab" ARGS --memory 128M --expect "^ok 1 - slab" --reject "PANIC")
orvek_boot_test(NAME slab_4g APPEND "ktest=slab" ARGS --memory 4G --expect "^ok 1 - slab" --reject "PANIC")
orvek_boot_test(NAME slab_smp4 APPEND "ktest=slab" ARGS --qemu-arg=-smp --qemu-arg=4 --expect "^ok 1 - slab"
  --reject "PANIC")
orvek_boot_test(NAME slab_smp1_128m APPEND "ktest=slab" ARGS --memory 128M --qemu-arg=-smp --qemu-arg=1
  --expect "^ok 1 - slab" --reject "PANIC")
foreach(_sl 128M_4 4G_1 4G_4)
  string(REPLACE "_" ";" _sl "${_sl}")
  list(GET _sl 0 _sl_mem)
  list(GET _sl 1 _sl_smp)
  string(TOLOWER "${_sl_mem}" _sl_m)
  orvek_boot_test(NAME slab_${_sl_m}_smp${_sl_smp} APPEND "ktest=slab" ARGS --memory ${_sl_mem}
    --qemu-arg=-smp --qemu-arg=${_sl_smp} --expect "^ok 1 - slab" --reject "not ok" --reject "PANIC")
endforeach()
# The page allocator's start-up and its in-kernel suite at both memory sizes.
orvek_boot_test(NAME page_alloc_128m APPEND "ktest=page_alloc" ARGS --memory 128M
  --expect "Zone ranges:" --expect "  DMA32    \\[mem 0x0000000001000000-0x0000000007fdefff\\]"
  --expect "  Normal   empty"
  --expect "Fallback order for Node 0: 0 "
  --expect "Built 1 zonelists, mobility grouping on.  Total pages: "
  --expect "Memory: [0-9]+K/[0-9]+K available \\("
  --expect "BUG: Bad page state in process" --expect "page dumped because: non-NULL mapping"
  --expect "^ok 1 - page_alloc" --reject "not ok" --reject "PANIC")
orvek_boot_test(NAME page_alloc_4g APPEND "ktest=page_alloc" ARGS --memory 4G
  --expect "Zone ranges:" --expect "  DMA32    \\[mem 0x0000000001000000-0x00000000ffffffff\\]"
  --expect "  Normal   \\[mem 0x0000000100000000-0x000000017fffffff\\]"
  --expect "Fallback order for Node 0: 0 "
  --expect "Built 1 zonelists, mobility grouping on.  Total pages: "
  --expect "Memory: [0-9]+K/[0-9]+K available \\("
  --expect "^ok 1 - page_alloc" --reject "not ok" --reject "PANIC")
# Poisoned free pages stay intact through the suite; poisoning wins over
# auto-initialisation.
orvek_boot_test(NAME page_alloc_poison APPEND "page_poison=1 init_on_alloc=1 ktest=page_alloc" ARGS --memory 128M
  --expect "mem auto-init: CONFIG_PAGE_POISONING is on, will take precedence over init_on_alloc and init_on_free"
  --expect "^ok 1 - page_alloc" --reject "not ok" --reject "pagealloc: " --reject "PANIC")
# One and four processors at both memory sizes, with the start-up lines.
set(_pa_zones_128m --expect "  DMA32    \\[mem 0x0000000001000000-0x0000000007fdefff\\]" --expect "  Normal   empty")
set(_pa_zones_4g --expect "  DMA32    \\[mem 0x0000000001000000-0x00000000ffffffff\\]"
  --expect "  Normal   \\[mem 0x0000000100000000-0x000000017fffffff\\]")
foreach(_pa_mem 128M 4G)
  string(TOLOWER "${_pa_mem}" _pa_m)
  foreach(_pa_smp 1 4)
    orvek_boot_test(NAME page_alloc_${_pa_m}_smp${_pa_smp} APPEND "ktest=page_alloc" ARGS --memory ${_pa_mem}
      --qemu-arg=-smp --qemu-arg=${_pa_smp}
      --expect "BIOS-provided physical RAM map:" --expect "Zone ranges:" ${_pa_zones_${_pa_m}}
      --expect "Fallback order for Node 0: 0 "
      --expect "Built 1 zonelists, mobility grouping on.  Total pages: "
      --expect "Memory: [0-9]+K/[0-9]+K available \\("
      --expect "^ok 1 - page_alloc" --reject "not ok" --reject "PANIC")
  endforeach()
endforeach()
# Per-CPU areas and the vmalloc, per-CPU and utility suites on one and four
# processors at both memory sizes: every run ends on its final per-CPU units.
# The firmware tables make every present processor possible, so the counts
# follow "-smp".
set(_vm_suites "ktest=vmalloc,percpu,mm_util")
foreach(_vm_mem 128M 4G)
  foreach(_vm_smp 1 4)
    string(TOLOWER "${_vm_mem}" _vm_m)
    orvek_boot_test(NAME vmalloc_${_vm_m}_smp${_vm_smp} APPEND "${_vm_suites}" ARGS --memory ${_vm_mem}
      --qemu-arg=-smp --qemu-arg=${_vm_smp}
      --expect "setup_percpu: NR_CPUS:8192 nr_cpumask_bits:${_vm_smp} nr_cpu_ids:${_vm_smp} nr_node_ids:1"
      --expect "percpu: Embedded [0-9]+ pages/cpu s[0-9]+ r8192 d[0-9]+ u[0-9]+"
      --expect "^ok [0-9]+ - mm_util" --expect "^ok [0-9]+ - percpu" --expect "^ok [0-9]+ - vmalloc"
      --reject "not ok" --reject "PANIC")
  endforeach()
endforeach()
# The page way of the first chunk: its own line and no embedding or fallback.
orvek_boot_test(NAME percpu_alloc_page APPEND "percpu_alloc=page ktest=percpu,vmalloc" ARGS
  --qemu-arg=-smp --qemu-arg=4
  --expect "setup_percpu: NR_CPUS:8192 nr_cpumask_bits:4 nr_cpu_ids:4 nr_node_ids:1"
  --expect "percpu: [0-9]+ 4K pages/cpu s[0-9]+ r8192 d[0-9]+"
  --expect "^ok [0-9]+ - percpu" --expect "^ok [0-9]+ - vmalloc"
  --reject "percpu: Embedded" --reject "falling back" --reject "not ok" --reject "PANIC")
# Huge vmalloc mappings turned off: the huge request is served by small pages.
orvek_boot_test(NAME vmalloc_nohuge APPEND "nohugevmalloc ktest=vmalloc" ARGS --qemu-arg=-smp --qemu-arg=4
  --expect "^ok 1 - vmalloc" --reject "not ok" --reject "PANIC")
# The low-memory corruption check over the free low memory below 512 KiB
# (the first 64 KiB are reserved at boot).
orvek_boot_test(NAME start_corruption_check APPEND "memory_corruption_check_size=512K ktest=start" ARGS
  --expect "check: Scanning [1-8] areas for low memory corruption"
  --expect "check: Corrupted low memory at [^ ]+ \\([0-9a-f]+ phys\\) = 00005a5a"
  --expect "Memory corruption detected in low memory"
  --expect "^ok 1 - start" --reject "not ok" --reject "PANIC")

# A bootconfig block behind the RAM disk: its "kernel" options lead both
# command-line copies and its "init" options go behind the user's "--".
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/initramfs-bootconfig.cpio
  COMMAND ${CMAKE_SOURCE_DIR}/tools/append-bootconfig --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio
          --config ${CMAKE_SOURCE_DIR}/tests/boot/start.bconf --out ${CMAKE_BINARY_DIR}/initramfs-bootconfig.cpio
  DEPENDS ${CMAKE_BINARY_DIR}/initramfs.cpio ${CMAKE_SOURCE_DIR}/tests/boot/start.bconf
          ${CMAKE_SOURCE_DIR}/tools/append-bootconfig)
add_custom_target(initramfs_bootconfig ALL DEPENDS ${CMAKE_BINARY_DIR}/initramfs-bootconfig.cpio)
add_test(NAME boot_start_bootconfig
  COMMAND ${CMAKE_SOURCE_DIR}/tools/boot-test --kernel $<TARGET_FILE:vmorvek>
          --initrd ${CMAKE_BINARY_DIR}/initramfs-bootconfig.cpio
          --log ${CMAKE_BINARY_DIR}/logs/boot_start_bootconfig.log
          --append "${BOOT_CONSOLE} bootconfig a -- b"
          --expect "Load bootconfig: [0-9]+ bytes [0-9]+ nodes"
          --expect "Kernel command line: bcfoo=1 ${BOOT_CONSOLE} bootconfig a -- bcbar=2  b\r?$"
          --reject "PANIC" --exit-status 0)
set_tests_properties(boot_start_bootconfig PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS boot)

# The search for the first program. An initramfs whose only /init is
# neither a script nor a program: the ramdisk command fails with -ENOEXEC,
# the default list is tried down to /bin/sh, and the boot ends.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/initramfs-broken.cpio
  COMMAND ${CMAKE_SOURCE_DIR}/tools/mkinitramfs --bare --out ${CMAKE_BINARY_DIR}/initramfs-broken.cpio
          --init ${CMAKE_SOURCE_DIR}/tests/boot/broken_init
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/boot/broken_init ${CMAKE_SOURCE_DIR}/tools/mkinitramfs)
add_custom_target(initramfs_broken ALL DEPENDS ${CMAKE_BINARY_DIR}/initramfs-broken.cpio)
add_test(NAME boot_init_broken
  COMMAND ${CMAKE_SOURCE_DIR}/tools/boot-test --kernel $<TARGET_FILE:vmorvek>
          --initrd ${CMAKE_BINARY_DIR}/initramfs-broken.cpio
          --log ${CMAKE_BINARY_DIR}/logs/boot_init_broken.log --panic --append "${BOOT_CONSOLE}"
          --expect "Failed to execute /init \\(error -8\\)"
          --expect "Run /bin/sh as init process"
          --expect "No working init found\\.  Try passing init= option to kernel\\. See Orvek Documentation/admin-guide/init\\.rst for guidance\\.")
set_tests_properties(boot_init_broken PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS boot)
# A requested init= that cannot run ends the boot at once.
orvek_boot_test(NAME init_requested_bad APPEND "rdinit=/nonexistent init=/bad" ARGS --panic
  --expect "Requested init /bad failed \\(error -2\\)\\." --reject "Run /sbin/init")

# A BUG site in the booted kernel: the oops header with the counter, the
# register dump with code bytes and a call trace, then the end of the
# task, which on the boot task is a panic.
orvek_boot_test(NAME bug_oops APPEND "ktest=x86_oops" ARGS --panic
  --expect "kernel BUG at tests/kernel/x86_oops.cpp:[0-9]+!"
  --expect "invalid opcode: 0000 \\[#1\\] PREEMPT SMP NOPTI"
  --expect "RIP: 0010:"
  --expect "Code: .*<0f> 0b"
  --expect "Call Trace:"
  --expect "Kernel panic - not syncing: Attempted to kill init! exitcode=0x0000000b")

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

# The interrupt descriptor store announces its size once at start-up.
orvek_boot_test(NAME irq_descs ARGS
  --expect-once "NR_IRQS: 524544, nr_irqs: [0-9]+, preallocated irqs: [0-9]+"
  --reject "PANIC")
# Firmware tables: the MADT's IO-APIC and overrides on q35, and the
# switches that keep ACPI or the IO-APIC out.
orvek_boot_test(NAME acpi_madt
  ARGS --expect "ACPI: RSDP 0x" --expect "ACPI: APIC 0x"
       --expect "ACPI: PM-Timer IO Port: 0x608"
       --expect "IOAPIC\\[0\\]: apic_id 0, version 32, address 0xfec00000, GSI 0-23"
       --expect "ACPI: INT_SRC_OVR \\(bus 0 bus_irq 0 global_irq 2 dfl dfl\\)"
       --expect "ACPI: Using ACPI \\(MADT\\) for SMP configuration information"
       --expect-once "IOAPIC\\[0\\]" --reject "Invalid BIOS MADT" --reject "PANIC")
# Without ACPI the first program cannot power the machine off: a suite
# ends the boot instead.
orvek_boot_test(NAME acpi_off APPEND "acpi=off ktest=boot_smoke"
  ARGS --expect "Intel MultiProcessor Specification v1.4"
       --expect "Processor #0 \\(Bootup-CPU\\)"
       --expect "IOAPIC\\[0\\]: apic_id 0, version 32, address 0xfec00000, GSI 0-23"
       --expect "Processors: [1-9]"
       --reject "ACPI: RSDP" --reject "BIOS bug" --reject "PANIC")
orvek_boot_test(NAME noapic APPEND "noapic"
  ARGS --expect "ACPI: Skipping IOAPIC probe due to 'noapic' option."
       --expect "ACPI: Using ACPI for processor \\(LAPIC\\) configuration information"
       --reject "IOAPIC\\[" --reject "PANIC")

# Preemption models: start-up chooses full once unless "preempt=" chose.
orvek_boot_test(NAME preempt_default APPEND "ktest=boot_smoke" ARGS
  --expect-once "Dynamic Preempt: full\r?$"
  --reject "Dynamic Preempt: (none|voluntary)" --reject "PANIC")
orvek_boot_test(NAME preempt_voluntary APPEND "preempt=voluntary ktest=boot_smoke" ARGS
  --expect-once "Dynamic Preempt: voluntary\r?$"
  --reject "Dynamic Preempt: full" --reject "PANIC")
orvek_boot_test(NAME preempt_unknown APPEND "preempt=lazy ktest=boot_smoke" ARGS
  --expect-once "Dynamic Preempt: unsupported mode: lazy\r?$"
  --expect-once "Dynamic Preempt: full\r?$" --reject "PANIC")
# Interrupt hardware: the symmetric I/O mode with the IO-APIC on q35, and
# the PIC mode with the local APIC or the IO-APIC switched off.
orvek_boot_test(NAME apic_symmetric_io APPEND "ktest=boot_smoke" ARGS
  --expect "IOAPIC\\[0\\]: apic_id 0, version [0-9]+, address 0xfec00000, GSI 0-23"
  --expect "APIC: Switch to symmetric I/O mode setup"
  --expect "^ok 1 - boot_smoke"
  --expect-once "APIC: Switch to symmetric I/O mode setup"
  --reject "PANIC" --reject "No irq handler")
orvek_boot_test(NAME apic_nolapic APPEND "nolapic ktest=boot_smoke" ARGS
  --expect "APIC disabled via kernel command line"
  --expect "APIC: Keep in PIC mode\\(8259\\)"
  --expect "^ok 1 - boot_smoke"
  --reject "Switch to symmetric I/O mode" --reject "PANIC")
orvek_boot_test(NAME apic_noapic APPEND "noapic ktest=apic" ARGS
  --expect "APIC: Switch to symmetric I/O mode setup"
  --expect "^ok 1 - apic"
  --reject "ENABLING IO-APIC IRQs" --reject "PANIC")

# Time: the boot clock sources and the running tick. On one CPU the TSC is
# trusted and "tsc-early" takes over; with two, this QEMU's TSCs count as
# unsynchronized and the HPET stays. "nohpet" ticks on the PIT and
# calibrates against the PM timer.
orvek_boot_test(NAME time_tsc_early_smp1 APPEND "ktest=tick" ARGS --qemu-arg "-smp 1"
  --expect "clocksource: hpet: mask: 0xffffffff"
  --expect "clocksource: tsc-early: mask: 0xffffffffffffffff"
  --expect "clocksource: Switched to clocksource tsc-early"
  --expect "tsc: Refined TSC clocksource calibration: [0-9]+\\.[0-9]{3} MHz"
  --expect "clocksource: Switched to clocksource tsc\r?$"
  --expect "^ok 1 - tick"
  --expect-once "clocksource: Switched to clocksource tsc-early"
  --reject "Marking TSC unstable" --reject "PANIC" --reject "Failed to register legacy timer interrupt")
orvek_boot_test(NAME time_hpet_smp2 APPEND "ktest=tick" ARGS --qemu-arg "-smp 2"
  --expect "tsc: Marking TSC unstable due to TSCs unsynchronized"
  --expect "clocksource: Switched to clocksource hpet"
  --expect "^ok 1 - tick"
  --reject "clocksource: tsc-early" --reject "PANIC")
orvek_boot_test(NAME time_nohpet APPEND "nohpet ktest=tick" ARGS --qemu-arg "-smp 1"
  --expect "clocksource: acpi_pm: mask: 0xffffff"
  --expect "clocksource: Switched to clocksource tsc-early"
  --expect "^ok 1 - tick"
  --reject "clocksource: hpet" --reject "PANIC" --reject "Failed to register legacy timer interrupt")
# The variations: a TSC declared unstable on the command line leaves the
# HPET; four CPUs keep the HPET too unless the TSC is declared reliable;
# without APIC timers the CPUs tick through the HPET broadcast.
orvek_boot_test(NAME time_tsc_unstable APPEND "tsc=unstable ktest=tick" ARGS --qemu-arg "-smp 1"
  --expect "tsc: Marking TSC unstable due to boot parameter"
  --expect "clocksource: Switched to clocksource hpet"
  --expect "^ok 1 - tick"
  --reject "clocksource: Switched to clocksource tsc" --reject "PANIC")
orvek_boot_test(NAME time_noapictimer_smp2 APPEND "noapictimer ktest=tick" ARGS --qemu-arg "-smp 2"
  --expect "Disabling APIC timer"
  --expect "^ok 1 - tick"
  --reject "PANIC")
# The kernel log: the boot-time buffer switch by option and by the number
# of possible CPUs (63 extra CPUs: 262144 + 63 * 4096 rounded up), and
# the panic path with its end marker, an immediate restart, and warnings
# or taints that escalate to a panic.
orvek_boot_test(NAME printk_log_buf_len APPEND "log_buf_len=1M" ARGS
  --expect "printk: bootconsole \\[earlyser0\\] enabled"
  --expect "printk: log_buf_len: 1048576 bytes"
  --expect "printk: early log buf free: [0-9]+\\([0-9]+%\\)"
  --expect-once "Orvek version "
  --reject "dropped [0-9]+ messages" --reject "PANIC" --reject "Kernel panic")
orvek_boot_test(NAME printk_log_buf_cpus ARGS --qemu-arg "-smp 64"
  --expect "printk: log_buf_len individual max cpu contribution: 4096 bytes"
  --expect "printk: log_buf_len total cpu_extra contributions: 258048 bytes"
  --expect "printk: log_buf_len min size: 262144 bytes"
  --expect "printk: log_buf_len: 524288 bytes"
  --reject "PANIC" --reject "Kernel panic")
orvek_boot_test(NAME printk_panic_end_marker APPEND "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33" ARGS --panic
  --expect "Kernel panic - not syncing: Too many boot init vars at `w33'\r?$"
  --expect "---\\[ end Kernel panic - not syncing: Too many boot init vars at `w33' \\]---"
  --reject "Rebooting in")
orvek_boot_test(NAME printk_panic_restart APPEND "panic=-1 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33" ARGS --panic
  --expect "Kernel panic - not syncing: Too many boot init vars"
  --reject "end Kernel panic" --reject "Rebooting in")
orvek_boot_test(NAME printk_panic_on_warn APPEND "panic_on_warn=1 ktest=lib_bug" ARGS --panic
  --expect "WARNING: CPU: [0-9]+ PID: 1 at tests/kernel/lib_bug.cpp:[0-9]+ "
  --expect "Kernel panic - not syncing: kernel: panic_on_warn set \\.\\.\\.\r?$"
  --expect "---\\[ end Kernel panic - not syncing: kernel: panic_on_warn set \\.\\.\\. \\]---"
  --reject "^ok 1 - lib_bug")
orvek_boot_test(NAME printk_panic_on_taint APPEND "panic_on_taint=0x200 ktest=lib_bug" ARGS --panic
  --expect "panic_on_taint: bitmask=0x200 nousertaint_mode=disabled"
  --expect "WARNING: CPU: [0-9]+ PID: 1 at tests/kernel/lib_bug.cpp:[0-9]+ "
  --expect "Kernel panic - not syncing: panic_on_taint set \\.\\.\\."
  --reject "^ok 1 - lib_bug")
# Console options: records in the syslog form once the option is parsed,
# and the boot console kept on request.
orvek_boot_test(NAME printk_console_options APPEND "console_msg_format=syslog keep_bootcon printk.time=1" ARGS
  --expect "debug: skip boot console de-registration\\."
  --expect "^<6>\\[ *[0-9]+\\.[0-9]{6}\\] Run /init as init process"
  --reject "PANIC" --reject "Kernel panic")
orvek_boot_test(NAME printk_time_off APPEND "console_msg_format=syslog printk.time=0" ARGS
  --expect "^<6>Run /init as init process"
  --reject "PANIC")
orvek_boot_test(NAME printk_panic_reboot_delay APPEND "panic=1 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33" ARGS --panic
  --expect "Kernel panic - not syncing: Too many boot init vars"
  --expect "Rebooting in 1 seconds\\.\\."
  --reject "end Kernel panic")
# Option errors: a bad /dev/kmsg policy is reported and ignored; a buffer
# above 2G is cut to 2G, which 1G of RAM cannot hold, and the static
# buffer stays.
orvek_boot_test(NAME printk_option_errors APPEND "printk.devkmsg=bogus log_buf_len=4G" ARGS
  --expect "printk: log_buf over 2G is not supported\\."
  --expect "printk: log_buf_len: 2147483648 text bytes not available"
  --expect "printk: printk.devkmsg: bad option string 'bogus'"
  --reject "printk: log_buf_len: [0-9]+ bytes" --reject "PANIC" --reject "Kernel panic")
# The apic suite on a single processor and with "nohpet".
orvek_boot_test(NAME apic_suite_smp1 APPEND "nohpet ktest=apic" ARGS --qemu-arg=-smp --qemu-arg=1
  --expect "^ok 1 - apic" --reject "not ok" --reject "PANIC")

# Signals: the frame size at start-up, the sigaltstack overflow line and a
# fatal SIGSEGV reported with print-fatal-signals; the ring-3 signal cases
# on a processor without XSAVE (FXSAVE frames).
orvek_boot_test(NAME signal_print_fatal APPEND "print-fatal-signals=1 ktest=x86_user" ARGS
  --expect "signal: max sigframe size: [0-9]+"
  --expect "overflowed sigaltstack"
  --expect "potentially unexpected fatal signal 11\\."
  --expect "ok [0-9]+ - x86_user" --reject "not ok")
orvek_boot_test(NAME signal_fxsave_frames APPEND "ktest=x86_user" ARGS --cpu qemu64
  --expect "ok [0-9]+ - x86_user" --reject "not ok")
# Secondary processors: the bring-up messages at several CPU counts, and
# the hotplug suite (offline, online, freeze, a CPU that never reports) on
# four CPUs.
orvek_boot_test(NAME smp_boot_1 APPEND "ktest=boot_smoke" ARGS --qemu-arg "-smp 1"
  --expect "smpboot: Allowing 1 CPUs, 0 hotplug CPUs"
  --expect "smpboot: Total of 1 processors activated \\([0-9]+\\.[0-9][0-9] BogoMIPS\\)"
  --reject "Booting SMP configuration" --expect "^ok 1 - boot_smoke" --reject "PANIC|WARNING")
orvek_boot_test(NAME smp_boot_2 APPEND "ktest=boot_smoke" ARGS --qemu-arg "-smp 2"
  --expect "smpboot: Allowing 2 CPUs, 0 hotplug CPUs"
  --expect "x86: Booting SMP configuration:"
  --expect "\\.\\.\\.\\. node  #0, CPUs:      #1"
  --expect "smp: Brought up 1 node, 2 CPUs"
  --expect "smpboot: Total of 2 processors activated \\([0-9]+\\.[0-9][0-9] BogoMIPS\\)"
  --expect "^ok 1 - boot_smoke" --reject "PANIC|WARNING")
orvek_boot_test(NAME smp_boot_8 APPEND "ktest=boot_smoke" ARGS --qemu-arg "-smp 8"
  --expect "smpboot: Allowing 8 CPUs, 0 hotplug CPUs"
  --expect "\\.\\.\\.\\. node  #0, CPUs:      #1"
  --expect " #7"
  --expect "smp: Brought up 1 node, 8 CPUs"
  --expect "smpboot: Total of 8 processors activated \\([0-9]+\\.[0-9][0-9] BogoMIPS\\)"
  --expect "^ok 1 - boot_smoke" --reject "PANIC|WARNING")
orvek_boot_test(NAME smp_maxcpus_1 APPEND "maxcpus=1 ktest=boot_smoke" ARGS --qemu-arg "-smp 2"
  --expect "smpboot: Allowing 2 CPUs, 0 hotplug CPUs"
  --expect "smp: Brought up 1 node, 1 CPU"
  --expect "^ok 1 - boot_smoke" --reject "PANIC|Booting SMP configuration")
orvek_boot_test(NAME smp_possible_cpus_0 APPEND "possible_cpus=0 ktest=boot_smoke" ARGS --qemu-arg "-smp 2"
  --expect "smpboot: Allowing 1 CPUs, 0 hotplug CPUs"
  --expect "smpboot: Total of 1 processors activated"
  --expect "^ok 1 - boot_smoke" --reject "PANIC")
# The preemption counter stays balanced while tasks are moved between
# CPUs at arbitrary instructions.
orvek_boot_test(NAME preempt_migrate_smp4 APPEND "ktest=preempt_migrate" ARGS --qemu-arg "-smp 4"
  --expect "^ok 1 - preempt_migrate" --reject "BUG: scheduling while atomic" --reject "PANIC")
# The scheduler suite on four CPUs: its threads are woken from and run on
# other CPUs than the one that waits for them.
orvek_boot_test(NAME sched_smp4 APPEND "ktest=sched" ARGS --qemu-arg "-smp 4"
  --expect "^ok 1 - sched" --reject "not ok" --reject "PANIC")
# The scheduling-class suite with two, four and eight CPUs online: bandwidth
# timers, pushes and pulls of real-time and deadline tasks, affinity.
foreach(_sc_smp 2 4 8)
  orvek_boot_test(NAME sched_classes_smp${_sc_smp} APPEND "ktest=sched_classes" ARGS --qemu-arg "-smp ${_sc_smp}"
    --expect "^ok 1 - sched_classes" --reject "not ok" --reject "PANIC")
endforeach()
orvek_boot_test(NAME cpuhp_smp4 APPEND "nohpet ktest=cpuhp" ARGS --qemu-arg "-smp 4"
  --expect "smpboot: Allowing 4 CPUs, 0 hotplug CPUs"
  --expect "\\.\\.\\.\\. node  #0, CPUs:      #1"
  --expect "smpboot: Total of 4 processors activated"
  --expect "smpboot: do_boot_cpu failed\\(-1\\) to wakeup CPU#1"
  --expect "^ok 1 - cpuhp" --reject "PANIC")

# Power-off and restart: QEMU exits by itself (status 0, not the debug
# exit) once the machine is off, or at the reset under -no-reboot, with
# each restart method the "reboot=" option can choose.
orvek_boot_test(NAME reboot_power_off APPEND "ktest=reboot_power_off" ARGS --qemu-arg "-smp 2"
  --exit-status 0 --expect "ACPI: PM: \\(supports S5\\)" --expect "reboot: Power down" --reject "PANIC|not ok")
orvek_boot_test(NAME reboot_restart APPEND "ktest=reboot_restart" ARGS --qemu-arg "-smp 2"
  --exit-status 0 --expect "reboot: Restarting system" --expect "reboot: machine restart" --reject "PANIC|not ok")
orvek_boot_test(NAME reboot_restart_triple APPEND "reboot=t ktest=reboot_restart" ARGS
  --exit-status 0 --expect "reboot: Restarting system" --reject "PANIC|not ok")
orvek_boot_test(NAME reboot_restart_bios APPEND "reboot=b ktest=reboot_restart" ARGS
  --exit-status 0 --expect "reboot: Restarting system" --reject "PANIC|not ok")
# "nosmt" on two cores of two threads: each second thread starts once and
# is taken down again.
orvek_boot_test(NAME smp_nosmt APPEND "nosmt ktest=boot_smoke" ARGS --qemu-arg "-smp 4,threads=2"
  --expect "SMT: disabled" --expect "smp: Brought up 1 node, 2 CPUs"
  --expect "smpboot: Total of 2 processors activated" --expect "^ok 1 - boot_smoke" --reject "PANIC|WARNING")
# Per-CPU RCU callback threads instead of the softirq, on several CPUs.
orvek_boot_test(NAME smp_rcu_threads APPEND "rcutree.use_softirq=0 ktest=rcu" ARGS --qemu-arg "-smp 4"
  --expect "smpboot: Total of 4 processors activated" --expect "^ok 1 - rcu" --reject "PANIC|Could not start rcuc")
# CPU isolation: "nohz_full=" is refused (no full tickless mode); an
# unknown "isolcpus=" flag word is skipped and the CPU list still applies;
# a malformed one refuses the option.
orvek_boot_test(NAME sched_isolation APPEND "nohz_full=1 isolcpus=foo,1 ktest=boot_smoke" ARGS
  --expect-once "Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL"
  --expect-once "isolcpus: Skipped unknown flag foo"
  --expect "^ok 1 - boot_smoke"
  --reject "PANIC" --reject "WARNING")
orvek_boot_test(NAME sched_isolation_invalid APPEND "isolcpus=f-o,1 ktest=boot_smoke" ARGS
  --expect-once "isolcpus: Invalid flag f-o"
  --expect "^ok 1 - boot_smoke"
  --reject "PANIC")

# POSIX and CPU-time timers: expiry counts, periods and overruns measured
# against a guest clock that host load cannot stretch.
orvek_boot_test(NAME posix_timers_icount APPEND "ktest=posix_timers" ARGS --qemu-arg "-smp 1" --qemu-arg "-icount shift=0"
  --expect "^ok 1 - posix_timers" --reject "not ok")

# Credentials and ucounts charged from two CPUs.
orvek_boot_test(NAME cred_smp2 APPEND "ktest=cred" ARGS --qemu-arg "-smp 2"
  --expect "^ok 1 - cred" --reject "PANIC|WARNING|BUG")
# Static keys flipped while three other CPUs run one of the key's sites.
orvek_boot_test(NAME static_keys_smp4 APPEND "ktest=static_keys" ARGS --qemu-arg "-smp 4"
  --expect "^ok 1 - static_keys" --reject "PANIC|WARNING|BUG|not ok")
# The default boot mounts the rootfs at start-up and unpacks the initramfs
# into it: the suite's rootfs case checks the root's statfs magic and that
# /init is there to run.
orvek_boot_test(NAME rootfs_initramfs APPEND "ktest=mounts" ARGS
  --expect "Trying to unpack rootfs image as initramfs\\.\\.\\."
  --expect "ok [0-9]+ - rootfs_holds_the_initramfs"
  --reject "Initramfs unpacking failed"
  --reject "not ok"
  --reject "PANIC")

# tmpfs on four CPUs: writers racing at a small tmpfs's size limit never
# pass it, and statfs shows no free blocks afterwards rather than a
# wrapped count.
orvek_boot_test(NAME shmem_smp4 APPEND "ktest=shmem" ARGS --qemu-arg "-smp 4"
  --expect "ok [0-9]+ - racing_writers_keep_the_limit" --expect "^ok 1 - shmem" --reject "not ok" --reject "PANIC")
# "sysctl." words of the command line are written to /proc/sys before the
# first program starts (here: none is found, so the boot ends in a panic
# after them); a name that does not exist is reported and skipped.
add_test(NAME boot_sysctl_args
  COMMAND ${CMAKE_SOURCE_DIR}/tools/boot-test --kernel $<TARGET_FILE:vmorvek>
          --log ${CMAKE_BINARY_DIR}/logs/boot_sysctl_args.log --panic
          --append "${BOOT_CONSOLE} sysctl.kernel.hostname=orvek-test sysctl.kernel.nosuch=1"
          --expect "Failed to set sysctl parameter 'kernel.nosuch=1': parameter not found"
          --reject "Failed to set sysctl parameter 'kernel.hostname"
          --reject "BUG:")
set_tests_properties(boot_sysctl_args PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS boot)
# The device model starts devtmpfs: its kernel thread and instance are up.
orvek_boot_test(NAME devtmpfs_initialized APPEND "ktest=boot_smoke" ARGS
  --expect-once "devtmpfs: initialized" --expect "^ok 1 - boot_smoke"
  --reject "devtmpfs: unable" --reject "PANIC")
# With devtmpfs.mount=1 the instance is mounted on /dev of a root that was
# just mounted.
orvek_boot_test(NAME devtmpfs_mounted APPEND "devtmpfs.mount=1 ktest=devtmpfs_mount" ARGS
  --expect-once "devtmpfs: mounted" --expect "^ok 1 - devtmpfs_mount"
  --reject "devtmpfs: error mounting" --reject "PANIC")
# The 8250 driver: the legacy COM1 is probed as a 16550A and its "ttyS"
# console takes over from the boot console; a second serial port is COM2.
orvek_boot_test(NAME serial8250 APPEND "ktest=boot_smoke" ARGS
  --expect "printk: bootconsole \\[earlyser0\\] enabled"
  --expect "printk: console \\[ttyS0\\] enabled"
  --expect "printk: bootconsole \\[earlyser0\\] disabled"
  --expect "Serial: 8250/16550 driver, 32 ports, IRQ sharing enabled"
  --expect "serial8250: ttyS0 at I/O 0x3f8 \\(irq = 4, base_baud = 115200\\) is a 16550A"
  --reject "ttyS1 at" --reject "PANIC")
orvek_boot_test(NAME serial8250_com2 APPEND "ktest=boot_smoke" ARGS --qemu-arg "-serial mon:stdio -serial null"
  --expect "serial8250: ttyS0 at I/O 0x3f8 \\(irq = 4, base_baud = 115200\\) is a 16550A"
  --expect "serial8250: ttyS1 at I/O 0x2f8 \\(irq = 3, base_baud = 115200\\) is a 16550A"
  --reject "ttyS2 at" --reject "PANIC")

# The random-number generator seeds at start-up: from the CPU's random
# instructions where they exist, else from interrupt and jitter timing,
# and getrandom then answers without blocking forever.
orvek_boot_test(NAME random_ready APPEND "utest=getrandom" ARGS --exit-status 0
  --expect "random: crng init done" --expect "^ok 25 " --reject "not ok" --reject "PANIC")
orvek_boot_test(NAME random_no_rdrand APPEND "utest=getrandom" ARGS --exit-status 0 --cpu qemu64
  --expect "random: crng init done" --expect "^ok 25 " --reject "not ok" --reject "PANIC")
orvek_boot_test(NAME random_smp4 APPEND "utest=getrandom" ARGS --exit-status 0 --qemu-arg=-smp --qemu-arg=4
  --expect "Brought up 1 node, 4 CPUs" --expect "^ok 25 " --reject "not ok" --reject "PANIC")
# No 8250 ports: the driver and its console stay away, the boot console
# keeps printing.
orvek_boot_test(NAME serial8250_none APPEND "8250.nr_uarts=0 ktest=boot_smoke" ARGS
  --expect "^ok 1 - boot_smoke"
  --reject "Serial: 8250" --reject "console \\[ttyS0\\] enabled" --reject "PANIC")

# A shell on the serial line driven from the host: echo, erase, kill, ^C
# and ^D as a person at the terminal would use them.
add_test(NAME serial_shell
  COMMAND ${CMAKE_SOURCE_DIR}/tools/serial-shell-test --kernel $<TARGET_FILE:vmorvek>
          --initrd ${CMAKE_BINARY_DIR}/initramfs.cpio --log ${CMAKE_BINARY_DIR}/logs/serial_shell.log
          --socket ${CMAKE_BINARY_DIR}/serial_shell.sock)
set_tests_properties(serial_shell PROPERTIES TIMEOUT ${QEMU_TEST_TIMEOUT} LABELS boot)

# The mounts suite on four CPUs.
orvek_boot_test(NAME mounts_smp4 APPEND "ktest=mounts" ARGS --qemu-arg=-smp --qemu-arg=4
  --expect "^ok 1 - mounts" --reject "not ok" --reject "PANIC")
# Not crediting the CPU's random instructions: the generator still seeds
# from timing once something waits for it.
orvek_boot_test(NAME random_untrusted_cpu APPEND "random.trust_cpu=off utest=getrandom" ARGS --exit-status 0
  --expect "random: crng init done" --expect "^ok 25 " --reject "not ok" --reject "PANIC"
  --reject "Unknown kernel command line parameters.*random\\.trust")

# The mount-tree suite on four CPUs.
orvek_boot_test(NAME mounts_tree_smp4 APPEND "ktest=mounts_tree" ARGS --qemu-arg=-smp --qemu-arg=4
  --expect "^ok 1 - mounts_tree" --reject "not ok" --reject "PANIC")
# tmpfs cut-and-regrow and punch-fault races with their workers on four CPUs.
orvek_boot_test(NAME pagecache_wb_races_smp4 APPEND "ktest=pagecache_wb_races" ARGS --qemu-arg=-smp --qemu-arg=4
  --expect "^ok 1 - pagecache_wb_races" --reject "PANIC")
# The page-cache, mapping and writeback-state suites on four CPUs.
orvek_boot_test(NAME pagecache_smp4 APPEND "ktest=pagecache,pagecache_mmap,pagecache_wb" ARGS --qemu-arg=-smp --qemu-arg=4
  --expect "^ok [0-9]+ - pagecache\\b" --expect "^ok [0-9]+ - pagecache_mmap" --expect "^ok [0-9]+ - pagecache_wb"
  --reject "not ok" --reject "PANIC")

# The VFS suite on four processors.
orvek_boot_test(NAME vfs_smp4 APPEND "ktest=vfs" ARGS --qemu-arg "-smp 4"
  --expect "^ok 1 - vfs" --reject "PANIC|WARNING|BUG")

# Fair-task placement across CPUs: spreading, wake-up selection, pinning.
foreach(_sb_smp 2 4 8)
  orvek_boot_test(NAME sched_balance_smp${_sb_smp} APPEND "ktest=sched_balance" ARGS
    --qemu-arg "-smp ${_sb_smp}" --expect "^ok 1 - sched_balance" --reject "PANIC")
endforeach()

# The dentry and inode cache suite on four processors.
orvek_boot_test(NAME dcache_smp4 APPEND "ktest=dcache" ARGS --qemu-arg "-smp 4"
  --expect "^ok 1 - dcache" --reject "PANIC|WARNING|BUG|not ok")
# Idle balancing on behalf of tickless idle CPUs.
orvek_boot_test(NAME sched_nohz_smp4 APPEND "ktest=sched_nohz" ARGS
  --qemu-arg "-smp 4" --expect "^ok 1 - sched_nohz" --reject "PANIC" --reject "WARNING")

# The address-space, fork and mapping suites with other processors online
# (flushes that must reach a processor still using the pages, pins racing
# with fork) and in 128 MiB.
set(_mm_suites "ktest=mm_fault,mm_fork,mm_mmap")
foreach(_mm_smp 2 4)
  orvek_boot_test(NAME mm_smp${_mm_smp} APPEND "${_mm_suites}" ARGS --qemu-arg "-smp ${_mm_smp}"
    --expect "^ok [0-9]+ - mm_fault" --expect "^ok [0-9]+ - mm_fork" --expect "^ok [0-9]+ - mm_mmap"
    --reject "not ok" --reject "PANIC")
endforeach()
orvek_boot_test(NAME mm_128m APPEND "${_mm_suites}" ARGS --memory 128M
  --expect "^ok [0-9]+ - mm_fault" --expect "^ok [0-9]+ - mm_fork" --expect "^ok [0-9]+ - mm_mmap"
  --reject "not ok" --reject "PANIC")
# Without protection keys in the processor the key calls are refused.
orvek_boot_test(NAME mm_mmap_no_pku APPEND "ktest=mm_mmap" ARGS --cpu max,-pku
  --expect "^ok 1 - mm_mmap" --reject "not ok" --reject "PANIC")

# The scheduling-domain tree of four CPUs as "sched_verbose" prints it, and
# the same with CPUs 2 and 3 isolated: they get no domain at all.
orvek_boot_test(NAME sched_domains_smp4 APPEND "loglevel=8 sched_verbose ktest=boot_smoke" ARGS --qemu-arg "-smp 4"
  --expect "CPU0 attaching sched-domain\\(s\\):" --expect " domain-0: span=0-3 level=CLS"
  --expect "groups: 0:\\{ span=0 \\}, 1:\\{ span=1 \\}, 2:\\{ span=2 \\}, 3:\\{ span=3 \\}"
  --expect "CPU3 attaching sched-domain\\(s\\):"
  --expect "root domain span: 0-3 \\(max cpu_capacity = 1024\\)"
  --expect "^ok 1 - boot_smoke" --reject "ERROR: " --reject "PANIC")
orvek_boot_test(NAME sched_isolcpus_smp4 APPEND "loglevel=8 sched_verbose isolcpus=2-3 ktest=boot_smoke" ARGS
  --qemu-arg "-smp 4"
  --expect "CPU1 attaching sched-domain\\(s\\):" --expect " domain-0: span=0-1 level=CLS"
  --expect "root domain span: 0-1 \\(max cpu_capacity = 1024\\)"
  --expect "^ok 1 - boot_smoke" --reject "CPU2 attaching sched-domain" --reject "CPU3 attaching sched-domain"
  --reject "PANIC")
# RCU on four CPUs with two per leaf: a two-level combining tree, whose
# layout is printed; the rcu suite runs over it. Also on one CPU.
orvek_boot_test(NAME rcu_two_level_tree APPEND "rcutree.rcu_fanout_leaf=2 rcutree.dump_tree=1 ktest=rcu"
  ARGS --qemu-arg "-smp 4"
  --expect "rcu: \tBoot-time adjustment of leaf fanout to 2\\."
  --expect "rcu: \tRCU restricting CPUs from NR_CPUS=8192 to nr_cpu_ids=4\\."
  --expect "rcu: RCU calculated value of scheduler-enlistment delay is 100 jiffies\\."
  --expect "rcu: rcu_node tree layout dump"
  --expect "rcu: 0:3 \\^0 *\r?$"
  --expect "rcu: 0:1 \\^0  2:3 \\^1 *\r?$"
  --expect "rcu: Hierarchical SRCU implementation\\."
  --expect "rcu: \tMax phase no-delay instances is 400\\."
  --expect "^ok 1 - rcu" --reject "not ok" --reject "PANIC|WARNING")
orvek_boot_test(NAME rcu_smp1 APPEND "ktest=rcu" ARGS --qemu-arg "-smp 1"
  --expect "^ok 1 - rcu" --reject "not ok" --reject "PANIC|WARNING")
# The log buffer sized for CPUs that may be hot-added later: one present,
# 64 possible.
orvek_boot_test(NAME printk_log_buf_maxcpus ARGS --qemu-arg "-smp 1,maxcpus=64"
  --expect "smpboot: Allowing 64 CPUs, 63 hotplug CPUs"
  --expect "printk: log_buf_len: 524288 bytes"
  --reject "PANIC" --reject "Kernel panic")
# Bring-up on four CPUs: the node's line names every secondary.
orvek_boot_test(NAME smp_boot_4 APPEND "ktest=boot_smoke" ARGS --qemu-arg "-smp 4"
  --expect "smpboot: Allowing 4 CPUs, 0 hotplug CPUs"
  --expect "x86: Booting SMP configuration:"
  --expect "\\.\\.\\.\\. node  #0, CPUs:      #1"
  --expect " #2" --expect " #3"
  --expect "smp: Brought up 1 node, 4 CPUs"
  --expect "smpboot: Total of 4 processors activated \\([0-9]+\\.[0-9][0-9] BogoMIPS\\)"
  --expect "^ok 1 - boot_smoke" --reject "PANIC|WARNING")
# "maxcpus=1" starts one CPU; the other comes online later on request
# (still during the boot, so in the boot's message form).
orvek_boot_test(NAME cpuhp_late_online APPEND "maxcpus=1 ktest=cpuhp_late" ARGS --qemu-arg "-smp 2"
  --expect "smp: Brought up 1 node, 1 CPU"
  --expect "# Subtest: cpuhp_late"
  --expect "\\.\\.\\.\\. node  #0, CPUs:      #1"
  --expect "^ok 1 - cpuhp_late" --reject "not ok" --reject "PANIC|WARNING")
# The hotplug suite on eight CPUs, and on four of the Intel vendor, whose
# offline CPUs park in MWAIT where the AMD model's use HLT.
orvek_boot_test(NAME cpuhp_smp8 APPEND "nohpet ktest=cpuhp" ARGS --qemu-arg "-smp 8"
  --expect "smpboot: Total of 8 processors activated"
  --expect "^ok 1 - cpuhp" --reject "not ok" --reject "PANIC")
orvek_boot_test(NAME cpuhp_smp4_intel APPEND "nohpet ktest=cpuhp" ARGS --cpu "max,vendor=GenuineIntel" --qemu-arg "-smp 4"
  --expect "smpboot: Total of 4 processors activated"
  --expect "^ok 1 - cpuhp" --reject "not ok" --reject "PANIC")
# Halt: the machine reports it and stops for good (QEMU does not exit by
# itself, so the test ends it).
orvek_boot_test(NAME reboot_halt APPEND "ktest=reboot_halt" ARGS --qemu-arg "-smp 2"
  --stop-on "reboot: System halted" --reject "PANIC|not ok|^ok")
