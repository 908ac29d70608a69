// Memory mappings in a test address space: mmap, munmap, brk and stack
// growth checked against a page-by-page model, and the edge cases of the
// argument checks, the area limit and the guard gap.
//
// Each case runs in a kernel thread that borrows the test address space
// with kthread_use_mm and calls the system-call bodies, so the page
// contents are read and written through get_user and put_user and the
// faults come in through the page-fault exception.
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <arch/uaccess.h>
#include <orvek/err.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include "mm_job.h"
#include <orvek/maple_tree.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/string.h>
#include <orvek/percpu_counter.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/security.h>
#include <orvek/uaccess.h>

namespace {

constexpr unsigned long WIN = 0x20000000UL;  // the model's window
constexpr int NPAGES = 48;
constexpr unsigned long RW = PROT_READ | PROT_WRITE;
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS;

// Runs fn in a kernel thread that borrows a fresh address space, then
// tears the address space down and checks that nothing is left.
void run_in_mm(struct ktest *t, void (*fn)(struct job *))
{
	struct mm_struct *mm = mm_alloc();

	KT_EXPECT(mm);
	if (!mm)
		return;
	run_job(t, mm, fn, "mm-mmap");
	mmgrab(mm);
	mmput(mm);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		KT_EXPECT_EQ(atomic_long_read(&mm->rss_stat.count[i]), 0);
	KT_EXPECT(mtree_empty(&mm->mm_mt));
	KT_EXPECT_EQ(mm_pgtables_bytes(mm), 0);
	mmdrop(mm);
}

long do_map(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags)
{
	return (long)ksys_mmap_pgoff(addr, len, prot, flags, (unsigned long)-1, 0);
}

long do_unmap(unsigned long addr, unsigned long len)
{
	struct pt_regs regs = {};

	regs.di = addr;
	regs.si = len;
	return __x64_sys_munmap(&regs);
}

long call(long (*fn)(const struct pt_regs *), unsigned long a, unsigned long b = 0, unsigned long c = 0)
{
	struct pt_regs regs = {};

	regs.di = a;
	regs.si = b;
	regs.dx = c;
	return fn(&regs);
}

int uget(unsigned long addr, unsigned long *val)
{
	return get_user(*val, (unsigned long __user *)addr);
}

int uput(unsigned long addr, unsigned long val)
{
	return put_user(val, (unsigned long __user *)addr);
}

struct vm_area_struct *area_at(struct mm_struct *mm, unsigned long addr)
{
	mmap_read_lock(mm);
	struct vm_area_struct *vma = vma_lookup(mm, addr);
	mmap_read_unlock(mm);
	return vma;
}

// The last-level entry of addr (its tables must exist).
pte_t *pte_of(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_offset(p4d_offset(pgd, addr), addr);

	return pte_offset_kernel(pmd_offset(pud, addr), addr);
}

struct vm_area_struct *area_at_locked(struct mm_struct *mm, unsigned long addr)
{
	return vma_lookup(mm, addr);
}

// ---- the model ----

struct page_model {
	bool mapped;
	bool accounted;
	unsigned long prot;
	unsigned long value;  // what the page's first word holds
	unsigned long index;  // its offset in pages, kept across moves
};

struct model {
	struct page_model p[NPAGES];
	s64 committed_base;
	u64 rnd;
};

u64 next_rnd(struct model *m)
{
	m->rnd ^= m->rnd << 13;
	m->rnd ^= m->rnd >> 7;
	m->rnd ^= m->rnd << 17;
	return m->rnd;
}

unsigned long page_addr(int i)
{
	return WIN + (unsigned long)i * PAGE_SIZE;
}

// Neighbours the merge rules always join: equal flags and no anon_vma on
// either. (A fault may give an area its neighbour's anon_vma without
// merging, and an area without one takes no range that has one.)
bool mergeable(struct vm_area_struct *a, struct vm_area_struct *b)
{
	return a->vm_end == b->vm_start && !((a->vm_flags ^ b->vm_flags) & ~VM_SOFTDIRTY) && !a->anon_vma &&
	       !b->anon_vma;
}

// Compares the address space with the model: areas, offsets, counters,
// the commit charge and every page's contents.
void check_model(struct ktest *t, struct mm_struct *mm, struct model *m, int step)
{
	unsigned long total = 0, data = 0, accounted = 0;
	struct vm_area_struct *vma, *prev = nullptr;
	bool ok = true;
	int areas = 0;

	mmap_read_lock(mm);
	KT_EXPECT(validate_mm_areas(mm));
	MA_STATE(mas, &mm->mm_mt, 0, 0);
	while ((vma = (struct vm_area_struct *)mas_find(&mas, ULONG_MAX)) != nullptr) {
		areas++;
		if (vma->vm_start < WIN || vma->vm_end > page_addr(NPAGES)) {
			ok = false;
			continue;
		}
		if (prev && mergeable(prev, vma)) {
			ktest_fail(t, __FILE__, __LINE__, "step %d: areas [%lx, %lx) %lx %p and [%lx, %lx) %lx %p left unmerged",
				   step, prev->vm_start, prev->vm_end, prev->vm_flags, prev->anon_vma, vma->vm_start,
				   vma->vm_end, vma->vm_flags, vma->anon_vma);
			ok = false;
		}
		for (unsigned long a = vma->vm_start; a < vma->vm_end; a += PAGE_SIZE) {
			struct page_model *p = &m->p[(a - WIN) >> PAGE_SHIFT];

			if (!p->mapped || p->prot != (vma->vm_flags & VM_ACCESS_FLAGS) ||
			    p->accounted != !!(vma->vm_flags & VM_ACCOUNT) ||
			    p->index != linear_page_index(vma, a)) {
				ktest_fail(t, __FILE__, __LINE__, "step %d: page at %lx: area [%lx, %lx) flags %lx pgoff %lx; model %d %d %lx %lx",
					   step, a, vma->vm_start, vma->vm_end, vma->vm_flags, vma->vm_pgoff, p->mapped,
					   p->accounted, p->prot, p->index);
				ok = false;
			}
		}
		prev = vma;
	}
	for (int i = 0; i < NPAGES; i++) {
		if (!m->p[i].mapped)
			continue;
		total++;
		if (m->p[i].prot & PROT_WRITE)
			data++;
		if (m->p[i].accounted)
			accounted++;
		vma = vma_lookup(mm, page_addr(i));
		if (!vma)
			ok = false;
	}
	KT_EXPECT_EQ(mm->map_count, areas);
	KT_EXPECT_EQ(mm->total_vm, total);
	KT_EXPECT_EQ(mm->data_vm, data);
	KT_EXPECT_EQ(mm->stack_vm, 0);
	KT_EXPECT_EQ(mm->locked_vm, 0);
	mmap_read_unlock(mm);
	KT_EXPECT_EQ(percpu_counter_sum(&vm_committed_as) - m->committed_base, (s64)accounted);

	for (int i = 0; i < NPAGES; i++) {
		unsigned long v = ~0UL;

		if (!m->p[i].mapped || !(m->p[i].prot & PROT_READ))
			continue;
		if (uget(page_addr(i), &v) || v != m->p[i].value) {
			ktest_fail(t, __FILE__, __LINE__, "step %d: page %d holds %lx, expected %lx", step, i, v,
				   m->p[i].value);
			ok = false;
		}
	}
	if (!ok)
		ktest_fail(t, __FILE__, __LINE__, "step %d: address space differs from the model", step);
}

void random_ops(struct job *j)
{
	struct ktest *t = j->t;
	struct model m = {};

	m.rnd = 0x9e3779b97f4a7c15ULL;
	m.committed_base = percpu_counter_sum(&vm_committed_as);
	for (int step = 0; step < 300 && !t->failures; step++) {
		int first = (int)(next_rnd(&m) % NPAGES);
		int n = 1 + (int)(next_rnd(&m) % 6);
		unsigned int op = next_rnd(&m) % 11;

		if (first + n > NPAGES)
			n = NPAGES - first;
		if (op < 3) {
			unsigned long prot = (next_rnd(&m) & 1) ? RW : PROT_READ;

			KT_EXPECT_EQ(do_map(page_addr(first), (unsigned long)n * PAGE_SIZE, prot, ANON | MAP_FIXED),
				     (long)page_addr(first));
			for (int i = first; i < first + n; i++)
				m.p[i] = {true, prot == RW, prot, 0, page_addr(i) >> PAGE_SHIFT};
		} else if (op < 5) {
			KT_EXPECT_EQ(do_unmap(page_addr(first), (unsigned long)n * PAGE_SIZE), 0);
			for (int i = first; i < first + n; i++)
				m.p[i] = {};
		} else if (op < 7) {
			static const unsigned long prots[] = {PROT_NONE, PROT_READ, RW};
			unsigned long prot = prots[next_rnd(&m) % 3];
			long expect = 0;

			// The pages before a hole change; the call reports the hole.
			for (int i = first; i < first + n; i++) {
				if (!m.p[i].mapped) {
					expect = -ENOMEM;
					break;
				}
				m.p[i].prot = prot;
				if (prot & PROT_WRITE)
					m.p[i].accounted = true;
			}
			KT_EXPECT_EQ(do_mprotect_pkey(page_addr(first), (unsigned long)n * PAGE_SIZE, prot, -1), expect);
		} else if (op == 10) {
			// Move [first, first + n) of one area to a free or mapped
			// place that does not overlap it; contents go along.
			int dst = (int)(next_rnd(&m) % NPAGES);
			struct vm_area_struct *vma = area_at(j->mm, page_addr(first));

			if (!vma || dst + n > NPAGES || (dst < first + n && first < dst + n))
				continue;
			if (vma->vm_end < page_addr(first + n))
				n = (int)((vma->vm_end - page_addr(first)) >> PAGE_SHIFT);
			if (dst + n > NPAGES || (dst < first + n && first < dst + n))
				continue;
			// Pages of an area never faulted take their new place's
			// offset; faulted ones keep theirs.
			bool keeps = vma->anon_vma;
			KT_EXPECT_EQ((long)do_mremap(page_addr(first), (unsigned long)n * PAGE_SIZE,
						     (unsigned long)n * PAGE_SIZE, 3, page_addr(dst)),
				     (long)page_addr(dst));
			struct page_model moved[NPAGES];
			for (int i = 0; i < n; i++) {
				moved[i] = m.p[first + i];
				if (!keeps)
					moved[i].index = page_addr(dst + i) >> PAGE_SHIFT;
			}
			for (int i = 0; i < n; i++)
				m.p[first + i] = {};
			for (int i = 0; i < n; i++)
				m.p[dst + i] = moved[i];
		} else if (op < 8) {
			// MADV_DONTNEED: mapped pages read back zero, holes are
			// reported after the rest is done.
			long expect = 0;

			for (int i = first; i < first + n; i++) {
				if (m.p[i].mapped)
					m.p[i].value = 0;
				else
					expect = -ENOMEM;
			}
			KT_EXPECT_EQ(do_madvise(j->mm, page_addr(first), (unsigned long)n * PAGE_SIZE, 4), expect);
		} else {
			for (int i = first; i < first + n; i++) {
				if (m.p[i].mapped && (m.p[i].prot & PROT_WRITE)) {
					unsigned long v = next_rnd(&m) | 1;

					KT_EXPECT_EQ(uput(page_addr(i), v), 0);
					m.p[i].value = v;
				}
			}
		}
		check_model(t, j->mm, &m, step);
	}
	KT_EXPECT_EQ(do_unmap(WIN, NPAGES * PAGE_SIZE), 0);
	KT_EXPECT_EQ(percpu_counter_sum(&vm_committed_as), m.committed_base);
}

} // namespace

KTEST(mm_mmap, random_sequences_match_the_model)
{
	run_in_mm(t, random_ops);
}

namespace {

// Argument checks, in the order the calls make them.
void argument_errors(struct job *j)
{
	struct ktest *t = j->t;
	static const struct {
		unsigned long addr, len, prot, flags;
		long result;
	} maps[] = {
		{0, 0, RW, ANON, -EINVAL},
		{0, PAGE_SIZE, RW, MAP_SHARED_VALIDATE | MAP_ANONYMOUS, -EINVAL},
		{0, PAGE_SIZE, RW, MAP_ANONYMOUS, -EINVAL},
		{0, PAGE_SIZE, RW, MAP_PRIVATE, -EBADF},
		{0, PAGE_SIZE, RW, ANON | MAP_HUGETLB, -EINVAL},
		{0, ~0UL - 100, RW, ANON, -ENOMEM},
		{WIN + 1, PAGE_SIZE, RW, ANON | MAP_FIXED, -EINVAL},
		{0, PAGE_SIZE, RW, MAP_SHARED | MAP_ANONYMOUS | MAP_GROWSDOWN, -EINVAL},
	};
	static const struct {
		unsigned long addr, len;
		long result;
	} unmaps[] = {
		{WIN, 0, -EINVAL},
		{WIN + 8, PAGE_SIZE, -EINVAL},
		{TASK_SIZE_MAX, PAGE_SIZE, -EINVAL},
		{WIN, PAGE_SIZE, 0},  // nothing mapped there
	};

	for (auto &c : maps)
		KT_EXPECT_EQ(do_map(c.addr, c.len, c.prot, c.flags), c.result);
	for (auto &c : unmaps)
		KT_EXPECT_EQ(do_unmap(c.addr, c.len), c.result);
	KT_EXPECT_EQ(j->mm->map_count, 0);
}

} // namespace

KTEST(mm_mmap, argument_errors)
{
	run_in_mm(t, argument_errors);
}

namespace {

void placement(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	long a, b, c;

	// Top-down: below the base, each new one below the last, merged.
	a = do_map(0, 4 * PAGE_SIZE, RW, ANON);
	KT_EXPECT(a > 0 && (unsigned long)a + 4 * PAGE_SIZE <= mm->mmap_base);
	b = do_map(0, 4 * PAGE_SIZE, RW, ANON);
	KT_EXPECT_EQ(b + 4 * (long)PAGE_SIZE, a);
	KT_EXPECT_EQ(mm->map_count, 1);

	// A free hint is taken; one overlapping an area is not.
	KT_EXPECT_EQ(do_map(WIN, PAGE_SIZE, RW, ANON), (long)WIN);
	c = do_map(WIN, PAGE_SIZE, PROT_READ, ANON);
	KT_EXPECT(c > 0 && c != (long)WIN);
	// A hint below mmap_min_addr is raised to it.
	unsigned long saved_min = mmap_min_addr;
	mmap_min_addr = 65536;
	KT_EXPECT_EQ(do_map(0x1000, PAGE_SIZE, PROT_READ, ANON), 65536);
	mmap_min_addr = saved_min;

	// MAP_FIXED_NOREPLACE: free range as MAP_FIXED; one page of overlap
	// fails and leaves the area alone.
	KT_EXPECT_EQ(do_map(WIN + 4 * PAGE_SIZE, PAGE_SIZE, RW, ANON | MAP_FIXED_NOREPLACE),
		     (long)(WIN + 4 * PAGE_SIZE));
	KT_EXPECT_EQ(uput(WIN, 7), 0);
	KT_EXPECT_EQ(do_map(WIN - 2 * PAGE_SIZE, 3 * PAGE_SIZE, PROT_READ, ANON | MAP_FIXED_NOREPLACE), -EEXIST);
	unsigned long v = 0;
	KT_EXPECT_EQ(uget(WIN, &v), 0);
	KT_EXPECT_EQ(v, 7);
	KT_EXPECT(area_at(mm, WIN) && area_at(mm, WIN)->vm_start == WIN);

	// MAP_32BIT from a 64-bit call lands in the 1 GiB below 2 GiB.
	a = do_map(0, PAGE_SIZE, RW, ANON | MAP_32BIT);
	KT_EXPECT(a >= 0x40000000L && a < 0x80000000L);

	// No hint fits above a stack's guard gap: the hint is moved.
	KT_EXPECT_EQ(do_map(WIN + 0x1000000, 4 * PAGE_SIZE, RW, ANON | MAP_FIXED | MAP_GROWSDOWN),
		     (long)(WIN + 0x1000000));
	a = do_map(WIN + 0x1000000 - stack_guard_gap + PAGE_SIZE, PAGE_SIZE, RW, ANON);
	KT_EXPECT(a > 0 && a != (long)(WIN + 0x1000000 - stack_guard_gap + PAGE_SIZE));
	KT_EXPECT_EQ(do_map(WIN + 0x1000000 - stack_guard_gap - PAGE_SIZE, PAGE_SIZE, RW, ANON),
		     (long)(WIN + 0x1000000 - stack_guard_gap - PAGE_SIZE));
}

} // namespace

KTEST(mm_mmap, placement_hints_and_noreplace)
{
	run_in_mm(t, placement);
}

namespace {

// Three pages: unmapping the middle one splits, mapping it again merges
// all three back, and the outer pages keep their contents.
void split_and_merge(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	unsigned long v = 0;

	KT_EXPECT_EQ(do_map(WIN, 3 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(uput(page_addr(i), 100 + i), 0);
	KT_EXPECT_EQ(do_unmap(page_addr(1), PAGE_SIZE), 0);
	KT_EXPECT_EQ(mm->map_count, 2);
	KT_EXPECT_EQ(uget(page_addr(1), &v), -EFAULT);
	KT_EXPECT_EQ(do_map(page_addr(1), PAGE_SIZE, RW, ANON | MAP_FIXED), (long)page_addr(1));
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(uput(page_addr(1), 101), 0);
	// The same with mprotect: the middle page read-only splits the area
	// into three, and writable again merges all three (both neighbours).
	KT_EXPECT_EQ(do_mprotect_pkey(page_addr(1), PAGE_SIZE, PROT_READ, -1), 0);
	KT_EXPECT_EQ(mm->map_count, 3);
	KT_EXPECT_EQ(uput(page_addr(1), 1), -EFAULT);
	KT_EXPECT_EQ(do_mprotect_pkey(page_addr(1), PAGE_SIZE, RW, -1), 0);
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(uget(page_addr(1), &v), 0);
	KT_EXPECT_EQ(v, 101);
	KT_EXPECT_EQ(do_unmap(page_addr(1), PAGE_SIZE), 0);
	KT_EXPECT_EQ(do_map(page_addr(1), PAGE_SIZE, RW, ANON | MAP_FIXED), (long)page_addr(1));
	KT_EXPECT_EQ(uget(page_addr(0), &v), 0);
	KT_EXPECT_EQ(v, 100);
	KT_EXPECT_EQ(uget(page_addr(1), &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(uget(page_addr(2), &v), 0);
	KT_EXPECT_EQ(v, 102);

	// At the area limit a hole cannot be cut, a trim still can.
	int saved = sysctl_max_map_count;
	sysctl_max_map_count = mm->map_count;
	KT_EXPECT_EQ(do_unmap(page_addr(1), PAGE_SIZE), -ENOMEM);
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(do_unmap(page_addr(0), PAGE_SIZE), 0);
	KT_EXPECT_EQ(mm->map_count, 1);
	// One more mapping is allowed at the limit, none above it.
	KT_EXPECT(do_map(0, PAGE_SIZE, PROT_READ, ANON) > 0);
	KT_EXPECT_EQ(do_map(0, PAGE_SIZE, PROT_READ, ANON), -ENOMEM);
	sysctl_max_map_count = saved;
	KT_EXPECT(validate_mm_areas(mm));
}

} // namespace

namespace {

void mprotect_errors(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;

	KT_EXPECT_EQ(do_map(WIN, 2 * PAGE_SIZE, PROT_READ, ANON | MAP_FIXED), (long)WIN);
	KT_EXPECT_EQ(do_map(page_addr(3), PAGE_SIZE, PROT_READ, ANON | MAP_FIXED), (long)page_addr(3));
	static const struct {
		unsigned long start, len, prot;
		int pkey;
		long result;
	} cases[] = {
		{WIN + 8, PAGE_SIZE, RW, -1, -EINVAL},
		{WIN, 0, RW, -1, 0},
		{WIN, PAGE_SIZE, RW | PROT_GROWSDOWN | PROT_GROWSUP, -1, -EINVAL},
		{WIN, PAGE_SIZE, RW | PROT_GROWSDOWN, -1, -EINVAL},
		{WIN, PAGE_SIZE, 0x10, -1, -EINVAL},
		{WIN, PAGE_SIZE, RW, 5, -EINVAL},
		{WIN - PAGE_SIZE, PAGE_SIZE, RW, -1, -ENOMEM},
		{~0UL & PAGE_MASK, 2 * PAGE_SIZE, RW, -1, -ENOMEM},
		// Reaches into the hole at page 2: pages 0 and 1 change first.
		{WIN, 4 * PAGE_SIZE, RW, -1, -ENOMEM},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(do_mprotect_pkey(c.start, c.len, c.prot, c.pkey), c.result);

	// Keys: without processor keys turned on no key is allocated, none
	// can be set up for a thread, and none can be named.
	KT_EXPECT_EQ(call(__x64_sys_pkey_alloc, 1, 0), -EINVAL);
	KT_EXPECT_EQ(call(__x64_sys_pkey_alloc, 0, 4), -EINVAL);
	KT_EXPECT_EQ(call(__x64_sys_pkey_alloc, 0, 0), -EINVAL);
	KT_EXPECT_EQ(j->mm->context.pkey_allocation_map, 0);
	KT_EXPECT_EQ(call(__x64_sys_pkey_free, 1), -EINVAL);
	KT_EXPECT_EQ(call(__x64_sys_pkey_free, (unsigned long)-1), -EINVAL);
	KT_EXPECT_EQ(do_mprotect_pkey(WIN, PAGE_SIZE, PROT_READ, 0), -EINVAL);
	KT_EXPECT_EQ(do_mprotect_pkey(WIN, PAGE_SIZE, RW, 3), -EINVAL);
	struct vm_area_struct *vma = area_at(mm, WIN);
	KT_EXPECT(vma && (vma->vm_flags & VM_WRITE) && (vma->vm_flags & VM_ACCOUNT));
	vma = area_at(mm, page_addr(3));
	KT_EXPECT(vma && !(vma->vm_flags & VM_WRITE));
	KT_EXPECT_EQ(mm->data_vm, 2);

	// A page behind PROT_NONE keeps its contents, comes back with the
	// old rights, and is freed with its area like any other.
	unsigned long v = 0;
	KT_EXPECT_EQ(uput(WIN, 77), 0);
	KT_EXPECT_EQ(do_mprotect_pkey(WIN, PAGE_SIZE, PROT_NONE, -1), 0);
	KT_EXPECT_EQ(uget(WIN, &v), -EFAULT);
	KT_EXPECT_EQ(do_mprotect_pkey(WIN, PAGE_SIZE, PROT_READ, -1), 0);
	KT_EXPECT_EQ(uget(WIN, &v), 0);
	KT_EXPECT_EQ(v, 77);
	KT_EXPECT_EQ(uput(page_addr(1), 78), 0);
	KT_EXPECT_EQ(do_mprotect_pkey(page_addr(1), PAGE_SIZE, PROT_NONE, -1), 0);
}

} // namespace

namespace {

void madvise_calls(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	unsigned long v = 0;

	KT_EXPECT_EQ(do_map(WIN, 3 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
	static const struct {
		unsigned long start, len;
		int advice;
		int result;
	} cases[] = {
		{WIN, 0, 4, 0},
		{WIN + 8, PAGE_SIZE, 4, -EINVAL},
		{WIN, PAGE_SIZE, 5, -EINVAL},
		{WIN, PAGE_SIZE, 12, -EINVAL},
		{WIN, ~0UL - 100, 4, -EINVAL},
		{page_addr(40), PAGE_SIZE, 4, -ENOMEM},
		{WIN, PAGE_SIZE, 20, 0},
		{WIN, PAGE_SIZE, 21, 0},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(do_madvise(mm, c.start, c.len, c.advice), c.result);

	// DONTFORK on the middle page splits, DOFORK merges back.
	KT_EXPECT_EQ(do_madvise(mm, page_addr(1), PAGE_SIZE, 10), 0);
	KT_EXPECT_EQ(mm->map_count, 3);
	KT_EXPECT(area_at(mm, page_addr(1))->vm_flags & VM_DONTCOPY);
	KT_EXPECT_EQ(do_madvise(mm, page_addr(1), PAGE_SIZE, 11), 0);
	KT_EXPECT_EQ(mm->map_count, 1);
	// At the area limit the split is refused as a temporary shortage.
	int saved = sysctl_max_map_count;
	sysctl_max_map_count = 1;
	KT_EXPECT_EQ(do_madvise(mm, page_addr(1), PAGE_SIZE, 10), -EAGAIN);
	sysctl_max_map_count = saved;

	// FREE keeps the pages; DONTNEED drops them; a hole is reported
	// after the mapped part is done.
	KT_EXPECT_EQ(uput(WIN, 5), 0);
	KT_EXPECT_EQ(do_madvise(mm, WIN, PAGE_SIZE, 8), 0);
	KT_EXPECT_EQ(uget(WIN, &v), 0);
	KT_EXPECT_EQ(v, 5);
	KT_EXPECT_EQ(do_madvise(mm, WIN, 5 * PAGE_SIZE, 4), -ENOMEM);
	KT_EXPECT_EQ(uget(WIN, &v), 0);
	KT_EXPECT_EQ(v, 0);
	// Populate faults the pages in; locked areas refuse DONTNEED.
	KT_EXPECT_EQ(do_madvise(mm, WIN, 3 * PAGE_SIZE, 23), 0);
	mmap_write_lock(mm);
	area_at_locked(mm, WIN)->vm_flags |= VM_LOCKED;
	mmap_write_unlock(mm);
	KT_EXPECT_EQ(do_madvise(mm, WIN, PAGE_SIZE, 4), -EINVAL);
	KT_EXPECT_EQ(do_madvise(mm, WIN, PAGE_SIZE, 24), 0);
	mmap_write_lock(mm);
	area_at_locked(mm, WIN)->vm_flags &= ~VM_LOCKED;
	mmap_write_unlock(mm);
}

} // namespace

namespace {

void mlock_calls(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;

	KT_EXPECT_EQ(do_map(WIN, 2 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
	KT_EXPECT_EQ(do_map(page_addr(3), PAGE_SIZE, RW, ANON | MAP_FIXED), (long)page_addr(3));
	// A hole: the areas before it are locked, then -ENOMEM.
	KT_EXPECT_EQ(call(__x64_sys_mlock, WIN, 4 * PAGE_SIZE), -ENOMEM);
	KT_EXPECT_EQ(mm->locked_vm, 2);
	// Locking again counts nothing twice; part of it splits.
	KT_EXPECT_EQ(call(__x64_sys_mlock, WIN + 8, 8), 0);
	KT_EXPECT_EQ(mm->locked_vm, 2);
	KT_EXPECT_EQ(call(__x64_sys_munlock, page_addr(1), PAGE_SIZE), 0);
	KT_EXPECT_EQ(mm->locked_vm, 1);
	KT_EXPECT_EQ(mm->map_count, 3);
	KT_EXPECT_EQ(call(__x64_sys_mlock2, WIN, PAGE_SIZE, 2), -EINVAL);
	KT_EXPECT_EQ(call(__x64_sys_mlockall, 4), -EINVAL);
	KT_EXPECT_EQ(call(__x64_sys_mlockall, 8), -EINVAL);
	// Future locking: a new mapping is locked and populated at once.
	KT_EXPECT_EQ(call(__x64_sys_mlockall, 2), 0);
	KT_EXPECT_EQ(mm->locked_vm, 1);
	KT_EXPECT_EQ(do_map(page_addr(10), 2 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)page_addr(10));
	KT_EXPECT_EQ(mm->locked_vm, 3);
	KT_EXPECT(pte_present(*pte_of(mm, page_addr(11))));
	KT_EXPECT_EQ(call(__x64_sys_munlockall, 0), 0);
	KT_EXPECT_EQ(mm->locked_vm, 0);
	KT_EXPECT_EQ(mm->def_flags & VM_LOCKED, 0);
	KT_EXPECT_EQ(call(__x64_sys_munmap, WIN, 16 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(mm->locked_vm, 0);
}

} // namespace

namespace {

void mremap_calls(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	unsigned long v = 0;
	s64 committed = percpu_counter_sum(&vm_committed_as);

	KT_EXPECT_EQ(do_map(WIN, 2 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
	KT_EXPECT_EQ(uput(WIN, 11), 0);
	static const struct {
		unsigned long addr, old_len, new_len, flags, new_addr;
		long result;
	} errors[] = {
		{WIN, PAGE_SIZE, PAGE_SIZE, 8, 0, -EINVAL},
		{WIN, PAGE_SIZE, PAGE_SIZE, 2, 0, -EINVAL},
		{WIN, PAGE_SIZE, 2 * PAGE_SIZE, 5, 0, -EINVAL},
		{WIN + 8, PAGE_SIZE, PAGE_SIZE, 0, 0, -EINVAL},
		{WIN, PAGE_SIZE, 0, 0, 0, -EINVAL},
		{page_addr(30), PAGE_SIZE, PAGE_SIZE, 0, 0, -EFAULT},
		{WIN, 3 * PAGE_SIZE, 4 * PAGE_SIZE, 0, 0, -EFAULT},
		{WIN, 0, PAGE_SIZE, 1, 0, -EINVAL},  // duplicating a private mapping
		{WIN, PAGE_SIZE, PAGE_SIZE, 3, WIN + PAGE_SIZE / 2, -EINVAL},
		{WIN, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 3, WIN + PAGE_SIZE, -EINVAL},
	};
	for (auto &c : errors)
		KT_EXPECT_EQ((long)do_mremap(c.addr, c.old_len, c.new_len, c.flags, c.new_addr), c.result);

	// Growing in place keeps one area; with the next page taken and no
	// permission to move it fails.
	KT_EXPECT_EQ((long)do_mremap(WIN, 2 * PAGE_SIZE, 4 * PAGE_SIZE, 0, 0), (long)WIN);
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(mm->total_vm, 4);
	KT_EXPECT_EQ(do_map(page_addr(4), PAGE_SIZE, PROT_READ, ANON | MAP_FIXED), (long)page_addr(4));
	KT_EXPECT_EQ((long)do_mremap(WIN, 4 * PAGE_SIZE, 6 * PAGE_SIZE, 0, 0), -ENOMEM);
	// Moving keeps the contents and the commit charge.
	long moved = (long)do_mremap(WIN, 4 * PAGE_SIZE, 6 * PAGE_SIZE, 1, 0);
	KT_EXPECT(moved > 0 && moved != (long)WIN);
	KT_EXPECT_EQ(uget((unsigned long)moved, &v), 0);
	KT_EXPECT_EQ(v, 11);
	KT_EXPECT_EQ(uget(WIN, &v), -EFAULT);
	KT_EXPECT_EQ(percpu_counter_sum(&vm_committed_as) - committed, 6);
	// Shrinking unmaps the tail.
	KT_EXPECT_EQ((long)do_mremap((unsigned long)moved, 6 * PAGE_SIZE, 2 * PAGE_SIZE, 0, 0), moved);
	KT_EXPECT_EQ(mm->total_vm, 3);
	// DONTUNMAP: the old range stays, empty; the new one has the pages.
	KT_EXPECT_EQ((long)do_mremap((unsigned long)moved, 2 * PAGE_SIZE, 2 * PAGE_SIZE, 7, page_addr(10)),
		     (long)page_addr(10));
	KT_EXPECT_EQ(uget(page_addr(10), &v), 0);
	KT_EXPECT_EQ(v, 11);
	KT_EXPECT_EQ(uget((unsigned long)moved, &v), 0);
	KT_EXPECT_EQ(v, 0);
	// Moving from the middle of an accounted area leaves both pieces
	// accounted and the charge unchanged.
	KT_EXPECT_EQ(do_map(page_addr(20), 6 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)page_addr(20));
	committed = percpu_counter_sum(&vm_committed_as);
	KT_EXPECT_EQ((long)do_mremap(page_addr(22), 2 * PAGE_SIZE, 2 * PAGE_SIZE, 3, page_addr(40)),
		     (long)page_addr(40));
	KT_EXPECT_EQ(percpu_counter_sum(&vm_committed_as), committed);
	KT_EXPECT(area_at(mm, page_addr(20))->vm_flags & VM_ACCOUNT);
	KT_EXPECT(area_at(mm, page_addr(24))->vm_flags & VM_ACCOUNT);
	KT_EXPECT(area_at(mm, page_addr(40))->vm_flags & VM_ACCOUNT);
}

} // namespace

KTEST(mm_mmap, mremap_grows_moves_and_shrinks)
{
	run_in_mm(t, mremap_calls);
}

KTEST(mm_mmap, mlock_counts_and_future_locking)
{
	run_in_mm(t, mlock_calls);
}

namespace {

void mincore_calls(struct job *j)
{
	struct ktest *t = j->t;
	unsigned long vec = page_addr(20), v = ~0UL;

	KT_EXPECT_EQ(do_map(vec, PAGE_SIZE, RW, ANON | MAP_FIXED), (long)vec);
	KT_EXPECT_EQ(do_map(WIN, 3 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
	KT_EXPECT_EQ(uput(page_addr(1), 3), 0);
	KT_EXPECT_EQ(uput(vec, ~0UL), 0);
	KT_EXPECT_EQ(call(__x64_sys_mincore, WIN, 3 * PAGE_SIZE - 100, vec), 0);
	KT_EXPECT_EQ(uget(vec, &v), 0);
	KT_EXPECT_EQ(v, 0xffffffffff000100UL);  // bytes 0, 1, 0; the rest untouched
	KT_EXPECT_EQ(call(__x64_sys_mincore, WIN + 8, PAGE_SIZE, vec), -EINVAL);
	KT_EXPECT_EQ(call(__x64_sys_mincore, WIN, 4 * PAGE_SIZE, vec), -ENOMEM);
	KT_EXPECT_EQ(call(__x64_sys_mincore, page_addr(4), PAGE_SIZE, vec), -ENOMEM);
	KT_EXPECT_EQ(call(__x64_sys_mincore, WIN, PAGE_SIZE, TASK_SIZE_MAX), -EFAULT);

	// msync: argument checks, the hole rule, locked areas.
	static const struct {
		unsigned long start, len, flags;
		long result;
	} syncs[] = {
		{WIN, 0, 4, 0},
		{WIN, PAGE_SIZE, 8, -EINVAL},
		{WIN, PAGE_SIZE, 5, -EINVAL},
		{WIN + 8, PAGE_SIZE, 4, -EINVAL},
		{WIN, 3 * PAGE_SIZE, 4, 0},
		{WIN - PAGE_SIZE, 2 * PAGE_SIZE, 1, -ENOMEM},
		{WIN - PAGE_SIZE, 2 * PAGE_SIZE, 4, -ENOMEM},
		{page_addr(30), PAGE_SIZE, 4, -ENOMEM},
	};
	for (auto &c : syncs)
		KT_EXPECT_EQ(call(__x64_sys_msync, c.start, c.len, c.flags), c.result);
	KT_EXPECT_EQ(call(__x64_sys_mlock, WIN, PAGE_SIZE), 0);
	KT_EXPECT_EQ(call(__x64_sys_msync, WIN, PAGE_SIZE, 2), -EBUSY);
}

} // namespace

namespace {

void pin_calls(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	struct page *p = nullptr, *zero = pfn_to_page(zero_pfn);
	unsigned long v = 0;

	KT_EXPECT_EQ(do_map(WIN, 2 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
	// A read pin of a never-written page pins nothing: the zero page's
	// count stays.
	KT_EXPECT_EQ(uget(WIN, &v), 0);
	int before = page_ref_count(zero);
	KT_EXPECT_EQ(pin_user_pages_fast(WIN, 1, 0, &p), 1);
	KT_EXPECT_EQ(p, zero);
	KT_EXPECT_EQ(page_ref_count(zero), before);
	unpin_user_page(p);
	KT_EXPECT_EQ(page_ref_count(zero), before);
	KT_EXPECT(test_bit(MMF_HAS_PINNED, &mm->flags));

	// After a fork copy the page is shared copy-on-write: a read pin
	// unshares first, so the pinned page is this side's own.
	KT_EXPECT_EQ(uput(page_addr(1), 77), 0);
	struct mm_struct *child = dup_mm(current, mm);
	KT_EXPECT(child);
	if (!child)
		return;
	KT_EXPECT_EQ(pte_pfn(*pte_of(child, page_addr(1))), pte_pfn(*pte_of(mm, page_addr(1))));
	KT_EXPECT_EQ(pin_user_pages_fast(page_addr(1), 1, 0, &p), 1);
	KT_EXPECT_EQ(page_to_pfn(p), pte_pfn(*pte_of(mm, page_addr(1))));
	KT_EXPECT(page_to_pfn(p) != pte_pfn(*pte_of(child, page_addr(1))));
	KT_EXPECT(page_maybe_dma_pinned(p));
	KT_EXPECT_EQ(*(unsigned long *)page_address(p), 77);
	unpin_user_page(p);
	KT_EXPECT(!page_maybe_dma_pinned(p));
	mmput(child);
}

} // namespace

KTEST(mm_mmap, pins_skip_the_zero_page_and_unshare_after_fork)
{
	run_in_mm(t, pin_calls);
}

namespace {

// The lock-free walk answers with the mmap lock held for writing by this
// very thread: were it to take the lock, it would never return.
void fast_pin_calls(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	struct page *pages[4] = {};

	KT_EXPECT_EQ(do_map(WIN, 4 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
	KT_EXPECT_EQ(uput(page_addr(0), 10), 0);
	KT_EXPECT_EQ(uput(page_addr(1), 11), 0);

	mmap_write_lock(mm);
	KT_EXPECT_EQ(pin_user_pages_fast_only(WIN, 2, FOLL_WRITE, pages), 2);
	KT_EXPECT(page_maybe_dma_pinned(pages[0]) && page_maybe_dma_pinned(pages[1]));
	unpin_user_pages(pages, 2);
	// Pages 2 and 3 were never faulted in: only the first half.
	KT_EXPECT_EQ(pin_user_pages_fast_only(WIN, 4, 0, pages), 2);
	unpin_user_pages(pages, 2);
	KT_EXPECT_EQ(get_user_pages_fast_only(WIN + PAGE_SIZE, 1, 0, pages), 1);
	KT_EXPECT_EQ(*(unsigned long *)page_address(pages[0]), 11);
	put_page(pages[0]);
	mmap_write_unlock(mm);
	KT_EXPECT(!page_maybe_dma_pinned(pfn_to_page(pte_pfn(*pte_of(mm, WIN)))));

	// Without the fast-only flag the slow path faults the rest in.
	KT_EXPECT_EQ(pin_user_pages_fast(WIN, 4, FOLL_WRITE, pages), 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(page_to_pfn(pages[i]), pte_pfn(*pte_of(mm, page_addr(i))));
	unpin_user_pages(pages, 4);

	static const struct {
		unsigned long start;
		int nr;
		int result;
	} edges[] = {
		{~0UL & PAGE_MASK, 2, 0},		      // start + len overflows
		{TASK_SIZE_MAX - PAGE_SIZE, 2, -EFAULT}, // beyond the user range
		{WIN, 0, 0},
		{page_addr(NPAGES), 1, -EFAULT},	      // no area
	};
	for (auto &e : edges)
		KT_EXPECT_EQ(pin_user_pages_fast(e.start, e.nr, 0, pages), e.result);
}

// Pin and fork racing on two processors: whoever wins, the pinned page
// is never also the child's.
struct fork_racer {
	struct mm_struct *mm;
	struct mm_struct *child;
	int round;	// forks asked for by the pinning side
	int done;	// forks finished; the child is published with it
	bool stop;
};

int fork_racer_thread(void *data)
{
	struct fork_racer *r = (struct fork_racer *)data;

	while (!READ_ONCE(r->stop)) {
		if (READ_ONCE(r->round) == r->done) {
			cpu_relax();
			if (num_online_cpus() == 1)
				schedule();
			continue;
		}
		r->child = dup_mm(current, r->mm);
		smp_store_release(&r->done, r->done + 1);
	}
	return 0;
}

void pin_fork_race(struct job *j)
{
	struct ktest *t = j->t;
	struct fork_racer r = {j->mm, nullptr, 0, 0, false};
	const unsigned int cpu = (smp_processor_id() + 1) % num_online_cpus();
	struct task_struct *k = kthread_create_on_cpu(fork_racer_thread, &r, cpu, "mm-forker/%u");
	int shared = 0, pinned = 0;

	KT_EXPECT(!IS_ERR(k));
	if (IS_ERR(k))
		return;
	wake_up_process(k);
	KT_EXPECT_EQ(do_map(WIN, PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
	for (int round = 1; round <= 200; round++) {
		struct page *p = nullptr;

		// A write makes the page this side's own again.
		KT_EXPECT_EQ(uput(WIN, (unsigned long)round), 0);
		WRITE_ONCE(r.round, round);
		for (int spin = 0; spin < round % 50; spin++)
			cpu_relax();
		if (pin_user_pages_fast(WIN, 1, 0, &p) == 1)
			pinned++;
		else
			p = nullptr;
		while (smp_load_acquire(&r.done) != round)
			schedule();
		if (!r.child)
			continue;
		if (p && page_to_pfn(p) == pte_pfn(*pte_of(r.child, WIN)))
			shared++;
		if (p)
			KT_EXPECT_EQ(*(unsigned long *)page_address(p), (unsigned long)round);
		if (p)
			unpin_user_page(p);
		mmput(r.child);
		r.child = nullptr;
	}
	WRITE_ONCE(r.stop, true);
	kthread_stop(k);
	KT_EXPECT_EQ(pinned, 200);
	KT_EXPECT_EQ(shared, 0);
}

} // namespace

namespace {

// Another processor keeps accessing a page through its TLB while this
// one unmaps it, takes its rights away or drops it. The change is done,
// flush included, before `changed` is set: an access that starts after
// the reader saw `changed` must not go through the old entry. (Without
// the flush the entry would still be used until something evicts it.)
struct remote_access {
	struct mm_struct *mm;
	bool write;
	int started;	// the first access went through
	int changed;	// the change has returned
	int finished;
	long result;	// the access error, 0 when a read saw other data, 1 at the bound
	long stale;	// accesses that went through after `changed`
};

int remote_access_thread(void *data)
{
	struct remote_access *r = (struct remote_access *)data;
	constexpr long BOUND = 20L * 1000 * 1000;
	long after = 0;

	kthread_use_mm(r->mm);
	r->result = 1;
	for (long i = 0; i < BOUND && after < 1000; i++) {
		const bool seen = smp_load_acquire(&r->changed);
		unsigned long v = 77;
		int err = r->write ? uput(WIN, 77) : uget(WIN, &v);

		if (err || v != 77) {
			r->result = err;
			break;
		}
		if (seen)
			after++;
		if (!i)
			smp_store_release(&r->started, 1);
		cpu_relax();
		if (num_online_cpus() == 1 && !(i & 63))
			schedule();
	}
	r->stale = after;
	kthread_unuse_mm(r->mm);
	smp_store_release(&r->finished, 1);
	return 0;
}

enum class remote_op { munmap, prot_none, read_only, dontneed };

void remote_flush_calls(struct job *j)
{
	struct ktest *t = j->t;
	static const struct {
		remote_op op;
		bool write;
		long result;
	} cases[] = {
		{remote_op::munmap, false, -EFAULT},
		{remote_op::prot_none, false, -EFAULT},
		{remote_op::read_only, true, -EFAULT},
		{remote_op::dontneed, false, 0},
	};
	const unsigned int cpu = (smp_processor_id() + 1) % num_online_cpus();

	for (auto &c : cases) {
		struct remote_access r = {j->mm, c.write, 0, 0, 0, 0, 0};

		KT_EXPECT_EQ(do_map(WIN, PAGE_SIZE, RW, ANON | MAP_FIXED), (long)WIN);
		KT_EXPECT_EQ(uput(WIN, 77), 0);
		struct task_struct *k = kthread_create_on_cpu(remote_access_thread, &r, cpu, "mm-reader/%u");
		KT_EXPECT(!IS_ERR(k));
		if (IS_ERR(k))
			return;
		wake_up_process(k);
		while (!smp_load_acquire(&r.started) && !smp_load_acquire(&r.finished))
			schedule();
		switch (c.op) {
		case remote_op::munmap:
			KT_EXPECT_EQ(do_unmap(WIN, PAGE_SIZE), 0);
			break;
		case remote_op::prot_none:
			KT_EXPECT_EQ(do_mprotect_pkey(WIN, PAGE_SIZE, PROT_NONE, -1), 0);
			break;
		case remote_op::read_only:
			KT_EXPECT_EQ(do_mprotect_pkey(WIN, PAGE_SIZE, PROT_READ, -1), 0);
			break;
		case remote_op::dontneed:
			KT_EXPECT_EQ(do_madvise(j->mm, WIN, PAGE_SIZE, 4), 0);
			break;
		}
		smp_store_release(&r.changed, 1);
		while (!smp_load_acquire(&r.finished))
			schedule();
		kthread_stop(k);
		KT_EXPECT_EQ(r.result, c.result);
		KT_EXPECT_EQ(r.stale, 0);
	}
}

} // namespace

KTEST(mm_mmap, other_cpu_sees_unmap_and_protection_changes)
{
	run_in_mm(t, remote_flush_calls);
}

KTEST(mm_mmap, fast_pins_take_no_lock)
{
	run_in_mm(t, fast_pin_calls);
}

KTEST(mm_mmap, pin_racing_with_fork_never_shares_the_pin)
{
	run_in_mm(t, pin_fork_race);
}

KTEST(mm_mmap, mincore_reports_resident_pages)
{
	run_in_mm(t, mincore_calls);
}

KTEST(mm_mmap, madvise_advice_and_holes)
{
	run_in_mm(t, madvise_calls);
}

KTEST(mm_mmap, mprotect_errors_and_holes)
{
	run_in_mm(t, mprotect_errors);
}

KTEST(mm_mmap, split_merge_and_the_area_limit)
{
	run_in_mm(t, split_and_merge);
}

namespace {

constexpr unsigned long BRK = 0x30000000UL;

void brk_calls(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	unsigned long v = 0;

	mm->start_brk = mm->brk = BRK;
	KT_EXPECT_EQ(sys_brk_common(0), (long)BRK);
	KT_EXPECT_EQ(sys_brk_common(BRK + 100), (long)(BRK + 100));
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(sys_brk_common(BRK + 200), (long)(BRK + 200));  // same page
	KT_EXPECT_EQ(sys_brk_common(BRK + 3 * PAGE_SIZE), (long)(BRK + 3 * PAGE_SIZE));
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ(mm->data_vm, 3);
	KT_EXPECT_EQ(uput(BRK + 2 * PAGE_SIZE, 55), 0);
	// Shrinking frees the pages above; growing again gives zeroes.
	KT_EXPECT_EQ(sys_brk_common(BRK + PAGE_SIZE), (long)(BRK + PAGE_SIZE));
	KT_EXPECT_EQ(uget(BRK + 2 * PAGE_SIZE, &v), -EFAULT);
	KT_EXPECT_EQ(sys_brk_common(BRK + 3 * PAGE_SIZE), (long)(BRK + 3 * PAGE_SIZE));
	KT_EXPECT_EQ(uget(BRK + 2 * PAGE_SIZE, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(mm->map_count, 1);
	// Below the start, or into a stack's guard gap: the old value.
	KT_EXPECT_EQ(sys_brk_common(BRK - PAGE_SIZE), (long)(BRK + 3 * PAGE_SIZE));
	unsigned long stack = BRK + 0x1000000;
	KT_EXPECT_EQ(do_map(stack, 4 * PAGE_SIZE, RW, ANON | MAP_FIXED | MAP_GROWSDOWN), (long)stack);
	KT_EXPECT_EQ(sys_brk_common(stack - stack_guard_gap), (long)(BRK + 3 * PAGE_SIZE));
	KT_EXPECT_EQ(sys_brk_common(stack - stack_guard_gap - PAGE_SIZE), (long)(stack - stack_guard_gap - PAGE_SIZE));

	// vm_brk_flags: VM_EXEC only, and a length of 0 does nothing.
	KT_EXPECT_EQ(vm_brk_flags(0x38000000UL, PAGE_SIZE, VM_WRITE), -EINVAL);
	KT_EXPECT_EQ(vm_brk_flags(0x38000000UL, 0, 0), 0);
	KT_EXPECT_EQ(vm_brk_flags(0x38000000UL, PAGE_SIZE, VM_EXEC), 0);
	KT_EXPECT(area_at(mm, 0x38000000UL) && (area_at(mm, 0x38000000UL)->vm_flags & VM_EXEC));
}

} // namespace

KTEST(mm_mmap, brk_moves_within_the_limits)
{
	run_in_mm(t, brk_calls);
}

namespace {

void stack_growth(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	unsigned long stack = 0x40000000UL, v = 0;

	KT_EXPECT_EQ(do_map(stack, 4 * PAGE_SIZE, RW, ANON | MAP_FIXED | MAP_GROWSDOWN), (long)stack);
	KT_EXPECT_EQ(mm->stack_vm, 4);
	// A fault just below grows the stack by a page.
	KT_EXPECT_EQ(uput(stack - 8, 9), 0);
	struct vm_area_struct *vma = area_at(mm, stack);
	KT_EXPECT(vma && vma->vm_start == stack - PAGE_SIZE);
	KT_EXPECT_EQ(mm->stack_vm, 5);
	KT_EXPECT_EQ(uget(stack - 8, &v), 0);
	KT_EXPECT_EQ(v, 9);

	// An accessible area within the guard gap stops growth; an
	// inaccessible one does not.
	unsigned long below = stack - PAGE_SIZE - stack_guard_gap;
	KT_EXPECT_EQ(do_map(below, PAGE_SIZE, PROT_READ, ANON | MAP_FIXED), (long)below);
	KT_EXPECT_EQ(uput(stack - PAGE_SIZE - 8, 1), -EFAULT);
	KT_EXPECT_EQ(do_map(below, PAGE_SIZE, PROT_NONE, ANON | MAP_FIXED), (long)below);
	KT_EXPECT_EQ(uput(stack - PAGE_SIZE - 8, 1), 0);
	KT_EXPECT_EQ(mm->stack_vm, 6);
}

} // namespace

KTEST(mm_mmap, stacks_grow_down_to_the_guard_gap)
{
	run_in_mm(t, stack_growth);
}

namespace {

const struct vm_operations_struct phys_ops = {.access = generic_access_phys};
struct page *phys_pages;

// A one-page frame-number area mapping frame 0 of a two-frame block,
// with nothing after it: a remote read of two pages must stop at the end
// of the area and never show frame 1.
void remote_phys_read(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	static char buf[2 * PAGE_SIZE];

	KT_EXPECT_EQ(do_map(WIN, PAGE_SIZE, PROT_READ, ANON | MAP_FIXED), (long)WIN);
	mmap_write_lock(mm);
	struct vm_area_struct *vma = vma_lookup(mm, WIN);
	vma->vm_ops = &phys_ops;
	KT_EXPECT_EQ(remap_pfn_range(vma, WIN, page_to_pfn(phys_pages), PAGE_SIZE, vma->vm_page_prot), 0);
	mmap_write_unlock(mm);

	memset(buf, 'z', sizeof(buf));
	KT_EXPECT_EQ(access_remote_vm(mm, WIN + 100, buf, (int)sizeof(buf), 0), (int)(PAGE_SIZE - 100));
	KT_EXPECT_EQ(buf[0], 'A');
	KT_EXPECT_EQ(buf[PAGE_SIZE - 101], 'A');
	KT_EXPECT_EQ(buf[PAGE_SIZE - 100], 'z');
	KT_EXPECT_EQ(buf[PAGE_SIZE], 'z');
	// An ordinary area is refused.
	KT_EXPECT_EQ(do_map(page_addr(4), PAGE_SIZE, PROT_READ, ANON | MAP_FIXED), (long)page_addr(4));
	mmap_read_lock(mm);
	KT_EXPECT_EQ(generic_access_phys(vma_lookup(mm, page_addr(4)), page_addr(4), buf, 8, 0), -EINVAL);
	mmap_read_unlock(mm);
	// Anonymous pages: a read across a page boundary, stopped by a hole.
	KT_EXPECT_EQ(do_map(page_addr(8), 2 * PAGE_SIZE, RW, ANON | MAP_FIXED), (long)page_addr(8));
	KT_EXPECT_EQ(uput(page_addr(9), 0x4242424242424242UL), 0);
	KT_EXPECT_EQ(access_remote_vm(mm, page_addr(9) - 8, buf, 3 * (int)PAGE_SIZE, 0), (int)PAGE_SIZE + 8);
	KT_EXPECT_EQ(buf[8], 0x42);
}

} // namespace

namespace {

struct page *special_pages[3];
int special_moves;

int special_moved(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma)
{
	(void)sm, (void)new_vma;
	special_moves++;
	return 0;
}

const struct vm_special_mapping special = {"[test]", special_pages, nullptr, special_moved};

// Three pages of area over a two-page array: served from the array,
// SIGBUS past it, never split, the owner told of a move.
void special_calls(struct job *j)
{
	struct ktest *t = j->t;
	struct mm_struct *mm = j->mm;
	unsigned long v = 0;

	mmap_write_lock(mm);
	struct vm_area_struct *vma = _install_special_mapping(mm, WIN, 3 * PAGE_SIZE, VM_READ | VM_MAYREAD, &special);
	mmap_write_unlock(mm);
	KT_EXPECT(!IS_ERR(vma));
	if (IS_ERR(vma))
		return;
	KT_EXPECT(vma_is_special_mapping(vma, &special));
	KT_EXPECT_EQ(uget(page_addr(1), &v), 0);
	KT_EXPECT_EQ(v, 0x2222222222222222UL);
	KT_EXPECT_EQ(uget(page_addr(2), &v), -EFAULT);
	KT_EXPECT_EQ(do_unmap(page_addr(1), PAGE_SIZE), -EINVAL);
	KT_EXPECT_EQ(mm->map_count, 1);
	KT_EXPECT_EQ((long)do_mremap(WIN, 3 * PAGE_SIZE, 3 * PAGE_SIZE, 3, page_addr(10)), (long)page_addr(10));
	KT_EXPECT_EQ(special_moves, 1);
	KT_EXPECT_EQ(uget(page_addr(10), &v), 0);
	KT_EXPECT_EQ(v, 0x1111111111111111UL);
	mmap_write_lock(mm);
	KT_EXPECT_EQ(install_special_mapping(mm, page_addr(10), PAGE_SIZE, VM_READ, special_pages), -ENOMEM);
	mmap_write_unlock(mm);
}

} // namespace

KTEST(mm_mmap, special_mappings_serve_their_pages)
{
	special_pages[0] = alloc_pages(GFP_KERNEL, 0);
	special_pages[1] = alloc_pages(GFP_KERNEL, 0);
	special_pages[2] = nullptr;
	KT_EXPECT(special_pages[0] && special_pages[1]);
	if (!special_pages[0] || !special_pages[1])
		return;
	memset(page_address(special_pages[0]), 0x11, PAGE_SIZE);
	memset(page_address(special_pages[1]), 0x22, PAGE_SIZE);
	run_in_mm(t, special_calls);
	__free_pages(special_pages[0], 0);
	__free_pages(special_pages[1], 0);
}

KTEST(mm_mmap, remote_access_moves_one_frame_at_a_time)
{
	phys_pages = alloc_pages(GFP_KERNEL, 1);
	KT_EXPECT(phys_pages);
	if (!phys_pages)
		return;
	memset(page_address(phys_pages), 'A', PAGE_SIZE);
	memset((char *)page_address(phys_pages) + PAGE_SIZE, 'B', PAGE_SIZE);
	run_in_mm(t, remote_phys_read);
	__free_pages(phys_pages, 1);
}
