// Start-up file operations that decide before any lookup.
#include <gtest/gtest.h>

#include "mounts_test.h"

#include <orvek/string.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/init_syscalls.h>

namespace {

TEST(InitSyscalls, MknodTakesOnlySpecialFiles)
{
	struct case_ {
		umode_t mode;
		int ret;
	} cases[] = {
		{ S_IFREG | 0644, -EINVAL }, // unlike mknod(2)
		{ S_IFDIR | 0755, -EINVAL },
		{ S_IFLNK | 0777, -EINVAL },
		{ 0644, -EINVAL },
		// Special files go on to the lookup, which the placeholder walk refuses.
		{ S_IFCHR | 0600, -ENOSYS },
		{ S_IFIFO | 0600, -ENOSYS },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mode);
		EXPECT_EQ(init_mknod("/dev/x", c.mode, 0x0103), c.ret);
	}
}

} // namespace
