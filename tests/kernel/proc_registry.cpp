// The /proc entry registry on the machine: removal of an entry while a
// reader sits in its hook, the registry's refusals and order, a
// permanent entry inside a subtree, and the /proc listing read one entry
// per call.
#include <orvek/completion.h>
#include <orvek/delay.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/dcache.h>
#include <orvek/fs_context.h>
#include <orvek/seq_file.h>
#include <orvek/kthread.h>
#include <orvek/ktest.h>
#include <orvek/mount.h>
#include <orvek/path.h>
#include <orvek/proc_fs.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <orvek/rcupdate.h>
#include <orvek/task_work.h>

namespace {

// A private instance of proc.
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
	struct file *open(const char *name, int flags)
	{
		struct path root = {.mnt = mnt, .dentry = mnt->mnt_root};
		return file_open_root(&root, name, flags, 0);
	}
};

// Drops a file and finishes its release before returning.
void close_now(struct file *f)
{
	fput(f);
	if (!(current->flags & PF_KTHREAD))
		task_work_run();
	flush_delayed_fput();
}

} // namespace

namespace {

struct blocking_entry {
	struct completion entered;
	struct completion release;
	struct completion removed;
	struct completion reader_done;
	int releases;
	bool removal_returned;
	ssize_t first_read, second_read;
	struct proc_dir_entry *pde;
	struct file *file;
};

blocking_entry *blk;

ssize_t blocking_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	(void)file, (void)buf, (void)count, (void)pos;
	complete(&blk->entered);
	wait_for_completion(&blk->release);
	return 0;
}

int blocking_release(struct inode *inode, struct file *file)
{
	(void)inode, (void)file;
	blk->releases++;
	return 0;
}

const struct proc_ops blocking_ops = {
	.proc_read = blocking_read,
	.proc_release = blocking_release,
};

int reader_thread(void *arg)
{
	blocking_entry *b = (blocking_entry *)arg;
	loff_t pos = 0;

	b->first_read = vfs_read(b->file, (char __user *)nullptr, 1, &pos);
	complete(&b->reader_done);
	return 0;
}

int remover_thread(void *arg)
{
	blocking_entry *b = (blocking_entry *)arg;

	remove_proc_entry("ktest_blocking", nullptr);
	WRITE_ONCE(b->removal_returned, true);
	complete(&b->removed);
	return 0;
}

} // namespace

// Removal waits for a reader inside the hook, then releases the file
// that stays open; later calls on it fail and its close runs nothing.
KTEST(proc_registry, removal_waits_for_blocked_reader)
{
	static blocking_entry b;
	struct proc_mount pm;

	blk = &b;
	init_completion(&b.entered);
	init_completion(&b.release);
	init_completion(&b.removed);
	init_completion(&b.reader_done);
	b.releases = 0;
	b.removal_returned = false;

	KT_EXPECT(pm.mnt != nullptr);
	b.pde = proc_create("ktest_blocking", 0444, nullptr, &blocking_ops);
	KT_EXPECT(b.pde != nullptr);
	if (!pm.mnt || !b.pde)
		return;
	b.file = pm.open("ktest_blocking", O_RDONLY);
	KT_EXPECT(!IS_ERR(b.file));
	if (IS_ERR(b.file)) {
		remove_proc_entry("ktest_blocking", nullptr);
		return;
	}

	struct task_struct *reader = kthread_run(reader_thread, &b, "proc-reader");
	KT_EXPECT(!IS_ERR(reader));
	wait_for_completion(&b.entered);
	struct task_struct *remover = kthread_run(remover_thread, &b, "proc-remover");
	KT_EXPECT(!IS_ERR(remover));

	// The remover must still wait while the reader is inside the hook.
	msleep(50);
	KT_EXPECT(!READ_ONCE(b.removal_returned));
	KT_EXPECT_EQ(b.releases, 0);

	complete(&b.release);
	wait_for_completion(&b.reader_done);
	wait_for_completion(&b.removed);
	KT_EXPECT_EQ(b.first_read, 0);
	// Run-down released the open file once.
	KT_EXPECT_EQ(b.releases, 1);

	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(b.file, (char __user *)nullptr, 1, &pos), -EIO);
	close_now(b.file);
	KT_EXPECT_EQ(b.releases, 1);

	struct file *again = pm.open("ktest_blocking", O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR(again), -ENOENT);
}

namespace {

const struct proc_ops permanent_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
};

// Collects names a listing emits, one per call when `one` is set.
struct name_list {
	struct dir_context ctx;
	char names[64][32];
	int count;
	bool one;
	int emitted_this_call;
};

bool collect(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned int type)
{
	struct name_list *l = container_of(ctx, struct name_list, ctx);

	(void)offset, (void)ino, (void)type;
	if (l->one && l->emitted_this_call)
		return false;
	l->emitted_this_call++;
	if (l->count < 64) {
		int n = min_t(int, namlen, 31);
		memcpy(l->names[l->count], name, (size_t)n);
		l->names[l->count][n] = '\0';
		l->count++;
	}
	return true;
}

void list_dir(struct file *f, struct name_list *l, bool one)
{
	l->count = 0;
	l->one = one;
	l->ctx.actor = collect;
	l->ctx.pos = 0;
	f->f_pos = 0;
	for (int calls = 0; calls < 200; calls++) {
		int before = l->count;
		l->emitted_this_call = 0;
		if (iterate_dir(f, &l->ctx) < 0 || l->count == before)
			break;
	}
}

int find_name(struct name_list *l, const char *name)
{
	for (int i = 0; i < l->count; i++)
		if (!strcmp(l->names[i], name))
			return i;
	return -1;
}

} // namespace

// Registry rules: the children order, the refused names, a permanent
// entry below a subtree, and a listing read one entry per call.
KTEST(proc_registry, registry_order_and_refusals)
{
	struct proc_mount pm;
	static struct name_list whole, single;

	KT_EXPECT(pm.mnt != nullptr);
	if (!pm.mnt)
		return;

	struct proc_dir_entry *dir = proc_mkdir("ktest_order", nullptr);
	KT_EXPECT(dir != nullptr);
	if (!dir)
		return;
	static const char *const names[] = {"mounts", "bus", "cpuinfo", "fs"};
	for (const char *n : names)
		KT_EXPECT(proc_mkdir(n, dir) != nullptr);
	// A number is refused directly in /proc only.
	KT_EXPECT(proc_mkdir("123", dir) != nullptr);
	KT_EXPECT(proc_mkdir("123", nullptr) == nullptr);
	// 15 characters fit inline, 16 take their own allocation.
	KT_EXPECT(proc_mkdir("abcdefghijklmno", dir) != nullptr);
	KT_EXPECT(proc_mkdir("abcdefghijklmnop", dir) != nullptr);
	KT_EXPECT(proc_mkdir("nosuchdir/x", nullptr) == nullptr);
	KT_EXPECT(proc_mkdir("fs", dir) == nullptr);

	struct file *f = pm.open("ktest_order", O_RDONLY | O_DIRECTORY);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		list_dir(f, &whole, false);
		static const char *const order[] = {".",	 "..",	    "fs",		"123", "bus", "mounts",
						    "cpuinfo", "abcdefghijklmno", "abcdefghijklmnop"};
		KT_EXPECT_EQ(whole.count, (long)ARRAY_SIZE(order));
		for (unsigned int i = 0; i < ARRAY_SIZE(order) && (int)i < whole.count; i++)
			KT_EXPECT_STREQ(whole.names[i], order[i]);
		close_now(f);
	}

	// A permanent entry below refuses the subtree removal as a whole.
	struct proc_dir_entry *sub = proc_mkdir("bus/deep", dir);
	KT_EXPECT(proc_create("keep", 0444, sub, &permanent_ops) != nullptr);
	KT_EXPECT_EQ(remove_proc_subtree("ktest_order", nullptr), -EINVAL);
	f = pm.open("ktest_order/bus/deep/keep", O_RDONLY);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f))
		close_now(f);
	KT_EXPECT_EQ(remove_proc_subtree("nosuch", nullptr), -ENOENT);

	// /proc read one entry per call lists what a single call lists.
	f = pm.open(".", O_RDONLY | O_DIRECTORY);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		list_dir(f, &whole, false);
		list_dir(f, &single, true);
		KT_EXPECT_EQ(single.count, whole.count);
		for (int i = 0; i < whole.count && i < single.count; i++)
			KT_EXPECT_STREQ(single.names[i], whole.names[i]);
		KT_EXPECT(find_name(&single, "self") >= 0);
		KT_EXPECT(find_name(&single, "thread-self") > find_name(&single, "self"));
		KT_EXPECT(find_name(&single, "1") > find_name(&single, "thread-self"));
		KT_EXPECT(find_name(&single, "sys") >= 0);
		KT_EXPECT(find_name(&single, "ktest_order") >= 0);
		close_now(f);
	}
	// The permanent entry stays; everything else of the tree goes with
	// its own removals (the permanent one leaks by design).
	remove_proc_entry("ktest_order/abcdefghijklmnop", nullptr);
	KT_EXPECT(pm.open("ktest_order/abcdefghijklmnop", O_RDONLY) == ERR_PTR(-ENOENT));
}


// Inodes freed at one unmount come back as the inodes of the next mount:
// each must start without aliases, or attaching its first dentry links
// it to a dentry that was freed with the old inode.
KTEST(proc_registry, inode_reuse_across_mounts)
{
	static struct name_list listing;

	for (int round = 0; round < 4; round++) {
		struct proc_mount pm;

		KT_EXPECT(pm.mnt != nullptr);
		if (!pm.mnt)
			return;
		static const char *const names[] = {"meminfo", "version", "uptime", "sys/kernel/hostname",
						    "1/status", "1/stat", "self"};
		for (const char *n : names) {
			struct file *f = pm.open(n, O_RDONLY);
			if (!IS_ERR(f))
				close_now(f);
		}
		struct file *d = pm.open(".", O_RDONLY | O_DIRECTORY);
		KT_EXPECT(!IS_ERR(d));
		if (!IS_ERR(d)) {
			list_dir(d, &listing, false);
			KT_EXPECT(find_name(&listing, "1") >= 0);
			close_now(d);
		}
		// Let freed inodes pass their grace period before the next round.
		synchronize_rcu();
		rcu_barrier();
	}
}

namespace {

// Options of one proc mount as the mount tables show them.
int mount_with(const char *const (*opts)[2], int n, char *shown, size_t size)
{
	struct file_system_type *type = get_fs_type("proc");
	struct fs_context *fc;
	int err = 0;

	if (!type)
		return -ENODEV;
	fc = fs_context_for_mount(type, 0);
	put_filesystem(type);
	if (IS_ERR(fc))
		return (int)PTR_ERR(fc);
	for (int i = 0; i < n && !err; i++)
		err = vfs_parse_fs_string(fc, opts[i][0], opts[i][1], strlen(opts[i][1]));
	if (!err)
		err = vfs_get_tree(fc);
	if (!err) {
		struct super_block *sb = fc->root->d_sb;
		struct seq_file m = {};

		// The tree comes back with the super block locked, as for a mount.
		up_write(&sb->s_umount);
		m.buf = shown;
		m.size = size;
		sb->s_op->show_options(&m, fc->root);
		shown[m.count < size ? m.count : size - 1] = '\0';
	}
	put_fs_context(fc);
	return err;
}

} // namespace

// Mount options: the hidepid words and numbers, the subset list, and the
// options text of the mount tables.
KTEST(proc_registry, mount_options)
{
	static const struct {
		const char *key, *value;
		int err;
		const char *shown;
	} cases[] = {
		{"hidepid", "3", -EINVAL, nullptr},
		{"hidepid", "2", 0, ",hidepid=invisible"},
		{"hidepid", "0x4", 0, ",hidepid=ptraceable"},
		{"hidepid", "noaccess", 0, ",hidepid=noaccess"},
		{"hidepid", "off", 0, ""},
		{"hidepid", "nosuch", -EINVAL, nullptr},
		{"subset", "pid,,pid", 0, ",subset=pid"},
		{"subset", "sys", -EINVAL, nullptr},
		{"gid", "0", 0, ""},
		{"gid", "5", 0, ",gid=5"},
	};
	for (const auto &c : cases) {
		char shown[64] = "?";
		const char *const opts[1][2] = {{c.key, c.value}};
		int err = mount_with(opts, 1, shown, sizeof(shown));
		if (err != c.err)
			ktest_fail(t, __FILE__, __LINE__, "%s=%s: %d != %d", c.key, c.value, err, c.err);
		if (!err && c.shown && strcmp(shown, c.shown))
			ktest_fail(t, __FILE__, __LINE__, "%s=%s shows \"%s\"", c.key, c.value, shown);
	}
}
