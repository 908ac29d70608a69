// Sysfs and kernfs attribute files reached through the VFS: reads and
// writes reach show and store with their buffer rules, removal fails the
// files still open, and attribute groups undo what they made on failure.
#include <orvek/cred.h>
#include <orvek/dcache.h>
#include <orvek/delayed_call.h>
#include <orvek/err.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/kernfs.h>
#include <orvek/kobject.h>
#include <orvek/ktest.h>
#include <orvek/mm.h>
#include <orvek/mount.h>
#include <orvek/namei.h>
#include <orvek/path.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/statfs.h>
#include <orvek/string.h>
#include <orvek/sysfs.h>
#include <orvek/task_work.h>

#include <uapi/orvek/fcntl.h>

#include "../../fs/kernfs/kernfs-internal.h"

namespace {

// What the last store saw.
struct store_record {
	int calls;
	size_t count;
	bool nul_terminated;
};

store_record last_store;

ssize_t kt_attr_show(struct kobject *, struct attribute *attr, char *buf)
{
	auto *ka = container_of(attr, struct kobj_attribute, attr);

	return ka->show ? ka->show(nullptr, ka, buf) : -EIO;
}

ssize_t kt_attr_store(struct kobject *, struct attribute *attr, const char *buf, size_t count)
{
	auto *ka = container_of(attr, struct kobj_attribute, attr);

	return ka->store ? ka->store(nullptr, ka, buf, count) : -EIO;
}

const struct sysfs_ops kt_sysfs_ops = {
	.show = kt_attr_show,
	.store = kt_attr_store,
};

const struct kobj_type kt_ktype = {
	.sysfs_ops = &kt_sysfs_ops,
};

ssize_t greeting_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "hello\n");
}

ssize_t greeting_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	last_store.calls++;
	last_store.count = count;
	last_store.nul_terminated = buf[count] == '\0';
	return static_cast<ssize_t>(count);
}

struct kobj_attribute greeting = {{"greeting", 0644}, greeting_show, greeting_store};
struct kobj_attribute read_only = {{"read_only", 0444}, greeting_show, greeting_store};
struct kobj_attribute a0 = {{"a0", 0444}, greeting_show, nullptr};
struct kobj_attribute a1 = {{"a1", 0444}, greeting_show, nullptr};
struct kobj_attribute a2 = {{"a2", 0444}, greeting_show, nullptr};
struct kobj_attribute a3 = {{"a3", 0666}, greeting_show, nullptr};

// A directory of its own for each case, at the sysfs root.
struct kt_dir {
	struct kobject kobj = {};

	explicit kt_dir(const char *name)
	{
		kobj.name = name;
		kobj.ktype = &kt_ktype;
		ok = sysfs_create_dir_ns(&kobj, nullptr) == 0;
	}
	~kt_dir()
	{
		sysfs_remove_dir(&kobj);
	}
	bool ok;
};

struct vfsmount *kt_sysfs_mount()
{
	static struct vfsmount *mnt;

	if (!mnt) {
		struct file_system_type *type = get_fs_type("sysfs");

		if (type)
			mnt = kern_mount(type);
		if (IS_ERR(mnt))
			mnt = nullptr;
	}
	return mnt;
}

struct file *kt_open(const char *name, int flags)
{
	struct vfsmount *mnt = kt_sysfs_mount();
	struct path path;
	struct file *f;

	if (!mnt)
		return static_cast<struct file *>(ERR_PTR(-ENODEV));
	int err = vfs_path_lookup(mnt->mnt_root, mnt, name, 0, &path);
	if (err)
		return static_cast<struct file *>(ERR_PTR(err));
	f = dentry_open(&path, flags, current_cred());
	path_put(&path);
	return f;
}

// Closes at once: the release runs before the case goes on.
void kt_close(struct file *f)
{
	fput(f);
	task_work_run();
}

bool node_exists(struct kernfs_node *dir, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(dir, name);

	kernfs_put(kn);
	return kn != nullptr;
}

} // namespace

KTEST(sysfs, attribute_reads_show_output_and_write_reaches_store)
{
	kt_dir d("kt_rw");
	KT_EXPECT(d.ok);
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &greeting.attr), 0);

	struct file *f = kt_open("kt_rw/greeting", O_RDWR);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;

	char buf[16] = {};
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf) - 1, &pos), 6);
	KT_EXPECT_STREQ(buf, "hello\n");

	// One snapshot serves reads at any position.
	char one = 0;
	pos = 4;
	KT_EXPECT_EQ(kernel_read(f, &one, 1, &pos), 1);
	KT_EXPECT_EQ(one, 'o');

	last_store = {};
	pos = 0;
	KT_EXPECT_EQ(kernel_write(f, "abc", 3, &pos), 3);
	KT_EXPECT_EQ(last_store.calls, 1);
	KT_EXPECT_EQ(last_store.count, 3);
	KT_EXPECT(last_store.nul_terminated);

	// A write longer than a page reaches store as one page.
	char *big = static_cast<char *>(kmalloc(5000, GFP_KERNEL));
	memset(big, 'x', 5000);
	last_store = {};
	pos = 0;
	KT_EXPECT_EQ(kernel_write(f, big, 5000, &pos), 4096);
	KT_EXPECT_EQ(last_store.count, 4096);
	KT_EXPECT(last_store.nul_terminated);
	kfree(big);

	kt_close(f);

	// The type can store, but a read-only mode refuses writers at open,
	// even privileged ones.
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &read_only.attr), 0);
	f = kt_open("kt_rw/read_only", O_RDWR);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), -EACCES);
	if (!IS_ERR(f))
		kt_close(f);
}

KTEST(sysfs, removed_file_fails_its_open_files)
{
	kt_dir d("kt_rm");
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &greeting.attr), 0);

	struct file *f = kt_open("kt_rm/greeting", O_RDWR);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;

	sysfs_remove_file(&d.kobj, &greeting.attr);
	KT_EXPECT(!node_exists(d.kobj.sd, "greeting"));

	char buf[16];
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), -ENODEV);
	last_store = {};
	KT_EXPECT_EQ(kernel_write(f, "1", 1, &pos), -ENODEV);
	KT_EXPECT_EQ(last_store.calls, 0);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x14FU);

	// The name is free again, and a new lookup finds the new file.
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &greeting.attr), 0);
	struct file *g = kt_open("kt_rm/greeting", O_RDONLY);
	KT_EXPECT(!IS_ERR(g));
	if (!IS_ERR(g)) {
		pos = 0;
		KT_EXPECT_EQ(kernel_read(g, buf, sizeof(buf), &pos), 6);
		kt_close(g);
	}
	kt_close(f);
}

namespace {

int hidden_index = 2;

umode_t kt_is_visible(struct kobject *, struct attribute *attr, int index)
{
	return index == hidden_index ? 0 : attr->mode;
}

struct attribute *kt_group_attrs[] = {&a0.attr, &a1.attr, &a2.attr, &a3.attr, nullptr};
const struct attribute_group kt_group = {.name = "grp", .is_visible = kt_is_visible, .attrs = kt_group_attrs};

struct attribute *kt_dup_attrs[] = {&a0.attr, nullptr};
// Named like kt_group: creating both fails on the second.
const struct attribute_group kt_dup_group = {.name = "grp", .attrs = kt_dup_attrs};
struct attribute *kt_plain_attrs[] = {&a1.attr, nullptr};
const struct attribute_group kt_plain_group = {.attrs = kt_plain_attrs};

} // namespace

KTEST(sysfs, group_visibility_modes_update_and_removal)
{
	kt_dir d("kt_grp");
	hidden_index = 2;
	KT_EXPECT_EQ(sysfs_create_group(&d.kobj, &kt_group), 0);

	struct kernfs_node *grp = kernfs_find_and_get(d.kobj.sd, "grp");
	KT_EXPECT(grp != nullptr);
	if (!grp)
		return;
	KT_EXPECT(node_exists(grp, "a0"));
	KT_EXPECT(node_exists(grp, "a1"));
	KT_EXPECT(!node_exists(grp, "a2"));
	struct kernfs_node *kn = kernfs_find_and_get(grp, "a3");
	KT_EXPECT(kn != nullptr);
	// 0666 is outside what groups allow: others lose the write bit.
	if (kn)
		KT_EXPECT_EQ(kn->mode & 07777, 0664);
	kernfs_put(kn);

	// An update re-evaluates visibility: a1 goes, a2 comes.
	hidden_index = 1;
	KT_EXPECT_EQ(sysfs_update_group(&d.kobj, &kt_group), 0);
	KT_EXPECT(!node_exists(grp, "a1"));
	KT_EXPECT(node_exists(grp, "a2"));

	sysfs_remove_group(&d.kobj, &kt_group);
	KT_EXPECT(!node_exists(d.kobj.sd, "grp"));
	kernfs_put(grp);
}

KTEST(sysfs, failing_group_array_leaves_nothing)
{
	kt_dir d("kt_grps");
	hidden_index = -1;
	const struct attribute_group *groups[] = {&kt_plain_group, &kt_group, &kt_dup_group, nullptr};

	KT_EXPECT_EQ(sysfs_create_groups(&d.kobj, groups), -EEXIST);
	KT_EXPECT(!node_exists(d.kobj.sd, "a1"));
	KT_EXPECT(!node_exists(d.kobj.sd, "grp"));

	// A group without attributes is refused.
	const struct attribute_group empty = {.name = "empty"};
	KT_EXPECT_EQ(sysfs_create_group(&d.kobj, &empty), -EINVAL);
	KT_EXPECT(!node_exists(d.kobj.sd, "empty"));
}

namespace {

size_t max_read_count;

ssize_t kt_prealloc_read(struct kernfs_open_file *, char *buf, size_t count, loff_t)
{
	max_read_count = max_t(size_t, max_read_count, count);
	memset(buf, 'r', count);
	return static_cast<ssize_t>(count);
}

const struct kernfs_ops kt_small_prealloc_ops = {
	.read = kt_prealloc_read,
	.atomic_write_len = 8,
	.prealloc = true,
};

} // namespace

// A preallocated buffer sized for a small atomic_write_len must bound
// plain reads too, or the owner fills past its end.
KTEST(sysfs, prealloc_read_stays_within_its_buffer)
{
	kt_dir d("kt_pre");
	struct kernfs_node *kn = __kernfs_create_file(d.kobj.sd, "small", 0444, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 0,
						      &kt_small_prealloc_ops, nullptr, nullptr, nullptr);
	KT_EXPECT(!IS_ERR(kn));

	struct file *f = kt_open("kt_pre/small", O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;

	char *buf = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	loff_t pos = 0;
	max_read_count = 0;
	KT_EXPECT_EQ(kernel_read(f, buf, PAGE_SIZE, &pos), 8);
	KT_EXPECT_EQ(max_read_count, 8);
	kfree(buf);
	kt_close(f);
}

namespace {

int show_calls;

ssize_t counting_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	show_calls++;
	return sysfs_emit(buf, "%d\n", show_calls);
}

ssize_t overlong_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	memset(buf, 'z', PAGE_SIZE);
	return PAGE_SIZE;
}

struct kobj_attribute counted = {{"counted", 0444}, counting_show, nullptr};
struct kobj_attribute counted_prealloc = {{"counted_prealloc", 0444 | SYSFS_MODE_PREALLOC}, counting_show, nullptr};
struct kobj_attribute overlong = {{"overlong", 0444}, overlong_show, nullptr};

struct bin_call {
	loff_t pos;
	size_t count;
} last_bin;

ssize_t kt_bin_read(struct file *, struct kobject *, struct bin_attribute *, char *buf, loff_t pos, size_t count)
{
	last_bin = {pos, count};
	memset(buf, 'b', count);
	return static_cast<ssize_t>(count);
}

ssize_t kt_bin_write(struct file *, struct kobject *, struct bin_attribute *, char *, loff_t pos, size_t count)
{
	last_bin = {pos, count};
	return static_cast<ssize_t>(count);
}

struct bin_attribute kt_blob = {
	.attr = {"blob", 0644}, .size = 100, .read = kt_bin_read, .write = kt_bin_write};

} // namespace

KTEST(sysfs, show_snapshot_prealloc_and_bad_count)
{
	kt_dir d("kt_show");
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &counted.attr), 0);
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &counted_prealloc.attr), 0);
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &overlong.attr), 0);

	char c[2];
	loff_t pos = 0;

	// Byte-sized reads of an ordinary attribute come from one show.
	struct file *f = kt_open("kt_show/counted", O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;
	show_calls = 0;
	KT_EXPECT_EQ(kernel_read(f, c, 1, &pos), 1);
	KT_EXPECT_EQ(kernel_read(f, c, 1, &pos), 1);
	KT_EXPECT_EQ(kernel_read(f, c, 1, &pos), 0);
	KT_EXPECT_EQ(show_calls, 1);
	kt_close(f);

	// A preallocated one shows again on every read call.
	f = kt_open("kt_show/counted_prealloc", O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;
	show_calls = 0;
	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, c, 1, &pos), 1);
	KT_EXPECT_EQ(kernel_read(f, c, 1, &pos), 1);
	KT_EXPECT_EQ(show_calls, 2);
	kt_close(f);

	// A show that fills the whole page is cut to 4095 bytes.
	f = kt_open("kt_show/overlong", O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;
	char *buf = static_cast<char *>(kmalloc(2 * PAGE_SIZE, GFP_KERNEL));
	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, buf, 2 * PAGE_SIZE, &pos), 4095);
	kfree(buf);
	kt_close(f);
}

KTEST(sysfs, binary_attribute_bounds)
{
	kt_dir d("kt_bin");
	KT_EXPECT_EQ(sysfs_create_bin_file(&d.kobj, &kt_blob), 0);

	struct file *f = kt_open("kt_bin/blob", O_RDWR);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;

	char buf[64];
	loff_t pos = 90;
	last_bin = {};
	KT_EXPECT_EQ(kernel_read(f, buf, 50, &pos), 10);
	KT_EXPECT_EQ(last_bin.pos, 90);
	KT_EXPECT_EQ(last_bin.count, 10);
	KT_EXPECT_EQ(kernel_read(f, buf, 50, &pos), 0);

	pos = 100;
	KT_EXPECT_EQ(kernel_write(f, buf, 1, &pos), -EFBIG);
	pos = 98;
	KT_EXPECT_EQ(kernel_write(f, buf, 5, &pos), 2);
	KT_EXPECT_EQ(last_bin.count, 2);
	kt_close(f);

	sysfs_remove_bin_file(&d.kobj, &kt_blob);
	KT_EXPECT(!node_exists(d.kobj.sd, "blob"));
}

KTEST(sysfs, notify_raises_poll_until_read)
{
	kt_dir d("kt_poll");
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &greeting.attr), 0);

	struct file *f = kt_open("kt_poll/greeting", O_RDONLY);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;

	char buf[16];
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), 6);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x145U);

	sysfs_notify(&d.kobj, nullptr, "greeting");
	sysfs_notify(&d.kobj, nullptr, "greeting");
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x14FU);

	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), 6);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x145U);

	// Notifying a missing file does nothing.
	sysfs_notify(&d.kobj, nullptr, "absent");
	kt_close(f);
}

namespace {

// Collects names, stopping the listing after limit entries per call.
struct kt_lister {
	struct dir_context ctx;
	int limit;
	int emitted;
	char names[16][16];
	int count;
};

bool kt_list_actor(struct dir_context *ctx, const char *name, int namlen, loff_t, u64, unsigned int)
{
	auto *l = container_of(ctx, struct kt_lister, ctx);

	if (l->emitted == l->limit)
		return false;
	l->emitted++;
	if (l->count < 16 && namlen < 16) {
		memcpy(l->names[l->count], name, static_cast<size_t>(namlen));
		l->names[l->count][namlen] = '\0';
		l->count++;
	}
	return true;
}

int kt_listed(struct kt_lister *l, const char *name)
{
	int n = 0;

	for (int i = 0; i < l->count; i++)
		if (strcmp(l->names[i], name) == 0)
			n++;
	return n;
}

} // namespace

KTEST(sysfs, listing_resumes_where_the_buffer_filled)
{
	kt_dir d("kt_list");
	struct kobj_attribute *attrs[] = {&a0, &a1, &a2, &a3};
	for (auto *a : attrs)
		KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &a->attr), 0);

	struct file *f = kt_open("kt_list", O_RDONLY | O_DIRECTORY);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	if (IS_ERR(f))
		return;

	// One entry per call: every call resumes with the entry that did
	// not fit. The one pending after the third call is removed first:
	// the listing goes on from its hash without losing the others.
	struct kt_lister l = {};
	char removed[16] = "";
	l.ctx.actor = kt_list_actor;
	l.limit = 1;
	for (int call = 0; call < 20; call++) {
		l.emitted = 0;
		KT_EXPECT_EQ(iterate_dir(f, &l.ctx), 0);
		if (call == 3) {
			auto *pending = static_cast<struct kernfs_node *>(f->private_data);
			KT_EXPECT(pending != nullptr);
			if (pending) {
				strscpy(removed, pending->name, sizeof(removed));
				KT_EXPECT_EQ(kernfs_remove_by_name(d.kobj.sd, removed), 0);
			}
		}
		if (!l.emitted)
			break;
	}
	KT_EXPECT_EQ(kt_listed(&l, "."), 1);
	KT_EXPECT_EQ(kt_listed(&l, ".."), 1);
	KT_EXPECT_EQ(kt_listed(&l, removed), 0);
	KT_EXPECT_EQ(l.count, 5);
	for (auto *a : attrs)
		if (strcmp(a->attr.name, removed) != 0)
			KT_EXPECT_EQ(kt_listed(&l, a->attr.name), 1);
	KT_EXPECT_EQ(f->f_pos, 0x7fffffff);
	kt_close(f);
}

namespace {

int kt_lookup(const char *name)
{
	struct vfsmount *mnt = kt_sysfs_mount();
	struct path path;

	if (!mnt)
		return -ENODEV;
	int err = vfs_path_lookup(mnt->mnt_root, mnt, name, 0, &path);
	if (!err)
		path_put(&path);
	return err;
}

} // namespace

KTEST(sysfs, cached_dentries_follow_the_tree)
{
	kt_dir d("kt_ren");
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &greeting.attr), 0);

	// A cached positive dentry goes when its node is renamed away.
	KT_EXPECT_EQ(kt_lookup("kt_ren/greeting"), 0);
	KT_EXPECT_EQ(sysfs_rename_dir_ns(&d.kobj, "kt_ren2", nullptr), 0);
	KT_EXPECT_EQ(kt_lookup("kt_ren/greeting"), -ENOENT);
	KT_EXPECT_EQ(kt_lookup("kt_ren2/greeting"), 0);

	// A cached negative dentry goes when its directory changes.
	KT_EXPECT_EQ(kt_lookup("kt_ren2/a0"), -ENOENT);
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &a0.attr), 0);
	KT_EXPECT_EQ(kt_lookup("kt_ren2/a0"), 0);
	sysfs_remove_file(&d.kobj, &a0.attr);
	KT_EXPECT_EQ(kt_lookup("kt_ren2/a0"), -ENOENT);

	struct kstatfs sfs;
	struct path root = {kt_sysfs_mount(), kt_sysfs_mount()->mnt_root};
	KT_EXPECT_EQ(vfs_statfs(&root, &sfs), 0);
	KT_EXPECT_EQ(sfs.f_type, 0x62656572);

	// Mounting again shares the superblock of the same root and tag.
	struct file_system_type *type = get_fs_type("sysfs");
	struct vfsmount *second = type ? kern_mount(type) : nullptr;
	KT_EXPECT(!IS_ERR_OR_NULL(second));
	if (!IS_ERR_OR_NULL(second)) {
		KT_EXPECT(second->mnt_sb == kt_sysfs_mount()->mnt_sb);
		kern_unmount(second);
	}
}

KTEST(sysfs, links_read_as_relative_paths)
{
	kt_dir a("kt_lnk_a");
	kt_dir b("kt_lnk_b");
	struct kobject sub = {};
	sub.name = "sub";
	sub.ktype = &kt_ktype;
	sub.parent = &a.kobj;
	KT_EXPECT_EQ(sysfs_create_dir_ns(&sub, nullptr), 0);

	KT_EXPECT_EQ(sysfs_create_link(&sub, &b.kobj, "to_b"), 0);
	KT_EXPECT_EQ(sysfs_create_link(&sub, &b.kobj, "to_b"), -EEXIST);
	KT_EXPECT_EQ(sysfs_create_link_nowarn(&sub, &b.kobj, "to_b"), -EEXIST);

	struct vfsmount *mnt = kt_sysfs_mount();
	struct path path;
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "kt_lnk_a/sub/to_b", 0, &path), 0);
	struct delayed_call done = {};
	struct inode *inode = d_inode(path.dentry);
	const char *text = inode->i_op->get_link(path.dentry, inode, &done);
	KT_EXPECT(!IS_ERR(text));
	if (!IS_ERR(text))
		KT_EXPECT_STREQ(text, "../../kt_lnk_b");
	do_delayed_call(&done);
	path_put(&path);

	// Renaming checks the target; deleting needs no target directory.
	KT_EXPECT_EQ(sysfs_rename_link_ns(&sub, &a.kobj, "to_b", "x", nullptr), -EINVAL);
	KT_EXPECT_EQ(sysfs_rename_link_ns(&sub, &b.kobj, "to_b", "b_link", nullptr), 0);
	sysfs_remove_dir(&b.kobj);
	sysfs_delete_link(&sub, &b.kobj, "b_link");
	KT_EXPECT(!node_exists(sub.sd, "b_link"));

	// A link from no kobject lands at the sysfs root.
	KT_EXPECT_EQ(sysfs_create_link(nullptr, &sub, "kt_root_link"), 0);
	KT_EXPECT(node_exists(sysfs_root_kn, "kt_root_link"));
	sysfs_remove_link(nullptr, "kt_root_link");
	KT_EXPECT(!node_exists(sysfs_root_kn, "kt_root_link"));
	// A target without a directory cannot be linked to.
	KT_EXPECT_EQ(sysfs_create_link(&sub, &b.kobj, "gone"), -ENOENT);

	sysfs_remove_dir(&sub);
}

KTEST(sysfs, attribute_changes_live_in_the_node)
{
	kt_dir d("kt_attr");
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &greeting.attr), 0);
	struct kobject subs[3] = {};
	const char *names[] = {"s0", "s1", "s2"};
	for (int i = 0; i < 3; i++) {
		subs[i].name = names[i];
		subs[i].ktype = &kt_ktype;
		subs[i].parent = &d.kobj;
		KT_EXPECT_EQ(sysfs_create_dir_ns(&subs[i], nullptr), 0);
	}

	struct vfsmount *mnt = kt_sysfs_mount();
	struct path path;
	struct kstat st;

	// A directory links its child directories and itself.
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "kt_attr", 0, &path), 0);
	KT_EXPECT_EQ(vfs_getattr(&path, &st, STATX_BASIC_STATS, 0), 0);
	KT_EXPECT_EQ(st.nlink, 5);
	path_put(&path);

	// A never-changed file: owner 0, its mode; a change is kept in the node.
	KT_EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "kt_attr/greeting", 0, &path), 0);
	KT_EXPECT_EQ(vfs_getattr(&path, &st, STATX_BASIC_STATS, 0), 0);
	KT_EXPECT_EQ(st.mode, S_IFREG | 0644);
	KT_EXPECT_EQ(__kuid_val(st.uid), 0);
	KT_EXPECT_EQ(st.size, 4096);

	struct iattr ia = {};
	ia.ia_valid = IA_MODE | IA_UID;
	ia.ia_mode = S_IFREG | 0600;
	ia.ia_vfsuid = KUIDT_INIT(7);
	struct inode *inode = d_inode(path.dentry);
	inode_lock(inode);
	KT_EXPECT_EQ(notify_change(path.dentry, &ia, nullptr), 0);
	inode_unlock(inode);

	struct kernfs_node *kn = kernfs_find_and_get(d.kobj.sd, "greeting");
	KT_EXPECT(kn != nullptr);
	if (kn) {
		KT_EXPECT_EQ(kn->mode, S_IFREG | 0600);
		KT_EXPECT(kn->iattr != nullptr);
		if (kn->iattr)
			KT_EXPECT_EQ(__kuid_val(kn->iattr->ia_uid), 7);
		kernfs_put(kn);
	}
	KT_EXPECT_EQ(vfs_getattr(&path, &st, STATX_BASIC_STATS, 0), 0);
	KT_EXPECT_EQ(st.mode, S_IFREG | 0600);
	KT_EXPECT_EQ(__kuid_val(st.uid), 7);
	path_put(&path);

	for (auto &s : subs)
		sysfs_remove_dir(&s);
}

KTEST(sysfs, emit_helpers_check_their_buffer)
{
	char *page = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	KT_EXPECT(page != nullptr && offset_in_page(page) == 0);
	if (!page)
		return;

	KT_EXPECT_EQ(sysfs_emit(page, "%d-%s", 42, "x"), 4);
	KT_EXPECT_STREQ(page, "42-x");
	KT_EXPECT_EQ(sysfs_emit_at(page, 4, "%s", "yz"), 2);
	KT_EXPECT_STREQ(page, "42-xyz");
	// The page's end bounds the text; nothing runs past it.
	KT_EXPECT_EQ(sysfs_emit_at(page, 4090, "%s", "0123456789"), 5);
	KT_EXPECT_EQ(page[4095], '\0');

	// Misuse warns and stores nothing.
	KT_EXPECT_EQ(sysfs_emit_at(page, 4096, "x"), 0);
	KT_EXPECT_EQ(sysfs_emit_at(page, -1, "x"), 0);
	KT_EXPECT_EQ(sysfs_emit(page + 1, "x"), 0);
	KT_EXPECT_EQ(sysfs_emit(nullptr, "x"), 0);
	kfree(page);
}

namespace {

struct kobject *self_kobj;
int self_removals;

ssize_t remove_me_store(struct kobject *, struct kobj_attribute *attr, const char *, size_t count)
{
	// The store runs under the file's active reference: only the
	// self-removal can take its own file away without waiting for itself.
	if (sysfs_remove_file_self(self_kobj, &attr->attr))
		self_removals++;
	return static_cast<ssize_t>(count);
}

struct kobj_attribute remove_me = {{"remove_me", 0200}, nullptr, remove_me_store};

} // namespace

KTEST(sysfs, store_removes_its_own_file)
{
	kt_dir d("kt_self");
	self_kobj = &d.kobj;
	self_removals = 0;
	KT_EXPECT_EQ(sysfs_create_file(&d.kobj, &remove_me.attr), 0);

	struct file *f = kt_open("kt_self/remove_me", O_WRONLY);
	struct file *g = kt_open("kt_self/remove_me", O_WRONLY);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(f), 0);
	KT_EXPECT_EQ(PTR_ERR_OR_ZERO(g), 0);
	if (IS_ERR(f) || IS_ERR(g))
		return;

	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_write(f, "1", 1, &pos), 1);
	KT_EXPECT_EQ(self_removals, 1);
	KT_EXPECT(!node_exists(d.kobj.sd, "remove_me"));
	// The other open file now fails before reaching store.
	pos = 0;
	KT_EXPECT_EQ(kernel_write(g, "1", 1, &pos), -ENODEV);
	KT_EXPECT_EQ(self_removals, 1);
	kt_close(g);
	kt_close(f);
}
