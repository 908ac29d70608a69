// The legacy areas of the first megabyte: option ROMs, the BIOS regions
// below 1 MiB, the firmware-reserved windows kept away from PCI, and the
// legacy-platform feature flags.
//
// All of this runs at boot on the boot processor, except the window
// clipping, which reads only boot-time state.
#include <arch/bootparam.h>
#include <arch/e820.h>
#include <arch/pci_x86.h>
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <arch/x86_init.h>
#include <orvek/init.h>
#include <orvek/ioport.h>
#include <orvek/memblock.h>
#include <orvek/printk.h>
#include <orvek/uaccess.h>

#include "probe_roms.h"

#define ROM_FLAGS (IORESOURCE_BUSY | IORESOURCE_READONLY | IORESOURCE_MEM)

static struct resource system_rom_resource = {0xf0000, 0xfffff, "System ROM", ROM_FLAGS};
static struct resource extension_rom_resource = {0xe0000, 0xeffff, "Extension ROM", ROM_FLAGS};
static struct resource adapter_rom_resources[] = {
	{0xc8000, 0, "Adapter ROM", ROM_FLAGS}, {0, 0, "Adapter ROM", ROM_FLAGS},
	{0, 0, "Adapter ROM", ROM_FLAGS},	{0, 0, "Adapter ROM", ROM_FLAGS},
	{0, 0, "Adapter ROM", ROM_FLAGS},	{0, 0, "Adapter ROM", ROM_FLAGS},
};
static struct resource video_rom_resource = {0xc0000, 0xc7fff, "Video ROM", ROM_FLAGS};

#define ROMSIGNATURE 0xaa55

// ROM bytes are read fault-tolerantly: a read that faults means no ROM.
static bool rom_read(unsigned long phys, void *dst, size_t n)
{
	return copy_from_kernel_nofault(dst, __va(phys), n) == 0;
}

static bool romsignature(unsigned long rom)
{
	unsigned short sig;
	return rom_read(rom, &sig, sizeof(sig)) && sig == ROMSIGNATURE;
}

static bool romchecksum(unsigned long rom, unsigned long length)
{
	unsigned char sum = 0, c;
	for (; length; rom++, length--) {
		if (!rom_read(rom, &c, 1))
			return false;
		sum += c;
	}
	return sum == 0;
}

void reset_rom_resources(void)
{
	video_rom_resource = {0xc0000, 0xc7fff, "Video ROM", ROM_FLAGS};
	extension_rom_resource = {0xe0000, 0xeffff, "Extension ROM", ROM_FLAGS};
	system_rom_resource = {0xf0000, 0xfffff, "System ROM", ROM_FLAGS};
	for (size_t i = 0; i < ARRAY_SIZE(adapter_rom_resources); i++)
		adapter_rom_resources[i] = {i ? 0ULL : 0xc8000ULL, 0, "Adapter ROM", ROM_FLAGS};
}

const struct resource *rom_resource(int which)
{
	switch (which) {
	case -1:
		return &video_rom_resource;
	case -2:
		return &extension_rom_resource;
	case -3:
		return &system_rom_resource;
	default:
		return &adapter_rom_resources[which];
	}
}

extern "C" void __init probe_roms(void)
{
	unsigned long start, length, upper;
	unsigned char c;
	size_t i;

	upper = adapter_rom_resources[0].start;
	for (start = video_rom_resource.start; start < upper; start += 2048) {
		if (!romsignature(start))
			continue;
		video_rom_resource.start = start;
		if (!rom_read(start + 2, &c, 1))
			continue;
		length = c * 512;
		// A bad checksum keeps the default end.
		if (length && romchecksum(start, length))
			video_rom_resource.end = start + length - 1;
		request_resource(&iomem_resource, &video_rom_resource);
		break;
	}

	start = (video_rom_resource.end + 1 + 2047) & ~2047UL;
	if (start < upper)
		start = upper;

	request_resource(&iomem_resource, &system_rom_resource);
	upper = system_rom_resource.start;

	// The extension ROM's length byte is ignored: it covers 64 KiB.
	if (romsignature(extension_rom_resource.start) &&
	    romchecksum(extension_rom_resource.start, extension_rom_resource.end - extension_rom_resource.start + 1)) {
		request_resource(&iomem_resource, &extension_rom_resource);
		upper = extension_rom_resource.start;
	}

	for (i = 0; i < ARRAY_SIZE(adapter_rom_resources) && start < upper; start += 2048) {
		if (!romsignature(start))
			continue;
		if (!rom_read(start + 2, &c, 1))
			continue;
		length = c * 512;
		if (!length || start + length > upper || !romchecksum(start, length))
			continue;
		adapter_rom_resources[i].start = start;
		adapter_rom_resources[i].end = start + length - 1;
		request_resource(&iomem_resource, &adapter_rom_resources[i]);
		start = adapter_rom_resources[i++].end & ~2047UL;
	}
}

// Cuts [s, e] out of the window, keeping the larger side (the upper one
// on a tie).
static void remove_e820_region(struct resource *avail, resource_size_t s, resource_size_t e)
{
	if (avail->end < s || avail->start > e)
		return;
	resource_size_t low = avail->start < s ? s - avail->start : 0;
	resource_size_t high = avail->end > e ? avail->end - e : 0;
	if (low > high)
		avail->end = s - 1;
	else
		avail->start = e + 1;
}

extern "C" void arch_remove_reservations(struct resource *avail)
{
	if (!(avail->flags & IORESOURCE_MEM))
		return;
	remove_e820_region(avail, 0xffe00000, 0xffffffff);
	if (!pci_use_e820 || !e820_table)
		return;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		resource_size_t e820_start = entry->addr;
		resource_size_t e820_end = entry->addr + entry->size - 1;
		struct resource orig = *avail;
		remove_e820_region(avail, e820_start, e820_end);
		if (avail->start != orig.start || avail->end != orig.end)
			printk(KERN_INFO "clipped [mem %#010llx-%#010llx] to [mem %#010llx-%#010llx] for e820 entry "
					 "[mem %#010llx-%#010llx]\n",
			       (unsigned long long)orig.start, (unsigned long long)orig.end,
			       (unsigned long long)avail->start, (unsigned long long)avail->end,
			       (unsigned long long)e820_start, (unsigned long long)e820_end);
	}
}

#define BIOS_RAM_SIZE_KB_PTR 0x413
#define BIOS_START_MIN 0x20000U
#define BIOS_START_MAX 0x9f000U

// The start of what the BIOS keeps below 1 MiB: the base-memory size,
// lowered to the EBDA when that lies below it.
unsigned long bios_regions_start(void)
{
	u16 ebda_word, base_kb;
	if (!rom_read(0x40e, &ebda_word, sizeof(ebda_word)))
		ebda_word = 0;
	if (!rom_read(BIOS_RAM_SIZE_KB_PTR, &base_kb, sizeof(base_kb)))
		base_kb = 0;
	unsigned long ebda_start = (unsigned long)ebda_word << 4;
	unsigned long bios_start = (unsigned long)base_kb << 10;

	if (bios_start < BIOS_START_MIN || bios_start > BIOS_START_MAX)
		bios_start = BIOS_START_MAX;
	if (ebda_start >= BIOS_START_MIN && ebda_start < bios_start)
		bios_start = ebda_start;
	return bios_start;
}

extern "C" void __init reserve_bios_regions(void)
{
	if (!x86_platform.legacy.reserve_bios_regions)
		return;
	unsigned long bios_start = bios_regions_start();
	memblock_reserve(bios_start, 0x100000 - bios_start);
}

#define X86_SUBARCH_PC 0
#define X86_SUBARCH_XEN 2
#define X86_SUBARCH_INTEL_MID 3
#define X86_SUBARCH_CE4100 4

extern "C" void __init x86_early_init_platform_quirks(void)
{
	x86_platform.legacy.i8042 = X86_LEGACY_I8042_EXPECTED_PRESENT;
	x86_platform.legacy.rtc = 1;
	x86_platform.legacy.warm_reset = 1;
	x86_platform.legacy.reserve_bios_regions = 0;
	x86_platform.legacy.devices.pnpbios = 1;

	switch (boot_params.hdr.hardware_subarch) {
	case X86_SUBARCH_PC:
		x86_platform.legacy.reserve_bios_regions = 1;
		break;
	case X86_SUBARCH_XEN:
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		break;
	case X86_SUBARCH_INTEL_MID:
	case X86_SUBARCH_CE4100:
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		x86_platform.legacy.i8042 = X86_LEGACY_I8042_PLATFORM_ABSENT;
		break;
	}

	if (x86_platform.set_legacy_features)
		x86_platform.set_legacy_features();
}

extern "C" bool x86_pnpbios_disabled(void)
{
	return x86_platform.legacy.devices.pnpbios == 0;
}
