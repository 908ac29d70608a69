// /proc on the machine: a private proc mount read through the VFS by a
// process with its own address space (its own stat, status and statm, and
// the system files), and a sysctl written and read back.
#include <arch/mmu_context.h>
#include <orvek/completion.h>
#include <orvek/delay.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/resource.h>
#include <orvek/mount.h>
#include <orvek/path.h>
#include <orvek/proc_fs.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <orvek/utsname.h>
#include <uapi/orvek/mman.h>

namespace {

// A private instance of proc, as the command-line sysctl code uses.
struct proc_mount {
	struct vfsmount *mnt = nullptr;
	proc_mount()
	{
		struct file_system_type *type = get_fs_type("proc");
		if (type) {
			mnt = kern_mount(type);
			put_filesystem(type);
			if (IS_ERR(mnt))
				mnt = nullptr;
		}
	}
	~proc_mount()
	{
		if (mnt)
			kern_unmount(mnt);
	}
	struct file *open(const char *name, int flags)
	{
		struct path root = {.mnt = mnt, .dentry = mnt->mnt_root};
		return file_open_root(&root, name, flags, 0);
	}
};

// Drops a file and finishes its release before returning, so that no
// release of a test's file is left pending past the test's own mount.
void close_now(struct file *f)
{
	fput(f);
	if (!(current->flags & PF_KTHREAD))
		task_work_run();
	flush_delayed_fput();
}

// Reads the whole file into buf (NUL-terminated) through a user buffer
// of the calling process; the length, or a negative errno.
long read_all(struct file *f, unsigned long ubuf, char *buf, size_t size)
{
	size_t got = 0;
	loff_t pos = 0;

	while (got + 1 < size) {
		size_t want = min_t(size_t, size - 1 - got, 512);
		ssize_t n = vfs_read(f, (char __user *)ubuf, want, &pos);
		if (n < 0)
			return n;
		if (n == 0)
			break;
		if (copy_from_user(buf + got, (const void __user *)ubuf, (size_t)n))
			return -EFAULT;
		got += (size_t)n;
	}
	buf[got] = '\0';
	return (long)got;
}

long read_proc_file(struct proc_mount &pm, const char *name, unsigned long ubuf, char *buf, size_t size)
{
	struct file *f = pm.open(name, O_RDONLY);
	if (IS_ERR(f))
		return PTR_ERR(f);
	long r = read_all(f, ubuf, buf, size);
	close_now(f);
	return r;
}

// Makes mm the task's own address space, as a program load does.
void adopt_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;

	task_lock(tsk);
	local_irq_disable();
	struct mm_struct *lazy = tsk->active_mm;
	tsk->mm = mm;
	tsk->active_mm = mm;
	switch_mm_irqs_off(lazy, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);
	if (lazy)
		mmdrop(lazy);
}

struct child_ctx {
	struct ktest *t;
	void (*body)(struct ktest *t, unsigned long ubuf);
};

// A process child with an address space and two pages of user memory.
int proc_child(void *arg)
{
	struct child_ctx *c = (struct child_ctx *)arg;
	struct ktest *t = c->t;
	struct mm_struct *mm = mm_alloc();

	KT_EXPECT(mm != nullptr);
	if (mm) {
		struct rlimit stack = {8UL << 20, RLIM_INFINITY};

		adopt_mm(mm);
		mmap_write_lock(mm);
		arch_pick_mmap_layout(mm, &stack);
		mmap_write_unlock(mm);
		unsigned long ubuf = ksys_mmap_pgoff(0, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE,
						     MAP_PRIVATE | MAP_ANONYMOUS, (unsigned long)-1, 0);
		if (IS_ERR_VALUE(ubuf))
			ktest_fail(t, __FILE__, __LINE__, "mmap: %ld", (long)ubuf);
		if (!IS_ERR_VALUE(ubuf))
			c->body(t, ubuf);
	}
	do_exit(0);
}

void run_in_child(struct ktest *t, void (*body)(struct ktest *, unsigned long))
{
	struct child_ctx c = {t, body};
	struct kernel_clone_args args = {};
	int status = 0;

	args.flags = CLONE_UNTRACED;
	args.exit_signal = SIGCHLD;
	args.fn = proc_child;
	args.fn_arg = &c;
	struct task_struct *p = copy_process(nullptr, 0, -1, &args);
	KT_EXPECT(!IS_ERR(p));
	if (IS_ERR(p))
		return;
	pid_t pid = p->pid;
	wake_up_new_task(p);
	KT_EXPECT_EQ(kernel_wait(pid, &status), pid);
}

char page_buf[32768];

void self_files_body(struct ktest *t, unsigned long ubuf)
{
	struct proc_mount pm;
	char want[64];

	KT_EXPECT(pm.mnt != nullptr);
	if (!pm.mnt)
		return;

	// stat: pid, the name in parentheses, the state letter of a runner.
	KT_EXPECT(read_proc_file(pm, "self/stat", ubuf, page_buf, sizeof(page_buf)) > 0);
	snprintf(want, sizeof(want), "%d (%s) R ", current->pid, current->comm);
	KT_EXPECT(strncmp(page_buf, want, strlen(want)) == 0);
	// 52 fields: 51 separators, the name holds no space here.
	int spaces = 0;
	for (const char *c = page_buf; *c; c++)
		spaces += *c == ' ';
	KT_EXPECT_EQ(spaces, 51);
	KT_EXPECT(page_buf[strlen(page_buf) - 1] == '\n');

	// status: the labelled lines in their order, with the address space.
	KT_EXPECT(read_proc_file(pm, "self/status", ubuf, page_buf, sizeof(page_buf)) > 0);
	snprintf(want, sizeof(want), "\nPid:\t%d\n", current->pid);
	KT_EXPECT(strstr(page_buf, want) != nullptr);
	KT_EXPECT(strncmp(page_buf, "Name:\t", 6) == 0);
	const char *state = strstr(page_buf, "State:\tR (running)\n");
	const char *vmsize = strstr(page_buf, "VmSize:\t       8 kB\n");
	const char *threads = strstr(page_buf, "Threads:\t1\n");
	KT_EXPECT(state && vmsize && threads && state < vmsize && vmsize < threads);
	KT_EXPECT(strstr(page_buf, "SigBlk:\t0000000000000000\n") != nullptr);

	// statm: seven numbers, the size in pages first.
	KT_EXPECT(read_proc_file(pm, "self/statm", ubuf, page_buf, sizeof(page_buf)) > 0);
	KT_EXPECT(strncmp(page_buf, "2 ", 2) == 0);

	// The thread-self link leads to the same task.
	KT_EXPECT(read_proc_file(pm, "thread-self/stat", ubuf, page_buf, sizeof(page_buf)) > 0);
	snprintf(want, sizeof(want), "%d (", current->pid);
	KT_EXPECT(strncmp(page_buf, want, strlen(want)) == 0);

	// The mount table of the process's namespace: the root file system
	// first, as a fstab line; /proc/mounts leads to the same text.
	KT_EXPECT(read_proc_file(pm, "mounts", ubuf, page_buf, sizeof(page_buf)) > 0);
	KT_EXPECT(strncmp(page_buf, "rootfs / rootfs rw", 18) == 0);
	KT_EXPECT(strstr(page_buf, " 0 0\n") != nullptr);
	KT_EXPECT(read_proc_file(pm, "self/mountinfo", ubuf, page_buf, sizeof(page_buf)) > 0);
	KT_EXPECT(strstr(page_buf, " / / rw") != nullptr && strstr(page_buf, " - rootfs rootfs rw") != nullptr);

	// OOM adjustments: blanks around the number are stripped, values out
	// of range refused, the legacy file converts both ways.
	static const struct {
		const char *file, *text;
		long result;
		const char *score_adj;
	} oom[] = {
		{"self/oom_score_adj", "  5\n", 4, "5\n"},
		{"self/oom_score_adj", "1001", -EINVAL, "5\n"},
		{"self/oom_adj", "-17", 3, "-1000\n"},
		{"self/oom_adj", "16", -EINVAL, "-1000\n"},
		{"self/oom_adj", "15", 2, "1000\n"},
		{"self/oom_score_adj", "0", 1, "0\n"},
	};
	for (const auto &row : oom) {
		struct file *w = pm.open(row.file, O_WRONLY);
		KT_EXPECT(!IS_ERR(w));
		if (IS_ERR(w))
			continue;
		loff_t pos = 0;
		KT_EXPECT(copy_to_user((void __user *)ubuf, row.text, strlen(row.text)) == 0);
		long got = vfs_write(w, (const char __user *)ubuf, strlen(row.text), &pos);
		if (got != row.result)
			ktest_fail(t, __FILE__, __LINE__, "%s <- \"%s\": %ld != %ld", row.file, row.text, got, row.result);
		close_now(w);
		KT_EXPECT(read_proc_file(pm, "self/oom_score_adj", ubuf, page_buf, sizeof(page_buf)) > 0);
		KT_EXPECT_STREQ(page_buf, row.score_adj);
	}
	KT_EXPECT(read_proc_file(pm, "self/coredump_filter", ubuf, page_buf, sizeof(page_buf)) == 9);

	// Trace-checked files of the reader's own process, and the address-
	// space files of a process that never ran a program: the auxiliary
	// vector is its terminating pair, the environment is empty.
	KT_EXPECT(read_proc_file(pm, "self/personality", ubuf, page_buf, sizeof(page_buf)) == 9);
	KT_EXPECT_STREQ(page_buf, "00000000\n");
	KT_EXPECT(read_proc_file(pm, "self/wchan", ubuf, page_buf, sizeof(page_buf)) == 1);
	KT_EXPECT(read_proc_file(pm, "self/io", ubuf, page_buf, sizeof(page_buf)) > 0);
	KT_EXPECT(strncmp(page_buf, "rchar: ", 7) == 0 && strstr(page_buf, "\ncancelled_write_bytes: 0\n"));
	KT_EXPECT_EQ(read_proc_file(pm, "self/auxv", ubuf, page_buf, sizeof(page_buf)), 16);
	KT_EXPECT_EQ(read_proc_file(pm, "self/environ", ubuf, page_buf, sizeof(page_buf)), 0);

	// A number that is no process, and names that are no numbers.
	struct file *f = pm.open("999999/stat", O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR(f), -ENOENT);
	f = pm.open("0123/stat", O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR(f), -ENOENT);
}

} // namespace

// /proc/self/stat, status and statm of a process reading its own files.
KTEST(proc, self_stat_status_statm)
{
	run_in_child(t, self_files_body);
}

namespace {

void meminfo_body(struct ktest *t, unsigned long ubuf)
{
	struct proc_mount pm;

	KT_EXPECT(pm.mnt != nullptr);
	if (!pm.mnt)
		return;
	KT_EXPECT(read_proc_file(pm, "meminfo", ubuf, page_buf, sizeof(page_buf)) > 0);
	unsigned long kb = totalram_pages() << (PAGE_SHIFT - 10);
	char want[64];
	snprintf(want, sizeof(want), "MemTotal:       %8lu kB\nMemFree:        ", kb);
	KT_EXPECT(strncmp(page_buf, want, strlen(want)) == 0);
	KT_EXPECT(strstr(page_buf, "\nVmallocTotal:   34359738367 kB\n") != nullptr);
	KT_EXPECT(strstr(page_buf, "\nCmaFree:        ") != nullptr);

	// The load line has three averages, the runnable/total counts and
	// the last pid; uptime has two numbers with two decimals.
	KT_EXPECT(read_proc_file(pm, "loadavg", ubuf, page_buf, sizeof(page_buf)) > 0);
	KT_EXPECT(page_buf[1] == '.' && page_buf[4] == ' ');
	KT_EXPECT(strchr(page_buf, '/') != nullptr);
	KT_EXPECT(read_proc_file(pm, "uptime", ubuf, page_buf, sizeof(page_buf)) > 0);
	KT_EXPECT(strchr(page_buf, ' ') != nullptr && page_buf[strlen(page_buf) - 1] == '\n');
	KT_EXPECT(read_proc_file(pm, "stat", ubuf, page_buf, sizeof(page_buf)) > 0);
	KT_EXPECT(strncmp(page_buf, "cpu  ", 5) == 0);

	KT_EXPECT(strstr(page_buf, "\nintr ") && strstr(page_buf, "\nctxt ") && strstr(page_buf, "\nsoftirq "));

	// The serial driver registered its file below /proc/tty/driver.
	KT_EXPECT(read_proc_file(pm, "tty/driver/serial", ubuf, page_buf, sizeof(page_buf)) > 0);
	KT_EXPECT(strncmp(page_buf, "serinfo:", 8) == 0);
}

} // namespace

// System files: meminfo's labels and units, loadavg, uptime and stat.
KTEST(proc, meminfo_and_system_files)
{
	run_in_child(t, meminfo_body);
}

// A sysctl file written and read back through /proc/sys.
KTEST(proc, sysctl_hostname_write_read)
{
	struct proc_mount pm;
	char saved[__NEW_UTS_LEN + 1];
	char back[80];
	loff_t pos = 0;

	KT_EXPECT(pm.mnt != nullptr);
	if (!pm.mnt)
		return;
	strscpy(saved, init_utsname()->nodename, sizeof(saved));

	struct file *f = pm.open("sys/kernel/hostname", O_WRONLY);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	KT_EXPECT_EQ(kernel_write(f, "ktest-host\n", 11, &pos), 11);
	close_now(f);
	KT_EXPECT_STREQ(init_utsname()->nodename, "ktest-host");

	f = pm.open("sys/kernel/hostname", O_RDONLY);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		pos = 0;
		ssize_t n = kernel_read(f, back, sizeof(back) - 1, &pos);
		KT_EXPECT_EQ(n, 11);
		back[n > 0 ? n : 0] = '\0';
		KT_EXPECT_STREQ(back, "ktest-host\n");
		close_now(f);
	}

	// A read-only entry refuses the open for writing; a missing one is
	// not found.
	f = pm.open("sys/kernel/ostype", O_WRONLY);
	KT_EXPECT_EQ(PTR_ERR(f), -EACCES);
	f = pm.open("sys/kernel/nosuch", O_WRONLY);
	KT_EXPECT_EQ(PTR_ERR(f), -ENOENT);

	f = pm.open("sys/kernel/hostname", O_WRONLY);
	if (!IS_ERR(f)) {
		pos = 0;
		KT_EXPECT_EQ(kernel_write(f, saved, strlen(saved), &pos), (long)strlen(saved));
		close_now(f);
	}
}

namespace {

inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi)::"memory");
	return ((u64)hi << 32) | lo;
}

// Reads /proc/self/stat from its start again and again through the
// child's user buffer; each read builds the whole line anew.
void bench_self_stat_body(struct ktest *, unsigned long ubuf)
{
	constexpr int kReads = 500;
	struct proc_mount pm;

	if (!pm.mnt)
		return;
	struct file *f = pm.open("self/stat", O_RDONLY);
	if (IS_ERR(f))
		return;
	u64 start = rdtsc_ordered();
	for (int i = 0; i < kReads; i++) {
		loff_t pos = 0;

		if (vfs_read(f, (char __user *)ubuf, 1024, &pos) <= 0)
			break;
	}
	u64 end = rdtsc_ordered();
	pr_info("bench_proc: %llu instructions per read of /proc/self/stat\n",
		(unsigned long long)((end - start) / kReads));
	close_now(f);
}

} // namespace

// Under "-icount shift=0 -smp 1" (bench/proc) the figure is guest
// instructions per read. It prints and never fails.
KTEST(bench_proc_stat, self_stat_read)
{
	run_in_child(t, bench_self_stat_body);
}
