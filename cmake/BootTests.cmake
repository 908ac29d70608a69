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

# Firmware tables: the MADT's IO-APIC and overrides on q35, and the
# switches that keep ACPI or the IO-APIC out.
orvek_boot_test(NAME acpi_madt
  ARGS --expect "ACPI: RSDP 0x" --expect "ACPI: APIC 0x"
       --expect "ACPI: PM-Timer IO Port: 0x608"
       --expect "IOAPIC\\[0\\]: apic_id 0, version 32, address 0xfec00000, GSI 0-23"
       --expect "ACPI: INT_SRC_OVR \\(bus 0 bus_irq 0 global_irq 2 dfl dfl\\)"
       --expect "ACPI: Using ACPI \\(MADT\\) for SMP configuration information"
       --expect-once "IOAPIC\\[0\\]" --reject "Invalid BIOS MADT" --reject "PANIC")
orvek_boot_test(NAME acpi_off APPEND "acpi=off"
  ARGS --expect "Intel MultiProcessor Specification v1.4"
       --expect "Processor #0 \\(Bootup-CPU\\)"
       --expect "IOAPIC\\[0\\]: apic_id 0, version 32, address 0xfec00000, GSI 0-23"
       --expect "Processors: [1-9]"
       --reject "ACPI: RSDP" --reject "BIOS bug" --reject "PANIC")
orvek_boot_test(NAME noapic APPEND "noapic"
  ARGS --expect "ACPI: Skipping IOAPIC probe due to 'noapic' option."
       --expect "ACPI: Using ACPI for processor \\(LAPIC\\) configuration information"
       --reject "IOAPIC\\[" --reject "PANIC")
