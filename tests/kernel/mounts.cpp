// Mounts suite: the rootfs built at start-up and the initramfs unpacked
// into it, ramfs instances, and the simple file-system library under
// them (directory cursors, link counts, table-built superblocks, pinned
// internal mounts, in-memory pages).
#include <arch/uaccess.h>
#include <orvek/cred.h>
#include <orvek/kthread.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/resource.h>
#include <orvek/sched/mm.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/mman.h>
#include <orvek/dcache.h>
#include <orvek/delayed_call.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_struct.h>
#include <orvek/fs_super.h>
#include <orvek/highmem.h>
#include <orvek/init_syscalls.h>
#include <orvek/ktest.h>
#include <orvek/libfs.h>
#include <orvek/mm.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/pagemap.h>
#include <orvek/path.h>
#include <orvek/ramfs.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/statfs.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/task_work.h>
#include <orvek/kernel_read_file.h>
#include <orvek/vmalloc.h>

#include "../../fs/mount_internal.h"

namespace {

constexpr unsigned long kTmpfsMagic = 0x01021994;

// A ramfs instance mounted inside the kernel, with the given options.
struct vfsmount *mount_ramfs(const char *key, const char *value, int *err)
{
	struct file_system_type *type = get_fs_type("ramfs");
	struct fs_context *fc;
	struct vfsmount *mnt;

	*err = 0;
	if (!type) {
		*err = -ENODEV;
		return nullptr;
	}
	fc = fs_context_for_mount(type, 0);
	put_filesystem(type);
	if (IS_ERR(fc)) {
		*err = (int)PTR_ERR(fc);
		return nullptr;
	}
	if (key) {
		*err = vfs_parse_fs_string(fc, key, value, value ? strlen(value) : 0);
		if (*err) {
			put_fs_context(fc);
			return nullptr;
		}
	}
	mnt = fc_mount(fc);
	put_fs_context(fc);
	if (IS_ERR(mnt)) {
		*err = (int)PTR_ERR(mnt);
		return nullptr;
	}
	return mnt;
}

// Looks name up in dir as the path walk does and lets the directory's
// create (or mkdir) make it; returns the pinned dentry with the caller's
// reference, or an error pointer.
struct dentry *make_entry(struct dentry *parent, const char *name, umode_t mode)
{
	struct inode *dir = parent->d_inode;
	struct dentry *d;
	int err;

	inode_lock(dir);
	d = d_alloc_name(parent, name);
	if (!d) {
		inode_unlock(dir);
		return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	dir->i_op->lookup(dir, d, 0);
	if (S_ISDIR(mode))
		err = dir->i_op->mkdir(nullptr, dir, d, mode);
	else
		err = dir->i_op->create(nullptr, dir, d, mode, false);
	inode_unlock(dir);
	if (err) {
		dput(d);
		return (struct dentry *)ERR_PTR(err);
	}
	return d;
}

// Unlinks (or removes the directory of) d and drops the caller's reference.
int remove_entry(struct dentry *parent, struct dentry *d)
{
	struct inode *dir = parent->d_inode;
	int err;

	inode_lock(dir);
	inode_lock(d->d_inode);
	err = d_is_dir(d) ? dir->i_op->rmdir(dir, d) : dir->i_op->unlink(dir, d);
	inode_unlock(d->d_inode);
	if (!err)
		d_delete(d);
	inode_unlock(dir);
	dput(d);
	return err;
}

// The last fput of this task releases the file as task work; run it now,
// before the file system the file lives on is unmounted.
void close_file(struct file *f)
{
	fput(f);
	task_work_run();
}

struct file *open_dir(struct vfsmount *mnt, struct dentry *d)
{
	struct path p = { mnt, d };
	return dentry_open(&p, O_RDONLY | O_DIRECTORY, current_cred());
}

// Collects names and their d_off from a directory read, up to limit per
// call.
struct listing {
	struct dir_context ctx;
	int limit;
	int n;
	char names[64][16];
	loff_t next[64];
};

bool collect(struct dir_context *ctx, const char *name, int len, loff_t off, u64 ino, unsigned type)
{
	auto *l = container_of(ctx, struct listing, ctx);

	(void)off, (void)ino, (void)type;
	if (l->limit-- <= 0 || l->n >= 64)
		return false;
	if (len == 1 && name[0] == '.')
		return true;
	if (len == 2 && name[0] == '.' && name[1] == '.')
		return true;
	memcpy(l->names[l->n], name, min_t(int, len, 15));
	l->names[l->n][min_t(int, len, 15)] = 0;
	// The position after this entry, as getdents reports it in d_off.
	l->next[l->n] = ctx->pos + 1;
	l->n++;
	return true;
}

int read_some(struct file *f, struct listing *l, int limit)
{
	l->ctx.actor = collect;
	l->ctx.pos = f->f_pos;
	l->limit = limit;
	int before = l->n;
	int err = iterate_dir(f, &l->ctx);
	return err ? err : l->n - before;
}

int count_name(const struct listing *l, const char *name)
{
	int c = 0;
	for (int i = 0; i < l->n; i++)
		c += strcmp(l->names[i], name) == 0;
	return c;
}

} // namespace

// The default boot mounts the rootfs at start-up and unpacks the initramfs
// into it: the root is a memory file system holding the first program.
KTEST(mounts, rootfs_holds_the_initramfs)
{
	struct kstatfs st = {};
	struct path root;
	struct kstat stat = {};

	get_fs_root(current->fs, &root);
	KT_EXPECT_EQ(vfs_statfs(&root, &st), 0);
	// Without "root=" the rootfs is a tmpfs once tmpfs exists.
	struct file_system_type *tmpfs = get_fs_type("tmpfs");
	KT_EXPECT_EQ(st.f_type, tmpfs ? (long)kTmpfsMagic : (long)RAMFS_MAGIC);
	if (tmpfs)
		put_filesystem(tmpfs);
	KT_EXPECT_STREQ(root.mnt->mnt_sb->s_type->name, "rootfs");
	path_put(&root);

	KT_EXPECT_EQ(init_eaccess("/init"), 0);
	KT_EXPECT_EQ(init_stat("/init", &stat, 0), 0);
	KT_EXPECT(S_ISREG(stat.mode));
	KT_EXPECT(stat.size > 2);

	struct file *f = filp_open("/init", O_RDONLY, 0);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		char head[2] = {};
		loff_t pos = 0;
		KT_EXPECT_EQ(kernel_read(f, head, 2, &pos), 2);
		KT_EXPECT(head[0] == '#' && head[1] == '!');
		close_file(f);
	}
}

// Only "mode" means anything to ramfs: it must be octal; every other
// option is accepted and ignored.
KTEST(mounts, ramfs_options)
{
	static const struct {
		const char *key, *value;
		int err;
		umode_t root_mode;
	} cases[] = {
		{ nullptr, nullptr, 0, S_IFDIR | 0755 },
		{ "mode", "1777", 0, S_IFDIR | 01777 },
		{ "mode", "700", 0, S_IFDIR | 0700 },
		{ "mode", "999", -EINVAL, 0 },
		{ "size", "10M", 0, S_IFDIR | 0755 },
	};
	for (const auto &c : cases) {
		int err;
		struct vfsmount *mnt = mount_ramfs(c.key, c.value, &err);

		KT_EXPECT_EQ(err, c.err);
		if (!mnt)
			continue;
		KT_EXPECT_EQ(mnt->mnt_root->d_inode->i_mode, c.root_mode);
		KT_EXPECT_EQ(mnt->mnt_sb->s_magic, RAMFS_MAGIC);
		kern_unmount(mnt);
	}
}

// Names pin their dentries; mkdir and rmdir keep the link counts, rmdir
// refuses a directory with a present child, and file data stays in the
// page cache with its size.
KTEST(mounts, ramfs_names_and_data)
{
	int err;
	struct vfsmount *mnt = mount_ramfs(nullptr, nullptr, &err);
	KT_EXPECT_EQ(err, 0);
	if (!mnt)
		return;
	struct dentry *root = mnt->mnt_root;
	struct inode *rdir = root->d_inode;

	struct dentry *sub = make_entry(root, "sub", S_IFDIR | 0755);
	KT_EXPECT(!IS_ERR(sub));
	KT_EXPECT_EQ(rdir->i_nlink, 3);
	KT_EXPECT_EQ(sub->d_inode->i_nlink, 2);
	struct dentry *file = make_entry(sub, "f", 0644);
	KT_EXPECT(!IS_ERR(file));

	// Contents go through the page cache and read back.
	struct path p = { mnt, file };
	struct file *fw = dentry_open(&p, O_RDWR, current_cred());
	KT_EXPECT(!IS_ERR(fw));
	if (!IS_ERR(fw)) {
		static const char text[] = "ramfs keeps this";
		char back[sizeof(text)] = {};
		loff_t pos = 5000;

		KT_EXPECT_EQ(kernel_write(fw, text, sizeof(text), &pos), (long)sizeof(text));
		KT_EXPECT_EQ(i_size_read(file->d_inode), 5000 + (long)sizeof(text));
		pos = 5000;
		KT_EXPECT_EQ(kernel_read(fw, back, sizeof(back), &pos), (long)sizeof(text));
		KT_EXPECT(memcmp(back, text, sizeof(text)) == 0);
		// The hole before the data reads as zeros.
		char z[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
		pos = 100;
		KT_EXPECT_EQ(kernel_read(fw, z, sizeof(z), &pos), 8);
		for (char c : z)
			KT_EXPECT_EQ(c, 0);
		KT_EXPECT(test_bit(AS_UNEVICTABLE, &file->d_inode->i_mapping->flags));
		close_file(fw);
	}

	KT_EXPECT_EQ(remove_entry(root, dget(sub)), -ENOTEMPTY);
	// The last name of a file with cached pages: its eviction takes the
	// pages out of the cache, so a page still held elsewhere no longer
	// points at the freed inode's mapping.
	struct folio *held = filemap_get_folio(file->d_inode->i_mapping, 1);
	KT_EXPECT(!IS_ERR_OR_NULL(held));
	KT_EXPECT_EQ(remove_entry(sub, file), 0);
	if (!IS_ERR_OR_NULL(held)) {
		KT_EXPECT(held->page.mapping == nullptr);
		folio_put(held);
	}
	KT_EXPECT_EQ(remove_entry(root, sub), 0);
	KT_EXPECT_EQ(rdir->i_nlink, 2);
	kern_unmount(mnt);
}

// Reading one open directory in small steps returns every entry present
// throughout exactly once while others are added and removed between the
// steps; seeking to an entry's d_off resumes right after that entry.
KTEST(mounts, dcache_readdir_cursor)
{
	int err;
	struct vfsmount *mnt = mount_ramfs(nullptr, nullptr, &err);
	if (!mnt) {
		KT_EXPECT_EQ(err, 0);
		return;
	}
	struct dentry *root = mnt->mnt_root;
	struct dentry *stable[12], *victim[12], *churn[12] = {};
	char name[16];

	// Interleaved so that removed victims sit between present names.
	for (int i = 0; i < 12; i++) {
		snprintf(name, sizeof(name), "s%d", i);
		stable[i] = make_entry(root, name, 0644);
		snprintf(name, sizeof(name), "v%d", i);
		victim[i] = make_entry(root, name, 0644);
	}
	struct file *f = open_dir(mnt, root);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		goto out;
	{
		auto *l = (struct listing *)kzalloc(sizeof(struct listing), GFP_KERNEL);
		int step = 0;

		while (read_some(f, l, 3) > 0 || f->f_pos <= 2) {
			if (f->f_pos > 60)
				break;
			// Between reads a new name appears at the head of the list
			// and the next victim not yet listed goes away.
			if (step < 12) {
				snprintf(name, sizeof(name), "c%d", step);
				churn[step] = make_entry(root, name, 0644);
			}
			for (int v = 11; v >= 0; v--) {
				snprintf(name, sizeof(name), "v%d", v);
				if (victim[v] && !count_name(l, name)) {
					remove_entry(root, victim[v]);
					victim[v] = nullptr;
					break;
				}
			}
			step++;
		}
		for (int i = 0; i < 12; i++) {
			snprintf(name, sizeof(name), "s%d", i);
			KT_EXPECT_EQ(count_name(l, name), 1);
		}
		for (int i = 0; i < l->n; i++)
			KT_EXPECT_EQ(count_name(l, l->names[i]), 1);

		// Unchanged directory: a full listing, then a seek to each
		// entry's d_off continues with the entry after it.
		memset(l, 0, sizeof(*l));
		KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_SET), 0);
		read_some(f, l, 64);
		int total = l->n;
		for (int k = 0; k + 1 < total; k++) {
			struct listing one = {};
			KT_EXPECT_EQ(vfs_llseek(f, l->next[k], SEEK_SET), l->next[k]);
			read_some(f, &one, 1);
			KT_EXPECT_EQ(one.n, 1);
			if (one.n == 1)
				KT_EXPECT_STREQ(one.names[0], l->names[k + 1]);
		}
		// Past the last entry the read is empty; seeking from the end
		// is refused.
		struct listing none = {};
		KT_EXPECT_EQ(vfs_llseek(f, 2 + total, SEEK_SET), 2 + total);
		read_some(f, &none, 64);
		KT_EXPECT_EQ(none.n, 0);
		KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_END), -EINVAL);
		kfree(l);
		close_file(f);
	}
out:
	for (auto *d : victim)
		if (!IS_ERR_OR_NULL(d))
			remove_entry(root, d);
	for (auto *d : churn)
		if (d)
			remove_entry(root, d);
	for (auto *d : stable)
		if (!IS_ERR_OR_NULL(d))
			remove_entry(root, d);
	kern_unmount(mnt);
}

// Renames: unknown flags are refused; a directory moved over an empty
// directory leaves the old parent with one link fewer and the new one
// unchanged; a non-empty target is refused.
KTEST(mounts, simple_rename_links)
{
	int err;
	struct vfsmount *mnt = mount_ramfs(nullptr, nullptr, &err);
	if (!mnt) {
		KT_EXPECT_EQ(err, 0);
		return;
	}
	struct dentry *root = mnt->mnt_root;
	struct dentry *a = make_entry(root, "a", S_IFDIR | 0755);
	struct dentry *b = make_entry(root, "b", S_IFDIR | 0755);
	struct dentry *a_d = make_entry(a, "d", S_IFDIR | 0755);
	struct dentry *b_d = make_entry(b, "d", S_IFDIR | 0755);
	struct dentry *b_d_x = make_entry(b_d, "x", 0644);
	struct inode *ai = a->d_inode, *bi = b->d_inode;

	KT_EXPECT_EQ(simple_rename(nullptr, ai, a_d, bi, b_d, 0x4), -EINVAL);
	KT_EXPECT_EQ(simple_rename(nullptr, ai, a_d, bi, b_d, 0), -ENOTEMPTY);
	KT_EXPECT_EQ(remove_entry(b_d, b_d_x), 0);
	KT_EXPECT_EQ(ai->i_nlink, 3);
	KT_EXPECT_EQ(bi->i_nlink, 3);
	struct inode *replaced = b_d->d_inode;
	ihold(replaced);
	inode_lock(ai);
	KT_EXPECT_EQ(simple_rename(nullptr, ai, a_d, bi, b_d, 0), 0);
	inode_unlock(ai);
	KT_EXPECT_EQ(ai->i_nlink, 2);
	KT_EXPECT_EQ(bi->i_nlink, 3);
	KT_EXPECT_EQ(replaced->i_nlink, 0);
	iput(replaced);
	dput(b_d);
	dput(a_d);
	dput(a);
	dput(b);
	kern_unmount(mnt);
}

// A write of 100 bytes at offset 10 into a new in-memory page whose copy
// falls short at 60 leaves zeros before the write, after what was copied
// and after the write, and the size covers only what was copied.
KTEST(mounts, ram_aops_short_copy)
{
	int err;
	struct vfsmount *mnt = mount_ramfs(nullptr, nullptr, &err);
	if (!mnt) {
		KT_EXPECT_EQ(err, 0);
		return;
	}
	struct dentry *d = make_entry(mnt->mnt_root, "f", 0644);
	struct inode *inode = d->d_inode;
	struct address_space *mapping = inode->i_mapping;
	struct page *page = nullptr;
	void *fsdata = nullptr;

	KT_EXPECT_EQ(simple_write_begin(nullptr, mapping, 10, 100, &page, &fsdata), 0);
	if (page) {
		char *va = (char *)kmap_local_page(page);
		memset(va + 10, 0xAA, 60);
		get_page(page);
		KT_EXPECT_EQ(simple_write_end(nullptr, mapping, 10, 100, 60, page, fsdata), 60);
		KT_EXPECT_EQ(i_size_read(inode), 70);
		int bad = 0;
		for (int i = 0; i < 4096; i++) {
			char want = (i >= 10 && i < 70) ? (char)0xAA : 0;
			bad += va[i] != want;
		}
		KT_EXPECT_EQ(bad, 0);
		KT_EXPECT(folio_test_uptodate(page_folio(page)));
		put_page(page);
	}
	remove_entry(mnt->mnt_root, d);
	kern_unmount(mnt);
}

// ---- a table-built file system and pinned internal mounts ----

namespace {

const struct file_operations tfs_fops = {};

const struct tree_descr tfs_files[] = {
	{ nullptr, nullptr, 0 },
	{ nullptr, nullptr, 0 },
	{ "two", &tfs_fops, 0644 },
	{ "three", &tfs_fops, 0400 },
	{ "", nullptr, 0 },
};

int tfs_fill(struct super_block *sb, struct fs_context *fc)
{
	(void)fc;
	return simple_fill_super(sb, 0x7e57f5, tfs_files);
}

int tfs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, tfs_fill);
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
	.name = "ktest_simplefs",
	.init_fs_context = tfs_init_fs_context,
	.kill_sb = kill_litter_super,
};

} // namespace

// Table entries become files named and numbered by their index; NULL
// names leave an index unused; lookups of missing names are negative and
// a name longer than 255 bytes is refused.
KTEST(mounts, simple_fill_super_table)
{
	static struct vfsmount *pin;
	static int pins;

	KT_EXPECT_EQ(simple_pin_fs(&tfs_type, &pin, &pins), 0);
	KT_EXPECT_EQ(simple_pin_fs(&tfs_type, &pin, &pins), 0);
	KT_EXPECT_EQ(pins, 2);
	if (!pin)
		return;
	struct dentry *root = pin->mnt_root;
	static const struct {
		const char *name;
		unsigned long ino;
		umode_t mode;
	} want[] = { { "two", 2, S_IFREG | 0644 }, { "three", 3, S_IFREG | 0400 } };
	for (const auto &w : want) {
		struct qstr q = QSTR_INIT(w.name, strlen(w.name));
		q.hash = full_name_hash(root, w.name, (unsigned)q.len);
		struct dentry *d = d_lookup(root, &q);
		KT_EXPECT(d != nullptr);
		if (d) {
			KT_EXPECT_EQ(d->d_inode->i_ino, w.ino);
			KT_EXPECT_EQ(d->d_inode->i_mode, w.mode);
			dput(d);
		}
	}
	KT_EXPECT_EQ(root->d_inode->i_ino, 1);
	KT_EXPECT_EQ(root->d_sb->s_magic, 0x7e57f5UL);

	char *longname = (char *)kzalloc(300, GFP_KERNEL);
	static const int lens[] = { 255, 256 };
	for (int len : lens) {
		memset(longname, 'n', (size_t)len);
		longname[len] = 0;
		struct dentry *d = d_alloc_name(root, longname);
		struct dentry *res = simple_lookup(root->d_inode, d, 0);
		if (len == 255) {
			KT_EXPECT(res == nullptr);
			KT_EXPECT(d_is_negative(d) && !d_unhashed(d));
		} else {
			KT_EXPECT(res == ERR_PTR(-ENAMETOOLONG));
		}
		dput(d);
	}
	kfree(longname);

	struct vfsmount *held = pin;
	simple_release_fs(&pin, &pins);
	KT_EXPECT(pin == held);
	simple_release_fs(&pin, &pins);
	KT_EXPECT(pin == nullptr);
	KT_EXPECT_EQ(pins, 0);
}

// Buffer copies at a position: the end, a negative position and a count
// beyond what remains.
KTEST(mounts, memory_read_from_buffer_bounds)
{
	static const char src[] = "0123456789";
	static const struct {
		loff_t pos;
		size_t count;
		ssize_t ret;
		loff_t after;
	} cases[] = {
		{ 0, 4, 4, 4 }, { 8, 10, 2, 10 }, { 10, 4, 0, 10 }, { 11, 4, 0, 11 }, { -1, 4, -EINVAL, -1 },
	};
	for (const auto &c : cases) {
		char dst[16] = {};
		loff_t pos = c.pos;
		KT_EXPECT_EQ(memory_read_from_buffer(dst, c.count, &pos, src, 10), c.ret);
		KT_EXPECT_EQ(pos, c.after);
		if (c.ret > 0)
			KT_EXPECT(memcmp(dst, src + c.pos, (size_t)c.ret) == 0);
	}
}

// The addressability limit: the last block's 512-byte sector must fit 64
// bits; block sizes outside 512 to 4096 are refused.
KTEST(mounts, generic_check_addressable_limits)
{
	KT_EXPECT_EQ(generic_check_addressable(12, 1ULL << 61), 0);
	KT_EXPECT_EQ(generic_check_addressable(12, (1ULL << 61) + 1), -EFBIG);
	KT_EXPECT_EQ(generic_check_addressable(13, 1), -EINVAL);
	KT_EXPECT_EQ(generic_check_addressable(9, ~0ULL), 0);
	KT_EXPECT_EQ(generic_check_addressable(13, 0), 0);
}

// A ramfs link stores the target's bytes without its terminating NUL:
// the link's size (what lstat reports) is the target's length, and the
// text read back is the target.
KTEST(mounts, ramfs_symlink_size_is_target_length)
{
	static const char *const targets[] = { "t", "../some/where", "/init" };
	int err;
	struct vfsmount *mnt = mount_ramfs(nullptr, nullptr, &err);
	if (!mnt) {
		KT_EXPECT_EQ(err, 0);
		return;
	}
	struct dentry *root = mnt->mnt_root;
	struct inode *dir = root->d_inode;
	char name[8];
	int i = 0;

	for (const char *target : targets) {
		snprintf(name, sizeof(name), "l%d", i++);
		inode_lock(dir);
		struct dentry *d = d_alloc_name(root, name);
		dir->i_op->lookup(dir, d, 0);
		KT_EXPECT_EQ(dir->i_op->symlink(nullptr, dir, d, target), 0);
		inode_unlock(dir);
		if (d->d_inode) {
			struct delayed_call done = {};
			struct path p = { mnt, d };
			struct kstat st = {};

			KT_EXPECT_EQ(vfs_getattr(&p, &st, STATX_BASIC_STATS, AT_SYMLINK_NOFOLLOW), 0);
			KT_EXPECT_EQ(st.size, (long)strlen(target));
			KT_EXPECT(S_ISLNK(st.mode));
			const char *text = vfs_get_link(d, &done);
			KT_EXPECT(!IS_ERR(text));
			if (!IS_ERR(text))
				KT_EXPECT_STREQ(text, target);
			do_delayed_call(&done);
		}
		dput(d);
	}
	kern_unmount(mnt);
}

// ---- kernel file reading, cache dropping, file types ----

namespace {

// A ramfs file of size bytes whose byte i is (char)i.
struct dentry *make_filled(struct vfsmount *mnt, const char *name, size_t size)
{
	struct dentry *d = make_entry(mnt->mnt_root, name, 0644);
	if (IS_ERR(d))
		return d;
	struct path p = { mnt, d };
	struct file *f = dentry_open(&p, O_WRONLY, current_cred());
	if (IS_ERR(f))
		return d;
	char *data = (char *)kmalloc(size ? size : 1, GFP_KERNEL);
	for (size_t i = 0; i < size; i++)
		data[i] = (char)i;
	loff_t pos = 0;
	kernel_write(f, data, size, &pos);
	kfree(data);
	close_file(f);
	return d;
}

struct file *open_path(struct vfsmount *mnt, struct dentry *d, int flags)
{
	struct path p = { mnt, d };
	return dentry_open(&p, flags, current_cred());
}

} // namespace

// A part read into a caller's buffer reports the file's size; a whole
// read allocates; writers are kept out, and a file open for writing
// cannot be read; files that are empty or not regular are refused.
KTEST(mounts, kernel_read_file_cases)
{
	int err;
	struct vfsmount *mnt = mount_ramfs(nullptr, nullptr, &err);
	if (!mnt) {
		KT_EXPECT_EQ(err, 0);
		return;
	}
	struct dentry *big = make_filled(mnt, "big", 4096);
	struct dentry *empty = make_filled(mnt, "empty", 0);
	struct file *f = open_path(mnt, big, O_RDONLY);
	KT_EXPECT(!IS_ERR(f));
	if (IS_ERR(f))
		goto out;
	{
		char part[1024];
		void *buf = part;
		size_t size = 0;

		KT_EXPECT_EQ(kernel_read_file(f, 0, &buf, sizeof(part), &size, READING_FIRMWARE), 1024);
		KT_EXPECT_EQ(size, 4096);
		KT_EXPECT_EQ(part[1023], (char)1023);
		// From an offset: the next part of the file.
		KT_EXPECT_EQ(kernel_read_file(f, 3072, &buf, sizeof(part), &size, READING_FIRMWARE), 1024);
		KT_EXPECT_EQ(part[0], (char)3072);
		KT_EXPECT_EQ(kernel_read_file(f, 3072, &buf, sizeof(part), nullptr, READING_FIRMWARE), -EINVAL);
		void *none = nullptr;
		KT_EXPECT_EQ(kernel_read_file(f, 10, &none, sizeof(part), &size, READING_FIRMWARE), -EINVAL);
		// Without a size pointer the whole file must fit.
		KT_EXPECT_EQ(kernel_read_file(f, 0, &buf, sizeof(part), nullptr, READING_FIRMWARE), -EFBIG);

		void *whole = nullptr;
		KT_EXPECT_EQ(kernel_read_file(f, 0, &whole, 8192, &size, READING_MODULE), 4096);
		KT_EXPECT(whole != nullptr);
		if (whole) {
			KT_EXPECT_EQ(((char *)whole)[4095], (char)4095);
			vfree(whole);
		}

		// A writer keeps the file from being read; after it closes,
		// reading works and does not leave writers out.
		struct file *w = open_path(mnt, big, O_WRONLY);
		KT_EXPECT(!IS_ERR(w));
		KT_EXPECT_EQ(kernel_read_file(f, 0, &buf, sizeof(part), &size, READING_FIRMWARE), -ETXTBSY);
		if (!IS_ERR(w))
			close_file(w);
		KT_EXPECT_EQ(kernel_read_file(f, 0, &buf, sizeof(part), &size, READING_FIRMWARE), 1024);
		w = open_path(mnt, big, O_WRONLY);
		KT_EXPECT(!IS_ERR(w));
		if (!IS_ERR(w))
			close_file(w);
		close_file(f);
	}
	f = open_path(mnt, empty, O_RDONLY);
	if (!IS_ERR(f)) {
		void *none = nullptr;
		size_t size = 0;
		KT_EXPECT_EQ(kernel_read_file(f, 0, &none, 4096, &size, READING_POLICY), -EINVAL);
		close_file(f);
	}
	f = open_dir(mnt, mnt->mnt_root);
	if (!IS_ERR(f)) {
		void *none = nullptr;
		size_t size = 0;
		KT_EXPECT_EQ(kernel_read_file(f, 0, &none, 4096, &size, READING_POLICY), -EINVAL);
		close_file(f);
	}
out:
	if (!IS_ERR(big))
		remove_entry(mnt->mnt_root, big);
	if (!IS_ERR(empty))
		remove_entry(mnt->mnt_root, empty);
	kern_unmount(mnt);
}

// Dropping the page cache takes clean pages (a hole read in) and keeps
// ramfs data, which lives only in its dirty pages; values outside 1-4
// are refused.
KTEST(mounts, drop_caches_keeps_ramfs_data)
{
	static const int four = 4;
	struct ctl_table table = {};
	table.procname = "drop_caches";
	table.data = &sysctl_drop_caches;
	table.maxlen = sizeof(int);
	table.mode = 0200;
	table.extra1 = SYSCTL_ONE;
	table.extra2 = (void *)&four;

	int err;
	struct vfsmount *mnt = mount_ramfs(nullptr, nullptr, &err);
	if (!mnt) {
		KT_EXPECT_EQ(err, 0);
		return;
	}
	struct dentry *d = make_entry(mnt->mnt_root, "sparse", 0644);
	struct file *f = open_path(mnt, d, O_RDWR);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		struct address_space *mapping = d->d_inode->i_mapping;
		char c = 'x';
		loff_t pos = 2 * 4096;
		KT_EXPECT_EQ(kernel_write(f, &c, 1, &pos), 1);
		pos = 0;
		char z = 1;
		KT_EXPECT_EQ(kernel_read(f, &z, 1, &pos), 1);
		KT_EXPECT_EQ(z, 0);
		KT_EXPECT(mapping->nrpages >= 2);
		// Pages still in this CPU's LRU batch hold an extra reference.
		lru_add_drain();

		static const struct {
			const char *text;
			int ret;
		} writes[] = { { "0", -EINVAL }, { "5", -EINVAL }, { "1", 0 } };
		for (const auto &w : writes) {
			char text[4];
			size_t len = strlen(w.text);
			loff_t ppos = 0;
			memcpy(text, w.text, len + 1);
			KT_EXPECT_EQ(drop_caches_sysctl_handler(&table, 1, text, &len, &ppos), w.ret);
		}
		KT_EXPECT_EQ(mapping->nrpages, 1);
		pos = 2 * 4096;
		c = 0;
		KT_EXPECT_EQ(kernel_read(f, &c, 1, &pos), 1);
		KT_EXPECT_EQ(c, 'x');
		close_file(f);
	}
	remove_entry(mnt->mnt_root, d);
	kern_unmount(mnt);
}

KTEST(mounts, file_type_codes)
{
	static const struct {
		umode_t mode;
		unsigned char ftype, dtype;
	} cases[] = {
		{ S_IFREG, 1, 8 }, { S_IFDIR, 2, 4 },  { S_IFCHR, 3, 2 },  { S_IFBLK, 4, 6 },
		{ S_IFIFO, 5, 1 }, { S_IFSOCK, 6, 12 }, { S_IFLNK, 7, 10 }, { 3 << 12, 0, 0 },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(fs_umode_to_ftype(c.mode | 0644), c.ftype);
		KT_EXPECT_EQ(fs_umode_to_dtype(c.mode), c.dtype);
	}
	KT_EXPECT_EQ(fs_ftype_to_dtype(8), 0);
}

// An inode object freed through RCU comes back from its cache with the
// callback link still in the storage it shares with the alias list: a
// new inode starts with no aliases whatever the last use left there.
KTEST(mounts, new_inode_has_no_aliases)
{
	int err;
	struct vfsmount *mnt = mount_ramfs(nullptr, nullptr, &err);
	if (!mnt) {
		KT_EXPECT_EQ(err, 0);
		return;
	}
	struct super_block *sb = mnt->mnt_sb;
	struct inode *old[4], *fresh[4];

	for (auto &i : old)
		i = new_inode(sb);
	for (auto *i : old)
		iput(i);
	rcu_barrier();
	for (auto &i : fresh) {
		i = new_inode(sb);
		KT_EXPECT(i != nullptr);
		if (i)
			KT_EXPECT(hlist_empty(&i->i_dentry));
	}
	for (auto *i : fresh)
		iput(i);
	kern_unmount(mnt);
}

// ---- mount(2) options from user memory ----

namespace {

struct user_job {
	struct ktest *t;
	struct mm_struct *mm;
	volatile bool done;
};

// Mount data that ends before an unmapped page: the copy takes what is
// readable and the rest of the kernel page is zero, so no uninitialised
// memory reaches an option parser.
void options_before_hole(struct ktest *t)
{
	unsigned long base = vm_mmap_pgoff(nullptr, 0, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE,
					   MAP_PRIVATE | MAP_ANONYMOUS, 0);
	KT_EXPECT(!IS_ERR_VALUE(base));
	if (IS_ERR_VALUE(base))
		return;
	static const char opts[] = "mode=0700,size=1M";
	constexpr size_t readable = sizeof(opts) - 1; // no terminator before the hole
	char __user *data = (char __user *)(base + PAGE_SIZE - readable);

	KT_EXPECT_EQ(copy_to_user(data, opts, readable), 0);
	KT_EXPECT_EQ(vm_munmap(base + PAGE_SIZE, PAGE_SIZE), 0);

	char *copy = (char *)copy_mount_options(data);
	KT_EXPECT(!IS_ERR_OR_NULL(copy));
	if (!IS_ERR_OR_NULL(copy)) {
		KT_EXPECT(memcmp(copy, opts, readable) == 0);
		int nonzero = 0;
		for (size_t i = readable; i < PAGE_SIZE; i++)
			nonzero += copy[i] != 0;
		KT_EXPECT_EQ(nonzero, 0);
		kfree(copy);
	}
	// Nothing readable at all is a fault.
	KT_EXPECT(copy_mount_options((const void __user *)(base + PAGE_SIZE)) == ERR_PTR(-EFAULT));
	vm_munmap(base, PAGE_SIZE);
}

u64 attr_value;

int attr_get(void *data, u64 *val)
{
	*val = *(u64 *)data;
	return 0;
}

int attr_set(void *data, u64 val)
{
	*(u64 *)data = val;
	return 0;
}

// Transaction and attribute files read and write the caller's buffers.
void helper_files(struct ktest *t)
{
	unsigned long base = vm_mmap_pgoff(nullptr, 0, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE,
					   MAP_PRIVATE | MAP_ANONYMOUS, 0);
	KT_EXPECT(!IS_ERR_VALUE(base));
	if (IS_ERR_VALUE(base))
		return;
	char __user *ubuf = (char __user *)base;
	char k[32] = {};

	// Reads at a position: the end, past it, a count beyond the rest.
	static const char src[] = "0123456789";
	loff_t pos = 8;
	KT_EXPECT_EQ(simple_read_from_buffer(ubuf, 10, &pos, src, 10), 2);
	KT_EXPECT_EQ(pos, 10);
	KT_EXPECT_EQ(simple_read_from_buffer(ubuf, 10, &pos, src, 10), 0);
	pos = -1;
	KT_EXPECT_EQ(simple_read_from_buffer(ubuf, 10, &pos, src, 10), -EINVAL);

	// One transaction per open file; the largest request leaves room
	// for a terminator; nothing is read before an answer exists.
	struct file tf = {};
	KT_EXPECT_EQ(simple_transaction_read(&tf, ubuf, 16, &pos), 0);
	KT_EXPECT(simple_transaction_get(&tf, ubuf, SIMPLE_TRANSACTION_LIMIT) == ERR_PTR(-EFBIG));
	KT_EXPECT_EQ(copy_to_user(ubuf, "ping", 4), 0);
	char *req = simple_transaction_get(&tf, ubuf, 4);
	KT_EXPECT(!IS_ERR(req));
	if (!IS_ERR(req)) {
		KT_EXPECT(memcmp(req, "ping", 5) == 0);
		KT_EXPECT(simple_transaction_get(&tf, ubuf, 4) == ERR_PTR(-EBUSY));
		memcpy(req, "pong!", 5);
		simple_transaction_set(&tf, 5);
		pos = 0;
		KT_EXPECT_EQ(simple_transaction_read(&tf, ubuf + 64, 16, &pos), 5);
		KT_EXPECT_EQ(copy_from_user(k, ubuf + 64, 5), 0);
		KT_EXPECT(memcmp(k, "pong!", 5) == 0);
	}
	simple_transaction_release(nullptr, &tf);

	// Attribute files: automatic base, the written length returned in
	// full, a continued read keeps the text formatted first.
	struct inode ai = {};
	struct file af = {};
	ai.i_private = &attr_value;
	KT_EXPECT_EQ(simple_attr_open(&ai, &af, attr_get, attr_set, "%llu\n"), 0);
	static const struct {
		const char *text;
		u64 value;
		ssize_t ret;
	} writes[] = {
		{ "0x10", 16, 4 }, { "010", 8, 3 }, { "12345678901234567890123456", 0, -ERANGE }, { "nope", 0, -EINVAL },
	};
	for (const auto &w : writes) {
		size_t len = strlen(w.text);
		attr_value = 0;
		pos = 0;
		KT_EXPECT_EQ(copy_to_user(ubuf, w.text, len), 0);
		KT_EXPECT_EQ(simple_attr_write(&af, ubuf, len, &pos), w.ret);
		if (w.ret > 0)
			KT_EXPECT_EQ(attr_value, w.value);
	}
	attr_value = 42;
	pos = 0;
	KT_EXPECT_EQ(simple_attr_read(&af, ubuf, 1, &pos), 1);
	attr_value = 99;
	KT_EXPECT_EQ(simple_attr_read(&af, ubuf + 1, 8, &pos), 2);
	KT_EXPECT_EQ(copy_from_user(k, ubuf, 3), 0);
	KT_EXPECT(memcmp(k, "42\n", 3) == 0);
	simple_attr_release(&ai, &af);

	struct file ro = {};
	KT_EXPECT_EQ(simple_attr_open(&ai, &ro, nullptr, attr_set, "%llu"), 0);
	pos = 0;
	KT_EXPECT_EQ(simple_attr_read(&ro, ubuf, 8, &pos), -EACCES);
	simple_attr_release(&ai, &ro);
	vm_munmap(base, 2 * PAGE_SIZE);
}

int user_job_thread(void *data)
{
	struct user_job *j = (struct user_job *)data;
	struct rlimit stack = { 8UL << 20, RLIM_INFINITY };

	kthread_use_mm(j->mm);
	mmap_write_lock(j->mm);
	arch_pick_mmap_layout(j->mm, &stack);
	mmap_write_unlock(j->mm);
	options_before_hole(j->t);
	helper_files(j->t);
	kthread_unuse_mm(j->mm);
	WRITE_ONCE(j->done, true);
	return 0;
}

} // namespace

// A kernel thread with a user address space: copies from and to the
// caller's memory.
KTEST(mounts, user_memory_copies)
{
	struct mm_struct *mm = mm_alloc();
	struct user_job j = { t, mm, false };

	KT_EXPECT(mm);
	if (!mm)
		return;
	KT_EXPECT(!IS_ERR(kthread_run(user_job_thread, &j, "mounts-user")));
	for (long i = 0; i < 100L * 1000 * 1000 && !READ_ONCE(j.done); i++)
		schedule();
	KT_EXPECT(READ_ONCE(j.done));
	mmput(mm);
}

// Mounts on the rootfs through the start-up operations: a second mount
// on a covered point lands on top; an open file keeps a plain unmount
// out (-EBUSY) but not a detach, and stays usable; a mount cannot move
// into its own subtree.
KTEST(mounts, mount_tree_changes)
{
	struct kstat st = {};

	KT_EXPECT_EQ(init_mkdir("/ktest_mnt", 0755), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_mnt", "ramfs", 0, nullptr), 0);
	// Mount data comes as a whole page.
	char *opts = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	strcpy(opts, "mode=700");
	KT_EXPECT_EQ(init_mount("none", "/ktest_mnt", "ramfs", 0, opts), 0);
	kfree(opts);
	KT_EXPECT_EQ(init_stat("/ktest_mnt", &st, 0), 0);
	KT_EXPECT_EQ(st.mode, S_IFDIR | 0700);

	struct file *f = filp_open("/ktest_mnt", O_RDONLY | O_DIRECTORY, 0);
	KT_EXPECT(!IS_ERR(f));
	KT_EXPECT_EQ(init_umount("/ktest_mnt", 0), -EBUSY);
	KT_EXPECT_EQ(init_umount("/ktest_mnt", UMF_DETACH), 0);
	KT_EXPECT_EQ(init_stat("/ktest_mnt", &st, 0), 0);
	KT_EXPECT_EQ(st.mode, S_IFDIR | 0755);
	if (!IS_ERR(f)) {
		struct listing *l = (struct listing *)kzalloc(sizeof(*l), GFP_KERNEL);
		KT_EXPECT_EQ(read_some(f, l, 8), 0); // ".." and "." only
		KT_EXPECT(f->f_pos == 2);
		kfree(l);
		close_file(f);
	}
	KT_EXPECT_EQ(init_umount("/ktest_mnt", 0), 0);

	KT_EXPECT_EQ(init_mount("none", "/ktest_mnt", "ramfs", 0, nullptr), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_mnt/sub", 0755), 0);
	KT_EXPECT_EQ(init_mount("/ktest_mnt", "/ktest_mnt/sub", nullptr, MS_MOVE, nullptr), -ELOOP);
	KT_EXPECT_EQ(init_umount("/ktest_mnt", 0), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_mnt"), 0);
}
