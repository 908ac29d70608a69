// Devpts instances: the ptmx node, slave nodes named by their index, the
// options shown for a mount, and the instance's own numbering limit.
#include <orvek/dcache.h>
#include <orvek/fs_struct.h>
#include <orvek/sched.h>
#include <orvek/devpts_fs.h>
#include <orvek/err.h>
#include <orvek/fs.h>
#include <orvek/ktest.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/root_dev.h>
#include <orvek/seq_file.h>
#include <orvek/string.h>

#include "../../fs/devpts/devpts.h"

namespace {

struct kt_devpts {
	struct vfsmount *mnt = nullptr;
	struct pts_fs_info *fsi = nullptr;

	explicit kt_devpts(const char *options)
	{
		char data[64];
		struct file_system_type *type = get_fs_type("devpts");

		strscpy(data, options, sizeof(data));
		if (type)
			mnt = vfs_kern_mount(type, SBF_KERNEL_MOUNT, "devpts", data);
		if (IS_ERR(mnt))
			mnt = nullptr;
		if (mnt)
			fsi = static_cast<struct pts_fs_info *>(mnt->mnt_sb->s_fs_info);
	}
	~kt_devpts()
	{
		if (mnt)
			kern_unmount(mnt);
	}
	struct inode *node(const char *name)
	{
		struct path path;
		struct inode *inode = nullptr;

		if (vfs_path_lookup(mnt->mnt_root, mnt, name, 0, &path))
			return nullptr;
		inode = d_inode(path.dentry);
		path_put(&path);
		return inode;
	}
	void show_options(char *buf, size_t size)
	{
		struct seq_file m = {};

		m.buf = buf;
		m.size = size;
		mnt->mnt_sb->s_op->show_options(&m, mnt->mnt_root);
		buf[m.count < size ? m.count : size - 1] = '\0';
	}
};

} // namespace

KTEST(sysfs_devpts, ptmx_and_slave_nodes)
{
	kt_devpts pts("");
	KT_EXPECT(pts.mnt != nullptr);
	if (!pts.mnt)
		return;
	KT_EXPECT_EQ(pts.mnt->mnt_sb->s_magic, 0x1cd1);

	char opts[64];
	pts.show_options(opts, sizeof(opts));
	KT_EXPECT_STREQ(opts, ",mode=600,ptmxmode=000");

	struct inode *ptmx = pts.node("ptmx");
	KT_EXPECT(ptmx != nullptr);
	if (ptmx) {
		KT_EXPECT_EQ(ptmx->i_ino, 2);
		KT_EXPECT_EQ(ptmx->i_mode, S_IFCHR);
		KT_EXPECT_EQ(MAJOR(ptmx->i_rdev), 5);
		KT_EXPECT_EQ(MINOR(ptmx->i_rdev), 2);
	}

	int priv;
	struct dentry *slave = devpts_pty_new(pts.fsi, 7, &priv);
	KT_EXPECT(!IS_ERR(slave));
	if (IS_ERR(slave))
		return;
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(slave->d_name.name), "7");
	KT_EXPECT_EQ(devpts_get_priv(slave), &priv);
	struct inode *inode = pts.node("7");
	KT_EXPECT(inode == d_inode(slave));
	if (inode) {
		KT_EXPECT_EQ(inode->i_ino, 10);
		KT_EXPECT_EQ(inode->i_mode, S_IFCHR | 0600);
		KT_EXPECT_EQ(MAJOR(inode->i_rdev), 136);
		KT_EXPECT_EQ(MINOR(inode->i_rdev), 7);
	}
	// Another file system's dentry carries no terminal.
	KT_EXPECT(devpts_get_priv(current->fs->root.dentry) == nullptr);

	devpts_pty_kill(slave);
	KT_EXPECT(pts.node("7") == nullptr);
}

KTEST(sysfs_devpts, instance_options_and_limit)
{
	kt_devpts pts("uid=5,gid=6,mode=620,ptmxmode=666,max=2");
	KT_EXPECT(pts.mnt != nullptr);
	if (!pts.mnt)
		return;

	char opts[96];
	pts.show_options(opts, sizeof(opts));
	KT_EXPECT_STREQ(opts, ",uid=5,gid=6,mode=620,ptmxmode=666,max=2");
	struct inode *ptmx = pts.node("ptmx");
	KT_EXPECT(ptmx != nullptr);
	if (ptmx)
		KT_EXPECT_EQ(ptmx->i_mode, S_IFCHR | 0666);

	int count = atomic_read(&pty_count);
	KT_EXPECT_EQ(devpts_new_index(pts.fsi), 0);
	KT_EXPECT_EQ(devpts_new_index(pts.fsi), 1);
	KT_EXPECT_EQ(devpts_new_index(pts.fsi), -ENOSPC);
	KT_EXPECT_EQ(atomic_read(&pty_count), count + 2);

	struct dentry *slave = devpts_pty_new(pts.fsi, 1, nullptr);
	KT_EXPECT(!IS_ERR(slave));
	if (!IS_ERR(slave)) {
		KT_EXPECT_EQ(__kuid_val(d_inode(slave)->i_uid), 5);
		KT_EXPECT_EQ(__kgid_val(d_inode(slave)->i_gid), 6);
		KT_EXPECT_EQ(d_inode(slave)->i_mode, S_IFCHR | 0620);
		devpts_pty_kill(slave);
	}
	devpts_kill_index(pts.fsi, 0);
	devpts_kill_index(pts.fsi, 1);
	KT_EXPECT_EQ(atomic_read(&pty_count), count);

	// Unknown options fail the mount.
	kt_devpts bad("foo");
	KT_EXPECT(bad.mnt == nullptr);
}
