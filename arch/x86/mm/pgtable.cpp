// Large leaf entries of kernel page tables, for the callers that map
// kernel ranges with 1 GiB and 2 MiB pages. Callers serialise changes to
// the same range.
#include <arch/pgtable_types.h>
#include <orvek/compiler.h>

// A 4 KiB protection in large-entry form: PAT moves from bit 7 to bit 12.
static pgprotval_t protval_4k_2_large(pgprotval_t val)
{
	return (val & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((val & _PAGE_PAT) << (12 - 7));
}

extern "C" int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot)
{
	// A table below would be lost.
	if (pud_present(*pud) && !pud_large(*pud))
		return 0;
	set_pud(pud, pfn_pud(addr >> PAGE_SHIFT, __pgprot(protval_4k_2_large(pgprot_val(prot)) | _PAGE_PSE)));
	return 1;
}

extern "C" int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot)
{
	if (pmd_present(*pmd) && !pmd_large(*pmd))
		return 0;
	set_pmd(pmd, pfn_pmd(addr >> PAGE_SHIFT, __pgprot(protval_4k_2_large(pgprot_val(prot)) | _PAGE_PSE)));
	return 1;
}

extern "C" int pud_clear_huge(pud_t *pud)
{
	if (pud_large(*pud)) {
		set_pud(pud, __pud(0));
		return 1;
	}
	return 0;
}

extern "C" int pmd_clear_huge(pmd_t *pmd)
{
	if (pmd_large(*pmd)) {
		set_pmd(pmd, __pmd(0));
		return 1;
	}
	return 0;
}

// Every address space runs on init_top_pgt until per-process top-level
// tables exist, so a new kernel entry is already visible everywhere.
extern "C" void arch_sync_kernel_mappings(unsigned long start, unsigned long end)
{
	(void)start, (void)end;
}
