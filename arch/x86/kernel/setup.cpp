// The architecture's part of the start routine: it turns the boot
// parameter page into the kernel's view of the machine (command line,
// memory map and reservations, limits, direct mapping, RAM disk, firmware
// tables, processors, crash-kernel reservation, resource tree) and gives
// the platform hooks their turn, in one fixed order.
//
// Boot processor only, interrupts off; no locks.
#include <arch/apic.h>
#include <arch/bootparam.h>
#include <arch/e820.h>
#include <arch/hypervisor.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/mce.h>
#include <arch/mm_init.h>
#include <arch/mpspec.h>
#include <arch/mtrr.h>
#include <arch/pci-direct.h>
#include <orvek/pci_early.h>
#include <orvek/console.h>
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/realmode.h>
#include <arch/setup.h>
#include <arch/smp.h>
#include <arch/tdx.h>
#include <arch/tboot.h>
#include <arch/traps.h>
#include <arch/tsc.h>
#include <arch/vsyscall.h>
#include <arch/x86_init.h>
#include <orvek/acpi.h>
#include <orvek/bug.h>
#include <orvek/crash_core.h>
#include <orvek/dma-map-ops.h>
#include <orvek/dmi.h>
#include <orvek/early_ioremap.h>
#include <orvek/efi.h>
#include <orvek/hugetlb.h>
#include <orvek/init.h>
#include <orvek/initrd.h>
#include <orvek/ioport.h>
#include <orvek/iscsi_ibft.h>
#include <orvek/jiffies.h>
#include <orvek/jump_label.h>
#include <orvek/memblock.h>
#include <orvek/mm.h>
#include <orvek/notifier.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/random.h>
#include <orvek/root_dev.h>
#include <orvek/static_call.h>
#include <orvek/string.h>
#include <orvek/swiotlb.h>
#include <orvek/xen.h>
#include <orvek/errno.h>
#include <orvek/fs.h>

#define __pa_symbol(x) __pa(x)

#define X86_FEATURE_NX_WORD 1
#define X86_FEATURE_NX_BIT 20
#define X86_FEATURE_GBPAGES_WORD 1
#define X86_FEATURE_GBPAGES_BIT 26
#define X86_FEATURE_APIC_BIT 9

extern "C" char _text[], _etext[], _sdata[], _edata[], __start_rodata[], __end_rodata[], __bss_start[],
	__bss_stop[], _end[], __end_of_kernel_reserve[], __brk_base[], __brk_limit[];

static __initdata char command_line[COMMAND_LINE_SIZE];

extern "C" {
int bootloader_type, bootloader_version;
unsigned long saved_video_mode;
u64 ima_kexec_buffer_phys;
size_t ima_kexec_buffer_size;
phys_addr_t relocated_ramdisk;
unsigned long mmu_cr4_features;
}

// The EFI boot flags (bit 0: booted by EFI, bit 5: 64-bit EFI), from the
// loader signature in the boot parameter page.
static unsigned long efi_boot_flags;
#define EFI_BOOT 0
#define EFI_64BIT 5

static bool efi_boot(void)
{
	return efi_boot_flags & (1UL << EFI_BOOT);
}

// The brk area: boot allocations behind the BSS before any allocator.
unsigned long _brk_start = (unsigned long)__brk_base;
unsigned long _brk_end = (unsigned long)__brk_base;

extern "C" void *extend_brk(size_t size, size_t align)
{
	size_t mask = align - 1;
	BUG_ON(_brk_start == 0);
	BUG_ON(align & mask);
	_brk_end = (_brk_end + mask) & ~mask;
	BUG_ON((char *)(_brk_end + size) > __brk_limit);
	void *ret = (void *)_brk_end;
	_brk_end += size;
	memset(ret, 0, size);
	return ret;
}

// The whole brk area stays reserved, its unused tail included: the
// memory code counts the image through _end as reserved.
static void __init reserve_brk(void)
{
	if (_brk_start)
		memblock_reserve(__pa(_brk_start), (unsigned long)_end - _brk_start);
	_brk_start = 0;
}

static struct resource code_resource = {0, 0, "Kernel code", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY};
static struct resource rodata_resource = {0, 0, "Kernel rodata", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY};
static struct resource data_resource = {0, 0, "Kernel data", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY};
static struct resource bss_resource = {0, 0, "Kernel bss", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY};

#define IO_FLAGS (IORESOURCE_BUSY | IORESOURCE_IO)
static struct resource standard_io_resources[] = {
	{0x00, 0x1f, "dma1", IO_FLAGS},	   {0x20, 0x21, "pic1", IO_FLAGS},
	{0x40, 0x43, "timer0", IO_FLAGS},  {0x50, 0x53, "timer1", IO_FLAGS},
	{0x60, 0x60, "keyboard", IO_FLAGS}, {0x64, 0x64, "keyboard", IO_FLAGS},
	{0x80, 0x8f, "dma page reg", IO_FLAGS}, {0xa0, 0xa1, "pic2", IO_FLAGS},
	{0xc0, 0xdf, "dma2", IO_FLAGS},	   {0xf0, 0xff, "fpu", IO_FLAGS},
};

extern "C" void __init reserve_standard_io_resources(void)
{
	for (auto &res : standard_io_resources)
		request_resource(&ioport_resource, &res);
}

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

static u64 __init get_ramdisk_image(void)
{
	u64 ramdisk_image = boot_params.hdr.ramdisk_image;
	ramdisk_image |= (u64)boot_params.ext_ramdisk_image << 32;
	if (ramdisk_image == 0)
		ramdisk_image = phys_initrd_start;
	return ramdisk_image;
}

static u64 __init get_ramdisk_size(void)
{
	u64 ramdisk_size = boot_params.hdr.ramdisk_size;
	ramdisk_size |= (u64)boot_params.ext_ramdisk_size << 32;
	if (ramdisk_size == 0)
		ramdisk_size = phys_initrd_size;
	return ramdisk_size;
}

static bool __init has_ramdisk(void)
{
	return boot_params.hdr.type_of_loader && get_ramdisk_image() && get_ramdisk_size();
}

static void __init early_reserve_initrd(void)
{
	if (!has_ramdisk())
		return;
	u64 image = get_ramdisk_image();
	u64 end = (image + get_ramdisk_size() + PAGE_SIZE - 1) & PAGE_MASK;
	memblock_reserve(image, end - image);
}

struct setup_indirect {
	u32 type;
	u32 reserved;
	u64 len;
	u64 addr;
};

static void __init memblock_x86_reserve_range_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;
	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(struct setup_data));
		if (!data) {
			printk(KERN_WARNING "setup: failed to memremap setup_data entry\n");
			return;
		}
		u32 len = data->len;
		memblock_reserve(pa_data, sizeof(*data) + len);
		if (data->type == SETUP_INDIRECT) {
			early_memunmap(data, sizeof(*data));
			data = (struct setup_data *)early_memremap(pa_data, sizeof(*data) + len);
			if (!data) {
				printk(KERN_WARNING "setup: failed to memremap indirect setup_data\n");
				return;
			}
			auto *ind = (struct setup_indirect *)data->data;
			if (ind->type != SETUP_INDIRECT)
				memblock_reserve(ind->addr, ind->len);
		}
		pa_data = data->next;
		early_memunmap(data, sizeof(*data) + (data->type == SETUP_INDIRECT ? len : 0));
	}
}

static void __init early_reserve_memory(void)
{
	memblock_reserve(__pa_symbol(_text), (unsigned long)__end_of_kernel_reserve - (unsigned long)_text);
	memblock_reserve(0, 0x10000);
	early_reserve_initrd();
	memblock_x86_reserve_range_setup_data();
	reserve_ibft_region();
	reserve_bios_regions();
}

static void __init add_early_ima_buffer(u64 phys_addr)
{
	struct ima_setup_data {
		u64 addr;
		u64 size;
	} __packed;
	auto *data = (struct ima_setup_data *)early_memremap(phys_addr + sizeof(struct setup_data), sizeof(struct ima_setup_data));
	if (!data) {
		printk(KERN_WARNING "setup: failed to memremap ima_setup_data entry\n");
		return;
	}
	if (data->size) {
		memblock_reserve(data->addr, data->size);
		ima_kexec_buffer_phys = data->addr;
		ima_kexec_buffer_size = data->size;
	}
	early_memunmap(data, sizeof(*data));
}

static void __init parse_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;
	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(struct setup_data));
		if (!data)
			return;
		u32 data_len = data->len;
		u32 data_type = data->type;
		u64 pa_next = data->next;
		early_memunmap(data, sizeof(*data));

		switch (data_type) {
		case SETUP_E820_EXT:
			e820__memory_setup_extended(pa_data, data_len + sizeof(*data));
			break;
		case SETUP_EFI:
			parse_efi_setup(pa_data, data_len + sizeof(*data));
			break;
		case SETUP_IMA:
			add_early_ima_buffer(pa_data);
			break;
		case SETUP_RNG_SEED: {
			// The seed is handed over once and then wiped.
			data = (struct setup_data *)early_memremap(pa_data, data_len + sizeof(*data));
			if (!data)
				break;
			add_bootloader_randomness(data->data, data->len);
			memset(data->data, 0, data->len);
			data->len = 0;
			early_memunmap(data, data_len + sizeof(*data));
			break;
		}
		}
		pa_data = pa_next;
	}
}

// The RAM disk in the direct mapping, moved below it when the loader put
// it beyond.
static void __init reserve_initrd(void)
{
	if (!has_ramdisk())
		return;
	u64 ramdisk_image = get_ramdisk_image();
	u64 ramdisk_size = get_ramdisk_size();
	u64 ramdisk_end = (ramdisk_image + ramdisk_size + PAGE_SIZE - 1) & PAGE_MASK;

	initrd_start = 0;
	printk(KERN_INFO "RAMDISK: [mem %#010llx-%#010llx]\n", ramdisk_image, ramdisk_end - 1);

	if (pfn_range_is_mapped(ramdisk_image >> PAGE_SHIFT, ramdisk_end >> PAGE_SHIFT)) {
		initrd_start = ramdisk_image + page_offset_base;
		initrd_end = initrd_start + ramdisk_size;
		return;
	}

	u64 area_size = (ramdisk_size + PAGE_SIZE - 1) & PAGE_MASK;
	relocated_ramdisk = memblock_phys_alloc_range(area_size, PAGE_SIZE, 0, (u64)max_pfn_mapped << PAGE_SHIFT);
	if (!relocated_ramdisk)
		panic("Cannot find place for new RAMDISK of size %lld\n", (long long)ramdisk_size);
	initrd_start = relocated_ramdisk + page_offset_base;
	initrd_end = initrd_start + ramdisk_size;
	printk(KERN_INFO "Allocated new RAMDISK: [mem %#010llx-%#010llx]\n", (unsigned long long)relocated_ramdisk,
	       (unsigned long long)(relocated_ramdisk + ramdisk_size - 1));
	copy_from_early_mem((void *)initrd_start, ramdisk_image, ramdisk_size);
	printk(KERN_INFO "Move RAMDISK from [mem %#010llx-%#010llx] to [mem %#010llx-%#010llx]\n", ramdisk_image,
	       ramdisk_image + ramdisk_size - 1, (unsigned long long)relocated_ramdisk,
	       (unsigned long long)(relocated_ramdisk + ramdisk_size - 1));
	memblock_phys_free(ramdisk_image, ramdisk_end - ramdisk_image);
}

#define CRASH_ALIGN (16UL << 20)
#define CRASH_ADDR_LOW_MAX (1ULL << 32)
#define CRASH_ADDR_HIGH_MAX (1ULL << 46)

static int __init reserve_crashkernel_low(void)
{
	unsigned long long base, low_base = 0, low_size = 0;
	unsigned long long total_low_mem = memblock_phys_mem_size();
	if (total_low_mem > CRASH_ADDR_LOW_MAX)
		total_low_mem = CRASH_ADDR_LOW_MAX;

	int ret = parse_crashkernel_low(boot_command_line, total_low_mem, &low_size, &base);
	if (ret) {
		low_size = swiotlb_size_or_default() + (8UL << 20);
		if (low_size < (256UL << 20))
			low_size = 256UL << 20;
	} else if (!low_size) {
		return 0;
	}

	low_base = memblock_phys_alloc_range(low_size, CRASH_ALIGN, 0, CRASH_ADDR_LOW_MAX);
	if (!low_base) {
		printk(KERN_ERR "Cannot reserve %ldMB crashkernel low memory, please try smaller size.\n",
		       (unsigned long)(low_size >> 20));
		return -ENOMEM;
	}
	printk(KERN_INFO "Reserving %ldMB of low memory at %ldMB for crashkernel (low RAM limit: %ldMB)\n",
	       (unsigned long)(low_size >> 20), (unsigned long)(low_base >> 20), (unsigned long)(total_low_mem >> 20));
	crashk_low_res.start = low_base;
	crashk_low_res.end = low_base + low_size - 1;
	insert_resource(&iomem_resource, &crashk_low_res);
	return 0;
}

static void __init reserve_crashkernel(void)
{
	unsigned long long crash_size = 0, crash_base = 0, total_mem;
	bool high = false;

	total_mem = memblock_phys_mem_size();
	int ret = parse_crashkernel(boot_command_line, total_mem, &crash_size, &crash_base);
	if (ret != 0 || crash_size <= 0) {
		ret = parse_crashkernel_high(boot_command_line, total_mem, &crash_size, &crash_base);
		if (ret != 0 || crash_size <= 0)
			return;
		high = true;
	}
	if (xen_domain_type == XEN_PV_DOMAIN) {
		printk(KERN_INFO "Ignoring crashkernel for a Xen PV domain\n");
		return;
	}

	if (!crash_base) {
		if (!high)
			crash_base = memblock_phys_alloc_range(crash_size, CRASH_ALIGN, CRASH_ALIGN, CRASH_ADDR_LOW_MAX);
		if (!crash_base)
			crash_base = memblock_phys_alloc_range(crash_size, CRASH_ALIGN, CRASH_ALIGN, CRASH_ADDR_HIGH_MAX);
		if (!crash_base) {
			printk(KERN_INFO "crashkernel reservation failed - No suitable area found.\n");
			return;
		}
	} else {
		unsigned long long start = memblock_phys_alloc_range(crash_size, 1UL << 20, crash_base, crash_base + crash_size);
		if (start != crash_base) {
			printk(KERN_INFO "crashkernel reservation failed - memory is in use.\n");
			return;
		}
	}

	if (crash_base >= CRASH_ADDR_LOW_MAX && reserve_crashkernel_low()) {
		memblock_phys_free(crash_base, crash_size);
		return;
	}

	printk(KERN_INFO "Reserving %ldMB of memory at %ldMB for crashkernel (System RAM: %ldMB)\n",
	       (unsigned long)(crash_size >> 20), (unsigned long)(crash_base >> 20), (unsigned long)(total_mem >> 20));
	crashk_res.start = crash_base;
	crashk_res.end = crash_base + crash_size - 1;
	insert_resource(&iomem_resource, &crashk_res);
}

static void __init decode_boot_params(void)
{
	ROOT_DEV = MKDEV(boot_params.hdr.root_dev >> 8, boot_params.hdr.root_dev & 0xff);
	saved_video_mode = boot_params.hdr.vid_mode;
	bootloader_type = boot_params.hdr.type_of_loader;
	if ((bootloader_type >> 4) == 0xe) {
		bootloader_type &= 0xf;
		bootloader_type |= (boot_params.hdr.ext_loader_type + 0x10) << 4;
	}
	bootloader_version = bootloader_type & 0xf;
	bootloader_version |= boot_params.hdr.ext_loader_ver << 4;

	const char *sig = (const char *)&boot_params.efi_info;
	if (memcmp(sig, "EL32", 4) == 0)
		efi_boot_flags |= 1UL << EFI_BOOT;
	else if (memcmp(sig, "EL64", 4) == 0)
		efi_boot_flags |= (1UL << EFI_BOOT) | (1UL << EFI_64BIT);
}

// Sandy Bridge graphics cannot use these pages.
static void __init trim_snb_memory(void)
{
	static const unsigned long bad_pages[] = {0x20050000, 0x20110000, 0x20130000, 0x20138000, 0x40004000};
	static const u16 snb_ids[] = {0x0102, 0x0112, 0x0122, 0x0106, 0x0116, 0x0126, 0x010a};

	if (!early_pci_allowed())
		return;
	u32 id = read_pci_config(0, 2, 0, 0);
	if ((id & 0xffff) != 0x8086)
		return;
	bool match = false;
	for (u16 dev : snb_ids)
		match |= (id >> 16) == dev;
	if (!match)
		return;
	printk(KERN_DEBUG "reserving inaccessible SNB gfx pages\n");
	for (unsigned long page : bad_pages)
		if (memblock_reserve(page, PAGE_SIZE))
			printk(KERN_WARNING "failed to reserve 0x%08lx\n", page);
}

extern "C" void __init setup_arch(char **cmdline_p)
{
	printk(KERN_INFO "Command line: %s\n", boot_command_line);
	boot_cpu_data.x86_phys_bits = MAX_PHYSMEM_BITS;

	idt_setup_early_traps();
	early_cpu_init();
	jump_label_init();
	static_call_init();
	early_ioremap_init();

	decode_boot_params();
	x86_init.oem.arch_setup();
	early_reserve_memory();
	trim_snb_memory();
	iomem_resource.end = (1ULL << boot_cpu_data.x86_phys_bits) - 1;
	e820__memory_setup();
	parse_setup_data();

	if (!boot_params.hdr.root_flags)
		root_mountflags &= ~MS_RDONLY;
	setup_initial_init_mm(_text, _etext, _edata, (void *)_brk_end);
	code_resource.start = __pa_symbol(_text);
	code_resource.end = __pa_symbol(_etext) - 1;
	rodata_resource.start = __pa_symbol(__start_rodata);
	rodata_resource.end = __pa_symbol(__end_rodata) - 1;
	data_resource.start = __pa_symbol(_sdata);
	data_resource.end = __pa_symbol(_edata) - 1;
	bss_resource.start = __pa_symbol(__bss_start);
	bss_resource.end = __pa_symbol(__bss_stop) - 1;

	strscpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();
	if (efi_boot())
		efi_memblock_x86_reserve_range();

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

	if (acpi_mps_check()) {
		disable_apic = 1;
		boot_cpu_data.x86_capability[0] &= ~(1u << X86_FEATURE_APIC_BIT);
	}

	e820__reserve_setup_data();
	e820__finish_early_params();
	if (efi_boot())
		efi_init();

	x86_init.resources.dmi_setup();
	init_hypervisor_platform();
	tsc_early_init();
	x86_init.resources.probe_roms();

	insert_resource(&iomem_resource, &code_resource);
	insert_resource(&iomem_resource, &rodata_resource);
	insert_resource(&iomem_resource, &data_resource);
	insert_resource(&iomem_resource, &bss_resource);

	if (!e820__mapped_all(__pa_symbol(_text), __pa_symbol(_end), E820_TYPE_RAM)) {
		printk(KERN_WARNING ".text .data .bss are not marked as E820_TYPE_RAM!\n");
		e820__range_remove(__pa_symbol(_text), __pa_symbol(_end) - __pa_symbol(_text), E820_TYPE_RAM, false);
		e820__range_add(__pa_symbol(_text), __pa_symbol(_end) - __pa_symbol(_text), E820_TYPE_RAM);
	}

	// Page 0 is reserved, and 640 KiB to 1 MiB never counts as RAM.
	e820__range_update(0, PAGE_SIZE, E820_TYPE_RAM, E820_TYPE_RESERVED);
	e820__range_remove(0xa0000, 0x60000, E820_TYPE_RAM, true);
	e820__update_table(e820_table);

	early_gart_iommu_check();

	max_pfn = e820__end_of_ram_pfn();
	mtrr_bp_init();
	if (mtrr_trim_uncached_memory(max_pfn))
		max_pfn = e820__end_of_ram_pfn();
	max_possible_pfn = max_pfn;

	init_cache_modes();
	kernel_randomize_memory();
	check_x2apic();

	if (max_pfn > (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn = e820__end_of_low_ram_pfn();
	else
		max_low_pfn = max_pfn;
	high_memory = __va(max_pfn << PAGE_SHIFT);

	x86_init.mpparse.find_smp_config();

	early_alloc_pgt_buf();
	reserve_brk();

	cleanup_highmap();
	memblock_set_current_limit(0x100000);
	e820__memblock_setup();

	if (efi_boot()) {
		efi_find_mirror();
		efi_esrt_init();
		efi_mokvar_table_init();
		efi_reserve_boot_services();
	}
	e820__memblock_alloc_reserved_mpc_new();
	setup_bios_corruption_check();

	init_mem_mapping();
	idt_setup_early_pf();
	mmu_cr4_features = native_read_cr4() & ~X86_CR4_PCIDE;
	memblock_set_current_limit((u64)max_pfn_mapped << PAGE_SHIFT);
	// After the direct map: its page tables come from the low memory the
	// reservation takes away from everything else.
	x86_platform.realmode_reserve();

	setup_log_buf(1);

	if (efi_boot()) {
		switch (boot_params.secure_boot) {
		case 2:
			printk(KERN_INFO "Secure boot disabled\n");
			break;
		case 3:
			printk(KERN_INFO "Secure boot enabled\n");
			break;
		default:
			printk(KERN_INFO "Secure boot could not be determined\n");
			break;
		}
	}

	reserve_initrd();

	acpi_table_upgrade();
	acpi_boot_table_init();
	vsmp_init();
	io_delay_init();
	early_platform_quirks();
	early_acpi_boot_init();
	initmem_init();

	dma_contiguous_reserve((u64)max_pfn_mapped << PAGE_SHIFT);
	if (boot_cpu_data.x86_capability[X86_FEATURE_GBPAGES_WORD] & (1u << X86_FEATURE_GBPAGES_BIT))
		hugetlb_cma_reserve(30 - PAGE_SHIFT);

	reserve_crashkernel();

	memblock_find_dma_reserve();
	x86_init.paging.pagetable_init();
	tboot_probe();
	map_vsyscall();
	early_quirks();
	acpi_boot_init();
	x86_init.mpparse.get_smp_config(0);

	init_apic_mappings();
	prefill_possible_map();
	init_cpu_to_node();
	init_gi_nodes();
	io_apic_init_mappings();
	x86_init.hyper.guest_late_init();

	e820__reserve_resources();
	e820__register_nosave_regions(max_pfn);
	x86_init.resources.reserve_resources();
	e820__setup_pci_gap();

	if (!efi_boot() || efi_memory_type_at(0xa0000) != EFI_CONVENTIONAL_MEMORY)
		select_vga_console();

	x86_init.oem.banner();
	x86_init.timers.wallclock_init();
	therm_lvt_init();
	mcheck_init();
	register_refined_jiffies(1193182);
	if (efi_boot())
		efi_apply_memmap_quirks();
}

static int dump_kernel_offset(struct notifier_block *self, unsigned long v, void *p)
{
	(void)self;
	(void)v;
	(void)p;
	if (boot_params.hdr.loadflags & (1 << 1))
		printk(KERN_EMERG "Kernel Offset: 0x%lx from 0x%lx (relocation range: 0x%lx-0x%lx)\n",
		       (unsigned long)_text - __START_KERNEL, __START_KERNEL, __START_KERNEL_map,
		       0xffffffffbfffffffUL);
	else
		printk(KERN_EMERG "Kernel Offset: disabled\n");
	return 0;
}

static struct notifier_block kernel_offset_notifier = {.notifier_call = dump_kernel_offset};

static int __init register_kernel_offset_dumper(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &kernel_offset_notifier);
	return 0;
}
device_initcall(register_kernel_offset_dumper);
