// tmpfs: reads, writes and truncation of shmem files, the block and inode
// limits, fallocate with its undo, hole punching, seeking for data and
// holes, the root directory, remount refusals, mappings, and writers
// racing at the size limit.
//
// Files are the kernel's unnamed shmem files, on the internal mount or
// on a small tmpfs mounted for the case.
#include <arch/processor.h>
#include <arch/uaccess.h>
#include <orvek/atomic.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_struct.h>
#include <orvek/init_syscalls.h>
#include <orvek/path.h>
#include <orvek/cpumask.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/mount.h>
#include <orvek/pagemap.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/shmem_fs.h>
#include <orvek/slab.h>
#include <orvek/statfs.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/falloc.h>

namespace {

constexpr loff_t PG = PAGE_SIZE;

struct vfsmount *mount_tmpfs(const char *options)
{
	struct file_system_type *type = get_fs_type("tmpfs");

	if (!type)
		return (struct vfsmount *)ERR_PTR(-ENODEV);
	char *data = options ? kstrdup(options, GFP_KERNEL) : nullptr;
	struct vfsmount *mnt = vfs_kern_mount(type, 0, "tmpfs", data);
	kfree(data);
	put_filesystem(type);
	return mnt;
}

// A mount made here is not internal: its last reference leaves its
// release to task work, which this thread runs at once.
void unmount(struct vfsmount *mnt)
{
	kern_unmount(mnt);
	task_work_run();
}

struct file *new_file(struct vfsmount *mnt, loff_t size = 0)
{
	return mnt ? shmem_file_setup_with_mnt(mnt, "shmem-test", size, VM_NORESERVE)
		   : shmem_file_setup("shmem-test", size, VM_NORESERVE);
}

// Drops the file and runs its release now: the suite's thread is not a
// kernel thread, so the release waits as task work otherwise.
void release(struct file *f)
{
	fput(f);
	task_work_run();
	flush_delayed_fput();
}

struct inode *inode_of(struct file *f)
{
	return f->f_inode;
}

ssize_t fill(struct file *f, loff_t pos, unsigned char c, size_t len)
{
	static unsigned char buf[8 * PAGE_SIZE];

	memset(buf, c, len);
	return kernel_write(f, buf, len, &pos);
}

// Bytes [from, to) of the file read back all equal c.
bool reads_as(struct file *f, loff_t from, loff_t to, unsigned char c)
{
	static unsigned char buf[PAGE_SIZE];

	while (from < to) {
		size_t n = (size_t)min_t(loff_t, to - from, (loff_t)sizeof(buf));
		loff_t pos = from;

		if (kernel_read(f, buf, n, &pos) != (ssize_t)n)
			return false;
		for (size_t i = 0; i < n; i++)
			if (buf[i] != c)
				return false;
		from += (loff_t)n;
	}
	return true;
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

struct kstatfs statfs_of(struct vfsmount *mnt)
{
	struct kstatfs st = {};

	statfs_by_dentry(mnt->mnt_root, &st);
	return st;
}

} // namespace

KTEST(shmem, reads_writes_and_holes)
{
	struct file *f = new_file(nullptr, 3 * PG);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	struct inode *inode = inode_of(f);

	// An unlinked regular file of the given size that reads as zeroes
	// and allocates nothing for it.
	KT_EXPECT_EQ(inode->i_nlink, 0);
	KT_EXPECT_EQ(inode->i_mode & 07777, 0777);
	KT_EXPECT(reads_as(f, 0, 3 * PG, 0));
	KT_EXPECT_EQ(inode->i_mapping->nrpages, 0);

	// A 10-byte write at 100 of a new page leaves the rest of it zero.
	KT_EXPECT_EQ(fill(f, PG + 100, 0x5a, 10), 10);
	KT_EXPECT(reads_as(f, PG, PG + 100, 0));
	KT_EXPECT(reads_as(f, PG + 100, PG + 110, 0x5a));
	KT_EXPECT(reads_as(f, PG + 110, 2 * PG, 0));
	KT_EXPECT_EQ(inode->i_mapping->nrpages, 1);
	KT_EXPECT_EQ(inode->i_blocks, 8);

	// Reads stop at the size, also inside the last page.
	static char buf[64];
	loff_t pos = 3 * PG;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), 0);
	KT_EXPECT_EQ(set_size(f, 2 * PG + 10), 0);
	pos = 2 * PG;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), 10);
	release(f);
}

KTEST(shmem, truncation_table)
{
	// A file of 3 pages of 0xAA cut to size, then grown back: what the
	// cut removed reads as zero.
	static const struct {
		loff_t size;
		unsigned long pages; // left in the cache
	} cases[] = {
		{5000, 2}, {4096, 1}, {0, 0}, {3 * PG, 3}, {3 * PG - 1, 3}, {1, 1},
	};

	for (const auto &c : cases) {
		struct file *f = new_file(nullptr);
		KT_EXPECT(!IS_ERR(f));
		if (IS_ERR(f))
			return;
		KT_EXPECT_EQ(fill(f, 0, 0xaa, 3 * PG), 3 * PG);
		KT_EXPECT_EQ(set_size(f, c.size), 0);
		KT_EXPECT_EQ(inode_of(f)->i_size, c.size);
		KT_EXPECT_EQ(inode_of(f)->i_mapping->nrpages, c.pages);
		KT_EXPECT_EQ(inode_of(f)->i_blocks, (blkcnt_t)(8 * c.pages));
		KT_EXPECT_EQ(set_size(f, 3 * PG), 0);
		KT_EXPECT(reads_as(f, 0, c.size, 0xaa));
		KT_EXPECT(reads_as(f, c.size, 3 * PG, 0));
		release(f);
	}
}

KTEST(shmem, limits_and_statfs)
{
	// 4 pages and 3 inodes: the root takes one.
	struct vfsmount *mnt = mount_tmpfs("size=16k,nr_inodes=3");
	KT_EXPECT(!IS_ERR(mnt));
	if (IS_ERR(mnt))
		return;
	struct inode *root = mnt->mnt_root->d_inode;
	KT_EXPECT_EQ(root->i_mode, S_IFDIR | 01777);
	KT_EXPECT_EQ(root->i_size, 40);
	KT_EXPECT_EQ(root->i_nlink, 2);

	struct kstatfs st = statfs_of(mnt);
	KT_EXPECT_EQ(st.f_type, TMPFS_MAGIC);
	KT_EXPECT_EQ(st.f_blocks, 4);
	KT_EXPECT_EQ(st.f_bfree, 4);
	KT_EXPECT_EQ(st.f_files, 3);
	KT_EXPECT_EQ(st.f_ffree, 2);

	struct file *a = new_file(mnt), *b = new_file(mnt);
	KT_EXPECT(!IS_ERR(a) && !IS_ERR(b));
	struct file *c = new_file(mnt);
	KT_EXPECT_EQ(PTR_ERR(c), -ENOSPC);
	if (IS_ERR(a) || IS_ERR(b))
		goto out;

	// A write past the limit stops at it; the next one fails.
	KT_EXPECT_EQ(fill(a, 0, 1, 5 * PAGE_SIZE), 4 * PG);
	KT_EXPECT_EQ(fill(b, 0, 1, 1), -ENOSPC);
	st = statfs_of(mnt);
	KT_EXPECT_EQ(st.f_bfree, 0);
	KT_EXPECT_EQ(st.f_ffree, 0);

	// Freed pages and inodes come back.
	KT_EXPECT_EQ(set_size(a, PG), 0);
	KT_EXPECT_EQ(statfs_of(mnt).f_bfree, 3);
	release(b);
	b = nullptr;
	KT_EXPECT_EQ(statfs_of(mnt).f_ffree, 1);
out:
	if (!IS_ERR_OR_NULL(a))
		release(a);
	if (!IS_ERR_OR_NULL(b))
		release(b);
	unmount(mnt);
}

KTEST(shmem, fallocate_and_punch)
{
	struct vfsmount *mnt = mount_tmpfs("size=20k");
	KT_EXPECT(!IS_ERR(mnt));
	if (IS_ERR(mnt))
		return;
	struct file *f = new_file(mnt);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f)) {
		unmount(mnt);
		return;
	}
	struct inode *inode = inode_of(f);
	long (*falloc)(struct file *, int, loff_t, loff_t) = f->f_op->fallocate;

	// Larger than the whole limit: refused at once, nothing reserved.
	KT_EXPECT_EQ(falloc(f, 0, 0, 10 * PG), -ENOSPC);
	KT_EXPECT_EQ(inode->i_mapping->nrpages, 0);
	KT_EXPECT_EQ(inode->i_size, 0);
	KT_EXPECT_EQ(falloc(f, 0x8, 0, PG), -EOPNOTSUPP);

	// Two written pages, then a reservation over them and beyond that
	// runs out midway: only what it reserved goes.
	KT_EXPECT_EQ(fill(f, 0, 0x11, 2 * PAGE_SIZE), 2 * PG);
	KT_EXPECT_EQ(set_size(f, 2 * PG), 0);
	struct file *g = new_file(mnt);
	KT_EXPECT(!IS_ERR(g));
	if (!IS_ERR(g)) {
		KT_EXPECT_EQ(fill(g, 0, 0x22, 2 * PAGE_SIZE), 2 * PG);
		KT_EXPECT_EQ(falloc(f, 0, 0, 5 * PG), -ENOSPC);
		KT_EXPECT_EQ(inode->i_mapping->nrpages, 2);
		KT_EXPECT_EQ(inode->i_size, 2 * PG);
		KT_EXPECT(reads_as(f, 0, 2 * PG, 0x11));
		KT_EXPECT_EQ(statfs_of(mnt).f_bfree, 1);
		release(g);
	}

	// Reserved pages read as a hole and seek as one.
	KT_EXPECT_EQ(falloc(f, FA_KEEP_SIZE, 2 * PG, 2 * PG), 0);
	KT_EXPECT_EQ(inode->i_size, 2 * PG);
	KT_EXPECT_EQ(inode->i_mapping->nrpages, 4);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_HOLE), 2 * PG);
	KT_EXPECT_EQ(vfs_llseek(f, 2 * PG, SEEK_DATA), -ENXIO);
	// Setting the size it has drops the reservation beyond it.
	KT_EXPECT_EQ(set_size(f, 2 * PG), 0);
	KT_EXPECT_EQ(inode->i_mapping->nrpages, 2);

	// A punch inside one page zeroes just those bytes; one over a
	// whole page removes it. The size never changes.
	KT_EXPECT_EQ(falloc(f, FA_PUNCH_HOLE | FA_KEEP_SIZE, 100, 101), 0);
	KT_EXPECT(reads_as(f, 0, 100, 0x11));
	KT_EXPECT(reads_as(f, 100, 201, 0));
	KT_EXPECT(reads_as(f, 201, PG, 0x11));
	KT_EXPECT_EQ(falloc(f, FA_PUNCH_HOLE | FA_KEEP_SIZE, PG, PG), 0);
	KT_EXPECT_EQ(inode->i_mapping->nrpages, 1);
	KT_EXPECT_EQ(inode->i_size, 2 * PG);
	KT_EXPECT(reads_as(f, PG, 2 * PG, 0));

	// Data at page 0 and page 3, holes between and after.
	KT_EXPECT_EQ(fill(f, 3 * PG, 0x33, 10), 10);
	static const struct {
		loff_t from;
		int whence;
		loff_t want;
	} seeks[] = {
		{0, SEEK_DATA, 0}, {0, SEEK_HOLE, PG}, {PG, SEEK_DATA, 3 * PG},
		{3 * PG, SEEK_HOLE, 3 * PG + 10}, {3 * PG + 10, SEEK_DATA, -ENXIO}, {-1, SEEK_DATA, -ENXIO},
	};
	for (const auto &s : seeks)
		KT_EXPECT_EQ(vfs_llseek(f, s.from, s.whence), s.want);
	release(f);
	unmount(mnt);
}

KTEST(shmem, remount_refusals)
{
	static const struct {
		const char *mount, *remount;
		int want;
		unsigned long blocks_after;
	} cases[] = {
		{"size=0", "size=8k", -EINVAL, 0},	      // cannot limit an unlimited mount
		{"size=0,nr_inodes=0", "nr_inodes=10", -EINVAL, 0},  // the same for inodes
		{"size=16k", "size=4k", -EINVAL, 4},	      // fewer blocks than in use
		{"size=16k", "size=12k", 0, 3},
		{"size=16k", "size=0", 0, 0},		      // a limit may be removed
	};

	for (const auto &c : cases) {
		struct vfsmount *mnt = mount_tmpfs(c.mount);
		KT_EXPECT(!IS_ERR(mnt));
		if (IS_ERR(mnt))
			continue;
		struct file *f = new_file(mnt);
		KT_EXPECT(!IS_ERR(f));
		if (!IS_ERR(f))
			KT_EXPECT_EQ(fill(f, 0, 1, 2 * PAGE_SIZE), 2 * PG);

		struct fs_context *fc = fs_context_for_reconfigure(mnt->mnt_root, 0, 0);
		KT_EXPECT(!IS_ERR(fc));
		if (!IS_ERR(fc)) {
			char *opts = kstrdup(c.remount, GFP_KERNEL);
			int ret = parse_monolithic_mount_data(fc, opts);
			if (!ret)
				ret = fc->ops->reconfigure(fc);
			KT_EXPECT_EQ(ret, c.want);
			kfree(opts);
			put_fs_context(fc);
		}
		KT_EXPECT_EQ(SHMEM_SB(mnt->mnt_sb)->max_blocks, c.blocks_after);
		if (!IS_ERR(f))
			release(f);
		unmount(mnt);
	}
}

namespace {

struct job {
	struct ktest *t;
	struct mm_struct *mm;
	struct file *file;
	volatile bool done;
};

int job_thread(void *data)
{
	struct job *j = (struct job *)data;
	struct ktest *t = j->t;
	struct rlimit stack = {8UL << 20, RLIM_INFINITY};

	kthread_use_mm(j->mm);
	mmap_write_lock(j->mm);
	arch_pick_mmap_layout(j->mm, &stack);
	mmap_write_unlock(j->mm);

	// A file of 2 pages and 100 bytes, mapped over 4 pages.
	long addr = (long)vm_mmap_pgoff(j->file, 0, 4 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	KT_EXPECT(addr > 0);
	if (addr > 0) {
		unsigned char c = 0;

		KT_EXPECT_EQ(get_user(c, (unsigned char __user *)addr), 0);
		KT_EXPECT_EQ(c, 0x44);
		KT_EXPECT_EQ(put_user((unsigned char)0x66, (unsigned char __user *)(addr + 2 * PAGE_SIZE + 50)), 0);
		// The tail of the last page, past the end, is zero.
		KT_EXPECT_EQ(get_user(c, (unsigned char __user *)(addr + 2 * PAGE_SIZE + 100)), 0);
		KT_EXPECT_EQ(c, 0);
		// A page past the end is SIGBUS: a kernel access faults.
		KT_EXPECT_EQ(get_user(c, (unsigned char __user *)(addr + 3 * PAGE_SIZE)), -EFAULT);
		KT_EXPECT_EQ(vm_munmap((unsigned long)addr, 4 * PAGE_SIZE), 0);
	}

	// Shared anonymous memory is a shmem file too.
	addr = (long)vm_mmap_pgoff(nullptr, 0, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, 0);
	KT_EXPECT(addr > 0);
	if (addr > 0) {
		mmap_read_lock(j->mm);
		struct vm_area_struct *vma = vma_lookup(j->mm, (unsigned long)addr);
		KT_EXPECT(vma && vma_is_shmem(vma) && vma->vm_file);
		mmap_read_unlock(j->mm);
		KT_EXPECT_EQ(put_user(0x1234UL, (unsigned long __user *)(addr + PAGE_SIZE)), 0);
		unsigned long v = 0;
		KT_EXPECT_EQ(get_user(v, (unsigned long __user *)(addr + PAGE_SIZE)), 0);
		KT_EXPECT_EQ(v, 0x1234);
		KT_EXPECT_EQ(vm_munmap((unsigned long)addr, 2 * PAGE_SIZE), 0);
	}
	kthread_unuse_mm(j->mm);
	WRITE_ONCE(j->done, true);
	return 0;
}

} // namespace

KTEST(shmem, mapped_files)
{
	struct file *f = new_file(nullptr);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	KT_EXPECT_EQ(fill(f, 0, 0x44, 2 * PAGE_SIZE + 100), 2 * PG + 100);
	struct mm_struct *mm = mm_alloc();
	KT_EXPECT(mm);
	if (mm) {
		struct job j = {t, mm, f, false};
		KT_EXPECT(!IS_ERR(kthread_run(job_thread, &j, "shmem-map")));
		for (long i = 0; i < 100L * 1000 * 1000 && !READ_ONCE(j.done); i++)
			schedule();
		KT_EXPECT(READ_ONCE(j.done));
		mmput(mm);
	}
	// The shared store landed in the file.
	KT_EXPECT(reads_as(f, 2 * PG + 50, 2 * PG + 51, 0x66));
	KT_EXPECT_EQ(inode_of(f)->i_size, 2 * PG + 100);
	release(f);
}

namespace {

struct racer {
	struct file *file;
	atomic_t *left;
	atomic_t *go;
};

int race_writer(void *data)
{
	struct racer *r = (struct racer *)data;
	static unsigned char buf[PAGE_SIZE];
	loff_t pos = 0;

	// All start together, each on its own CPU where there are several.
	while (!atomic_read(r->go))
		cpu_relax();

	// Writes page after page until the tmpfs is full.
	while (kernel_write(r->file, buf, PAGE_SIZE, &pos) == PAGE_SIZE)
		cond_resched();
	atomic_dec(r->left);
	return 0;
}

} // namespace

// Writers on several CPUs reaching the size limit together: the limit
// holds exactly, and statfs never shows more free than the size.
KTEST(shmem, racing_writers_keep_the_limit)
{
	constexpr int NR = 4;
	constexpr unsigned long LIMIT = 64;
	struct vfsmount *mnt = mount_tmpfs("size=256k");
	KT_EXPECT(!IS_ERR(mnt));
	if (IS_ERR(mnt))
		return;
	struct racer r[NR];
	atomic_t left = ATOMIC_INIT(NR);
	atomic_t go = ATOMIC_INIT(0);
	int started = 0;

	for (int i = 0; i < NR; i++) {
		r[i].file = new_file(mnt);
		r[i].left = &left;
		r[i].go = &go;
		KT_EXPECT(!IS_ERR(r[i].file));
	}
	for (int i = 0; i < NR; i++) {
		if (IS_ERR(r[i].file)) {
			atomic_dec(&left);
			continue;
		}
		struct task_struct *task = kthread_create(race_writer, &r[i], "shmem-race/%d", i);
		if (IS_ERR(task)) {
			atomic_dec(&left);
			continue;
		}
		kthread_bind(task, (unsigned int)i % num_online_cpus());
		wake_up_process(task);
		started++;
	}
	atomic_set(&go, 1);
	KT_EXPECT_EQ(started, NR);
	for (long i = 0; i < 100L * 1000 * 1000 && atomic_read(&left); i++)
		schedule();
	KT_EXPECT_EQ(atomic_read(&left), 0);

	unsigned long pages = 0;
	for (int i = 0; i < NR; i++)
		if (!IS_ERR(r[i].file))
			pages += inode_of(r[i].file)->i_mapping->nrpages;
	struct kstatfs st = statfs_of(mnt);
	KT_EXPECT_EQ(pages, LIMIT);
	KT_EXPECT_EQ(st.f_blocks, LIMIT);
	KT_EXPECT_EQ(st.f_bfree, 0);
	KT_EXPECT_EQ(percpu_counter_sum(&SHMEM_SB(mnt->mnt_sb)->used_blocks), (s64)LIMIT);
	for (int i = 0; i < NR; i++)
		if (!IS_ERR(r[i].file))
			release(r[i].file);
	KT_EXPECT_EQ(statfs_of(mnt).f_bfree, LIMIT);
	unmount(mnt);
}


// Booted without "root=", the rootfs is a tmpfs holding the initramfs.
KTEST(shmem, rootfs_is_tmpfs)
{
	struct kstatfs st = {};
	struct path root;

	get_fs_root(current->fs, &root);
	KT_EXPECT_EQ(vfs_statfs(&root, &st), 0);
	KT_EXPECT_EQ(st.f_type, TMPFS_MAGIC);
	KT_EXPECT_EQ(root.dentry->d_inode->i_mode & 07777, 01777);
	KT_EXPECT(root.dentry->d_inode->i_op->lookup != nullptr);
	path_put(&root);
	KT_EXPECT_EQ(init_eaccess("/init"), 0);
}
