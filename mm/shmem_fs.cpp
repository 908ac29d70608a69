// tmpfs: the mountable face of shmem. Mount options and their parsing,
// the superblock with its block and inode limits, statfs and the option
// listing, inode creation of every kind, the namespace operations, and
// the internal mount shm_mnt.
//
// A tmpfs directory has no storage of its own: its names are its dentries,
// each pinned by an extra reference from creation until removal.
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/delayed_call.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_parser.h>
#include <orvek/init.h>
#include <orvek/libfs.h>
#include <orvek/mempolicy.h>
#include <orvek/mm.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/root_dev.h>
#include <orvek/ctype.h>
#include <orvek/pagemap.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/random.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/shmem_fs.h>
#include <orvek/slab.h>
#include <orvek/statfs.h>
#include <orvek/string.h>
#include <orvek/cmdline.h>
#include <orvek/user_namespace.h>
#include <orvek/uuid.h>
#include <uapi/orvek/limits.h>

#include "shmem_internal.h"

// Set once by shmem_init at start-up, before anything can map or open
// shared memory; an error pointer if that failed.
constinit struct vfsmount *shm_mnt = nullptr;

static struct kmem_cache *shmem_inode_cachep;


// The default limits of a user mount: half of RAM in pages, and as many
// inodes (never more than the pages of RAM).
static unsigned long shmem_default_max_blocks(void)
{
	return totalram_pages() / 2;
}

static unsigned long shmem_default_max_inodes(void)
{
	unsigned long nr_pages = totalram_pages();

	return min_t(unsigned long, nr_pages, nr_pages / 2);
}

static void inode_inc_iversion(struct inode *inode)
{
	atomic64_inc(&inode->i_version);
}

// ---- inode numbers and the inode limit ----

// Takes one unit of the inode limit and, when inop is given, a number for
// a new inode. 0 or -ENOSPC.
static int shmem_reserve_inode(struct super_block *sb, unsigned long *inop)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);
	unsigned long ino;

	if (!(sb->s_flags & SBF_KERNEL_MOUNT)) {
		raw_spin_lock(&sbinfo->stat_lock);
		if (sbinfo->max_inodes) {
			if (!sbinfo->free_inodes) {
				raw_spin_unlock(&sbinfo->stat_lock);
				return -ENOSPC;
			}
			sbinfo->free_inodes--;
		}
		if (inop) {
			ino = sbinfo->next_ino++;
			if (unlikely(!(u32)ino))
				ino = sbinfo->next_ino++;
			if (unlikely(!sbinfo->full_inums && ino > UINT_MAX)) {
				// 32-bit numbers ran out: start again, and say so.
				pr_warn("%s: inode number overflow on device %d, consider using inode64 mount option\n",
					__func__, MINOR(sb->s_dev));
				sbinfo->next_ino = 1;
				ino = sbinfo->next_ino++;
			}
			*inop = ino;
		}
		raw_spin_unlock(&sbinfo->stat_lock);
	} else if (inop) {
		// The internal mount has no limit; each CPU hands out numbers
		// from its own batch and takes the lock once per batch.
		unsigned long *next_ino;

		next_ino = per_cpu_ptr(sbinfo->ino_batch, get_cpu());
		ino = *next_ino;
		if (unlikely(ino % SHMEM_INO_BATCH == 0)) {
			raw_spin_lock(&sbinfo->stat_lock);
			ino = sbinfo->next_ino;
			sbinfo->next_ino += SHMEM_INO_BATCH;
			raw_spin_unlock(&sbinfo->stat_lock);
			if (unlikely(!(u32)ino))
				ino++;
		}
		*inop = ino;
		*next_ino = ++ino;
		put_cpu();
	}
	return 0;
}

void shmem_free_inode(struct super_block *sb)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	if (sbinfo->max_inodes) {
		raw_spin_lock(&sbinfo->stat_lock);
		sbinfo->free_inodes++;
		raw_spin_unlock(&sbinfo->stat_lock);
	}
}

// ---- inodes ----

static struct inode *shmem_alloc_inode(struct super_block *sb)
{
	struct shmem_inode_info *info;

	(void)sb;
	info = (struct shmem_inode_info *)kmem_cache_alloc(shmem_inode_cachep, GFP_KERNEL);
	if (!info)
		return nullptr;
	return &info->vfs_inode;
}

static void shmem_destroy_inode(struct inode *inode)
{
	// A regular file's shared NUMA policy is released here once memory
	// policies exist.
	(void)inode;
}

static void shmem_free_in_core_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	kmem_cache_free(shmem_inode_cachep, SHMEM_I(inode));
}

static void shmem_init_inode(void *object)
{
	struct shmem_inode_info *info = (struct shmem_inode_info *)object;

	inode_init_once(&info->vfs_inode);
}

// ---- namespace operations ----

static void dir_entry_added(struct inode *dir)
{
	dir->i_size += BOGO_DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = current_time(dir);
	inode_inc_iversion(dir);
}

static int shmem_mknod(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode;

	(void)idmap;
	// Files created by name are charged page by page.
	inode = shmem_get_inode(dir->i_sb, dir, mode, dev, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;
	// Default ACLs and the security module's labels join here when
	// those services exist.
	dir_entry_added(dir);
	d_instantiate(dentry, inode);
	dget(dentry); // the pin
	return 0;
}

static int shmem_mkdir(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int error = shmem_mknod(idmap, dir, dentry, mode | S_IFDIR, 0);

	if (error)
		return error;
	inc_nlink(dir);
	return 0;
}

static int shmem_create(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	(void)excl;
	return shmem_mknod(idmap, dir, dentry, mode | S_IFREG, 0);
}

static int shmem_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);
	int ret;

	// Every further name holds a unit of the inode limit; an unlinked
	// temporary file linked in already holds its own.
	if (inode->i_nlink) {
		ret = shmem_reserve_inode(inode->i_sb, nullptr);
		if (ret)
			return ret;
	}
	dir->i_size += BOGO_DIRENT_SIZE;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	inode_inc_iversion(dir);
	inc_nlink(inode);
	ihold(inode);
	dget(dentry);
	d_instantiate(dentry, inode);
	return 0;
}

static int shmem_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	if (inode->i_nlink > 1 && !S_ISDIR(inode->i_mode))
		shmem_free_inode(inode->i_sb);
	dir->i_size -= BOGO_DIRENT_SIZE;
	inode->i_ctime = dir->i_ctime = dir->i_mtime = current_time(inode);
	inode_inc_iversion(dir);
	drop_nlink(inode);
	dput(dentry); // the pin
	return 0;
}

static int shmem_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	drop_nlink(dir);
	return shmem_unlink(dir, dentry);
}

// A whiteout under the old name: a character device 0:0 with mode 0.
static int shmem_whiteout(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry)
{
	struct dentry *whiteout;
	int error;

	whiteout = d_alloc(old_dentry->d_parent, &old_dentry->d_name);
	if (!whiteout)
		return -ENOMEM;
	error = shmem_mknod(idmap, old_dir, whiteout, S_IFCHR, 0);
	dput(whiteout);
	if (error)
		return error;
	// Hashed while the old dentry is still in place, so a lookup never
	// sees the name missing.
	d_rehash(whiteout);
	return 0;
}

static int shmem_rename2(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry,
			 struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	struct inode *inode = d_inode(old_dentry);
	int they_are_dirs = S_ISDIR(inode->i_mode);

	if (flags & ~(RNF_NO_REPLACE | RNF_EXCHANGE | RNF_WHITEOUT))
		return -EINVAL;
	if (flags & RNF_EXCHANGE)
		return simple_rename_exchange(old_dir, old_dentry, new_dir, new_dentry);
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (flags & RNF_WHITEOUT) {
		int error = shmem_whiteout(idmap, old_dir, old_dentry);

		if (error)
			return error;
	}
	if (d_inode(new_dentry) != nullptr) {
		(void)shmem_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->i_size -= BOGO_DIRENT_SIZE;
	new_dir->i_size += BOGO_DIRENT_SIZE;
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = inode->i_ctime =
		current_time(old_dir);
	inode_inc_iversion(old_dir);
	inode_inc_iversion(new_dir);
	return 0;
}

static int shmem_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
			 unsigned int query_flags);

static void shmem_put_link(void *arg)
{
	struct folio *folio = (struct folio *)arg;

	folio_mark_accessed(folio);
	folio_put(folio);
}

static const char *shmem_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct folio *folio = nullptr;
	int error;

	if (!dentry) {
		// A walk without references: only a cached, up-to-date page.
		folio = filemap_get_folio(inode->i_mapping, 0);
		if (!folio)
			return (const char *)ERR_PTR(-ECHILD);
		if (PageHWPoison(folio_page(folio, 0)) || !folio_test_uptodate(folio)) {
			folio_put(folio);
			return (const char *)ERR_PTR(-ECHILD);
		}
	} else {
		error = shmem_get_folio(inode, 0, &folio, SGP_READ);
		if (error)
			return (const char *)ERR_PTR(error);
		if (!folio)
			return (const char *)ERR_PTR(-ECHILD);
		if (PageHWPoison(folio_page(folio, 0))) {
			folio_unlock(folio);
			folio_put(folio);
			return (const char *)ERR_PTR(-ECHILD);
		}
		folio_unlock(folio);
	}
	set_delayed_call(done, shmem_put_link, folio);
	return (const char *)folio_address(folio);
}

static const struct inode_operations shmem_short_symlink_operations = {
	.get_link = simple_get_link,
	.getattr = shmem_getattr,
};

static const struct inode_operations shmem_symlink_inode_operations = {
	.get_link = shmem_get_link,
	.getattr = shmem_getattr,
};

static int shmem_symlink(struct mnt_idmap *idmap, struct inode *dir, struct dentry *dentry, const char *symname)
{
	size_t len = strlen(symname) + 1;
	struct inode *inode;
	struct folio *folio;
	int error;

	(void)idmap;
	if (len > PAGE_SIZE)
		return -ENAMETOOLONG;
	inode = shmem_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0, VM_NORESERVE);
	if (!inode)
		return -ENOSPC;
	inode->i_size = (loff_t)len - 1;
	if (len <= SHORT_SYMLINK_LEN) {
		inode->i_link = (char *)kmemdup(symname, len, GFP_KERNEL);
		if (!inode->i_link) {
			iput(inode);
			return -ENOMEM;
		}
		inode->i_op = &shmem_short_symlink_operations;
	} else {
		// The page must be reachable through the kernel's direct map.
		inode->i_mapping->gfp_mask &= ~__GFP_HIGHMEM;
		inode->i_mapping->a_ops = &shmem_aops;
		error = shmem_get_folio(inode, 0, &folio, SGP_WRITE);
		if (error) {
			iput(inode);
			return error;
		}
		inode->i_op = &shmem_symlink_inode_operations;
		memcpy(folio_address(folio), symname, len);
		folio_mark_uptodate(folio);
		folio_mark_dirty(folio);
		folio_unlock(folio);
		folio_put(folio);
	}
	dir_entry_added(dir);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

static int shmem_getattr(struct mnt_idmap *idmap, const struct path *path, struct kstat *stat, u32 request_mask,
			 unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;
	struct shmem_inode_info *info = SHMEM_I(inode);

	(void)idmap, (void)query_flags;
	if (info->alloced - info->swapped != inode->i_mapping->nrpages) {
		spin_lock_irq(&info->lock);
		shmem_recalc_inode(inode);
		spin_unlock_irq(&info->lock);
	}
	if (info->fsflags & FS_APPEND_FL)
		stat->attributes |= STATX_ATTR_APPEND;
	if (info->fsflags & FS_IMMUTABLE_FL)
		stat->attributes |= STATX_ATTR_IMMUTABLE;
	if (info->fsflags & FS_NODUMP_FL)
		stat->attributes |= STATX_ATTR_NODUMP;
	stat->attributes_mask |= STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE | STATX_ATTR_NODUMP;
	generic_fillattr(&init_user_ns, inode, stat);
	if (request_mask & STATX_BTIME) {
		stat->result_mask |= STATX_BTIME;
		stat->btime = info->i_crtime;
	}
	return 0;
}

static const struct inode_operations shmem_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = shmem_create,
	.link = shmem_link,
	.unlink = shmem_unlink,
	.symlink = shmem_symlink,
	.mkdir = shmem_mkdir,
	.rmdir = shmem_rmdir,
	.mknod = shmem_mknod,
	.rename = shmem_rename2,
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
};

static const struct inode_operations shmem_inode_operations = {
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
};

static const struct inode_operations shmem_special_inode_operations = {
	.setattr = shmem_setattr,
	.getattr = shmem_getattr,
};



extern "C" struct inode *shmem_get_inode(struct super_block *sb, struct inode *dir, umode_t mode, dev_t dev,
					 unsigned long flags)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);
	struct shmem_inode_info *info;
	struct inode *inode;
	unsigned long ino;

	if (shmem_reserve_inode(sb, &ino))
		return nullptr;
	inode = new_inode(sb);
	if (!inode) {
		shmem_free_inode(sb);
		return nullptr;
	}
	inode->i_ino = ino;
	inode_init_owner(nullptr, inode, dir, mode);
	inode->i_blocks = 0;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	get_random_bytes(&inode->i_generation, sizeof(inode->i_generation));

	info = SHMEM_I(inode);
	memset(info, 0, offsetof(struct shmem_inode_info, vfs_inode));
	spin_lock_init(&info->lock);
	atomic_set(&info->stop_eviction, 0);
	// No seal may be added unless memfd creation clears this one.
	info->seals = F_SEAL_SEAL;
	info->flags = flags & VM_NORESERVE;
	info->i_crtime = inode->i_mtime;
	if (dir) {
		// Only no-dump and no-atime are inherited.
		info->fsflags = SHMEM_I(dir)->fsflags & (FS_NODUMP_FL | FS_NOATIME_FL);
		if (info->fsflags & FS_NOATIME_FL)
			inode->i_flags |= IF_NO_ATIME;
	}
	INIT_LIST_HEAD(&info->shrinklist);
	INIT_LIST_HEAD(&info->swaplist);
	INIT_LIST_HEAD(&info->xattrs);
	inode->i_acl = inode->i_default_acl = nullptr;
	set_bit(AS_LARGE_FOLIO_SUPPORT, &inode->i_mapping->flags);

	switch (mode & S_IFMT) {
	case S_IFREG:
		inode->i_mapping->a_ops = &shmem_aops;
		inode->i_op = &shmem_inode_operations;
		inode->i_fop = &shmem_file_operations;
		// The superblock's NUMA policy joins here with memory
		// policies; sbinfo->mpol is always NULL until then.
		(void)sbinfo;
		break;
	case S_IFDIR:
		inc_nlink(inode);
		inode->i_size = 2 * BOGO_DIRENT_SIZE;
		inode->i_op = &shmem_dir_inode_operations;
		inode->i_fop = &simple_dir_operations;
		break;
	case S_IFLNK:
		// Its operations are set by shmem_symlink.
		break;
	default:
		inode->i_op = &shmem_special_inode_operations;
		init_special_inode(inode, mode, dev);
		break;
	}
	return inode;
}

// ---- mount options ----

enum shmem_param {
	Opt_gid,
	Opt_huge,
	Opt_mode,
	Opt_mpol,
	Opt_nr_blocks,
	Opt_nr_inodes,
	Opt_size,
	Opt_uid,
	Opt_inode32,
	Opt_inode64,
};

static const struct constant_table shmem_param_enums_huge[] = {
	{"never", SHMEM_HUGE_NEVER},
	{"always", SHMEM_HUGE_ALWAYS},
	{"within_size", SHMEM_HUGE_WITHIN_SIZE},
	{"advise", SHMEM_HUGE_ADVISE},
	{},
};

static const struct fs_parameter_spec shmem_fs_parameters[] = {
	fsparam_u32("gid", Opt_gid),
	fsparam_enum("huge", Opt_huge, shmem_param_enums_huge),
	fsparam_u32oct("mode", Opt_mode),
	fsparam_string("mpol", Opt_mpol),
	fsparam_string("nr_blocks", Opt_nr_blocks),
	fsparam_string("nr_inodes", Opt_nr_inodes),
	fsparam_string("size", Opt_size),
	fsparam_u32("uid", Opt_uid),
	fsparam_flag("inode32", Opt_inode32),
	fsparam_flag("inode64", Opt_inode64),
	fsparam_end,
};

extern "C" int shmem_parse_one(struct fs_context *fc, struct fs_parameter *param)
{
	struct shmem_options *ctx = (struct shmem_options *)fc->fs_private;
	struct fs_parse_result result;
	unsigned long long size;
	char *rest;
	int opt;

	opt = fs_parse(fc, shmem_fs_parameters, param, &result);
	if (opt < 0)
		return opt;

	switch (opt) {
	case Opt_size:
		if (!shmem_parse_size(param->string, totalram_pages(), &size))
			goto bad_value;
		ctx->blocks = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
		ctx->seen |= SHMEM_SEEN_BLOCKS;
		break;
	case Opt_nr_blocks:
		ctx->blocks = memparse(param->string, &rest);
		if (*rest || ctx->blocks > (unsigned long long)LLONG_MAX)
			goto bad_value;
		ctx->seen |= SHMEM_SEEN_BLOCKS;
		break;
	case Opt_nr_inodes:
		ctx->inodes = memparse(param->string, &rest);
		if (*rest)
			goto bad_value;
		ctx->seen |= SHMEM_SEEN_INODES;
		break;
	case Opt_mode:
		ctx->mode = (umode_t)(result.uint_32 & 07777);
		break;
	case Opt_uid:
		ctx->uid = make_kuid(current_user_ns(), result.uint_32);
		if (!uid_valid(ctx->uid) || !kuid_has_mapping(fc->user_ns, ctx->uid))
			goto bad_value;
		break;
	case Opt_gid:
		ctx->gid = make_kgid(current_user_ns(), result.uint_32);
		if (!gid_valid(ctx->gid) || !kgid_has_mapping(fc->user_ns, ctx->gid))
			goto bad_value;
		break;
	case Opt_huge:
		// Every x86-64 processor has large pages (PSE), so no value is
		// refused as unsupported.
		ctx->huge = result.uint_32;
		ctx->seen |= SHMEM_SEEN_HUGE;
		break;
	case Opt_mpol:
		// No memory policy can be parsed until memory policies exist.
		goto bad_value;
	case Opt_inode32:
		ctx->full_inums = false;
		ctx->seen |= SHMEM_SEEN_INUMS;
		break;
	case Opt_inode64:
		ctx->full_inums = true;
		ctx->seen |= SHMEM_SEEN_INUMS;
		break;
	default:
		break;
	}
	return 0;

bad_value:
	return invalfc(fc, "Bad value for '%s'", param->key);
}

// Splits a legacy option string at commas, except a comma followed by a
// digit, which belongs to the node list of an "mpol" value.
extern "C" int shmem_parse_options(struct fs_context *fc, void *data)
{
	char *options = (char *)data;

	if (!options)
		return 0;
	while (options != nullptr) {
		char *this_char = options;
		char *value;
		size_t len = 0;
		int err;

		for (;;) {
			options = strchr(options, ',');
			if (options == nullptr)
				break;
			options++;
			if (!isdigit(*options)) {
				options[-1] = '\0';
				break;
			}
		}
		if (*this_char) {
			value = strchr(this_char, '=');
			if (value) {
				*value++ = 0;
				len = strlen(value);
			}
			err = vfs_parse_fs_string(fc, this_char, value, len);
			if (err < 0)
				return err;
		}
	}
	return 0;
}

static int shmem_reconfigure(struct fs_context *fc)
{
	struct shmem_options *ctx = (struct shmem_options *)fc->fs_private;
	struct shmem_sb_info *sbinfo = SHMEM_SB(fc->root->d_sb);
	unsigned long inodes;
	const char *err;

	raw_spin_lock(&sbinfo->stat_lock);
	inodes = sbinfo->max_inodes - sbinfo->free_inodes;
	if ((ctx->seen & SHMEM_SEEN_BLOCKS) && ctx->blocks) {
		if (!sbinfo->max_blocks) {
			err = "Cannot retroactively limit size";
			goto out;
		}
		if (percpu_counter_compare(&sbinfo->used_blocks, (s64)ctx->blocks) > 0) {
			err = "Too small a size for current use";
			goto out;
		}
	}
	if ((ctx->seen & SHMEM_SEEN_INODES) && ctx->inodes) {
		if (!sbinfo->max_inodes) {
			err = "Cannot retroactively limit inodes";
			goto out;
		}
		if (ctx->inodes < inodes) {
			err = "Too few inodes for current use";
			goto out;
		}
	}
	if ((ctx->seen & SHMEM_SEEN_INUMS) && !ctx->full_inums && sbinfo->next_ino > UINT_MAX) {
		err = "Current inum too high to switch to 32-bit inums";
		goto out;
	}

	if (ctx->seen & SHMEM_SEEN_HUGE)
		sbinfo->huge = (unsigned char)ctx->huge;
	if (ctx->seen & SHMEM_SEEN_INUMS)
		sbinfo->full_inums = ctx->full_inums;
	if (ctx->seen & SHMEM_SEEN_BLOCKS)
		sbinfo->max_blocks = (unsigned long)ctx->blocks;
	if (ctx->seen & SHMEM_SEEN_INODES) {
		sbinfo->max_inodes = (unsigned long)ctx->inodes;
		sbinfo->free_inodes = (unsigned long)ctx->inodes - inodes;
	}
	raw_spin_unlock(&sbinfo->stat_lock);
	return 0;
out:
	raw_spin_unlock(&sbinfo->stat_lock);
	return invalfc(fc, "%s", err);
}

static const char *shmem_format_huge(int huge)
{
	switch (huge) {
	case SHMEM_HUGE_ALWAYS:
		return "always";
	case SHMEM_HUGE_WITHIN_SIZE:
		return "within_size";
	case SHMEM_HUGE_ADVISE:
		return "advise";
	case SHMEM_HUGE_NEVER:
		return "never";
	case SHMEM_HUGE_DENY:
		return "deny";
	case SHMEM_HUGE_FORCE:
		return "force";
	default:
		return "bad_val";
	}
}

static int shmem_show_options(struct seq_file *seq, struct dentry *root)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(root->d_sb);

	if (sbinfo->max_blocks != shmem_default_max_blocks())
		seq_printf(seq, ",size=%luk", sbinfo->max_blocks << (PAGE_SHIFT - 10));
	if (sbinfo->max_inodes != shmem_default_max_inodes())
		seq_printf(seq, ",nr_inodes=%lu", sbinfo->max_inodes);
	if (sbinfo->mode != (01777))
		seq_printf(seq, ",mode=%03ho", (unsigned short)sbinfo->mode);
	if (!uid_eq(sbinfo->uid, GLOBAL_ROOT_UID))
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, sbinfo->uid));
	if (!gid_eq(sbinfo->gid, GLOBAL_ROOT_GID))
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, sbinfo->gid));
	if (sbinfo->full_inums)
		seq_printf(seq, ",inode%d", 64);
	if (sbinfo->huge)
		seq_printf(seq, ",huge=%s", shmem_format_huge(sbinfo->huge));
	return 0;
}

static int shmem_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(dentry->d_sb);
	u64 id_lo, id_hi;

	buf->f_type = TMPFS_MAGIC;
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = NAME_MAX;
	if (sbinfo->max_blocks) {
		// used never exceeds the limit: charges test and add at once.
		buf->f_blocks = sbinfo->max_blocks;
		buf->f_bavail = buf->f_bfree = sbinfo->max_blocks - (u64)percpu_counter_sum(&sbinfo->used_blocks);
	}
	if (sbinfo->max_inodes) {
		buf->f_files = sbinfo->max_inodes;
		buf->f_ffree = sbinfo->free_inodes;
	}
	memcpy(&id_lo, dentry->d_sb->s_uuid, 8);
	memcpy(&id_hi, dentry->d_sb->s_uuid + 8, 8);
	id_lo ^= id_hi;
	buf->f_fsid.val[0] = (int)(u32)id_lo;
	buf->f_fsid.val[1] = (int)(u32)(id_lo >> 32);
	return 0;
}


static void shmem_put_super(struct super_block *sb)
{
	struct shmem_sb_info *sbinfo = SHMEM_SB(sb);

	free_percpu(sbinfo->ino_batch);
	percpu_counter_destroy(&sbinfo->used_blocks);
	kfree(sbinfo);
	sb->s_fs_info = nullptr;
}

static const struct super_operations shmem_ops = {
	.alloc_inode = shmem_alloc_inode,
	.destroy_inode = shmem_destroy_inode,
	.free_inode = shmem_free_in_core_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = shmem_evict_inode,
	.put_super = shmem_put_super,
	.statfs = shmem_statfs,
	.show_options = shmem_show_options,
};

static int shmem_fill_super(struct super_block *sb, struct fs_context *fc)
{
	struct shmem_options *ctx = (struct shmem_options *)fc->fs_private;
	struct shmem_sb_info *sbinfo;
	struct inode *inode;

	sbinfo = (struct shmem_sb_info *)kzalloc(sizeof(*sbinfo), GFP_KERNEL);
	if (!sbinfo)
		return -ENOMEM;
	sb->s_fs_info = sbinfo;

	// User mounts get limits unless told; the internal one has none.
	if (!(sb->s_flags & SBF_KERNEL_MOUNT)) {
		if (!(ctx->seen & SHMEM_SEEN_BLOCKS))
			ctx->blocks = shmem_default_max_blocks();
		if (!(ctx->seen & SHMEM_SEEN_INODES))
			ctx->inodes = shmem_default_max_inodes();
		if (!(ctx->seen & SHMEM_SEEN_INUMS))
			ctx->full_inums = false;
	} else {
		sb->s_flags |= SBF_NO_USER;
	}
	sb->s_flags |= SBF_NO_SEC | SBF_I_VERSION;
	sbinfo->max_blocks = (unsigned long)ctx->blocks;
	sbinfo->free_inodes = sbinfo->max_inodes = (unsigned long)ctx->inodes;
	if (sb->s_flags & SBF_KERNEL_MOUNT) {
		sbinfo->ino_batch = alloc_percpu(unsigned long);
		if (!sbinfo->ino_batch)
			goto failed;
	}
	sbinfo->uid = ctx->uid;
	sbinfo->gid = ctx->gid;
	sbinfo->full_inums = ctx->full_inums;
	sbinfo->mode = ctx->mode;
	sbinfo->huge = (unsigned char)ctx->huge;
	sbinfo->mpol = ctx->mpol;
	ctx->mpol = nullptr;
	sbinfo->next_ino = 1;
	raw_spin_lock_init(&sbinfo->stat_lock);
	if (percpu_counter_init(&sbinfo->used_blocks, 0, GFP_KERNEL))
		goto failed;
	spin_lock_init(&sbinfo->shrinklist_lock);
	INIT_LIST_HEAD(&sbinfo->shrinklist);

	sb->s_maxbytes = LLONG_MAX;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = TMPFS_MAGIC;
	sb->s_op = &shmem_ops;
	sb->s_time_gran = 1;
	sb->s_flags |= SBF_POSIX_ACL;
	uuid_gen((uuid_t *)sb->s_uuid);

	inode = shmem_get_inode(sb, nullptr, S_IFDIR | sbinfo->mode, 0, VM_NORESERVE);
	if (!inode)
		goto failed;
	inode->i_uid = sbinfo->uid;
	inode->i_gid = sbinfo->gid;
	sb->s_root = d_make_root(inode);
	if (!sb->s_root)
		goto failed;
	return 0;

failed:
	shmem_put_super(sb);
	return -ENOMEM;
}

static int shmem_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, shmem_fill_super);
}

static void shmem_free_fc(struct fs_context *fc)
{
	struct shmem_options *ctx = (struct shmem_options *)fc->fs_private;

	if (ctx) {
		mpol_put(ctx->mpol);
		kfree(ctx);
	}
}

static const struct fs_context_operations shmem_fs_context_ops = {
	.free = shmem_free_fc,
	.parse_param = shmem_parse_one,
	.parse_monolithic = shmem_parse_options,
	.get_tree = shmem_get_tree,
	.reconfigure = shmem_reconfigure,
};


extern "C" int shmem_init_fs_context(struct fs_context *fc)
{
	struct shmem_options *ctx;

	ctx = (struct shmem_options *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	ctx->mode = 01777;
	ctx->uid = current_fsuid();
	ctx->gid = current_fsgid();
	fc->fs_private = ctx;
	fc->ops = &shmem_fs_context_ops;
	return 0;
}

static struct file_system_type shmem_fs_type = {
	.name = "tmpfs",
	.fs_flags = FST_USERNS_MOUNT,
	.init_fs_context = shmem_init_fs_context,
	.parameters = shmem_fs_parameters,
	.kill_sb = kill_litter_super,
};

extern "C" void __init shmem_init(void)
{
	int error;

	shmem_inode_cachep = kmem_cache_create("shmem_inode_cache", sizeof(struct shmem_inode_info), 0,
					       SLAB_PANIC | SLAB_ACCOUNT, shmem_init_inode);
	error = register_filesystem(&shmem_fs_type);
	if (error) {
		pr_err("Could not register tmpfs\n");
		goto out2;
	}
	shm_mnt = kern_mount(&shmem_fs_type);
	if (IS_ERR(shm_mnt)) {
		error = (int)PTR_ERR(shm_mnt);
		pr_err("Could not kern_mount tmpfs\n");
		goto out1;
	}
	return;
out1:
	unregister_filesystem(&shmem_fs_type);
out2:
	kmem_cache_destroy(shmem_inode_cachep);
	shmem_inode_cachep = nullptr;
	shm_mnt = (struct vfsmount *)ERR_PTR(error);
}
