// Sparse memory model: the section table, the memory maps of present
// sections at their fixed places in the virtual memory map, and pfn_valid.
//
// Sections are created at boot (single-threaded) and, later, under the
// memory-hotplug lock; readers take no lock.
#include "internal.h"

#include <arch/pgtable_types.h>
#include <orvek/bug.h>
#include <orvek/errno.h>
#include <orvek/slab.h>
#include <orvek/memblock.h>
#include <orvek/printk.h>
#include <orvek/panic.h>
#include <orvek/string.h>

struct mem_section **mem_section;
unsigned long __highest_present_section_nr;

// The memory-model conversions that the rest of the kernel calls.
extern "C" unsigned long page_to_pfn(const struct page *page)
{
	return __page_to_pfn(page);
}

extern "C" struct page *pfn_to_page(unsigned long pfn)
{
	return __pfn_to_page(pfn);
}

extern "C" void *page_address(const struct page *page)
{
	return __page_address(page);
}

extern "C" struct page *virt_to_page(const void *addr)
{
	return __virt_to_page(addr);
}

extern "C" int sparse_index_init(unsigned long section_nr, int nid)
{
	unsigned long root = SECTION_NR_TO_ROOT(section_nr);

	if (mem_section[root])
		return 0;
	struct mem_section *section =
		(struct mem_section *)memblock_alloc_try_nid(PAGE_SIZE, 64, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	if (!section)
		panic("%s: Failed to allocate %lu bytes nid=%d\n", "sparse_index_alloc", PAGE_SIZE, nid);
	mem_section[root] = section;
	return 0;
}

static inline unsigned long sparse_encode_mem_map(struct page *mem_map, unsigned long pnum)
{
	unsigned long coded = (unsigned long)(mem_map - section_nr_to_pfn(pnum));

	BUG_ON(coded & ~SECTION_MAP_MASK);
	return coded;
}

extern "C" void sparse_init_one_section(struct mem_section *ms, unsigned long pnum, struct page *mem_map,
					struct mem_section_usage *usage, unsigned long flags)
{
	ms->section_mem_map &= ~SECTION_MAP_MASK;
	ms->section_mem_map |= sparse_encode_mem_map(mem_map, pnum) | SECTION_HAS_MEM_MAP | flags;
	ms->usage = usage;
}

static void memory_present(int nid, unsigned long start, unsigned long end)
{
	if (!mem_section) {
		unsigned long size = sizeof(struct mem_section *) * NR_SECTION_ROOTS;

		mem_section = (struct mem_section **)memblock_alloc_try_nid(size, 64, 0, MEMBLOCK_ALLOC_ACCESSIBLE,
									     NUMA_NO_NODE);
		if (!mem_section)
			panic("%s: Failed to allocate %lu bytes align=0x%lx\n", "memory_present", size, 64UL);
	}
	unsigned long max_sparsemem_pfn = 1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT);

	if (start >= max_sparsemem_pfn) {
		WARN_ON_ONCE(1);
		return;
	}
	if (end > max_sparsemem_pfn) {
		WARN_ON_ONCE(1);
		end = max_sparsemem_pfn;
	}
	start &= PAGE_SECTION_MASK;
	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		unsigned long section = pfn_to_section_nr(pfn);

		sparse_index_init(section, nid);
		struct mem_section *ms = __nr_to_section(section);

		if (!ms->section_mem_map) {
			ms->section_mem_map = ((unsigned long)nid << SECTION_NID_SHIFT) | SECTION_IS_ONLINE;
			if (section > __highest_present_section_nr)
				__highest_present_section_nr = section;
		}
		ms->section_mem_map |= SECTION_MARKED_PRESENT;
	}
}

static unsigned long next_present_section_nr(unsigned long section_nr)
{
	while (++section_nr <= __highest_present_section_nr)
		if (present_section(__nr_to_section(section_nr)))
			return section_nr;
	return ~0UL;
}

static inline int sparse_early_nid(struct mem_section *section)
{
	return (int)(section->section_mem_map >> SECTION_NID_SHIFT);
}

// Backs the memory map of [pfn, pfn + nr_pages) in the virtual memory map
// with the platform's mappings; returns the descriptor of pfn.
static struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid)
{
	if (WARN_ON_ONCE(pfn & (PAGES_PER_SUBSECTION - 1)) || WARN_ON_ONCE(nr_pages & (PAGES_PER_SUBSECTION - 1)))
		return nullptr;
	unsigned long start = (unsigned long)__pfn_to_page(pfn);
	unsigned long end = start + nr_pages * sizeof(struct page);

	if (vmemmap_populate(start, end, nid, nullptr))
		return nullptr;
	return __pfn_to_page(pfn);
}

static void sparse_init_nid(int nid, unsigned long pnum_begin, unsigned long pnum_end, unsigned long map_count)
{
	struct mem_section_usage *usage = (struct mem_section_usage *)memblock_alloc_try_nid(
		map_count * sizeof(struct mem_section_usage), 64, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	unsigned long pnum;

	if (!usage) {
		printk(KERN_ERR "%s: node[%d] usemap allocation failed", "sparse_init_nid", nid);
		pnum = pnum_begin;
		goto failed;
	}
	for (pnum = pnum_begin; pnum < pnum_end; pnum = next_present_section_nr(pnum)) {
		struct page *map = __populate_section_memmap(section_nr_to_pfn(pnum), PAGES_PER_SECTION, nid);

		if (!map) {
			printk(KERN_ERR "%s: node[%d] memory map backing failed. Some memory will not be available.",
			       "sparse_init_nid", nid);
			goto failed;
		}
		sparse_init_one_section(__nr_to_section(pnum), pnum, map, usage, SECTION_IS_EARLY);
		usage++;
	}
	return;
failed:
	for (; pnum < pnum_end; pnum = next_present_section_nr(pnum))
		__nr_to_section(pnum)->section_mem_map = 0;
}

extern "C" void sparse_init(void)
{
	unsigned long start, end;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid) memory_present(nid, start, end);

	unsigned long pnum_end, pnum_begin = next_present_section_nr(-1UL);
	if (pnum_begin == ~0UL)
		return;
	int nid_begin = sparse_early_nid(__nr_to_section(pnum_begin));
	unsigned long map_count = 1;

	for (pnum_end = next_present_section_nr(pnum_begin); pnum_end != ~0UL;
	     pnum_end = next_present_section_nr(pnum_end)) {
		int n = sparse_early_nid(__nr_to_section(pnum_end));

		if (n == nid_begin) {
			map_count++;
			continue;
		}
		sparse_init_nid(nid_begin, pnum_begin, pnum_end, map_count);
		nid_begin = n;
		pnum_begin = pnum_end;
		map_count = 1;
	}
	sparse_init_nid(nid_begin, pnum_begin, ~0UL, map_count);
}

extern "C" void subsection_map_init(unsigned long pfn, unsigned long nr_pages)
{
	unsigned long end = pfn + nr_pages;

	while (pfn < end) {
		unsigned long sec_end = (pfn & PAGE_SECTION_MASK) + PAGES_PER_SECTION;
		unsigned long pfns = min(end, sec_end) - pfn;
		struct mem_section *ms = __pfn_to_section(pfn);

		if (ms && ms->usage) {
			unsigned long idx = (pfn & ~PAGE_SECTION_MASK) >> PFN_SUBSECTION_SHIFT;
			unsigned long end_idx = ((pfn + pfns - 1) & ~PAGE_SECTION_MASK) >> PFN_SUBSECTION_SHIFT;

			for (; idx <= end_idx; idx++)
				ms->usage->subsection_map[idx / 64] |= 1UL << (idx % 64);
		}
		pfn += pfns;
	}
}

extern "C" int pfn_valid(unsigned long pfn)
{
	if (PHYS_PFN(PFN_PHYS(pfn)) != pfn)
		return 0;
	if (pfn_to_section_nr(pfn) >= NR_MEM_SECTIONS)
		return 0;
	struct mem_section *ms = __pfn_to_section(pfn);

	if (!valid_section(ms))
		return 0;
	if (early_section(ms))
		return 1;
	unsigned long idx = (pfn & ~PAGE_SECTION_MASK) >> PFN_SUBSECTION_SHIFT;

	return (ms->usage->subsection_map[idx / 64] >> (idx % 64)) & 1;
}

// ---- Virtual memory map population with 4 KiB pages ----

// A block for the memory map or its page tables: boot memory (not
// zeroed, aligned to its size, above 16 MiB) until the slab allocator is
// up, pages after it. Pages are also used as soon as the boot allocator
// has handed its memory to the buddy lists: a boot allocation after that
// would take memory the page allocator already owns.
extern "C" void *vmemmap_alloc_block(unsigned long size, int node)
{
	if (slab_is_available() || after_bootmem) {
		static bool warned;
		unsigned int order = get_order(size);
		struct page *page = __alloc_pages(GFP_KERNEL | __GFP_RETRY_MAYFAIL | __GFP_NOWARN, order,
						  node < 0 ? 0 : node, nullptr);

		if (page)
			return __page_address(page);
		if (!warned) {
			warned = true;
			warn_alloc(GFP_KERNEL | __GFP_RETRY_MAYFAIL, nullptr, "vmemmap alloc failure: order:%u", order);
		}
		return nullptr;
	}
	return memblock_alloc_try_nid_raw(size, size, 16UL << 20, MEMBLOCK_ALLOC_ACCESSIBLE, node);
}

static void *vmemmap_alloc_block_zero(unsigned long size, int node)
{
	void *p = vmemmap_alloc_block(size, node);

	if (p)
		memset(p, 0, size);
	return p;
}

// Maps one page of the memory map at addr, creating the table levels it
// needs. An entry already present is kept.
static pte_t *vmemmap_populate_address(unsigned long addr, int node)
{
	pgd_t *pgd = pgd_offset_k(addr);

	if (pgd_none(*pgd)) {
		void *t = vmemmap_alloc_block_zero(PAGE_SIZE, node);
		if (!t)
			return nullptr;
		set_pgd(pgd, __pgd(__pa(t) | _KERNPG_TABLE));
		arch_sync_kernel_mappings(addr & ~((1UL << PGDIR_SHIFT) - 1), (addr | ((1UL << PGDIR_SHIFT) - 1)) + 1);
	}
	pud_t *pud = pud_offset(pgd, addr);
	if (pud_none(*pud)) {
		void *t = vmemmap_alloc_block_zero(PAGE_SIZE, node);
		if (!t)
			return nullptr;
		set_pud(pud, __pud(__pa(t) | _KERNPG_TABLE));
	}
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd)) {
		void *t = vmemmap_alloc_block_zero(PAGE_SIZE, node);
		if (!t)
			return nullptr;
		set_pmd(pmd, __pmd(__pa(t) | _KERNPG_TABLE));
	}
	pte_t *pte = pte_offset_kernel(pmd, addr);
	if (pte_none(*pte)) {
		void *p = vmemmap_alloc_block(PAGE_SIZE, node);
		if (!p)
			return nullptr;
		set_pte(pte, pfn_pte(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL));
	}
	return pte;
}

extern "C" int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	// Alternative maps come with memory hotplug and device memory.
	if (altmap)
		return -ENOMEM;
	for (unsigned long addr = start & PAGE_MASK; addr < end; addr += PAGE_SIZE)
		if (!vmemmap_populate_address(addr, node))
			return -ENOMEM;
	return 0;
}
