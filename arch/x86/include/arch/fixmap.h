// Fixed virtual addresses: one page per index, counting down from
// FIXADDR_TOP. Indices 0 to 1023 are permanent slots; 1024 to 1535 are
// the eight 64-page windows of the early temporary mappings.
#pragma once

#include <arch/pgtable_types.h>

#define VSYSCALL_ADDR 0xffffffffff600000UL
#define FIXADDR_TOP (((VSYSCALL_ADDR + PAGE_SIZE + PMD_SIZE - 1) & PMD_MASK) - PAGE_SIZE)

#define MAX_IO_APICS 128
#define NR_FIX_BTMAPS 64
#define FIX_BTMAPS_SLOTS 8
#define TOTAL_FIX_BTMAPS (NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS)

enum fixed_addresses {
	VSYSCALL_PAGE = (FIXADDR_TOP - VSYSCALL_ADDR) >> PAGE_SHIFT,
	FIX_APIC_BASE = 514,
	FIX_IO_APIC_BASE_0 = 515,
	FIX_IO_APIC_BASE_END = FIX_IO_APIC_BASE_0 + MAX_IO_APICS - 1,
	__end_of_permanent_fixed_addresses,
	FIX_BTMAP_END = 1024,
	FIX_BTMAP_BEGIN = FIX_BTMAP_END + TOTAL_FIX_BTMAPS - 1,
	__end_of_fixed_addresses
};
static_assert(FIX_BTMAP_BEGIN == 1535);
static_assert(__end_of_permanent_fixed_addresses <= FIX_BTMAP_END);

#define FIXADDR_SIZE ((unsigned long)__end_of_fixed_addresses << PAGE_SHIFT)
#define FIXADDR_START (FIXADDR_TOP - FIXADDR_SIZE + PAGE_SIZE)

#define __fix_to_virt(x) (FIXADDR_TOP - ((unsigned long)(x) << PAGE_SHIFT))
#define __virt_to_fix(x) ((FIXADDR_TOP - ((x) & PAGE_MASK)) >> PAGE_SHIFT)

static inline unsigned long fix_to_virt(enum fixed_addresses idx)
{
	return __fix_to_virt(idx);
}

#define FIXMAP_PAGE_NORMAL PAGE_KERNEL
#define FIXMAP_PAGE_RO PAGE_KERNEL_RO
#define FIXMAP_PAGE_NOCACHE PAGE_KERNEL_IO_NOCACHE
#define FIXMAP_PAGE_IO PAGE_KERNEL_IO
#define FIXMAP_PAGE_CLEAR __pgprot(0)

__BEGIN_DECLS
// Writes the boot page-table entry of a fixed address (protection 0
// clears it) and flushes that address from this processor's TLB.
void __early_set_fixmap(enum fixed_addresses idx, phys_addr_t phys, pgprot_t prot);
// The same once the final page tables are live.
void __native_set_fixmap(enum fixed_addresses idx, pte_t pte);
void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot);
void early_ioremap_init(void);
__END_DECLS

#define __set_fixmap(idx, phys, prot) native_set_fixmap((idx), (phys), (prot))
#define set_fixmap(idx, phys) __set_fixmap(idx, phys, FIXMAP_PAGE_NORMAL)
#define set_fixmap_nocache(idx, phys) __set_fixmap(idx, phys, FIXMAP_PAGE_NOCACHE)
#define set_fixmap_io(idx, phys) __set_fixmap(idx, phys, FIXMAP_PAGE_IO)
#define clear_fixmap(idx) __set_fixmap(idx, 0, FIXMAP_PAGE_CLEAR)
