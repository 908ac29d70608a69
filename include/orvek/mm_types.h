// Page descriptors and folios as the common library reads them, with the
// page-allocator, address-space and huge-page services it calls. The
// structures and services belong to the memory-management subsystems:
// only the fields and calls the I/O iterators, scatterlists and page
// extraction use are declared here, and code calling the services is
// linked once those subsystems provide them.
#pragma once

#include <orvek/compiler.h>
#include <orvek/atomic.h>
#include <orvek/gfp.h>
#include <orvek/list.h>
#include <orvek/types.h>
#include <orvek/spinlock.h>

#include <arch/pgtable.h>

#ifndef __user
#define __user
#endif

struct address_space;
struct mm_struct;

// Bits 0-26 of page->flags. Aliases give other meanings to bits in states
// where the original meaning cannot apply.
enum pageflags {
	PG_locked = 0,
	PG_referenced = 1,
	PG_uptodate = 2,
	PG_dirty = 3,
	PG_lru = 4,
	PG_active = 5,
	PG_workingset = 6,
	PG_waiters = 7,
	PG_error = 8,
	PG_slab = 9,
	PG_owner_priv_1 = 10,
	PG_arch_1 = 11,
	PG_reserved = 12,
	PG_private = 13,
	PG_private_2 = 14,
	PG_writeback = 15,
	PG_head = 16,
	PG_mappedtodisk = 17,
	PG_reclaim = 18,
	PG_swapbacked = 19,
	PG_unevictable = 20,
	PG_mlocked = 21,
	PG_uncached = 22,
	PG_hwpoison = 23,
	PG_young = 24,
	PG_idle = 25,
	PG_arch_2 = 26,
	__NR_PAGEFLAGS = 27,
	// Free buddy blocks: the block was reported to the hypervisor.
	PG_reported = PG_uptodate,
	// First tail page of a compound page.
	PG_double_map = PG_workingset,
	PG_has_hwpoisoned = PG_error,
};

// One descriptor per 4096-byte page frame; the descriptors of consecutive
// frames are consecutive, so page + n is the descriptor of the n-th frame
// after page (within one compound page, and across the direct map).
//
// The layout is fixed (64 bytes, offsets asserted below) because other
// owners overlay their own views on the same words (the slab allocator's
// struct slab among them):
//   0  flags: page flags (bits 0-26), LRU generation (27-29), last
//      CPU/pid (30-50), zone index (51-53), node id (54-63)
//   8  five words: list link / mapping / index / private, or, in the first
//      tail page of a compound page, compound_head and the compound fields
//   48 _mapcount, or page_type for typed pages (free buddy heads)
//   52 _refcount
//   56 memcg_data
// The allocator's own states of these fields: see mm/page_alloc.cpp.
struct page {
	unsigned long flags;
	union {
		struct {
			// Named buddy_list on a free buddy head and pcp_list on a
			// per-CPU list: the same link.
			union {
				struct list_head lru;
				struct list_head buddy_list;
				struct list_head pcp_list;
			};
			struct address_space *mapping;
			unsigned long index;
			// "private" in the page-state tables; the order of a free
			// buddy head.
			unsigned long private_;
		};
		struct {
			// Page-table pages (PageTable). pmd_huge_pte: PTE tables
			// parked under a huge PMD of this PMD table, under its
			// ptl. pt_mm: the address space of a top-level table
			// (on pgd_list). ptl: the split lock of the entries of
			// this table page.
			unsigned long _pt_pad_1;
			struct page *pmd_huge_pte;
			unsigned long _pt_pad_2;
			union {
				struct mm_struct *pt_mm;
				atomic_t pt_frag_refcount;
			};
			spinlock_t ptl;
		};
		struct {
			// Tail pages: head page address | 1 (shares lru.next, whose
			// aligned values never have bit 0 set).
			unsigned long compound_head;
			// Valid in the first tail page only.
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
			atomic_t compound_pincount;
			unsigned int compound_nr;
		};
		unsigned long _words[5];
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};

static_assert(sizeof(struct page) == 64);
static_assert(__builtin_offsetof(struct page, lru) == 8 && __builtin_offsetof(struct page, compound_head) == 8);
static_assert(__builtin_offsetof(struct page, mapping) == 24 && __builtin_offsetof(struct page, index) == 32);
static_assert(__builtin_offsetof(struct page, private_) == 40);
static_assert(__builtin_offsetof(struct page, compound_dtor) == 16 && __builtin_offsetof(struct page, compound_order) == 17);
static_assert(__builtin_offsetof(struct page, compound_mapcount) == 20 && __builtin_offsetof(struct page, compound_nr) == 28);
static_assert(__builtin_offsetof(struct page, _mapcount) == 48 && __builtin_offsetof(struct page, _refcount) == 52);
static_assert(__builtin_offsetof(struct page, memcg_data) == 56);
static_assert(__builtin_offsetof(struct page, pmd_huge_pte) == 16 && __builtin_offsetof(struct page, pt_mm) == 32);
static_assert(__builtin_offsetof(struct page, ptl) == 40 && sizeof(spinlock_t) <= 8);


// A cache of page fragments carved downward from one cached block; owned
// by its user and unlocked. The block's reference count is the only
// shared state.
struct page_frag_cache {
	void *va;
	u16 offset;
	u16 size;
	unsigned int pagecnt_bias;
	bool pfmemalloc;
};

// A folio is a head page (or a single page) seen as one unit of memory.
struct folio {
	struct page page;
};

static inline bool PageTail(const struct page *page)
{
	return READ_ONCE(page->compound_head) & 1;
}

static inline bool PageHead(const struct page *page)
{
	return page->flags & (1UL << PG_head);
}

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);

	if (head & 1)
		return (struct page *)(head - 1);
	return (struct page *)page;
}

// The order of the compound page whose head is page; 0 for a single page.
static inline unsigned int compound_order(const struct page *page)
{
	if (!PageHead(page))
		return 0;
	return page[1].compound_order;
}

#define nth_page(page, n) ((page) + (n))

static inline struct folio *page_folio(const struct page *page)
{
	return (struct folio *)compound_head(page);
}

static inline struct page *folio_page(struct folio *folio, unsigned long n)
{
	return &folio->page + n;
}

static inline unsigned int folio_order(const struct folio *folio)
{
	return compound_order(&folio->page);
}

static inline size_t folio_size(const struct folio *folio)
{
	return PAGE_SIZE << folio_order(folio);
}

static inline size_t offset_in_page(const void *p)
{
	return (unsigned long)p & (PAGE_SIZE - 1);
}

// Flags of get_user_pages_fast.
#define FOLL_WRITE 0x01
#define FOLL_NOFAULT 0x80

__BEGIN_DECLS
// Page allocator: 2^order contiguous frames, or NULL; may sleep when gfp
// allows it. The address-based pair works on the direct-map address.
struct page *alloc_pages(gfp_t gfp, unsigned int order);
void __free_pages(struct page *page, unsigned int order);
unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
// One more reference on the page's compound head; put_page drops one and
// frees the folio with the last.
void get_page(struct page *page);
void put_page(struct page *page);

// The direct map: every frame has a kernel address (there is no high
// memory), and frame numbers index the descriptor array.
void *page_address(const struct page *page);
struct page *virt_to_page(const void *addr);
unsigned long page_to_pfn(const struct page *page);
struct page *pfn_to_page(unsigned long pfn);

// Huge-page tests: a head page of a hugetlb folio; any page of one.
bool PageHeadHuge(const struct page *page);
bool PageHuge(const struct page *page);

// Pins nr_pages user pages from the page-aligned start; returns the
// number pinned or a negative error.
int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
// Fault the user range in; return the bytes at its end that could not be
// made accessible (0 when all of it is).
size_t fault_in_readable(const char __user *uaddr, size_t size);
size_t fault_in_safe_writeable(const char __user *uaddr, size_t size);
__END_DECLS

static inline phys_addr_t page_to_phys(const struct page *page)
{
	return (phys_addr_t)page_to_pfn(page) << PAGE_SHIFT;
}

static inline bool folio_test_hugetlb(const struct folio *folio)
{
	return PageHeadHuge(&folio->page);
}

// ---- Address spaces and memory areas ----

#include <arch/mmu.h>
#include <arch/pgtable_64.h>
#include <orvek/kref.h>
#include <orvek/mm_types_task.h>
#include <orvek/maple_tree.h>
#include <orvek/rbtree.h>
#include <orvek/rwsem.h>
#include <orvek/seqlock.h>
#include <orvek/workqueue.h>

struct file;
struct anon_vma;
struct mempolicy;
struct task_struct;
struct user_namespace;
struct orvek_binfmt;
struct kioctx_table;
struct mmu_notifier_subscriptions;
struct mem_cgroup;
struct vm_operations_struct;
struct cpumask;
struct xol_area;

struct mm_rss_stat {
	atomic_long_t count[NR_MM_COUNTERS];
};

struct anon_vma_name {
	struct kref kref;
	char name[];
};

struct vm_userfaultfd_ctx {
	struct userfaultfd_ctx *ctx;
};

// One area: a page-aligned range [vm_start, vm_end) of one address space
// with one protection and one backing. Fields are guarded by the owner's
// mmap_lock (written under it held for writing); vm_flags and the range
// are also read by lockless tree readers under RCU.
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct mm_struct *vm_mm;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;
	union {
		// File areas: node in the mapping's interval tree, under
		// i_mmap_rwsem.
		struct {
			struct rb_node rb;
			unsigned long rb_subtree_last;
		} shared;
		// Anonymous areas: their name, or null.
		struct anon_vma_name *anon_name;
	};
	// Links to anon_vma objects, under mmap_lock and the anon_vma lock.
	struct list_head anon_vma_chain;
	struct anon_vma *anon_vma;  // set once, under page_table_lock
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;
	struct file *vm_file;
	struct file *vm_prfile;
	void *vm_private_data;
	atomic_long_t swap_readahead_info;
	struct mempolicy *vm_policy;
	struct vm_userfaultfd_ctx vm_userfaultfd_ctx;
};

struct uprobes_state {
	struct xol_area *xol_area;
};

// Bits of mm_struct.flags.
#define MMF_DUMPABLE_BITS 2
#define MMF_DUMP_FILTER_SHIFT MMF_DUMPABLE_BITS
#define MMF_DUMP_FILTER_BITS 9
#define MMF_VM_MERGEABLE 16
#define MMF_VM_HUGEPAGE 17
#define MMF_UNSTABLE 22
#define MMF_DISABLE_THP 24
// Flags a new address space inherits: dumpable mode, core-dump filter and
// the THP switch.
#define MMF_INIT_MASK 0x10007FFUL

// An address space. The area tree and the areas are guarded by mmap_lock;
// page-table installation at the upper levels and the lists below by
// page_table_lock; the counters marked so by mmap_lock (written with it
// held for writing). Lifetime: mm_users counts users (the areas and page
// tables live while it is above zero); mm_count the object, of which all
// users together hold one. The object is followed by cpu_bitmap, sized for
// the possible CPUs.
struct mm_struct {
	struct maple_tree mm_mt;
	unsigned long (*get_unmapped_area)(struct file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	unsigned long mmap_base;
	unsigned long mmap_legacy_base;
	unsigned long mmap_compat_base;
	unsigned long mmap_compat_legacy_base;
	unsigned long task_size;
	pgd_t *pgd;
	atomic_t membarrier_state;
	atomic_t mm_users;
	atomic_t mm_count;
	atomic_long_t pgtables_bytes;
	int map_count;		    // mmap_lock
	spinlock_t page_table_lock;
	struct rw_semaphore mmap_lock;
	struct list_head mmlist;    // mmlist_lock
	unsigned long hiwater_rss;
	unsigned long hiwater_vm;
	unsigned long total_vm;	    // mmap_lock
	unsigned long locked_vm;    // mmap_lock
	atomic64_t pinned_vm;
	unsigned long data_vm;	    // mmap_lock
	unsigned long exec_vm;	    // mmap_lock
	unsigned long stack_vm;	    // mmap_lock
	unsigned long def_flags;
	seqcount_t write_protect_seq;  // written under mmap_lock held for writing
	spinlock_t arg_lock;
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;  // arg_lock
	unsigned long saved_auxv[48];
	struct mm_rss_stat rss_stat;
	struct orvek_binfmt *binfmt;
	mm_context_t context;
	unsigned long flags;
	spinlock_t ioctx_lock;
	struct kioctx_table *ioctx_table;  // ioctx_lock
	struct task_struct *owner;
	struct user_namespace *user_ns;
	struct file *exe_file;	// RCU-published; see get_mm_exe_file
	struct mmu_notifier_subscriptions *notifier_subscriptions;
	unsigned long numa_next_scan;
	unsigned long numa_scan_offset;
	int numa_scan_seq;
	atomic_t tlb_flush_pending;
	atomic_t tlb_flush_batched;
	struct uprobes_state uprobes_state;
	atomic_long_t hugetlb_usage;
	struct work_struct async_put_work;
	u32 pasid;
	unsigned long ksm_merging_pages;
	unsigned long ksm_rmap_items;
	struct {
		struct list_head list;
		unsigned long bitmap;
		struct mem_cgroup *memcg;
	} lru_gen;
	// Zero-length rather than flexible, so that init_mm can be followed by
	// static storage for it.
	unsigned long cpu_bitmap[0];
};

// Tree flags of mm_mt: gap tracking, RCU readers, mmap_lock as the lock.
#define MM_MT_FLAGS (MT_FLAGS_ALLOC_RANGE | MT_FLAGS_LOCK_EXTERN | MT_FLAGS_USE_RCU)
static_assert(MM_MT_FLAGS == 0x303);

static inline struct cpumask *mm_cpumask(struct mm_struct *mm)
{
	return (struct cpumask *)&mm->cpu_bitmap;
}

// Fault results (OR-ed bits) and fault flags.
typedef unsigned int vm_fault_t;

enum vm_fault_reason {
	VM_FAULT_OOM = 0x000001,
	VM_FAULT_SIGBUS = 0x000002,
	VM_FAULT_MAJOR = 0x000004,
	VM_FAULT_WRITE = 0x000008,
	VM_FAULT_HWPOISON = 0x000010,
	VM_FAULT_HWPOISON_LARGE = 0x000020,
	VM_FAULT_SIGSEGV = 0x000040,
	VM_FAULT_NOPAGE = 0x000100,
	VM_FAULT_LOCKED = 0x000200,
	VM_FAULT_RETRY = 0x000400,
	VM_FAULT_FALLBACK = 0x000800,
	VM_FAULT_DONE_COW = 0x001000,
	VM_FAULT_NEEDDSYNC = 0x002000,
	VM_FAULT_COMPLETED = 0x004000,
	VM_FAULT_HINDEX_MASK = 0x0f0000,
};

#define VM_FAULT_ERROR                                                                                 \
	(VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_SIGSEGV | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE | \
	 VM_FAULT_FALLBACK)
static_assert(VM_FAULT_ERROR == 0x873);

enum fault_flag {
	FAULT_FLAG_WRITE = 1 << 0,
	FAULT_FLAG_MKWRITE = 1 << 1,
	FAULT_FLAG_ALLOW_RETRY = 1 << 2,
	FAULT_FLAG_RETRY_NOWAIT = 1 << 3,
	FAULT_FLAG_KILLABLE = 1 << 4,
	FAULT_FLAG_TRIED = 1 << 5,
	FAULT_FLAG_USER = 1 << 6,
	FAULT_FLAG_REMOTE = 1 << 7,
	FAULT_FLAG_INSTRUCTION = 1 << 8,
	FAULT_FLAG_INTERRUPTIBLE = 1 << 9,
	FAULT_FLAG_UNSHARE = 1 << 10,
	FAULT_FLAG_ORIG_PTE_VALID = 1 << 11,
};

// The flags of a fault whose waits may end on a fatal signal, as the
// processor fault handler and get_user_pages pass them.
#define FAULT_FLAG_DEFAULT (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_INTERRUPTIBLE)

enum page_entry_size {
	PE_SIZE_PTE = 0,
	PE_SIZE_PMD,
	PE_SIZE_PUD,
};

// One fault in progress, on the handler's stack. The first five fields
// are fixed for the fault; the rest are the handlers' working state.
struct vm_fault {
	struct vm_area_struct *vma;
	gfp_t gfp_mask;
	unsigned long pgoff;
	unsigned long address;
	unsigned long real_address;
	unsigned int flags;  // enum fault_flag
	pmd_t *pmd;
	pud_t *pud;
	union {
		pte_t orig_pte;
		pmd_t orig_pmd;
	};
	struct page *cow_page;
	struct page *page;
	pte_t *pte;
	spinlock_t *ptl;
	pgtable_t prealloc_pte;
};
