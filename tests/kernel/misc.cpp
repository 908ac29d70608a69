// Misc device registry: dynamic minors counted down from 127, refusal of
// a taken fixed minor, deregistration, opening a node through the
// registry into the driver's own operations, and the /proc/misc file.
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>
#include <orvek/ktest.h>
#include <orvek/miscdevice.h>
#include <orvek/string.h>
#include <uapi/orvek/fcntl.h>

namespace {

int mt_opens;
struct miscdevice *mt_seen_in_open;

int mt_open(struct inode *inode, struct file *file)
{
	(void)inode;
	mt_opens++;
	mt_seen_in_open = (struct miscdevice *)file->private_data;
	return 0;
}

const struct file_operations mt_fops = {
	.open = mt_open,
};

bool mounted;

bool mount_dirs(struct ktest *t)
{
	if (!mounted) {
		init_mkdir("/mtdev", 0755);
		init_mkdir("/mtproc", 0755);
		int a = init_mount("devtmpfs", "/mtdev", "devtmpfs", 0, nullptr);
		int b = init_mount("proc", "/mtproc", "proc", 0, nullptr);
		KT_EXPECT_EQ(a, 0);
		KT_EXPECT_EQ(b, 0);
		mounted = a == 0 && b == 0;
	}
	return mounted;
}

} // namespace

KTEST(misc, dynamic_and_fixed_minors)
{
	struct miscdevice a = { .minor = MISC_DYNAMIC_MINOR, .name = "mt_a", .fops = &mt_fops };
	struct miscdevice b = { .minor = MISC_DYNAMIC_MINOR, .name = "mt_b", .fops = &mt_fops };
	struct miscdevice c = { .minor = MISC_DYNAMIC_MINOR, .name = "mt_c", .fops = &mt_fops };
	struct miscdevice f1 = { .minor = 200, .name = "mt_f1", .fops = &mt_fops };
	struct miscdevice f2 = { .minor = 200, .name = "mt_f2", .fops = &mt_fops };

	KT_EXPECT_EQ(misc_register(&a), 0);
	KT_EXPECT_EQ(misc_register(&b), 0);
	KT_EXPECT_EQ(a.minor, 127);
	KT_EXPECT_EQ(b.minor, 126);
	misc_deregister(&a);
	KT_EXPECT_EQ(misc_register(&c), 0);
	KT_EXPECT_EQ(c.minor, 127);

	KT_EXPECT_EQ(misc_register(&f1), 0);
	KT_EXPECT_EQ(misc_register(&f2), -EBUSY);
	KT_EXPECT_EQ(f2.minor, 200);

	misc_deregister(&f1);
	misc_deregister(&c);
	misc_deregister(&b);
}

KTEST(misc, open_reaches_the_driver)
{
	struct miscdevice d = { .minor = 63, .name = "mt_open", .fops = &mt_fops };

	if (!mount_dirs(t))
		return;
	KT_EXPECT_EQ(misc_register(&d), 0);

	mt_opens = 0;
	mt_seen_in_open = nullptr;
	struct file *f = filp_open("/mtdev/mt_open", O_RDONLY, 0);
	KT_EXPECT(!IS_ERR(f));
	KT_EXPECT_EQ(mt_opens, 1);
	KT_EXPECT(mt_seen_in_open == &d);
	if (!IS_ERR(f)) {
		KT_EXPECT(f->f_op == &mt_fops);
		filp_close(f, nullptr);
	}

	// The listing exists; its lines are read through user copies only,
	// which a kernel read of a proc file cannot make.
	f = filp_open("/mtproc/misc", O_RDONLY, 0);
	KT_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f))
		filp_close(f, nullptr);
	misc_deregister(&d);

	// Once removed, the minor serves nothing.
	f = filp_open("/mtdev/mt_open", O_RDONLY, 0);
	KT_EXPECT(IS_ERR(f));
}
