// Fabricated page tables and areas for the walker, and the services it
// calls below it.
#include <cstdlib>
#include <map>

#include "walk_doubles.h"

#include <orvek/hugetlb.h>
#include <orvek/pgtable.h>

namespace {
std::map<struct mm_struct *, walkt::Space *> spaces;
// One descriptor per fabricated table page, for its split lock.
std::map<unsigned long, struct page *> table_pages;
} // namespace

extern "C" {
u64 physical_mask = (1ULL << 52) - 1;
u64 __supported_pte_mask = ~0ULL;
}

namespace walkt {
int pmd_splits, pud_splits, pmd_bad_clears;

Space::Space()
{
	mm = (struct mm_struct *)calloc(1, sizeof(struct mm_struct));
	mm->pgd = (pgd_t *)new_table();
	spaces[mm] = this;
}

Space::~Space()
{
	spaces.erase(mm);
	for (auto *a : areas)
		free(a);
	for (void *t : tables) {
		auto it = table_pages.find((unsigned long)t >> PAGE_SHIFT);
		if (it != table_pages.end()) {
			free(it->second);
			table_pages.erase(it);
		}
		free(t);
	}
	free(mm);
}

void *Space::new_table()
{
	void *t = aligned_alloc(PAGE_SIZE, PAGE_SIZE);
	__builtin_memset(t, 0, PAGE_SIZE);
	tables.push_back(t);
	auto *pg = (struct page *)calloc(1, sizeof(struct page));
	spin_lock_init(&pg->ptl);
	table_pages[(unsigned long)t >> PAGE_SHIFT] = pg;
	return t;
}

struct vm_area_struct *Space::area(unsigned long start, unsigned long end, unsigned long flags)
{
	auto *v = (struct vm_area_struct *)calloc(1, sizeof(struct vm_area_struct));
	v->vm_mm = mm;
	v->vm_start = start;
	v->vm_end = end;
	v->vm_flags = VM_READ | flags;
	v->vm_pgoff = start >> PAGE_SHIFT;
	INIT_LIST_HEAD(&v->anon_vma_chain);
	auto at = areas.begin();
	while (at != areas.end() && (*at)->vm_start < start)
		++at;
	areas.insert(at, v);
	return v;
}

static unsigned long table_entry(void *t)
{
	return (unsigned long)t | _PAGE_TABLE;
}

void *Space::populate(unsigned long addr, int level)
{
	pgd_t *pgd = mm->pgd + pgd_index(addr);
	if (!pgd_val(*pgd))
		set_pgd(pgd, __pgd(table_entry(new_table())));
	pud_t *pud = pud_offset(p4d_offset(pgd, addr), addr);
	if (level == 1)
		return pud;
	if (!pud_val(*pud))
		set_pud(pud, __pud(table_entry(new_table())));
	pmd_t *pmd = pmd_offset(pud, addr);
	if (level == 2)
		return pmd;
	if (!pmd_val(*pmd))
		set_pmd(pmd, __pmd(table_entry(new_table())));
	return pte_offset_kernel(pmd, addr);
}

void Space::set_huge_pmd(unsigned long addr)
{
	auto *pmd = (pmd_t *)populate(addr, 2);
	set_pmd(pmd, __pmd(0x40000000UL | _PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_PSE));
}

void Space::set_pte(unsigned long addr, unsigned long val)
{
	auto *pte = (pte_t *)populate(addr, 3);
	::set_pte(pte, __pte(val));
}
} // namespace walkt

extern "C" struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	for (auto *a : spaces.at(mm)->areas)
		if (a->vm_end > addr)
			return a;
	return nullptr;
}

extern "C" struct page *pfn_to_page(unsigned long pfn)
{
	return table_pages.at(pfn);
}

extern "C" void pmd_clear_bad(pmd_t *pmd)
{
	walkt::pmd_bad_clears++;
	pmd_clear(pmd);
}

// A split of a huge pmd puts a PTE table in its place.
extern "C" void __split_huge_pmd(struct vm_area_struct *vma, pmd_t *pmd, unsigned long, bool, struct folio *)
{
	walkt::pmd_splits++;
	void *t = spaces.at(vma->vm_mm)->new_table();
	set_pmd(pmd, __pmd((unsigned long)t | _PAGE_TABLE));
}

extern "C" void __split_huge_pud(struct vm_area_struct *, pud_t *, unsigned long)
{
	walkt::pud_splits++;
}

extern "C" unsigned long vma_kernel_pagesize(struct vm_area_struct *)
{
	return PAGE_SIZE;
}

extern "C" pte_t *huge_pte_offset(struct mm_struct *, unsigned long, unsigned long)
{
	return nullptr;
}
