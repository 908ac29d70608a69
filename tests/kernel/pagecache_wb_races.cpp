// Races between the shrinking of a tmpfs file and its readers: a file cut
// and regrown in a loop while other CPUs read the cut range through
// read(2) and through a shared mapping, and a fault into a range being
// punched, which must wait and then find the hole.
//
// The suite runs in the boot CPU's idle task, which cannot sleep: the
// workers are kernel threads, and the suite lets them run by calling
// schedule() until they are done. The boot test pagecache_wb_races_smp4
// runs it on four CPUs, where the workers really run at the same time.
#include <arch/processor.h>
#include <arch/uaccess.h>
#include <orvek/atomic.h>
#include <orvek/cpumask.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/task.h>
#include <orvek/shmem_fs.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <orvek/wait.h>
#include <uapi/orvek/falloc.h>

namespace {

constexpr loff_t PG = PAGE_SIZE;
constexpr loff_t CUT = 5000;
constexpr loff_t FULL = 3 * PG; // 12288
constexpr size_t TAIL = (size_t)(FULL - CUT);

ssize_t fill(struct file *f, loff_t pos, unsigned char c, size_t len)
{
	static unsigned char buf[4 * PAGE_SIZE];

	memset(buf, c, len);
	return kernel_write(f, buf, len, &pos);
}

int set_size(struct file *f, loff_t size)
{
	struct iattr attr = {};
	struct dentry *dentry = f->f_path.dentry;
	int ret;

	attr.ia_valid = IA_SIZE;
	attr.ia_size = size;
	inode_lock(dentry->d_inode);
	ret = notify_change(dentry, &attr, nullptr);
	inode_unlock(dentry->d_inode);
	return ret;
}

// Drops the file and runs its release now rather than as task work.
void release(struct file *f)
{
	fput(f);
	task_work_run();
	flush_delayed_fput();
}

void use_fresh_layout(struct mm_struct *mm)
{
	struct rlimit stack = {8UL << 20, RLIM_INFINITY};

	kthread_use_mm(mm);
	mmap_write_lock(mm);
	arch_pick_mmap_layout(mm, &stack);
	mmap_write_unlock(mm);
}

bool all_zero(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i])
			return false;
	return true;
}

void wait_for(atomic_t *left)
{
	for (long i = 0; i < 100L * 1000 * 1000 && atomic_read(left); i++)
		schedule();
}

bool start_on(int (*fn)(void *), void *data, const char *name, int cpu)
{
	struct task_struct *task = kthread_create(fn, data, "%s", name);

	if (IS_ERR(task))
		return false;
	kthread_bind(task, (unsigned int)cpu % num_online_cpus());
	wake_up_process(task);
	return true;
}

struct cut_race {
	struct file *file;
	struct mm_struct *mm;
	atomic_t go, cut, stop, left;
	atomic_long_t read_checks, read_bad, map_checks, map_bad;
	int cut_errors;
};

constexpr int MIN_ROUNDS = 200;
constexpr long MIN_CHECKS = 50;
constexpr int MAX_ROUNDS = 200000;

int cutter(void *data)
{
	struct cut_race *r = (struct cut_race *)data;

	while (!atomic_read(&r->go))
		cpu_relax();
	for (int i = 0; i < MAX_ROUNDS; i++) {
		if (set_size(r->file, CUT) || set_size(r->file, FULL))
			r->cut_errors++;
		atomic_set(&r->cut, 1);
		if (i >= MIN_ROUNDS && atomic_long_read(&r->read_checks) >= MIN_CHECKS &&
		    atomic_long_read(&r->map_checks) >= MIN_CHECKS)
			break;
		// On one CPU the readers get their turns here.
		if (i % 8 == 7)
			yield();
	}
	atomic_set(&r->stop, 1);
	atomic_dec(&r->left);
	return 0;
}

int tail_reader(void *data)
{
	struct cut_race *r = (struct cut_race *)data;
	static unsigned char buf[TAIL];

	while (!atomic_read(&r->go))
		cpu_relax();
	while (!atomic_read(&r->stop)) {
		if (atomic_read(&r->cut)) {
			loff_t pos = CUT;
			ssize_t n = kernel_read(r->file, buf, TAIL, &pos);

			if (n < 0 || !all_zero(buf, (size_t)n))
				atomic_long_inc(&r->read_bad);
			atomic_long_inc(&r->read_checks);
		}
		yield();
	}
	atomic_dec(&r->left);
	return 0;
}

int tail_mapper(void *data)
{
	struct cut_race *r = (struct cut_race *)data;
	static unsigned char buf[TAIL];

	use_fresh_layout(r->mm);
	long addr = (long)vm_mmap_pgoff(r->file, 0, (unsigned long)FULL, PROT_READ, MAP_SHARED, 0);
	while (!atomic_read(&r->go))
		cpu_relax();
	while (addr > 0 && !atomic_read(&r->stop)) {
		if (atomic_read(&r->cut)) {
			// Past the end while the file is short the copy stops
			// early: only what it copied is checked.
			unsigned long left = copy_from_user(buf, (const void __user *)(addr + CUT), TAIL);

			if (!all_zero(buf, TAIL - left))
				atomic_long_inc(&r->map_bad);
			atomic_long_inc(&r->map_checks);
		}
		yield();
	}
	if (addr > 0)
		vm_munmap((unsigned long)addr, (size_t)FULL);
	else
		atomic_long_inc(&r->map_bad);
	kthread_unuse_mm(r->mm);
	atomic_dec(&r->left);
	return 0;
}

bool reads_as(struct file *f, loff_t from, loff_t to, unsigned char c)
{
	static unsigned char buf[FULL];
	loff_t pos = from;
	size_t n = (size_t)(to - from);

	if (kernel_read(f, buf, n, &pos) != (ssize_t)n)
		return false;
	for (size_t i = 0; i < n; i++)
		if (buf[i] != c)
			return false;
	return true;
}

} // namespace

// Once cut to 5000 bytes, bytes 5000-12287 read as zero for ever after,
// however the cuts and regrowths interleave with the readers.
KTEST(pagecache_wb_races, cut_and_regrow_reads_zero)
{
	static struct cut_race r;
	struct file *f = shmem_file_setup("cut-race", 0, VM_NORESERVE);

	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	KT_EXPECT_EQ(fill(f, 0, 0xAA, (size_t)FULL), FULL);
	memset(&r, 0, sizeof(r));
	r.file = f;
	r.mm = mm_alloc();
	KT_EXPECT(r.mm);
	if (!r.mm) {
		release(f);
		return;
	}
	atomic_set(&r.left, 3);
	if (!start_on(cutter, &r, "cut-race/cut", 1))
		atomic_dec(&r.left);
	if (!start_on(tail_reader, &r, "cut-race/read", 2))
		atomic_dec(&r.left);
	if (!start_on(tail_mapper, &r, "cut-race/map", 3))
		atomic_dec(&r.left);
	atomic_set(&r.go, 1);
	wait_for(&r.left);
	KT_EXPECT_EQ(atomic_read(&r.left), 0);

	KT_EXPECT_EQ(r.cut_errors, 0);
	KT_EXPECT(atomic_long_read(&r.read_checks) > 0);
	KT_EXPECT(atomic_long_read(&r.map_checks) > 0);
	KT_EXPECT_EQ(atomic_long_read(&r.read_bad), 0);
	KT_EXPECT_EQ(atomic_long_read(&r.map_bad), 0);
	KT_EXPECT_EQ(f->f_inode->i_size, FULL);
	KT_EXPECT(reads_as(f, 0, CUT, 0xAA));
	KT_EXPECT(reads_as(f, CUT, FULL, 0));
	mmput(r.mm);
	release(f);
}

namespace {

struct punch_fault {
	struct ktest *t;
	struct file *file;
	struct mm_struct *mm;
	struct task_struct *task;
	atomic_t mapped, faulted, left;
	int err;
	unsigned char seen;
};

int page_faulter(void *data)
{
	struct punch_fault *p = (struct punch_fault *)data;

	use_fresh_layout(p->mm);
	long addr = (long)vm_mmap_pgoff(p->file, 0, (unsigned long)(4 * PG), PROT_READ, MAP_SHARED, 0);
	atomic_set(&p->mapped, 1);
	while (atomic_read(&p->mapped) == 1)
		schedule();
	if (addr > 0) {
		p->err = get_user(p->seen, (unsigned char __user *)(addr + 2 * PG + 7));
		vm_munmap((unsigned long)addr, (size_t)(4 * PG));
	} else {
		p->err = (int)addr;
	}
	atomic_set(&p->faulted, 1);
	kthread_unuse_mm(p->mm);
	atomic_dec(&p->left);
	return 0;
}

} // namespace

// A fault into a range whose punch is under way sleeps until the punch
// has ended, then maps the hole, not the old data.
KTEST(pagecache_wb_races, fault_waits_for_punch)
{
	static struct punch_fault p;
	struct file *f = shmem_file_setup("punch-fault", 0, VM_NORESERVE);

	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	struct inode *inode = f->f_inode;
	KT_EXPECT_EQ(fill(f, 0, 0xAA, 4 * PAGE_SIZE), 4 * PG);
	memset(&p, 0, sizeof(p));
	p.t = t;
	p.file = f;
	p.mm = mm_alloc();
	KT_EXPECT(p.mm);
	if (!p.mm) {
		release(f);
		return;
	}
	atomic_set(&p.left, 1);
	p.task = kthread_run(page_faulter, &p, "punch-fault");
	KT_EXPECT(!IS_ERR(p.task));
	if (IS_ERR(p.task)) {
		mmput(p.mm);
		release(f);
		return;
	}
	get_task_struct(p.task);
	for (long i = 0; i < 100L * 1000 * 1000 && !atomic_read(&p.mapped); i++)
		schedule();

	// A punch of pages 1 and 2, held open half-way: its record is
	// published and the pages are gone, but it has not ended yet. A
	// fault that did not wait would bring page 2 back behind it.
	struct wait_queue_head waitq;
	struct shmem_falloc punch = {};
	init_waitqueue_head(&waitq);
	punch.waitq = &waitq;
	punch.start = 1;
	punch.next = 3;
	inode_lock(inode);
	spin_lock(&inode->i_lock);
	inode->i_private = &punch;
	spin_unlock(&inode->i_lock);
	unmap_mapping_range(inode->i_mapping, PG, 2 * PG, 0);
	shmem_truncate_range(inode, PG, 3 * PG - 1);

	atomic_set(&p.mapped, 2);
	for (long i = 0; i < 100L * 1000 * 1000 && READ_ONCE(p.task->__state) != TASK_UNINTERRUPTIBLE &&
			 !atomic_read(&p.faulted);
	     i++)
		schedule();
	for (int i = 0; i < 1000; i++)
		schedule();
	KT_EXPECT(!atomic_read(&p.faulted));
	KT_EXPECT_EQ(READ_ONCE(p.task->__state), TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(inode->i_mapping->nrpages, 2);

	// The punch's end: the record goes and the waiters are woken.
	spin_lock(&inode->i_lock);
	inode->i_private = nullptr;
	wake_up_all(&waitq);
	spin_unlock(&inode->i_lock);
	inode_unlock(inode);

	wait_for(&p.left);
	KT_EXPECT_EQ(atomic_read(&p.left), 0);
	KT_EXPECT_EQ(p.err, 0);
	KT_EXPECT_EQ(p.seen, 0);
	KT_EXPECT(reads_as(f, 0, PG, 0xAA));
	KT_EXPECT(reads_as(f, PG, 3 * PG, 0));
	KT_EXPECT(reads_as(f, 3 * PG, 4 * PG, 0xAA));
	put_task_struct(p.task);
	mmput(p.mm);
	release(f);
}
