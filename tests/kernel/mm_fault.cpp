// Page faults in a test address space: anonymous reads and writes, table
// installation, the file-backed read, private-write and shared-write
// faults of a test driver area with fault-around, write-protect reuse,
// swap-format entries, and teardown with exact counters.
//
// The suite runs in the boot CPU's idle task, which cannot sleep or hold
// an address space: each case's accesses run in a kernel thread that
// borrows the test address space with kthread_use_mm and reaches its user
// addresses through get_user and put_user, so that faults come in through
// the processor's page-fault exception as any kernel access to user memory
// does. The suite lets that thread run until it is done.
#include <arch/traps.h>
#include <arch/uaccess.h>
#include <orvek/console.h>
#include <orvek/fs.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/page-flags.h>
#include <orvek/printk.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/task.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/swapops.h>
#include <orvek/uaccess.h>
#include <orvek/vmstat.h>

namespace {

constexpr long PASS_BUDGET = 50L * 1000 * 1000;
constexpr unsigned long AREA = 0x10000000UL;  // 2 MiB aligned

void let_others_run(void)
{
	if (current == &init_task || is_idle_task(current))
		schedule();
	else
		yield();
}

template <typename P> bool run_until(P pred)
{
	for (long i = 0; i < PASS_BUDGET; i++) {
		if (pred())
			return true;
		let_others_run();
	}
	return pred();
}

struct job {
	struct ktest *t;
	struct mm_struct *mm;
	void (*fn)(struct job *j);
	void *arg;
	volatile bool done;
};

int job_thread(void *data)
{
	struct job *j = (struct job *)data;

	kthread_use_mm(j->mm);
	j->fn(j);
	kthread_unuse_mm(j->mm);
	WRITE_ONCE(j->done, true);
	return 0;
}

// Runs fn in kernel threads (nr of them) that borrow mm; true when all
// finished.
bool run_jobs(struct ktest *t, struct mm_struct *mm, void (*fn)(struct job *), void *arg, struct job *jobs,
	      int nr)
{
	for (int i = 0; i < nr; i++) {
		jobs[i] = {t, mm, fn, arg, false};
		if (IS_ERR(kthread_run(job_thread, &jobs[i], "mm-fault-%d", i)))
			return false;
	}
	return run_until([&] {
		for (int i = 0; i < nr; i++)
			if (!READ_ONCE(jobs[i].done))
				return false;
		return true;
	});
}

bool run_job(struct ktest *t, struct mm_struct *mm, void (*fn)(struct job *), void *arg = nullptr)
{
	struct job j;

	return run_jobs(t, mm, fn, arg, &j, 1);
}

struct vm_area_struct *add_area(struct mm_struct *mm, unsigned long start, unsigned long pages, unsigned long flags,
				const struct vm_operations_struct *ops, unsigned long pgoff = 0)
{
	struct vm_area_struct *vma = vm_area_alloc(mm);

	if (!vma)
		return nullptr;
	vma->vm_start = start;
	vma->vm_end = start + pages * PAGE_SIZE;
	vma->vm_flags = flags | VM_MAYREAD | VM_MAYWRITE;
	vma->vm_ops = ops;
	vma_set_page_prot(vma);
	mmap_write_lock(mm);
	if (insert_vm_struct(mm, vma)) {
		mmap_write_unlock(mm);
		vm_area_free(vma);
		return nullptr;
	}
	if (ops)
		vma->vm_pgoff = pgoff;
	mmap_write_unlock(mm);
	return vma;
}

// The last-level entry of addr, or an empty one when a table is missing.
pte_t read_pte(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	p4d_t *p4d = p4d_offset(pgd, addr);
	pud_t *pud;
	pmd_t *pmd;

	if (p4d_none(*p4d))
		return __pte(0);
	pud = pud_offset(p4d, addr);
	if (pud_none(*pud))
		return __pte(0);
	pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return __pte(0);
	return ptep_get(pte_offset_kernel(pmd, addr));
}

pte_t *pte_ptr(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_offset(p4d_offset(pgd, addr), addr);

	return pte_offset_kernel(pmd_offset(pud, addr), addr);
}

// Counters folded from every task's cache (the borrowing threads synced
// theirs when they gave the address space back).
long rss(struct mm_struct *mm, int member)
{
	return atomic_long_read(&mm->rss_stat.count[member]);
}

// Tears mm down and checks that it leaves no counter or table behind.
void teardown(struct ktest *t, struct mm_struct *mm)
{
	mmgrab(mm);
	mmput(mm);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		KT_EXPECT_EQ(rss(mm, i), 0);
	KT_EXPECT_EQ(mm_pgtables_bytes(mm), 0);
	KT_EXPECT(mtree_empty(&mm->mm_mt));
	mmdrop(mm);
}

int uget(unsigned long addr, unsigned long *val)
{
	return get_user(*val, (unsigned long __user *)addr);
}

int uput(unsigned long addr, unsigned long val)
{
	return put_user(val, (unsigned long __user *)addr);
}

// ---- anonymous memory ----

void zero_then_cow(struct job *j)
{
	struct ktest *t = j->t;
	unsigned long v = 1;
	pte_t pte;

	KT_EXPECT_EQ(uget(AREA, &v), 0);
	KT_EXPECT_EQ(v, 0);
	pte = read_pte(j->mm, AREA);
	KT_EXPECT(pte_present(pte) && pte_special(pte) && !pte_write(pte));
	KT_EXPECT_EQ(pte_pfn(pte), zero_pfn);

	KT_EXPECT_EQ(uput(AREA + 8, 0x1234), 0);
	pte = read_pte(j->mm, AREA);
	KT_EXPECT(pte_present(pte) && pte_write(pte) && pte_dirty(pte) && !pte_special(pte));
	KT_EXPECT(pte_pfn(pte) != zero_pfn);
	KT_EXPECT_EQ(uget(AREA + 8, &v), 0);
	KT_EXPECT_EQ(v, 0x1234);
	KT_EXPECT_EQ(uget(AREA, &v), 0);
	KT_EXPECT_EQ(v, 0);
	// The zero page itself was never written.
	KT_EXPECT_EQ(((unsigned long *)__va(PFN_PHYS(zero_pfn)))[1], 0);
}

KTEST(mm_fault, anon_read_maps_zero_page_then_write_copies)
{
	struct mm_struct *mm = mm_alloc();

	KT_EXPECT(mm);
	if (!mm)
		return;
	KT_EXPECT(add_area(mm, AREA, 16, VM_READ | VM_WRITE, nullptr));
	KT_EXPECT(run_job(t, mm, zero_then_cow));
	// The zero page is never counted.
	KT_EXPECT_EQ(rss(mm, MM_ANONPAGES), 1);
	KT_EXPECT(validate_mm_areas(mm));
	teardown(t, mm);
}

void fault_faults(struct job *j)
{
	struct ktest *t = j->t;
	int nr = (int)(unsigned long)j->arg;

	for (int i = 0; i < nr; i++)
		KT_EXPECT_EQ(uput(AREA + (unsigned long)i * PAGE_SIZE, (unsigned long)i), 0);
}

// Each thread writes the same pages of one new 2 MiB range, all starting
// before any table exists below the top level.
KTEST(mm_fault, concurrent_first_faults_install_one_table)
{
	struct mm_struct *mm = mm_alloc();
	struct job jobs[4];

	KT_EXPECT(mm);
	if (!mm)
		return;
	KT_EXPECT(add_area(mm, AREA, 512, VM_READ | VM_WRITE, nullptr));
	KT_EXPECT(run_jobs(t, mm, fault_faults, (void *)32UL, jobs, 4));
	// One upper, one middle and one last-level table.
	KT_EXPECT_EQ(mm_pgtables_bytes(mm), 3 * PAGE_SIZE);
	KT_EXPECT_EQ(rss(mm, MM_ANONPAGES), 32);
	teardown(t, mm);
}

// The check under the table lock: a table prepared by a loser is handed
// back instead of replacing the installed one.
KTEST(mm_fault, pmd_install_keeps_the_first_table)
{
	struct mm_struct *mm = mm_alloc();
	pmd_t *pmd;
	pgtable_t first, second;

	KT_EXPECT(mm);
	if (!mm)
		return;
	// The area makes teardown free the tables.
	KT_EXPECT(add_area(mm, AREA, 1, VM_READ, nullptr));
	mmap_write_lock(mm);
	pmd = pmd_alloc(mm, pud_alloc(mm, p4d_offset(pgd_offset(mm, AREA), AREA), AREA), AREA);
	KT_EXPECT(pmd);
	first = pte_alloc_one(mm);
	second = pte_alloc_one(mm);
	pmd_install(mm, pmd, &first);
	KT_EXPECT(first == nullptr);
	pmd_install(mm, pmd, &second);
	KT_EXPECT(second != nullptr);
	if (second)
		pte_free(mm, second);
	KT_EXPECT_EQ(mm_pgtables_bytes(mm), 3 * PAGE_SIZE);
	mmap_write_unlock(mm);
	teardown(t, mm);
}

void write_pages(struct job *j)
{
	struct ktest *t = j->t;
	unsigned long nr = (unsigned long)j->arg;

	for (unsigned long i = 0; i < nr; i++)
		KT_EXPECT_EQ(uput(AREA + i * PAGE_SIZE, i), 0);
	j->arg = (void *)(unsigned long)atomic_long_read(&j->mm->rss_stat.count[MM_ANONPAGES]);
}

// The per-task cache absorbs 64 fault entries; the 66th folds it in.
KTEST(mm_fault, resident_cache_flushes_after_64_fault_entries)
{
	static const struct {
		unsigned long faults;
		long shared_seen;
	} cases[] = {
		{64, 0},
		{66, 65},
	};

	for (const auto &c : cases) {
		struct mm_struct *mm = mm_alloc();
		struct job j;

		KT_EXPECT(mm);
		if (!mm)
			return;
		KT_EXPECT(add_area(mm, AREA, 128, VM_READ | VM_WRITE, nullptr));
		j = {t, mm, write_pages, (void *)c.faults, false};
		KT_EXPECT(!IS_ERR(kthread_run(job_thread, &j, "mm-rss")));
		KT_EXPECT(run_until([&] { return READ_ONCE(j.done); }));
		KT_EXPECT_EQ((long)(unsigned long)j.arg, c.shared_seen);
		KT_EXPECT_EQ(rss(mm, MM_ANONPAGES), (long)c.faults);
		teardown(t, mm);
	}
}

// ---- a test driver's area: fault and map_pages over a page array ----

constexpr unsigned long DRV_PAGES = 40;

struct drv {
	struct page *pages[DRV_PAGES];
	unsigned long around_start, around_end;
	int faults;
} drv_state;

vm_fault_t drv_fault(struct vm_fault *vmf)
{
	if (vmf->pgoff >= DRV_PAGES)
		return VM_FAULT_SIGBUS;
	drv_state.faults++;
	vmf->page = drv_state.pages[vmf->pgoff];
	get_page(vmf->page);
	return 0;
}

// Maps the pages of the window whose entries are empty, as a page cache
// maps the cached ones: never sleeps, installs through do_set_pte.
vm_fault_t drv_map_pages(struct vm_fault *vmf, unsigned long start_pgoff, unsigned long end_pgoff)
{
	struct vm_area_struct *vma = vmf->vma;
	unsigned long addr = vma->vm_start + ((start_pgoff - vma->vm_pgoff) << PAGE_SHIFT);
	vm_fault_t ret = 0;

	drv_state.around_start = start_pgoff;
	drv_state.around_end = end_pgoff;
	if (pmd_none(*vmf->pmd) && vmf->prealloc_pte)
		pmd_install(vma->vm_mm, vmf->pmd, &vmf->prealloc_pte);
	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, addr, &vmf->ptl);
	for (unsigned long pg = start_pgoff; pg <= end_pgoff; pg++, addr += PAGE_SIZE, vmf->pte++) {
		if (pg >= DRV_PAGES || !pte_none(ptep_get(vmf->pte)))
			continue;
		get_page(drv_state.pages[pg]);
		do_set_pte(vmf, drv_state.pages[pg], addr);
		if (addr == vmf->address)
			ret = VM_FAULT_NOPAGE;
	}
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	return ret;
}

const struct vm_operations_struct drv_ops = {
	.fault = drv_fault,
	.map_pages = drv_map_pages,
};
const struct vm_operations_struct drv_ops_nofault = {};

bool drv_setup(void)
{
	for (unsigned long i = 0; i < DRV_PAGES; i++) {
		drv_state.pages[i] = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
		if (!drv_state.pages[i])
			return false;
		((unsigned long *)page_address(drv_state.pages[i]))[0] = 0xd0000000UL + i;
	}
	drv_state.faults = 0;
	return true;
}

void drv_release(void)
{
	for (unsigned long i = 0; i < DRV_PAGES; i++)
		if (drv_state.pages[i])
			put_page(drv_state.pages[i]);
}

struct around_case {
	unsigned long area_start;  // user address of the area
	unsigned long pages;	   // its length
	unsigned long pgoff;	   // vm_pgoff of the area
	unsigned long fault_page;  // page of the area that faults
	unsigned long want_start, want_end;  // window of page offsets
};

void read_one(struct job *j)
{
	const struct around_case *c = (const struct around_case *)j->arg;
	struct ktest *t = j->t;
	unsigned long v = 0;

	KT_EXPECT_EQ(uget(c->area_start + c->fault_page * PAGE_SIZE, &v), 0);
	KT_EXPECT_EQ(v, 0xd0000000UL + c->pgoff + c->fault_page);
}

// The window: the fault-around size aligned, not below the area, not past
// the area or the PTE table of the fault.
KTEST(mm_fault, fault_around_window_edges)
{
	static const struct around_case cases[] = {
		// Aligned 16-page window around page 5.
		{AREA, 20, 0, 5, 0, 15},
		// Area starting mid-window: nothing below vm_start, the window
		// starts there.
		{AREA + 3 * PAGE_SIZE, 30, 0, 0, 0, 15},
		// Last page of a PTE table: the window ends with the table.
		{AREA + PMD_SIZE - 3 * PAGE_SIZE, 20, 0, 2, 0, 2},
		// The area's last page bounds the window.
		{AREA, 20, 20, 19, 16, 19},
	};

	for (const auto &c : cases) {
		struct mm_struct *mm = mm_alloc();
		struct vm_area_struct *vma;
		unsigned long pages = c.pages;

		KT_EXPECT(mm && drv_setup());
		if (!mm)
			return;
		vma = add_area(mm, c.area_start, pages, VM_READ, &drv_ops, c.pgoff);
		KT_EXPECT(vma);
		KT_EXPECT(run_job(t, mm, read_one, (void *)&c));
		KT_EXPECT_EQ(drv_state.around_start, c.pgoff + c.want_start);
		KT_EXPECT_EQ(drv_state.around_end, c.pgoff + c.want_end);
		// Mapped exactly the window, by fault-around alone.
		KT_EXPECT_EQ(drv_state.faults, 0);
		for (unsigned long p = 0; p < pages; p++) {
			bool in = p >= c.want_start && p <= c.want_end;

			KT_EXPECT_EQ(pte_present(read_pte(mm, c.area_start + p * PAGE_SIZE)), in);
		}
		KT_EXPECT_EQ(rss(mm, MM_FILEPAGES), (long)(c.want_end - c.want_start + 1));
		teardown(t, mm);
		drv_release();
	}
}

void write_one(struct job *j)
{
	struct ktest *t = j->t;
	unsigned long v = 0;

	KT_EXPECT_EQ(uput(AREA + 3 * PAGE_SIZE + 8, 0x5555), 0);
	KT_EXPECT_EQ(uget(AREA + 3 * PAGE_SIZE + 8, &v), 0);
	KT_EXPECT_EQ(v, 0x5555);
	KT_EXPECT_EQ(uget(AREA + 3 * PAGE_SIZE, &v), 0);
	KT_EXPECT_EQ(v, 0xd0000003UL);
}

// A private write copies the driver's page into an anonymous one; a
// shared write maps and dirties the driver's page itself.
KTEST(mm_fault, private_and_shared_write_faults)
{
	static const struct {
		unsigned long flags;
		bool copies;
	} cases[] = {
		{VM_READ | VM_WRITE, true},
		{VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE, false},
	};

	for (const auto &c : cases) {
		struct mm_struct *mm = mm_alloc();
		unsigned long *orig;
		pte_t pte;

		KT_EXPECT(mm && drv_setup());
		if (!mm)
			return;
		orig = (unsigned long *)page_address(drv_state.pages[3]);
		KT_EXPECT(add_area(mm, AREA, DRV_PAGES, c.flags, &drv_ops));
		KT_EXPECT(run_job(t, mm, write_one));
		pte = read_pte(mm, AREA + 3 * PAGE_SIZE);
		KT_EXPECT(pte_present(pte) && pte_write(pte) && pte_dirty(pte));
		KT_EXPECT_EQ(pte_pfn(pte) != page_to_pfn(drv_state.pages[3]), c.copies);
		KT_EXPECT_EQ(orig[1] == 0x5555, !c.copies);
		KT_EXPECT_EQ(rss(mm, MM_ANONPAGES), c.copies ? 1 : 0);
		KT_EXPECT_EQ(rss(mm, MM_FILEPAGES), c.copies ? 0 : 1);
		if (!c.copies)
			KT_EXPECT(test_page_flag(drv_state.pages[3], PG_dirty));
		teardown(t, mm);
		drv_release();
	}
}

struct direct_case {
	const char *what;
	const struct vm_operations_struct *ops;
	unsigned long flags;
	unsigned long fault_flags;
	pte_t entry;  // installed before the fault; empty for none
	vm_fault_t want;
};

void direct_fault(struct job *j)
{
	const struct direct_case *c = (const struct direct_case *)j->arg;
	struct ktest *t = j->t;
	struct vm_area_struct *vma;
	vm_fault_t ret;

	mmap_read_lock(j->mm);
	vma = find_vma(j->mm, AREA);
	if (!pte_none(c->entry)) {
		spinlock_t *ptl;
		pte_t *pte = __get_locked_pte(j->mm, AREA, &ptl);

		set_pte(pte, c->entry);
		pte_unmap_unlock(pte, ptl);
	}
	ret = handle_mm_fault(vma, AREA, c->fault_flags, nullptr);
	if (ret != c->want)
		ktest_fail(t, __FILE__, __LINE__, "%s: result %#x, expected %#x", c->what, ret, c->want);
	// Special entries must not reach teardown.
	if (!pte_none(c->entry))
		pte_clear(pte_ptr(j->mm, AREA));
	if (!(ret & (VM_FAULT_RETRY | VM_FAULT_COMPLETED)))
		mmap_read_unlock(j->mm);
}

// Fault results that are not a mapping: the fault dispatch and the
// swap-format entries a fault may meet.
KTEST(mm_fault, fault_results)
{
	static const struct direct_case cases[] = {
		{"area with operations but no fault", &drv_ops_nofault, VM_READ, 0, __pte(0), VM_FAULT_SIGBUS},
		{"poisoned entry", nullptr, VM_READ | VM_WRITE, 0, swp_entry_to_pte(swp_entry(SWP_HWPOISON, 1)),
		 VM_FAULT_HWPOISON},
		{"swap-in error entry", nullptr, VM_READ | VM_WRITE, 0,
		 swp_entry_to_pte(swp_entry(SWP_SWAPIN_ERROR, 0)), VM_FAULT_SIGBUS},
		{"marker in an anonymous area", nullptr, VM_READ | VM_WRITE, 0, make_pte_marker(PTE_MARKER_UFFD_WP),
		 VM_FAULT_SIGBUS},
		{"shared anonymous area", nullptr, VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE, FAULT_FLAG_WRITE,
		 __pte(0), VM_FAULT_SIGBUS},
	};

	for (const auto &c : cases) {
		struct mm_struct *mm = mm_alloc();

		KT_EXPECT(mm);
		if (!mm)
			return;
		KT_EXPECT(add_area(mm, AREA, 4, c.flags, c.ops));
		KT_EXPECT(run_job(t, mm, direct_fault, (void *)&c));
		teardown(t, mm);
	}
}

// Fault-around sizes: powers of two of 4096 to 2 MiB.
KTEST(mm_fault, fault_around_bytes_rounding)
{
	static const struct {
		u64 in;
		int ret;
		unsigned long stored;
	} cases[] = {
		{5000, 0, 4096},
		{100000, 0, 65536},
		{4096, 0, 4096},
		{1, 0, 4096},
		{2097152, 0, 2097152},
		{2101248, -EINVAL, 65536},
	};
	unsigned long saved = fault_around_bytes;

	for (const auto &c : cases) {
		fault_around_bytes = 65536;
		KT_EXPECT_EQ(fault_around_bytes_set(nullptr, c.in), c.ret);
		KT_EXPECT_EQ(fault_around_bytes, c.stored);
	}
	fault_around_bytes = saved;
}

} // namespace

namespace {

// ---- execution that must oops ----
//
// The access runs in a thread that the oops kills; the suite sees the
// oops counter move and the thread never reach the line after the access.

struct oops_run {
	struct ktest *t;
	struct mm_struct *mm;
	void (*target)(void);
	volatile bool survived;
};

int exec_user_page(void *data)
{
	struct oops_run *r = (struct oops_run *)data;

	// The oops kills this thread while it uses mm; its exit drops the user
	// reference of the address space it holds, so it takes one of its own.
	mmget(r->mm);
	kthread_use_mm(r->mm);
	if (uput(AREA, 0xc3) == 0)
		r->target();
	WRITE_ONCE(r->survived, true);
	kthread_unuse_mm(r->mm);
	mmput(r->mm);
	return 0;
}

int exec_kernel_data(void *data)
{
	struct oops_run *r = (struct oops_run *)data;

	r->target();
	WRITE_ONCE(r->survived, true);
	return 0;
}

bool oopses(struct oops_run *r, int (*fn)(void *))
{
	int before = READ_ONCE(die_counter);

	r->survived = false;
	if (IS_ERR(kthread_run(fn, r, "mm-oops")))
		return false;
	return run_until([&] { return READ_ONCE(die_counter) != before || READ_ONCE(r->survived); }) &&
	       !READ_ONCE(r->survived);
}

} // namespace

// SMEP: the kernel never runs an instruction from a user page, even one
// the area allows to execute.
KTEST(mm_fault, kernel_execution_of_user_page_oopses)
{
	struct mm_struct *mm = mm_alloc();
	struct oops_run r = {t, mm, (void (*)(void))AREA, false};

	KT_EXPECT(mm);
	if (!mm)
		return;
	KT_EXPECT(add_area(mm, AREA, 1, VM_READ | VM_WRITE | VM_EXEC, nullptr));
	KT_EXPECT(oopses(&r, exec_user_page));
	// The dead thread's exit gives its reference back.
	KT_EXPECT(run_until([&] { return atomic_read(&mm->mm_users) == 1; }));
	teardown(t, mm);
}

// NX: kernel data in the direct map is not executable.
KTEST(mm_fault, kernel_execution_of_data_page_oopses)
{
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
	struct oops_run r = {t, nullptr, nullptr, false};

	KT_EXPECT(page);
	if (!page)
		return;
	*(u8 *)page_address(page) = 0xc3;
	r.target = (void (*)(void))page_address(page);
	KT_EXPECT(oopses(&r, exec_kernel_data));
	// The page stays with the dead thread's frame in mind: it is only
	// ever read again as data, so freeing it is safe.
	__free_pages(page, 0);
}

namespace {

// ---- copy-on-write after a fork copy ----

unsigned long pgreuse_events(void)
{
	static unsigned long ev[NR_VM_EVENT_ITEMS];

	all_vm_events(ev);
	return ev[PGREUSE];
}

struct fork_state {
	struct mm_struct *child;
	unsigned long parent_pfn[2], child_pfn[2];
	unsigned long child_val;
	long reuse_before, reuse_after;
};

// The parent writes two pages, forks, and writes the first again: the
// write copies, the child keeps the old page and value.
void fork_then_write(struct job *j)
{
	struct fork_state *fs = (struct fork_state *)j->arg;
	struct ktest *t = j->t;

	KT_EXPECT_EQ(uput(AREA, 1), 0);
	KT_EXPECT_EQ(uput(AREA + PAGE_SIZE, 2), 0);
	fs->child = dup_mm(current, j->mm);
	KT_EXPECT(fs->child);
	if (!fs->child)
		return;
	for (int i = 0; i < 2; i++) {
		pte_t p = read_pte(j->mm, AREA + i * PAGE_SIZE), c = read_pte(fs->child, AREA + i * PAGE_SIZE);

		// Both sides lost write access to the shared page.
		KT_EXPECT(pte_present(p) && !pte_write(p) && pte_present(c) && !pte_write(c));
		KT_EXPECT_EQ(pte_pfn(p), pte_pfn(c));
		fs->child_pfn[i] = pte_pfn(c);
	}
	KT_EXPECT_EQ(uput(AREA, 10), 0);
	fs->parent_pfn[0] = pte_pfn(read_pte(j->mm, AREA));
	fs->child_val = *(unsigned long *)__va(PFN_PHYS(fs->child_pfn[0]));
}

// With the child gone the parent's other page is exclusive again: the
// write reuses it in place.
void write_after_child_exit(struct job *j)
{
	struct fork_state *fs = (struct fork_state *)j->arg;
	struct ktest *t = j->t;

	fs->reuse_before = (long)pgreuse_events();
	KT_EXPECT_EQ(uput(AREA + PAGE_SIZE, 20), 0);
	fs->reuse_after = (long)pgreuse_events();
	fs->parent_pfn[1] = pte_pfn(read_pte(j->mm, AREA + PAGE_SIZE));
	KT_EXPECT(pte_write(read_pte(j->mm, AREA + PAGE_SIZE)));
}

} // namespace

KTEST(mm_fault, fork_copy_then_write_copies_and_last_user_reuses)
{
	struct mm_struct *mm = mm_alloc();
	struct fork_state fs = {};

	KT_EXPECT(mm);
	if (!mm)
		return;
	KT_EXPECT(add_area(mm, AREA, 4, VM_READ | VM_WRITE, nullptr));
	KT_EXPECT(run_job(t, mm, fork_then_write, &fs));
	if (!fs.child) {
		teardown(t, mm);
		return;
	}
	KT_EXPECT(fs.parent_pfn[0] != fs.child_pfn[0]);
	KT_EXPECT_EQ(fs.child_val, 1);
	KT_EXPECT_EQ(rss(fs.child, MM_ANONPAGES), 2);
	teardown(t, fs.child);

	KT_EXPECT(run_job(t, mm, write_after_child_exit, &fs));
	KT_EXPECT_EQ(fs.parent_pfn[1], fs.child_pfn[1]);
	KT_EXPECT_EQ(fs.reuse_after - fs.reuse_before, 1);
	KT_EXPECT_EQ(rss(mm, MM_ANONPAGES), 2);
	teardown(t, mm);
}

namespace {

// ---- driver insertions ----

struct page *test_pages[24];

bool alloc_test_pages(void)
{
	for (auto &p : test_pages) {
		p = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
		if (!p)
			return false;
	}
	return true;
}

void free_test_pages(void)
{
	for (auto &p : test_pages)
		if (p) {
			put_page(p);
			p = nullptr;
		}
}

int count_entry(pte_t *pte, unsigned long addr, void *data)
{
	(void)pte, (void)addr;
	(*(int *)data)++;
	return 0;
}

} // namespace

KTEST(mm_fault, insert_pages_and_frames)
{
	struct mm_struct *mm = mm_alloc();
	struct vm_area_struct *vma, *priv, *shared;
	void *slab_obj = kmalloc(64, GFP_KERNEL);
	unsigned long num;
	int visited = 0;

	KT_EXPECT(mm && slab_obj && alloc_test_pages());
	if (!mm)
		return;
	vma = add_area(mm, AREA, 32, VM_READ | VM_SHARED | VM_MAYSHARE, &drv_ops_nofault);
	priv = add_area(mm, AREA + PMD_SIZE, 4, VM_READ | VM_WRITE, &drv_ops_nofault);
	shared = add_area(mm, AREA + 2 * PMD_SIZE, 4, VM_READ | VM_WRITE | VM_SHARED | VM_MAYSHARE, &drv_ops_nofault);
	KT_EXPECT(vma && priv && shared);
	if (!vma || !priv || !shared)
		goto out;

	mmap_write_lock(mm);
	KT_EXPECT_EQ(vm_insert_page(vma, AREA, virt_to_page(slab_obj)), -EINVAL);
	KT_EXPECT_EQ(vm_insert_page(vma, AREA - PAGE_SIZE, test_pages[0]), -EFAULT);
	KT_EXPECT_EQ(vm_insert_page(vma, AREA + 9 * PAGE_SIZE, test_pages[20]), 0);
	KT_EXPECT_EQ(vm_insert_page(vma, AREA + 9 * PAGE_SIZE, test_pages[21]), -EBUSY);
	KT_EXPECT(vma->vm_flags & VM_MIXEDMAP);
	// The tenth address is taken: nine pages go in, eleven are left.
	num = 20;
	KT_EXPECT_EQ(vm_insert_pages(vma, AREA, test_pages, &num), -EBUSY);
	KT_EXPECT_EQ(num, 11);
	for (unsigned long i = 0; i < 9; i++)
		KT_EXPECT_EQ(pte_pfn(read_pte(mm, AREA + i * PAGE_SIZE)), page_to_pfn(test_pages[i]));
	KT_EXPECT_EQ(rss(mm, MM_FILEPAGES), 10);

	// Only populated entries are visited, and nothing is allocated.
	{
		unsigned long before = mm_pgtables_bytes(mm);

		KT_EXPECT_EQ(apply_to_existing_page_range(mm, AREA, 3 * PMD_SIZE, count_entry, &visited), 0);
		KT_EXPECT_EQ(visited, 10);
		KT_EXPECT_EQ(mm_pgtables_bytes(mm), before);
	}

	vma->vm_pgoff = 24;
	KT_EXPECT_EQ(vm_map_pages(vma, test_pages, 24), -ENXIO);

	// A private writable area is remapped whole or not at all.
	KT_EXPECT_EQ(remap_pfn_range(priv, AREA + PMD_SIZE, page_to_pfn(test_pages[22]), 2 * PAGE_SIZE,
				     priv->vm_page_prot),
		     -EINVAL);
	KT_EXPECT_EQ(remap_pfn_range(shared, AREA + 2 * PMD_SIZE, page_to_pfn(test_pages[22]), 2 * PAGE_SIZE,
				     shared->vm_page_prot),
		     0);
	KT_EXPECT_EQ(shared->vm_flags & (VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP),
		     VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP);
	KT_EXPECT(pte_special(read_pte(mm, AREA + 2 * PMD_SIZE + PAGE_SIZE)));
	KT_EXPECT(!pte_present(read_pte(mm, AREA + 2 * PMD_SIZE + 2 * PAGE_SIZE)));
	// Frames mapped raw are not normal pages.
	KT_EXPECT(!vm_normal_page(shared, AREA + 2 * PMD_SIZE, read_pte(mm, AREA + 2 * PMD_SIZE)));

	// A mixed map: the same frame inserted again with mkwrite becomes
	// writable and dirty; another frame does not replace it.
	{
		unsigned long a = AREA + 20 * PAGE_SIZE;
		pfn_t f = __pfn_to_pfn_t(page_to_pfn(test_pages[23]), 0);
		pte_t pte;

		vma->vm_flags |= VM_WRITE;
		vma_set_page_prot(vma);
		vma->vm_page_prot = __pgprot(pgprot_val(vma->vm_page_prot) & ~_PAGE_RW);
		KT_EXPECT_EQ(vmf_insert_mixed(vma, a, f), VM_FAULT_NOPAGE);
		pte = read_pte(mm, a);
		KT_EXPECT(pte_special(pte) && !pte_write(pte) && !pte_dirty(pte));
		KT_EXPECT_EQ(vmf_insert_mixed_mkwrite(vma, a, f), VM_FAULT_NOPAGE);
		pte = read_pte(mm, a);
		KT_EXPECT(pte_write(pte) && pte_dirty(pte) && pte_young(pte));
		KT_EXPECT_EQ(pte_pfn(pte), page_to_pfn(test_pages[23]));
	}
	mmap_write_unlock(mm);
out:
	teardown(t, mm);
	free_test_pages();
	kfree(slab_obj);
}

// Area lookups around two areas [A, A+2p) and [A+4p, A+5p).
KTEST(mm_fault, area_lookup_and_insertion)
{
	struct mm_struct *mm = mm_alloc();
	struct vm_area_struct *lo, *hi, *prev, *overlap;
	const unsigned long P = PAGE_SIZE;

	KT_EXPECT(mm);
	if (!mm)
		return;
	lo = add_area(mm, AREA, 2, VM_READ, nullptr);
	hi = add_area(mm, AREA + 4 * P, 1, VM_READ, nullptr);
	KT_EXPECT(lo && hi);
	if (!lo || !hi)
		goto out;
	mmap_read_lock(mm);
	{
		static const struct {
			unsigned long addr;
			int want;  // 0 none, 1 lo, 2 hi
		} finds[] = {
			{AREA - P, 1}, {AREA, 1}, {AREA + 2 * P - 1, 1}, {AREA + 2 * P, 2}, {AREA + 5 * P - 1, 2},
			{AREA + 5 * P, 0},
		};
		for (const auto &f : finds) {
			struct vm_area_struct *want = f.want == 1 ? lo : f.want == 2 ? hi : nullptr;

			KT_EXPECT(find_vma(mm, f.addr) == want);
		}
	}
	KT_EXPECT(find_vma_intersection(mm, AREA + 2 * P, AREA + 4 * P) == nullptr);
	KT_EXPECT(find_vma_intersection(mm, AREA + 2 * P, AREA + 4 * P + 1) == hi);
	KT_EXPECT(vma_lookup(mm, AREA + 3 * P) == nullptr);
	KT_EXPECT(find_vma_prev(mm, AREA - P, &prev) == lo && prev == nullptr);
	KT_EXPECT(find_vma_prev(mm, AREA + 3 * P, &prev) == hi && prev == lo);
	KT_EXPECT(find_vma_prev(mm, AREA + 4 * P, &prev) == hi && prev == lo);
	mmap_read_unlock(mm);

	// An overlapping area is refused and changes nothing; anonymous
	// areas are indexed by their start page.
	overlap = vm_area_alloc(mm);
	KT_EXPECT(overlap);
	if (overlap) {
		overlap->vm_start = AREA + P;
		overlap->vm_end = AREA + 3 * P;
		overlap->vm_flags = VM_READ;
		vma_set_anonymous(overlap);
		mmap_write_lock(mm);
		KT_EXPECT_EQ(insert_vm_struct(mm, overlap), -ENOMEM);
		KT_EXPECT_EQ(mm->map_count, 2);
		mmap_write_unlock(mm);
		vm_area_free(overlap);
	}
	KT_EXPECT_EQ(hi->vm_pgoff, (AREA + 4 * P) >> PAGE_SHIFT);
	KT_EXPECT(validate_mm_areas(mm));
out:
	teardown(t, mm);
}

namespace {

// ---- counters left at the final free ----

struct capture {
	char buf[2048];
	size_t len;
} cap;

void capture_write(struct console *con, const char *s, unsigned int n)
{
	(void)con;
	n = (unsigned int)min_t(size_t, n, sizeof(cap.buf) - 1 - cap.len);
	memcpy(cap.buf + cap.len, s, n);
	cap.len += n;
	cap.buf[cap.len] = 0;
}

} // namespace

// Leaks found when the structure is freed are reported, and the free goes
// on; a clean address space reports nothing.
KTEST(mm_fault, counters_left_at_free_are_reported)
{
	static const struct {
		int member;  // -1: pgtables_bytes
		long value;
		const char *report;
	} cases[] = {
		{MM_ANONPAGES, 3, "BUG: Bad rss-counter state mm:"},
		{MM_SWAPENTS, -1, "type:MM_SWAPENTS val:-1"},
		{-1, 4096, "BUG: non-zero pgtables_bytes on freeing mm: 4096"},
		{MM_FILEPAGES, 0, nullptr},
	};
	struct console con;

	memset(&con, 0, sizeof(con));
	strcpy(con.name, "mmfault");
	con.write = capture_write;
	// Enabled by its own driver: the serial console is the default one.
	con.index = 0;
	con.flags = CONSOLE_FLAG_ON;
	register_console(&con);
	for (const auto &c : cases) {
		struct mm_struct *mm = mm_alloc();

		KT_EXPECT(mm);
		if (!mm)
			break;
		if (c.member < 0)
			atomic_long_set(&mm->pgtables_bytes, c.value);
		else
			atomic_long_set(&mm->rss_stat.count[c.member], c.value);
		cap.len = 0;
		cap.buf[0] = 0;
		mmput(mm);
		if (c.report)
			KT_EXPECT(strstr(cap.buf, c.report));
		else
			KT_EXPECT(!strstr(cap.buf, "BUG:"));
	}
	unregister_console(&con);
}

// Linking a file area puts it in its file's tree of mappings, counted as
// writable when it is shared and may be written; teardown takes it out.
KTEST(mm_fault, file_area_link_joins_the_file_tree)
{
	static const struct vm_operations_struct file_ops = {};
	static struct address_space mapping;
	static struct file file;
	struct mm_struct *mm = mm_alloc();
	struct vm_area_struct *vma;

	mapping.i_mmap = RB_ROOT_CACHED;
	atomic_set(&mapping.i_mmap_writable, 0);
	init_rwsem(&mapping.i_mmap_rwsem);
	file.f_mapping = &mapping;
	KT_EXPECT(mm);
	if (!mm)
		return;
	vma = vm_area_alloc(mm);
	KT_EXPECT(vma);
	if (vma) {
		vma->vm_start = AREA;
		vma->vm_end = AREA + 4 * PAGE_SIZE;
		vma->vm_flags = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
		vma_set_page_prot(vma);
		vma->vm_ops = &file_ops;
		vma->vm_file = &file;
		mmap_write_lock(mm);
		KT_EXPECT_EQ(insert_vm_struct(mm, vma), 0);
		mmap_write_unlock(mm);
		KT_EXPECT(vma_interval_tree_iter_first(&mapping.i_mmap, 0, ~0UL) == vma);
		KT_EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 1);
	}
	teardown(t, mm);
	KT_EXPECT(RB_EMPTY_ROOT(&mapping.i_mmap.rb_root));
	KT_EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 0);
}
