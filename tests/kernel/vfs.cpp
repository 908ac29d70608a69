// VFS suite: lookups, opens and I/O on a small in-memory file system
// mounted with kern_mount. The tree is built at mount time:
//   /file (regular, "seed"), /dir/, /dir/inner (regular),
//   /l0 .. /l41: l<i> -> l<i+1>, l41 -> file (a chain of symlinks).
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_super.h>
#include <orvek/ktest.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/uio.h>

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

struct dentry *tfs_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	(void)dir, (void)flags;
	// Every name that exists is pinned in the cache: a miss is negative.
	d_add(dentry, nullptr);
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

const struct inode_operations tfs_dir_iops = {
	.lookup = tfs_lookup,
	.create = tfs_create,
};
const struct inode_operations tfs_file_iops = {};
const struct inode_operations tfs_link_iops = {
	.get_link = tfs_get_link,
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
	} else {
		inode->i_op = &tfs_link_iops;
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
	}
	~Mounted()
	{
		flush_delayed_fput();
		if (!IS_ERR(mnt))
			kern_unmount(mnt);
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
