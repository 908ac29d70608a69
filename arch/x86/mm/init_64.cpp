// The kernel's own page tables: the direct map of all RAM in init_top_pgt
// with 1 GiB and 2 MiB pages where they fit, the clean-up of the
// kernel-text mapping, the virtual memory map, and the memory steps of
// the architecture set-up. Boot-time building runs on the boot processor
// alone; later changes (memory map population, set_memory) are
// serialised by their callers.
#include <arch/e820.h>
#include <arch/fixmap.h>
#include <arch/pgtable_types.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/tlbflush.h>
#include <arch/x86_init.h>
#include <orvek/bug.h>
#include <orvek/early_ioremap.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/memblock.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/string.h>

extern "C" {
// Set once the page allocator owns free memory: page-table pages then
// come from it instead of memblock.
int after_bootmem;
// Fixed bases of the kernel's virtual regions; no layout randomisation.
unsigned long vmalloc_base = VMALLOC_BASE_DEFAULT;
unsigned long vmemmap_base = VMEMMAP_BASE_DEFAULT;
u64 __default_kernel_pte_mask = ~0ULL;
unsigned long max_pfn_mapped;
extern char _text[], _end[];
}

#define X86_FEATURE_GBPAGES_WORD 1
#define X86_FEATURE_GBPAGES_BIT 26
#define ISA_END_ADDRESS 0x100000UL
#define MAX_DMA_PFN ((16UL << 20) >> PAGE_SHIFT)
#define MAX_DMA32_PFN (1UL << (32 - PAGE_SHIFT))

static bool boot_cpu_has_gbpages(void)
{
	return boot_cpu_data.x86_capability[X86_FEATURE_GBPAGES_WORD] & (1u << X86_FEATURE_GBPAGES_BIT);
}

extern "C" void *alloc_low_page(void)
{
	if (after_bootmem)
		return (void *)__get_free_pages(GFP_ATOMIC | __GFP_ZERO, 0);
	phys_addr_t pa = memblock_phys_alloc(PAGE_SIZE, PAGE_SIZE);
	if (!pa)
		return nullptr;
	void *p = __va(pa);
	memset(p, 0, PAGE_SIZE);
	return p;
}

static pud_t *pud_alloc_k(pgd_t *pgd)
{
	if (pgd_none(*pgd)) {
		void *t = alloc_low_page();
		if (!t)
			return nullptr;
		set_pgd(pgd, __pgd(__pa(t) | _KERNPG_TABLE));
	}
	return pgd_page_vaddr(*pgd);
}

// Maps [paddr, paddr_end) at vaddr with the largest pages that fit the
// alignment and the allowed sizes. Ranges already mapped by a large page
// are left alone. Returns 0 or -ENOMEM.
static int kernel_map_range(unsigned long vaddr, phys_addr_t paddr, phys_addr_t paddr_end, pgprot_t prot,
			    bool use_1g, bool use_2m)
{
	pgprotval_t large = (pgprot_val(prot) & ~_PAGE_PAT) | _PAGE_PSE;

	while (paddr < paddr_end) {
		pud_t *pudt = pud_alloc_k(pgd_offset_k(vaddr));
		if (!pudt)
			return -ENOMEM;
		pud_t *pud = pudt + pud_index(vaddr);

		if (pud_none(*pud) && use_1g && IS_ALIGNED(paddr, PUD_SIZE) && paddr_end - paddr >= PUD_SIZE) {
			set_pud(pud, pfn_pud(paddr >> PAGE_SHIFT, __pgprot(large)));
			paddr += PUD_SIZE;
			vaddr += PUD_SIZE;
			continue;
		}
		if (pud_large(*pud)) {
			unsigned long step = PUD_SIZE - (paddr & (PUD_SIZE - 1));
			paddr += step;
			vaddr += step;
			continue;
		}
		if (pud_none(*pud)) {
			void *t = alloc_low_page();
			if (!t)
				return -ENOMEM;
			set_pud(pud, __pud(__pa(t) | _KERNPG_TABLE));
		}

		pmd_t *pmd = pmd_offset(pud, vaddr);
		if (pmd_none(*pmd) && use_2m && IS_ALIGNED(paddr, PMD_SIZE) && paddr_end - paddr >= PMD_SIZE) {
			set_pmd(pmd, pfn_pmd(paddr >> PAGE_SHIFT, __pgprot(large)));
			paddr += PMD_SIZE;
			vaddr += PMD_SIZE;
			continue;
		}
		if (pmd_large(*pmd)) {
			unsigned long step = PMD_SIZE - (paddr & (PMD_SIZE - 1));
			paddr += step;
			vaddr += step;
			continue;
		}
		if (pmd_none(*pmd)) {
			void *t = alloc_low_page();
			if (!t)
				return -ENOMEM;
			set_pmd(pmd, __pmd(__pa(t) | _KERNPG_TABLE));
		}

		pte_t *pte = pte_offset_kernel(pmd, vaddr);
		if (pte_none(*pte))
			set_pte(pte, pfn_pte(paddr >> PAGE_SHIFT, prot));
		paddr += PAGE_SIZE;
		vaddr += PAGE_SIZE;
	}
	return 0;
}

// Maps physical [start, end) into the direct map; returns the end frame.
static unsigned long __init init_memory_mapping(unsigned long start, unsigned long end, pgprot_t prot)
{
	pr_info("init_memory_mapping: [mem %#010lx-%#010lx]\n", start, end - 1);
	if (kernel_map_range((unsigned long)__va(start), start, end, prot, boot_cpu_has_gbpages(), true))
		panic("init_memory_mapping: out of memory for page tables\n");
	if ((end >> PAGE_SHIFT) > max_pfn_mapped)
		max_pfn_mapped = end >> PAGE_SHIFT;
	return end >> PAGE_SHIFT;
}

extern "C" void __init init_mem_mapping(void)
{
	unsigned long start_pfn, end_pfn;
	unsigned long cur_start = 0, cur_end = ISA_END_ADDRESS;
	int i;

	// The legacy first megabyte is always mapped; each memory range
	// joins the current run when it touches it.
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		unsigned long s = PFN_PHYS(start_pfn), e = PFN_PHYS(end_pfn);
		if (s <= cur_end) {
			cur_end = max(cur_end, e);
			continue;
		}
		init_memory_mapping(cur_start, cur_end, PAGE_KERNEL);
		cur_start = s;
		cur_end = e;
	}
	init_memory_mapping(cur_start, cur_end, PAGE_KERNEL);

	// All RAM is directly mapped on 64-bit: "low" memory reaches the end.
	if (max_pfn > max_low_pfn)
		max_low_pfn = max_pfn;

	native_write_cr3(__pa(init_top_pgt) | sme_me_mask);
	__flush_tlb_all();
	early_ioremap_reset();

	x86_init.hyper.init_mem_mapping();

	early_memtest(0, (phys_addr_t)max_pfn_mapped << PAGE_SHIFT);
}

extern "C" unsigned long get_max_mapped(void)
{
	return max_pfn_mapped << PAGE_SHIFT;
}

extern "C" bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	for (unsigned long pfn = start_pfn; pfn < end_pfn;) {
		unsigned int level;
		pte_t *pte = lookup_address((unsigned long)__va(PFN_PHYS(pfn)), &level);
		if (!pte || !pte_present(*pte))
			return false;
		unsigned long size = level == PG_LEVEL_1G ? PUD_SIZE : level == PG_LEVEL_2M ? PMD_SIZE : PAGE_SIZE;
		pfn = (PFN_PHYS(pfn) & ~(size - 1)) + size;
		pfn >>= PAGE_SHIFT;
	}
	return true;
}

// The kernel-text mapping covers the first GiB; everything outside the
// image goes, so that no stale alias of other memory stays mapped.
extern "C" void __init cleanup_highmap(void)
{
	unsigned long vaddr = __START_KERNEL_map;
	unsigned long end = round_up((unsigned long)_end, PMD_SIZE) - 1;
	pmd_t *pmd = (pmd_t *)level2_kernel_pgt;

	for (int i = 0; i < PTRS_PER_PMD; i++, pmd++, vaddr += PMD_SIZE) {
		if (pmd_none(*pmd))
			continue;
		if (vaddr < (unsigned long)_text || vaddr > end)
			set_pmd(pmd, __pmd(0));
	}
	__flush_tlb_all();
}

extern "C" void __init initmem_init(void)
{
	// No NUMA discovery: all memory belongs to node 0.
	pr_info("No NUMA configuration found\n");
	pr_info("Faking a node at [mem %#018llx-%#018llx]\n", (unsigned long long)0,
		(unsigned long long)PFN_PHYS(max_pfn) - 1);
	memblock_set_node(0, PHYS_ADDR_MAX, &memblock.memory, 0);
	memblock_set_node(0, PHYS_ADDR_MAX, &memblock.reserved, 0);
	alloc_node_data(0);
}

// Pages below 16 MiB that are not free: the DMA zone's boot reserve.
extern "C" void __init memblock_find_dma_reserve(void)
{
	unsigned long nr_pages = 0, nr_free_pages = 0;
	unsigned long start_pfn, end_pfn;
	phys_addr_t start_addr, end_addr;
	int i;
	u64 u;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr) {
		start_pfn = min(start_pfn, MAX_DMA_PFN);
		end_pfn = min(end_pfn, MAX_DMA_PFN);
		nr_pages += end_pfn - start_pfn;
	}
	for_each_free_mem_range(u, NUMA_NO_NODE, MEMBLOCK_NONE, &start_addr, &end_addr, nullptr) {
		start_pfn = min(PFN_UP(start_addr), MAX_DMA_PFN);
		end_pfn = min(PFN_DOWN(end_addr), MAX_DMA_PFN);
		if (start_pfn < end_pfn)
			nr_free_pages += end_pfn - start_pfn;
	}
	set_dma_reserve(nr_pages - nr_free_pages);
}

static void __init zone_sizes_init(void)
{
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {};
	max_zone_pfns[ZONE_DMA] = min(MAX_DMA_PFN, max_low_pfn);
	max_zone_pfns[ZONE_DMA32] = min(MAX_DMA32_PFN, max_low_pfn);
	max_zone_pfns[ZONE_NORMAL] = max_low_pfn;
	free_area_init(max_zone_pfns);
}

extern "C" void __init paging_init(void)
{
	sparse_init();
	zone_sizes_init();
}

// Summary of the run of 2 MiB memory-map blocks populated last, printed
// when the next run starts or at the end.
static unsigned long p_start, p_end, addr_start, addr_end;
static int node_start;

extern "C" void vmemmap_populate_print_last(void)
{
	if (p_start) {
		pr_debug(" [%lx-%lx] PMD -> [%lx-%lx] on node %d\n", addr_start, addr_end - 1, p_start, p_end - 1,
			 node_start);
		p_start = 0;
		p_end = 0;
		node_start = 0;
	}
}

static void *vmemmap_alloc_pmd_block(int node)
{
	if (after_bootmem)
		return (void *)__get_free_pages(GFP_KERNEL | __GFP_NOWARN, PMD_SHIFT - PAGE_SHIFT);
	return memblock_alloc_try_nid_raw(PMD_SIZE, PMD_SIZE, 0, MEMBLOCK_ALLOC_ACCESSIBLE, node);
}

extern "C" int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	unsigned long addr, next;

	for (addr = start; addr < end; addr = next) {
		next = min((addr + PMD_SIZE) & PMD_MASK, end);

		pud_t *pudt = pud_alloc_k(pgd_offset_k(addr));
		if (!pudt)
			return -ENOMEM;
		pud_t *pud = pudt + pud_index(addr);
		if (pud_none(*pud)) {
			void *t = alloc_low_page();
			if (!t)
				return -ENOMEM;
			set_pud(pud, __pud(__pa(t) | _KERNPG_TABLE));
		}

		pmd_t *pmd = pmd_offset(pud, addr);
		if (pmd_large(*pmd))
			continue;
		if (pmd_none(*pmd)) {
			void *p = vmemmap_alloc_pmd_block(node);
			if (p) {
				set_pmd(pmd, pfn_pmd(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL_LARGE));
				unsigned long pa = __pa(p);
				if (p_end != pa || node_start != node) {
					vmemmap_populate_print_last();
					node_start = node;
					p_start = pa;
					addr_start = addr;
				}
				addr_end = addr + PMD_SIZE;
				p_end = pa + PMD_SIZE;
				continue;
			}
		}
		// No 2 MiB block, or a range already mapped with small pages.
		if (vmemmap_populate_basepages(addr, next, node, altmap))
			return -ENOMEM;
	}
	return 0;
}
