// The architecture's part of the start routine. Only the steps that need
// no memory allocator run so far: the command line, the early options,
// the no-execute set-up and the memory map with the direct mapping.
#include <arch/apic.h>
#include <arch/e820.h>
#include <arch/io_apic.h>
#include <arch/fixmap.h>
#include <arch/pat.h>
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/x86_init.h>
#include <orvek/acpi.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/string.h>

#define X86_FEATURE_NX_WORD 1
#define X86_FEATURE_NX_BIT 20

extern "C" bool tdx_guest_present(void);

extern "C" char _text[], _end[];

static __initdata char command_line[COMMAND_LINE_SIZE];

static bool boot_cpu_has_nx(void)
{
	return boot_cpu_data.x86_capability[X86_FEATURE_NX_WORD] & (1u << X86_FEATURE_NX_BIT);
}

extern "C" void x86_configure_nx(void)
{
	if (boot_cpu_has_nx())
		__supported_pte_mask |= _PAGE_NX;
	else
		__supported_pte_mask &= ~_PAGE_NX;
}

extern "C" void setup_arch(char **cmdline_p)
{
	printk(KERN_INFO "Command line: %s\n", boot_command_line);
	boot_cpu_data.x86_phys_bits = MAX_PHYSMEM_BITS;

	early_cpu_init();
	early_ioremap_init();
	x86_init.oem.arch_setup();

	// Boot memory the allocator must never hand out: the low megabyte,
	// the kernel image with its brk area, and the RAM disk.
	memblock_reserve(0, SZ_1M);
	memblock_reserve(__pa(_text), __pa(_end) - __pa(_text));
	memblock_reserve(((u64)boot_params.ext_ramdisk_image << 32) | boot_params.hdr.ramdisk_image,
			 ((u64)boot_params.ext_ramdisk_size << 32) | boot_params.hdr.ramdisk_size);
	e820__memory_setup();

	strscpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();

	// A confidential guest needs encryption support this kernel lacks;
	// running on would only corrupt memory shared with the host.
	if (sev_status & 1)
		panic("SEV guest detected: memory encryption is not supported by this kernel\n");
	if (tdx_guest_present())
		panic("TDX guest detected: trust-domain guests are not supported by this kernel\n");

	if (!boot_cpu_has_nx())
		printk(KERN_NOTICE "Notice: NX (Execute Disable) protection missing in CPU!\n");
	else
		printk(KERN_INFO "NX (Execute Disable) protection: active\n");

	e820__reserve_setup_data();
	e820__finish_early_params();
	max_pfn = e820__end_of_ram_pfn();
	max_possible_pfn = max_pfn;
	max_low_pfn = max_pfn > (1UL << (32 - PAGE_SHIFT)) ? e820__end_of_low_ram_pfn() : max_pfn;
	cleanup_highmap();
	x86_init.mpparse.find_smp_config();
	e820__memblock_setup();
	init_cache_modes();
	init_mem_mapping();
	memblock_set_current_limit(get_max_mapped());
	acpi_boot_table_init();
	early_acpi_boot_init();
	initmem_init();
	memblock_find_dma_reserve();
	x86_init.paging.pagetable_init();
	acpi_boot_init();
	x86_init.mpparse.get_smp_config(0);
	init_apic_mappings();
	io_apic_init_mappings();
	e820__setup_pci_gap();
}
