// Anonymous-inode files. Every file made here is a pseudo file on the
// internal mount anon_inode_mnt over the one shared inode anon_inode_inode.
//
// The shared inode is allocated at boot with a count of one that is never
// dropped, and each file holds one more; it is therefore never freed and
// its mapping is only read, so nothing here needs a lock of its own.
#include <orvek/anon_inodes.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_super.h>
#include <orvek/fs_types.h>
#include <orvek/init.h>
#include <orvek/libfs.h>
#include <orvek/mount.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/textsearch.h>
#include <uapi/orvek/fcntl.h>

#define ANON_INODE_FS_MAGIC 0x09041934

static struct vfsmount *anon_inode_mnt;
static struct inode *anon_inode_inode;

// "anon_inode:<name>", built at the end of the caller's buffer as d_path
// expects of a generated name.
static char *anon_inodefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	char tmp[64];
	int sz = snprintf(tmp, sizeof(tmp), "anon_inode:%s", (const char *)dentry->d_name.name) + 1;

	if (sz > (int)sizeof(tmp) || sz > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	buffer += buflen - sz;
	memcpy(buffer, tmp, (size_t)sz);
	return buffer;
}

static const struct dentry_operations anon_inodefs_dentry_operations = {
	.d_dname = anon_inodefs_dname,
};

static int anon_inodefs_init_fs_context(struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = init_pseudo(fc, ANON_INODE_FS_MAGIC);

	if (!ctx)
		return -ENOMEM;
	ctx->dops = &anon_inodefs_dentry_operations;
	return 0;
}

static struct file_system_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.init_fs_context = anon_inodefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

static struct file *__anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv,
					 int flags)
{
	struct inode *inode = anon_inode_inode;
	struct file *file;

	if (fops->owner && !try_module_get(fops->owner))
		return (struct file *)ERR_PTR(-ENOENT);
	if (!inode) {
		module_put(fops->owner);
		return (struct file *)ERR_PTR(-ENODEV);
	}
	ihold(inode);
	file = alloc_file_pseudo(inode, anon_inode_mnt, name, flags & (O_ACCMODE | O_NONBLOCK), fops);
	if (IS_ERR(file)) {
		iput(inode);
		module_put(fops->owner);
		return file;
	}
	file->f_mapping = inode->i_mapping;
	file->private_data = priv;
	return file;
}

extern "C" struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv,
					   int flags)
{
	return __anon_inode_getfile(name, fops, priv, flags);
}

extern "C" int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	int fd = get_unused_fd_flags((unsigned)flags);
	struct file *file;

	if (fd < 0)
		return fd;
	file = __anon_inode_getfile(name, fops, priv, flags);
	if (IS_ERR(file)) {
		put_unused_fd((unsigned)fd);
		return (int)PTR_ERR(file);
	}
	fd_install((unsigned)fd, file);
	return fd;
}

static int __init anon_inode_init(void)
{
	anon_inode_mnt = kern_mount(&anon_inode_fs_type);
	if (IS_ERR(anon_inode_mnt))
		panic("anon_inode_init() kernel mount failed (%ld)\n", PTR_ERR(anon_inode_mnt));
	anon_inode_inode = alloc_anon_inode(anon_inode_mnt->mnt_sb);
	if (IS_ERR(anon_inode_inode))
		panic("anon_inode_init() inode allocation failed (%ld)\n", PTR_ERR(anon_inode_inode));
	return 0;
}
fs_initcall(anon_inode_init);
