// ramfs: the simplest memory file system. Files live only in the page
// cache; their pages are never written back and never reclaimed, and
// there is no size limit. The dentry is the only record of a name, so
// every name created is pinned by an extra dentry reference until unlink
// or rmdir drops it.
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_parser.h>
#include <orvek/fs_super.h>
#include <orvek/gfp.h>
#include <orvek/init.h>
#include <orvek/libfs.h>
#include <orvek/pagemap.h>
#include <orvek/ramfs.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/user_namespace.h>

#define RAMFS_DEFAULT_MODE 0755

struct ramfs_mount_opts {
	umode_t mode;
};

// The context's private data until get_tree hands it to the superblock.
struct ramfs_fs_info {
	struct ramfs_mount_opts mount_opts;
};

// Defined below; the inode maker and the tables refer to each other.
namespace {
extern const struct super_operations ramfs_ops;
extern const struct inode_operations ramfs_dir_inode_operations;
}

static struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev)
{
	struct inode *inode = new_inode(sb);
	struct timespec64 now;

	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode_init_owner(nullptr, inode, dir, mode);
	inode->i_mapping->a_ops = &ram_aops;
	// User pages from any zone; reclaim never takes them.
	inode->i_mapping->gfp_mask = GFP_HIGHUSER;
	set_bit(AS_UNEVICTABLE, &inode->i_mapping->flags);
	now = current_time(inode);
	inode->i_atime = now;
	inode->i_mtime = now;
	inode->i_ctime = now;
	switch (mode & S_IFMT) {
	default:
		init_special_inode(inode, mode, dev);
		break;
	case S_IFREG:
		inode->i_op = &ramfs_file_inode_operations;
		inode->i_fop = &ramfs_file_operations;
		break;
	case S_IFDIR:
		inode->i_op = &ramfs_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		// "." and the parent's entry.
		inc_nlink(inode);
		break;
	case S_IFLNK:
		inode->i_op = &page_symlink_inode_operations;
		// The link text is read straight from its page.
		inode->i_mapping->gfp_mask = GFP_USER;
		break;
	}
	return inode;
}

static int ramfs_mknod(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode = ramfs_get_inode(dir->i_sb, dir, mode, dev);
	struct timespec64 now;

	(void)idmap;
	if (!inode)
		return -ENOSPC;
	d_instantiate(dentry, inode);
	dget(dentry); // the pin: the dentry is the only record of the name
	now = current_time(dir);
	dir->i_mtime = now;
	dir->i_ctime = now;
	return 0;
}

static int ramfs_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int retval = ramfs_mknod(idmap, dir, dentry, mode | S_IFDIR, 0);

	if (!retval)
		inc_nlink(dir);
	return retval;
}

static int ramfs_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	(void)excl;
	return ramfs_mknod(idmap, dir, dentry, mode | S_IFREG, 0);
}

// The page keeps the target's bytes, not its terminating NUL: page_symlink
// takes the length with the NUL and stores one byte less, so the link's
// size is the target's length as lstat and readlink report it.
static int ramfs_symlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, const char *symname)
{
	struct inode *inode;
	struct timespec64 now;
	int error;

	(void)idmap;
	inode = ramfs_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0);
	if (!inode)
		return -ENOSPC;
	error = page_symlink(inode, symname, (int)strlen(symname) + 1);
	if (error) {
		iput(inode);
		return error;
	}
	d_instantiate(dentry, inode);
	dget(dentry);
	now = current_time(dir);
	dir->i_mtime = now;
	dir->i_ctime = now;
	return 0;
}

namespace {
const struct inode_operations ramfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = ramfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
};
}

static int ramfs_show_options(struct seq_file *m, struct dentry *root)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)root->d_sb->s_fs_info;

	if (fsi->mount_opts.mode != RAMFS_DEFAULT_MODE)
		seq_printf(m, ",mode=%o", fsi->mount_opts.mode);
	return 0;
}

namespace {
const struct super_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = ramfs_show_options,
};
}

enum ramfs_param {
	Opt_mode,
};

static const struct fs_parameter_spec ramfs_fs_parameters[] = {
	fsparam_u32oct("mode", Opt_mode),
	fsparam_end,
};

// Only "mode" means anything; every other option is accepted and ignored
// so that ramfs can stand in where a richer file system gets options.
static int ramfs_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)fc->s_fs_info;
	struct fs_parse_result result;
	int opt;

	opt = fs_parse(fc, ramfs_fs_parameters, param, &result);
	if (opt == -ENOPARAM) {
		opt = vfs_parse_fs_param_source(fc, param);
		if (opt != -ENOPARAM)
			return opt;
		return 0;
	}
	if (opt < 0)
		return opt;
	switch (opt) {
	case Opt_mode:
		fsi->mount_opts.mode = (umode_t)(result.uint_32 & 07777);
		break;
	}
	return 0;
}

static int ramfs_fill_super(struct super_block *sb, struct fs_context *fc)
{
	struct ramfs_fs_info *fsi = (struct ramfs_fs_info *)sb->s_fs_info;
	struct inode *inode;

	(void)fc;
	sb->s_maxbytes = 0x7fffffffffffffffLL;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;

	inode = ramfs_get_inode(sb, nullptr, S_IFDIR | fsi->mount_opts.mode, 0);
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		return -ENOMEM;
	return 0;
}

static int ramfs_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, ramfs_fill_super);
}

// The info stays with the context until the superblock takes it
// (sget_fc moves s_fs_info and clears the context's pointer).
static void ramfs_free_fc(struct fs_context *fc)
{
	kfree(fc->s_fs_info);
}

static const struct fs_context_operations ramfs_context_ops = {
	.free = ramfs_free_fc,
	.parse_param = ramfs_parse_param,
	.get_tree = ramfs_get_tree,
};

extern "C" int ramfs_init_fs_context(struct fs_context *fc)
{
	struct ramfs_fs_info *fsi;

	fsi = (struct ramfs_fs_info *)kzalloc(sizeof(*fsi), GFP_KERNEL);
	if (!fsi)
		return -ENOMEM;
	fsi->mount_opts.mode = RAMFS_DEFAULT_MODE;
	fc->s_fs_info = fsi;
	fc->ops = &ramfs_context_ops;
	return 0;
}

static void ramfs_kill_sb(struct super_block *sb)
{
	kfree(sb->s_fs_info);
	kill_litter_super(sb);
}

static struct file_system_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = FST_USERNS_MOUNT,
	.init_fs_context = ramfs_init_fs_context,
	.parameters = ramfs_fs_parameters,
	.kill_sb = ramfs_kill_sb,
};

static int __init init_ramfs_fs(void)
{
	return register_filesystem(&ramfs_fs_type);
}
fs_initcall(init_ramfs_fs);
