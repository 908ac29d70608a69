// Cost of the fault paths, each taken through the page-fault exception by
// a kernel thread that borrows a test address space and touches its user
// pages with get_user and put_user. Run under "-icount shift=0 -smp 1"
// (bench/mm_fault), where the time-stamp counter advances one per guest
// instruction, so the figures are instructions per fault, the user access
// itself included. It prints and never fails.
#include <arch/uaccess.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mmap_lock.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/task.h>

namespace {

constexpr unsigned long BASE = 0x20000000UL;
constexpr unsigned long PAGES = 256;

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

struct figures {
	u64 anon_write, zero_read, zero_cow, fork_cow;
	volatile bool done;
};

u64 touch(unsigned long base, bool write)
{
	unsigned long v = 0;
	u64 start = rdtsc_ordered();

	for (unsigned long i = 0; i < PAGES; i++) {
		if (write)
			(void)!put_user(i, (unsigned long __user *)(base + i * PAGE_SIZE));
		else
			(void)!get_user(v, (unsigned long __user *)(base + i * PAGE_SIZE));
	}
	return (rdtsc_ordered() - start) / PAGES;
}

struct bench_arg {
	struct mm_struct *mm;
	struct figures *f;
};

int bench_thread(void *data)
{
	struct bench_arg *a = (struct bench_arg *)data;
	struct mm_struct *child;

	kthread_use_mm(a->mm);
	a->f->anon_write = touch(BASE, true);
	a->f->zero_read = touch(BASE + PAGES * PAGE_SIZE, false);
	a->f->zero_cow = touch(BASE + PAGES * PAGE_SIZE, true);
	child = dup_mm(current, a->mm);
	if (child) {
		a->f->fork_cow = touch(BASE, true);
		mmput(child);
	}
	kthread_unuse_mm(a->mm);
	WRITE_ONCE(a->f->done, true);
	return 0;
}

} // namespace

KTEST(bench_mm_fault, fault_paths)
{
	struct mm_struct *mm = mm_alloc();
	struct vm_area_struct *vma;
	struct figures f = {};
	struct bench_arg a = {mm, &f};

	if (!mm)
		return;
	vma = vm_area_alloc(mm);
	if (!vma) {
		mmput(mm);
		return;
	}
	vma->vm_start = BASE;
	vma->vm_end = BASE + 2 * PAGES * PAGE_SIZE;
	vma->vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;
	vma_set_anonymous(vma);
	vma_set_page_prot(vma);
	mmap_write_lock(mm);
	if (insert_vm_struct(mm, vma))
		vm_area_free(vma);
	mmap_write_unlock(mm);
	if (!IS_ERR(kthread_run(bench_thread, &a, "bench-mm")))
		while (!READ_ONCE(f.done))
			schedule();
	printk(KERN_INFO "bench_mm_fault: anonymous write fault: %llu instructions\n", f.anon_write);
	printk(KERN_INFO "bench_mm_fault: zero-page read fault: %llu instructions\n", f.zero_read);
	printk(KERN_INFO "bench_mm_fault: copy-on-write of the zero page: %llu instructions\n", f.zero_cow);
	printk(KERN_INFO "bench_mm_fault: copy-on-write after a fork copy: %llu instructions\n", f.fork_cow);
	mmput(mm);
}
