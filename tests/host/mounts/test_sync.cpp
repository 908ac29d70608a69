// sync_file_range argument checks: flags, the range sum and the file type.
#include <gtest/gtest.h>

#include <cstdint>

#include "mounts_test.h"
#include <orvek/errno.h>
#include <orvek/fs.h>

extern "C" int sync_file_range(struct file *file, loff_t offset, loff_t nbytes, unsigned int flags);

namespace {

TEST(SyncFileRange, ArgumentTable)
{
	struct inode reg = {};
	struct inode fifo = {};
	struct file f = {};
	reg.i_mode = S_IFREG | 0644;
	fifo.i_mode = S_IFIFO | 0600;

	struct case_ {
		struct inode *inode;
		loff_t off, len;
		unsigned int flags;
		int ret;
	} cases[] = {
		{ &reg, 0, 0, 7, 0 },
		{ &reg, 0, 4096, 2, 0 },
		{ &reg, 0, 0, 8, -EINVAL },
		{ &reg, -1, 10, 2, -EINVAL },
		{ &reg, 10, -20, 2, -EINVAL },
		// offset + length overflows signed 64-bit: refused, not wrapped.
		{ &reg, INT64_MAX, 1, 2, -EINVAL },
		{ &reg, INT64_MAX - 10, INT64_MAX, 2, -EINVAL },
		{ &reg, 1, INT64_MAX, 2, -EINVAL },
		{ &reg, INT64_MAX, 0, 2, 0 }, // length 0: to the end of the file
		{ &fifo, 0, 0, 2, -ESPIPE },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.off << "+" << c.len << " flags " << c.flags);
		f.f_inode = c.inode;
		EXPECT_EQ(sync_file_range(&f, c.off, c.len, c.flags), c.ret);
	}
}

} // namespace
