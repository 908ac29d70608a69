// Committed-memory accounting and the overcommit policy.
#pragma once

#include <orvek/compiler.h>
#include <orvek/percpu_counter.h>

#define OVERCOMMIT_GUESS 0
#define OVERCOMMIT_ALWAYS 1
#define OVERCOMMIT_NEVER 2

struct mm_struct;
struct rlimit;
struct anon_vma;

__BEGIN_DECLS
extern int sysctl_overcommit_memory;    // written by the vm sysctls
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern struct percpu_counter vm_committed_as;
extern int vm_committed_as_batch;

// 0 when pages more may be committed (and are charged), else -ENOMEM.
int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin);
unsigned long vm_commit_limit(void);
unsigned long vm_memory_committed(void);
// Folds the per-CPU parts of vm_committed_as into its total.
void sync_overcommit_as(void);
__END_DECLS

// ---- Creating, searching and removing mappings ----

#include <uapi/orvek/mman.h>

struct file;
struct list_head;
struct ma_state;
struct maple_tree;
struct vm_area_struct;
struct page;

// A free-range search: bit 0 of flags asks for the highest fitting gap.
#define VM_UNMAPPED_AREA_TOPDOWN 1
struct vm_unmapped_area_info {
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};

// Flags of mmap that older callers could pass; the rest is dropped for
// plain MAP_SHARED and refused for MAP_SHARED_VALIDATE.
#define LEGACY_MAP_MASK 0x7C07F973UL

__BEGIN_DECLS
extern unsigned long stack_guard_gap;	// written once at boot
extern int sysctl_max_map_count;
extern bool ignore_rlimit_data;

// The search core over an area tree; vm_unmapped_area runs it on the
// current address space. Callers hold mmap_lock.
unsigned long mt_unmapped_area(struct maple_tree *mt, const struct vm_unmapped_area_info *info);
unsigned long vm_unmapped_area(const struct vm_unmapped_area_info *info);
unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
unsigned long generic_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
					unsigned long pgoff, unsigned long flags);
unsigned long generic_get_unmapped_area_topdown(struct file *filp, unsigned long addr, unsigned long len,
						unsigned long pgoff, unsigned long flags);
// The user address limit of the current task.
unsigned long mmap_task_size(void);

unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long pgoff, unsigned long *populate, struct list_head *uf);
unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf);
unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff);
unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff);
bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages);
int mlock_future_check(struct mm_struct *mm, unsigned long flags, unsigned long len);
void mmap_init(void);

// Splitting and merging (mmap_lock held for writing).
int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long pgoff);

// Unmapping. do_mas_munmap returns 1 when it downgraded mmap_lock to a
// read lock (downgrade true), 0 or a negative error otherwise.
int do_mas_munmap(struct ma_state *mas, struct mm_struct *mm, unsigned long start, size_t len,
		  struct list_head *uf, bool downgrade);
int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf);
int vm_munmap(unsigned long start, size_t len);

// Heap and stack growth.
int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags);
int vm_brk(unsigned long addr, unsigned long len);
int expand_downwards(struct vm_area_struct *vma, unsigned long address);
struct vm_area_struct *find_extend_vma_locked(struct mm_struct *mm, unsigned long addr);
long sys_brk_common(unsigned long brk);

// mprotect.
int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot, int pkey);
struct mmu_gather;
int mprotect_fixup(struct mmu_gather *tlb, struct vm_area_struct *vma, struct vm_area_struct **pprev,
		   unsigned long start, unsigned long end, unsigned long newflags);

// x86 placement of mappings.
void arch_pick_mmap_layout(struct mm_struct *mm, struct rlimit *rlim_stack);
unsigned long arch_get_unmapped_area(struct file *filp, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags);
unsigned long arch_get_unmapped_area_topdown(struct file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags);
bool mmap_address_hint_valid(unsigned long addr, unsigned long len);
__END_DECLS

// Getting user pages and populating ranges (mmap_lock held for reading
// by the callers of the first two).
__BEGIN_DECLS
long __get_user_pages(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
		      struct page **pages);
long populate_vma_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
int __mm_populate(unsigned long start, unsigned long len, int ignore_errors);
void mm_populate(unsigned long addr, unsigned long len);
int fixup_user_fault(struct mm_struct *mm, unsigned long address, unsigned int fault_flags, bool *unlocked);
bool can_do_mlock(void);
int execute_only_pkey(struct mm_struct *mm);
unsigned long count_vma_pages_range(struct mm_struct *mm, unsigned long addr, unsigned long end);
void unmap_region(struct mm_struct *mm, struct maple_tree *mt, struct vm_area_struct *vma,
		  struct vm_area_struct *prev, struct vm_area_struct *next, unsigned long start, unsigned long end);
int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		 struct vm_area_struct *insert, struct vm_area_struct *expand);
int vma_expand(struct ma_state *mas, struct vm_area_struct *vma, unsigned long start, unsigned long end,
	       unsigned long pgoff, struct vm_area_struct *next);
bool vma_can_merge_before(struct vm_area_struct *vma, unsigned long vm_flags, struct file *file,
			  unsigned long pgoff);
bool vma_can_merge_after(struct vm_area_struct *vma, unsigned long vm_flags, struct anon_vma *anon_vma,
			 struct file *file, unsigned long pgoff);
__END_DECLS
__BEGIN_DECLS
// Grows a stack below addr with mmap_lock held for reading; returns the
// area with the read lock held, or NULL with no lock held.
struct vm_area_struct *expand_stack(struct mm_struct *mm, unsigned long addr);
__END_DECLS

// Access to another address space, and the lookups of frame-number
// areas (mmap_lock held for reading by the callers of the follow_ ones).
#include <orvek/mm.h>
struct task_struct;
__BEGIN_DECLS
int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp);
int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn);
int generic_access_phys(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   struct page **pages);
int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags);
int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags);
int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags);
__END_DECLS
__BEGIN_DECLS
int do_madvise(struct mm_struct *mm, unsigned long start, size_t len_in, int behavior);
__END_DECLS
__BEGIN_DECLS
unsigned long do_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
			unsigned long new_addr);
__END_DECLS

// Special mappings: a kernel page array placed in an address space.
// Owned by the caller and outliving its areas.
struct vm_fault;
struct vm_special_mapping {
	const char *name;
	struct page **pages;   // in page-offset order, NULL-terminated
	vm_fault_t (*fault)(const struct vm_special_mapping *sm, struct vm_area_struct *vma, struct vm_fault *vmf);
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};
__BEGIN_DECLS
struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long vm_flags, const struct vm_special_mapping *spec);
int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
			    struct page **pages);
bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm);
__END_DECLS
__BEGIN_DECLS
long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, struct page **pages);
int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
// The fast-only forms never take the mmap lock or sleep: they return the
// pages the lock-free walk took, 0 on any refusal.
int pin_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
int get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, struct page **pages);
long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, struct page **pages,
			     unsigned int gup_flags);
void unpin_user_page(struct page *page);
void unpin_user_pages(struct page **pages, unsigned long npages);
__END_DECLS
