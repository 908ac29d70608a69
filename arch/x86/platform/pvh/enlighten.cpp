// The PVH entry's C half: turns the start-info record a PVH loader hands
// over into the boot parameter page the native entry expects. It runs on
// the entry's identity mapping, so the physical addresses in the start
// info can be read directly.
#include <arch/bootparam.h>
#include <arch/x86_init.h>
#include <orvek/string.h>
#include <orvek/xen.h>

extern "C" {
// Both are written before the BSS is cleared.
__section(".data") struct hvm_start_info pvh_start_info;
__section(".data") struct boot_params pvh_bootparams;
bool xen_pvh;
}

#define ISA_START_ADDRESS 0xa0000UL
#define ISA_END_ADDRESS 0x100000UL

static __noreturn void pvh_fatal(void)
{
	for (;;)
		__builtin_trap();
}

extern "C" u64 pvh_get_root_pointer(void)
{
	return pvh_start_info.rsdp_paddr;
}

// Xen's own guest interfaces (hypercalls, shared info, event channels) are
// not part of this kernel; a PVH boot under Xen stops here with a message.
extern "C" void xen_pvh_init(struct boot_params *boot_params)
{
	(void)boot_params;
	xen_pvh = true;
	xen_domain_type = XEN_HVM_DOMAIN;
	xen_raw_printk("Xen PVH guests are not supported: Xen guest support is not built\n");
	pvh_fatal();
}

extern "C" void xen_prepare_pvh(void)
{
	bool xen_guest = xen_cpuid_base() != 0;

	if (pvh_start_info.magic != XEN_HVM_START_MAGIC_VALUE) {
		xen_raw_printk("Error: Unexpected magic value (0x%08x)\n", pvh_start_info.magic);
		pvh_fatal();
	}

	memset(&pvh_bootparams, 0, sizeof(pvh_bootparams));
	if (xen_guest)
		xen_pvh_init(&pvh_bootparams);

	struct boot_params *bp = &pvh_bootparams;
	if (pvh_start_info.version > 0 && pvh_start_info.memmap_entries) {
		const struct hvm_memmap_table_entry *ep =
			(const struct hvm_memmap_table_entry *)(uintptr_t)pvh_start_info.memmap_paddr;
		unsigned int n = pvh_start_info.memmap_entries;
		if (n > E820_MAX_ENTRIES_ZEROPAGE)
			n = E820_MAX_ENTRIES_ZEROPAGE;
		for (unsigned int i = 0; i < n; i++) {
			bp->e820_table[i].addr = ep[i].addr;
			bp->e820_table[i].size = ep[i].size;
			bp->e820_table[i].type = ep[i].type;
		}
		bp->e820_entries = (u8)n;
	} else {
		// A non-Xen loader must hand over a memory map; only Xen could
		// be asked for one.
		pvh_fatal();
	}

	// The legacy VGA and BIOS window never counts as RAM.
	if (bp->e820_entries < E820_MAX_ENTRIES_ZEROPAGE - 1) {
		struct boot_e820_entry *e = &bp->e820_table[bp->e820_entries++];
		e->addr = ISA_START_ADDRESS;
		e->size = ISA_END_ADDRESS - ISA_START_ADDRESS;
		e->type = E820_TYPE_RESERVED;
	} else {
		xen_raw_printk("Warning: Can fit ISA range into e820\n");
	}

	// The 64-bit addresses go whole into the boot parameters: their high
	// halves belong in the ext_ fields.
	bp->hdr.cmd_line_ptr = (u32)pvh_start_info.cmdline_paddr;
	bp->ext_cmd_line_ptr = (u32)(pvh_start_info.cmdline_paddr >> 32);
	if (pvh_start_info.nr_modules) {
		const struct hvm_modlist_entry *mod =
			(const struct hvm_modlist_entry *)(uintptr_t)pvh_start_info.modlist_paddr;
		bp->hdr.ramdisk_image = (u32)mod->paddr;
		bp->ext_ramdisk_image = (u32)(mod->paddr >> 32);
		bp->hdr.ramdisk_size = (u32)mod->size;
		bp->ext_ramdisk_size = (u32)(mod->size >> 32);
	}
	bp->hdr.version = 0x020c;
	bp->hdr.type_of_loader = xen_guest ? 0x90 : 0xb0;

	x86_init.acpi.get_root_pointer = pvh_get_root_pointer;
}
