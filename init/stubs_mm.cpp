// Entry points the address-space and fault code calls in services not
// built yet. Each is empty, or gives its service's "nothing there" answer,
// until that service replaces it.
#include <orvek/mm.h>
#include <arch/pat.h>
#include <orvek/capability.h>
#include <orvek/delayacct.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/futex.h>
#include <orvek/huge_mm.h>
#include <orvek/hugetlb.h>
#include <orvek/memcontrol.h>
#include <orvek/memremap.h>
#include <orvek/migrate.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/oom.h>
#include <orvek/pagemap.h>
#include <orvek/perf_event.h>
#include <orvek/sched.h>
#include <orvek/sched/numa_balancing.h>
#include <orvek/security.h>
#include <orvek/swap.h>
#include <orvek/userfaultfd_k.h>

extern "C" {

// Swap: no swap file can be activated yet.
bool file_is_active_swapfile(struct file *file)
{
	(void)file;
	return false;
}

// Security modules: the capability module's answer, which the framework
// will call among its modules.
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	return __vm_enough_memory(mm, pages, has_capability_noaudit(current, CAP_SYS_ADMIN));
}

// OOM handling: until the killer frees memory for faults, the access is
// simply repeated.
void pagefault_out_of_memory(void)
{
}

// Tracing core: the rss_stat event.
void trace_rss_stat(struct mm_struct *mm, int member, long count)
{
	(void)mm, (void)member, (void)count;
}

// Performance events: no software event can be opened yet.
void perf_sw_event(unsigned int event_id, u64 nr, struct pt_regs *regs, u64 addr)
{
	(void)event_id, (void)nr, (void)regs, (void)addr;
}

// Transparent huge pages: no area may use them until they exist.
bool hugepage_vma_check(struct vm_area_struct *vma, unsigned long vm_flags, bool smaps, bool in_pf,
			bool enforce_sysfs)
{
	(void)vma, (void)vm_flags, (void)smaps, (void)in_pf, (void)enforce_sysfs;
	return false;
}

// Transparent huge pages: no huge entry exists, so these are never reached
// with one; the fault falls back to base pages.
unsigned int do_huge_pmd_anonymous_page(struct vm_fault *vmf)
{
	(void)vmf;
	return VM_FAULT_FALLBACK;
}

unsigned int do_huge_pmd_wp_page(struct vm_fault *vmf)
{
	(void)vmf;
	return VM_FAULT_FALLBACK;
}

unsigned int do_huge_pmd_numa_page(struct vm_fault *vmf)
{
	(void)vmf;
	return 0;
}

void huge_pmd_set_accessed(struct vm_fault *vmf)
{
	(void)vmf;
}

void huge_pud_set_accessed(struct vm_fault *vmf, pud_t orig_pud)
{
	(void)vmf, (void)orig_pud;
}

// Migration: nothing moves until migration exists.
bool migrate_misplaced_page(struct page *page, struct vm_area_struct *vma, int node)
{
	(void)vma, (void)node;
	put_page(page);
	return false;
}

// hugetlb: no hugetlb area can be created yet.
unsigned int hugetlb_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
			   unsigned int flags)
{
	(void)mm, (void)vma, (void)address, (void)flags;
	return VM_FAULT_SIGBUS;
}

// userfaultfd: no area can be registered yet.
vm_fault_t handle_userfault(struct vm_fault *vmf, unsigned long reason)
{
	(void)vmf, (void)reason;
	return VM_FAULT_SIGBUS;
}

// Memory cgroups: no task can be in a cgroup OOM yet.
bool mem_cgroup_oom_synchronize(bool handle)
{
	(void)handle;
	return false;
}

// Delay accounting: the copy-on-write delay.
void delayacct_wpcopy_start(void) {}

void delayacct_wpcopy_end(void) {}

// NUMA balancing: no task scans its pages yet.
void task_numa_fault(int last_cpupid, int mem_node, int pages, int flags)
{
	(void)last_cpupid, (void)mem_node, (void)pages, (void)flags;
}

// Swap: no swap area can be enabled yet.
struct swap_info_struct *get_swap_device(swp_entry_t entry)
{
	(void)entry;
	return nullptr;
}

void put_swap_device(struct swap_info_struct *si)
{
	(void)si;
}

// Swap: nothing is in the swap cache yet.
bool folio_free_swap(struct folio *folio)
{
	(void)folio;
	return false;
}

// Device memory: no device-private page can exist yet.
vm_fault_t pgmap_migrate_to_ram(struct vm_fault *vmf)
{
	(void)vmf;
	return VM_FAULT_SIGBUS;
}

// Page-attribute tracking: no memory-type reservation exists, so a remap
// reserves nothing and an insertion keeps its protection.
int track_pfn_remap(struct vm_area_struct *vma, pgprot_t *prot, unsigned long pfn, unsigned long addr,
		    unsigned long size)
{
	(void)vma, (void)prot, (void)pfn, (void)addr, (void)size;
	return 0;
}

void track_pfn_insert(struct vm_area_struct *vma, pgprot_t *prot, pfn_t pfn)
{
	(void)vma, (void)prot, (void)pfn;
}

} // extern "C"
