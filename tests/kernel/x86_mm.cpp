// The kernel's own page tables after boot: the direct map, the cleaned
// kernel-text mapping, attribute changes with large-page splitting, the
// fixmap, the early temporary mappings and the virtual memory map.
#include <arch/extable.h>
#include <arch/fixmap.h>
#include <arch/pat.h>
#include <arch/pgtable_types.h>
#include <arch/processor.h>
#include <arch/set_memory.h>
#include <arch/setup.h>
#include <arch/tlbflush.h>
#include <orvek/early_ioremap.h>
#include <orvek/ktest.h>
#include <orvek/memblock.h>
#include <orvek/string.h>

extern "C" char _text[], _end[];

// Stores val at *addr; on a fault resumes with the vector number.
static long probe_write(unsigned long *addr, unsigned long val)
{
	long trap = 0;
	asm volatile("1: movq %2, (%1)\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(trap)
		     : "r"(addr), "r"(val)
		     : "memory");
	return trap;
}

static unsigned int level_of(unsigned long addr)
{
	unsigned int level;
	pte_t *pte = lookup_address(addr, &level);
	return pte && pte_present(*pte) ? level : (unsigned int)PG_LEVEL_NONE;
}

KTEST(x86_mm, runs_on_init_top_pgt_with_all_ram_mapped)
{
	KT_EXPECT_EQ(native_read_cr3() & PTE_PFN_MASK, __pa(init_top_pgt));
	unsigned long start, end;
	int i;
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, nullptr)
		KT_EXPECT(pfn_range_is_mapped(start, end));
	KT_EXPECT(max_pfn_mapped >= max_pfn);
	// Everything up to the end of RAM is handed to the page allocator.
	KT_EXPECT_EQ(max_low_pfn, max_pfn);

	// Data mappings are global and not executable; whole 2 MiB runs use
	// large pages.
	unsigned int level;
	pte_t *pte = lookup_address((unsigned long)__va(0x200000), &level);
	KT_EXPECT(pte != nullptr);
	KT_EXPECT(level == PG_LEVEL_2M || level == PG_LEVEL_1G);
	KT_EXPECT(pte_val(*pte) & _PAGE_GLOBAL);
	KT_EXPECT(pte_val(*pte) & _PAGE_RW);
	KT_EXPECT((pte_val(*pte) & _PAGE_NX) == (__supported_pte_mask & _PAGE_NX));
}

KTEST(x86_mm, kernel_text_mapping_covers_only_the_image)
{
	KT_EXPECT_EQ(level_of(__START_KERNEL_map), (unsigned)PG_LEVEL_NONE);
	KT_EXPECT_EQ(level_of((unsigned long)_text - PMD_SIZE), (unsigned)PG_LEVEL_NONE);
	KT_EXPECT(level_of((unsigned long)_text) != PG_LEVEL_NONE);
	KT_EXPECT(level_of((unsigned long)_end - 1) != PG_LEVEL_NONE);
}

KTEST(x86_mm, boot_reservations)
{
	KT_EXPECT(memblock_is_reserved(0));
	KT_EXPECT(memblock_is_reserved(0xfffff));
	KT_EXPECT(memblock_is_reserved(__pa(_text)));
	KT_EXPECT(memblock_is_reserved(__pa(_end) - 1));
	KT_EXPECT(memblock_phys_mem_size() > (16UL << 20));
}

// A read-only page refuses a store through the exception table, its
// neighbours inside the former large page stay writable, and making it
// writable again lets the store through.
static void check_ro_round_trip(struct ktest *t, unsigned long *p)
{
	unsigned long *next = (unsigned long *)((unsigned long)p + PAGE_SIZE);
	KT_EXPECT_EQ(probe_write(p, 1), 0);
	KT_EXPECT_EQ(set_memory_ro((unsigned long)p, 1), 0);
	KT_EXPECT_EQ(level_of((unsigned long)p), (unsigned)PG_LEVEL_4K);
	KT_EXPECT_EQ(probe_write(p, 2), 14);
	KT_EXPECT_EQ(*p, 1UL);
	KT_EXPECT_EQ(probe_write(next, 3), 0);
	KT_EXPECT_EQ(set_memory_rw((unsigned long)p, 1), 0);
	KT_EXPECT_EQ(probe_write(p, 4), 0);
	KT_EXPECT_EQ(*p, 4UL);
}

KTEST(x86_mm, set_memory_ro_on_direct_map_splits_and_faults)
{
	// Two pages in the middle of a 2 MiB block, so that the change
	// covers a large page only in part.
	unsigned long *p = (unsigned long *)memblock_alloc(4 * PAGE_SIZE, PMD_SIZE);
	KT_EXPECT(p != nullptr);
	if (!p)
		return;
	unsigned long *q = (unsigned long *)((unsigned long)p + PAGE_SIZE);
	KT_EXPECT(level_of((unsigned long)q) != PG_LEVEL_4K);
	check_ro_round_trip(t, q);
	KT_EXPECT_EQ(set_memory_nx((unsigned long)q, 1), 0);
	KT_EXPECT_EQ(probe_write(q, 5), 0);
	memblock_free(p, 4 * PAGE_SIZE);
}

static unsigned long image_pages[2 * PAGE_SIZE / sizeof(unsigned long)] __attribute__((aligned(PAGE_SIZE)));

KTEST(x86_mm, set_memory_ro_on_kernel_image_splits_and_faults)
{
	check_ro_round_trip(t, image_pages);
}

KTEST(x86_mm, set_memory_rejects_unmapped_addresses)
{
	// The unused hole between the direct map and the vmalloc space.
	KT_EXPECT(set_memory_ro(0xffffc88000000000UL, 1) < 0);
}

KTEST(x86_mm, fixmap_slot_maps_and_clears)
{
	unsigned long *page = (unsigned long *)memblock_alloc(PAGE_SIZE, PAGE_SIZE);
	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	page[3] = 0x5eed;
	set_fixmap(FIX_IO_APIC_BASE_END, __pa(page));
	unsigned long *alias = (unsigned long *)fix_to_virt(FIX_IO_APIC_BASE_END);
	KT_EXPECT_EQ(alias[3], 0x5eedUL);
	alias[4] = 0xbeef;
	KT_EXPECT_EQ(page[4], 0xbeefUL);
	clear_fixmap(FIX_IO_APIC_BASE_END);
	KT_EXPECT_EQ(level_of((unsigned long)alias), (unsigned)PG_LEVEL_NONE);
	memblock_free(page, PAGE_SIZE);
}

KTEST(x86_mm, early_ioremap_slots_run_out_at_the_ninth)
{
	unsigned long *page = (unsigned long *)memblock_alloc(PAGE_SIZE, PAGE_SIZE);
	KT_EXPECT(page != nullptr);
	if (!page)
		return;
	page[1] = 0xfeed;
	phys_addr_t pa = __pa(page);

	void *m[8];
	for (int i = 0; i < 8; i++) {
		m[i] = early_memremap(pa + 8, 16);
		KT_EXPECT(m[i] != nullptr);
		if (m[i])
			KT_EXPECT_EQ(*(unsigned long *)m[i], 0xfeedUL);
	}
	KT_EXPECT(early_memremap(pa, 16) == nullptr);

	// An unmap with the wrong size leaves the slot in use.
	early_memunmap(m[7], 8);
	KT_EXPECT(early_memremap(pa, 16) == nullptr);
	for (int i = 0; i < 8; i++)
		early_memunmap(m[i], 16);

	// 256 KiB fits a slot only when it starts on a page boundary.
	KT_EXPECT(early_memremap(pa + 1, 64 * PAGE_SIZE) == nullptr);
	void *big = early_memremap(pa, 64 * PAGE_SIZE);
	KT_EXPECT(big != nullptr);
	if (big)
		early_memunmap(big, 64 * PAGE_SIZE);
	KT_EXPECT_EQ(check_early_ioremap_leak(), 0);
	memblock_free(page, PAGE_SIZE);
}

KTEST(x86_mm, copy_from_early_mem_crosses_chunks)
{
	const unsigned long size = 600 * 1024;
	u8 *src = (u8 *)memblock_alloc(size, PAGE_SIZE);
	u8 *dst = (u8 *)memblock_alloc(size, PAGE_SIZE);
	KT_EXPECT(src && dst);
	if (!src || !dst)
		return;
	for (unsigned long i = 0; i < size; i++)
		src[i] = (u8)(i * 7 + (i >> 12));
	copy_from_early_mem(dst, __pa(src) + 3, size - 3);
	KT_EXPECT(memcmp(dst, src + 3, size - 3) == 0);
	memblock_free(src, size);
	memblock_free(dst, size);
}

KTEST(x86_mm, vmemmap_populate_uses_2m_blocks)
{
	// Far above any real frame, so that no memory map lives here.
	unsigned long start = vmemmap_base + (512UL << 30);
	KT_EXPECT_EQ(vmemmap_populate(start, start + 2 * PMD_SIZE + PAGE_SIZE, 0, nullptr), 0);
	KT_EXPECT_EQ(level_of(start), (unsigned)PG_LEVEL_2M);
	KT_EXPECT_EQ(level_of(start + 2 * PMD_SIZE), (unsigned)PG_LEVEL_2M);
	KT_EXPECT_EQ(level_of(start + 3 * PMD_SIZE), (unsigned)PG_LEVEL_NONE);
	unsigned long *w = (unsigned long *)(start + PMD_SIZE + 8);
	*w = 0x77;
	KT_EXPECT_EQ(*w, 0x77UL);
	// Populating again changes nothing.
	KT_EXPECT_EQ(vmemmap_populate(start, start + PMD_SIZE, 0, nullptr), 0);
	KT_EXPECT_EQ(*w, 0x77UL);
}

KTEST(x86_mm, cache_modes_round_trip)
{
	static const enum page_cache_mode modes[] = {_PAGE_CACHE_MODE_WB, _PAGE_CACHE_MODE_WC,
						     _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC,
						     _PAGE_CACHE_MODE_WT, _PAGE_CACHE_MODE_WP};
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WB), 0UL);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS), (unsigned long)_PAGE_PCD);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC), (unsigned long)(_PAGE_PCD | _PAGE_PWT));
	for (enum page_cache_mode m : modes)
		if (pat_enabled())
			KT_EXPECT_EQ(pgprot2cachemode(__pgprot(cachemode2protval(m))), m);
}

KTEST(x86_mm, huge_leaf_entries_set_and_clear)
{
	unsigned long va = vmemmap_base + (520UL << 30);
	KT_EXPECT_EQ(vmemmap_populate(va, va + PMD_SIZE, 0, nullptr), 0);
	pmd_t *pmd = pmd_offset(pud_offset(pgd_offset_k(va), va), va);
	KT_EXPECT_EQ(pmd_clear_huge(pmd), 1);
	KT_EXPECT_EQ(pmd_clear_huge(pmd), 0);
	__flush_tlb_all();
	KT_EXPECT_EQ(level_of(va), (unsigned)PG_LEVEL_NONE);

	u8 *block = (u8 *)memblock_alloc(PMD_SIZE, PMD_SIZE);
	KT_EXPECT(block != nullptr);
	if (!block)
		return;
	block[PMD_SIZE - 1] = 0x42;
	KT_EXPECT_EQ(pmd_set_huge(pmd, __pa(block), PAGE_KERNEL), 1);
	KT_EXPECT_EQ(level_of(va), (unsigned)PG_LEVEL_2M);
	KT_EXPECT_EQ(((u8 *)va)[PMD_SIZE - 1], 0x42);
	// A table under the entry is never replaced.
	pud_t *pud = pud_offset(pgd_offset_k(va), va);
	KT_EXPECT_EQ(pud_set_huge(pud, 0, PAGE_KERNEL), 0);
	KT_EXPECT_EQ(pmd_clear_huge(pmd), 1);
	__flush_tlb_all();
	memblock_free(block, PMD_SIZE);
}

KTEST(x86_mm, early_memremap_of_low_memory_reads_the_frame)
{
	const phys_addr_t pa = 0x9f008;
	unsigned long *m = (unsigned long *)early_memremap(pa, 16);
	KT_EXPECT(m != nullptr);
	if (!m)
		return;
	KT_EXPECT_EQ((unsigned long)m & ~PAGE_MASK, 8UL);
	KT_EXPECT_EQ(m[0], *(unsigned long *)__va(pa));
	early_memunmap(m, 16);
}
