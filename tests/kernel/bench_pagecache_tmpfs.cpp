// Cost of the tmpfs page-cache paths on cached pages: a 4 KiB read and a
// 4 KiB overwrite through the file's read and write bodies, and one read
// fault that maps 16 cached pages around it. Run under "-icount shift=0
// -smp 1" (bench/pagecache), where the time-stamp counter advances one
// per guest instruction, so the figures are instructions per operation.
// It prints and never fails.
#include <arch/uaccess.h>
#include <orvek/err.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/pagemap.h>
#include <orvek/printk.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/shmem_fs.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <orvek/uio.h>

namespace {

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

constexpr int ROUNDS = 2000;
constexpr int FAULT_ROUNDS = 500;
constexpr unsigned long AROUND = 16; // pages one fault maps
constexpr unsigned long FILE_PAGES = 2 * AROUND;

template <typename F> u64 per_round(F body)
{
	u64 start = rdtsc_ordered();
	for (int i = 0; i < ROUNDS; i++) {
		body();
		barrier();
	}
	return (rdtsc_ordered() - start) / ROUNDS;
}

struct bench {
	struct file *file;
	struct mm_struct *mm;
	u64 read, write, fault;
	volatile bool done;
};

void io(struct file *f, bool write)
{
	static char buf[PAGE_SIZE];
	struct kiocb kiocb = {};
	struct kvec kv = {buf, PAGE_SIZE};
	struct iov_iter iter;

	kiocb.ki_filp = f;
	iov_iter_kvec(&iter, write ? ITER_SOURCE : ITER_DEST, &kv, 1, PAGE_SIZE);
	if (write)
		f->f_op->write_iter(&kiocb, &iter);
	else
		f->f_op->read_iter(&kiocb, &iter);
}

// One read fault at the start of a 16-page aligned block of the mapping,
// with every page cached: fault-around maps the whole block. Unmapping
// between rounds is not counted, nor is a read of an already mapped page.
u64 fault_around_cost(struct file *f)
{
	unsigned long len = FILE_PAGES * PAGE_SIZE, block = AROUND * PAGE_SIZE;
	long addr = (long)vm_mmap_pgoff(f, 0, len, PROT_READ, MAP_SHARED, 0);
	u64 total = 0, mapped = 0;
	unsigned char c;

	if (addr <= 0)
		return 0;
	unsigned long at = ((unsigned long)addr + block - 1) & ~(block - 1);
	for (int i = 0; i < FAULT_ROUNDS; i++) {
		unmap_mapping_range(f->f_mapping, 0, (loff_t)len, 0);
		u64 t0 = rdtsc_ordered();
		(void)get_user(c, (const unsigned char __user *)at);
		u64 t1 = rdtsc_ordered();
		(void)get_user(c, (const unsigned char __user *)at);
		u64 t2 = rdtsc_ordered();
		total += t1 - t0;
		mapped += t2 - t1;
	}
	vm_munmap((unsigned long)addr, len);
	return (total - mapped) / FAULT_ROUNDS;
}

int bench_thread(void *data)
{
	struct bench *b = (struct bench *)data;
	struct rlimit stack = {8UL << 20, RLIM_INFINITY};

	kthread_use_mm(b->mm);
	mmap_write_lock(b->mm);
	arch_pick_mmap_layout(b->mm, &stack);
	mmap_write_unlock(b->mm);

	io(b->file, true);
	u64 empty = per_round([] {});
	b->read = per_round([&] { io(b->file, false); }) - empty;
	b->write = per_round([&] { io(b->file, true); }) - empty;
	b->fault = fault_around_cost(b->file);

	kthread_unuse_mm(b->mm);
	WRITE_ONCE(b->done, true);
	return 0;
}

} // namespace

KTEST(bench_pagecache_tmpfs, read_overwrite_and_fault_around)
{
	static char page[PAGE_SIZE];
	static struct bench b;
	struct file *f = shmem_file_setup("bench-tmpfs", 0, VM_NORESERVE);

	if (IS_ERR(f))
		return;
	// Every page of the file cached and up to date.
	for (unsigned long i = 0; i < FILE_PAGES; i++) {
		loff_t pos = (loff_t)(i * PAGE_SIZE);

		memset(page, (int)i + 1, sizeof(page));
		kernel_write(f, page, sizeof(page), &pos);
	}
	b.file = f;
	b.mm = mm_alloc();
	if (b.mm && !IS_ERR(kthread_run(bench_thread, &b, "bench-tmpfs"))) {
		while (!READ_ONCE(b.done))
			schedule();
		pr_info("bench_pagecache_tmpfs: 4 KiB read of a cached tmpfs page: %llu instructions\n", b.read);
		pr_info("bench_pagecache_tmpfs: 4 KiB overwrite of a cached tmpfs page: %llu instructions\n", b.write);
		pr_info("bench_pagecache_tmpfs: fault-around of 16 cached pages: %llu instructions\n", b.fault);
	}
	if (b.mm)
		mmput(b.mm);
	fput(f);
	task_work_run();
	flush_delayed_fput();
}
