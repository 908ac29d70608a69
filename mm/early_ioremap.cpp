// Early temporary mappings: eight slots of 64 pages each in the boot part
// of the fixed-address area. Boot-only, boot processor, no locks; every
// misuse is a warning and a no-op.
#include <arch/fixmap.h>
#include <arch/tlbflush.h>
#include <orvek/bug.h>
#include <orvek/early_ioremap.h>
#include <orvek/init.h>
#include <orvek/io.h>
#include <orvek/kernel.h>
#include <orvek/printk.h>
#include <orvek/string.h>

static inline unsigned long page_offset_of(unsigned long addr)
{
	return addr & ~PAGE_MASK;
}

static int early_ioremap_debug __initdata;

static int __init early_ioremap_debug_setup(char *str)
{
	(void)str;
	early_ioremap_debug = 1;
	return 0;
}
early_param("early_ioremap_debug", early_ioremap_debug_setup);

// 0 while the boot page tables are in use, 1 after early_ioremap_reset.
static int after_paging_init __initdata;

static void __iomem *prev_map[FIX_BTMAPS_SLOTS] __initdata;
static unsigned long prev_size[FIX_BTMAPS_SLOTS] __initdata;
static unsigned long slot_virt[FIX_BTMAPS_SLOTS] __initdata;

extern "C" void __init early_ioremap_setup(void)
{
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		WARN_ON_ONCE(prev_map[i]);
		slot_virt[i] = __fix_to_virt(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * i);
	}
}

extern "C" void __init early_ioremap_reset(void)
{
	after_paging_init = 1;
}

static inline void __init __late_set_fixmap(enum fixed_addresses idx, phys_addr_t phys, pgprot_t prot)
{
	__set_fixmap(idx, phys, prot);
}

static inline void __init __late_clear_fixmap(enum fixed_addresses idx)
{
	clear_fixmap(idx);
}

static void __iomem *__init __early_ioremap(resource_size_t phys_addr, unsigned long size, pgprot_t prot)
{
	int slot = -1;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}

	if (slot < 0) {
		WARN(1, "%s(%pa, %08lx) not found slot\n", __func__, &phys_addr, size);
		return nullptr;
	}

	resource_size_t last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	prev_size[slot] = size;
	unsigned long offset = page_offset_of(phys_addr);
	phys_addr &= PAGE_MASK;
	size = PAGE_ALIGN(last_addr + 1) - phys_addr;

	unsigned int nrpages = size >> PAGE_SHIFT;
	if (WARN_ON(nrpages > NR_FIX_BTMAPS))
		return nullptr;

	resource_size_t phys = phys_addr;
	unsigned int idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	while (nrpages > 0) {
		if (after_paging_init)
			__late_set_fixmap((enum fixed_addresses)idx, phys, prot);
		else
			__early_set_fixmap((enum fixed_addresses)idx, phys, prot);
		phys += PAGE_SIZE;
		--idx;
		--nrpages;
	}
	WARN(early_ioremap_debug, "%s(%pa, %08lx) [%d] => %08lx + %08lx\n", __func__, &phys_addr, size, slot,
	     offset, slot_virt[slot]);

	prev_map[slot] = (void __iomem *)(offset + slot_virt[slot]);
	return prev_map[slot];
}

extern "C" void __init early_iounmap(void __iomem *addr, unsigned long size)
{
	int slot = -1;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (prev_map[i] == addr) {
			slot = i;
			break;
		}
	}

	if (WARN(slot < 0, "%s(%p, %08lx) not found slot\n", __func__, addr, size))
		return;

	if (WARN(prev_size[slot] != size, "%s(%p, %08lx) [%d] size not consistent %08lx\n", __func__, addr, size,
		 slot, prev_size[slot]))
		return;

	WARN(early_ioremap_debug, "%s(%p, %08lx) [%d]\n", __func__, addr, size, slot);

	unsigned long virt_addr = (unsigned long)addr;
	if (WARN_ON(virt_addr < fix_to_virt(FIX_BTMAP_BEGIN)))
		return;

	unsigned long offset = page_offset_of(virt_addr);
	unsigned int nrpages = PAGE_ALIGN(offset + size) >> PAGE_SHIFT;

	unsigned int idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	while (nrpages > 0) {
		if (after_paging_init)
			__late_clear_fixmap((enum fixed_addresses)idx);
		else
			__early_set_fixmap((enum fixed_addresses)idx, 0, FIXMAP_PAGE_CLEAR);
		--idx;
		--nrpages;
	}
	prev_map[slot] = nullptr;
}

extern "C" void __iomem *__init early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_IO);
}

extern "C" void *__init early_memremap(resource_size_t phys_addr, unsigned long size)
{
	pgprot_t prot = early_memremap_pgprot_adjust(phys_addr, size, FIXMAP_PAGE_NORMAL);
	return (void *)__early_ioremap(phys_addr, size, prot);
}

extern "C" void *__init early_memremap_ro(resource_size_t phys_addr, unsigned long size)
{
	pgprot_t prot = early_memremap_pgprot_adjust(phys_addr, size, FIXMAP_PAGE_RO);
	return (void *)__early_ioremap(phys_addr, size, prot);
}

extern "C" void *__init early_memremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val)
{
	return (void *)__early_ioremap(phys_addr, size, __pgprot(prot_val));
}

extern "C" void __init early_memunmap(void *addr, unsigned long size)
{
	early_iounmap((void __iomem *)addr, size);
}

#define MAX_MAP_CHUNK (NR_FIX_BTMAPS << PAGE_SHIFT)

extern "C" void __init copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
	while (size) {
		unsigned long slop = page_offset_of(src);
		unsigned long clen = size;
		if (clen > MAX_MAP_CHUNK - slop)
			clen = MAX_MAP_CHUNK - slop;
		char *p = (char *)early_memremap(src & PAGE_MASK, clen + slop);
		memcpy(dest, p + slop, clen);
		early_memunmap(p, clen + slop);
		dest = (char *)dest + clen;
		src += clen;
		size -= clen;
	}
}

extern "C" int __init check_early_ioremap_leak(void)
{
	int count = 0;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (prev_map[i])
			count++;

	if (WARN(count, "Debug warning: early ioremap leak of %d areas detected.\n"
			"please boot with early_ioremap_debug and report the dmesg.\n", count))
		return 1;
	return 0;
}
