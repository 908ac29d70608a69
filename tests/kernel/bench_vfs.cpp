// Cost of opening and closing a file and of duplicating and closing a
// descriptor as user space makes the calls: open+close of a cached path of
// three components (/bench_vfs/d/f on ramfs), and dup+close, first with a
// descriptor table of its own, then with the table shared by a second
// thread. Run under "-icount shift=0 -smp 1" (bench/vfs), where the
// time-stamp counter advances one per guest instruction, so the figures
// are instructions per pair of calls. It prints and never fails.
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <orvek/err.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/printk.h>
#include <orvek/rcupdate.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/mman.h>
#include <uapi/orvek/sched.h>

namespace {

constexpr int ROUNDS = 2000;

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
	volatile bool peer_stop;
	volatile bool peer_running;
};

// Shares the measuring thread's descriptor table and sleeps until told to go.
int peer_thread(void *data)
{
	auto *j = (struct bench_job *)data;

	WRITE_ONCE(j->peer_running, true);
	while (!READ_ONCE(j->peer_stop))
		schedule_timeout_interruptible(1);
	WRITE_ONCE(j->peer_running, false);
	// Started by kernel_thread, not as a kthread: returning would head
	// for user space.
	do_exit(0);
}

void dup_close(const char *what, long fd)
{
	long nfd = call(__x64_sys_dup, (unsigned long)fd);
	if (nfd < 0) {
		pr_info("bench_vfs: dup failed: %ld\n", nfd);
		return;
	}
	call(__x64_sys_close, (unsigned long)nfd);
	u64 start = rdtsc_ordered();
	for (int i = 0; i < ROUNDS; i++)
		call(__x64_sys_close, (unsigned long)call(__x64_sys_dup, (unsigned long)fd));
	u64 per = (rdtsc_ordered() - start) / ROUNDS;
	pr_info("bench_vfs: dup+close, %s: %llu instructions\n", what, (unsigned long long)per);
}

void measure(struct bench_job *j, unsigned long path)
{
	if (copy_to_user((void __user *)path, "/bench_vfs/d/f", 15))
		return;
	// A table of this thread's own: kernel threads start on a shared one.
	if (call(__x64_sys_unshare, CLONE_FILES)) {
		pr_info("bench_vfs: no descriptor table of its own\n");
		return;
	}
	long fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, path, O_RDONLY);
	if (fd < 0) {
		pr_info("bench_vfs: open of the cached path failed: %ld\n", fd);
		return;
	}
	call(__x64_sys_close, (unsigned long)fd);

	u64 start = rdtsc_ordered();
	for (int i = 0; i < ROUNDS; i++) {
		call(__x64_sys_close, (unsigned long)call(__x64_sys_openat, (unsigned long)AT_FDCWD, path, O_RDONLY));
		// The final release of each file is task work, run on the way
		// back to user space: run it where that return would be.
		task_work_run();
	}
	u64 per = (rdtsc_ordered() - start) / ROUNDS;
	pr_info("bench_vfs: open+close of a cached path (3 components): %llu instructions\n",
		(unsigned long long)per);

	// The frees of those files are callbacks after a grace period: let
	// them run now rather than inside the next measurement.
	rcu_barrier();
	fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, path, O_RDONLY);
	if (fd < 0)
		return;
	dup_close("table of its own", fd);
	// The peer must not share the borrowed address space.
	kthread_unuse_mm(j->mm);
	pid_t peer = kernel_thread(peer_thread, j, "bench-vfs-peer", CLONE_FILES | CLONE_FS);
	kthread_use_mm(j->mm);
	if (peer > 0) {
		while (!READ_ONCE(j->peer_running))
			schedule();
		dup_close("table shared by two threads", fd);
		WRITE_ONCE(j->peer_stop, true);
		while (READ_ONCE(j->peer_running))
			schedule();
	}
	call(__x64_sys_close, (unsigned long)fd);
	task_work_run();
}

int bench_thread(void *data)
{
	auto *j = (struct bench_job *)data;
	struct rlimit stack = {8UL << 20, RLIM_INFINITY};

	kthread_use_mm(j->mm);
	mmap_write_lock(j->mm);
	arch_pick_mmap_layout(j->mm, &stack);
	mmap_write_unlock(j->mm);
	unsigned long base =
		vm_mmap_pgoff(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0);
	if (!IS_ERR_VALUE(base)) {
		measure(j, base);
		vm_munmap(base, PAGE_SIZE);
	}
	kthread_unuse_mm(j->mm);
	WRITE_ONCE(j->done, true);
	return 0;
}

} // namespace

KTEST(bench_vfs, open_close_and_dup_close)
{
	(void)t;

	if (init_mkdir("/bench_vfs", 0755) || init_mount("none", "/bench_vfs", "ramfs", 0, nullptr) ||
	    init_mkdir("/bench_vfs/d", 0755)) {
		pr_info("bench_vfs: no ramfs to measure on\n");
		return;
	}
	struct file *f = filp_open("/bench_vfs/d/f", O_CREAT | O_WRONLY, 0644);
	if (!IS_ERR(f))
		fput(f);
	task_work_run();
	struct mm_struct *mm = mm_alloc();
	if (mm) {
		struct bench_job j = {mm, false, false, false};
		if (!IS_ERR(kthread_run(bench_thread, &j, "bench-vfs")))
			while (!READ_ONCE(j.done))
				schedule();
		mmput(mm);
	}
	init_unlink("/bench_vfs/d/f");
	init_rmdir("/bench_vfs/d");
	init_umount("/bench_vfs", UMF_DETACH);
	init_rmdir("/bench_vfs");
}
