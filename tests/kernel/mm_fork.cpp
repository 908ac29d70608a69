// Fork of address spaces: copy-on-write sharing of anonymous pages, pinned
// pages copied at once, reuse after the other side exits, and a teardown
// that leaves no counter behind.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/fs.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/pagewalk.h>
#include <orvek/pgtable.h>
#include <orvek/rmap.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/swap.h>
#include <orvek/vmstat.h>

#include <arch/mmu_context.h>
#include <arch/switch_to.h>

#include "mm_drain.h"

namespace {

constexpr unsigned long AREA = 0x10000000UL;
constexpr int NPAGES = 4;
constexpr unsigned long PRIVATE = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

struct space {
	struct mm_struct *mm;
	struct vm_area_struct *vma;
};

// An address space with one anonymous private writable area.
bool make_space(struct ktest *t, struct space *s)
{
	s->mm = mm_alloc();
	KT_EXPECT(s->mm);
	if (!s->mm)
		return false;
	s->vma = vm_area_alloc(s->mm);
	KT_EXPECT(s->vma);
	if (!s->vma)
		return false;
	s->vma->vm_start = AREA;
	s->vma->vm_end = AREA + NPAGES * PAGE_SIZE;
	s->vma->vm_flags = PRIVATE;
	s->vma->vm_page_prot = vm_get_page_prot(PRIVATE);
	vma_set_anonymous(s->vma);
	down_write(&s->mm->mmap_lock);
	int err = insert_vm_struct(s->mm, s->vma);
	up_write(&s->mm->mmap_lock);
	KT_EXPECT_EQ(err, 0);
	return err == 0;
}

// The area of mm at addr (a fork child has its own copies).
struct vm_area_struct *area_of(struct mm_struct *mm, unsigned long addr)
{
	return vma_lookup(mm, addr);
}

vm_fault_t write_fault(struct mm_struct *mm, unsigned long addr)
{
	down_read(&mm->mmap_lock);
	vm_fault_t ret = handle_mm_fault(area_of(mm, addr), addr, FAULT_FLAG_WRITE, nullptr);
	up_read(&mm->mmap_lock);
	return ret;
}

pte_t pte_of(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	if (pgd_none(*pgd))
		return __pte(0);
	pud_t *pud = pud_offset(p4d_offset(pgd, addr), addr);
	if (pud_none(*pud))
		return __pte(0);
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return __pte(0);
	return ptep_get(pte_offset_kernel(pmd, addr));
}

char *data_of(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = pte_of(mm, addr);
	if (!pte_present(pte))
		return nullptr;
	return (char *)page_address(pte_page(pte));
}

// Faults every page in for writing and stamps it with tag and its index.
void fill(struct ktest *t, struct mm_struct *mm, const char *tag)
{
	for (int i = 0; i < NPAGES; i++) {
		unsigned long addr = AREA + (unsigned long)i * PAGE_SIZE;
		KT_EXPECT_EQ(write_fault(mm, addr) & VM_FAULT_ERROR, 0);
		char *p = data_of(mm, addr);
		KT_EXPECT(p);
		if (p)
			snprintf(p, 32, "%s-%d", tag, i);
	}
}

unsigned long pgreuse_events(void)
{
	static unsigned long events[NR_VM_EVENT_ITEMS];
	all_vm_events(events);
	return events[PGREUSE];
}

// Drops the last user of mm and checks that teardown left no resident
// page, swap entry or page-table page counted.
void put_space(struct ktest *t, struct mm_struct *mm)
{
	mmgrab(mm);
	mmput(mm);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		KT_EXPECT_EQ(atomic_long_read(&mm->rss_stat.count[i]), 0);
	KT_EXPECT_EQ(mm_pgtables_bytes(mm), 0);
	mmdrop(mm);
}

} // namespace

// After fork both sides map the same pages read-only; a write gives the
// writer its own copy and leaves the other's data alone.
KTEST(mm_fork, cow_write_in_parent_and_child)
{
	struct space s;
	if (!make_space(t, &s))
		return;
	fill(t, s.mm, "parent");

	struct mm_struct *child = dup_mm(current, s.mm);
	KT_EXPECT(child);
	if (!child)
		return;
	KT_EXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), NPAGES);
	KT_EXPECT_EQ(child->map_count, 1);
	for (int i = 0; i < NPAGES; i++) {
		unsigned long addr = AREA + (unsigned long)i * PAGE_SIZE;
		pte_t p = pte_of(s.mm, addr), c = pte_of(child, addr);
		KT_EXPECT(pte_present(p) && pte_present(c));
		KT_EXPECT(!pte_write(p));
		KT_EXPECT(!pte_write(c));
		KT_EXPECT_EQ(pte_pfn(p), pte_pfn(c));
		KT_EXPECT_EQ(atomic_read(&pte_page(p)->_mapcount), 1);
	}

	// The child writes first: it gets a copy of the data.
	KT_EXPECT_EQ(write_fault(child, AREA) & VM_FAULT_ERROR, 0);
	KT_EXPECT(pte_write(pte_of(child, AREA)));
	KT_EXPECT(pte_pfn(pte_of(child, AREA)) != pte_pfn(pte_of(s.mm, AREA)));
	char *cp = data_of(child, AREA);
	KT_EXPECT(cp && !strcmp(cp, "parent-0"));
	if (cp)
		strcpy(cp, "child-0");
	KT_EXPECT(!strcmp(data_of(s.mm, AREA), "parent-0"));

	// The parent writes the second page: a copy of its own again, since
	// the child still maps the old one.
	KT_EXPECT_EQ(write_fault(s.mm, AREA + PAGE_SIZE) & VM_FAULT_ERROR, 0);
	char *pp = data_of(s.mm, AREA + PAGE_SIZE);
	if (pp)
		strcpy(pp, "parent-new");
	KT_EXPECT(!strcmp(data_of(child, AREA + PAGE_SIZE), "parent-1"));
	KT_EXPECT(!strcmp(data_of(child, AREA), "child-0"));
	KT_EXPECT(!strcmp(data_of(s.mm, AREA), "parent-0"));

	KT_EXPECT_EQ(get_mm_counter(s.mm, MM_ANONPAGES), NPAGES);
	KT_EXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), NPAGES);
	put_space(t, child);
	put_space(t, s.mm);
}

// Once the child is gone, the parent's write reuses its page in place.
KTEST(mm_fork, reuse_after_child_exit)
{
	struct space s;
	if (!make_space(t, &s))
		return;
	fill(t, s.mm, "p");
	unsigned long pfn = pte_pfn(pte_of(s.mm, AREA));
	struct mm_struct *child = dup_mm(current, s.mm);
	KT_EXPECT(child);
	if (!child)
		return;
	put_space(t, child);

	const unsigned long reuses = pgreuse_events();
	KT_EXPECT_EQ(write_fault(s.mm, AREA) & VM_FAULT_ERROR, 0);
	KT_EXPECT(pte_write(pte_of(s.mm, AREA)));
	KT_EXPECT_EQ(pte_pfn(pte_of(s.mm, AREA)), pfn);
	KT_EXPECT_EQ(pgreuse_events(), reuses + 1);
	put_space(t, s.mm);
}

// A page that may be pinned for DMA stays the parent's, writable; the
// child gets its own copy at fork.
KTEST(mm_fork, pinned_page_stays_with_parent)
{
	struct space s;
	if (!make_space(t, &s))
		return;
	fill(t, s.mm, "pin");
	struct page *pinned = pte_page(pte_of(s.mm, AREA));
	page_ref_add(pinned, GUP_PIN_COUNTING_BIAS);
	set_bit(MMF_HAS_PINNED, &s.mm->flags);

	struct mm_struct *child = dup_mm(current, s.mm);
	KT_EXPECT(child);
	if (child) {
		pte_t p = pte_of(s.mm, AREA), c = pte_of(child, AREA);
		KT_EXPECT(pte_write(p));
		KT_EXPECT_EQ(pte_pfn(p), page_to_pfn(pinned));
		KT_EXPECT(pte_pfn(c) != pte_pfn(p));
		KT_EXPECT(!strcmp(data_of(child, AREA), "pin-0"));
		// The other pages are shared as usual.
		KT_EXPECT(!pte_write(pte_of(s.mm, AREA + PAGE_SIZE)));
		put_space(t, child);
	}
	page_ref_sub(pinned, GUP_PIN_COUNTING_BIAS);
	put_space(t, s.mm);
}

// Zapping part of the area drops exactly those pages and their counts.
KTEST(mm_fork, zap_part_of_area)
{
	struct space s;
	if (!make_space(t, &s))
		return;
	fill(t, s.mm, "z");
	down_read(&s.mm->mmap_lock);
	zap_page_range_single(s.vma, AREA + PAGE_SIZE, 2 * PAGE_SIZE, nullptr);
	up_read(&s.mm->mmap_lock);
	KT_EXPECT(pte_present(pte_of(s.mm, AREA)));
	KT_EXPECT(pte_none(pte_of(s.mm, AREA + PAGE_SIZE)));
	KT_EXPECT(pte_none(pte_of(s.mm, AREA + 2 * PAGE_SIZE)));
	KT_EXPECT(pte_present(pte_of(s.mm, AREA + 3 * PAGE_SIZE)));
	KT_EXPECT_EQ(get_mm_counter(s.mm, MM_ANONPAGES), NPAGES - 2);
	put_space(t, s.mm);
}

// The area check of get/pin-user-pages, in its order of tests.
KTEST(mm_fork, gup_area_check)
{
	static const struct vm_operations_struct file_ops = {};
	const unsigned long ro_private = VM_READ | VM_MAYREAD | VM_MAYWRITE;
	const unsigned long ro_shared = VM_READ | VM_SHARED | VM_MAYREAD | VM_MAYSHARE;
	struct {
		unsigned long vm_flags;
		bool file;
		unsigned long gup_flags;
		int want;
	} cases[] = {
		{PRIVATE | VM_IO, false, 0, -EFAULT},
		{PRIVATE | VM_PFNMAP, false, 0, -EFAULT},
		{PRIVATE, true, FOLL_ANON, -EFAULT},
		{PRIVATE, false, FOLL_ANON | FOLL_WRITE, 0},
		{ro_private, false, FOLL_WRITE, -EFAULT},
		{ro_private, false, FOLL_WRITE | FOLL_FORCE, 0},
		{ro_shared, true, FOLL_WRITE | FOLL_FORCE, -EFAULT},
		{ro_private | VM_HUGETLB, false, FOLL_WRITE | FOLL_FORCE, -EFAULT},
		{VM_MAYREAD, false, 0, -EFAULT},
		{VM_MAYREAD, false, FOLL_FORCE, 0},
		{VM_WRITE, false, FOLL_FORCE, -EFAULT},
	};
	for (auto &c : cases) {
		struct vm_area_struct vma = {};
		vma.vm_flags = c.vm_flags;
		vma.vm_ops = c.file ? &file_ops : nullptr;
		vma.vm_mm = nullptr;
		KT_EXPECT_EQ(check_vma_flags(&vma, c.gup_flags | FOLL_REMOTE), c.want);
	}
}

// Looking pages up without faulting: untouched memory, a dump of it, and
// the pin of a page that fork shared.
KTEST(mm_fork, follow_page_lookups)
{
	struct space s;
	if (!make_space(t, &s))
		return;
	down_read(&s.mm->mmap_lock);
	KT_EXPECT(follow_page(s.vma, AREA, FOLL_GET) == nullptr);
	struct page *dump = follow_page(s.vma, AREA, FOLL_GET | FOLL_DUMP);
	KT_EXPECT(IS_ERR(dump) && PTR_ERR(dump) == -EFAULT);
	// The dump allocated no table on the way.
	KT_EXPECT_EQ(mm_pgtables_bytes(s.mm), 0);
	up_read(&s.mm->mmap_lock);

	fill(t, s.mm, "g");
	struct mm_struct *child = dup_mm(current, s.mm);
	KT_EXPECT(child);
	if (!child) {
		put_space(t, s.mm);
		return;
	}
	struct follow_page_context ctx = {};
	down_read(&s.mm->mmap_lock);
	// A read pin would let the page change under a copy-on-write: unshare
	// first.
	struct page *pin = follow_page_mask(s.vma, AREA, FOLL_PIN, &ctx);
	KT_EXPECT(IS_ERR(pin) && PTR_ERR(pin) == -EMLINK);
	struct page *got = follow_page(s.vma, AREA, FOLL_GET);
	KT_EXPECT(!IS_ERR_OR_NULL(got) && page_to_pfn(got) == pte_pfn(pte_of(child, AREA)));
	if (!IS_ERR_OR_NULL(got))
		put_page(got);
	// A write lookup of the shared read-only entry needs a fault first.
	KT_EXPECT(follow_page(s.vma, AREA, FOLL_GET | FOLL_WRITE) == nullptr);
	KT_EXPECT_EQ(ctx.page_mask, 0);
	up_read(&s.mm->mmap_lock);
	put_space(t, child);
	put_space(t, s.mm);
}

// One fork cycle: a parent with its pages, a child that writes half of
// them (copies) and both torn down.
static void fork_cycle(struct ktest *t)
{
	struct space s;
	if (!make_space(t, &s))
		return;
	fill(t, s.mm, "cycle");
	struct mm_struct *child = dup_mm(current, s.mm);
	KT_EXPECT(child);
	if (child) {
		for (int i = 0; i < NPAGES; i += 2)
			KT_EXPECT_EQ(write_fault(child, AREA + (unsigned long)i * PAGE_SIZE) & VM_FAULT_ERROR, 0);
		put_space(t, child);
	}
	put_space(t, s.mm);
}

static unsigned long free_pages_now(void)
{
	lru_add_drain();
	drain_and_fold();
	return global_zone_page_state(NR_FREE_PAGES);
}

// Data pages, copies and page-table pages all go back to the allocator.
// The first cycle warms the object caches, whose slabs stay allocated.
KTEST(mm_fork, teardown_gives_every_page_back)
{
	fork_cycle(t);
	const unsigned long before = free_pages_now();
	fork_cycle(t);
	KT_EXPECT_EQ(free_pages_now(), before);
}

// An address space whose fork copy failed before its first area: the
// teardown only takes and drops the read lock.
KTEST(mm_fork, teardown_without_areas)
{
	struct mm_struct *mm = mm_alloc();
	KT_EXPECT(mm);
	if (!mm)
		return;
	put_space(t, mm);
}

struct walk_count {
	int present, slots, holes;
};

static int count_pte(pte_t *pte, unsigned long, unsigned long, struct mm_walk *walk)
{
	struct walk_count *c = (struct walk_count *)walk->private_;
	c->slots++;
	if (pte_present(ptep_get(pte)))
		c->present++;
	return 0;
}

static int count_hole(unsigned long, unsigned long, int depth, struct mm_walk *walk)
{
	struct walk_count *c = (struct walk_count *)walk->private_;
	if (depth == -1)
		c->holes++;
	return 0;
}

// The walker over a real address space: every PTE slot of the area's
// table under the table lock, the gaps around the area as holes.
KTEST(mm_fork, walk_real_address_space)
{
	static const struct mm_walk_ops ops = {.pte_entry = count_pte, .pte_hole = count_hole};
	struct space s;
	if (!make_space(t, &s))
		return;
	fill(t, s.mm, "w");
	struct walk_count c = {};
	down_read(&s.mm->mmap_lock);
	KT_EXPECT_EQ(walk_page_range(s.mm, AREA - PAGE_SIZE, AREA + (NPAGES + 1) * PAGE_SIZE, &ops, &c), 0);
	up_read(&s.mm->mmap_lock);
	KT_EXPECT_EQ(c.present, NPAGES);
	KT_EXPECT_EQ(c.slots, NPAGES);
	KT_EXPECT_EQ(c.holes, 2);
	put_space(t, s.mm);
}

// A ring-3 process forks: the child overwrites a word of a private page
// and exits; the parent waits and exits with its own word's low byte
// xor the child's exit code. 0x11 ^ 0x22 = 0x33 shows that the child's
// write reached only the child's copy; 0 would mean it reached the
// parent.
extern "C" const char prog_fork_cow[], prog_fork_cow_end[];
asm(".pushsection .rodata.mm_fork_programs, \"a\"\n"
    ".code64\n"
    "prog_fork_cow:\n"
    "	movq $0x1111, 0x402000\n"
    "	movq $57, %rax\n"
    "	syscall\n"
    "	testq %rax, %rax\n"
    "	jz 1f\n"
    "	movq %rax, %rdi\n"
    "	movq $61, %rax\n"
    "	movq $0x402010, %rsi\n"
    "	xorl %edx, %edx\n"
    "	xorl %r10d, %r10d\n"
    "	syscall\n"
    "	movl 0x402010, %ecx\n"
    "	shrl $8, %ecx\n"
    "	andl $0xff, %ecx\n"
    "	movq 0x402000, %rdi\n"
    "	andl $0xff, %edi\n"
    "	xorl %ecx, %edi\n"
    "	movq $231, %rax\n"
    "	syscall\n"
    "	ud2\n"
    "1:	movq $0x2222, 0x402000\n"
    "	movq $60, %rax\n"
    "	movl $0x22, %edi\n"
    "	syscall\n"
    "	ud2\n"
    "prog_fork_cow_end:\n"
    ".popsection\n");

constexpr unsigned long PROG = 0x400000UL, PROG_END = 0x404000UL;

// The new task takes the program's address space as its own, as a
// program load would, and returns to ring 3 at its first instruction.
static int fork_task_entry(void *arg)
{
	struct mm_struct *mm = (struct mm_struct *)arg;
	struct task_struct *tsk = current;

	task_lock(tsk);
	local_irq_disable();
	struct mm_struct *lazy = tsk->active_mm;
	tsk->mm = mm;
	tsk->active_mm = mm;
	switch_mm_irqs_off(lazy, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);
	// The borrowed address space's object reference goes; the task's
	// user reference on mm was handed over by the suite.
	if (lazy && lazy != mm)
		mmdrop(lazy);
	start_thread(task_pt_regs(tsk), PROG, PROG_END);
	return 0;
}

KTEST(mm_fork, user_process_fork_copies_on_write)
{
	struct mm_struct *mm = mm_alloc();
	KT_EXPECT(mm);
	if (!mm)
		return;
	struct vm_area_struct *vma = vm_area_alloc(mm);
	KT_EXPECT(vma);
	if (!vma) {
		mmput(mm);
		return;
	}
	const unsigned long flags = VM_READ | VM_WRITE | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
	vma->vm_start = PROG;
	vma->vm_end = PROG_END;
	vma->vm_flags = flags;
	vma->vm_page_prot = vm_get_page_prot(flags);
	vma_set_anonymous(vma);
	down_write(&mm->mmap_lock);
	KT_EXPECT_EQ(insert_vm_struct(mm, vma), 0);
	up_write(&mm->mmap_lock);
	KT_EXPECT_EQ(write_fault(mm, PROG) & VM_FAULT_ERROR, 0);
	char *code = data_of(mm, PROG);
	KT_EXPECT(code);
	if (!code) {
		mmput(mm);
		return;
	}
	memcpy(code, prog_fork_cow, (size_t)(prog_fork_cow_end - prog_fork_cow));

	int status = -1;
	pid_t pid = user_mode_thread(fork_task_entry, mm, SIGCHLD);
	KT_EXPECT(pid > 0);
	if (pid > 0)
		KT_EXPECT_EQ(kernel_wait(pid, &status), pid);
	else
		mmput(mm);
	KT_EXPECT_EQ(status, 0x33 << 8);
}

// A shared file area: the fork copy puts the child's area in the file's
// tree right after the parent's and counts it as a writable mapping; no
// page table is copied; teardown takes each area out again.
KTEST(mm_fork, file_area_in_the_file_tree)
{
	static const struct vm_operations_struct file_ops = {};
	static struct address_space mapping;
	static struct file file;
	mapping.i_mmap = RB_ROOT_CACHED;
	atomic_set(&mapping.i_mmap_writable, 0);
	init_rwsem(&mapping.i_mmap_rwsem);
	file.f_mapping = &mapping;

	struct mm_struct *mm = mm_alloc();
	KT_EXPECT(mm);
	if (!mm)
		return;
	struct vm_area_struct *vma = vm_area_alloc(mm);
	KT_EXPECT(vma);
	if (!vma) {
		mmput(mm);
		return;
	}
	const unsigned long flags = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
	vma->vm_start = AREA;
	vma->vm_end = AREA + NPAGES * PAGE_SIZE;
	vma->vm_flags = flags;
	vma->vm_page_prot = vm_get_page_prot(flags);
	vma->vm_ops = &file_ops;
	vma->vm_pgoff = 3;
	down_write(&mm->mmap_lock);
	KT_EXPECT_EQ(insert_vm_struct(mm, vma), 0);
	// What mapping a file will do: the area joins the file's tree.
	vma->vm_file = &file;
	i_mmap_lock_write(&mapping);
	atomic_inc(&mapping.i_mmap_writable);
	vma_interval_tree_insert(vma, &mapping.i_mmap);
	i_mmap_unlock_write(&mapping);
	up_write(&mm->mmap_lock);
	KT_EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 1);

	struct mm_struct *child = dup_mm(current, mm);
	KT_EXPECT(child);
	if (child) {
		struct vm_area_struct *v, *order[3] = {};
		int n = 0;
		vma_interval_tree_foreach(v, &mapping.i_mmap, 0, ~0UL)
			if (n < 3)
				order[n++] = v;
		KT_EXPECT_EQ(n, 2);
		KT_EXPECT(order[0] == vma);
		KT_EXPECT(order[1] && order[1]->vm_mm == child);
		KT_EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 2);
		KT_EXPECT_EQ(mm_pgtables_bytes(child), 0);
		put_space(t, child);
		KT_EXPECT(vma_interval_tree_iter_first(&mapping.i_mmap, 0, ~0UL) == vma);
		KT_EXPECT(vma_interval_tree_iter_next(vma, 0, ~0UL) == nullptr);
		KT_EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 1);
	}
	put_space(t, mm);
	KT_EXPECT(RB_EMPTY_ROOT(&mapping.i_mmap.rb_root));
	KT_EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 0);
}
