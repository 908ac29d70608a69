// The sysctl registry on the machine: table checks, duplicate names,
// directories made and removed with their tables, permanently empty
// directories, and the files of a registered table under /proc/sys.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/ktest.h>
#include <orvek/mount.h>
#include <orvek/path.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/task_work.h>

namespace {

struct proc_mount {
	struct vfsmount *mnt = nullptr;
	proc_mount()
	{
		struct file_system_type *type = get_fs_type("proc");
		if (type) {
			mnt = kern_mount(type);
			put_filesystem(type);
			if (IS_ERR(mnt))
				mnt = nullptr;
		}
	}
	~proc_mount()
	{
		if (mnt)
			kern_unmount(mnt);
	}
	// 0 when the name opens, else the error.
	long try_open(const char *name, int flags)
	{
		struct path root = {.mnt = mnt, .dentry = mnt->mnt_root};
		struct file *f = file_open_root(&root, name, flags, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		fput(f);
		if (!(current->flags & PF_KTHREAD))
			task_work_run();
		flush_delayed_fput();
		return 0;
	}
};

int value_a = 1, value_b = 2;
unsigned int value_u = 3;
u64 wide = 4;

} // namespace

// Entries that fail the table check refuse the whole table, and nothing
// of it stays registered.
KTEST(proc_sysctl, table_checks)
{
	struct ctl_table bad_mode[] = {
		{.procname = "ok", .data = &value_a, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
		{.procname = "exec", .data = &value_b, .maxlen = sizeof(int), .mode = 0755, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table no_data[] = {
		{.procname = "nodata", .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table no_handler[] = {
		{.procname = "nohandler", .data = &value_a, .maxlen = sizeof(int), .mode = 0644},
		{},
	};
	struct ctl_table array_uint[] = {
		{.procname = "wideuint", .data = &wide, .maxlen = 8, .mode = 0644, .proc_handler = proc_douintvec},
		{},
	};
	struct ctl_table dup[] = {
		{.procname = "twice", .data = &value_a, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
		{.procname = "twice", .data = &value_b, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct proc_mount pm;

	KT_EXPECT(pm.mnt != nullptr);
	if (!pm.mnt)
		return;
	KT_EXPECT(register_sysctl("ktest_sys", bad_mode) == nullptr);
	KT_EXPECT(register_sysctl("ktest_sys", no_data) == nullptr);
	KT_EXPECT(register_sysctl("ktest_sys", no_handler) == nullptr);
	KT_EXPECT(register_sysctl("ktest_sys", array_uint) == nullptr);
	KT_EXPECT(register_sysctl("ktest_sys", dup) == nullptr);
	// Nothing of the refused tables, not even their directory, remains.
	KT_EXPECT_EQ(pm.try_open("sys/ktest_sys", O_RDONLY | O_DIRECTORY), -ENOENT);
	KT_EXPECT_EQ(pm.try_open("sys/ktest_sys/ok", O_RDONLY), -ENOENT);
}

// Directories come with the first table and go with the last one; a
// name already present refuses the second table; a permanently empty
// directory takes nothing.
KTEST(proc_sysctl, directories_and_duplicates)
{
	struct ctl_table first[] = {
		{.procname = "a", .data = &value_a, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table second[] = {
		{.procname = "b", .data = &value_b, .maxlen = sizeof(int), .mode = 0444, .proc_handler = proc_dointvec},
		{},
	};
	struct ctl_table clash[] = {
		{.procname = "a", .data = &value_u, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_douintvec},
		{},
	};
	struct ctl_table empty[] = {{}};
	struct proc_mount pm;

	KT_EXPECT(pm.mnt != nullptr);
	if (!pm.mnt)
		return;
	struct ctl_table_header *h1 = register_sysctl("ktest_dir//sub/", first);
	struct ctl_table_header *h2 = register_sysctl("/ktest_dir/sub", second);
	KT_EXPECT(h1 && h2);
	KT_EXPECT(register_sysctl("ktest_dir/sub", clash) == nullptr);
	// A path through a file is refused.
	KT_EXPECT(register_sysctl("ktest_dir/sub/a/deeper", empty) == nullptr);
	KT_EXPECT_EQ(pm.try_open("sys/ktest_dir/sub/a", O_RDWR), 0);
	// Mode 0444: no writer, not even root.
	KT_EXPECT_EQ(pm.try_open("sys/ktest_dir/sub/b", O_WRONLY), -EACCES);

	struct ctl_table_header *mp = register_sysctl_mount_point("ktest_dir/empty");
	KT_EXPECT(mp != nullptr);
	KT_EXPECT(register_sysctl("ktest_dir/empty", first) == nullptr);
	// A mount point needs an empty directory.
	KT_EXPECT(register_sysctl_mount_point("ktest_dir/sub") == nullptr);

	unregister_sysctl_table(h1);
	KT_EXPECT_EQ(pm.try_open("sys/ktest_dir/sub/a", O_RDONLY), -ENOENT);
	KT_EXPECT_EQ(pm.try_open("sys/ktest_dir/sub/b", O_RDONLY), 0);
	unregister_sysctl_table(h2);
	unregister_sysctl_table(mp);
	KT_EXPECT_EQ(pm.try_open("sys/ktest_dir", O_RDONLY | O_DIRECTORY), -ENOENT);
}
