// Cost of two name-space calls as user space makes them: stat(2) of a
// path whose dentries are all cached, and one getdents64 pass over a
// ramfs directory of 1000 entries. Run under "-icount shift=0 -smp 1"
// (bench/mounts), where the time-stamp counter advances one per guest
// instruction, so the figures are instructions per call. It prints and
// never fails.
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <arch/uaccess.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/printk.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/mman.h>
#include <uapi/orvek/mount.h>

namespace {

constexpr int ENTRIES = 1000;
constexpr int STAT_ROUNDS = 2000;
constexpr int DIR_ROUNDS = 20;
constexpr unsigned long BUF_SIZE = 64 * 1024;

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

long call(long (*fn)(const struct pt_regs *), unsigned long a, unsigned long b = 0, unsigned long c = 0)
{
	struct pt_regs regs = {};
	regs.di = a;
	regs.si = b;
	regs.dx = c;
	return fn(&regs);
}

struct bench_job {
	struct mm_struct *mm;
	volatile bool done;
};

void measure(unsigned long base)
{
	unsigned long path = base, dir = base + 64, stat_buf = base + 256, dents = base + PAGE_SIZE;

	if (copy_to_user((void __user *)path, "/bench_mnt/f0500", 17) ||
	    copy_to_user((void __user *)dir, "/bench_mnt", 11))
		return;
	// Warm the dentries and the inode.
	if (call(__x64_sys_newstat, path, stat_buf)) {
		pr_info("bench_mounts: stat of the cached path failed\n");
		return;
	}
	u64 start = rdtsc_ordered();
	for (int i = 0; i < STAT_ROUNDS; i++)
		call(__x64_sys_newstat, path, stat_buf);
	u64 per_stat = (rdtsc_ordered() - start) / STAT_ROUNDS;
	pr_info("bench_mounts: stat(2) of a cached path (2 components): %llu instructions\n",
		(unsigned long long)per_stat);

	long fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, dir, O_RDONLY | O_DIRECTORY);
	if (fd < 0)
		return;
	long bytes = 0;
	start = rdtsc_ordered();
	for (int i = 0; i < DIR_ROUNDS; i++) {
		call(__x64_sys_lseek, (unsigned long)fd, 0, SEEK_SET);
		long n;
		while ((n = call(__x64_sys_getdents64, (unsigned long)fd, dents, BUF_SIZE)) > 0)
			bytes += n;
	}
	u64 per_pass = (rdtsc_ordered() - start) / DIR_ROUNDS;
	pr_info("bench_mounts: getdents64 over %d entries (%ld bytes a pass): %llu instructions a pass, %llu an entry\n",
		ENTRIES, bytes / DIR_ROUNDS, (unsigned long long)per_pass,
		(unsigned long long)(per_pass / (ENTRIES + 2)));
	call(__x64_sys_close, (unsigned long)fd);
}

int bench_thread(void *data)
{
	auto *j = (struct bench_job *)data;
	struct rlimit stack = { 8UL << 20, RLIM_INFINITY };

	kthread_use_mm(j->mm);
	mmap_write_lock(j->mm);
	arch_pick_mmap_layout(j->mm, &stack);
	mmap_write_unlock(j->mm);
	unsigned long base = vm_mmap_pgoff(nullptr, 0, PAGE_SIZE + BUF_SIZE, PROT_READ | PROT_WRITE,
					   MAP_PRIVATE | MAP_ANONYMOUS, 0);
	if (!IS_ERR_VALUE(base)) {
		measure(base);
		vm_munmap(base, PAGE_SIZE + BUF_SIZE);
	}
	kthread_unuse_mm(j->mm);
	WRITE_ONCE(j->done, true);
	return 0;
}

} // namespace

KTEST(bench_mounts, stat_and_getdents)
{
	(void)t;
	char name[32];

	if (init_mkdir("/bench_mnt", 0755) || init_mount("none", "/bench_mnt", "ramfs", 0, nullptr)) {
		pr_info("bench_mounts: no ramfs to measure on\n");
		return;
	}
	for (int i = 0; i < ENTRIES; i++) {
		snprintf(name, sizeof(name), "/bench_mnt/f%04d", i);
		struct file *f = filp_open(name, O_CREAT | O_WRONLY, 0644);
		if (IS_ERR(f))
			break;
		fput(f);
		task_work_run();
	}
	struct mm_struct *mm = mm_alloc();
	if (mm) {
		struct bench_job j = { mm, false };
		if (!IS_ERR(kthread_run(bench_thread, &j, "bench-mounts")))
			while (!READ_ONCE(j.done))
				schedule();
		mmput(mm);
	}
	init_umount("/bench_mnt", UMF_DETACH);
	init_rmdir("/bench_mnt");
}
