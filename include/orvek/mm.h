// Page frames as the rest of the kernel sees them: frame numbers,
// descriptors, direct-map addresses, zone and node of a page, and the
// memory-management start-up services.
#pragma once

#include <orvek/gfp.h>
#include <orvek/mm_types.h>
#include <orvek/mmzone.h>
#include <orvek/page-flags.h>
#include <orvek/page_ref.h>
#include <orvek/pageblock-flags.h>

#include <arch/pgtable.h>

__BEGIN_DECLS
// Base of the virtual memory map: the descriptor of frame pfn is at
// vmemmap_base + pfn * sizeof(struct page). Set once at boot.
extern unsigned long vmemmap_base;
extern unsigned long max_pfn;
extern unsigned long highest_memmap_pfn;

// Maps [start, end) of the virtual memory map (platform).
struct vmem_altmap;
int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);

// Prints the mapping that holds ip for a user-mode report (address spaces).
void print_vma_addr(const char *prefix, unsigned long ip);
void page_alloc_bench(void);
void mem_init_print_info(void);
void page_alloc_init(void);
void page_alloc_init_late(void);
void setup_per_cpu_pageset(void);
void memmap_init(void);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, void *altmap, int migratetype);
void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end);
void __free_pages_core(struct page *page, unsigned int order);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
void adjust_managed_page_count(struct page *page, long count);
void set_zone_contiguous(struct zone *zone);
void clear_zone_contiguous(struct zone *zone);
int early_pfn_to_nid(unsigned long pfn);
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
void dump_page(struct page *page, const char *reason);

// Batch of the per-CPU committed-memory counter, sized from memory and
// CPUs; recomputed for the overcommit policy in force.
extern int vm_committed_as_batch;
void mm_compute_batch(int overcommit_policy);
int mm_compute_batch_init(void);
int __mm_compute_batch(int overcommit_policy, unsigned int nr_cpus, unsigned long ram_pages);
// Allocation-mask restriction while devices are suspended.
void pm_restrict_gfp_mask(void);
void pm_restore_gfp_mask(void);
bool pm_suspended_storage(void);
long si_mem_available(void);
void __show_free_areas(unsigned int filter, nodemask_t *nodemask, int max_zone_idx);
void free_compound_page(struct page *page);
void destroy_large_folio(struct folio *folio);
void prep_compound_page(struct page *page, unsigned int order);
bool is_free_buddy_page(struct page *page);
__END_DECLS

enum meminit_context {
	MEMINIT_EARLY,
	MEMINIT_HOTPLUG,
};

#define HASH_BOOTMEM 0x00000001
#define HASH_MINSHIFT 0x00000002
#define HASH_ZEROED 0x00000004

enum compound_dtor_id {
	NULL_COMPOUND_DTOR,
	COMPOUND_PAGE_DTOR,
	HUGETLB_PAGE_DTOR,
	TRANSHUGE_PAGE_DTOR,
	NR_COMPOUND_DTORS,
};

#define vmemmap ((struct page *)vmemmap_base)
#define __pfn_to_page(pfn) (vmemmap + (pfn))
#define __page_to_pfn(page) ((unsigned long)((page) - vmemmap))
#define PHYS_PFN(x) ((unsigned long)((x) >> PAGE_SHIFT))
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PAGE_ALIGN(x) (((x) + PAGE_SIZE - 1) & PAGE_MASK)
#define lowmem_page_address(page) __va(PFN_PHYS(__page_to_pfn(page)))
#define __virt_to_page(addr) __pfn_to_page(PHYS_PFN(__pa(addr)))

static inline int page_zonenum(const struct page *page)
{
	return (int)((page->flags >> ZONES_PGOFF) & ZONES_MASK);
}
static inline int page_to_nid(const struct page *page)
{
	return (int)((page->flags >> NODES_PGOFF) & NODES_MASK);
}
// Node and zone together: equal exactly when two pages share a zone.
static inline unsigned long page_zone_id(const struct page *page)
{
	return page->flags >> ZONEID_PGOFF;
}
static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}
static inline struct pglist_data *page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}
static inline void set_page_links(struct page *page, unsigned long zone, int node)
{
	page->flags &= ~((ZONES_MASK << ZONES_PGOFF) | (NODES_MASK << NODES_PGOFF));
	page->flags |= (zone & ZONES_MASK) << ZONES_PGOFF;
	page->flags |= ((unsigned long)node & NODES_MASK) << NODES_PGOFF;
}
static inline void page_cpupid_reset_last(struct page *page)
{
	page->flags |= LAST_CPUPID_MASK << LAST_CPUPID_PGOFF;
}
__BEGIN_DECLS
int page_cpupid_xchg_last(struct page *page, int cpupid);
__END_DECLS

static inline int get_pageblock_migratetype(const struct page *page)
{
	return (int)get_pfnblock_flags_mask(page, __page_to_pfn(page), MIGRATETYPE_MASK);
}
static inline int get_pfnblock_migratetype(const struct page *page, unsigned long pfn)
{
	return (int)get_pfnblock_flags_mask(page, pfn, MIGRATETYPE_MASK);
}

static inline unsigned int get_order(unsigned long size)
{
	if (size <= PAGE_SIZE)
		return 0;
	return (unsigned int)(64 - __builtin_clzl((size - 1) >> PAGE_SHIFT));
}

static inline unsigned int compound_nr(const struct page *page)
{
	return PageHead(page) ? page[1].compound_nr : 1;
}

static inline void *__page_address(const struct page *page)
{
	return lowmem_page_address(page);
}

// page_mapcount of a small page that no one maps: 0.
static inline int page_mapcount_small(const struct page *page)
{
	return atomic_read(&page->_mapcount) + 1;
}

// Folio ownership and mapping counts (memory utilities).
struct address_space;
struct anon_vma;
__BEGIN_DECLS
struct address_space *folio_mapping(struct folio *folio);
struct anon_vma *folio_anon_vma(struct folio *folio);
void *page_rmapping(struct page *page);
bool folio_mapped(struct folio *folio);
int folio_mapcount(struct folio *folio);
int __page_mapcount(struct page *page);
void folio_copy(struct folio *dst, struct folio *src);
int memcmp_pages(struct page *page1, struct page *page2);
// Prints, as a continuation line, what kind of memory object is.
void mem_dump_obj(void *object);
// The direct-mapped address of max_pfn.
extern void *high_memory;
void init_mem_debugging_and_hardening(void);
bool want_init_on_alloc(gfp_t flags);
bool want_init_on_free(void);
void setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk);
__END_DECLS

// ---- Address spaces, memory areas and page faults ----

#include <orvek/pfn_t.h>
#include <orvek/pgtable.h>

// Area flags (vm_area_struct.vm_flags).
#define VM_NONE 0x00000000UL
#define VM_READ 0x00000001UL
#define VM_WRITE 0x00000002UL
#define VM_EXEC 0x00000004UL
#define VM_SHARED 0x00000008UL
#define VM_MAYREAD 0x00000010UL
#define VM_MAYWRITE 0x00000020UL
#define VM_MAYEXEC 0x00000040UL
#define VM_MAYSHARE 0x00000080UL
#define VM_GROWSDOWN 0x00000100UL
#define VM_UFFD_MISSING 0x00000200UL
#define VM_PFNMAP 0x00000400UL
#define VM_UFFD_WP 0x00001000UL
#define VM_LOCKED 0x00002000UL
#define VM_IO 0x00004000UL
#define VM_SEQREAD 0x00008000UL
#define VM_RANDREAD 0x00010000UL
#define VM_DONTCOPY 0x00020000UL
#define VM_DONTEXPAND 0x00040000UL
#define VM_LOCKONFAULT 0x00080000UL
#define VM_ACCOUNT 0x00100000UL
#define VM_NORESERVE 0x00200000UL
#define VM_HUGETLB 0x00400000UL
#define VM_SYNC 0x00800000UL
#define VM_PAT 0x01000000UL
#define VM_WIPEONFORK 0x02000000UL
#define VM_DONTDUMP 0x04000000UL
#define VM_SOFTDIRTY 0x08000000UL
#define VM_MIXEDMAP 0x10000000UL
#define VM_HUGEPAGE 0x20000000UL
#define VM_NOHUGEPAGE 0x40000000UL
#define VM_MERGEABLE 0x80000000UL
#define VM_UFFD_MINOR 0x2000000000UL
#define VM_PKEY_SHIFT 32
#define VM_PKEY_BIT0 (1UL << 32)
#define VM_PKEY_BIT1 (1UL << 33)
#define VM_PKEY_BIT2 (1UL << 34)
#define VM_PKEY_BIT3 (1UL << 35)
#define VM_ACCESS_FLAGS (VM_READ | VM_WRITE | VM_EXEC)
#define VM_STACK VM_GROWSDOWN
#define VM_LOCKED_MASK (VM_LOCKED | VM_LOCKONFAULT)
#define VM_UFFD_MISSING_OR_WP (VM_UFFD_MISSING | VM_UFFD_WP)
#define VM_SPECIAL (VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP)

struct vm_special_mapping;
struct zap_details;
struct mempolicy;

// Operations of an area; every slot may be empty. A new area points at
// dummy_vm_ops; an anonymous area has none (vm_ops null).
struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
	int (*may_split)(struct vm_area_struct *area, unsigned long addr);
	int (*mremap)(struct vm_area_struct *area);
	int (*mprotect)(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long newflags);
	vm_fault_t (*fault)(struct vm_fault *vmf);
	vm_fault_t (*huge_fault)(struct vm_fault *vmf, enum page_entry_size pe_size);
	vm_fault_t (*map_pages)(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
	unsigned long (*pagesize)(struct vm_area_struct *area);
	vm_fault_t (*page_mkwrite)(struct vm_fault *vmf);
	vm_fault_t (*pfn_mkwrite)(struct vm_fault *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
	const char *(*name)(struct vm_area_struct *vma);
	int (*set_policy)(struct vm_area_struct *vma, struct mempolicy *new_pol);
	struct mempolicy *(*get_policy)(struct vm_area_struct *vma, unsigned long addr);
	struct page *(*find_special_page)(struct vm_area_struct *vma, unsigned long addr);
};

static inline bool vma_is_anonymous(const struct vm_area_struct *vma)
{
	return !vma->vm_ops;
}
static inline void vma_set_anonymous(struct vm_area_struct *vma)
{
	vma->vm_ops = nullptr;
}
static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}
static inline int vma_pkey(const struct vm_area_struct *vma)
{
	return (int)((vma->vm_flags >> VM_PKEY_SHIFT) & 0xf);
}
static inline bool is_cow_mapping(unsigned long flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}
static inline unsigned long linear_page_index(const struct vm_area_struct *vma, unsigned long address)
{
	return ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}
// The area that contains addr, or null.
static inline struct vm_area_struct *vma_lookup(struct mm_struct *mm, unsigned long addr);

__BEGIN_DECLS
extern const struct vm_operations_struct dummy_vm_ops;
// The kernel's own address space.
extern struct mm_struct init_mm;
// The shared zero page's frame, set at boot.
extern unsigned long zero_pfn;
// Address-space layout randomisation of new programs (0 off, 2 full).
extern int randomize_va_space;
extern const char *const resident_page_types[NR_MM_COUNTERS];

// Address-space life cycle.
struct mm_struct *mm_alloc(void);
struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns);
void mm_cache_init(void);
void __mmdrop(struct mm_struct *mm);
void mmdrop_async_fn(struct work_struct *work);
void mmput_async(struct mm_struct *mm);
struct mm_struct *get_task_mm(struct task_struct *task);
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode);
int set_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file);
int replace_mm_exe_file(struct mm_struct *mm, struct file *new_exe_file);
struct file *get_mm_exe_file(struct mm_struct *mm);
struct file *get_task_exe_file(struct task_struct *task);

// Areas.
struct vm_area_struct *vm_area_alloc(struct mm_struct *mm);
struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig);
void vm_area_free(struct vm_area_struct *vma);
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr, unsigned long end_addr);
struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev);
void vma_mas_store(struct vm_area_struct *vma, struct ma_state *mas);
void vma_mas_remove(struct vm_area_struct *vma, struct ma_state *mas);
int vma_link(struct mm_struct *mm, struct vm_area_struct *vma);
int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma);
// Checks the invariants of the area tree (no overlap, exact ranges,
// map_count); reports and returns false when one does not hold.
bool validate_mm_areas(struct mm_struct *mm);
pgprot_t vm_get_page_prot(unsigned long vm_flags);
void vma_set_page_prot(struct vm_area_struct *vma);

// Page faults.
vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   struct pt_regs *regs);
struct vm_area_struct *lock_mm_and_find_vma(struct mm_struct *mm, unsigned long address, struct pt_regs *regs);
// Heap and stack growth: extends a VM_GROWSDOWN area down to address,
// mmap_lock held for writing; 0 or an error.
int expand_stack_locked(struct vm_area_struct *vma, unsigned long address);
vm_fault_t do_swap_page(struct vm_fault *vmf);
vm_fault_t finish_fault(struct vm_fault *vmf);
vm_fault_t finish_mkwrite_fault(struct vm_fault *vmf);
void do_set_pte(struct vm_fault *vmf, struct page *page, unsigned long addr);
vm_fault_t do_set_pmd(struct vm_fault *vmf, struct page *page);
vm_fault_t filemap_map_pages(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
vm_fault_t filemap_fault(struct vm_fault *vmf);
int numa_migrate_prep(struct page *page, struct vm_area_struct *vma, unsigned long addr, int page_nid, int *flags);
// Fault-around window in bytes: a power of two from 4096 to 2 MiB.
extern unsigned long fault_around_bytes;
// The debugfs file's accessors of fault_around_bytes.
int fault_around_bytes_get(void *data, u64 *val);
int fault_around_bytes_set(void *data, u64 val);
// Helpers of file faults that the write-protect path shares.
vm_fault_t do_page_mkwrite(struct vm_fault *vmf);
vm_fault_t fault_dirty_shared_page(struct vm_fault *vmf);

// Page tables of address spaces.
int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address);
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
int __pte_alloc(struct mm_struct *mm, pmd_t *pmd);
int __pte_alloc_kernel(pmd_t *pmd);
void pmd_install(struct mm_struct *mm, pmd_t *pmd, pgtable_t *pte);
pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl);
struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
struct folio *vm_normal_folio(struct vm_area_struct *vma, unsigned long addr, pte_t pte);
struct page *vm_normal_page_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t pmd);
void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page);
int init_zero_pfn(void);

// Resident counters.
void sync_mm_rss(struct mm_struct *mm);
void add_mm_counter_fast(struct mm_struct *mm, int member, long value);
void mm_trace_rss_stat(struct mm_struct *mm, int member, long count);
// The rss_stat trace event (tracing core).
void trace_rss_stat(struct mm_struct *mm, int member, long count);
int mm_counter(struct page *page);
int mm_counter_file(struct page *page);

// Inserting pages and frames into areas.
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);
int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages, unsigned long *num);
int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num);
int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num);
vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t pgprot);
vm_fault_t vmf_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn);
vm_fault_t vmf_insert_mixed_prot(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn, pgprot_t pgprot);
vm_fault_t vmf_insert_mixed_mkwrite(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn);
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pgprot_t prot);
int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			    unsigned long size, pgprot_t prot);
int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start, unsigned long len);
typedef int (*pte_fn_t)(pte_t *pte, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long address, unsigned long size, pte_fn_t fn,
			void *data);
int apply_to_existing_page_range(struct mm_struct *mm, unsigned long address, unsigned long size,
				 pte_fn_t fn, void *data);
__END_DECLS

static inline struct vm_area_struct *vma_lookup(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma = find_vma(mm, addr);

	if (vma && addr < vma->vm_start)
		vma = nullptr;
	return vma;
}

static inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	long val = atomic_long_read(&mm->rss_stat.count[member]);

	// Cached per-task deltas may make the sum briefly negative.
	return val < 0 ? 0 : (unsigned long)val;
}
static inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	long count = atomic_long_add_return(value, &mm->rss_stat.count[member]);

	mm_trace_rss_stat(mm, member, count);
}
static inline void inc_mm_counter(struct mm_struct *mm, int member) { add_mm_counter(mm, member, 1); }
static inline void dec_mm_counter(struct mm_struct *mm, int member) { add_mm_counter(mm, member, -1); }
static inline unsigned long get_mm_rss(struct mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
	       get_mm_counter(mm, MM_SHMEMPAGES);
}
static inline void mm_inc_nr_ptes(struct mm_struct *mm) { atomic_long_add(PTRS_PER_PTE * sizeof(pte_t), &mm->pgtables_bytes); }
static inline void mm_dec_nr_ptes(struct mm_struct *mm) { atomic_long_sub(PTRS_PER_PTE * sizeof(pte_t), &mm->pgtables_bytes); }
static inline void mm_inc_nr_pmds(struct mm_struct *mm) { atomic_long_add(PTRS_PER_PMD * sizeof(pmd_t), &mm->pgtables_bytes); }
static inline void mm_dec_nr_pmds(struct mm_struct *mm) { atomic_long_sub(PTRS_PER_PMD * sizeof(pmd_t), &mm->pgtables_bytes); }
static inline void mm_inc_nr_puds(struct mm_struct *mm) { atomic_long_add(PTRS_PER_PUD * sizeof(pud_t), &mm->pgtables_bytes); }
static inline void mm_dec_nr_puds(struct mm_struct *mm) { atomic_long_sub(PTRS_PER_PUD * sizeof(pud_t), &mm->pgtables_bytes); }
static inline unsigned long mm_pgtables_bytes(const struct mm_struct *mm)
{
	return (unsigned long)atomic_long_read(&mm->pgtables_bytes);
}

static inline bool is_zero_pfn(unsigned long pfn)
{
	return pfn == zero_pfn;
}
static inline unsigned long my_zero_pfn(unsigned long addr)
{
	(void)addr;
	return zero_pfn;
}

// ---- reverse map, fork copy, zap, teardown and page-table walks (mmfork) ----
struct mmu_gather;
struct maple_tree;
struct dev_pagemap;

// What a zap may remove. NULL details: everything, no markers kept.
typedef unsigned int zap_flags_t;
#define ZAP_FLAG_DROP_MARKER ((zap_flags_t)0x1) // drop userfaultfd write-protect markers
#define ZAP_FLAG_UNMAP ((zap_flags_t)0x2)	// the zap is an unmap
struct zap_details {
	struct folio *single_folio; // only this file folio (a split may race)
	bool even_cows;		    // private copies in file areas go too
	zap_flags_t zap_flags;
};

// The lookup context of follow_page_mask.
struct follow_page_context {
	struct dev_pagemap *pgmap; // device page map pinned by the lookup; the caller releases it
	unsigned int page_mask;	   // further base pages the returned page's mapping covers
};

// Get-user-pages flags.
#define FOLL_TOUCH 0x02
#define FOLL_GET 0x04
#define FOLL_DUMP 0x08
#define FOLL_FORCE 0x10
#define FOLL_NOWAIT 0x20
#define FOLL_HWPOISON 0x100
#define FOLL_MIGRATION 0x400
#define FOLL_TRIED 0x800
#define FOLL_REMOTE 0x2000
#define FOLL_ANON 0x8000
#define FOLL_LONGTERM 0x10000
#define FOLL_SPLIT_PMD 0x20000
#define FOLL_PIN 0x40000
#define FOLL_FAST_ONLY 0x80000
#define GUP_PIN_COUNTING_BIAS 1024
// mm_struct.flags: the memory is gone (OOM selection and reaping skip
// it); pages of this address space have been pinned.
#define MMF_OOM_SKIP 21
#define MMF_HAS_PINNED 27
// The floor and ceiling of user page tables.
#define FIRST_USER_ADDRESS 0UL
#define USER_PGTABLES_CEILING 0UL

__BEGIN_DECLS
// The neighbour's anon_vma an area may share (merging areas).
struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma);
// Area accounting of mappings: the class counters, and the commit charge
// given back.
void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages);
void vm_unacct_memory(long pages);
void trace_exit_mmap(struct mm_struct *mm);
// Locked-area pages (mlock).
void mlock_folio(struct folio *folio);
void munlock_page(struct page *page);

void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      struct zap_details *details);
void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start, unsigned long end,
		      struct zap_details *details);
void unmap_vmas(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma, unsigned long start,
		unsigned long end);
void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size);
void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details);
void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size);
void unmap_mapping_range(struct address_space *mapping, loff_t holebegin, loff_t holelen, int even_cows);
void unmap_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long nr, bool even_cows);
void unmap_mapping_folio(struct folio *folio);
void free_pgtables(struct mmu_gather *tlb, struct maple_tree *mt, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling);
void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);
unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr, struct vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks);
int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma);
// The area copy at fork: the child's areas and tables from oldmm's.
int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm);
void exit_mmap(struct mm_struct *mm);
void unlink_file_vma(struct vm_area_struct *vma);

// The paired file of an area (vm_file and, for stacked file systems,
// vm_prfile): references and times are kept on both.
void vma_do_get_file(struct vm_area_struct *vma, const char func[], int line);
void vma_do_fput(struct vm_area_struct *vma, const char func[], int line);
void vma_do_file_update_time(struct vm_area_struct *vma, const char func[], int line);
struct file *vma_do_pr_or_file(struct vm_area_struct *vma, const char func[], int line);

int check_vma_flags(struct vm_area_struct *vma, unsigned long gup_flags);
struct page *follow_page_mask(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			      struct follow_page_context *ctx);
struct page *follow_page_pte(struct vm_area_struct *vma, unsigned long address, pmd_t *pmd, unsigned int flags,
			     struct dev_pagemap **pgmap);
struct page *follow_page(struct vm_area_struct *vma, unsigned long address, unsigned int foll_flags);
bool try_grab_page(struct page *page, unsigned int flags);
__END_DECLS

#define vma_get_file(vma) vma_do_get_file(vma, __func__, __LINE__)
#define vma_fput(vma) vma_do_fput(vma, __func__, __LINE__)
#define vma_file_update_time(vma) vma_do_file_update_time(vma, __func__, __LINE__)
#define vma_pr_or_file(vma) vma_do_pr_or_file(vma, __func__, __LINE__)

static inline unsigned long folio_nr_pages(const struct folio *folio)
{
	return 1UL << folio_order(folio);
}
static inline bool range_in_vma(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	return vma && vma->vm_start <= start && end <= vma->vm_end;
}
// A page-cache page becomes dirty (page cache).
__BEGIN_DECLS
bool set_page_dirty(struct page *page);
// Pending deferred TLB flushes of reverse-map unmapping reach mm.
void flush_tlb_batched_pending(struct mm_struct *mm);
__END_DECLS

// The pin rule: a large folio with pins, or a small page with at least
// GUP_PIN_COUNTING_BIAS references (ordinary references can look alike).
static inline bool page_maybe_dma_pinned(struct page *page)
{
	struct page *head = compound_head(page);

	if (PageHead(head))
		return atomic_read(&head[1].compound_pincount) > 0;
	return page_ref_count(head) >= GUP_PIN_COUNTING_BIAS;
}
static inline pte_t mk_pte(struct page *page, pgprot_t prot)
{
	return pfn_pte(page_to_pfn(page), prot);
}
static inline pte_t maybe_mkwrite(pte_t pte, struct vm_area_struct *vma)
{
	if (likely(vma->vm_flags & VM_WRITE))
		pte = pte_mkwrite(pte);
	return pte;
}
__BEGIN_DECLS
// The folio lock (page cache).
bool trylock_page(struct page *page);
void unlock_page(struct page *page);
// A page for a user address, by the area's NUMA policy.
struct page *alloc_page_vma(gfp_t gfp, struct vm_area_struct *vma, unsigned long addr);
// Device-exclusive entry back to a normal entry (entry lock held).
void restore_exclusive_pte(struct vm_area_struct *vma, struct page *page, unsigned long address, pte_t *ptep);
__END_DECLS

static inline struct address_space *page_mapping(struct page *page)
{
	return folio_mapping(page_folio(page));
}
// ---- end of the mmfork block ----
// ---- Folio state used by the fault paths ----

// A swap-backed page in the swap cache.
#define PG_swapcache PG_owner_priv_1


static inline bool folio_test_flag(const struct folio *folio, int bit)
{
	return test_page_flag(&folio->page, bit);
}
static inline bool folio_test_anon(const struct folio *folio)
{
	return ((unsigned long)READ_ONCE(folio->page.mapping) & PAGE_MAPPING_ANON) != 0;
}
static inline bool folio_test_ksm(const struct folio *folio)
{
	return ((unsigned long)READ_ONCE(folio->page.mapping) & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_KSM;
}
static inline bool folio_test_lru(const struct folio *folio) { return folio_test_flag(folio, PG_lru); }
static inline bool folio_test_locked(const struct folio *folio) { return folio_test_flag(folio, PG_locked); }
static inline bool folio_test_swapbacked(const struct folio *folio) { return folio_test_flag(folio, PG_swapbacked); }
static inline bool folio_test_swapcache(const struct folio *folio)
{
	return folio_test_swapbacked(folio) && folio_test_flag(folio, PG_swapcache);
}
static inline bool folio_test_uptodate(const struct folio *folio)
{
	bool ret = folio_test_flag(folio, PG_uptodate);

	// The contents were written before the flag; readers see them after.
	if (ret)
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return ret;
}
static inline void folio_mark_uptodate(struct folio *folio)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	set_bit(PG_uptodate, &folio->page.flags);
}
static inline void __folio_set_swapbacked(struct folio *folio) { folio->page.flags |= 1UL << PG_swapbacked; }
static inline bool folio_trylock(struct folio *folio)
{
	return !test_and_set_bit(PG_locked, &folio->page.flags);
}
static inline int folio_ref_count(const struct folio *folio) { return page_ref_count(&folio->page); }
static inline void folio_get(struct folio *folio) { page_ref_inc(&folio->page); }
static inline bool folio_try_get(struct folio *folio) { return atomic_inc_not_zero(&folio->page._refcount); }
static inline bool PageTypeAny(const struct page *page)
{
	return (page->page_type & PAGE_TYPE_MARK) == PAGE_TYPE_MARK && page->page_type != 0xffffffffu;
}

__BEGIN_DECLS
// Drops a reference; the last one takes the folio off the LRU and frees it.
void folio_put(struct folio *folio);
void __folio_put(struct folio *folio);
// The folio lock (PG_locked): held across I/O and across changes of a
// page's identity. folio_lock may sleep.
void folio_lock(struct folio *folio);
void folio_unlock(struct folio *folio);
bool folio_mark_dirty(struct folio *folio);
// LRU: new folios go to a per-CPU batch that holds a reference until it
// is drained onto the node's lists.
void folio_add_lru(struct folio *folio);
void lru_cache_add_inactive_or_unevictable(struct page *page, struct vm_area_struct *vma);
void folio_add_lru_vma(struct folio *folio, struct vm_area_struct *vma);
void lru_add_drain(void);
void lru_add_drain_cpu(int cpu);
void lru_add_drain_all(void);
void release_pages(struct page **pages, int nr);
// Policy-aware allocation of a folio for a user address.
struct folio *vma_alloc_folio(gfp_t gfp, int order, struct vm_area_struct *vma, unsigned long addr, bool hugepage);
// Memory-cgroup charges of user folios; 0 when charged.
int mem_cgroup_charge(struct folio *folio, struct mm_struct *mm, gfp_t gfp);
void mem_cgroup_uncharge(struct folio *folio);
__END_DECLS

struct ctl_table;
struct super_block;
__BEGIN_DECLS
// "vm.drop_caches" (file-system caches).
extern int sysctl_drop_caches;
int drop_caches_sysctl_handler(const struct ctl_table *table, int write, void *buffer, size_t *length,
			       loff_t *ppos);
void drop_pagecache_sb(struct super_block *sb, void *unused);
__END_DECLS
