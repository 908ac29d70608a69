// The fixed-address area's page tables. The permanent slots live in the
// image's level1_fixmap_pgt; the early temporary mapping windows get their
// own table page, hooked into level2_fixmap_pgt by early_ioremap_init.
// Both are reached from every top-level table through level3_kernel_pgt.
#include <arch/fixmap.h>
#include <arch/setup.h>
#include <arch/tlbflush.h>
#include <orvek/bug.h>
#include <orvek/early_ioremap.h>
#include <orvek/init.h>
#include <orvek/printk.h>

static pte_t bm_pte[PTRS_PER_PTE] __attribute__((aligned(PAGE_SIZE), section(".bss..page_aligned")));

static_assert(pmd_index(__fix_to_virt(FIX_BTMAP_BEGIN)) == pmd_index(__fix_to_virt(FIX_BTMAP_END)),
	      "early mapping windows must share one table page");
static_assert(pmd_index(__fix_to_virt(0)) == 507 && pmd_index(__fix_to_virt(FIX_BTMAP_END - 1)) == 506,
	      "permanent slots must lie in level1_fixmap_pgt");

static pte_t *fixmap_pte(unsigned long addr)
{
	unsigned int pmd_i = pmd_index(addr);
	if (pmd_i == pmd_index(__fix_to_virt(FIX_BTMAP_BEGIN)))
		return &bm_pte[pte_index(addr)];
	return (pte_t *)&level1_fixmap_pgt[(pmd_i - 506) * PTRS_PER_PTE + pte_index(addr)];
}

extern "C" void __init early_ioremap_init(void)
{
	unsigned long addr = __fix_to_virt(FIX_BTMAP_BEGIN);
	level2_fixmap_pgt[pmd_index(addr)] = __pa(bm_pte) | _PAGE_TABLE;
	__flush_tlb_all();
	early_ioremap_setup();
}

extern "C" void __init __early_set_fixmap(enum fixed_addresses idx, phys_addr_t phys, pgprot_t flags)
{
	unsigned long addr = __fix_to_virt(idx);
	if (idx >= __end_of_fixed_addresses) {
		BUG();
		return;
	}
	pte_t *pte = fixmap_pte(addr);
	pgprot_val(flags) &= __supported_pte_mask;
	if (pgprot_val(flags))
		set_pte(pte, pfn_pte(phys >> PAGE_SHIFT, flags));
	else
		set_pte(pte, __pte(0));
	__flush_tlb_one_kernel(addr);
}

extern "C" void __native_set_fixmap(enum fixed_addresses idx, pte_t pte)
{
	unsigned long addr = __fix_to_virt(idx);
	BUG_ON(idx >= __end_of_fixed_addresses);
	set_pte(fixmap_pte(addr), pte);
	__flush_tlb_one_kernel(addr);
}

extern "C" void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	pgprot_val(flags) &= __default_kernel_pte_mask;
	if (!pgprot_val(flags)) {
		__native_set_fixmap((enum fixed_addresses)idx, __pte(0));
		return;
	}
	__native_set_fixmap((enum fixed_addresses)idx, pfn_pte(phys >> PAGE_SHIFT, flags));
}

// Memory encryption is never active, so no range needs the encryption
// bit changed.
extern "C" pgprot_t early_memremap_pgprot_adjust(resource_size_t phys, unsigned long size, pgprot_t prot)
{
	(void)phys, (void)size;
	return prot;
}
