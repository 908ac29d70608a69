// VFS suite: lookups, opens and I/O on a small in-memory file system
// mounted with kern_mount. The tree is built at mount time:
//   /file (regular, "seed"), /dir/, /dir/inner (regular),
//   /l0 .. /l41: l<i> -> l<i+1>, l41 -> file (a chain of symlinks),
//   /magic: a link that jumps to /dir without a text (as proc's do).
// Three names are made by lookup to provoke the walk's hard paths:
// "reval" has a revalidate method answering as tfs_reval says, "stale"
// answers -ESTALE to its first lookup, and the lookup of "slow" waits
// until a second lookup of the name waits for it.
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_super.h>
#include <orvek/init_syscalls.h>
#include <orvek/ktest.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/uio.h>
#include <orvek/rcupdate.h>
#include <orvek/task_work.h>
#include <arch/syscall.h>
#include <orvek/fs_struct.h>
#include <orvek/kthread.h>
#include <orvek/libfs.h>
#include <orvek/mm.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/uaccess.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/resource.h>
#include <uapi/orvek/limits.h>
#include <uapi/orvek/mount.h>
#include <uapi/orvek/openat2.h>
#include <orvek/printk.h>
#include <orvek/delay.h>
#include <orvek/init_syscalls.h>
#include <orvek/seqlock.h>
#include <orvek/wait.h>
#include <orvek/spinlock.h>

namespace {

constexpr size_t kFileCap = 256;
constexpr int kChain = 42; // l0 .. l41

struct tfs_file {
	char data[kFileCap];
};

ssize_t tfs_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct inode *inode = iocb->ki_filp->f_inode;
	auto *fd = (struct tfs_file *)inode->i_private;
	loff_t size = i_size_read(inode);

	if (iocb->ki_pos >= size)
		return 0;
	size_t n = min_t(size_t, iov_iter_count(to), (size_t)(size - iocb->ki_pos));
	size_t done = _copy_to_iter(fd->data + iocb->ki_pos, n, to);
	iocb->ki_pos += (loff_t)done;
	return (ssize_t)done;
}

ssize_t tfs_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct inode *inode = iocb->ki_filp->f_inode;
	auto *fd = (struct tfs_file *)inode->i_private;

	if (iocb->ki_flags & KIF_APPEND)
		iocb->ki_pos = i_size_read(inode);
	if (iocb->ki_pos >= (loff_t)kFileCap)
		return -EFBIG;
	size_t n = min_t(size_t, iov_iter_count(from), kFileCap - (size_t)iocb->ki_pos);
	size_t done = _copy_from_iter(fd->data + iocb->ki_pos, n, from);
	iocb->ki_pos += (loff_t)done;
	if (iocb->ki_pos > i_size_read(inode))
		i_size_write(inode, iocb->ki_pos);
	return (ssize_t)done;
}

const struct file_operations tfs_file_fops = {
	.llseek = generic_file_llseek,
	.read_iter = tfs_read_iter,
	.write_iter = tfs_write_iter,
};

const struct file_operations tfs_dir_fops = {
	.llseek = default_llseek,
};

struct inode *tfs_new_inode(struct super_block *sb, umode_t mode);

// What the revalidate method of "reval" answers, and what it saw.
struct {
	int rcu_answer;		// in RCU mode (bump_seq: after moving d_seq)
	bool bump_seq;		// a rename raced the walk
	int ref_answer;		// with references
	int rcu_calls, ref_calls;
	int stale_lookups;	// lookups of "stale"
	unsigned stale_flags;	// the flags of the last one
	int slow_lookups;	// lookups of "slow"
	volatile bool slow_entered;
	bool slow_saw_waiter;	// a second lookup waited for the first
} tfs_reval;

int tfs_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & PWF_RCU) {
		tfs_reval.rcu_calls++;
		if (tfs_reval.bump_seq) {
			spin_lock(&dentry->d_lock);
			write_seqcount_begin(&dentry->d_seq);
			write_seqcount_end(&dentry->d_seq);
			spin_unlock(&dentry->d_lock);
		}
		return tfs_reval.rcu_answer;
	}
	tfs_reval.ref_calls++;
	return tfs_reval.ref_answer;
}

const struct dentry_operations tfs_reval_dops = {
	.d_revalidate = tfs_revalidate,
};

struct dentry *tfs_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct inode *inode = nullptr;

	if (strcmp((const char *)dentry->d_name.name, "reval") == 0) {
		d_set_d_op(dentry, &tfs_reval_dops);
		inode = tfs_new_inode(dir->i_sb, S_IFREG | 0644);
	} else if (strcmp((const char *)dentry->d_name.name, "stale") == 0) {
		tfs_reval.stale_flags = flags;
		if (tfs_reval.stale_lookups++ == 0)
			return (struct dentry *)ERR_PTR(-ESTALE);
		inode = tfs_new_inode(dir->i_sb, S_IFREG | 0644);
	} else if (strcmp((const char *)dentry->d_name.name, "slow") == 0) {
		tfs_reval.slow_lookups++;
		WRITE_ONCE(tfs_reval.slow_entered, true);
		// A lookup that sleeps: it ends once another lookup of the name
		// is queued on it (or, should none come, after a while).
		for (int i = 0; i < 2000 && !tfs_reval.slow_saw_waiter; i++) {
			tfs_reval.slow_saw_waiter = (dentry->d_flags & DF_IN_LOOKUP) && waitqueue_active(dentry->d_wait);
			msleep(1);
		}
		inode = tfs_new_inode(dir->i_sb, S_IFREG | 0644);
	}
	// Every name that exists is pinned in the cache; a miss is negative.
	d_add(dentry, inode);
	if (inode)
		dget(dentry);
	return nullptr;
}

int tfs_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	(void)idmap, (void)excl;
	struct inode *inode = tfs_new_inode(dir->i_sb, mode);
	if (!inode)
		return -ENOMEM;
	d_instantiate(dentry, inode);
	dget(dentry); // the pin that keeps it cached
	return 0;
}

const char *tfs_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	(void)dentry, (void)done;
	return (const char *)inode->i_private;
}

// New names are pinned like the ones made at mount time.
int tfs_mknod(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	(void)idmap;
	struct inode *inode = tfs_new_inode(dir->i_sb, mode);
	if (!inode)
		return -ENOMEM;
	if (!S_ISDIR(mode) && !S_ISREG(mode) && !S_ISLNK(mode))
		init_special_inode(inode, mode, dev);
	if (S_ISDIR(mode))
		inc_nlink(dir);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

int tfs_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	return tfs_mknod(idmap, dir, dentry, mode | S_IFDIR, 0);
}

int tfs_symlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, const char *name)
{
	(void)idmap;
	struct inode *inode = tfs_new_inode(dir->i_sb, S_IFLNK | 0777);
	if (!inode)
		return -ENOMEM;
	inode->i_private = kstrdup(name, GFP_KERNEL);
	i_size_write(inode, (loff_t)strlen(name));
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

const struct inode_operations tfs_dir_iops = {
	.lookup = tfs_lookup,
	.create = tfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = tfs_symlink,
	.mkdir = tfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = tfs_mknod,
	.rename = simple_rename,
};
const struct inode_operations tfs_file_iops = {};
const struct inode_operations tfs_link_iops = {
	.get_link = tfs_get_link,
};

// The mount the magic link jumps within.
struct vfsmount *tfs_mnt;

const char *tfs_get_magic_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	(void)inode, (void)done;
	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	struct qstr name = QSTR_INIT("dir", 3);
	struct dentry *dir = d_hash_and_lookup(dentry->d_sb->s_root, &name);
	if (IS_ERR_OR_NULL(dir))
		return (const char *)ERR_PTR(-ENOENT);
	struct path p = {mntget(tfs_mnt), dir};
	int err = nd_jump_link(&p);
	return err ? (const char *)ERR_PTR(err) : nullptr;
}

const struct inode_operations tfs_magic_iops = {
	.get_link = tfs_get_magic_link,
};

void tfs_evict(struct inode *inode)
{
	if (S_ISREG(inode->i_mode) || S_ISLNK(inode->i_mode))
		kfree(inode->i_private);
	clear_inode(inode);
}

const struct super_operations tfs_sops = {
	.evict_inode = tfs_evict,
};

struct inode *tfs_new_inode(struct super_block *sb, umode_t mode)
{
	struct inode *inode = new_inode(sb);

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	if (S_ISDIR(mode)) {
		inode->i_op = &tfs_dir_iops;
		inode->i_fop = &tfs_dir_fops;
		inc_nlink(inode);
	} else if (S_ISREG(mode)) {
		inode->i_op = &tfs_file_iops;
		inode->i_fop = &tfs_file_fops;
		inode->i_private = kzalloc(sizeof(struct tfs_file), GFP_KERNEL);
	} else if (S_ISLNK(mode)) {
		inode->i_op = &tfs_link_iops;
	} else {
		inode->i_op = &tfs_file_iops;
	}
	return inode;
}

// A pinned child of parent.
struct dentry *tfs_add(struct dentry *parent, const char *name, umode_t mode, const char *link)
{
	struct dentry *d = d_alloc_name(parent, name);
	struct inode *inode = tfs_new_inode(parent->d_sb, mode);

	if (S_ISLNK(mode))
		inode->i_private = kstrdup(link, GFP_KERNEL);
	d_add(d, inode);
	return d;
}

int tfs_fill_super(struct super_block *sb, struct fs_context *fc)
{
	(void)fc;
	sb->s_op = &tfs_sops;
	sb->s_maxbytes = kFileCap;
	sb->s_magic = 0x76667374;
	struct inode *root = tfs_new_inode(sb, S_IFDIR | 0755);
	sb->s_root = d_make_root(root);
	if (!sb->s_root)
		return -ENOMEM;
	struct dentry *f = tfs_add(sb->s_root, "file", S_IFREG | 0644, nullptr);
	memcpy(((struct tfs_file *)f->d_inode->i_private)->data, "seed", 4);
	i_size_write(f->d_inode, 4);
	struct dentry *dir = tfs_add(sb->s_root, "dir", S_IFDIR | 0755, nullptr);
	tfs_add(dir, "inner", S_IFREG | 0644, nullptr);
	for (int i = 0; i < kChain; i++) {
		char name[8], target[8];
		snprintf(name, sizeof(name), "l%d", i);
		if (i + 1 < kChain)
			snprintf(target, sizeof(target), "l%d", i + 1);
		else
			strscpy(target, "file", sizeof(target));
		tfs_add(sb->s_root, name, S_IFLNK | 0777, target);
	}
	struct dentry *magic = tfs_add(sb->s_root, "magic", S_IFLNK | 0777, "");
	magic->d_inode->i_op = &tfs_magic_iops;
	return 0;
}

int tfs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, tfs_fill_super);
}

const struct fs_context_operations tfs_ctx_ops = {
	.get_tree = tfs_get_tree,
};

int tfs_init_fs_context(struct fs_context *fc)
{
	fc->ops = &tfs_ctx_ops;
	return 0;
}

struct file_system_type tfs_type = {
	.name = "vfstestfs",
	.init_fs_context = tfs_init_fs_context,
	.kill_sb = kill_litter_super,
};

struct Mounted {
	struct vfsmount *mnt;
	struct path root;

	Mounted()
	{
		mnt = kern_mount(&tfs_type);
		root = {IS_ERR(mnt) ? nullptr : mnt, IS_ERR(mnt) ? nullptr : mnt->mnt_root};
		tfs_mnt = IS_ERR(mnt) ? nullptr : mnt;
		tfs_reval = {};
	}
	~Mounted()
	{
		// The suite's task releases its files through task work, which
		// only runs on the way back to user space: run it here, so that
		// no file outlives the mount it was opened on.
		task_work_run();
		flush_delayed_fput();
		if (!IS_ERR(mnt))
			kern_unmount(mnt);
		// Frees of this case's objects finish before the next case.
		rcu_barrier();
	}
	bool ok() const { return !IS_ERR(mnt); }
};

} // namespace

KTEST(vfs, lookup_errors)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	static char long_name[300];
	memset(long_name, 'a', 256);
	long_name[256] = 0;
	struct {
		const char *name;
		unsigned flags;
		int err;
	} cases[] = {
		{"file", 0, 0},
		{"nofile", 0, -ENOENT},
		{"file/x", 0, -ENOTDIR},
		{"dir/../file", 0, 0},
		{"./dir/./inner", 0, 0},
		{"dir/inner/", PWF_DIRECTORY, -ENOTDIR},
		{"/dir/inner", 0, 0},
		{"..", PWF_DIRECTORY, 0},
		{long_name, 0, -ENAMETOOLONG},
		// l2 crosses 40 links to reach file; l1 would need 41, l0 42.
		{"l2", PWF_FOLLOW, 0},
		{"l1", PWF_FOLLOW, -ELOOP},
		{"l0", PWF_FOLLOW, -ELOOP},
		{"l0", 0, 0},
		{"l40/x", 0, -ENOTDIR},
	};
	for (auto &c : cases) {
		struct path p;
		int err = vfs_path_lookup(m.root.dentry, m.mnt, c.name, c.flags, &p);
		if (err != c.err)
			ktest_fail(t, __FILE__, __LINE__, "lookup %.20s: %d, expected %d", c.name, err, c.err);
		if (!err)
			path_put(&p);
	}
}

KTEST(vfs, open_errors)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	struct {
		const char *name;
		int flags;
		int err;
	} cases[] = {
		{"file", O_RDONLY, 0},
		{"file", O_CREAT | O_EXCL | O_RDWR, -EEXIST},
		{"file", O_DIRECTORY, -ENOTDIR},
		{"dir", O_WRONLY, -EISDIR},
		{"dir", O_CREAT | O_RDWR, -EISDIR},
		{"nofile", O_RDONLY, -ENOENT},
		{"dir/new", O_CREAT | O_RDWR, 0},
		{"dir/new", O_RDONLY, 0},
		{"l0", O_RDONLY | O_NOFOLLOW, -ELOOP},
		{"l2", O_RDONLY, 0},
		{"file", O_DIRECTORY | O_CREAT, -EINVAL},
		{"nodir/x", O_CREAT | O_RDWR, -ENOENT},
	};
	for (auto &c : cases) {
		struct file *f = file_open_root(&m.root, c.name, c.flags, 0644);
		int err = IS_ERR(f) ? (int)PTR_ERR(f) : 0;
		if (err != c.err)
			ktest_fail(t, __FILE__, __LINE__, "open %s 0x%x: %d, expected %d", c.name, c.flags, err, c.err);
		if (!err)
			fput(f);
	}
}

KTEST(vfs, read_write_and_seek)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	struct file *f = file_open_root(&m.root, "file", O_RDWR, 0);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	char buf[16] = {};
	loff_t pos = 0;
	KT_EXPECT(kernel_read(f, buf, sizeof(buf), &pos) == 4);
	KT_EXPECT(memcmp(buf, "seed", 4) == 0);
	pos = 2;
	KT_EXPECT(kernel_write(f, "XYZW", 4, &pos) == 4);
	KT_EXPECT(pos == 6);
	KT_EXPECT(i_size_read(f->f_inode) == 6);
	pos = 0;
	KT_EXPECT(kernel_read(f, buf, sizeof(buf), &pos) == 6);
	KT_EXPECT(memcmp(buf, "seXYZW", 6) == 0);
	// Writes stop at the file system's size limit.
	pos = (loff_t)kFileCap;
	KT_EXPECT(kernel_write(f, "a", 1, &pos) == -EFBIG);
	KT_EXPECT(vfs_llseek(f, 0, SEEK_END) == 6);
	KT_EXPECT(vfs_llseek(f, 1, SEEK_DATA) == 1);
	KT_EXPECT(vfs_llseek(f, 6, SEEK_HOLE) == -ENXIO);
	KT_EXPECT(vfs_llseek(f, -1, SEEK_SET) == -EINVAL);
	fput(f);

	// Opening with O_TRUNC empties the file.
	f = file_open_root(&m.root, "file", O_WRONLY | O_TRUNC, 0);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		KT_EXPECT(i_size_read(f->f_inode) == 0);
		fput(f);
	}
}

KTEST(vfs, path_strings)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	struct path p;
	KT_EXPECT(vfs_path_lookup(m.root.dentry, m.mnt, "dir/inner", 0, &p) == 0);
	char buf[64];
	// The test mount is attached nowhere: the string ends at its root.
	char *s = d_path(&p, buf, sizeof(buf));
	KT_EXPECT(!IS_ERR(s) && strcmp(s, "/dir/inner") == 0);
	KT_EXPECT(IS_ERR(d_path(&p, buf, 8)));
	path_put(&p);
}

// ---- system calls from a thread with a user mapping ----
//
// The suite runs in the boot CPU's idle task, which may neither sleep nor
// hold an address space. Each case below runs in a kernel thread that
// borrows a small test address space (so path names and buffers cross the
// real user-copy path, faults included) and has the test mount as its
// root and working directory. System calls are entered through their
// 64-bit stubs with a register frame, as the dispatcher calls them.

namespace {

constexpr unsigned long kUserArea = 0x10000000UL;
constexpr unsigned long kUserPages = 4;
constexpr unsigned long kUnmapped = 0x20000000UL;

struct SysCase {
	struct ktest *t;
	Mounted *m;
	struct mm_struct *mm;
	void (*fn)(SysCase *c);
	unsigned long next; // bump allocator in the user area
	volatile bool done;
};

// A copy of s in the user area.
const char __user *ustr(SysCase *c, const char *s)
{
	size_t len = strlen(s) + 1;
	unsigned long at = c->next;

	c->next += (len + 15) & ~15UL;
	if (c->next > kUserArea + kUserPages * PAGE_SIZE)
		return (const char __user *)kUnmapped;
	if (copy_to_user((void __user *)at, s, len))
		return (const char __user *)kUnmapped;
	return (const char __user *)at;
}

long sys(long (*entry)(const struct pt_regs *), unsigned long a0 = 0, unsigned long a1 = 0, unsigned long a2 = 0,
	 unsigned long a3 = 0, unsigned long a4 = 0)
{
	struct pt_regs regs = {};

	regs.di = a0;
	regs.si = a1;
	regs.dx = a2;
	regs.r10 = a3;
	regs.r8 = a4;
	return entry(&regs);
}

#define U(c, s) ((unsigned long)ustr(c, s))

int sys_case_thread(void *data)
{
	SysCase *c = (SysCase *)data;
	struct fs_struct *saved = current->fs;
	struct fs_struct *fs = copy_fs_struct(saved);

	if (fs) {
		set_fs_root(fs, &c->m->root);
		set_fs_pwd(fs, &c->m->root);
		task_lock(current);
		current->fs = fs;
		task_unlock(current);
		kthread_use_mm(c->mm);
		struct rlimit stack = {8UL << 20, RLIM_INFINITY};
		mmap_write_lock(c->mm);
		arch_pick_mmap_layout(c->mm, &stack);
		mmap_write_unlock(c->mm);
		long addr = (long)ksys_mmap_pgoff(kUserArea, kUserPages * PAGE_SIZE, PROT_READ | PROT_WRITE,
						  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, (unsigned long)-1, 0);
		if (addr == (long)kUserArea)
			c->fn(c);
		else
			ktest_fail(c->t, __FILE__, __LINE__, "no user area: %ld", addr);
		kthread_unuse_mm(c->mm);
		task_lock(current);
		current->fs = saved;
		task_unlock(current);
		free_fs_struct(fs);
	} else {
		ktest_fail(c->t, __FILE__, __LINE__, "no fs_struct");
	}
	WRITE_ONCE(c->done, true);
	return 0;
}

void run_sys_case(struct ktest *t, void (*fn)(SysCase *c))
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	struct mm_struct *mm = mm_alloc();
	KT_EXPECT(mm);
	if (!mm)
		return;
	SysCase c = {t, &m, mm, fn, kUserArea, false};
	struct task_struct *tsk = kthread_run(sys_case_thread, &c, "vfs-sys");
	KT_EXPECT(!IS_ERR(tsk));
	if (!IS_ERR(tsk))
		while (!READ_ONCE(c.done))
			schedule();
	mmput(mm);
}

struct ErrCase {
	const char *what;
	long (*entry)(const struct pt_regs *);
	const char *p0;		// user strings (NULL: the number in a0 is used)
	const char *p1;
	unsigned long a0, a1, a2, a3, a4;
	long expect;
};

// Arguments: a string fills its slot; the other slots take the numbers.
// Each row's order follows the call's own argument list.
void run_table(SysCase *c, const ErrCase *rows, size_t n)
{
	struct ktest *t = c->t;

	for (size_t i = 0; i < n; i++) {
		const ErrCase &r = rows[i];
		unsigned long a[5] = {r.a0, r.a1, r.a2, r.a3, r.a4};
		// Slots named by ~0UL (first string) and ~1UL (second string).
		for (auto &v : a) {
			if (v == ~0UL)
				v = U(c, r.p0);
			else if (v == ~1UL)
				v = U(c, r.p1);
		}
		long got = sys(r.entry, a[0], a[1], a[2], a[3], a[4]);
		if (got != r.expect)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, expected %ld", r.what, got, r.expect);
	}
}

constexpr unsigned long S0 = ~0UL; // the row's first string
constexpr unsigned long S1 = ~1UL; // the row's second string
constexpr unsigned long CWD = (unsigned long)(long)AT_FDCWD;

} // namespace

// Each row runs in order on one fresh mount, so a row may rely on the
// ones before it.
KTEST(vfs, name_operation_errors)
{
	run_sys_case(t, [](SysCase *c) {
		static char long_path[PATH_MAX + 8];
		static char long_name[NAME_MAX + 2];
		memset(long_path, 'a', PATH_MAX);
		long_path[PATH_MAX] = 0;
		memset(long_name, 'b', NAME_MAX + 1);
		long_name[NAME_MAX + 1] = 0;
		const ErrCase rows[] = {
			{"mkdir d1", __x64_sys_mkdir, "d1", nullptr, S0, 0755, 0, 0, 0, 0},
			{"mkdir d1 again", __x64_sys_mkdir, "d1", nullptr, S0, 0755, 0, 0, 0, -EEXIST},
			{"mkdir under missing", __x64_sys_mkdir, "nodir/x", nullptr, S0, 0755, 0, 0, 0, -ENOENT},
			{"mkdir under a file", __x64_sys_mkdir, "file/x", nullptr, S0, 0755, 0, 0, 0, -ENOTDIR},
			{"mkdir with slash", __x64_sys_mkdir, "d2/", nullptr, S0, 0755, 0, 0, 0, 0},
			{"mkdir .", __x64_sys_mkdir, ".", nullptr, S0, 0755, 0, 0, 0, -EEXIST},
			{"mkdir root", __x64_sys_mkdir, "/", nullptr, S0, 0755, 0, 0, 0, -EEXIST},
			{"mkdir 4096", __x64_sys_mkdir, long_path, nullptr, S0, 0755, 0, 0, 0, -ENAMETOOLONG},
			{"mkdir 256", __x64_sys_mkdir, long_name, nullptr, S0, 0755, 0, 0, 0, -ENAMETOOLONG},
			{"mkdir fault", __x64_sys_mkdir, nullptr, nullptr, kUnmapped, 0755, 0, 0, 0, -EFAULT},
			{"mkdir empty", __x64_sys_mkdir, "", nullptr, S0, 0755, 0, 0, 0, -ENOENT},
			{"mkdir through a loop", __x64_sys_mkdir, "l0/x", nullptr, S0, 0755, 0, 0, 0, -ELOOP},
			{"mkdirat bad fd", __x64_sys_mkdirat, "x", nullptr, 999, S0, 0755, 0, 0, -EBADF},
			{"mknod with slash", __x64_sys_mknod, "f1/", nullptr, S0, S_IFREG | 0644, 0, 0, 0, -ENOENT},
			{"mknod type 0", __x64_sys_mknod, "f1", nullptr, S0, 0644, 0, 0, 0, 0},
			{"mknod dir", __x64_sys_mknod, "f2", nullptr, S0, S_IFDIR | 0755, 0, 0, 0, -EPERM},
			{"mknod bad type", __x64_sys_mknod, "f3", nullptr, S0, 0170000 | 0644, 0, 0, 0, -EINVAL},
			{"mknod fifo", __x64_sys_mknod, "fifo", nullptr, S0, S_IFIFO | 0644, 0, 0, 0, 0},
			{"unlink dir", __x64_sys_unlink, "d1", nullptr, S0, 0, 0, 0, 0, -EISDIR},
			{"unlink .", __x64_sys_unlink, ".", nullptr, S0, 0, 0, 0, 0, -EISDIR},
			{"unlink file/", __x64_sys_unlink, "f1/", nullptr, S0, 0, 0, 0, 0, -ENOTDIR},
			{"unlink missing", __x64_sys_unlink, "nofile", nullptr, S0, 0, 0, 0, 0, -ENOENT},
			{"rmdir file", __x64_sys_rmdir, "f1", nullptr, S0, 0, 0, 0, 0, -ENOTDIR},
			{"rmdir .", __x64_sys_rmdir, ".", nullptr, S0, 0, 0, 0, 0, -EINVAL},
			{"rmdir ..", __x64_sys_rmdir, "d1/..", nullptr, S0, 0, 0, 0, 0, -ENOTEMPTY},
			{"rmdir /", __x64_sys_rmdir, "/", nullptr, S0, 0, 0, 0, 0, -EBUSY},
			{"rmdir non-empty", __x64_sys_rmdir, "dir", nullptr, S0, 0, 0, 0, 0, -ENOTEMPTY},
			{"unlinkat bad flag", __x64_sys_unlinkat, "f1", nullptr, CWD, S0, 0x1, 0, 0, -EINVAL},
			{"unlinkat removedir", __x64_sys_unlinkat, "d2", nullptr, CWD, S0, AT_REMOVEDIR, 0, 0, 0},
			{"rmdir removed", __x64_sys_rmdir, "d2", nullptr, S0, 0, 0, 0, 0, -ENOENT},
			{"unlink f1", __x64_sys_unlink, "f1", nullptr, S0, 0, 0, 0, 0, 0},
			{"symlink", __x64_sys_symlink, "target", "sl", S0, S1, 0, 0, 0, 0},
			{"symlink exists", __x64_sys_symlink, "target", "sl", S0, S1, 0, 0, 0, -EEXIST},
			{"link", __x64_sys_link, "file", "hard", S0, S1, 0, 0, 0, 0},
			{"link exists", __x64_sys_link, "file", "hard", S0, S1, 0, 0, 0, -EEXIST},
			{"link dir", __x64_sys_link, "dir", "dl", S0, S1, 0, 0, 0, -EPERM},
			{"link missing", __x64_sys_link, "nofile", "x", S0, S1, 0, 0, 0, -ENOENT},
			{"linkat bad flag", __x64_sys_linkat, "file", "x", CWD, S0, CWD, S1, 0x1, -EINVAL},
			{"rename into itself", __x64_sys_rename, "d1", "d1/sub", S0, S1, 0, 0, 0, -EINVAL},
			{"rename . away", __x64_sys_rename, ".", "x", S0, S1, 0, 0, 0, -EBUSY},
			{"rename onto ..", __x64_sys_rename, "file", "d1/..", S0, S1, 0, 0, 0, -EBUSY},
			{"rename missing", __x64_sys_rename, "nofile", "x", S0, S1, 0, 0, 0, -ENOENT},
			{"rename dir onto file", __x64_sys_rename, "d1", "file", S0, S1, 0, 0, 0, -ENOTDIR},
			{"rename file onto dir", __x64_sys_rename, "file", "d1", S0, S1, 0, 0, 0, -EISDIR},
			{"rename file/", __x64_sys_rename, "file/", "x", S0, S1, 0, 0, 0, -ENOTDIR},
			{"rename to x/", __x64_sys_rename, "file", "x/", S0, S1, 0, 0, 0, -ENOTDIR},
			{"rename onto non-empty", __x64_sys_rename, "d1", "dir", S0, S1, 0, 0, 0, -ENOTEMPTY},
			{"rename onto ancestor", __x64_sys_rename, "dir/inner", "dir", S0, S1, 0, 0, 0, -ENOTEMPTY},
			{"rename hard links", __x64_sys_rename, "file", "hard", S0, S1, 0, 0, 0, 0},
			{"renameat2 noreplace", __x64_sys_renameat2, "file", "hard", CWD, S0, CWD, S1, RNF_NO_REPLACE,
			 -EEXIST},
			{"renameat2 exchange+noreplace", __x64_sys_renameat2, "file", "d1", CWD, S0, CWD, S1,
			 RNF_EXCHANGE | RNF_NO_REPLACE, -EINVAL},
			{"renameat2 bad flag", __x64_sys_renameat2, "file", "x", CWD, S0, CWD, S1, 0x8, -EINVAL},
			{"renameat2 exchange missing", __x64_sys_renameat2, "file", "nofile", CWD, S0, CWD, S1,
			 RNF_EXCHANGE, -ENOENT},
			{"readlink", __x64_sys_readlink, "sl", nullptr, S0, kUserArea + 3 * PAGE_SIZE, 64, 0, 0, 6},
			{"readlink short", __x64_sys_readlink, "sl", nullptr, S0, kUserArea + 3 * PAGE_SIZE, 3, 0, 0, 3},
			{"readlink file", __x64_sys_readlink, "file", nullptr, S0, kUserArea + 3 * PAGE_SIZE, 64, 0, 0,
			 -EINVAL},
			{"readlink size 0", __x64_sys_readlink, "sl", nullptr, S0, kUserArea + 3 * PAGE_SIZE, 0, 0, 0,
			 -EINVAL},
			{"readlink fault", __x64_sys_readlink, "sl", nullptr, S0, kUnmapped, 64, 0, 0, -EFAULT},
		};
		run_table(c, rows, ARRAY_SIZE(rows));
		struct ktest *t = c->t;
		// The two hard links survived their rename onto each other.
		struct path p = {};
		KT_EXPECT_EQ(kern_path("file", 0, &p), 0);
		if (p.dentry) {
			KT_EXPECT_EQ(p.dentry->d_inode->i_nlink, 2);
			path_put(&p);
		}
		p = {};
		KT_EXPECT_EQ(kern_path("hard", 0, &p), 0);
		if (p.dentry)
			path_put(&p);
	});
}

// A rename moves the name in the cache: the old name misses, the new one
// finds the same inode, and the path string follows.
KTEST(vfs, rename_moves_dentry)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		struct path before = {}, after = {};
		char buf[64];

		KT_EXPECT_EQ(kern_path("file", 0, &before), 0);
		if (!before.dentry)
			return;
		KT_EXPECT_EQ(sys(__x64_sys_rename, U(c, "file"), U(c, "dir/a-much-longer-name-than-fits-inline")), 0);
		KT_EXPECT_EQ(kern_path("file", 0, &after), -ENOENT);
		KT_EXPECT_EQ(kern_path("dir/a-much-longer-name-than-fits-inline", 0, &after), 0);
		if (!after.dentry) {
			path_put(&before);
			return;
		}
		KT_EXPECT(after.dentry == before.dentry);
		char *s = d_path(&after, buf, sizeof(buf));
		KT_EXPECT(!IS_ERR(s) && strcmp(s, "/dir/a-much-longer-name-than-fits-inline") == 0);
		path_put(&after);
		// Back to a short name: the external name is given up.
		KT_EXPECT_EQ(sys(__x64_sys_rename, U(c, "dir/a-much-longer-name-than-fits-inline"), U(c, "f")), 0);
		s = d_path(&before, buf, sizeof(buf));
		KT_EXPECT(!IS_ERR(s) && strcmp(s, "/f") == 0);
		path_put(&before);
	});
}

// Exchanging a directory and a file across directories swaps both names
// and both parents; the directory's ".." follows it.
KTEST(vfs, exchange_across_directories)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		struct path d = {}, f = {}, dotdot = {}, dir = {};

		KT_EXPECT_EQ(sys(__x64_sys_mkdir, U(c, "dA"), 0755), 0);
		KT_EXPECT_EQ(kern_path("dA", 0, &d), 0);
		KT_EXPECT_EQ(kern_path("dir/inner", 0, &f), 0);
		KT_EXPECT_EQ(sys(__x64_sys_renameat2, CWD, U(c, "dA"), CWD, U(c, "dir/inner"), RNF_EXCHANGE), 0);
		struct path p = {};
		KT_EXPECT_EQ(kern_path("dA", 0, &p), 0);
		KT_EXPECT(p.dentry && f.dentry && p.dentry->d_inode == f.dentry->d_inode);
		if (p.dentry)
			path_put(&p);
		p = {};
		KT_EXPECT_EQ(kern_path("dir/inner", 0, &p), 0);
		KT_EXPECT(p.dentry && d.dentry && p.dentry->d_inode == d.dentry->d_inode);
		if (p.dentry)
			path_put(&p);
		KT_EXPECT_EQ(kern_path("dir/inner/..", 0, &dotdot), 0);
		KT_EXPECT_EQ(kern_path("dir", 0, &dir), 0);
		KT_EXPECT(dotdot.dentry && dotdot.dentry == dir.dentry);
		struct path *held[] = {&dotdot, &dir, &d, &f};
		for (struct path *q : held)
			if (q->dentry)
				path_put(q);
	});
}

// An unlinked file that is still open keeps its data; its inode goes only
// with the last close.
KTEST(vfs, unlinked_open_file_keeps_data)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		struct file *f = filp_open("file", O_RDONLY, 0);

		KT_EXPECT(!IS_ERR(f));
		if (IS_ERR(f))
			return;
		KT_EXPECT_EQ(sys(__x64_sys_unlink, U(c, "file")), 0);
		struct path p = {};
		KT_EXPECT_EQ(kern_path("file", 0, &p), -ENOENT);
		KT_EXPECT_EQ(f->f_inode->i_nlink, 0);
		char buf[8] = {};
		loff_t pos = 0;
		KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), 4);
		KT_EXPECT(memcmp(buf, "seed", 4) == 0);
		// A name cannot be given back to a file whose last link is gone.
		struct path dir;
		struct dentry *nd = kern_path_create(AT_FDCWD, "again", &dir, 0);
		KT_EXPECT(!IS_ERR(nd));
		if (!IS_ERR(nd)) {
			KT_EXPECT_EQ(vfs_link(f->f_path.dentry, dir.dentry->d_inode, nd, nullptr), -ENOENT);
			done_path_create(&dir, nd);
		}
		fput(f);
	});
}

namespace {

// A call through the 32-bit table, arguments in its registers.
long sys32(unsigned int nr, unsigned long bx, unsigned long cx = 0, unsigned long dx = 0, unsigned long si = 0,
	   unsigned long di = 0, unsigned long bp = 0)
{
	struct pt_regs regs = {};

	regs.bx = bx;
	regs.cx = cx;
	regs.dx = dx;
	regs.si = si;
	regs.di = di;
	regs.bp = bp;
	return ia32_sys_call_table[nr](&regs);
}

struct inode *inode_of(const char *name, unsigned int flags)
{
	struct path p;

	if (kern_path(name, flags, &p))
		return nullptr;
	struct inode *inode = p.dentry->d_inode;
	path_put(&p); // pinned by the test file system
	return inode;
}

} // namespace

// The 32-bit entries that take 64-bit values as register pairs, and the
// 16-bit chown family, where 0xffff leaves an ID unchanged.
KTEST(vfs, ia32_wide_and_16bit_entries)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		constexpr unsigned int kLchown16 = 16, kFchown16 = 95, kChown16 = 182, kTruncate64 = 193,
				       kFtruncate64 = 194, kFallocate = 324;
		struct inode *file = inode_of("file", 0), *link = inode_of("l41", 0);
		unsigned long name = U(c, "file");

		KT_EXPECT(file && link);
		if (!file || !link)
			return;
		// The high half counts: 4 GiB + 3 is past what the file system holds.
		KT_EXPECT_EQ(sys32(kTruncate64, name, 3, 1), -EFBIG);
		KT_EXPECT_EQ(sys32(kTruncate64, name, 3, 0), 0);
		KT_EXPECT_EQ(i_size_read(file), 3);
		long fd = sys(__x64_sys_open, name, O_RDWR);
		KT_EXPECT(fd >= 0);
		if (fd < 0)
			return;
		KT_EXPECT_EQ(sys32(kFtruncate64, (unsigned long)fd, 2, 1), -EFBIG);
		KT_EXPECT_EQ(sys32(kFtruncate64, (unsigned long)fd, 2, 0), 0);
		KT_EXPECT_EQ(i_size_read(file), 2);
		// Offset and length pairs: a negative one, or one past what the
		// file system holds, is refused before the file system (which has
		// no fallocate) is asked.
		KT_EXPECT_EQ(sys32(kFallocate, (unsigned long)fd, 0, 0, 0x80000000UL, 1, 0), -EINVAL);
		KT_EXPECT_EQ(sys32(kFallocate, (unsigned long)fd, 0, 0, 0, 0, 0x80000000UL), -EINVAL);
		KT_EXPECT_EQ(sys32(kFallocate, (unsigned long)fd, 0, 0, 1, 1, 0), -EFBIG);
		KT_EXPECT_EQ(sys32(kFallocate, (unsigned long)fd, 0, 1, 0, 1, 0), -EOPNOTSUPP);

		kgid_t gid = file->i_gid;
		KT_EXPECT_EQ(sys32(kChown16, name, 0x10007, 0xffff), 0);
		KT_EXPECT_EQ(__kuid_val(file->i_uid), 7U);
		KT_EXPECT(gid_eq(file->i_gid, gid));
		KT_EXPECT_EQ(sys32(kFchown16, (unsigned long)fd, 0xffff, 9), 0);
		KT_EXPECT_EQ(__kuid_val(file->i_uid), 7U);
		KT_EXPECT_EQ(__kgid_val(file->i_gid), 9U);
		// lchown16 changes the link, not what it points to.
		KT_EXPECT_EQ(sys32(kLchown16, U(c, "l41"), 11, 11), 0);
		KT_EXPECT_EQ(__kuid_val(link->i_uid), 11U);
		KT_EXPECT_EQ(__kuid_val(file->i_uid), 7U);
		sys(__x64_sys_close, (unsigned long)fd);
	});
}

// The walk runs first without references and falls back to a walk with
// references when a step needs one (here: a revalidation that would
// sleep), or restarts that way when what it saw changed meanwhile. Each
// row looks "dir/reval" up once it is cached.
KTEST(vfs, rcu_walk_falls_back_to_references)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		const struct {
			const char *what;
			int rcu_answer;
			bool bump_seq;
			int ref_answer;
			int err;
			int ref_calls;
			bool same_dentry;
		} rows[] = {
			{"ends without references", 1, false, 1, 0, 0, true},
			{"asks again with references", -ECHILD, false, 1, 0, 1, true},
			{"a racing rename restarts it", 1, true, 1, 0, 1, true},
			{"an invalid entry is looked up again", -ECHILD, false, 0, 0, 1, false},
			{"an error ends it", -ECHILD, false, -EIO, -EIO, 1, true},
		};
		for (auto &r : rows) {
			struct path before = {}, after = {};
			tfs_reval = {1, false, 1, 0, 0, 0, 0};
			KT_EXPECT_EQ(kern_path("dir/reval", 0, &before), 0);
			if (!before.dentry)
				return;
			tfs_reval = {r.rcu_answer, r.bump_seq, r.ref_answer, 0, 0, 0, 0};
			int err = kern_path("dir/reval", 0, &after);
			if (err != r.err || tfs_reval.rcu_calls != 1 || tfs_reval.ref_calls != r.ref_calls)
				ktest_fail(t, __FILE__, __LINE__, "%s: %d, calls %d/%d", r.what, err, tfs_reval.rcu_calls,
					   tfs_reval.ref_calls);
			if (!err) {
				if ((after.dentry == before.dentry) != r.same_dentry)
					ktest_fail(t, __FILE__, __LINE__, "%s: wrong dentry", r.what);
				path_put(&after);
			}
			if (d_unhashed(before.dentry))
				dput(before.dentry); // the pin of the invalidated entry
			path_put(&before);
		}
	});
}

// A file system that finds its cache stale gets one more walk, with
// everything revalidated.
KTEST(vfs, stale_lookup_is_retried_with_revalidation)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		struct path p = {};

		KT_EXPECT_EQ(kern_path("stale", 0, &p), 0);
		KT_EXPECT_EQ(tfs_reval.stale_lookups, 2);
		KT_EXPECT(tfs_reval.stale_flags & PWF_REVAL);
		if (p.dentry)
			path_put(&p);
	});
}

// openat2's resolve flags, through the system call, from the mount's root
// and from a descriptor of /dir.
KTEST(vfs, openat2_resolve_flags)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		long dir = sys(__x64_sys_open, U(c, "dir"), O_RDONLY | O_DIRECTORY);

		KT_EXPECT(dir >= 0);
		if (dir < 0)
			return;
		KT_EXPECT_EQ(sys(__x64_sys_symlink, U(c, "/inner"), U(c, "dir/abs")), 0);
		KT_EXPECT_EQ(sys(__x64_sys_symlink, U(c, "../file"), U(c, "dir/up")), 0);
		const unsigned long D = (unsigned long)dir;
		const struct {
			unsigned long dfd;
			const char *name;
			unsigned long long resolve;
			long err; // 0: a descriptor
		} rows[] = {
			{D, "inner", RSLV_BENEATH, 0},
			{D, "../file", RSLV_BENEATH, -EXDEV},
			{D, "/inner", RSLV_BENEATH, -EXDEV},
			{D, "up", RSLV_BENEATH, -EXDEV},
			{D, ".", RSLV_BENEATH, 0},
			{D, "../inner", RSLV_IN_ROOT, 0},
			{D, "/inner", RSLV_IN_ROOT, 0},
			{D, "abs", RSLV_IN_ROOT, 0},
			{D, "abs", 0, -ENOENT},
			{D, "up", RSLV_IN_ROOT, -ENOENT},
			{CWD, "magic/inner", 0, 0},
			{CWD, "magic/inner", RSLV_NO_MAGICLINKS, -ELOOP},
			{CWD, "magic/inner", RSLV_BENEATH, -EXDEV},
			{CWD, "l41", RSLV_NO_SYMLINKS, -ELOOP},
			{CWD, "dir/inner", RSLV_NO_XDEV, 0},
			{CWD, "dir/inner", RSLV_CACHED, 0},
			{CWD, "dir/never-looked-up", RSLV_CACHED, -EAGAIN},
			{CWD, "dir/never-looked-up", 0, -ENOENT},
		};
		for (auto &r : rows) {
			struct open_how how = {O_RDONLY, 0, r.resolve};
			unsigned long uhow = c->next;
			c->next += sizeof(how);
			if (copy_to_user((void __user *)uhow, &how, sizeof(how)))
				uhow = kUnmapped;
			long got = sys(__x64_sys_openat2, r.dfd, U(c, r.name), uhow, sizeof(how));
			if (got >= 0)
				sys(__x64_sys_close, (unsigned long)got);
			if ((r.err == 0) != (got >= 0) || (r.err && got != r.err))
				ktest_fail(t, __FILE__, __LINE__, "%s 0x%llx: %ld, expected %ld", r.name, r.resolve, got,
					   r.err);
		}
		sys(__x64_sys_close, D);
	});
}

// With "protected_symlinks", a trailing link in a sticky directory others
// may write is followed only by its owner or when the directory's owner
// owns it; links inside a path are not restricted.
KTEST(vfs, protected_symlinks)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		KT_EXPECT_EQ(sys(__x64_sys_mkdir, U(c, "tmp"), 0755), 0);
		KT_EXPECT_EQ(sys(__x64_sys_symlink, U(c, "../file"), U(c, "tmp/sl")), 0);
		KT_EXPECT_EQ(sys(__x64_sys_symlink, U(c, "../dir"), U(c, "tmp/dl")), 0);
		const struct {
			int sysctl;
			unsigned link_uid, dir_uid;
			unsigned dir_mode;
			int err;
		} rows[] = {
			{0, 5, 0, 01777, 0},
			{1, 5, 0, 01777, -EACCES},
			{1, 0, 0, 01777, 0}, // the caller owns the link
			{1, 5, 0, 0777, 0},  // not sticky
			{1, 5, 0, 01775, 0}, // others may not write
			{1, 5, 5, 01777, 0}, // the directory's owner owns the link
		};
		for (auto &r : rows) {
			sysctl_protected_symlinks = r.sysctl;
			KT_EXPECT_EQ(sys(__x64_sys_chmod, U(c, "tmp"), r.dir_mode), 0);
			KT_EXPECT_EQ(sys(__x64_sys_chown, U(c, "tmp"), r.dir_uid, 0), 0);
			KT_EXPECT_EQ(sys(__x64_sys_lchown, U(c, "tmp/sl"), r.link_uid, 0), 0);
			KT_EXPECT_EQ(sys(__x64_sys_lchown, U(c, "tmp/dl"), r.link_uid, 0), 0);
			struct path p = {};
			int err = kern_path("tmp/sl", PWF_FOLLOW, &p);
			if (err != r.err)
				ktest_fail(t, __FILE__, __LINE__, "sysctl %d link %u dir %u mode %o: %d, expected %d",
					   r.sysctl, r.link_uid, r.dir_uid, r.dir_mode, err, r.err);
			if (!err)
				path_put(&p);
			p = {};
			KT_EXPECT_EQ(kern_path("tmp/dl/inner", 0, &p), 0);
			if (p.dentry)
				path_put(&p);
		}
		sysctl_protected_symlinks = 0;
	});
}

namespace {

struct RenameRace {
	Mounted *m;
	volatile bool stop;
	volatile bool done;
	int renames;
};

// Moves "f" between "a" and "b" until told to stop, with the test mount
// as its root and working directory.
int rename_racer(void *data)
{
	auto *r = (RenameRace *)data;
	struct fs_struct *saved = current->fs;
	struct fs_struct *fs = copy_fs_struct(saved);

	if (fs) {
		set_fs_root(fs, &r->m->root);
		set_fs_pwd(fs, &r->m->root);
		task_lock(current);
		current->fs = fs;
		task_unlock(current);
		while (!READ_ONCE(r->stop)) {
			if (!do_renameat2(AT_FDCWD, getname_kernel("a/f"), AT_FDCWD, getname_kernel("b/f"), 0))
				r->renames++;
			if (!do_renameat2(AT_FDCWD, getname_kernel("b/f"), AT_FDCWD, getname_kernel("a/f"), 0))
				r->renames++;
			cond_resched();
		}
		task_lock(current);
		current->fs = saved;
		task_unlock(current);
		free_fs_struct(fs);
	}
	WRITE_ONCE(r->done, true);
	return 0;
}

} // namespace

// Walks race a thread that keeps moving a file between two directories:
// a walk finds the file or misses, never another dentry, and its path
// string names one of the two places.
KTEST(vfs, walks_race_renames)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		struct path f = {}, a = {};

		KT_EXPECT_EQ(sys(__x64_sys_mkdir, U(c, "a"), 0755), 0);
		KT_EXPECT_EQ(sys(__x64_sys_mkdir, U(c, "b"), 0755), 0);
		KT_EXPECT_EQ(sys(__x64_sys_mknod, U(c, "a/f"), S_IFREG | 0644, 0), 0);
		KT_EXPECT_EQ(kern_path("a/f", 0, &f), 0);
		KT_EXPECT_EQ(kern_path("a", 0, &a), 0);
		if (!f.dentry || !a.dentry)
			return;
		RenameRace r = {c->m, false, false, 0};
		struct task_struct *tsk = kthread_run(rename_racer, &r, "vfs-rename");
		KT_EXPECT(!IS_ERR(tsk));
		if (IS_ERR(tsk))
			r.done = true;
		int found = 0, wrong = 0, bad_path = 0, errors = 0;
		static const char *const names[] = {"a/f", "b/f", "a", "b/../a/f"};
		for (int i = 0; i < 3000; i++) {
			for (const char *name : names) {
				struct path p = {};
				int err = kern_path(name, 0, &p);
				if (err == -ENOENT)
					continue;
				if (err) {
					errors++;
					continue;
				}
				bool dir = name[1] == 0;
				if (p.dentry != (dir ? a.dentry : f.dentry)) {
					wrong++;
				} else if (!dir) {
					char buf[32];
					char *s = d_path(&p, buf, sizeof(buf));
					if (IS_ERR(s) || (strcmp(s, "/a/f") != 0 && strcmp(s, "/b/f") != 0))
						bad_path++;
					found++;
				}
				path_put(&p);
			}
			if ((i & 63) == 0)
				cond_resched();
		}
		WRITE_ONCE(r.stop, true);
		while (!READ_ONCE(r.done))
			schedule();
		KT_EXPECT_EQ(wrong, 0);
		KT_EXPECT_EQ(bad_path, 0);
		KT_EXPECT_EQ(errors, 0);
		KT_EXPECT(found > 0);
		pr_info("vfs: %d finds, %d renames\n", found, r.renames);
		path_put(&a);
		path_put(&f);
	});
}

// Until the file-lock service exists, record and whole-file locks are
// refused with -ENOLCK on a valid descriptor, never granted for show.
KTEST(vfs, locks_refused_until_the_lock_service)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		long fd = sys(__x64_sys_open, U(c, "file"), O_RDWR);

		KT_EXPECT(fd >= 0);
		if (fd < 0)
			return;
		const unsigned long F = (unsigned long)fd;
		const ErrCase rows[] = {
			{"flock", __x64_sys_flock, nullptr, nullptr, F, 2, 0, 0, 0, -ENOLCK},
			{"flock bad fd", __x64_sys_flock, nullptr, nullptr, 999, 2, 0, 0, 0, -EBADF},
			{"F_SETLK", __x64_sys_fcntl, nullptr, nullptr, F, F_SETLK, kUserArea, 0, 0, -ENOLCK},
			{"F_OFD_SETLKW", __x64_sys_fcntl, nullptr, nullptr, F, F_OFD_SETLKW, kUserArea, 0, 0, -ENOLCK},
		};
		run_table(c, rows, ARRAY_SIZE(rows));
		sys(__x64_sys_close, F);
	});
}

namespace {

struct SlowLookup {
	Mounted *m;
	struct dentry *found;
	int err;
	volatile bool done;
};

int slow_lookup_thread(void *data)
{
	auto *l = (SlowLookup *)data;
	struct path p = {};

	l->err = vfs_path_lookup(l->m->root.dentry, l->m->mnt, "dir/slow", 0, &p);
	l->found = p.dentry;
	if (!l->err)
		path_put(&p);
	WRITE_ONCE(l->done, true);
	return 0;
}

} // namespace

// Two lookups of one name that is not cached: the second waits for the
// first, which asks the file system once, and both get its dentry.
KTEST(vfs, parallel_lookups_of_one_name_wait_for_one)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	SlowLookup first = {&m, nullptr, 0, false}, second = {&m, nullptr, 0, false};
	struct task_struct *t1 = kthread_run(slow_lookup_thread, &first, "vfs-slow1");
	KT_EXPECT(!IS_ERR(t1));
	if (IS_ERR(t1))
		return;
	while (!READ_ONCE(tfs_reval.slow_entered))
		schedule();
	struct task_struct *t2 = kthread_run(slow_lookup_thread, &second, "vfs-slow2");
	KT_EXPECT(!IS_ERR(t2));
	if (IS_ERR(t2))
		second.done = true;
	while (!READ_ONCE(first.done) || !READ_ONCE(second.done))
		schedule();
	KT_EXPECT_EQ(first.err, 0);
	KT_EXPECT_EQ(second.err, 0);
	KT_EXPECT_EQ(tfs_reval.slow_lookups, 1);
	KT_EXPECT(tfs_reval.slow_saw_waiter);
	KT_EXPECT(first.found && first.found == second.found);
}

// A link on a mount made with "nosymfollow" is not followed, inside a
// path or at its end; the link itself is still found.
KTEST(vfs, nosymfollow_mounts_refuse_links)
{
	const struct {
		unsigned long flags;
		int err;
	} rows[] = {{0, 0}, {MSF_NOSYMFOLLOW, -ELOOP}};

	KT_EXPECT_EQ(init_mkdir("/ktest_nosym", 0755), 0);
	for (auto &r : rows) {
		KT_EXPECT_EQ(init_mount("none", "/ktest_nosym", "ramfs", r.flags, nullptr), 0);
		KT_EXPECT_EQ(init_mkdir("/ktest_nosym/d", 0755), 0);
		KT_EXPECT_EQ(init_symlink("d", "/ktest_nosym/l"), 0);
		const struct {
			const char *name;
			unsigned flags;
		} walks[] = {{"/ktest_nosym/l", PWF_FOLLOW}, {"/ktest_nosym/l/.", 0}};
		for (auto &w : walks) {
			struct path p = {};
			int err = kern_path(w.name, w.flags, &p);
			if (err != r.err)
				ktest_fail(t, __FILE__, __LINE__, "%s, mount flags 0x%lx: %d, expected %d", w.name, r.flags,
					   err, r.err);
			if (!err)
				path_put(&p);
		}
		struct path p = {};
		KT_EXPECT_EQ(kern_path("/ktest_nosym/l", 0, &p), 0);
		if (p.dentry)
			path_put(&p);
		KT_EXPECT_EQ(init_umount("/ktest_nosym", 0), 0);
	}
	KT_EXPECT_EQ(init_rmdir("/ktest_nosym"), 0);
}

// Links met inside other links' bodies stay open while the inner bodies
// are walked: three at once outgrow the inline room of the walk's link
// stack. A body of slashes only leads to the root.
KTEST(vfs, nested_links_resolve)
{
	run_sys_case(t, [](SysCase *c) {
		struct ktest *t = c->t;
		KT_EXPECT_EQ(sys(__x64_sys_mkdir, U(c, "nd"), 0755), 0);
		KT_EXPECT_EQ(sys(__x64_sys_mknod, U(c, "nd/f"), S_IFREG | 0644, 0), 0);
		KT_EXPECT_EQ(sys(__x64_sys_symlink, U(c, "nd"), U(c, "a3")), 0);
		KT_EXPECT_EQ(sys(__x64_sys_symlink, U(c, "a3/."), U(c, "a2")), 0);
		KT_EXPECT_EQ(sys(__x64_sys_symlink, U(c, "a2/."), U(c, "a1")), 0);
		KT_EXPECT_EQ(sys(__x64_sys_symlink, U(c, "//"), U(c, "nd/slash")), 0);
		struct inode *f = inode_of("nd/f", 0), *file = inode_of("file", 0);
		const struct {
			const char *name;
			struct inode *expect;
		} rows[] = {
			{"a1/f", f},
			{"a1/../file", file},
			{"nd/slash/nd/f", f},
			{"a1/slash/a1/f", f},
			{"a1/slash/a1/slash/file", file},
		};
		for (auto &r : rows) {
			struct inode *got = inode_of(r.name, PWF_FOLLOW);
			if (!got || got != r.expect)
				ktest_fail(t, __FILE__, __LINE__, "%s: wrong result", r.name);
		}
	});
}

// A walk that ends where it started, on a directory something is mounted
// on, reaches the mount with PWF_MOUNTPOINT (as umount asks) and stays
// below it without.
KTEST(vfs, mountpoint_flag_crosses_the_result)
{
	struct path root = {}, top = {};

	KT_EXPECT_EQ(init_mkdir("/ktest_mp", 0755), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_mp", "ramfs", 0, nullptr), 0);
	KT_EXPECT_EQ(kern_path("/", 0, &root), 0);
	KT_EXPECT_EQ(kern_path("/ktest_mp", 0, &top), 0);
	struct qstr name = QSTR_INIT("ktest_mp", 8);
	struct dentry *under = root.dentry ? d_hash_and_lookup(root.dentry, &name) : nullptr;
	KT_EXPECT(!IS_ERR_OR_NULL(under) && top.dentry && under != top.dentry);
	if (!IS_ERR_OR_NULL(under) && top.dentry) {
		const struct {
			unsigned flags;
			struct path expect;
		} rows[] = {{0, {root.mnt, under}}, {PWF_MOUNTPOINT, top}};
		for (auto &r : rows) {
			struct path p = {};
			KT_EXPECT_EQ(vfs_path_lookup(under, root.mnt, ".", r.flags, &p), 0);
			if (!path_equal(&p, &r.expect))
				ktest_fail(t, __FILE__, __LINE__, "flags 0x%x: wrong place", r.flags);
			if (p.dentry)
				path_put(&p);
		}
	}
	if (!IS_ERR_OR_NULL(under))
		dput(under);
	if (top.dentry)
		path_put(&top);
	if (root.dentry)
		path_put(&root);
	KT_EXPECT_EQ(init_umount("/ktest_mp", 0), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_mp"), 0);
}

namespace {

int failing_update_time(struct inode *, int)
{
	return -EIO;
}

struct inode_operations fifo_failing_iops;

} // namespace

// Bytes written into a FIFO are counted even when the time stamp update
// after the copy fails: they are in the pipe, and a writer told otherwise
// would send them again.
KTEST(vfs, fifo_write_counts_bytes_despite_time_update_failure)
{
	char buf[8] = {};
	loff_t pos = 0;

	KT_EXPECT_EQ(init_mknod("/ktest_fifo", S_IFIFO | 0600, 0), 0);
	struct file *f = filp_open("/ktest_fifo", O_RDWR, 0);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f)) {
		init_unlink("/ktest_fifo");
		return;
	}
	struct inode *inode = f->f_inode;
	const struct inode_operations *iops = inode->i_op;

	fifo_failing_iops = *iops;
	fifo_failing_iops.update_time = failing_update_time;
	inode->i_op = &fifo_failing_iops;
	inode->i_mtime = {};
	KT_EXPECT_EQ(kernel_write(f, "abc", 3, &pos), (ssize_t)3);
	inode->i_op = iops;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), (ssize_t)3);
	KT_EXPECT(memcmp(buf, "abc", 3) == 0);
	fput(f);
	KT_EXPECT_EQ(init_unlink("/ktest_fifo"), 0);
}
