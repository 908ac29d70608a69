// Path strings from dentries: built backwards from the end of a buffer,
// crossing mounts upwards, under the rename and mount sequences.
#include <arch/ptrace.h>
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_struct.h>
#include <orvek/mount.h>
#include <orvek/path.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <uapi/orvek/limits.h>

#include "internal.h"
#include "mount_internal.h"

struct prepend_buffer {
	char *buf;
	int len;	// room left; negative once it overflowed
};

static void prepend(struct prepend_buffer *p, const char *str, int namelen)
{
	p->len -= namelen;
	if (likely(p->len >= 0)) {
		p->buf -= namelen;
		memcpy(p->buf, str, (size_t)namelen);
	}
}

static void prepend_name(struct prepend_buffer *p, const struct qstr *name)
{
	const char *dname = (const char *)smp_load_acquire(&name->name);
	u32 dlen = READ_ONCE(name->len);

	// The name may change under a lock-free reader; never copy past the
	// terminator the length promised.
	int n = (int)strnlen(dname, dlen);
	prepend(p, dname, n);
	prepend(p, "/", 1);
}

// 0: reached root; 1: reached a detached or unreachable point; 2: the
// mount tree has no parent for the path (it is outside root's tree).
static int prepend_path(const struct path *path, const struct path *root, struct prepend_buffer *p)
{
	struct dentry *dentry = path->dentry;
	struct vfsmount *vfsmnt = path->mnt;
	struct mount *mnt = real_mount(vfsmnt);

	while (dentry != root->dentry || vfsmnt != root->mnt) {
		struct dentry *parent;

		if (dentry == vfsmnt->mnt_root) {
			struct mount *m = READ_ONCE(mnt->mnt_parent);
			if (m == mnt)
				return 2;
			dentry = READ_ONCE(mnt->mnt_mountpoint);
			mnt = m;
			vfsmnt = &mnt->mnt;
			continue;
		}
		parent = READ_ONCE(dentry->d_parent);
		if (unlikely(dentry == parent))
			return 3;
		prepend_name(p, &dentry->d_name);
		dentry = parent;
	}
	return 0;
}

static int prepend_path_retry(const struct path *path, const struct path *root, struct prepend_buffer *p)
{
	struct prepend_buffer b;
	unsigned rs, ms;
	int error;

	do {
		b = *p;
		rcu_read_lock();
		rs = read_seqcount_begin(&rename_lock.seq);
		ms = read_seqbegin(&mount_lock);
		error = prepend_path(path, root, &b);
		rcu_read_unlock();
	} while (read_seqcount_retry(&rename_lock.seq, rs) || read_seqretry(&mount_lock, ms));
	*p = b;
	return error;
}

char *d_path(const struct path *path, char *buf, int buflen)
{
	struct prepend_buffer b = {buf + buflen, buflen};
	struct path root;

	if (path->dentry->d_op && path->dentry->d_op->d_dname &&
	    (!IS_ROOT(path->dentry) || path->dentry != path->mnt->mnt_root))
		return path->dentry->d_op->d_dname(path->dentry, buf, buflen);
	get_fs_root(current->fs, &root);
	prepend(&b, "", 1);
	if (d_unlinked(path->dentry))
		prepend(&b, " (deleted)", 10);
	int before = b.len;
	prepend_path_retry(path, &root, &b);
	if (b.len == before)
		prepend(&b, "/", 1);
	path_put(&root);
	if (b.len < 0)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	return b.buf;
}

char *file_path(struct file *filp, char *buf, int buflen)
{
	return d_path(&filp->f_path, buf, buflen);
}

char *simple_dname(struct dentry *dentry, char *buffer, int buflen)
{
	struct prepend_buffer b = {buffer + buflen, buflen};

	prepend(&b, " (deleted)", 11);
	prepend(&b, (const char *)dentry->d_name.name, (int)dentry->d_name.len);
	prepend(&b, "/", 1);
	if (b.len < 0)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	return b.buf;
}

static long do_getcwd(char __user *buf, unsigned long size)
{
	char *page = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	struct path pwd, root;
	long error;

	if (!page)
		return -ENOMEM;
	get_fs_root(current->fs, &root);
	get_fs_pwd(current->fs, &pwd);
	error = -ENOENT;
	if (pwd.dentry && root.dentry && !d_unlinked(pwd.dentry)) {
		struct prepend_buffer b = {page + PATH_MAX, PATH_MAX};
		prepend(&b, "", 1);
		int ret = prepend_path_retry(&pwd, &root, &b);
		if (b.len == PATH_MAX - 1)
			prepend(&b, "/", 1);
		if (ret > 1)
			// Outside the caller's root.
			prepend(&b, "(unreachable)", 13);
		error = -ENAMETOOLONG;
		if (b.len >= 0) {
			unsigned long len = (unsigned long)(PATH_MAX - b.len);
			error = -ERANGE;
			if (len <= size) {
				error = (long)len;
				if (copy_to_user(buf, b.buf, len))
					error = -EFAULT;
			}
		}
	}
	if (pwd.dentry)
		path_put(&pwd);
	if (root.dentry)
		path_put(&root);
	kfree(page);
	return error;
}

extern "C" long __x64_sys_getcwd(const struct pt_regs *regs)
{
	return do_getcwd((char __user *)regs->di, regs->si);
}

extern "C" long __ia32_sys_getcwd(const struct pt_regs *regs)
{
	return do_getcwd((char __user *)(regs->bx & 0xffffffffUL), regs->cx & 0xffffffffUL);
}
