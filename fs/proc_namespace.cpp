// The mount tables of a process in proc: mounts, mountinfo and
// mountstats. Each open file keeps the namespace and the reader's root;
// the lines are made while the namespace's list is held for reading.
#include <orvek/dcache.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/fs_struct.h>
#include <orvek/mount.h>
#include <orvek/nsproxy.h>
#include <orvek/path.h>
#include <orvek/pid.h>
#include <orvek/root_dev.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <uapi/orvek/limits.h>

#include "mount_internal.h"
#include "proc/internal.h"

extern "C" {

// Writes s with the characters of esc (and any other control character)
// as a backslash and three octal digits.
static void mangle(struct seq_file *m, const char *s, const char *esc)
{
	for (; *s; s++) {
		unsigned char c = (unsigned char)*s;

		if (strchr(esc, c) || c < 0x20)
			seq_printf(m, "\\%03o", c);
		else
			seq_putc(m, (char)c);
	}
}

// The path of dentry from the root of its file system, built backwards
// at the end of buf.
static char *fs_root_path(struct dentry *dentry, char *buf, int buflen)
{
	char *end = buf + buflen;

	*--end = '\0';
	spin_lock(&rename_lock.lock);
	while (!IS_ROOT(dentry)) {
		int len = (int)dentry->d_name.len;

		if (end - buf < len + 2) {
			spin_unlock(&rename_lock.lock);
			return (char *)ERR_PTR(-ENAMETOOLONG);
		}
		end -= len;
		memcpy(end, dentry->d_name.name, (size_t)len);
		*--end = '/';
		dentry = dentry->d_parent;
	}
	spin_unlock(&rename_lock.lock);
	if (!*end)
		*--end = '/';
	return end;
}

static void show_type(struct seq_file *m, struct super_block *sb)
{
	mangle(m, sb->s_type->name, " \t\n\\#");
	if (sb->s_subtype && sb->s_subtype[0]) {
		seq_putc(m, '.');
		mangle(m, sb->s_subtype, " \t\n\\#");
	}
}

static int show_sb_opts(struct seq_file *m, struct super_block *sb)
{
	static const struct {
		unsigned long flag;
		const char *str;
	} fs_opts[] = {
		{SBF_SYNC, ",sync"},
		{SBF_DIR_SYNC, ",dirsync"},
		{SBF_MAND_LOCK, ",mand"},
		{SBF_LAZY_TIME, ",lazytime"},
	};

	for (const auto &fs_infop : fs_opts)
		if (sb->s_flags & fs_infop.flag)
			seq_puts(m, fs_infop.str);
	// Security modules add no options of their own yet.
	return 0;
}

static void show_mnt_opts(struct seq_file *m, struct vfsmount *mnt)
{
	static const struct {
		int flag;
		const char *str;
	} mnt_opts[] = {
		{MTF_NOSUID, ",nosuid"},	{MTF_NODEV, ",nodev"},	       {MTF_NOEXEC, ",noexec"},
		{MTF_NOATIME, ",noatime"},	{MTF_NODIRATIME, ",nodiratime"}, {MTF_RELATIME, ",relatime"},
		{MTF_NOSYMFOLLOW, ",nosymfollow"},
	};

	for (const auto &fs_infop : mnt_opts)
		if (mnt->mnt_flags & fs_infop.flag)
			seq_puts(m, fs_infop.str);
	// Id-mapped mounts are not kept: no ",idmapped".
}

// The mount point relative to the reader's root; false when it lies
// outside that root (the entry is then left out).
static bool show_mount_point(struct seq_file *m, struct proc_mounts *p, struct vfsmount *mnt)
{
	struct path mnt_path = {.mnt = mnt, .dentry = mnt->mnt_root};
	char *buf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	char *s;

	(void)p;
	if (!buf)
		return false;
	// The path printer works from the reading task's root.
	s = d_path(&mnt_path, buf, PATH_MAX);
	if (IS_ERR(s)) {
		kfree(buf);
		return false;
	}
	mangle(m, s, " \t\n\\");
	kfree(buf);
	return true;
}

static void show_devname(struct seq_file *m, struct vfsmount *mnt)
{
	struct mount *r = real_mount(mnt);

	mangle(m, r->mnt_devname ? r->mnt_devname : "none", " \t\n\\#");
}

static int show_vfsmnt(struct seq_file *m, struct vfsmount *mnt)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct super_block *sb = mnt->mnt_sb;
	size_t start = m->count;
	int err;

	if (sb->s_op->show_devname) {
		err = sb->s_op->show_devname(m, mnt->mnt_root);
		if (err)
			return err;
	} else {
		show_devname(m, mnt);
	}
	seq_putc(m, ' ');
	if (!show_mount_point(m, p, mnt)) {
		m->count = start;
		return 0;
	}
	seq_putc(m, ' ');
	show_type(m, sb);
	seq_puts(m, __mnt_is_readonly(mnt) ? " ro" : " rw");
	err = show_sb_opts(m, sb);
	if (err)
		return err;
	show_mnt_opts(m, mnt);
	if (sb->s_op->show_options) {
		err = sb->s_op->show_options(m, mnt->mnt_root);
		if (err)
			return err;
	}
	seq_puts(m, " 0 0\n");
	return 0;
}

static int show_mountinfo(struct seq_file *m, struct vfsmount *mnt)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct mount *r = real_mount(mnt);
	struct super_block *sb = mnt->mnt_sb;
	size_t start = m->count;
	int err;

	seq_printf(m, "%i %i %u:%u ", r->mnt_id, r->mnt_parent->mnt_id, MAJOR(sb->s_dev), MINOR(sb->s_dev));
	if (sb->s_op->show_path) {
		err = sb->s_op->show_path(m, mnt->mnt_root);
		if (err)
			return err;
	} else {
		char *buf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
		char *s;

		if (!buf)
			return -ENOMEM;
		s = fs_root_path(mnt->mnt_root, buf, PATH_MAX);
		if (!IS_ERR(s))
			mangle(m, s, " \t\n\\");
		kfree(buf);
	}
	seq_putc(m, ' ');
	if (!show_mount_point(m, p, mnt)) {
		m->count = start;
		return 0;
	}
	seq_puts(m, mnt->mnt_flags & MTF_READ_ONLY ? " ro" : " rw");
	show_mnt_opts(m, mnt);

	if (IS_MNT_SHARED(r))
		seq_printf(m, " shared:%i", r->mnt_group_id);
	if (r->mnt_master) {
		int master = r->mnt_master->mnt_group_id;
		int dom = get_dominating_id(r, &p->root);

		seq_printf(m, " master:%i", master);
		if (dom && dom != master)
			seq_printf(m, " propagate_from:%i", dom);
	}
	if (IS_MNT_UNBINDABLE(r))
		seq_puts(m, " unbindable");

	seq_puts(m, " - ");
	show_type(m, sb);
	seq_putc(m, ' ');
	if (sb->s_op->show_devname) {
		err = sb->s_op->show_devname(m, mnt->mnt_root);
		if (err)
			return err;
	} else {
		show_devname(m, mnt);
	}
	seq_puts(m, (sb->s_flags & SBF_READ_ONLY) ? " ro" : " rw");
	err = show_sb_opts(m, sb);
	if (err)
		return err;
	if (sb->s_op->show_options) {
		err = sb->s_op->show_options(m, mnt->mnt_root);
		if (err)
			return err;
	}
	seq_putc(m, '\n');
	return 0;
}

static int show_vfsstat(struct seq_file *m, struct vfsmount *mnt)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct mount *r = real_mount(mnt);
	struct super_block *sb = mnt->mnt_sb;
	size_t start = m->count;
	int err;

	if (sb->s_op->show_devname) {
		seq_puts(m, "device ");
		err = sb->s_op->show_devname(m, mnt->mnt_root);
		if (err)
			return err;
	} else if (r->mnt_devname) {
		seq_puts(m, "device ");
		mangle(m, r->mnt_devname, " \t\n\\#");
	} else {
		seq_puts(m, "no device");
	}

	seq_puts(m, " mounted on ");
	if (!show_mount_point(m, p, mnt)) {
		m->count = start;
		return 0;
	}
	seq_putc(m, ' ');
	seq_puts(m, "with fstype ");
	show_type(m, sb);
	if (sb->s_op->show_stats) {
		seq_putc(m, ' ');
		err = sb->s_op->show_stats(m, mnt->mnt_root);
		if (err)
			return err;
	}
	seq_putc(m, '\n');
	return 0;
}

static int m_show(struct seq_file *m, void *v)
{
	struct proc_mounts *p = (struct proc_mounts *)m->private_;
	struct mount *r = (struct mount *)v;

	return p->show(m, &r->mnt);
}

static const struct seq_operations mounts_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = m_show,
};

static int mounts_open_common(struct inode *inode, struct file *file, int (*show)(struct seq_file *, struct vfsmount *))
{
	struct task_struct *task = get_proc_task(inode);
	struct nsproxy *nsp;
	struct mnt_namespace *ns = nullptr;
	struct path root;
	struct proc_mounts *p;
	struct seq_file *m;
	int ret = -EINVAL;

	if (!task)
		goto err;

	task_lock(task);
	nsp = task->nsproxy;
	if (!nsp || !nsp->mnt_ns) {
		task_unlock(task);
		put_task_struct(task);
		goto err;
	}
	ns = nsp->mnt_ns;
	get_mnt_ns(ns);
	if (!task->fs) {
		task_unlock(task);
		put_task_struct(task);
		ret = -ENOENT;
		goto err_put_ns;
	}
	get_fs_root(task->fs, &root);
	task_unlock(task);
	put_task_struct(task);

	ret = seq_open_private(file, &mounts_op, sizeof(struct proc_mounts));
	if (ret)
		goto err_put_path;

	m = (struct seq_file *)file->private_data;
	m->poll_event = (int)ns->event;

	p = (struct proc_mounts *)m->private_;
	p->ns = ns;
	p->root = root;
	p->show = show;
	INIT_LIST_HEAD(&p->cursor.mnt_list);
	p->cursor.mnt.mnt_flags = MTF_CURSOR;
	return 0;

err_put_path:
	path_put(&root);
err_put_ns:
	put_mnt_ns(ns);
err:
	return ret;
}

static int mounts_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	struct proc_mounts *p = (struct proc_mounts *)m->private_;

	path_put(&p->root);
	mnt_cursor_del(p->ns, &p->cursor);
	put_mnt_ns(p->ns);
	return seq_release_private(inode, file);
}

static int mounts_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_vfsmnt);
}

static int mountinfo_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_mountinfo);
}

static int mountstats_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, show_vfsstat);
}

// Namespace-change polling (poll service): reported once poll exists.
const struct file_operations proc_mounts_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mounts_open,
	.release = mounts_release,
};

const struct file_operations proc_mountinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mountinfo_open,
	.release = mounts_release,
};

const struct file_operations proc_mountstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mountstats_open,
	.release = mounts_release,
};

} // extern "C"
