// Cost of the mapping calls, run by a kernel thread that borrows a test
// address space. Run under "-icount shift=0 -smp 1" (bench/mm_mmap),
// where the time-stamp counter advances one per guest instruction, so the
// figures are instructions per operation. It prints and never fails.
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <arch/uaccess.h>
#include <orvek/err.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/printk.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>

namespace {

constexpr unsigned long BASE = 0x20000000UL;
constexpr int ROUNDS = 256;

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

struct figures {
	u64 map_touch_unmap, mprotect_split, mprotect_merge, pin16;
	volatile bool done;
};

int bench_thread(void *data)
{
	struct figures *f = (struct figures *)data;
	struct rlimit stack = {8UL << 20, RLIM_INFINITY};
	struct pt_regs regs = {};
	struct page *pages[16];
	u64 start, split = 0, merge = 0;

	mmap_write_lock(current->mm);
	arch_pick_mmap_layout(current->mm, &stack);
	mmap_write_unlock(current->mm);

	start = rdtsc_ordered();
	for (int i = 0; i < ROUNDS; i++) {
		unsigned long a = ksys_mmap_pgoff(0, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
						  (unsigned long)-1, 0);
		(void)!put_user(1UL, (unsigned long __user *)a);
		regs.di = a;
		regs.si = PAGE_SIZE;
		__x64_sys_munmap(&regs);
	}
	f->map_touch_unmap = (rdtsc_ordered() - start) / ROUNDS;

	ksys_mmap_pgoff(BASE, 16 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
			(unsigned long)-1, 0);
	for (int i = 0; i < 16; i++)
		(void)!put_user(1UL, (unsigned long __user *)(BASE + i * PAGE_SIZE));
	for (int i = 0; i < ROUNDS; i++) {
		start = rdtsc_ordered();
		do_mprotect_pkey(BASE + 4 * PAGE_SIZE, PAGE_SIZE, PROT_READ, -1);
		split += rdtsc_ordered() - start;
		start = rdtsc_ordered();
		do_mprotect_pkey(BASE + 4 * PAGE_SIZE, PAGE_SIZE, PROT_READ | PROT_WRITE, -1);
		merge += rdtsc_ordered() - start;
	}
	f->mprotect_split = split / ROUNDS;
	f->mprotect_merge = merge / ROUNDS;

	start = rdtsc_ordered();
	for (int i = 0; i < ROUNDS; i++) {
		int n = pin_user_pages_fast(BASE, 16, FOLL_WRITE, pages);
		if (n > 0)
			unpin_user_pages(pages, (unsigned long)n);
	}
	f->pin16 = (rdtsc_ordered() - start) / ROUNDS;
	WRITE_ONCE(f->done, true);
	return 0;
}

int bench_outer(void *data)
{
	struct figures *f = (struct figures *)data;
	struct mm_struct *mm = mm_alloc();

	if (!mm) {
		WRITE_ONCE(f->done, true);
		return 0;
	}
	kthread_use_mm(mm);
	bench_thread(f);
	kthread_unuse_mm(mm);
	mmput(mm);
	return 0;
}

} // namespace

KTEST(bench_mm_mmap, mapping_calls)
{
	(void)t;
	struct figures f = {};

	if (!IS_ERR(kthread_run(bench_outer, &f, "bench-mmap")))
		while (!READ_ONCE(f.done))
			schedule();
	printk(KERN_INFO "bench_mm_mmap: anonymous mmap + write + munmap of a page: %llu instructions\n",
	       f.map_touch_unmap);
	printk(KERN_INFO "bench_mm_mmap: mprotect splitting an area in three: %llu instructions\n", f.mprotect_split);
	printk(KERN_INFO "bench_mm_mmap: mprotect merging the three back: %llu instructions\n", f.mprotect_merge);
	printk(KERN_INFO "bench_mm_mmap: pin_user_pages_fast and unpin of 16 present pages: %llu instructions\n", f.pin16);
}
