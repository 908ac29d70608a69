/*
 * Kernel image layout: linked at 0xffffffff81000000 in the kernel-text
 * mapping, loaded at physical 16 MiB. startup_64 must be the first byte of
 * the text: the 64-bit boot protocol enters the image there.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(phys_startup_64)

__START_KERNEL_map = 0xffffffff80000000;
__START_KERNEL = 0xffffffff81000000;
phys_startup_64 = startup_64 - __START_KERNEL_map;

PHDRS {
	text PT_LOAD FLAGS(5);
	rodata PT_LOAD FLAGS(4);
	data PT_LOAD FLAGS(6);
	note PT_NOTE FLAGS(4);
}

SECTIONS
{
	. = __START_KERNEL;
	_text = .;
	_stext = .;
	.text : AT(ADDR(.text) - __START_KERNEL_map) {
		KEEP(*(.head.text))
		*(.text.hot .text.hot.*)
		/* Lock entry points and slow paths: in_lock_functions. */
		. = ALIGN(16);
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		/* Entry stubs: the unwinder and the exception handlers test these ranges. */
		. = ALIGN(16);
		__entry_text_start = .;
		*(.entry.text)
		__entry_text_end = .;
		__irqentry_text_start = .;
		*(.irqentry.text)
		__irqentry_text_end = .;
		/* Softirq processing: stack walkers mark its frames. */
		__softirqentry_text_start = .;
		*(.softirqentry.text)
		__softirqentry_text_end = .;
		/* Static-call trampolines: 5-byte jumps rewritten at run time. */
		. = ALIGN(8);
		__static_call_text_start = .;
		*(.static_call.text)
		__static_call_text_end = .;
		*(.text .text.*)
		*(.fixup)
	} :text
	_etext = .;

	. = ALIGN(4096);
	__start_rodata = .;
	.rodata : AT(ADDR(.rodata) - __START_KERNEL_map) {
		/* The scheduling classes, highest first, compared by address. */
		. = ALIGN(32);
		__sched_class_highest = .;
		*(__stop_sched_class)
		*(__dl_sched_class)
		*(__rt_sched_class)
		*(__fair_sched_class)
		*(__idle_sched_class)
		__sched_class_lowest = .;
		*(.rodata .rodata.*)
	} :rodata
	/* Notes stay 4-byte aligned: QEMU rejects a PT_NOTE aligned to 8. */
	.notes : AT(ADDR(.notes) - __START_KERNEL_map) ALIGN(4) {
		__start_notes = .;
		KEEP(*(.note.Xen))
		KEEP(*(.note.gnu.build-id))
		__stop_notes = .;
	} :rodata :note
	/* Sorted at boot by instruction address. */
	__ex_table : AT(ADDR(__ex_table) - __START_KERNEL_map) ALIGN(4) {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	} :rodata
	/* Built-in kernel parameters, scanned in stored order. */
	__param : AT(ADDR(__param) - __START_KERNEL_map) ALIGN(8) {
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
	} :rodata
	.ktest_cases : AT(ADDR(.ktest_cases) - __START_KERNEL_map) ALIGN(8) {
		__ktest_cases_start = .;
		KEEP(*(.ktest_cases))
		__ktest_cases_end = .;
	} :rodata
	. = ALIGN(4096);
	__end_rodata = .;

	. = ALIGN(4096);
	_sdata = .;
	.data : AT(ADDR(.data) - __START_KERNEL_map) {
		/* The static per-CPU section: every processor's unit starts with
		 * a copy of it, the fixed head first (the stack canary lives at
		 * byte 40). Before the per-CPU areas exist the boot processor
		 * runs on this load copy. */
		. = ALIGN(4096);
		__per_cpu_load = .;
		__per_cpu_start = .;
		KEEP(*(.data..percpu.first))
		*(.data..percpu)
		. = ALIGN(64);
		__per_cpu_end = .;
		. = ALIGN(4096);
		*(.data..page_aligned)
		. = ALIGN(64);
		/* Static-key sites and static-call sites: sorted by key at boot. */
		. = ALIGN(8);
		__start___jump_table = .;
		KEEP(*(__jump_table))
		__stop___jump_table = .;
		. = ALIGN(8);
		__start_static_call_sites = .;
		KEEP(*(.static_call_sites))
		__stop_static_call_sites = .;
		__start_static_call_tramp_key = .;
		KEEP(*(.static_call_tramp_key))
		__stop_static_call_tramp_key = .;
		*(.data .data.*)
	} :data
	_edata = .;
	/* %gs-relative offset of this CPU's TSS, which the SYSCALL entry
	 * reaches before it has a free register. */
	cpu_tss_rw_gs_offset = cpu_tss_rw - fixed_percpu_data;
	/* %gs-relative offset of the preemption counter, changed by single
	 * instructions so that a task cannot change another CPU's count. */
	__preempt_count_gs_offset = __preempt_count - fixed_percpu_data;

	. = ALIGN(4096);
	__init_begin = .;
	.init.text : AT(ADDR(.init.text) - __START_KERNEL_map) {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	} :data
	.init.data : AT(ADDR(.init.data) - __START_KERNEL_map) ALIGN(64) {
		*(.init.data .init.data.*)
		*(.init.rodata .init.rodata.*)
		. = ALIGN(8);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		/* Initcall arrays, one per level in running order; the
		 * root-file-system calls close the "fs" level. */
		. = ALIGN(4);
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init))
		__initcallrootfs_start = .;
		KEEP(*(.initcallrootfs.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init))
		__initcall_end = .;
	} :data
	/* Static constructors are not allowed: nothing would run them. The
	 * image check fails the build when this section is not empty. */
	.init_array : AT(ADDR(.init_array) - __START_KERNEL_map) {
		KEEP(*(.init_array .init_array.* .ctors .ctors.*))
	} :data
	. = ALIGN(4096);
	__init_end = .;

	/* Everything above is written before the BSS is cleared. */
	. = ALIGN(4096);
	.bss : AT(ADDR(.bss) - __START_KERNEL_map) {
		__bss_start = .;
		*(.bss..page_aligned)
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4096);
		__bss_stop = .;
	} :data
	__end_of_kernel_reserve = .;

	/* The brk area: early page-table pages and other boot allocations
	 * made before the memory allocators exist. */
	.brk (NOLOAD) : AT(ADDR(.brk) - __START_KERNEL_map) ALIGN(4096) {
		__brk_base = .;
		. += 64 * 1024;
		*(.bss..brk)
		__brk_limit = .;
	} :data
	. = ALIGN(4096);
	_end = .;

	/DISCARD/ : {
		*(.eh_frame) *(.note.GNU-stack) *(.comment) *(.note.gnu.property)
	}
}

ASSERT(startup_64 == __START_KERNEL, "startup_64 must be the first byte of the image")
ASSERT(_end - _text <= 512 * 1024 * 1024, "kernel image is larger than 512 MiB")
