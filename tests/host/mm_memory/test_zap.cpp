// Zapping ranges and freeing page tables over fabricated tables.
#include <gtest/gtest.h>

#include "host_support.h"
#include "../mm_rmap/rmap_doubles.h"
#include "space_doubles.h"

#include <orvek/fs.h>
#include <orvek/mmu_gather.h>

namespace {

constexpr unsigned long M2 = 1UL << 21, G = 1UL << 30;
constexpr unsigned long BASE = 64 * G; // a 1 GiB span of its own

bool has_pte_table(copyt::Space &s, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(s.mm, addr);
	if (pgd_none(*pgd))
		return false;
	pud_t *pud = pud_offset(p4d_offset(pgd, addr), addr);
	if (pud_none(*pud))
		return false;
	return !pmd_none(*pmd_offset(pud, addr));
}

bool has_pmd_table(copyt::Space &s, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(s.mm, addr);
	if (pgd_none(*pgd))
		return false;
	return !pud_none(*pud_offset(p4d_offset(pgd, addr), addr));
}

bool has_pud_table(copyt::Space &s, unsigned long addr)
{
	return !pgd_none(*pgd_offset(s.mm, addr));
}

// Tables exist only under areas. Two areas use the PTE tables of
// [BASE, BASE + 2M) and [BASE + 2M, BASE + 4M); floor and ceiling are the
// ends of the areas that stay below and above the freed range. A table
// goes only when no area outside the range can still use it.
TEST(FreePgdRange, FloorAndCeiling)
{
	struct {
		const char *name;
		unsigned long addr, end, floor, ceiling;
		bool pte0, pte1, pmd, pud; // freed
	} cases[] = {
		{"floor and ceiling in one 2 MiB", BASE + 0x1000, BASE + 0x3000, BASE, BASE + 0x4000, false, false, false,
		 false},
		{"next area in the second 2 MiB", BASE, BASE + M2, 0, BASE + M2, true, false, false, false},
		{"prev area ends in the first 2 MiB", BASE + 0x1000, BASE + 2 * M2, BASE + 0x1000, 0, false, true, false,
		 false},
		{"next area starts inside the second 2 MiB", BASE, BASE + M2 + 0x1000, 0, BASE + M2 + 0x1000, true, false,
		 false, false},
		{"nothing else in the 512 GiB", BASE, BASE + 2 * M2, 0, 0, true, true, true, true},
		{"next area in the next 1 GiB", BASE, BASE + 2 * M2, 0, BASE + G + 0x1000, true, true, true, false},
	};
	for (auto &c : cases) {
		copyt::Space s;
		s.slot(BASE);
		s.slot(BASE + M2);
		const long before = atomic_long_read(&s.mm->pgtables_bytes);
		copyt::tables_freed = 0;

		struct mmu_gather tlb;
		tlb_gather_mmu(&tlb, s.mm);
		free_pgd_range(&tlb, c.addr, c.end, c.floor, c.ceiling);
		tlb_finish_mmu(&tlb);

		EXPECT_EQ(!has_pte_table(s, BASE), c.pte0 || c.pmd) << c.name;
		EXPECT_EQ(!has_pte_table(s, BASE + M2), c.pte1 || c.pmd) << c.name;
		EXPECT_EQ(!has_pmd_table(s, BASE), c.pmd || c.pud) << c.name;
		EXPECT_EQ(!has_pud_table(s, BASE), c.pud) << c.name;
		const int freed = c.pte0 + c.pte1 + c.pmd + c.pud;
		EXPECT_EQ(copyt::tables_freed, freed) << c.name;
		EXPECT_EQ(atomic_long_read(&s.mm->pgtables_bytes), before - freed * (long)PAGE_SIZE) << c.name;
	}
}

struct Zap {
	copyt::Space s;
	struct vm_area_struct *vma;
	explicit Zap(unsigned long flags, const struct vm_operations_struct *ops = nullptr)
	{
		rmapt::init_caches();
		vma = s.area(BASE, BASE + 8 * PAGE_SIZE, flags);
		vma->vm_ops = ops;
		EXPECT_EQ(__anon_vma_prepare(vma), 0);
	}
	struct page *anon(unsigned long addr)
	{
		struct page *pg = copyt::new_page();
		page_add_new_anon_rmap(pg, vma, addr);
		set_pte(s.slot(addr), pte_mkdirty(pte_mkwrite(mk_pte(pg, vma->vm_page_prot))));
		add_mm_counter(s.mm, MM_ANONPAGES, 1);
		return pg;
	}
};

TEST(ZapRange, AnonPagesGoAfterTheFlush)
{
	Zap z(VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE);
	struct page *pages[4];
	for (int i = 0; i < 4; i++)
		pages[i] = z.anon(BASE + (unsigned long)i * PAGE_SIZE);
	copyt::pages_freed = 0;
	copyt::tlb_flushes = 0;

	zap_page_range_single(z.vma, BASE + PAGE_SIZE, 2 * PAGE_SIZE, nullptr);
	EXPECT_FALSE(pte_none(z.s.entry(BASE)));
	EXPECT_TRUE(pte_none(z.s.entry(BASE + PAGE_SIZE)));
	EXPECT_TRUE(pte_none(z.s.entry(BASE + 2 * PAGE_SIZE)));
	EXPECT_FALSE(pte_none(z.s.entry(BASE + 3 * PAGE_SIZE)));
	EXPECT_EQ(atomic_read(&pages[1]->_mapcount), -1);
	EXPECT_EQ(atomic_read(&pages[0]->_mapcount), 0);
	EXPECT_EQ(get_mm_counter(z.s.mm, MM_ANONPAGES), 2u);
	EXPECT_EQ(copyt::pages_freed, 2);
	EXPECT_GE(copyt::tlb_flushes, 1);
}

const struct vm_operations_struct file_ops = {};

// In a file area, a truncation (even_cows false) leaves private copies;
// a hole punch (even_cows true) removes them.
TEST(ZapRange, PrivateCopiesInFileAreas)
{
	for (bool even_cows : {false, true}) {
		Zap z(VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE, &file_ops);
		z.anon(BASE);
		struct zap_details details = {nullptr, even_cows, 0};
		zap_page_range_single(z.vma, BASE, PAGE_SIZE, &details);
		EXPECT_EQ(pte_none(z.s.entry(BASE)), even_cows) << even_cows;
	}
}

// A file area under userfaultfd write-protection keeps a marker where a
// protected entry was zapped, unless the zap drops markers.
TEST(ZapRange, UffdMarkers)
{
	struct {
		zap_flags_t flags;
		bool marker;
	} cases[] = {{0, true}, {ZAP_FLAG_DROP_MARKER, false}};
	for (auto &c : cases) {
		Zap z(VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_UFFD_WP, &file_ops);
		struct page *pg = z.anon(BASE);
		set_pte(z.s.slot(BASE), pte_mkuffd_wp(mk_pte(pg, z.vma->vm_page_prot)));
		struct zap_details details = {nullptr, true, c.flags};
		zap_page_range_single(z.vma, BASE, PAGE_SIZE, &details);
		pte_t e = z.s.entry(BASE);
		EXPECT_EQ(!pte_none(e), c.marker);
		if (c.marker) {
			EXPECT_TRUE(is_pte_marker_entry(pte_to_swp_entry(e)));
		}
	}
}

} // namespace

namespace {

// A file mapped by two address spaces at different offsets: unmapping a
// range of file pages clears exactly those entries in both, keeping
// private copies unless asked; a count of 0 reaches the end of the file.
TEST(UnmapMapping, FileRangeInEveryMapping)
{
	rmapt::init_caches();
	copyt::Space s1, s2;
	const unsigned long flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
	auto *a = s1.area(BASE, BASE + 8 * PAGE_SIZE, flags); // file pages 0..7
	auto *b = s2.area(BASE, BASE + 4 * PAGE_SIZE, flags); // file pages 4..7
	a->vm_ops = b->vm_ops = &file_ops;
	a->vm_pgoff = 0;
	b->vm_pgoff = 4;
	struct address_space mapping = {};
	mapping.i_mmap = RB_ROOT_CACHED;
	init_rwsem(&mapping.i_mmap_rwsem);
	vma_interval_tree_insert(a, &mapping.i_mmap);
	vma_interval_tree_insert(b, &mapping.i_mmap);

	// One page-cache page per file page, mapped wherever an area maps it;
	// in b the page at file offset 6 is a private (anonymous) copy.
	struct page *file_pages[8];
	for (int i = 0; i < 8; i++) {
		file_pages[i] = copyt::new_page();
		file_pages[i]->mapping = &mapping;
	}
	auto map = [&](copyt::Space &s, struct vm_area_struct *v, int pg) {
		struct page *p = file_pages[pg];
		unsigned long addr = v->vm_start + ((unsigned long)pg - v->vm_pgoff) * PAGE_SIZE;
		page_add_file_rmap(p, v, false);
		get_page(p);
		set_pte(s.slot(addr), mk_pte(p, v->vm_page_prot));
		add_mm_counter(s.mm, MM_FILEPAGES, 1);
	};
	for (int i = 0; i < 8; i++)
		map(s1, a, i);
	for (int i = 4; i < 8; i++)
		if (i != 6)
			map(s2, b, i);
	ASSERT_EQ(__anon_vma_prepare(b), 0);
	struct page *cow = copyt::new_page();
	page_add_new_anon_rmap(cow, b, BASE + 2 * PAGE_SIZE);
	set_pte(s2.slot(BASE + 2 * PAGE_SIZE), mk_pte(cow, b->vm_page_prot));
	add_mm_counter(s2.mm, MM_ANONPAGES, 1);

	// File pages 5..6, private copies kept.
	unmap_mapping_pages(&mapping, 5, 2, false);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(pte_none(s1.entry(BASE + (unsigned long)i * PAGE_SIZE)), i == 5 || i == 6) << i;
	EXPECT_TRUE(pte_none(s2.entry(BASE + PAGE_SIZE)));
	EXPECT_FALSE(pte_none(s2.entry(BASE + 2 * PAGE_SIZE))) << "private copy removed";
	EXPECT_FALSE(pte_none(s2.entry(BASE + 3 * PAGE_SIZE)));

	// From page 3 to the end of the file, private copies too.
	unmap_mapping_pages(&mapping, 3, 0, true);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(pte_none(s1.entry(BASE + (unsigned long)i * PAGE_SIZE)), i >= 3) << i;
	for (int i = 0; i < 4; i++)
		EXPECT_TRUE(pte_none(s2.entry(BASE + (unsigned long)i * PAGE_SIZE))) << i;
	EXPECT_EQ(get_mm_counter(s1.mm, MM_FILEPAGES), 3u);
	EXPECT_EQ(get_mm_counter(s2.mm, MM_FILEPAGES), 0u);
	EXPECT_EQ(get_mm_counter(s2.mm, MM_ANONPAGES), 0u);

	vma_interval_tree_remove(a, &mapping.i_mmap);
	vma_interval_tree_remove(b, &mapping.i_mmap);
}

} // namespace
