// Dentry and inode cache suite: LRUs, reclaim and alias splicing on a small
// file system whose lookups make unpinned entries. Names: "f<N>" is a
// regular file, "d<N>" a directory (both with inode number fixed by the
// name, so a directory found again brings its existing alias), anything
// else is negative.
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_super.h>
#include <orvek/kstrtox.h>
#include <orvek/ktest.h>
#include <orvek/kthread.h>
#include <orvek/list_lru.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/nodemask.h>
#include <orvek/path.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/shrinker.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/task_work.h>
#include <orvek/uio.h>

namespace {

constexpr unsigned long kFileIno = 1000, kDirIno = 2000;
constexpr char kData[] = "cached";

ssize_t dct_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	size_t len = sizeof(kData) - 1;

	if (iocb->ki_pos >= (loff_t)len)
		return 0;
	size_t n = min_t(size_t, iov_iter_count(to), len - (size_t)iocb->ki_pos);
	size_t done = _copy_to_iter(kData + iocb->ki_pos, n, to);
	iocb->ki_pos += (loff_t)done;
	return (ssize_t)done;
}

const struct file_operations dct_file_fops = {
	.llseek = generic_file_llseek,
	.read_iter = dct_read_iter,
};
const struct file_operations dct_dir_fops = {
	.llseek = default_llseek,
};

struct dentry *dct_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);

const struct inode_operations dct_dir_iops = {
	.lookup = dct_lookup,
};
const struct inode_operations dct_file_iops = {};

struct inode *dct_iget(struct super_block *sb, unsigned long ino, bool dir)
{
	struct inode *inode = iget_locked(sb, ino);

	if (!inode || !(inode->i_state & I_NEW))
		return inode;
	if (dir) {
		inode->i_mode = S_IFDIR | 0755;
		inode->i_op = &dct_dir_iops;
		inode->i_fop = &dct_dir_fops;
		set_nlink(inode, 2);
	} else {
		inode->i_mode = S_IFREG | 0644;
		inode->i_op = &dct_file_iops;
		inode->i_fop = &dct_file_fops;
		i_size_write(inode, sizeof(kData) - 1);
	}
	unlock_new_inode(inode);
	return inode;
}

struct dentry *dct_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	const char *name = (const char *)dentry->d_name.name;
	unsigned long n;
	struct inode *inode = nullptr;

	(void)flags;
	if ((name[0] == 'f' || name[0] == 'd') && !kstrtoul(name + 1, 10, &n)) {
		bool is_dir = name[0] == 'd';
		inode = dct_iget(dir->i_sb, (is_dir ? kDirIno : kFileIno) + n, is_dir);
		if (!inode)
			return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	return d_splice_alias(inode, dentry);
}

const struct super_operations dct_sops = {};

int dct_fill_super(struct super_block *sb, struct fs_context *fc)
{
	(void)fc;
	sb->s_op = &dct_sops;
	sb->s_magic = 0x64637466;
	sb->s_root = d_make_root(dct_iget(sb, 1, true));
	return sb->s_root ? 0 : -ENOMEM;
}

int dct_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, dct_fill_super);
}

const struct fs_context_operations dct_ctx_ops = {
	.get_tree = dct_get_tree,
};

int dct_init_fs_context(struct fs_context *fc)
{
	fc->ops = &dct_ctx_ops;
	return 0;
}

struct file_system_type dct_type = {
	.name = "dcachetestfs",
	.init_fs_context = dct_init_fs_context,
	.kill_sb = kill_anon_super,
};

struct Mounted {
	struct vfsmount *mnt;
	struct super_block *sb = nullptr;

	Mounted() : mnt(kern_mount(&dct_type))
	{
		if (!IS_ERR(mnt))
			sb = mnt->mnt_sb;
	}
	~Mounted()
	{
		task_work_run();
		flush_delayed_fput();
		if (!IS_ERR(mnt))
			kern_unmount(mnt);
		rcu_barrier();
	}
	bool ok() const { return !IS_ERR(mnt); }

	int lookup(const char *name, struct path *p) const
	{
		return vfs_path_lookup(mnt->mnt_root, mnt, name, 0, p);
	}
	// Looks name up and drops the reference at once.
	int touch(const char *name) const
	{
		struct path p;
		int err = lookup(name, &p);

		if (!err)
			path_put(&p);
		return err;
	}
	// Whether name has a dentry under parent, without asking the file
	// system and without a reference, whose drop would mark it used.
	bool cached(struct dentry *parent, const char *name) const
	{
		struct qstr q;
		unsigned int seq;

		q.name = (const unsigned char *)name;
		q.hash_len = hashlen_string(parent, name);
		rcu_read_lock();
		bool found = __d_lookup_rcu(parent, &q, &seq) != nullptr;
		rcu_read_unlock();
		return found;
	}
	bool cached(const char *name) const { return cached(mnt->mnt_root, name); }
	bool inode_cached(unsigned long ino) const
	{
		struct inode *inode = ilookup(sb, ino);

		iput(inode);
		return inode != nullptr;
	}
	unsigned long dentries() const { return list_lru_count(&sb->s_dentry_lru); }
	unsigned long inodes() const { return list_lru_count(&sb->s_inode_lru); }

	// One reclaim pass of at most n items per node over each cache.
	long prune_dentries(unsigned long n) const
	{
		long freed = 0;
		int nid;

		for_each_online_node(nid) {
			struct shrink_control sc = {.gfp_mask = GFP_KERNEL, .nid = nid, .nr_to_scan = n};
			freed += prune_dcache_sb(sb, &sc);
		}
		return freed;
	}
	long prune_inodes(unsigned long n) const
	{
		long freed = 0;
		int nid;

		for_each_online_node(nid) {
			struct shrink_control sc = {.gfp_mask = GFP_KERNEL, .nid = nid, .nr_to_scan = n};
			freed += prune_icache_sb(sb, &sc);
		}
		return freed;
	}
};

void touch_all(struct ktest *t, const Mounted &m, const char *fmt, int from, int to)
{
	char name[16];

	for (int i = from; i < to; i++) {
		snprintf(name, sizeof(name), fmt, i);
		int err = m.touch(name);
		if (err && err != -ENOENT)
			ktest_fail(t, __FILE__, __LINE__, "lookup %s: %d", name, err);
	}
}

} // namespace

// Unused dentries wait on the LRU; a pass gives recently used ones a
// second chance and takes referenced ones off; the next pass frees them,
// and their inodes then wait on the inode LRU until pruned.
KTEST(dcache, lru_second_chance_and_reclaim)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	char name[16];

	touch_all(t, m, "f%d", 0, 8);
	KT_EXPECT_EQ(m.dentries(), 8UL);
	KT_EXPECT_EQ(m.inodes(), 0UL); // each pinned by its dentry
	// Used again while on the LRU: f0 and f1 get their second chance.
	touch_all(t, m, "f%d", 0, 2);
	KT_EXPECT_EQ(m.dentries(), 8UL);
	struct path held;
	KT_EXPECT_EQ(m.lookup("f2", &held), 0);

	// One pass over the eight: two rotated, the held one taken off, five freed.
	KT_EXPECT_EQ(m.prune_dentries(8), 6L);
	KT_EXPECT_EQ(m.dentries(), 2UL);
	for (int i = 0; i < 8; i++) {
		snprintf(name, sizeof(name), "f%d", i);
		if (m.cached(name) != (i < 3))
			ktest_fail(t, __FILE__, __LINE__, "%s cached: %d", name, !(i < 3));
	}
	// The inodes of the freed dentries are unused now.
	KT_EXPECT_EQ(m.inodes(), 5UL);

	path_put(&held);
	KT_EXPECT_EQ(m.dentries(), 3UL);
	KT_EXPECT_EQ(m.prune_dentries(8), 3L);
	KT_EXPECT_EQ(m.dentries(), 0UL);
	KT_EXPECT(!m.cached("f0") && !m.cached("f2"));

	KT_EXPECT_EQ(m.inodes(), 8UL);
	KT_EXPECT_EQ(m.prune_inodes(8), 8L);
	KT_EXPECT_EQ(m.inodes(), 0UL);
	KT_EXPECT(!m.inode_cached(kFileIno + 0) && !m.inode_cached(kFileIno + 7));
}

// drop_slab, what "echo 2 > /proc/sys/vm/drop_caches" runs, empties both
// caches of everything unused; an open file keeps its dentry and inode.
KTEST(dcache, drop_slab_frees_unused_keeps_open)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;

	touch_all(t, m, "neg%d", 0, 5);
	touch_all(t, m, "f%d", 0, 4);
	KT_EXPECT(m.cached("neg0"));
	struct path p;
	KT_EXPECT_EQ(m.lookup("f9", &p), 0);
	struct file *f = dentry_open(&p, O_RDONLY, current_cred());
	path_put(&p);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		return;
	KT_EXPECT_EQ(m.dentries(), 9UL);

	drop_slab();
	KT_EXPECT_EQ(m.dentries(), 0UL);
	KT_EXPECT_EQ(m.inodes(), 0UL);
	KT_EXPECT(!m.cached("neg0") && !m.cached("neg4") && !m.cached("f3"));
	KT_EXPECT(!m.inode_cached(kFileIno + 0));

	KT_EXPECT(m.cached("f9"));
	char buf[16] = {};
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), (ssize_t)(sizeof(kData) - 1));
	KT_EXPECT_STREQ(buf, kData);
	fput(f);
	task_work_run();
	flush_delayed_fput();

	drop_slab();
	KT_EXPECT(!m.cached("f9"));
	KT_EXPECT(!m.inode_cached(kFileIno + 9));
}

// A directory has one dentry: a lookup that meets its inode again moves
// the existing alias into place, whether it was a disconnected root or
// lived in another directory, and refuses to make it its own descendant.
KTEST(dcache, splice_alias_moves_existing_alias)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	struct dentry *root = m.mnt->mnt_root;

	// A disconnected alias, as a file handle's decoding would find first.
	struct inode *inode = dct_iget(m.sb, kDirIno + 5, true);
	struct dentry *anon = d_alloc_anon(m.sb);
	KT_EXPECT(inode && anon);
	if (!inode || !anon)
		return;
	d_instantiate(anon, inode);
	KT_EXPECT(IS_ROOT(anon));

	struct path p;
	KT_EXPECT_EQ(m.lookup("d5", &p), 0);
	KT_EXPECT(p.dentry == anon);
	KT_EXPECT(anon->d_parent == root);
	KT_EXPECT(!d_unhashed(anon));
	KT_EXPECT_STREQ((const char *)anon->d_name.name, "d5");
	path_put(&p);
	dput(anon);

	// Found again under d7: the alias moves out of the root.
	struct path moved;
	KT_EXPECT_EQ(m.lookup("d7/d5", &moved), 0);
	KT_EXPECT(moved.dentry == anon);
	KT_EXPECT_STREQ((const char *)anon->d_parent->d_name.name, "d7");
	KT_EXPECT(!m.cached("d5"));

	// Its own child cannot be the directory itself.
	KT_EXPECT_EQ(m.touch("d7/d5/d5"), -ELOOP);
	KT_EXPECT(anon->d_parent != anon && anon->d_parent->d_parent == root);
	path_put(&moved);
}

// An entry on one task's dispose list is that task's to free: pruning
// its directory from elsewhere kills it there without waiting for the
// owner, and leaves the freeing to the owner.
KTEST(dcache, dispose_list_owner_frees_killed_entry)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	struct path dir, p;
	KT_EXPECT_EQ(m.lookup("d1", &dir), 0);
	KT_EXPECT_EQ(m.lookup("d1/f1", &p), 0);
	struct dentry *f = dget(p.dentry);
	path_put(&p);

	LIST_HEAD(dispose);
	d_drop(f);
	dput_to_list(f, &dispose);
	KT_EXPECT(!list_empty(&dispose));

	shrink_dcache_parent(dir.dentry);
	KT_EXPECT(list_empty(&dir.dentry->d_subdirs));
	KT_EXPECT(!list_empty(&dispose));
	KT_EXPECT(f->d_flags & DF_FREE_BY_SHRINKER);
	KT_EXPECT(f->d_lockref.count < 0);

	shrink_dentry_list(&dispose);
	KT_EXPECT(list_empty(&dispose));
	path_put(&dir);
}

namespace {

struct Churn {
	const Mounted *m;
	atomic_t stop;
	atomic_t running;
	atomic_t errors;
};

int churn_thread(void *data)
{
	auto *c = (struct Churn *)data;
	char name[16];
	unsigned int i = 0;

	while (!atomic_read(&c->stop)) {
		snprintf(name, sizeof(name), (i & 3) == 3 ? "neg%u" : "f%u", i % 16);
		int err = c->m->touch(name);
		if (err && err != -ENOENT)
			atomic_inc(&c->errors);
		i++;
		if (!(i & 63))
			cond_resched();
	}
	atomic_dec(&c->running);
	return 0;
}

} // namespace

// Lookups and puts on several processors race reclaim of both caches;
// afterwards the counts agree with what is cached and all of it can go.
KTEST(dcache, reclaim_races_lookups)
{
	Mounted m;
	KT_EXPECT(m.ok());
	if (!m.ok())
		return;
	struct Churn c = {&m, ATOMIC_INIT(0), ATOMIC_INIT(0), ATOMIC_INIT(0)};
	constexpr int kThreads = 3;

	for (int i = 0; i < kThreads; i++) {
		atomic_inc(&c.running);
		if (IS_ERR(kthread_run(churn_thread, &c, "dcache-churn"))) {
			atomic_dec(&c.running);
			KT_EXPECT(false);
		}
	}
	for (int round = 0; round < 300; round++) {
		m.prune_dentries(6);
		m.prune_inodes(6);
		if (!(round % 50))
			drop_slab();
		cond_resched();
	}
	atomic_set(&c.stop, 1);
	while (atomic_read(&c.running))
		schedule();
	KT_EXPECT_EQ(atomic_read(&c.errors), 0);
	// Recently used entries outlive one drop: the second one takes them.
	drop_slab();
	drop_slab();
	KT_EXPECT_EQ(m.dentries(), 0UL);
	KT_EXPECT_EQ(m.inodes(), 0UL);
	for (unsigned int i = 0; i < 16; i++)
		KT_EXPECT(!m.inode_cached(kFileIno + i));
}
