// Mount-tree suite: expiry, the mount limit, propagation between peers
// and slaves, read-only remounts and binds against writers, freezing,
// kernel file reads against writers, the start-up node maker's refusal
// of regular files, and the attribute, directory, time and ioctl calls
// as user space makes them. Each case works in its own directory on the
// rootfs and removes it again.
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <arch/uaccess.h>
#include <orvek/delay.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_context.h>
#include <orvek/fs_super.h>
#include <orvek/nsproxy.h>
#include <orvek/init_syscalls.h>
#include <orvek/kernel_read_file.h>
#include <orvek/kthread.h>
#include <orvek/libfs.h>
#include <orvek/ktest.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/sched.h>
#include <orvek/task_work.h>
#include <orvek/mm.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/ramfs.h>
#include <orvek/resource.h>
#include <orvek/sched/mm.h>
#include <orvek/statfs.h>
#include <orvek/string.h>
#include <orvek/timekeeping.h>
#include <orvek/uaccess.h>
#include <orvek/vmalloc.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/mman.h>
#include <uapi/orvek/mount.h>
#include <uapi/orvek/stat_records.h>
#include <uapi/orvek/statfs.h>

extern "C" int sysctl_mount_max;

namespace {

void close_file(struct file *f)
{
	fput(f);
	task_work_run();
}

dev_t dev_of(const char *name)
{
	struct kstat st = {};
	return init_stat(name, &st, 0) ? 0 : st.dev;
}

int mount_ramfs_at(const char *dir)
{
	return init_mount("none", dir, "ramfs", 0, nullptr);
}

struct super_block *sb_at(const char *dir, struct path *p)
{
	if (kern_path(dir, PWF_FOLLOW, p))
		return nullptr;
	return p->mnt->mnt_sb;
}

} // namespace

// The first expiry request marks an unused mount and reports -EAGAIN; a
// second one with no use in between unmounts it. A mount with an open
// file is busy, and expiry cannot be combined with a detach.
KTEST(mounts_tree, expire_marks_then_unmounts)
{
	KT_EXPECT_EQ(init_mkdir("/ktest_exp", 0755), 0);
	dev_t below = dev_of("/ktest_exp");
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_exp"), 0);
	KT_EXPECT(dev_of("/ktest_exp") != below);

	KT_EXPECT_EQ(init_umount("/ktest_exp", UMF_EXPIRE | UMF_DETACH), -EINVAL);
	struct file *f = filp_open("/ktest_exp", O_RDONLY | O_DIRECTORY, 0);
	KT_EXPECT(!IS_ERR(f));
	KT_EXPECT_EQ(init_umount("/ktest_exp", UMF_EXPIRE), -EBUSY);
	if (!IS_ERR(f))
		close_file(f);

	// Any use in between clears the mark and the count starts again.
	KT_EXPECT_EQ(init_umount("/ktest_exp", UMF_EXPIRE), -EAGAIN);
	f = filp_open("/ktest_exp", O_RDONLY | O_DIRECTORY, 0);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f))
		close_file(f);
	KT_EXPECT_EQ(init_umount("/ktest_exp", UMF_EXPIRE), -EAGAIN);
	KT_EXPECT_EQ(init_umount("/ktest_exp", UMF_EXPIRE), 0);
	KT_EXPECT_EQ(dev_of("/ktest_exp"), below);
	KT_EXPECT_EQ(init_rmdir("/ktest_exp"), 0);
}

// With "mount-max" at 1 the namespace (which already holds the rootfs)
// takes no further mount, and nothing is left attached.
KTEST(mounts_tree, mount_max_limits_the_namespace)
{
	KT_EXPECT_EQ(init_mkdir("/ktest_max", 0755), 0);
	dev_t below = dev_of("/ktest_max");
	int saved = READ_ONCE(sysctl_mount_max);

	WRITE_ONCE(sysctl_mount_max, 1);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_max"), -ENOSPC);
	KT_EXPECT_EQ(init_mount("/", "/ktest_max", nullptr, MSF_BIND, nullptr), -ENOSPC);
	WRITE_ONCE(sysctl_mount_max, saved);
	KT_EXPECT_EQ(dev_of("/ktest_max"), below);

	// A recursive bind of a tree of two mounts needs two free slots at
	// once: with one left it is refused whole.
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_max"), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_max", nullptr, MSF_PRIVATE, nullptr), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_max/src", 0755), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_max/dst", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_max/src"), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_max/src/sub", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_max/src/sub"), 0);
	dev_t dst = dev_of("/ktest_max/dst");
	unsigned int held = READ_ONCE(current->nsproxy->mnt_ns->mounts);
	WRITE_ONCE(sysctl_mount_max, (int)held + 1);
	KT_EXPECT_EQ(init_mount("/ktest_max/src", "/ktest_max/dst", nullptr, MSF_BIND | MSF_RECURSIVE, nullptr),
		     -ENOSPC);
	KT_EXPECT_EQ(dev_of("/ktest_max/dst"), dst);
	KT_EXPECT_EQ(READ_ONCE(current->nsproxy->mnt_ns->mounts), held);
	WRITE_ONCE(sysctl_mount_max, (int)held + 2);
	KT_EXPECT_EQ(init_mount("/ktest_max/src", "/ktest_max/dst", nullptr, MSF_BIND | MSF_RECURSIVE, nullptr), 0);
	KT_EXPECT_EQ(dev_of("/ktest_max/dst/sub"), dev_of("/ktest_max/src/sub"));

	// A mount under one of two peers needs a slot for its copy too:
	// with one slot left nothing is mounted under either peer.
	KT_EXPECT_EQ(init_mkdir("/ktest_max/src/p", 0755), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_max/src", nullptr, MSF_SHARED, nullptr), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_max/peer", 0755), 0);
	WRITE_ONCE(sysctl_mount_max, saved);
	KT_EXPECT_EQ(init_mount("/ktest_max/src", "/ktest_max/peer", nullptr, MSF_BIND, nullptr), 0);
	dev_t p_dev = dev_of("/ktest_max/src/p");
	held = READ_ONCE(current->nsproxy->mnt_ns->mounts);
	WRITE_ONCE(sysctl_mount_max, (int)held + 1);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_max/src/p"), -ENOSPC);
	KT_EXPECT_EQ(dev_of("/ktest_max/src/p"), p_dev);
	KT_EXPECT_EQ(dev_of("/ktest_max/peer/p"), p_dev);
	KT_EXPECT_EQ(READ_ONCE(current->nsproxy->mnt_ns->mounts), held);
	KT_EXPECT_EQ(READ_ONCE(current->nsproxy->mnt_ns->pending_mounts), 0u);
	WRITE_ONCE(sysctl_mount_max, (int)held + 2);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_max/src/p"), 0);
	KT_EXPECT(dev_of("/ktest_max/peer/p") != p_dev);
	KT_EXPECT_EQ(dev_of("/ktest_max/peer/p"), dev_of("/ktest_max/src/p"));

	WRITE_ONCE(sysctl_mount_max, saved);
	KT_EXPECT_EQ(init_umount("/ktest_max", UMF_DETACH), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_max"), 0);
}

// The historical marker in the upper half is dropped; without it any
// bit from 31 up is refused. A propagation change takes exactly one type
// and nothing but "recursive" and "silent" besides. A remount without an
// access-time flag keeps the mount's mode; strict access times clear it.
KTEST(mounts_tree, mount_flag_forms)
{
	static const struct {
		unsigned long flags;
		int err;
	} cases[] = {
		{ MSF_SHARED | MSF_SLAVE, -EINVAL },
		{ MSF_PRIVATE | MSF_NOSUID, -EINVAL },
		{ MSF_PRIVATE | MSF_RECURSIVE | MSF_SILENT, 0 },
		{ (1UL << 31) | MSF_PRIVATE, -EINVAL },
		{ (1UL << 40) | MSF_PRIVATE, -EINVAL },
		{ MSF_MGC_VAL | MSF_REMOUNT | MSF_BIND | MSF_NOATIME, 0 },
	};
	KT_EXPECT_EQ(init_mkdir("/ktest_flg", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_flg"), 0);
	struct path p = {};
	KT_EXPECT(sb_at("/ktest_flg", &p) != nullptr);
	if (!p.mnt)
		return;
	for (const auto &c : cases)
		KT_EXPECT_EQ(init_mount("none", "/ktest_flg", nullptr, c.flags, nullptr), c.err);
	KT_EXPECT_EQ(p.mnt->mnt_flags & MTF_ATIME_MASK, MTF_NOATIME);

	KT_EXPECT_EQ(init_mount("none", "/ktest_flg", nullptr, MSF_REMOUNT | MSF_BIND | MSF_NODEV, nullptr), 0);
	KT_EXPECT_EQ(p.mnt->mnt_flags & MTF_ATIME_MASK, MTF_NOATIME);
	KT_EXPECT(p.mnt->mnt_flags & MTF_NODEV);
	KT_EXPECT_EQ(init_mount("none", "/ktest_flg", nullptr, MSF_REMOUNT | MSF_BIND | MSF_STRICTATIME, nullptr), 0);
	KT_EXPECT_EQ(p.mnt->mnt_flags & MTF_ATIME_MASK, 0);
	path_put(&p);
	KT_EXPECT_EQ(init_umount("/ktest_flg", 0), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_flg"), 0);
}

// A shared mount and its bind are peers: a mount under one appears
// under the other, and its unmount goes from both. A slave of the pair
// receives their mounts and unmounts but does not send its own.
KTEST(mounts_tree, propagation_peers_and_slaves)
{
	KT_EXPECT_EQ(init_mkdir("/ktest_prop", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_prop"), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_prop", nullptr, MSF_PRIVATE, nullptr), 0);
	static const char *const top[] = { "/ktest_prop/a", "/ktest_prop/b", "/ktest_prop/c" };
	static const char *const below[] = { "/ktest_prop/a/x", "/ktest_prop/a/y", "/ktest_prop/a/z" };
	for (const char *d : top)
		KT_EXPECT_EQ(init_mkdir(d, 0755), 0);

	KT_EXPECT_EQ(mount_ramfs_at("/ktest_prop/a"), 0);
	for (const char *d : below)
		KT_EXPECT_EQ(init_mkdir(d, 0755), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_prop/a", nullptr, MSF_SHARED, nullptr), 0);
	KT_EXPECT_EQ(init_mount("/ktest_prop/a", "/ktest_prop/b", nullptr, MSF_BIND, nullptr), 0);
	dev_t shared = dev_of("/ktest_prop/a");
	KT_EXPECT_EQ(dev_of("/ktest_prop/b"), shared);

	// Peer to peer.
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_prop/a/x"), 0);
	dev_t x = dev_of("/ktest_prop/a/x");
	KT_EXPECT(x != shared);
	KT_EXPECT_EQ(dev_of("/ktest_prop/b/x"), x);

	// c becomes a slave of the peer group.
	KT_EXPECT_EQ(init_mount("/ktest_prop/a", "/ktest_prop/c", nullptr, MSF_BIND, nullptr), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_prop/c", nullptr, MSF_SLAVE, nullptr), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_prop/b/y"), 0);
	dev_t y = dev_of("/ktest_prop/b/y");
	KT_EXPECT(y != shared);
	KT_EXPECT_EQ(dev_of("/ktest_prop/a/y"), y);
	KT_EXPECT_EQ(dev_of("/ktest_prop/c/y"), y);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_prop/c/z"), 0);
	KT_EXPECT(dev_of("/ktest_prop/c/z") != shared);
	KT_EXPECT_EQ(dev_of("/ktest_prop/a/z"), shared);
	KT_EXPECT_EQ(dev_of("/ktest_prop/b/z"), shared);

	// Unmounts propagate the same way.
	KT_EXPECT_EQ(init_umount("/ktest_prop/a/y", 0), 0);
	KT_EXPECT_EQ(dev_of("/ktest_prop/b/y"), shared);
	KT_EXPECT_EQ(dev_of("/ktest_prop/c/y"), shared);
	KT_EXPECT_EQ(init_umount("/ktest_prop/b/x", 0), 0);
	KT_EXPECT_EQ(dev_of("/ktest_prop/a/x"), shared);
	KT_EXPECT_EQ(init_umount("/ktest_prop/c/z", 0), 0);

	// A bind of a subdirectory joins the peer group, but a mount on a
	// directory outside its root makes no copy for it.
	KT_EXPECT_EQ(init_mkdir("/ktest_prop/d", 0755), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_prop/a/z/q", 0755), 0);
	KT_EXPECT_EQ(init_mount("/ktest_prop/a/z", "/ktest_prop/d", nullptr, MSF_BIND, nullptr), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_prop/a/x"), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_prop/a/z/q"), 0);
	dev_t q = dev_of("/ktest_prop/a/z/q");
	KT_EXPECT(q != shared);
	KT_EXPECT_EQ(dev_of("/ktest_prop/d/q"), q);
	KT_EXPECT_EQ(dev_of("/ktest_prop/b/z/q"), q);
	KT_EXPECT_EQ(dev_of("/ktest_prop/b/x"), dev_of("/ktest_prop/a/x"));

	KT_EXPECT_EQ(init_umount("/ktest_prop", UMF_DETACH), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_prop"), 0);
}

// Propagation types of a lone mount: a slave request without peers or a
// master leaves it private; shared takes a group id, and a lone shared
// mount made a slave gives the id back.
KTEST(mounts_tree, propagation_type_of_a_lone_mount)
{
	KT_EXPECT_EQ(init_mkdir("/ktest_lone", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_lone"), 0);
	struct path p = {};
	KT_EXPECT(sb_at("/ktest_lone", &p) != nullptr);
	if (!p.mnt)
		return;
	struct mount *m = real_mount(p.mnt);

	KT_EXPECT_EQ(init_mount("none", "/ktest_lone", nullptr, MSF_PRIVATE, nullptr), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_lone", nullptr, MSF_SLAVE, nullptr), 0);
	KT_EXPECT(!(p.mnt->mnt_flags & MTF_SHARED));
	KT_EXPECT(m->mnt_master == nullptr);
	KT_EXPECT_EQ(m->mnt_group_id, 0);

	KT_EXPECT_EQ(init_mount("none", "/ktest_lone", nullptr, MSF_SHARED, nullptr), 0);
	KT_EXPECT(p.mnt->mnt_flags & MTF_SHARED);
	KT_EXPECT(m->mnt_group_id > 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_lone", nullptr, MSF_SLAVE, nullptr), 0);
	KT_EXPECT(!(p.mnt->mnt_flags & MTF_SHARED));
	KT_EXPECT(m->mnt_master == nullptr);
	KT_EXPECT_EQ(m->mnt_group_id, 0);

	// An unbindable mount refuses to be bound.
	KT_EXPECT_EQ(init_mkdir("/ktest_lone/sub", 0755), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_lone", nullptr, MSF_UNBINDABLE, nullptr), 0);
	KT_EXPECT_EQ(init_mount("/ktest_lone", "/ktest_lone/sub", nullptr, MSF_BIND, nullptr), -EINVAL);
	path_put(&p);
	KT_EXPECT_EQ(init_umount("/ktest_lone", 0), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_lone"), 0);
}

// A read-only remount, of the superblock or of the mount alone, is
// refused while a file is open for writing and changes no flag; after
// the close it goes through and new writers get -EROFS.
KTEST(mounts_tree, readonly_remount_against_writer)
{
	static const struct {
		unsigned long flags;
	} cases[] = { { MSF_REMOUNT | MSF_READ_ONLY }, { MSF_REMOUNT | MSF_BIND | MSF_READ_ONLY } };

	KT_EXPECT_EQ(init_mkdir("/ktest_ro", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_ro"), 0);
	struct path p = {};
	struct super_block *sb = sb_at("/ktest_ro", &p);
	KT_EXPECT(sb != nullptr);
	if (!sb)
		return;
	struct file *w = filp_open("/ktest_ro/f", O_CREAT | O_RDWR, 0644);
	KT_EXPECT(!IS_ERR(w));
	if (!IS_ERR(w)) {
		for (const auto &c : cases) {
			KT_EXPECT_EQ(init_mount("none", "/ktest_ro", nullptr, c.flags, nullptr), -EBUSY);
			KT_EXPECT_EQ(sb->s_flags & SBF_READ_ONLY, 0);
			KT_EXPECT_EQ(p.mnt->mnt_flags & MTF_READ_ONLY, 0);
			KT_EXPECT_EQ(READ_ONCE(sb->s_readonly_remount), 0);
		}
		// The writer still writes.
		loff_t pos = 0;
		KT_EXPECT_EQ(kernel_write(w, "ok", 2, &pos), 2);
		close_file(w);
	}
	// A file unlinked while open is removed only at its last close, a
	// write the file system still has to make: until then the
	// superblock cannot go read-only either.
	struct file *r = filp_open("/ktest_ro/f", O_RDONLY, 0);
	struct file *keep = filp_open("/ktest_ro/g", O_CREAT | O_RDONLY, 0644);
	KT_EXPECT(!IS_ERR(r) && !IS_ERR(keep));
	KT_EXPECT_EQ(init_unlink("/ktest_ro/g"), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_ro", nullptr, MSF_REMOUNT | MSF_READ_ONLY, nullptr), -EBUSY);
	KT_EXPECT_EQ(sb->s_flags & SBF_READ_ONLY, 0);
	KT_EXPECT_EQ(READ_ONCE(sb->s_readonly_remount), 0);
	if (!IS_ERR(keep))
		close_file(keep);
	if (!IS_ERR(r))
		close_file(r);
	KT_EXPECT_EQ(init_mount("none", "/ktest_ro", nullptr, MSF_REMOUNT | MSF_READ_ONLY, nullptr), 0);
	KT_EXPECT(sb->s_flags & SBF_READ_ONLY);
	struct file *again = filp_open("/ktest_ro/f", O_WRONLY, 0);
	KT_EXPECT(again == ERR_PTR(-EROFS));
	if (!IS_ERR(again))
		close_file(again);
	struct kstatfs st = {};
	KT_EXPECT_EQ(vfs_statfs(&p, &st), 0);
	KT_EXPECT_EQ(st.f_flags & 0x21, 0x21);

	// Nothing can write to a read-only superblock: it freezes at once,
	// and thaws.
	KT_EXPECT_EQ(freeze_super(sb), 0);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(thaw_super(sb), 0);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	path_put(&p);
	KT_EXPECT_EQ(init_umount("/ktest_ro", 0), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_ro"), 0);
}

// A read-only bind of a writable file system: writes through it fail
// with -EROFS while the original stays writable, statfs through it says
// read-only; a mount with a child mounted on it is busy.
KTEST(mounts_tree, read_only_bind)
{
	KT_EXPECT_EQ(init_mkdir("/ktest_rob", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_rob"), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_rob", nullptr, MSF_PRIVATE, nullptr), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_rob/rw", 0755), 0);
	KT_EXPECT_EQ(init_mkdir("/ktest_rob/ro", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_rob/rw"), 0);
	KT_EXPECT_EQ(init_mount("/ktest_rob/rw", "/ktest_rob/ro", nullptr, MSF_BIND, nullptr), 0);
	KT_EXPECT_EQ(init_mount("none", "/ktest_rob/ro", nullptr, MSF_REMOUNT | MSF_BIND | MSF_READ_ONLY, nullptr), 0);

	struct file *f = filp_open("/ktest_rob/ro/new", O_CREAT | O_WRONLY, 0644);
	KT_EXPECT(f == ERR_PTR(-EROFS));
	if (!IS_ERR(f))
		close_file(f);
	KT_EXPECT_EQ(init_mkdir("/ktest_rob/ro/d", 0755), -EROFS);
	f = filp_open("/ktest_rob/rw/new", O_CREAT | O_WRONLY, 0644);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f))
		close_file(f);
	struct timespec64 ts[2] = { { 1, 0 }, { 2, 0 } };
	char ro_name[] = "/ktest_rob/ro/new";
	KT_EXPECT_EQ(init_utimes(ro_name, ts), -EROFS);
	f = filp_open("/ktest_rob/ro/new", O_WRONLY, 0);
	KT_EXPECT(f == ERR_PTR(-EROFS));
	if (!IS_ERR(f))
		close_file(f);

	struct path ro = {}, rw = {};
	struct kstatfs st = {};
	KT_EXPECT(sb_at("/ktest_rob/ro", &ro) != nullptr);
	KT_EXPECT(sb_at("/ktest_rob/rw", &rw) != nullptr);
	if (ro.mnt && rw.mnt) {
		KT_EXPECT(ro.mnt->mnt_sb == rw.mnt->mnt_sb);
		KT_EXPECT_EQ(vfs_statfs(&ro, &st), 0);
		KT_EXPECT_EQ(st.f_flags & 0x21, 0x21);
		KT_EXPECT_EQ(vfs_statfs(&rw, &st), 0);
		KT_EXPECT_EQ(st.f_flags & 0x21, 0x20);
		KT_EXPECT_EQ(ro.mnt->mnt_sb->s_flags & SBF_READ_ONLY, 0);
	}
	path_put(&ro);
	path_put(&rw);

	KT_EXPECT_EQ(init_umount("/ktest_rob", 0), -EBUSY);
	KT_EXPECT_EQ(init_unlink("/ktest_rob/rw/new"), 0);
	KT_EXPECT_EQ(init_umount("/ktest_rob/ro", 0), 0);
	KT_EXPECT_EQ(init_umount("/ktest_rob/rw", 0), 0);
	KT_EXPECT_EQ(init_umount("/ktest_rob", 0), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_rob"), 0);
}

namespace {

struct freeze_writer {
	struct super_block *sb;
	volatile bool started;
	volatile bool wrote;
	volatile bool done;
};

int freeze_writer_thread(void *data)
{
	auto *w = (struct freeze_writer *)data;

	WRITE_ONCE(w->started, true);
	sb_start_write(w->sb);
	WRITE_ONCE(w->wrote, true);
	sb_end_write(w->sb);
	WRITE_ONCE(w->done, true);
	return 0;
}

} // namespace

// A frozen file system holds a writer in sb_start_write until the thaw;
// meanwhile a second freeze and a remount are refused with -EBUSY, and a
// thaw of an unfrozen file system with -EINVAL.
KTEST(mounts_tree, freeze_holds_writers)
{
	KT_EXPECT_EQ(init_mkdir("/ktest_frz", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_frz"), 0);
	struct path p = {};
	struct super_block *sb = sb_at("/ktest_frz", &p);
	KT_EXPECT(sb != nullptr);
	if (!sb)
		return;
	struct freeze_writer w = { sb, false, false, false };

	KT_EXPECT_EQ(freeze_super(sb), 0);
	KT_EXPECT(!IS_ERR(kthread_run(freeze_writer_thread, &w, "ktest-frz")));
	for (int i = 0; i < 100000 && !READ_ONCE(w.started); i++)
		schedule();
	KT_EXPECT(READ_ONCE(w.started));
	msleep(50);
	KT_EXPECT(!READ_ONCE(w.wrote));

	KT_EXPECT_EQ(freeze_super(sb), -EBUSY);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(init_mount("none", "/ktest_frz", nullptr, MSF_REMOUNT | MSF_READ_ONLY, nullptr), -EBUSY);
	KT_EXPECT_EQ(sb->s_flags & SBF_READ_ONLY, 0);
	KT_EXPECT(!READ_ONCE(w.wrote));

	KT_EXPECT_EQ(thaw_super(sb), 0);
	for (int i = 0; i < 5000 && !READ_ONCE(w.done); i++)
		msleep(1);
	KT_EXPECT(READ_ONCE(w.wrote));
	KT_EXPECT(READ_ONCE(w.done));
	KT_EXPECT_EQ(thaw_super(sb), -EINVAL);

	// A reconfiguration may change only the remountable flags.
	struct fs_context *fc = fs_context_for_reconfigure(p.dentry, SBF_SILENT, SBF_SILENT);
	KT_EXPECT(!IS_ERR(fc));
	if (!IS_ERR(fc)) {
		down_write(&sb->s_umount);
		KT_EXPECT_EQ(reconfigure_super(fc), -EINVAL);
		up_write(&sb->s_umount);
		put_fs_context(fc);
	}

	path_put(&p);
	KT_EXPECT_EQ(init_umount("/ktest_frz", 0), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_frz"), 0);
}

namespace {

// A file system whose freeze and thaw are counted and whose freeze can
// be made to fail.
struct {
	int freezes, thaws, fail;
} frz;

int frz_freeze_fs(struct super_block *)
{
	frz.freezes++;
	return frz.fail;
}

int frz_unfreeze_fs(struct super_block *)
{
	frz.thaws++;
	return 0;
}

const struct super_operations frz_sops = {
	.freeze_fs = frz_freeze_fs,
	.unfreeze_fs = frz_unfreeze_fs,
	.statfs = simple_statfs,
};

const struct tree_descr frz_files[] = { { "", nullptr, 0 } };

int frz_fill(struct super_block *sb, struct fs_context *)
{
	int err = simple_fill_super(sb, 0x7e57f2, frz_files);
	if (!err)
		sb->s_op = &frz_sops;
	return err;
}

int frz_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, frz_fill);
}

const struct fs_context_operations frz_ctx_ops = {
	.get_tree = frz_get_tree,
};

int frz_init_fs_context(struct fs_context *fc)
{
	fc->ops = &frz_ctx_ops;
	return 0;
}

struct file_system_type frz_type = {
	.name = "ktest_freezefs",
	.init_fs_context = frz_init_fs_context,
	.kill_sb = kill_litter_super,
};

} // namespace

// A failing freeze_fs leaves the superblock unfrozen and writable with
// its active count as before; a successful one is undone by the thaw.
// A read-only superblock freezes without asking the file system.
KTEST(mounts_tree, freeze_fs_failure_unwinds)
{
	struct fs_context *fc = fs_context_for_mount(&frz_type, 0);
	KT_EXPECT(!IS_ERR(fc));
	if (IS_ERR(fc))
		return;
	struct vfsmount *mnt = fc_mount(fc);
	put_fs_context(fc);
	KT_EXPECT(!IS_ERR(mnt));
	if (IS_ERR(mnt))
		return;
	struct super_block *sb = mnt->mnt_sb;
	int active = atomic_read(&sb->s_active);

	frz = {};
	frz.fail = -EIO;
	KT_EXPECT_EQ(freeze_super(sb), -EIO);
	KT_EXPECT_EQ(frz.freezes, 1);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	KT_EXPECT_EQ(atomic_read(&sb->s_active), active);
	KT_EXPECT(sb_start_write_trylock(sb));
	sb_end_write(sb);
	KT_EXPECT(down_write_trylock(&sb->s_umount));
	up_write(&sb->s_umount);

	frz.fail = 0;
	KT_EXPECT_EQ(freeze_super(sb), 0);
	KT_EXPECT_EQ(frz.freezes, 2);
	KT_EXPECT(!sb_start_write_trylock(sb));
	KT_EXPECT_EQ(thaw_super(sb), 0);
	KT_EXPECT_EQ(frz.thaws, 1);
	KT_EXPECT_EQ(atomic_read(&sb->s_active), active);
	KT_EXPECT(sb_start_write_trylock(sb));
	sb_end_write(sb);

	sb->s_flags |= SBF_READ_ONLY;
	KT_EXPECT_EQ(freeze_super(sb), 0);
	KT_EXPECT_EQ(thaw_super(sb), 0);
	KT_EXPECT_EQ(frz.freezes, 2);
	KT_EXPECT_EQ(frz.thaws, 1);
	sb->s_flags &= ~SBF_READ_ONLY;
	kern_unmount(mnt);
}

// Reading a file into the kernel by name keeps writers out: with one
// open it fails with -ETXTBSY and allocates nothing; once it closes the
// read works, and afterwards the file can be opened for writing again.
KTEST(mounts_tree, kernel_read_file_against_writer)
{
	using reader_fn = ssize_t (*)(const char *, loff_t, void **, size_t, size_t *, enum kernel_read_file_id);
	static const reader_fn readers[] = { kernel_read_file_from_path, kernel_read_file_from_path_initns };

	KT_EXPECT_EQ(init_mkdir("/ktest_krf", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_krf"), 0);
	struct file *w = filp_open("/ktest_krf/blob", O_CREAT | O_WRONLY, 0644);
	KT_EXPECT(!IS_ERR(w));
	if (IS_ERR(w))
		return;
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_write(w, "0123456789", 10, &pos), 10);

	for (auto read : readers) {
		void *buf = nullptr;
		size_t size = 0;
		KT_EXPECT_EQ(read("/ktest_krf/blob", 0, &buf, 4096, &size, READING_FIRMWARE), -ETXTBSY);
		KT_EXPECT(buf == nullptr);
	}
	close_file(w);
	for (auto read : readers) {
		void *buf = nullptr;
		size_t size = 0;
		KT_EXPECT_EQ(read("/ktest_krf/blob", 0, &buf, 4096, &size, READING_FIRMWARE), 10);
		KT_EXPECT_EQ(size, 10u);
		if (buf) {
			KT_EXPECT(memcmp(buf, "0123456789", 10) == 0);
			vfree(buf);
		}
		w = filp_open("/ktest_krf/blob", O_WRONLY, 0);
		KT_EXPECT(!IS_ERR(w));
		if (!IS_ERR(w))
			close_file(w);
	}
	KT_EXPECT_EQ(init_unlink("/ktest_krf/blob"), 0);
	KT_EXPECT_EQ(init_umount("/ktest_krf", 0), 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_krf"), 0);
}

// The start-up node maker makes device nodes, fifos and sockets only: a
// regular file (or a mode with no type) is refused and no name appears.
KTEST(mounts_tree, init_mknod_refuses_regular_files)
{
	static const struct {
		umode_t mode;
		int err;
	} cases[] = {
		{ S_IFREG | 0644, -EINVAL },
		{ 0644, -EINVAL },
		{ S_IFDIR | 0755, -EINVAL },
		{ S_IFIFO | 0644, 0 },
	};
	struct kstat st = {};

	for (const auto &c : cases) {
		KT_EXPECT_EQ(init_mknod("/ktest_node", c.mode, 0), c.err);
		if (c.err) {
			KT_EXPECT_EQ(init_stat("/ktest_node", &st, 0), -ENOENT);
		} else {
			KT_EXPECT_EQ(init_stat("/ktest_node", &st, 0), 0);
			KT_EXPECT(S_ISFIFO(st.mode));
			KT_EXPECT_EQ(init_unlink("/ktest_node"), 0);
		}
	}
}

// ---- system calls on the caller's memory ----

namespace {

constexpr long kUtimeNow = (1L << 30) - 1;
constexpr long kUtimeOmit = (1L << 30) - 2;
constexpr unsigned int kFionread = 0x541b, kFionbio = 0x5421, kFionclex = 0x5450, kFioclex = 0x5451;

using syscall_fn = long (*)(const struct pt_regs *);

long call(syscall_fn fn, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0, unsigned long d = 0,
	  unsigned long e = 0)
{
	struct pt_regs regs = {};
	regs.di = a;
	regs.si = b;
	regs.dx = c;
	regs.r10 = d;
	regs.r8 = e;
	return fn(&regs);
}

// Places a C string in user memory at dst and returns its user address.
unsigned long ustr(unsigned long dst, const char *s)
{
	return copy_to_user((void __user *)dst, s, strlen(s) + 1) ? 0 : dst;
}

// Fills a user record with 0xff, lets fill write it, and copies it back.
template <typename F> long filled_record(unsigned long ubuf, void *out, size_t size, F fill)
{
	static u8 ones[PAGE_SIZE];
	memset(ones, 0xff, size);
	if (copy_to_user((void __user *)ubuf, ones, size))
		return -EFAULT;
	long ret = fill();
	if (copy_from_user(out, (const void __user *)ubuf, size))
		return -EFAULT;
	return ret;
}

template <typename T> bool all_zero(const T &v)
{
	const u8 *p = (const u8 *)&v;
	for (size_t i = 0; i < sizeof(v); i++)
		if (p[i])
			return false;
	return true;
}

// Every padding and spare field of the stat, statx and statfs records
// (native and 32-bit) is written as zero, not left as the caller had it.
void records_leave_no_holes(struct ktest *t, unsigned long base)
{
	unsigned long path = ustr(base, "/ktest_usr/f");
	unsigned long ubuf = base + PAGE_SIZE;

	struct stat st;
	KT_EXPECT_EQ(filled_record(ubuf, &st, sizeof(st),
				   [&] { return call(__x64_sys_newstat, path, ubuf); }),
		     0);
	KT_EXPECT_EQ(st.st_size, 10);
	KT_EXPECT_EQ(st.__pad0, 0u);
	KT_EXPECT(all_zero(st.__unused));

	struct statx sx;
	KT_EXPECT_EQ(filled_record(ubuf, &sx, sizeof(sx),
				   [&] {
					   return call(__x64_sys_statx, (unsigned long)AT_FDCWD, path, 0,
						       STATX_BASIC_STATS, ubuf);
				   }),
		     0);
	KT_EXPECT_EQ(sx.stx_size, 10u);
	KT_EXPECT_EQ(sx.__spare0[0], 0);
	KT_EXPECT_EQ(sx.stx_atime.__reserved, 0);
	KT_EXPECT_EQ(sx.stx_btime.__reserved, 0);
	KT_EXPECT_EQ(sx.stx_ctime.__reserved, 0);
	KT_EXPECT_EQ(sx.stx_mtime.__reserved, 0);
	KT_EXPECT(all_zero(sx.__spare3));

	struct orvek_statfs sf;
	KT_EXPECT_EQ(filled_record(ubuf, &sf, sizeof(sf),
				   [&] { return call(__x64_sys_statfs, path, ubuf); }),
		     0);
	KT_EXPECT_EQ(sf.f_type, (long)RAMFS_MAGIC);
	KT_EXPECT(all_zero(sf.f_spare));

	struct kstat ks = {};
	KT_EXPECT_EQ(init_stat("/ktest_usr/f", &ks, 0), 0);
	struct compat_stat cs;
	KT_EXPECT_EQ(filled_record(ubuf, &cs, sizeof(cs),
				   [&] { return (long)cp_compat_stat(&ks, (struct compat_stat __user *)ubuf); }),
		     0);
	KT_EXPECT_EQ(cs.__unused4, 0u);
	KT_EXPECT_EQ(cs.__unused5, 0u);

	struct kstatfs kfs = {};
	struct path p;
	KT_EXPECT_EQ(kern_path("/ktest_usr", 0, &p), 0);
	KT_EXPECT_EQ(vfs_statfs(&p, &kfs), 0);
	path_put(&p);
	struct compat_statfs csf;
	KT_EXPECT_EQ(filled_record(ubuf, &csf, sizeof(csf),
				   [&] { return (long)put_compat_statfs((void __user *)ubuf, &kfs); }),
		     0);
	KT_EXPECT(all_zero(csf.f_spare));
	struct compat_statfs64 csf64;
	KT_EXPECT_EQ(filled_record(ubuf, &csf64, sizeof(csf64),
				   [&] { return (long)put_compat_statfs64((void __user *)ubuf, &kfs); }),
		     0);
	KT_EXPECT(all_zero(csf64.f_spare));
}

// statx refuses both sync modes at once, reserved mask bits and unknown
// flags; it marks a mount's root, and with an empty name and the flag
// for it reports what the descriptor refers to. statfs64 takes only its
// own record size; fstatfs works on a location-only descriptor.
void statx_and_statfs_forms(struct ktest *t, unsigned long base)
{
	unsigned long file = ustr(base, "/ktest_usr/f");
	unsigned long root = ustr(base + 64, "/ktest_usr");
	unsigned long empty = ustr(base + 128, "");
	unsigned long ubuf = base + PAGE_SIZE;
	static const struct {
		unsigned int flags, mask;
		int name; // 0 the file, 1 the mount root, 2 empty
		long ret;
		bool mount_root;
	} cases[] = {
		{ 0x6000, STATX_BASIC_STATS, 0, -EINVAL, false },
		{ 0, 0x80000000U, 0, -EINVAL, false },
		{ 0x8000, STATX_BASIC_STATS, 0, -EINVAL, false },
		{ 0, STATX_BASIC_STATS, 2, -ENOENT, false },
		{ 0, STATX_BASIC_STATS, 0, 0, false },
		{ AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, 1, 0, true },
	};
	for (const auto &c : cases) {
		struct statx sx;
		unsigned long name = c.name == 0 ? file : c.name == 1 ? root : empty;
		long ret = filled_record(ubuf, &sx, sizeof(sx), [&] {
			return call(__x64_sys_statx, (unsigned long)AT_FDCWD, name, c.flags, c.mask, ubuf);
		});
		KT_EXPECT_EQ(ret, c.ret);
		if (ret)
			continue;
		KT_EXPECT(sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT);
		KT_EXPECT_EQ(!!(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT), c.mount_root);
	}

	long fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, file, O_RDONLY);
	KT_EXPECT(fd >= 0);
	if (fd >= 0) {
		struct statx sx;
		KT_EXPECT_EQ(filled_record(ubuf, &sx, sizeof(sx),
					   [&] {
						   return call(__x64_sys_statx, (unsigned long)fd, empty,
							       AT_ALLOW_EMPTY, STATX_BASIC_STATS, ubuf);
					   }),
			     0);
		KT_EXPECT_EQ(sx.stx_size, 10u);
		call(__x64_sys_close, (unsigned long)fd);
	}

	KT_EXPECT_EQ(kcompat_sys_statfs64((const char __user *)file, 88, (void __user *)ubuf), -EINVAL);
	KT_EXPECT_EQ(kcompat_sys_statfs64((const char __user *)file, 84, (void __user *)ubuf), 0);
	fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, file, O_LOCATION_ONLY);
	KT_EXPECT(fd >= 0);
	if (fd >= 0) {
		struct orvek_statfs sf;
		KT_EXPECT_EQ(filled_record(ubuf, &sf, sizeof(sf),
					   [&] { return call(__x64_sys_fstatfs, (unsigned long)fd, ubuf); }),
			     0);
		KT_EXPECT_EQ(sf.f_type, (long)RAMFS_MAGIC);
		KT_EXPECT(sf.f_flags & 0x20);
		call(__x64_sys_close, (unsigned long)fd);
	}
}

// What does not fit a narrow record fails it with -EOVERFLOW and
// leaves the caller's buffer untouched; the wide records report the
// same attributes in full, and wide owners become 65534 in 16 bits.
void narrow_records_overflow(struct ktest *t, unsigned long base)
{
	static const struct {
		u64 ino;
		unsigned int nlink;
		loff_t size;
		uid_t uid;
		int old_ret, compat_ret;
	} cases[] = {
		{ 12, 1, 100, 0, 0, 0 },
		{ 12, 70000, 100, 0, -EOVERFLOW, -EOVERFLOW },
		{ 0x10000, 1, 100, 0, -EOVERFLOW, 0 },
		{ 0x100000000ULL, 1, 100, 0, -EOVERFLOW, -EOVERFLOW },
		{ 12, 1, 1LL << 31, 0, 0, -EOVERFLOW },
		{ 12, 1, 0x7fffffff, 100000, 0, 0 },
	};
	unsigned long ubuf = base + PAGE_SIZE;

	for (const auto &c : cases) {
		struct kstat ks = {};
		ks.ino = c.ino;
		ks.nlink = c.nlink;
		ks.size = c.size;
		ks.mode = S_IFREG | 0644;
		ks.uid = KUIDT_INIT(c.uid);

		struct __old_kernel_stat os;
		KT_EXPECT_EQ(filled_record(ubuf, &os, sizeof(os),
					   [&] { return (long)cp_old_stat(&ks, (struct __old_kernel_stat __user *)ubuf); }),
			     c.old_ret);
		if (c.old_ret) {
			KT_EXPECT_EQ(os.st_mode, 0xffff);
		} else {
			KT_EXPECT_EQ(os.st_size, (u32)c.size);
			KT_EXPECT_EQ(os.st_uid, c.uid > 0xffff ? 65534 : c.uid);
			KT_EXPECT_EQ(os.__pad, 0);
		}

		struct compat_stat cs;
		KT_EXPECT_EQ(filled_record(ubuf, &cs, sizeof(cs),
					   [&] { return (long)cp_compat_stat(&ks, (struct compat_stat __user *)ubuf); }),
			     c.compat_ret);
		if (c.compat_ret) {
			KT_EXPECT_EQ(cs.st_mode, 0xffff);
		} else {
			KT_EXPECT_EQ(cs.st_ino, (u32)c.ino);
			KT_EXPECT_EQ(cs.st_uid, c.uid > 0xffff ? 65534 : c.uid);
		}

		struct stat ns;
		KT_EXPECT_EQ(filled_record(ubuf, &ns, sizeof(ns),
					   [&] { return (long)cp_new_stat(&ks, (struct stat __user *)ubuf); }),
			     0);
		KT_EXPECT_EQ(ns.st_ino, c.ino);
		KT_EXPECT_EQ(ns.st_nlink, c.nlink);
		KT_EXPECT_EQ(ns.st_size, c.size);
		KT_EXPECT_EQ(ns.st_uid, c.uid);
		struct statx sx;
		KT_EXPECT_EQ(filled_record(ubuf, &sx, sizeof(sx),
					   [&] { return (long)cp_statx(&ks, (struct statx __user *)ubuf); }),
			     0);
		KT_EXPECT_EQ(sx.stx_nlink, c.nlink);
		KT_EXPECT_EQ(sx.stx_uid, c.uid);
	}

	// The 32-bit statfs record: block counts beyond 32 bits overflow it
	// (not statfs64); an unknown (all ones) inode count still fits.
	static const struct {
		u64 blocks, files;
		int ret, ret64;
	} fs_cases[] = {
		{ 1000, 50, 0, 0 },
		{ 1ULL << 32, 50, -EOVERFLOW, 0 },
		{ 1000, ~0ULL, 0, 0 },
		{ 1000, 1ULL << 32, -EOVERFLOW, 0 },
	};
	for (const auto &c : fs_cases) {
		struct kstatfs kfs = {};
		kfs.f_bsize = 4096;
		kfs.f_frsize = 4096;
		kfs.f_blocks = c.blocks;
		kfs.f_files = c.files;
		struct compat_statfs csf;
		KT_EXPECT_EQ(filled_record(ubuf, &csf, sizeof(csf),
					   [&] { return (long)put_compat_statfs((void __user *)ubuf, &kfs); }),
			     c.ret);
		if (!c.ret) {
			KT_EXPECT_EQ(csf.f_blocks, (u32)c.blocks);
			KT_EXPECT_EQ(csf.f_files, (u32)c.files);
		}
		struct compat_statfs64 csf64;
		KT_EXPECT_EQ(filled_record(ubuf, &csf64, sizeof(csf64),
					   [&] { return (long)put_compat_statfs64((void __user *)ubuf, &kfs); }),
			     c.ret64);
		KT_EXPECT_EQ(csf64.f_blocks, c.blocks);
	}
}

// getdents64 refuses a buffer too small for one record without moving
// the position: the next call with room starts from the first entry.
void getdents_small_buffer(struct ktest *t, unsigned long base)
{
	unsigned long path = ustr(base, "/ktest_usr");
	unsigned long ubuf = base + PAGE_SIZE;
	long fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
	KT_EXPECT(fd >= 0);
	if (fd < 0)
		return;
	static const unsigned int too_small[] = { 0, 1, 19, 23 };
	for (unsigned int count : too_small)
		KT_EXPECT_EQ(call(__x64_sys_getdents64, (unsigned long)fd, ubuf, count), -EINVAL);
	// "." needs 24 bytes: 19 of head, the name and its terminator, rounded to 8.
	long n = call(__x64_sys_getdents64, (unsigned long)fd, ubuf, 24);
	KT_EXPECT_EQ(n, 24);
	char name[2] = {};
	KT_EXPECT_EQ(copy_from_user(name, (const void __user *)(ubuf + 19), 2), 0);
	KT_EXPECT(name[0] == '.' && name[1] == 0);
	// A buffer of exactly one record continues with the next entry.
	KT_EXPECT_EQ(call(__x64_sys_getdents64, (unsigned long)fd, ubuf, 24), 24);
	char dots[3] = {};
	KT_EXPECT_EQ(copy_from_user(dots, (const void __user *)(ubuf + 19), 3), 0);
	KT_EXPECT(dots[0] == '.' && dots[1] == '.' && dots[2] == 0);
	KT_EXPECT(call(__x64_sys_getdents64, (unsigned long)fd, ubuf, PAGE_SIZE) > 0);
	KT_EXPECT_EQ(call(__x64_sys_getdents64, (unsigned long)fd, ubuf, PAGE_SIZE), 0);

	// Each record's d_off resumes right after it, and the last one's is
	// the directory's position after the call.
	KT_EXPECT_EQ(call(__x64_sys_lseek, (unsigned long)fd, 0, SEEK_SET), 0);
	long got = call(__x64_sys_getdents64, (unsigned long)fd, ubuf, PAGE_SIZE);
	KT_EXPECT(got >= 3 * 24);
	static u8 all[PAGE_SIZE];
	if (got > 0 && copy_from_user(all, (const void __user *)ubuf, (unsigned long)got) == 0) {
		long at = 0;
		s64 last = -1;
		int records = 0;
		while (at + 19 <= got) {
			s64 d_off;
			u16 reclen;
			memcpy(&d_off, all + at + 8, sizeof(d_off));
			memcpy(&reclen, all + at + 16, sizeof(reclen));
			if (reclen < 24)
				break;
			// Reading one record from d_off gives the record after this one.
			if (at + reclen < got) {
				KT_EXPECT_EQ(call(__x64_sys_lseek, (unsigned long)fd, (unsigned long)d_off, SEEK_SET), d_off);
				u16 next_len;
				memcpy(&next_len, all + at + reclen + 16, sizeof(next_len));
				KT_EXPECT_EQ(call(__x64_sys_getdents64, (unsigned long)fd, ubuf + PAGE_SIZE / 2, next_len),
					     (long)next_len);
				char next[8] = {}, want[8] = {};
				KT_EXPECT_EQ(copy_from_user(next, (const void __user *)(ubuf + PAGE_SIZE / 2 + 19), 5),
					     0);
				memcpy(want, all + at + reclen + 19, 5);
				KT_EXPECT(memcmp(next, want, 5) == 0);
			}
			last = d_off;
			at += reclen;
			records++;
		}
		KT_EXPECT_EQ(at, got);
		KT_EXPECT(records >= 3);
		KT_EXPECT_EQ(call(__x64_sys_lseek, (unsigned long)fd, 0, SEEK_SET), 0);
		KT_EXPECT_EQ(call(__x64_sys_getdents64, (unsigned long)fd, ubuf, PAGE_SIZE), got);
		KT_EXPECT_EQ(call(__x64_sys_lseek, (unsigned long)fd, 0, SEEK_CUR), last);
	}
	KT_EXPECT_EQ(call(__x64_sys_close, (unsigned long)fd), 0);

	// Not a directory; a directory removed while open.
	fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, ustr(base, "/ktest_usr/f"), O_RDONLY);
	KT_EXPECT(fd >= 0);
	if (fd >= 0) {
		KT_EXPECT_EQ(call(__x64_sys_getdents64, (unsigned long)fd, ubuf, PAGE_SIZE), -ENOTDIR);
		call(__x64_sys_close, (unsigned long)fd);
	}
	KT_EXPECT_EQ(init_mkdir("/ktest_usr/gone", 0755), 0);
	fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, ustr(base, "/ktest_usr/gone"), O_RDONLY | O_DIRECTORY);
	KT_EXPECT(fd >= 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_usr/gone"), 0);
	if (fd >= 0) {
		KT_EXPECT_EQ(call(__x64_sys_getdents64, (unsigned long)fd, ubuf, PAGE_SIZE), -ENOENT);
		call(__x64_sys_close, (unsigned long)fd);
	}
}

struct times_case {
	long atime_sec, atime_nsec, mtime_sec, mtime_nsec;
	long ret;
	// What the file's times must be after the call: the value, or
	// "now" (-1), or unchanged (-2).
	long want_atime, want_mtime;
};

// utimensat: explicit times, UTIME_NOW and UTIME_OMIT on either side,
// both omitted (a no-op that does not even look the name up), and
// nanoseconds out of range.
void utimensat_now_and_omit(struct ktest *t, unsigned long base)
{
	static const struct times_case cases[] = {
		{ 100, 5, 200, 6, 0, 100, 200 },
		{ 0, kUtimeOmit, 0, kUtimeNow, 0, -2, -1 },
		{ 300, 0, 0, kUtimeOmit, 0, 300, -2 },
		{ 0, kUtimeNow, 0, kUtimeOmit, 0, -1, -2 },
		{ 0, kUtimeOmit, 0, kUtimeOmit, 0, -2, -2 },
		{ 1, 1000000000, 2, 0, -EINVAL, -2, -2 },
		{ 1, 0, 2, -1, -EINVAL, -2, -2 },
	};
	unsigned long path = ustr(base, "/ktest_usr/f");
	unsigned long missing = ustr(base + 64, "/ktest_usr/none");
	unsigned long utimes = base + 128;

	for (const auto &c : cases) {
		s64 rec[4] = { c.atime_sec, c.atime_nsec, c.mtime_sec, c.mtime_nsec };
		struct kstat before = {}, after = {};

		KT_EXPECT_EQ(copy_to_user((void __user *)utimes, rec, sizeof(rec)), 0);
		KT_EXPECT_EQ(init_stat("/ktest_usr/f", &before, 0), 0);
		time64_t now = ktime_get_real_seconds();
		KT_EXPECT_EQ(call(__x64_sys_utimensat, (unsigned long)AT_FDCWD, path, utimes, 0), c.ret);
		KT_EXPECT_EQ(init_stat("/ktest_usr/f", &after, 0), 0);
		const struct {
			long want;
			struct timespec64 was, is;
		} sides[] = { { c.want_atime, before.atime, after.atime }, { c.want_mtime, before.mtime, after.mtime } };
		for (const auto &s : sides) {
			if (s.want == -2) {
				KT_EXPECT_EQ(s.is.tv_sec, s.was.tv_sec);
				KT_EXPECT_EQ(s.is.tv_nsec, s.was.tv_nsec);
			} else if (s.want == -1) {
				KT_EXPECT(s.is.tv_sec >= now && s.is.tv_sec <= now + 2);
			} else {
				KT_EXPECT_EQ(s.is.tv_sec, s.want);
			}
		}
	}
	s64 omit[4] = { 0, kUtimeOmit, 0, kUtimeOmit };
	KT_EXPECT_EQ(copy_to_user((void __user *)utimes, omit, sizeof(omit)), 0);
	KT_EXPECT_EQ(call(__x64_sys_utimensat, (unsigned long)AT_FDCWD, missing, utimes, 0), 0);
	omit[3] = kUtimeNow;
	KT_EXPECT_EQ(copy_to_user((void __user *)utimes, omit, sizeof(omit)), 0);
	KT_EXPECT_EQ(call(__x64_sys_utimensat, (unsigned long)AT_FDCWD, missing, utimes, 0), -ENOENT);

	// Through a descriptor with no name; any flag is then refused.
	s64 set[4] = { 500, 0, 600, 0 };
	struct kstat st = {};
	KT_EXPECT_EQ(copy_to_user((void __user *)utimes, set, sizeof(set)), 0);
	long fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, path, O_RDONLY);
	KT_EXPECT(fd >= 0);
	if (fd >= 0) {
		KT_EXPECT_EQ(call(__x64_sys_utimensat, (unsigned long)fd, 0, utimes, 0), 0);
		KT_EXPECT_EQ(call(__x64_sys_utimensat, (unsigned long)fd, 0, utimes, AT_SYMLINK_NOFOLLOW), -EINVAL);
		call(__x64_sys_close, (unsigned long)fd);
	}
	KT_EXPECT_EQ(init_stat("/ktest_usr/f", &st, 0), 0);
	KT_EXPECT_EQ(st.atime.tv_sec, 500);
	KT_EXPECT_EQ(st.mtime.tv_sec, 600);

	// Without following, a symbolic link's own times change.
	KT_EXPECT_EQ(init_symlink("f", "/ktest_usr/l"), 0);
	s64 link_times[4] = { 700, 0, 800, 0 };
	KT_EXPECT_EQ(copy_to_user((void __user *)utimes, link_times, sizeof(link_times)), 0);
	KT_EXPECT_EQ(call(__x64_sys_utimensat, (unsigned long)AT_FDCWD, ustr(base + 64, "/ktest_usr/l"), utimes,
			  AT_SYMLINK_NOFOLLOW),
		     0);
	KT_EXPECT_EQ(init_stat("/ktest_usr/l", &st, AT_SYMLINK_NOFOLLOW), 0);
	KT_EXPECT_EQ(st.mtime.tv_sec, 800);
	KT_EXPECT_EQ(init_stat("/ktest_usr/f", &st, 0), 0);
	KT_EXPECT_EQ(st.mtime.tv_sec, 600);
	KT_EXPECT_EQ(init_unlink("/ktest_usr/l"), 0);
}

// The generic ioctls: close-on-exec on the descriptor, non-blocking mode
// on the open file, bytes left to read of a regular file; a directory and
// an unknown command get -ENOTTY.
void generic_ioctls(struct ktest *t, unsigned long base)
{
	unsigned long path = ustr(base, "/ktest_usr/f");
	unsigned long dir = ustr(base + 64, "/ktest_usr");
	unsigned long arg = base + 128;
	long fd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, path, O_RDWR);
	long dfd = call(__x64_sys_openat, (unsigned long)AT_FDCWD, dir, O_RDONLY | O_DIRECTORY);
	KT_EXPECT(fd >= 0 && dfd >= 0);
	if (fd < 0 || dfd < 0)
		return;
	struct file *f = fget((unsigned int)fd);

	KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)fd, kFioclex), 0);
	KT_EXPECT(get_close_on_exec((unsigned int)fd));
	KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)fd, kFionclex), 0);
	KT_EXPECT(!get_close_on_exec((unsigned int)fd));

	int on = 7, off = 0;
	KT_EXPECT_EQ(copy_to_user((void __user *)arg, &on, sizeof(on)), 0);
	KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)fd, kFionbio, arg), 0);
	KT_EXPECT(f->f_flags & O_NONBLOCK);
	KT_EXPECT_EQ(copy_to_user((void __user *)arg, &off, sizeof(off)), 0);
	KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)fd, kFionbio, arg), 0);
	KT_EXPECT(!(f->f_flags & O_NONBLOCK));
	KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)fd, kFionbio, 0), -EFAULT);

	int left = -1;
	f->f_pos = 3;
	KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)fd, kFionread, arg), 0);
	KT_EXPECT_EQ(copy_from_user(&left, (const void __user *)arg, sizeof(left)), 0);
	KT_EXPECT_EQ(left, 7);

	// Other generic commands on a ramfs file, with an int argument:
	// asynchronous mode needs the file's fasync, a file system without
	// freeze_fs cannot be frozen from user space, the block size is
	// the superblock's.
	static const struct {
		unsigned int cmd;
		int in;
		long ret;
		int out;
	} more[] = {
		{ 0x5452, 1, -ENOTTY, 1 },	  // asynchronous mode on
		{ 0x5452, 0, 0, 0 },		  // already off
		{ 0xc0045877, 0, -EOPNOTSUPP, 0 }, // freeze
		{ 0x2, 0, 0, (int)PAGE_SIZE },	  // block size
	};
	for (const auto &c : more) {
		int out = -1;
		KT_EXPECT_EQ(copy_to_user((void __user *)arg, &c.in, sizeof(c.in)), 0);
		KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)fd, c.cmd, arg), c.ret);
		KT_EXPECT_EQ(copy_from_user(&out, (const void __user *)arg, sizeof(out)), 0);
		KT_EXPECT_EQ(out, c.out);
	}
	KT_EXPECT(!(f->f_flags & O_ASYNC_NOTIFY));

	KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)dfd, kFionread, arg), -ENOTTY);
	KT_EXPECT_EQ(call(__x64_sys_ioctl, (unsigned long)fd, 0x12345678), -ENOTTY);
	KT_EXPECT_EQ(call(__x64_sys_ioctl, 4000, kFioclex), -EBADF);
	fput(f);
	KT_EXPECT_EQ(call(__x64_sys_close, (unsigned long)fd), 0);
	KT_EXPECT_EQ(call(__x64_sys_close, (unsigned long)dfd), 0);
}

struct user_job {
	struct ktest *t;
	struct mm_struct *mm;
	volatile bool done;
};

int user_job_thread(void *data)
{
	struct user_job *j = (struct user_job *)data;
	struct ktest *t = j->t;
	struct rlimit stack = { 8UL << 20, RLIM_INFINITY };

	kthread_use_mm(j->mm);
	mmap_write_lock(j->mm);
	arch_pick_mmap_layout(j->mm, &stack);
	mmap_write_unlock(j->mm);
	unsigned long base = vm_mmap_pgoff(nullptr, 0, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE,
					   MAP_PRIVATE | MAP_ANONYMOUS, 0);
	KT_EXPECT(!IS_ERR_VALUE(base));
	if (!IS_ERR_VALUE(base)) {
		records_leave_no_holes(t, base);
		statx_and_statfs_forms(t, base);
		narrow_records_overflow(t, base);
		getdents_small_buffer(t, base);
		utimensat_now_and_omit(t, base);
		generic_ioctls(t, base);
		vm_munmap(base, 2 * PAGE_SIZE);
	}
	kthread_unuse_mm(j->mm);
	WRITE_ONCE(j->done, true);
	return 0;
}

} // namespace

// stat, statx, statfs, getdents64, utimensat and ioctl called as user
// space calls them, from a kernel thread with a user address space, on a
// ramfs holding a 10-byte file.
KTEST(mounts_tree, user_calls)
{
	KT_EXPECT_EQ(init_mkdir("/ktest_usr", 0755), 0);
	KT_EXPECT_EQ(mount_ramfs_at("/ktest_usr"), 0);
	struct file *f = filp_open("/ktest_usr/f", O_CREAT | O_WRONLY, 0644);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		loff_t pos = 0;
		KT_EXPECT_EQ(kernel_write(f, "0123456789", 10, &pos), 10);
		close_file(f);
	}

	struct mm_struct *mm = mm_alloc();
	struct user_job j = { t, mm, false };
	KT_EXPECT(mm);
	if (mm) {
		KT_EXPECT(!IS_ERR(kthread_run(user_job_thread, &j, "ktest-usr")));
		for (long i = 0; i < 100L * 1000 * 1000 && !READ_ONCE(j.done); i++)
			schedule();
		KT_EXPECT(READ_ONCE(j.done));
		mmput(mm);
	}
	// A kernel thread's last fput is deferred to a work item, which may
	// be running on another CPU: the files it closed go away shortly.
	flush_delayed_fput();
	KT_EXPECT_EQ(init_unlink("/ktest_usr/f"), 0);
	int err = init_umount("/ktest_usr", 0);
	for (int i = 0; i < 100 && err == -EBUSY; i++) {
		msleep(10);
		err = init_umount("/ktest_usr", 0);
	}
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(init_rmdir("/ktest_usr"), 0);
}
