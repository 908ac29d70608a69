// Page tables of user address spaces and the page-fault handlers that
// fill them: table installation, normal-page lookup, resident counters,
// the fault dispatch, anonymous, file-backed, write-protect and swap-entry
// faults, and the insertion of driver pages and frames.
//
// Locking: faults run with mmap_lock held for reading. Tables are
// allocated outside any page-table lock and installed under it only if
// the entry is still empty, so concurrent faults never install two. Every
// handler re-reads its entry under the entry's lock and compares it with
// vmf->orig_pte before changing it; on a mismatch it backs out and the
// access is simply repeated. Page locks are taken before entry locks,
// table allocations before page locks.
#include <orvek/topology.h>
#include <arch/tlbflush.h>
#include <orvek/bug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/gfp.h>
#include <orvek/highmem.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/memcontrol.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/mmu_notifier.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/stackdump.h>
#include <orvek/string.h>
#include <orvek/swapops.h>
#include <orvek/uaccess.h>
#include <orvek/vmstat.h>
#include <orvek/delayacct.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/memremap.h>
#include <orvek/mempolicy.h>
#include <orvek/migrate.h>
#include <orvek/numa.h>
#include <orvek/pagemap.h>
#include <orvek/perf_event.h>
#include <orvek/pfn_t.h>
#include <orvek/sched/numa_balancing.h>
#include <orvek/swap.h>
#include <orvek/userfaultfd_k.h>
#include <arch/pat.h>


extern "C" {
unsigned long zero_pfn;
unsigned long fault_around_bytes = 65536;
const char *const resident_page_types[NR_MM_COUNTERS] = {
	"MM_FILEPAGES",
	"MM_ANONPAGES",
	"MM_SWAPENTS",
	"MM_SHMEMPAGES",
};
// The shared zero page: mapped read-only for reads of untouched
// anonymous memory.
__attribute__((aligned(PAGE_SIZE))) unsigned long empty_zero_page[PAGE_SIZE / sizeof(unsigned long)];
}

extern "C" int init_zero_pfn(void)
{
	zero_pfn = page_to_pfn(virt_to_page(empty_zero_page));
	return 0;
}
early_initcall(init_zero_pfn);

static inline int anon_vma_prepare(struct vm_area_struct *vma)
{
	if (likely(vma->anon_vma))
		return 0;
	return __anon_vma_prepare(vma);
}


// Set while the OOM reaper tears the address space down: new private
// pages must not appear behind its back.
static inline bool mm_unstable(struct mm_struct *mm)
{
	return test_bit(MMF_UNSTABLE, &mm->flags);
}

// ---- faults that must not sleep ----

// While raised, a user access that faults fails at once through the
// exception table instead of handling the fault; the compiler barriers
// keep the accesses inside the section.
extern "C" void pagefault_disable(void)
{
	current->pagefault_disabled++;
	barrier();
}

extern "C" void pagefault_enable(void)
{
	barrier();
	current->pagefault_disabled--;
}

extern "C" bool pagefault_disabled(void)
{
	return current->pagefault_disabled != 0;
}

// ---- resident counters ----

extern "C" void mm_trace_rss_stat(struct mm_struct *mm, int member, long count)
{
	trace_rss_stat(mm, member, count);
}

extern "C" void sync_mm_rss(struct mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		if (current->rss_stat.count[i]) {
			add_mm_counter(mm, i, current->rss_stat.count[i]);
			current->rss_stat.count[i] = 0;
		}
	}
	current->rss_stat.events = 0;
}

extern "C" void add_mm_counter_fast(struct mm_struct *mm, int member, long value)
{
	struct task_struct *task = current;

	if (likely(task->mm == mm))
		task->rss_stat.count[member] += (int)value;
	else
		add_mm_counter(mm, member, value);
}

// Folds the task's cache into its address space every 64 fault entries.
static void check_sync_rss_stat(struct task_struct *task)
{
	if (unlikely(task->rss_stat.events++ > 64))
		sync_mm_rss(task->mm);
}

extern "C" int mm_counter_file(struct page *page)
{
	return PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES;
}

extern "C" int mm_counter(struct page *page)
{
	return PageAnon(page) ? MM_ANONPAGES : mm_counter_file(page);
}

// ---- corrupt entries and normal pages ----

extern "C" void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page)
{
	static unsigned long resume;
	static unsigned long nr_shown;
	static unsigned long nr_unshown;
	pgd_t *pgd = pgd_offset(vma->vm_mm, addr);
	p4d_t *p4d = p4d_offset(pgd, addr);
	pud_t *pud = pud_offset(p4d, addr);
	pmd_t *pmd = pmd_offset(pud, addr);
	unsigned long index;

	if (nr_shown == 60) {
		if (time_before(jiffies, resume)) {
			nr_unshown++;
			return;
		}
		if (nr_unshown) {
			printk(KERN_ALERT "BUG: Bad page map: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 60 * HZ;

	if (vma->vm_flags & VM_HUGETLB)
		index = linear_hugepage_index(vma, addr);
	else
		index = linear_page_index(vma, addr);
	printk(KERN_ALERT "BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current->comm,
	       (unsigned long long)pte_val(pte), (unsigned long long)pmd_val(*pmd));
	if (page)
		dump_page(page, "bad pte");
	// File mappings and their operations come with the file layer; an
	// area's own fault operation is the only one it can have yet.
	printk(KERN_ALERT "addr:%px vm_flags:%08lx anon_vma:%px mapping:%px index:%lx\n", (void *)addr,
	       vma->vm_flags, vma->anon_vma, nullptr, index);
	printk(KERN_ALERT "file:%pD fault:%ps mmap:%ps read_folio:%ps\n", vma->vm_file,
	       vma->vm_ops ? (void *)vma->vm_ops->fault : nullptr, nullptr, nullptr);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

extern "C" struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);

	if (pte_special(pte)) {
		if (vma->vm_ops && vma->vm_ops->find_special_page)
			return vma->vm_ops->find_special_page(vma, addr);
		if (vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))
			return nullptr;
		if (is_zero_pfn(pfn))
			return nullptr;
		if (pte_devmap(pte))
			return nullptr;
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	if (unlikely(pfn > highest_memmap_pfn)) {
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}

extern "C" struct folio *vm_normal_folio(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	struct page *page = vm_normal_page(vma, addr, pte);

	return page ? page_folio(page) : nullptr;
}

extern "C" struct page *vm_normal_page_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t pmd)
{
	unsigned long pfn = pmd_pfn(pmd);

	if (unlikely(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP))) {
		if (vma->vm_flags & VM_MIXEDMAP) {
			if (pfn > highest_memmap_pfn)
				return nullptr;
			goto out;
		}
		if (pfn == vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT))
			return nullptr;
		if (!is_cow_mapping(vma->vm_flags))
			return nullptr;
	}
	if (pmd_devmap(pmd))
		return nullptr;
	if ((pmd_val(pmd) & (_PAGE_PRESENT | _PAGE_PSE | _PAGE_PROTNONE)) && is_huge_zero_pmd(pmd))
		return nullptr;
	if (unlikely(pfn > highest_memmap_pfn))
		return nullptr;
out:
	return pfn_to_page(pfn);
}

// ---- installing tables ----

extern "C" int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address)
{
	pud_t *new_pud = pud_alloc_one(mm, address);

	if (!new_pud)
		return -ENOMEM;
	spin_lock(&mm->page_table_lock);
	if (!p4d_present(*p4d)) {
		mm_inc_nr_puds(mm);
		// The zeroed table is visible before the entry that leads to it.
		smp_wmb();
		p4d_populate(mm, p4d, new_pud);
		new_pud = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (new_pud)
		pud_free(mm, new_pud);
	return 0;
}

extern "C" int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	pmd_t *new_pmd = pmd_alloc_one(mm, address);
	spinlock_t *ptl;

	if (!new_pmd)
		return -ENOMEM;
	ptl = pud_lock(mm, pud);
	if (!pud_present(*pud)) {
		mm_inc_nr_pmds(mm);
		smp_wmb();
		pud_populate(mm, pud, new_pmd);
		new_pmd = nullptr;
	}
	spin_unlock(ptl);
	if (new_pmd)
		pmd_free(mm, new_pmd);
	return 0;
}

extern "C" void pmd_install(struct mm_struct *mm, pmd_t *pmd, pgtable_t *pte)
{
	spinlock_t *ptl = pmd_lock(mm, pmd);

	if (likely(pmd_none(*pmd))) {
		mm_inc_nr_ptes(mm);
		smp_wmb();
		pmd_populate(mm, pmd, *pte);
		*pte = nullptr;
	}
	spin_unlock(ptl);
}

extern "C" int __pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	pgtable_t new_pte = pte_alloc_one(mm);

	if (!new_pte)
		return -ENOMEM;
	pmd_install(mm, pmd, &new_pte);
	if (new_pte)
		pte_free(mm, new_pte);
	return 0;
}

extern "C" int __pte_alloc_kernel(pmd_t *pmd)
{
	pte_t *new_pte = pte_alloc_one_kernel(&init_mm);

	if (!new_pte)
		return -ENOMEM;
	spin_lock(&init_mm.page_table_lock);
	if (likely(pmd_none(*pmd))) {
		smp_wmb();
		pmd_populate_kernel(&init_mm, pmd, new_pte);
		new_pte = nullptr;
	}
	spin_unlock(&init_mm.page_table_lock);
	if (new_pte)
		pte_free_kernel(&init_mm, new_pte);
	return 0;
}

static pmd_t *walk_to_pmd(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	p4d_t *p4d = p4d_alloc(mm, pgd, addr);
	pud_t *pud;

	if (!p4d)
		return nullptr;
	pud = pud_alloc(mm, p4d, addr);
	if (!pud)
		return nullptr;
	return pmd_alloc(mm, pud, addr);
}

extern "C" pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl)
{
	pmd_t *pmd = walk_to_pmd(mm, addr);

	if (!pmd)
		return nullptr;
	return pte_alloc_map_lock(mm, pmd, addr, ptl);
}

// ---- the fault dispatch ----

static bool vma_is_accessible(struct vm_area_struct *vma)
{
	return vma->vm_flags & VM_ACCESS_FLAGS;
}

// Protection-key rights of the current task: two bits per key in PKRU,
// access-disable and write-disable.
static inline u32 read_pkru(void)
{
	u32 eax, edx;

	asm volatile(".byte 0x0f,0x01,0xee" : "=a"(eax), "=d"(edx) : "c"(0));
	return eax;
}

static bool arch_vma_access_permitted(struct vm_area_struct *vma, bool write, bool execute, bool foreign)
{
	u32 pkru;
	int pkey;

	if (!arch_pkeys_enabled || execute || foreign)
		return true;
	if (!current->mm || current->mm != vma->vm_mm)
		return true;
	pkey = vma_pkey(vma);
	pkru = read_pkru();
	if (pkru & (1u << (2 * pkey)))
		return false;
	if (write && (pkru & (2u << (2 * pkey))))
		return false;
	return true;
}

// Minor and major fault counts; nothing for errors or retries, whose
// repeated fault is the one counted.
static void mm_account_fault(struct pt_regs *regs, unsigned long address, unsigned int flags, vm_fault_t ret)
{
	bool major;

	if (ret & (VM_FAULT_ERROR | VM_FAULT_RETRY))
		return;
	major = (ret & VM_FAULT_MAJOR) || (flags & FAULT_FLAG_TRIED);
	if (major)
		current->maj_flt++;
	else
		current->min_flt++;
	if (!regs)
		return;
	perf_sw_event(major ? PERF_COUNT_SW_PAGE_FAULTS_MAJ : PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, regs, address);
}

static vm_fault_t handle_pte_fault(struct vm_fault *vmf);

static vm_fault_t create_huge_pud(struct vm_fault *vmf)
{
	// Anonymous areas get no PUD-sized pages.
	if (vma_is_anonymous(vmf->vma))
		return VM_FAULT_FALLBACK;
	if (vmf->vma->vm_ops->huge_fault)
		return vmf->vma->vm_ops->huge_fault(vmf, PE_SIZE_PUD);
	return VM_FAULT_FALLBACK;
}

static vm_fault_t wp_huge_pud(struct vm_fault *vmf, pud_t orig_pud)
{
	(void)orig_pud;
	if (!vma_is_anonymous(vmf->vma) && vmf->vma->vm_ops->huge_fault) {
		vm_fault_t ret = vmf->vma->vm_ops->huge_fault(vmf, PE_SIZE_PUD);

		if (!(ret & VM_FAULT_FALLBACK))
			return ret;
	}
	__split_huge_pud(vmf->vma, vmf->pud, vmf->address);
	return VM_FAULT_FALLBACK;
}

static vm_fault_t create_huge_pmd(struct vm_fault *vmf)
{
	if (vma_is_anonymous(vmf->vma))
		return do_huge_pmd_anonymous_page(vmf);
	if (vmf->vma->vm_ops->huge_fault)
		return vmf->vma->vm_ops->huge_fault(vmf, PE_SIZE_PMD);
	return VM_FAULT_FALLBACK;
}

static vm_fault_t wp_huge_pmd(struct vm_fault *vmf)
{
	if (vma_is_anonymous(vmf->vma)) {
		if (!(vmf->flags & FAULT_FLAG_UNSHARE) && (vmf->vma->vm_flags & VM_UFFD_WP) &&
		    (pmd_val(vmf->orig_pmd) & _PAGE_UFFD_WP))
			return handle_userfault(vmf, VM_UFFD_WP);
		return do_huge_pmd_wp_page(vmf);
	}
	if (vmf->vma->vm_ops->huge_fault) {
		vm_fault_t ret = vmf->vma->vm_ops->huge_fault(vmf, PE_SIZE_PMD);

		if (!(ret & VM_FAULT_FALLBACK))
			return ret;
	}
	__split_huge_pmd(vmf->vma, vmf->pmd, vmf->address, false, nullptr);
	return VM_FAULT_FALLBACK;
}

static bool pud_trans_unstable(pud_t *pud)
{
	pud_t pudval = pudp_get(pud);

	if (pud_none(pudval) || pud_trans_huge(pudval) || pud_devmap(pudval))
		return true;
	if (unlikely(pud_bad(pudval))) {
		pud_clear_bad(pud);
		return true;
	}
	return false;
}

static vm_fault_t __handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	struct vm_fault vmf = {};
	struct mm_struct *mm = vma->vm_mm;
	unsigned long vm_flags = vma->vm_flags;
	pgd_t *pgd;
	p4d_t *p4d;
	vm_fault_t ret;

	vmf.vma = vma;
	vmf.address = address & PAGE_MASK;
	vmf.real_address = address;
	vmf.flags = flags;
	vmf.pgoff = linear_page_index(vma, address);
	// Areas without a file allocate as the kernel does; file mappings
	// would add their mapping's mask with I/O and file-system recursion.
	vmf.gfp_mask = GFP_KERNEL;

	pgd = pgd_offset(mm, address);
	p4d = p4d_alloc(mm, pgd, address);
	if (!p4d)
		return VM_FAULT_OOM;
	vmf.pud = pud_alloc(mm, p4d, address);
	if (!vmf.pud)
		return VM_FAULT_OOM;
retry_pud:
	if (pud_none(*vmf.pud) && hugepage_vma_check(vma, vm_flags, false, true, true)) {
		ret = create_huge_pud(&vmf);
		if (!(ret & VM_FAULT_FALLBACK))
			return ret;
	} else {
		pud_t orig_pud = pudp_get(vmf.pud);

		if (pud_trans_huge(orig_pud) || pud_devmap(orig_pud)) {
			if ((flags & FAULT_FLAG_WRITE) && !pud_write(orig_pud)) {
				ret = wp_huge_pud(&vmf, orig_pud);
				if (!(ret & VM_FAULT_FALLBACK))
					return ret;
			} else {
				huge_pud_set_accessed(&vmf, orig_pud);
				return 0;
			}
		}
	}

	vmf.pmd = pmd_alloc(mm, vmf.pud, address);
	if (!vmf.pmd)
		return VM_FAULT_OOM;
	// A huge PUD may have appeared in place of the table meanwhile.
	if (pud_trans_unstable(vmf.pud))
		goto retry_pud;

	if (pmd_none(*vmf.pmd) && hugepage_vma_check(vma, vm_flags, false, true, true)) {
		ret = create_huge_pmd(&vmf);
		if (!(ret & VM_FAULT_FALLBACK))
			return ret;
	} else {
		vmf.orig_pmd = pmdp_get_lockless(vmf.pmd);

		if (unlikely(is_swap_pmd(vmf.orig_pmd))) {
			pmd_migration_entry_wait(mm, vmf.pmd);
			return 0;
		}
		if (pmd_trans_huge(vmf.orig_pmd) || pmd_devmap(vmf.orig_pmd)) {
			if (pmd_protnone(vmf.orig_pmd) && vma_is_accessible(vma))
				return do_huge_pmd_numa_page(&vmf);
			if ((flags & (FAULT_FLAG_WRITE | FAULT_FLAG_UNSHARE)) && !pmd_write(vmf.orig_pmd)) {
				ret = wp_huge_pmd(&vmf);
				if (!(ret & VM_FAULT_FALLBACK))
					return ret;
			} else {
				huge_pmd_set_accessed(&vmf);
				return 0;
			}
		}
	}
	return handle_pte_fault(&vmf);
}

extern "C" vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
				      struct pt_regs *regs)
{
	vm_fault_t ret;

	__set_current_state(TASK_RUNNING);
	count_vm_event(PGFAULT);
	check_sync_rss_stat(current);

	if (!arch_vma_access_permitted(vma, flags & FAULT_FLAG_WRITE, flags & FAULT_FLAG_INSTRUCTION,
				       flags & FAULT_FLAG_REMOTE))
		return VM_FAULT_SIGSEGV;

	if (flags & FAULT_FLAG_USER) {
		WARN_ON_ONCE(current->in_user_fault);
		current->in_user_fault = 1;
	}
	current->in_lru_fault = !(vma->vm_flags & (VM_SEQREAD | VM_RANDREAD));

	if (unlikely(vma->vm_flags & VM_HUGETLB))
		ret = hugetlb_fault(vma->vm_mm, vma, address, flags);
	else
		ret = __handle_mm_fault(vma, address, flags);

	current->in_lru_fault = 0;
	if (flags & FAULT_FLAG_USER) {
		WARN_ON_ONCE(!current->in_user_fault);
		current->in_user_fault = 0;
		if (current->memcg_in_oom && !(ret & VM_FAULT_OOM))
			mem_cgroup_oom_synchronize(false);
	}
	mm_account_fault(regs, address, flags, ret);
	return ret;
}

// A middle entry that is not a stable pointer to a PTE table: none, a
// huge or device leaf, or not present; a bad one is cleared.
static bool pmd_devmap_trans_unstable(pmd_t *pmd)
{
	return pmd_devmap(pmdp_get(pmd)) || pmd_trans_unstable(pmd);
}

static vm_fault_t do_anonymous_page(struct vm_fault *vmf);
static vm_fault_t do_fault(struct vm_fault *vmf);
static vm_fault_t do_numa_page(struct vm_fault *vmf);
static vm_fault_t do_wp_page(struct vm_fault *vmf);

static vm_fault_t handle_pte_fault(struct vm_fault *vmf)
{
	pte_t entry;

	if (unlikely(pmd_none(*vmf->pmd))) {
		// No table yet: the handlers allocate one.
		vmf->pte = nullptr;
		vmf->flags &= ~FAULT_FLAG_ORIG_PTE_VALID;
	} else {
		if (pmd_devmap_trans_unstable(vmf->pmd))
			return 0;
		vmf->pte = pte_offset_map(vmf->pmd, vmf->address);
		vmf->orig_pte = ptep_get(vmf->pte);
		vmf->flags |= FAULT_FLAG_ORIG_PTE_VALID;
		if (pte_none(vmf->orig_pte)) {
			pte_unmap(vmf->pte);
			vmf->pte = nullptr;
		}
	}

	if (!vmf->pte)
		return vma_is_anonymous(vmf->vma) ? do_anonymous_page(vmf) : do_fault(vmf);
	if (!pte_present_any(vmf->orig_pte))
		return do_swap_page(vmf);
	if (pte_protnone(vmf->orig_pte) && vma_is_accessible(vmf->vma))
		return do_numa_page(vmf);

	vmf->ptl = pte_lockptr(vmf->vma->vm_mm, vmf->pmd);
	spin_lock(vmf->ptl);
	entry = vmf->orig_pte;
	if (unlikely(!pte_same(ptep_get(vmf->pte), entry)))
		goto unlock;
	if (vmf->flags & (FAULT_FLAG_WRITE | FAULT_FLAG_UNSHARE)) {
		if (!pte_write(entry))
			return do_wp_page(vmf);
		if (vmf->flags & FAULT_FLAG_WRITE)
			entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (ptep_set_access_flags(vmf->vma, vmf->address, vmf->pte, entry, vmf->flags & FAULT_FLAG_WRITE))
		update_mmu_cache(vmf->vma, vmf->address, vmf->pte);
	// Otherwise a spurious fault: the entry allows the access already
	// and a stale TLB entry only faults once more.
unlock:
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return 0;
}

// ---- anonymous faults ----

static vm_fault_t do_anonymous_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct folio *folio;
	pte_t entry;

	// Shared anonymous memory is a shared-memory file, never this path.
	if (vma->vm_flags & VM_SHARED)
		return VM_FAULT_SIGBUS;
	if (pte_alloc(vma->vm_mm, vmf->pmd))
		return VM_FAULT_OOM;
	if (unlikely(pmd_trans_unstable(vmf->pmd)))
		return 0;

	if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		entry = pte_mkspecial(pfn_pte(my_zero_pfn(vmf->address), vma->vm_page_prot));
		vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
		if (!pte_none(ptep_get(vmf->pte)))
			goto unlock;
		if (mm_unstable(vma->vm_mm)) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return VM_FAULT_SIGBUS;
		}
		if (vma->vm_flags & VM_UFFD_MISSING) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return handle_userfault(vmf, VM_UFFD_MISSING);
		}
		goto setpte;
	}

	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	folio = vma_alloc_folio(GFP_HIGHUSER_MOVABLE | __GFP_ZERO, 0, vma, vmf->address, false);
	if (!folio)
		return VM_FAULT_OOM;
	if (mem_cgroup_charge(folio, vma->vm_mm, GFP_KERNEL)) {
		folio_put(folio);
		return VM_FAULT_OOM;
	}
	cgroup_throttle_swaprate(&folio->page, GFP_KERNEL);
	// The zeroing is visible before the entry that maps the page.
	folio_mark_uptodate(folio);

	entry = mk_pte(&folio->page, vma->vm_page_prot);
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));

	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!pte_none(ptep_get(vmf->pte))) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		folio_put(folio);
		return 0;
	}
	if (mm_unstable(vma->vm_mm)) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		folio_put(folio);
		return VM_FAULT_SIGBUS;
	}
	if (vma->vm_flags & VM_UFFD_MISSING) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		folio_put(folio);
		return handle_userfault(vmf, VM_UFFD_MISSING);
	}
	add_mm_counter_fast(vma->vm_mm, MM_ANONPAGES, 1);
	page_add_new_anon_rmap(&folio->page, vma, vmf->address);
	lru_cache_add_inactive_or_unevictable(&folio->page, vma);
setpte:
	set_pte_at(vma->vm_mm, vmf->address, vmf->pte, entry);
	update_mmu_cache(vma, vmf->address, vmf->pte);
unlock:
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return 0;
}

// A protection-none entry that NUMA balancing left: the access is
// allowed, so the entry gets its protection back, after the page moved to
// the node the policy prefers if it is misplaced.
static vm_fault_t do_numa_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	bool was_writable = pte_write(vmf->orig_pte);
	int page_nid = NUMA_NO_NODE, last_cpupid = -1, target, flags = 0;
	struct page *page;
	pte_t pte, old_pte;

	vmf->ptl = pte_lockptr(vma->vm_mm, vmf->pmd);
	spin_lock(vmf->ptl);
	if (unlikely(!pte_same(ptep_get(vmf->pte), vmf->orig_pte))) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return 0;
	}
	pte = pte_modify(vmf->orig_pte, vma->vm_page_prot);
	page = vm_normal_page(vma, vmf->address, pte);
	if (!page || PageCompound(page))
		goto restore;
	if (!was_writable)
		flags |= TNF_NO_GROUP;
	if (page_mapcount_small(page) > 1 && (vma->vm_flags & VM_SHARED))
		flags |= TNF_SHARED;
	page_nid = page_to_nid(page);
	last_cpupid = (int)((page->flags >> LAST_CPUPID_PGOFF) & LAST_CPUPID_MASK);
	target = numa_migrate_prep(page, vma, vmf->address, page_nid, &flags);
	if (target == NUMA_NO_NODE) {
		put_page(page);
		goto restore;
	}
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	if (migrate_misplaced_page(page, vma, target)) {
		task_numa_fault(last_cpupid, target, 1, flags | TNF_MIGRATED);
		return 0;
	}
	flags |= TNF_MIGRATE_FAIL;
	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (unlikely(!pte_same(ptep_get(vmf->pte), vmf->orig_pte))) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return 0;
	}
restore:
	old_pte = ptep_get_and_clear(vmf->pte);
	pte = pte_mkyoung(pte_modify(old_pte, vma->vm_page_prot));
	if (was_writable)
		pte = pte_mkwrite(pte);
	set_pte_at(vma->vm_mm, vmf->address, vmf->pte, pte);
	update_mmu_cache(vma, vmf->address, vmf->pte);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	if (page_nid != NUMA_NO_NODE)
		task_numa_fault(last_cpupid, page_nid, 1, flags);
	return 0;
}

extern "C" int numa_migrate_prep(struct page *page, struct vm_area_struct *vma, unsigned long addr, int page_nid,
				 int *flags)
{
	get_page(page);
	count_vm_event(NUMA_HINT_FAULTS);
	if (page_nid == cpu_to_node((int)smp_processor_id())) {
		count_vm_event(NUMA_HINT_FAULTS_LOCAL);
		*flags |= TNF_FAULT_LOCAL;
	}
	return mpol_misplaced(page, vma, addr);
}

// ---- file-backed faults ----

static bool is_uffd_wp_marker(pte_t pte)
{
	swp_entry_t e;

	if (!is_swap_pte(pte))
		return false;
	e = pte_to_swp_entry(pte);
	return is_pte_marker_entry(e) && (swp_offset(e) & PTE_MARKER_UFFD_WP);
}

extern "C" void do_set_pte(struct vm_fault *vmf, struct page *page, unsigned long addr)
{
	struct vm_area_struct *vma = vmf->vma;
	bool uffd_wp = (vmf->flags & FAULT_FLAG_ORIG_PTE_VALID) && is_uffd_wp_marker(vmf->orig_pte);
	bool write = vmf->flags & FAULT_FLAG_WRITE;
	bool prefault = vmf->address != addr;
	pte_t entry;

	entry = mk_pte(page, vma->vm_page_prot);
	if (prefault)
		entry = pte_mkold(entry);
	else
		entry = pte_mkyoung(entry);
	if (write)
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	if (unlikely(uffd_wp))
		entry = pte_mkuffd_wp(entry);
	if (write && !(vma->vm_flags & VM_SHARED)) {
		add_mm_counter_fast(vma->vm_mm, MM_ANONPAGES, 1);
		page_add_new_anon_rmap(page, vma, addr);
		lru_cache_add_inactive_or_unevictable(page, vma);
	} else {
		add_mm_counter_fast(vma->vm_mm, mm_counter_file(page), 1);
		page_add_file_rmap(page, vma, false);
	}
	set_pte_at(vma->vm_mm, addr, vmf->pte, entry);
}

extern "C" vm_fault_t do_set_pmd(struct vm_fault *vmf, struct page *page)
{
	struct vm_area_struct *vma = vmf->vma;
	unsigned long haddr = vmf->address & PMD_MASK;
	struct page *head = compound_head(page);

	if (haddr < vma->vm_start || haddr + PMD_SIZE > vma->vm_end)
		return VM_FAULT_FALLBACK;
	if (vma->vm_ops && ((vma->vm_start >> PAGE_SHIFT) - vma->vm_pgoff) % HPAGE_PMD_NR)
		return VM_FAULT_FALLBACK;
	if (compound_order(head) != HPAGE_PMD_ORDER)
		return VM_FAULT_FALLBACK;
	// Huge file pages come with the huge-page page cache; none is
	// mapped by a PMD before then.
	return VM_FAULT_FALLBACK;
}

static bool pte_range_changed(struct vm_fault *vmf)
{
	pte_t cur = ptep_get(vmf->pte);

	if (vmf->flags & FAULT_FLAG_ORIG_PTE_VALID)
		return !pte_same(cur, vmf->orig_pte);
	return !pte_none(cur);
}

extern "C" vm_fault_t finish_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page;
	vm_fault_t ret;

	if ((vmf->flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED))
		page = vmf->cow_page;
	else
		page = vmf->page;
	if (!(vma->vm_flags & VM_SHARED) && mm_unstable(vma->vm_mm))
		return VM_FAULT_SIGBUS;

	if (pmd_none(*vmf->pmd)) {
		if (PageTransCompound(page)) {
			ret = do_set_pmd(vmf, page);
			if (ret != VM_FAULT_FALLBACK)
				return ret;
		}
		if (vmf->prealloc_pte)
			pmd_install(vma->vm_mm, vmf->pmd, &vmf->prealloc_pte);
		else if (unlikely(pte_alloc(vma->vm_mm, vmf->pmd)))
			return VM_FAULT_OOM;
	}
	if (pmd_devmap_trans_unstable(vmf->pmd))
		return VM_FAULT_NOPAGE;

	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	ret = 0;
	if (likely(!pte_range_changed(vmf))) {
		do_set_pte(vmf, page, vmf->address);
		update_mmu_cache(vma, vmf->address, vmf->pte);
	} else {
		ret = VM_FAULT_NOPAGE;
	}
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return ret;
}

static unsigned long read_fault_around_bytes(void)
{
	return READ_ONCE(fault_around_bytes);
}

extern "C" int fault_around_bytes_get(void *data, u64 *val)
{
	(void)data;
	*val = read_fault_around_bytes();
	return 0;
}

// Stored as a power of two of 4096 to 2 MiB; 4096 turns fault-around off.
extern "C" int fault_around_bytes_set(void *data, u64 val)
{
	(void)data;
	if (val / PAGE_SIZE > PTRS_PER_PTE)
		return -EINVAL;
	if (val > PAGE_SIZE)
		fault_around_bytes = 1UL << (63 - __builtin_clzll(val));
	else
		fault_around_bytes = PAGE_SIZE;
	return 0;
}

// Maps the cached pages around the fault, bounded by the window, the
// area and the PTE table of the address.
static vm_fault_t do_fault_around(struct vm_fault *vmf)
{
	unsigned long address = vmf->address, nr_pages, mask;
	unsigned long start_pgoff = vmf->pgoff;
	unsigned long end_pgoff;
	int off;

	nr_pages = read_fault_around_bytes() >> PAGE_SHIFT;
	mask = ~(nr_pages * PAGE_SIZE - 1) & PAGE_MASK;

	address = max(address & mask, vmf->vma->vm_start);
	off = (int)(((vmf->address - address) >> PAGE_SHIFT) & (PTRS_PER_PTE - 1));
	start_pgoff -= (unsigned long)off;

	end_pgoff = start_pgoff - ((address >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)) + PTRS_PER_PTE - 1;
	end_pgoff = min(end_pgoff, vma_pages(vmf->vma) + vmf->vma->vm_pgoff - 1);
	end_pgoff = min(end_pgoff, start_pgoff + nr_pages - 1);

	if (pmd_none(*vmf->pmd)) {
		vmf->prealloc_pte = pte_alloc_one(vmf->vma->vm_mm);
		if (!vmf->prealloc_pte)
			return VM_FAULT_OOM;
	}
	return vmf->vma->vm_ops->map_pages(vmf, start_pgoff, end_pgoff);
}

static vm_fault_t __do_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret;

	// A table allocation under a page lock could wait for writeback of
	// another locked page: allocate it first.
	if (pmd_none(*vmf->pmd) && !vmf->prealloc_pte) {
		vmf->prealloc_pte = pte_alloc_one(vma->vm_mm);
		if (!vmf->prealloc_pte)
			return VM_FAULT_OOM;
	}
	ret = vma->vm_ops->fault(vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY | VM_FAULT_DONE_COW)))
		return ret;

	if (unlikely(PageHWPoison(vmf->page))) {
		struct page *page = vmf->page;
		vm_fault_t poisonret = VM_FAULT_HWPOISON;

		if (ret & VM_FAULT_LOCKED) {
			if (folio_mapped(page_folio(page)))
				unmap_mapping_pages(page_mapping(page), page->index, 1, false);
			if (invalidate_inode_page(page))
				poisonret = VM_FAULT_NOPAGE;
			folio_unlock(page_folio(page));
		}
		put_page(page);
		vmf->page = nullptr;
		return poisonret;
	}
	if (unlikely(!(ret & VM_FAULT_LOCKED)))
		folio_lock(page_folio(vmf->page));
	return ret;
}

#define VM_FAULT_BAIL (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY)

static vm_fault_t do_read_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret;

	if (vma->vm_ops->map_pages && !(vma->vm_flags & (VM_UFFD_WP | VM_UFFD_MINOR)) &&
	    read_fault_around_bytes() >> PAGE_SHIFT > 1) {
		ret = do_fault_around(vmf);
		if (ret)
			return ret;
	}
	ret = __do_fault(vmf);
	if (unlikely(ret & VM_FAULT_BAIL))
		return ret;
	ret |= finish_fault(vmf);
	folio_unlock(page_folio(vmf->page));
	if (unlikely(ret & VM_FAULT_BAIL))
		put_page(vmf->page);
	return ret;
}

static vm_fault_t do_cow_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct folio *folio;
	vm_fault_t ret;

	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	folio = vma_alloc_folio(GFP_HIGHUSER_MOVABLE, 0, vma, vmf->address, false);
	if (!folio)
		return VM_FAULT_OOM;
	if (mem_cgroup_charge(folio, vma->vm_mm, GFP_KERNEL)) {
		folio_put(folio);
		return VM_FAULT_OOM;
	}
	cgroup_throttle_swaprate(&folio->page, GFP_KERNEL);
	vmf->cow_page = &folio->page;

	ret = __do_fault(vmf);
	if (unlikely(ret & VM_FAULT_BAIL))
		goto uncharge_out;
	if (ret & VM_FAULT_DONE_COW)
		return ret;

	memcpy(page_address(vmf->cow_page), page_address(vmf->page), PAGE_SIZE);
	folio_mark_uptodate(folio);

	ret |= finish_fault(vmf);
	folio_unlock(page_folio(vmf->page));
	put_page(vmf->page);
	if (unlikely(ret & VM_FAULT_BAIL))
		goto uncharge_out;
	return ret;
uncharge_out:
	folio_put(folio);
	return ret;
}

extern "C" vm_fault_t do_page_mkwrite(struct vm_fault *vmf)
{
	struct page *page = vmf->page;
	unsigned int old_flags = vmf->flags;
	vm_fault_t ret;

	vmf->flags = FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE;
	if (vmf->vma->vm_file && file_is_active_swapfile(vmf->vma->vm_file))
		return VM_FAULT_SIGBUS;
	ret = vmf->vma->vm_ops->page_mkwrite(vmf);
	vmf->flags = old_flags;
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))
		return ret;
	if (unlikely(!(ret & VM_FAULT_LOCKED))) {
		folio_lock(page_folio(page));
		if (!page->mapping) {
			// Truncated while unlocked: the fault repeats.
			folio_unlock(page_folio(page));
			return 0;
		}
		ret |= VM_FAULT_LOCKED;
	}
	return ret;
}

// Dirties a page of a shared mapping after its entry became writable and
// throttles the writer, outside mmap_lock when the fault may retry.
extern "C" vm_fault_t fault_dirty_shared_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page = vmf->page;
	struct address_space *mapping;
	struct file *fpin = nullptr;
	bool page_mk_write = vma->vm_ops && vma->vm_ops->page_mkwrite;
	bool dirtied;

	dirtied = folio_mark_dirty(page_folio(page));
	mapping = page_rmapping(page) && !PageAnon(page) ? (struct address_space *)page->mapping : nullptr;
	folio_unlock(page_folio(page));

	if (!page_mk_write && vma->vm_file)
		vma_file_update_time(vma);

	if ((dirtied || page_mk_write) && mapping) {
		if ((vmf->flags & (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT | FAULT_FLAG_TRIED)) ==
			    FAULT_FLAG_ALLOW_RETRY &&
		    vma->vm_file) {
			fpin = vma->vm_file;
			get_file(fpin);
			mmap_read_unlock(vma->vm_mm);
		}
		balance_dirty_pages_ratelimited(mapping);
		if (fpin) {
			fput(fpin);
			return VM_FAULT_COMPLETED;
		}
	}
	return 0;
}

static vm_fault_t do_shared_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret, tmp;

	ret = __do_fault(vmf);
	if (unlikely(ret & VM_FAULT_BAIL))
		return ret;
	if (vma->vm_ops->page_mkwrite) {
		folio_unlock(page_folio(vmf->page));
		tmp = do_page_mkwrite(vmf);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			put_page(vmf->page);
			return tmp;
		}
	}
	ret |= finish_fault(vmf);
	if (unlikely(ret & VM_FAULT_BAIL)) {
		folio_unlock(page_folio(vmf->page));
		put_page(vmf->page);
		return ret;
	}
	ret |= fault_dirty_shared_page(vmf);
	return ret;
}

static vm_fault_t do_fault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret;

	if (!vma->vm_ops->fault) {
		if (unlikely(!pmd_present(*vmf->pmd))) {
			ret = VM_FAULT_SIGBUS;
		} else {
			vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
			// An entry being rewritten (by a zap, a migration) is
			// not a missing operation.
			ret = pte_none(ptep_get(vmf->pte)) ? VM_FAULT_SIGBUS : VM_FAULT_NOPAGE;
			pte_unmap_unlock(vmf->pte, vmf->ptl);
		}
	} else if (!(vmf->flags & FAULT_FLAG_WRITE)) {
		ret = do_read_fault(vmf);
	} else if (!(vma->vm_flags & VM_SHARED)) {
		ret = do_cow_fault(vmf);
	} else {
		ret = do_shared_fault(vmf);
	}
	if (vmf->prealloc_pte) {
		pte_free(vma->vm_mm, vmf->prealloc_pte);
		vmf->prealloc_pte = nullptr;
	}
	return ret;
}

// ---- write-protect faults ----

// Makes the entry writable in place; the entry lock is released.
static void wp_page_reuse(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page = vmf->page;
	pte_t entry;

	if (page)
		page_cpupid_reset_last(page);
	entry = pte_mkyoung(vmf->orig_pte);
	entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	if (ptep_set_access_flags(vma, vmf->address, vmf->pte, entry, 1))
		update_mmu_cache(vma, vmf->address, vmf->pte);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	count_vm_event(PGREUSE);
}

extern "C" vm_fault_t finish_mkwrite_fault(struct vm_fault *vmf)
{
	WARN_ON_ONCE(!(vmf->vma->vm_flags & VM_SHARED));
	vmf->pte = pte_offset_map_lock(vmf->vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!pte_same(ptep_get(vmf->pte), vmf->orig_pte)) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return VM_FAULT_NOPAGE;
	}
	wp_page_reuse(vmf);
	return 0;
}

static int copy_from_raw_pfn(struct page *dst, struct vm_fault *vmf);

// Copy-on-write: a new anonymous page replaces the one the entry maps
// (or a zeroed page replaces the zero page). Called without the entry
// lock, with a reference on vmf->page when there is one.
static vm_fault_t wp_page_copy(struct vm_fault *vmf)
{
	bool unshare = vmf->flags & FAULT_FLAG_UNSHARE;
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *old_page = vmf->page;
	struct folio *new_folio;
	struct page *new_page;
	struct mmu_notifier_range range;
	bool page_copied = false;
	pte_t entry;

	delayacct_wpcopy_start();
	if (unlikely(anon_vma_prepare(vma)))
		goto oom;

	if (is_zero_pfn(pte_pfn(vmf->orig_pte))) {
		new_folio = vma_alloc_folio(GFP_HIGHUSER_MOVABLE | __GFP_ZERO, 0, vma, vmf->address, false);
		if (!new_folio)
			goto oom;
		new_page = &new_folio->page;
	} else {
		new_folio = vma_alloc_folio(GFP_HIGHUSER_MOVABLE, 0, vma, vmf->address, false);
		if (!new_folio)
			goto oom;
		new_page = &new_folio->page;
		if (old_page) {
			// No machine-check-recoverable copy exists yet: a
			// poisoned source is caught by the machine-check
			// handler, not here.
			memcpy(page_address(new_page), page_address(old_page), PAGE_SIZE);
		} else {
			int ret = copy_from_raw_pfn(new_page, vmf);

			if (ret) {
				folio_put(new_folio);
				delayacct_wpcopy_end();
				return 0;
			}
		}
	}
	if (mem_cgroup_charge(new_folio, mm, GFP_KERNEL)) {
		folio_put(new_folio);
		goto oom;
	}
	cgroup_throttle_swaprate(new_page, GFP_KERNEL);
	folio_mark_uptodate(new_folio);

	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, vma, mm, vmf->address & PAGE_MASK,
				(vmf->address & PAGE_MASK) + PAGE_SIZE);
	mmu_notifier_invalidate_range_start(&range);

	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (likely(pte_same(ptep_get(vmf->pte), vmf->orig_pte))) {
		if (old_page) {
			if (!PageAnon(old_page)) {
				dec_mm_counter(mm, mm_counter_file(old_page));
				inc_mm_counter(mm, MM_ANONPAGES);
			}
		} else {
			inc_mm_counter(mm, MM_ANONPAGES);
		}
		entry = mk_pte(new_page, vma->vm_page_prot);
		entry = pte_mkyoung(entry);
		if (unlikely(unshare)) {
			if (pte_soft_dirty(vmf->orig_pte))
				entry = pte_mksoft_dirty(entry);
			if (pte_uffd_wp(vmf->orig_pte))
				entry = pte_mkuffd_wp(entry);
		} else {
			entry = maybe_mkwrite(pte_mkdirty(entry), vma);
		}
		// No CPU may keep writing to the old page through a stale
		// translation once the new entry is in place.
		ptep_clear_flush(vma, vmf->address, vmf->pte);
		mmu_notifier_invalidate_range(mm, vmf->address & PAGE_MASK, (vmf->address & PAGE_MASK) + PAGE_SIZE);
		page_add_new_anon_rmap(new_page, vma, vmf->address);
		lru_cache_add_inactive_or_unevictable(new_page, vma);
		set_pte_at(mm, vmf->address, vmf->pte, entry);
		update_mmu_cache(vma, vmf->address, vmf->pte);
		// Lowered only after the switch, so a concurrent reverse-map
		// walker cannot see the old page unmapped while it is mapped.
		if (old_page)
			page_remove_rmap(old_page, vma, false);
		new_page = old_page;
		page_copied = true;
	}
	// After a copy this drops the old page's table reference; else it
	// frees the unused new page.
	if (new_page)
		put_page(new_page);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	mmu_notifier_invalidate_range_end(&range);
	if (old_page)
		put_page(old_page);
	delayacct_wpcopy_end();
	return page_copied && !unshare ? VM_FAULT_WRITE : 0;
oom:
	if (old_page)
		put_page(old_page);
	delayacct_wpcopy_end();
	return VM_FAULT_OOM;
}

// A raw frame (no struct page) copied from its user address; the entry
// may have changed meanwhile, in which case the fault repeats (non-zero).
// A frame that cannot be read even under the lock leaves a zeroed page.
static int copy_from_raw_pfn(struct page *dst, struct vm_fault *vmf)
{
	void *kaddr = page_address(dst);
	void __user *uaddr = (void __user *)(vmf->address & PAGE_MASK);
	unsigned long left;
	int ret = 0;

	pagefault_disable();
	left = raw_copy_from_user(kaddr, uaddr, PAGE_SIZE);
	pagefault_enable();
	if (likely(!left))
		return 0;

	vmf->pte = pte_offset_map_lock(vmf->vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (!pte_same(ptep_get(vmf->pte), vmf->orig_pte)) {
		ret = -EAGAIN;
	} else {
		pagefault_disable();
		left = raw_copy_from_user(kaddr, uaddr, PAGE_SIZE);
		pagefault_enable();
		if (left) {
			WARN_ON_ONCE(1);
			memset(kaddr, 0, PAGE_SIZE);
		}
	}
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return ret;
}

static vm_fault_t wp_pfn_shared(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;

	if (vma->vm_ops && vma->vm_ops->pfn_mkwrite) {
		vm_fault_t ret;

		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->flags |= FAULT_FLAG_MKWRITE;
		ret = vma->vm_ops->pfn_mkwrite(vmf);
		if (ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))
			return ret;
		return finish_mkwrite_fault(vmf);
	}
	wp_page_reuse(vmf);
	return VM_FAULT_WRITE;
}

static vm_fault_t wp_page_shared(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vm_fault_t ret = VM_FAULT_WRITE;

	get_page(vmf->page);
	if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
		vm_fault_t tmp;

		pte_unmap_unlock(vmf->pte, vmf->ptl);
		tmp = do_page_mkwrite(vmf);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			put_page(vmf->page);
			return tmp;
		}
		tmp = finish_mkwrite_fault(vmf);
		if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
			folio_unlock(page_folio(vmf->page));
			put_page(vmf->page);
			return tmp;
		}
	} else {
		wp_page_reuse(vmf);
		folio_lock(page_folio(vmf->page));
	}
	ret |= fault_dirty_shared_page(vmf);
	put_page(vmf->page);
	return ret;
}

// Entered with the entry lock held; every path releases it.
static vm_fault_t do_wp_page(struct vm_fault *vmf)
{
	bool unshare = vmf->flags & FAULT_FLAG_UNSHARE;
	struct vm_area_struct *vma = vmf->vma;
	struct folio *folio = nullptr;

	if (likely(!unshare)) {
		if ((vma->vm_flags & VM_UFFD_WP) && pte_uffd_wp(ptep_get(vmf->pte))) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return handle_userfault(vmf, VM_UFFD_WP);
		}
		if ((vma->vm_flags & VM_UFFD_WP) && atomic_read(&vma->vm_mm->tlb_flush_pending))
			flush_tlb_mm_range(vma->vm_mm, vmf->address & PAGE_MASK, (vmf->address & PAGE_MASK) + PAGE_SIZE,
					   PAGE_SHIFT, false);
	}

	vmf->page = vm_normal_page(vma, vmf->address, vmf->orig_pte);
	if (vmf->page)
		folio = page_folio(vmf->page);

	if (folio && folio_test_anon(folio)) {
		if (PageAnonExclusive(vmf->page))
			goto reuse;
		// Pages mapped elsewhere, in the swap cache or a batch hold
		// more references: any doubt copies.
		if (folio_test_ksm(folio) || folio_ref_count(folio) > 3)
			goto copy;
		if (!folio_test_lru(folio))
			lru_add_drain();
		if (folio_ref_count(folio) > 1 + folio_test_swapcache(folio))
			goto copy;
		if (!folio_trylock(folio))
			goto copy;
		if (folio_test_swapcache(folio))
			folio_free_swap(folio);
		if (folio_test_ksm(folio) || folio_ref_count(folio) != 1) {
			folio_unlock(folio);
			goto copy;
		}
		// Only this entry maps it and no one else holds it: it
		// becomes this area's exclusive page.
		page_move_anon_rmap(vmf->page, vma);
		folio_unlock(folio);
reuse:
		if (unlikely(unshare)) {
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			return 0;
		}
		wp_page_reuse(vmf);
		return VM_FAULT_WRITE;
	}
	if (unshare) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return 0;
	}
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED)) {
		if (!vmf->page)
			return wp_pfn_shared(vmf);
		return wp_page_shared(vmf);
	}
copy:
	if (folio)
		folio_get(folio);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	if (folio && folio_test_ksm(folio))
		count_vm_event(COW_KSM);
	return wp_page_copy(vmf);
}

// ---- swap-format entries ----

static vm_fault_t handle_pte_marker(struct vm_fault *vmf)
{
	swp_entry_t entry = pte_to_swp_entry(vmf->orig_pte);
	unsigned long marker = swp_offset(entry) & PTE_MARKER_UFFD_WP;

	if (WARN_ON_ONCE(vma_is_anonymous(vmf->vma) || !marker))
		return VM_FAULT_SIGBUS;
	if (marker & PTE_MARKER_UFFD_WP) {
		if (vmf->vma->vm_flags & VM_UFFD_WP)
			return do_fault(vmf);
		// The area left write-protect tracking: the marker is stale.
		vmf->pte = pte_offset_map_lock(vmf->vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
		if (pte_same(ptep_get(vmf->pte), vmf->orig_pte))
			pte_clear_at(vmf->vma->vm_mm, vmf->address, vmf->pte);
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		return 0;
	}
	return VM_FAULT_SIGBUS;
}

// A device-exclusive entry goes back to a normal one (entry lock held).
extern "C" void restore_exclusive_pte(struct vm_area_struct *vma, struct page *page, unsigned long address, pte_t *ptep)
{
	pte_t orig_pte = ptep_get(ptep), pte;
	swp_entry_t entry = pte_to_swp_entry(orig_pte);

	pte = pte_mkold(mk_pte(page, vma->vm_page_prot));
	if (pte_swp_soft_dirty(orig_pte))
		pte = pte_mksoft_dirty(pte);
	if (pte_swp_uffd_wp(orig_pte))
		pte = pte_mkuffd_wp(pte);
	else if (swp_type(entry) == SWP_DEVICE_EXCLUSIVE_WRITE)
		pte = maybe_mkwrite(pte_mkdirty(pte), vma);
	if (PageAnon(page))
		page_add_anon_rmap(page, vma, address, 0);
	else
		WARN_ON_ONCE(1);
	set_pte_at(vma->vm_mm, address, ptep, pte);
	update_mmu_cache(vma, address, ptep);
}

static vm_fault_t remove_device_exclusive_entry(struct vm_fault *vmf)
{
	struct folio *folio = page_folio(vmf->page);
	struct vm_area_struct *vma = vmf->vma;
	struct mmu_notifier_range range;

	if (!folio_try_get(folio))
		return 0;
	folio_lock(folio);
	mmu_notifier_range_init(&range, MMU_NOTIFY_EXCLUSIVE, 0, vma, vma->vm_mm, vmf->address & PAGE_MASK,
				(vmf->address & PAGE_MASK) + PAGE_SIZE);
	mmu_notifier_invalidate_range_start(&range);
	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (likely(pte_same(ptep_get(vmf->pte), vmf->orig_pte)))
		restore_exclusive_pte(vma, vmf->page, vmf->address, vmf->pte);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	folio_unlock(folio);
	folio_put(folio);
	mmu_notifier_invalidate_range_end(&range);
	return 0;
}

// Entries that are not real swap slots, and the swap-slot path, which
// finds no swap area until swap areas can be enabled.
extern "C" vm_fault_t do_swap_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	swp_entry_t entry = pte_to_swp_entry(vmf->orig_pte);
	struct swap_info_struct *si;

	if (unlikely(non_swap_entry(entry))) {
		if (is_migration_entry(entry)) {
			migration_entry_wait(vma->vm_mm, vmf->pmd, vmf->address);
			return 0;
		}
		if (is_device_exclusive_entry(entry)) {
			vmf->page = pfn_swap_entry_to_page(entry);
			return remove_device_exclusive_entry(vmf);
		}
		if (is_device_private_entry(entry)) {
			vm_fault_t ret;

			vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
			if (unlikely(!pte_same(ptep_get(vmf->pte), vmf->orig_pte))) {
				pte_unmap_unlock(vmf->pte, vmf->ptl);
				return 0;
			}
			vmf->page = pfn_swap_entry_to_page(entry);
			get_page(vmf->page);
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			ret = pgmap_migrate_to_ram(vmf);
			put_page(vmf->page);
			return ret;
		}
		if (is_hwpoison_entry(entry))
			return VM_FAULT_HWPOISON;
		if (is_swapin_error_entry(entry))
			return VM_FAULT_SIGBUS;
		if (is_pte_marker_entry(entry))
			return handle_pte_marker(vmf);
		print_bad_pte(vma, vmf->address, vmf->orig_pte, nullptr);
		return VM_FAULT_SIGBUS;
	}

	// Pinned against swapoff for the whole fault.
	si = get_swap_device(entry);
	if (unlikely(!si))
		return 0;
	// The swap cache and swap-in come with swap areas; an area that
	// exists has them.
	put_swap_device(si);
	return VM_FAULT_SIGBUS;
}

// ---- inserting pages and frames ----

static int validate_page_before_insert(struct page *page)
{
	if (PageAnon(page) || PageSlab(page) || PageTypeAny(page))
		return -EINVAL;
	return 0;
}

// Entry lock held; the entry must be empty.
static int insert_page_into_pte_locked(struct vm_area_struct *vma, pte_t *pte, unsigned long addr,
				       struct page *page, pgprot_t prot)
{
	if (!pte_none(ptep_get(pte)))
		return -EBUSY;
	get_page(page);
	inc_mm_counter(vma->vm_mm, mm_counter_file(page));
	page_add_file_rmap(page, vma, false);
	set_pte_at(vma->vm_mm, addr, pte, mk_pte(page, prot));
	return 0;
}

static int insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page, pgprot_t prot)
{
	spinlock_t *ptl;
	pte_t *pte;
	int retval;

	retval = validate_page_before_insert(page);
	if (retval)
		return retval;
	pte = __get_locked_pte(vma->vm_mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	retval = insert_page_into_pte_locked(vma, pte, addr, page, prot);
	pte_unmap_unlock(pte, ptl);
	return retval;
}

// Pages may only go into areas that can hold them; the first one marks
// the area as a mixed map, under mmap_lock held for writing.
static void vma_mark_mixedmap(struct vm_area_struct *vma)
{
	if (!(vma->vm_flags & VM_MIXEDMAP)) {
		BUG_ON(!rwsem_is_locked(&vma->vm_mm->mmap_lock));
		BUG_ON(vma->vm_flags & VM_PFNMAP);
		vma->vm_flags |= VM_MIXEDMAP;
	}
}

extern "C" int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (!page_count(page))
		return -EINVAL;
	vma_mark_mixedmap(vma);
	return insert_page(vma, addr, page, vma->vm_page_prot);
}

#define INSERT_BATCH 8

extern "C" int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages,
			       unsigned long *num)
{
	const unsigned long end_addr = addr + (*num * PAGE_SIZE) - 1;
	unsigned long remaining = *num;
	struct mm_struct *mm = vma->vm_mm;
	int ret = 0;

	if (addr < vma->vm_start || end_addr >= vma->vm_end)
		return -EFAULT;
	vma_mark_mixedmap(vma);

	while (remaining) {
		unsigned long pages_to_write_in_pmd, curr_page_idx = 0;
		pmd_t *pmd = walk_to_pmd(mm, addr);

		if (!pmd) {
			ret = -EFAULT;
			break;
		}
		pages_to_write_in_pmd = min_t(unsigned long, remaining, PTRS_PER_PTE - pte_index(addr));
		if (pte_alloc(mm, pmd)) {
			ret = -ENOMEM;
			break;
		}
		while (pages_to_write_in_pmd) {
			unsigned long batch = min_t(unsigned long, INSERT_BATCH, pages_to_write_in_pmd);
			spinlock_t *ptl;
			pte_t *start_pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
			pte_t *pte = start_pte;

			for (; batch; batch--, pte++, addr += PAGE_SIZE) {
				struct page *page = pages[curr_page_idx];
				int err = page_count(page) ? validate_page_before_insert(page) : -EINVAL;

				if (!err)
					err = insert_page_into_pte_locked(vma, pte, addr, page, vma->vm_page_prot);
				if (unlikely(err)) {
					pte_unmap_unlock(start_pte, ptl);
					*num = remaining;
					return err;
				}
				curr_page_idx++;
				pages_to_write_in_pmd--;
				remaining--;
			}
			pte_unmap_unlock(start_pte, ptl);
		}
		pages += curr_page_idx;
	}
	*num = remaining;
	return ret;
}

static int __vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num, unsigned long offset)
{
	unsigned long count = vma_pages(vma);
	unsigned long uaddr = vma->vm_start;

	if (offset >= num)
		return -ENXIO;
	if (count > num - offset)
		return -ENXIO;
	for (unsigned long i = 0; i < count; i++) {
		int ret = vm_insert_page(vma, uaddr, pages[offset + i]);

		if (ret < 0)
			return ret;
		uaddr += PAGE_SIZE;
	}
	return 0;
}

extern "C" int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, vma->vm_pgoff);
}

extern "C" int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, 0);
}

static vm_fault_t insert_pfn(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn, pgprot_t prot, bool mkwrite)
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *pte, entry;

	pte = __get_locked_pte(mm, addr, &ptl);
	if (!pte)
		return VM_FAULT_OOM;
	entry = ptep_get(pte);
	if (!pte_none(entry)) {
		if (mkwrite) {
			// Only the same frame is made writable; another one
			// already in place wins.
			if (pte_pfn(entry) != pfn_t_to_pfn(pfn)) {
				WARN_ON_ONCE(!is_zero_pfn(pte_pfn(entry)));
				goto out_unlock;
			}
			entry = maybe_mkwrite(pte_mkdirty(pte_mkyoung(entry)), vma);
			if (ptep_set_access_flags(vma, addr, pte, entry, 1))
				update_mmu_cache(vma, addr, pte);
		}
		goto out_unlock;
	}
	entry = pfn_pte(pfn_t_to_pfn(pfn), prot);
	if (pfn_t_devmap(pfn))
		entry = pte_mkdevmap(entry);
	else
		entry = pte_mkspecial(entry);
	if (mkwrite)
		entry = maybe_mkwrite(pte_mkdirty(pte_mkyoung(entry)), vma);
	set_pte_at(mm, addr, pte, entry);
	update_mmu_cache(vma, addr, pte);
out_unlock:
	pte_unmap_unlock(pte, ptl);
	return VM_FAULT_NOPAGE;
}

extern "C" vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
					  pgprot_t pgprot)
{
	BUG_ON(!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)));
	BUG_ON((vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && is_cow_mapping(vma->vm_flags));
	BUG_ON((vma->vm_flags & VM_MIXEDMAP) && pfn <= highest_memmap_pfn);

	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	if (!pfn_modify_allowed(pfn, pgprot))
		return VM_FAULT_SIGBUS;
	track_pfn_insert(vma, &pgprot, __pfn_to_pfn_t(pfn, PFN_DEV));
	return insert_pfn(vma, addr, __pfn_to_pfn_t(pfn, PFN_DEV), pgprot, false);
}

extern "C" vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return vmf_insert_pfn_prot(vma, addr, pfn, vma->vm_page_prot);
}

static bool vm_mixed_ok(struct vm_area_struct *vma, pfn_t pfn)
{
	if (vma->vm_flags & VM_MIXEDMAP)
		return true;
	if (pfn_t_devmap(pfn) || pfn_t_special(pfn))
		return true;
	return is_zero_pfn(pfn_t_to_pfn(pfn));
}

static vm_fault_t __vm_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn, pgprot_t pgprot,
				    bool mkwrite)
{
	BUG_ON(!vm_mixed_ok(vma, pfn));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	track_pfn_insert(vma, &pgprot, pfn);
	if (!pfn_modify_allowed(pfn_t_to_pfn(pfn), pgprot))
		return VM_FAULT_SIGBUS;
	return insert_pfn(vma, addr, pfn, pgprot, mkwrite);
}

extern "C" vm_fault_t vmf_insert_mixed_prot(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn,
					    pgprot_t pgprot)
{
	return __vm_insert_mixed(vma, addr, pfn, pgprot, false);
}

extern "C" vm_fault_t vmf_insert_mixed(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, vma->vm_page_prot, false);
}

extern "C" vm_fault_t vmf_insert_mixed_mkwrite(struct vm_area_struct *vma, unsigned long addr, pfn_t pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, vma->vm_page_prot, true);
}

static int remap_pte_range(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end,
			   unsigned long pfn, pgprot_t prot)
{
	spinlock_t *ptl;
	pte_t *pte, *mapped_pte;
	int err = 0;

	mapped_pte = pte = pte_alloc_map_lock(mm, pmd, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	do {
		BUG_ON(!pte_none(ptep_get(pte)));
		if (!pfn_modify_allowed(pfn, prot)) {
			err = -EACCES;
			break;
		}
		set_pte_at(mm, addr, pte, pte_mkspecial(pfn_pte(pfn, prot)));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	pte_unmap_unlock(mapped_pte, ptl);
	return err;
}

static inline unsigned long level_end(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);

	return boundary - 1 < end - 1 ? boundary : end;
}

static int remap_pfn_range_internal(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
				    unsigned long size, pgprot_t prot)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long end = addr + PAGE_ALIGN(size);
	int err;

	if (WARN_ON_ONCE(addr & ~PAGE_MASK))
		return -EINVAL;
	if (is_cow_mapping(vma->vm_flags)) {
		if (addr != vma->vm_start || end != vma->vm_end)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}
	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;

	BUG_ON(addr >= end);
	pfn -= addr >> PAGE_SHIFT;
	for (unsigned long next_pgd; addr != end; addr = next_pgd) {
		pgd_t *pgd = pgd_offset(mm, addr);
		p4d_t *p4d = p4d_alloc(mm, pgd, addr);
		pud_t *pud;

		next_pgd = level_end(addr, end, PGDIR_SIZE);
		if (!p4d || !(pud = pud_alloc(mm, p4d, addr)))
			return -ENOMEM;
		for (unsigned long a = addr, next_pud; a != next_pgd; a = next_pud, pud++) {
			pmd_t *pmd = pmd_alloc(mm, pud, a);

			next_pud = level_end(a, next_pgd, PUD_SIZE);
			if (!pmd)
				return -ENOMEM;
			for (unsigned long b = a, next_pmd; b != next_pud; b = next_pmd, pmd++) {
				next_pmd = level_end(b, next_pud, PMD_SIZE);
				err = remap_pte_range(mm, pmd, b, next_pmd, pfn + (b >> PAGE_SHIFT), prot);
				if (err)
					return err;
			}
		}
	}
	return 0;
}

extern "C" int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
				       unsigned long size, pgprot_t prot)
{
	int error = remap_pfn_range_internal(vma, addr, pfn, size, prot);

	if (!error)
		return 0;
	// No partial mapping survives a failure.
	zap_page_range_single(vma, addr, size, nullptr);
	return error;
}

extern "C" int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			       unsigned long size, pgprot_t prot)
{
	int err = track_pfn_remap(vma, &prot, pfn, addr, PAGE_ALIGN(size));

	if (err)
		return -EINVAL;
	err = remap_pfn_range_notrack(vma, addr, pfn, size, prot);
	if (err)
		untrack_pfn(vma, pfn, PAGE_ALIGN(size));
	return err;
}

extern "C" int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start, unsigned long len)
{
	unsigned long vm_len, pfn, pages;

	if (start + len < start)
		return -EINVAL;
	len += start & ~PAGE_MASK;
	pfn = start >> PAGE_SHIFT;
	pages = (len + ~PAGE_MASK) >> PAGE_SHIFT;
	if (pfn + pages < pfn)
		return -EINVAL;
	if (vma->vm_pgoff > pages)
		return -EINVAL;
	pfn += vma->vm_pgoff;
	pages -= vma->vm_pgoff;
	vm_len = vma->vm_end - vma->vm_start;
	if (vm_len >> PAGE_SHIFT > pages)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start, pfn, vm_len, cc_mkdec(vma->vm_page_prot));
}

// ---- running a callback over the entries of a range ----

#define PGTBL_PGD_MODIFIED 0x1u
#define PGTBL_P4D_MODIFIED 0x2u
#define PGTBL_PUD_MODIFIED 0x4u
#define PGTBL_PMD_MODIFIED 0x8u
#define PGTBL_PTE_MODIFIED 0x10u
// Levels whose change must reach every address space's copy of the
// kernel half: only the top level is copied per address space.
#define ARCH_PAGE_TABLE_SYNC_MASK (PGTBL_PGD_MODIFIED | PGTBL_P4D_MODIFIED)

static int apply_to_pte_range(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end, pte_fn_t fn,
			      void *data, bool create, unsigned int *mask)
{
	spinlock_t *ptl = nullptr;
	pte_t *pte, *mapped_pte;
	int err = 0;

	if (create) {
		mapped_pte = pte = (mm == &init_mm) ? pte_alloc_kernel(pmd, addr) : pte_alloc_map_lock(mm, pmd, addr, &ptl);
		if (!pte)
			return -ENOMEM;
	} else {
		mapped_pte = pte = (mm == &init_mm) ? pte_offset_kernel(pmd, addr) : pte_offset_map_lock(mm, pmd, addr, &ptl);
	}
	do {
		if (create || !pte_none(ptep_get(pte))) {
			err = fn(pte, addr, data);
			if (err)
				break;
		}
	} while (pte++, addr += PAGE_SIZE, addr != end);
	*mask |= PGTBL_PTE_MODIFIED;
	if (mm != &init_mm)
		pte_unmap_unlock(mapped_pte, ptl);
	return err;
}

static pmd_t *apply_pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long addr, unsigned int *mask)
{
	if (pud_none(*pud)) {
		if (__pmd_alloc(mm, pud, addr))
			return nullptr;
		*mask |= PGTBL_PUD_MODIFIED;
	}
	return pmd_offset(pud, addr);
}

static int apply_to_pmd_range(struct mm_struct *mm, pud_t *pud, unsigned long addr, unsigned long end, pte_fn_t fn,
			      void *data, bool create, unsigned int *mask)
{
	pmd_t *pmd;
	int err = 0;

	BUG_ON(pud_huge(*pud));
	if (create) {
		pmd = apply_pmd_alloc(mm, pud, addr, mask);
		if (!pmd)
			return -ENOMEM;
	} else {
		pmd = pmd_offset(pud, addr);
	}
	for (unsigned long next; addr != end; addr = next, pmd++) {
		next = level_end(addr, end, PMD_SIZE);
		if (pmd_none(*pmd) && !create)
			continue;
		if (WARN_ON_ONCE(pmd_large(*pmd)))
			return -EINVAL;
		if (!pmd_none(*pmd) && WARN_ON_ONCE(pmd_bad(*pmd))) {
			if (!create)
				continue;
			pmd_clear_bad(pmd);
		}
		if (pmd_none(*pmd) && create) {
			if (mm == &init_mm ? __pte_alloc_kernel(pmd) : __pte_alloc(mm, pmd))
				return -ENOMEM;
			*mask |= PGTBL_PMD_MODIFIED;
		}
		err = apply_to_pte_range(mm, pmd, addr, next, fn, data, create, mask);
		if (err)
			break;
	}
	return err;
}

static int apply_to_pud_range(struct mm_struct *mm, p4d_t *p4d, unsigned long addr, unsigned long end, pte_fn_t fn,
			      void *data, bool create, unsigned int *mask)
{
	pud_t *pud;
	int err = 0;

	if (create) {
		if (p4d_none(*p4d)) {
			if (__pud_alloc(mm, p4d, addr))
				return -ENOMEM;
			*mask |= PGTBL_P4D_MODIFIED;
		}
	}
	pud = pud_offset(p4d, addr);
	for (unsigned long next; addr != end; addr = next, pud++) {
		next = level_end(addr, end, PUD_SIZE);
		if (pud_none(*pud) && !create)
			continue;
		if (WARN_ON_ONCE(pud_large(*pud)))
			return -EINVAL;
		if (!pud_none(*pud) && WARN_ON_ONCE(pud_bad(*pud))) {
			if (!create)
				continue;
			pud_clear_bad(pud);
		}
		err = apply_to_pmd_range(mm, pud, addr, next, fn, data, create, mask);
		if (err)
			break;
	}
	return err;
}

static int __apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				 void *data, bool create)
{
	unsigned long start = addr, end = addr + size;
	unsigned int mask = 0;
	int err = 0;

	if (WARN_ON(addr >= end))
		return -EINVAL;
	for (unsigned long next; addr != end; addr = next) {
		pgd_t *pgd = pgd_offset(mm, addr);
		p4d_t *p4d = p4d_offset(pgd, addr);

		next = level_end(addr, end, PGDIR_SIZE);
		if (p4d_none(*p4d) && !create)
			continue;
		if (!p4d_none(*p4d) && WARN_ON_ONCE(p4d_bad(*p4d))) {
			if (!create)
				continue;
			p4d_clear_bad(p4d);
		}
		err = apply_to_pud_range(mm, p4d, addr, next, fn, data, create, &mask);
		if (err)
			break;
	}
	if (mask & ARCH_PAGE_TABLE_SYNC_MASK)
		arch_sync_kernel_mappings(start, start + size);
	return err;
}

extern "C" int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				   void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, true);
}

extern "C" int apply_to_existing_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size,
					    pte_fn_t fn, void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, false);
}

// ---- reports ----

extern "C" void print_vma_addr(const char *prefix, unsigned long ip)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;

	// Only when the lock is free: this runs from fault reports.
	if (!mm || !mmap_read_trylock(mm))
		return;
	vma = find_vma(mm, ip);
	if (vma && vma->vm_file) {
		char *buf = (char *)__get_free_page(GFP_NOWAIT);

		if (buf) {
			const char *name = file_path(vma->vm_file, buf, PAGE_SIZE);
			const char *base;

			if (IS_ERR(name))
				name = "?";
			base = strrchr(name, '/');
			printk("%s%s[%lx+%lx]", prefix, base ? base + 1 : name, vma->vm_start,
			       vma->vm_end - vma->vm_start);
			free_page((unsigned long)buf);
		}
	}
	mmap_read_unlock(mm);
}
