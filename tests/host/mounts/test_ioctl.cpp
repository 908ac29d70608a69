// ioctl dispatch: the generic commands, the file's own handler, ENOTTY.
#include <gtest/gtest.h>

#include "mounts_test.h"

#include <orvek/string.h>
#include <arch/ptrace.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <uapi/orvek/fcntl.h>

extern "C" long __x64_sys_ioctl(const struct pt_regs *regs);

namespace {

alignas(struct inode) unsigned char inode_mem[sizeof(struct inode)];
struct inode &ino = *reinterpret_cast<struct inode *>(inode_mem);
struct file f;

long own_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	return cmd == 0x1234 ? 77 : -515;
}

long do_ioctl(unsigned int cmd, void *arg)
{
	struct pt_regs regs = {};
	regs.di = 3;
	regs.si = cmd;
	regs.dx = (unsigned long)arg;
	return __x64_sys_ioctl(&regs);
}

class Ioctl : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(inode_mem, 0, sizeof(inode_mem));
		f = {};
		f.f_inode = &ino;
		f.f_op = &no_ops;
		ino.i_mode = S_IFREG | 0644;
		mounts_test::set_fd_file(&f);
		mounts_test::close_on_exec_calls().clear();
	}
	void TearDown() override { mounts_test::set_fd_file(nullptr); }
	static const struct file_operations no_ops;
};
const struct file_operations Ioctl::no_ops = {};

TEST_F(Ioctl, CloseOnExecAndNonBlocking)
{
	EXPECT_EQ(do_ioctl(0x5451, nullptr), 0); // FIOCLEX
	EXPECT_EQ(do_ioctl(0x5450, nullptr), 0); // FIONCLEX
	ASSERT_EQ(mounts_test::close_on_exec_calls().size(), 2u);
	EXPECT_EQ(mounts_test::close_on_exec_calls()[0], 1);
	EXPECT_EQ(mounts_test::close_on_exec_calls()[1], 0);

	int on = 1;
	EXPECT_EQ(do_ioctl(0x5421, &on), 0); // FIONBIO
	EXPECT_TRUE(f.f_flags & O_NONBLOCK);
	on = 0;
	EXPECT_EQ(do_ioctl(0x5421, &on), 0);
	EXPECT_FALSE(f.f_flags & O_NONBLOCK);
}

TEST_F(Ioctl, BytesLeftOnARegularFile)
{
	int n = -1;
	ino.i_size = 100;
	f.f_pos = 30;
	EXPECT_EQ(do_ioctl(0x541b, &n), 0); // FIONREAD
	EXPECT_EQ(n, 70);
	// Other types ask the file itself; without a handler: ENOTTY.
	ino.i_mode = S_IFIFO | 0600;
	EXPECT_EQ(do_ioctl(0x541b, &n), -ENOTTY);
}

TEST_F(Ioctl, UnknownCommandsAndTheFilesOwnHandler)
{
	EXPECT_EQ(do_ioctl(0x1234, nullptr), -ENOTTY);
	const struct file_operations own = { .unlocked_ioctl = own_ioctl };
	f.f_op = &own;
	EXPECT_EQ(do_ioctl(0x1234, nullptr), 77);
	EXPECT_EQ(do_ioctl(0x4321, nullptr), -ENOTTY); // handler says "not mine"
	EXPECT_EQ(do_ioctl(0x40049409, nullptr), -EOPNOTSUPP); // FICLONE
	long long q;
	ino.i_mode = S_IFIFO | 0600;
	EXPECT_EQ(do_ioctl(0x5460, &q), -ENOTTY); // FIOQSIZE on a FIFO
	mounts_test::set_fd_file(nullptr);
	EXPECT_EQ(do_ioctl(0x5451, nullptr), -EBADF);
}

} // namespace
