// Conversion of file attributes into the user records: overflow checks,
// 16-bit ids, device encodings, zero padding; and the byte accounting.
#include <gtest/gtest.h>

#include <cstdint>

#include "mounts_test.h"
// The C library has its own stat records and st_*time macros.
#undef st_atime
#undef st_mtime
#undef st_ctime
#define stat k_stat
#define statx k_statx
#define statx_timestamp k_statx_timestamp
#include "host_support.h"

#include <orvek/string.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/root_dev.h>
#include <orvek/sched.h>
#include <orvek/user_namespace.h>
#include <uapi/orvek/stat_records.h>

extern struct user_namespace init_user_ns;

namespace {

struct cred stat_cred;

struct kstat sample()
{
	struct kstat st;
	memset(&st, 0, sizeof(st));
	st.result_mask = STATX_BASIC_STATS;
	st.mode = S_IFREG | 0644;
	st.nlink = 2;
	st.blksize = 4096;
	st.ino = 1234;
	st.dev = MKDEV(8, 0x12345);
	st.rdev = MKDEV(1, 3);
	st.uid = KUIDT_INIT(1000);
	st.gid = KGIDT_INIT(100);
	st.size = 5000;
	st.atime = { 11, 1 };
	st.mtime = { 22, 2 };
	st.ctime = { 33, 3 };
	st.btime = { 44, 4 };
	st.blocks = 16;
	st.mnt_id = 7;
	return st;
}

class Stat : public ::testing::Test {
protected:
	void SetUp() override
	{
		atomic_long_set(&stat_cred.usage, 1000);
		stat_cred.user_ns = &init_user_ns;
		current->cred = &stat_cred;
	}
};

TEST_F(Stat, OverflowTable)
{
	struct case_ {
		const char *what;
		u64 ino;
		unsigned int nlink;
		loff_t size;
		int compat, old, native;
	} cases[] = {
		{ "fits", 1234, 2, 5000, 0, 0, 0 },
		{ "nlink 70000", 1234, 70000, 5000, -EOVERFLOW, -EOVERFLOW, 0 },
		{ "ino above 32 bits", 0x100000000ULL, 1, 1, -EOVERFLOW, -EOVERFLOW, 0 },
		{ "ino above 16 bits", 0x10000, 1, 1, 0, -EOVERFLOW, 0 },
		{ "size 2 GiB", 1, 1, 0x80000000LL, -EOVERFLOW, 0, 0 },
		{ "size 2 GiB - 1", 1, 1, 0x7fffffffLL, 0, 0, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct kstat st = sample();
		st.ino = c.ino;
		st.nlink = c.nlink;
		st.size = c.size;

		struct compat_stat cs;
		memset(&cs, 0xee, sizeof(cs));
		EXPECT_EQ(cp_compat_stat(&st, &cs), c.compat);
		if (c.compat) {
			// Nothing reaches user space when a check fails.
			EXPECT_EQ(cs.st_ino, 0xeeeeeeeeU);
		}
		struct __old_kernel_stat os;
		EXPECT_EQ(cp_old_stat(&st, &os), c.old);
		if (!c.old)
			EXPECT_EQ(os.st_size, (u32)c.size);
		struct stat ns;
		EXPECT_EQ(cp_new_stat(&st, &ns), c.native);
		EXPECT_EQ(ns.st_nlink, c.nlink);
		EXPECT_EQ((u64)ns.st_ino, c.ino);
	}
}

TEST_F(Stat, WideIdsNarrowToOverflowIdInSixteenBitRecords)
{
	struct kstat st = sample();
	st.uid = KUIDT_INIT(100000);
	st.gid = KGIDT_INIT(70000);

	struct compat_stat cs;
	struct __old_kernel_stat os;
	struct stat ns;
	struct statx sx;
	ASSERT_EQ(cp_compat_stat(&st, &cs), 0);
	ASSERT_EQ(cp_old_stat(&st, &os), 0);
	ASSERT_EQ(cp_new_stat(&st, &ns), 0);
	ASSERT_EQ(cp_statx(&st, &sx), 0);
	EXPECT_EQ(cs.st_uid, 65534);
	EXPECT_EQ(cs.st_gid, 65534);
	EXPECT_EQ(os.st_uid, 65534);
	EXPECT_EQ(ns.st_uid, 100000u);
	EXPECT_EQ(ns.st_gid, 70000u);
	EXPECT_EQ(sx.stx_uid, 100000u);
}

TEST_F(Stat, DeviceEncodingsAndStatxFields)
{
	struct kstat st = sample();
	struct stat ns;
	struct statx sx;
	struct __old_kernel_stat os;

	ASSERT_EQ(cp_new_stat(&st, &ns), 0);
	// (minor & 0xff) | (major << 8) | ((minor & 0xfff00) << 12)
	EXPECT_EQ(ns.st_dev, (0x45UL | (8UL << 8) | (0x12300UL << 12)));
	EXPECT_EQ(ns.st_rdev, (3UL | (1UL << 8)));
	ASSERT_EQ(cp_old_stat(&st, &os), 0);
	EXPECT_EQ(os.st_rdev, (1 << 8) | 3);

	ASSERT_EQ(cp_statx(&st, &sx), 0);
	EXPECT_EQ(sx.stx_dev_major, 8u);
	EXPECT_EQ(sx.stx_dev_minor, 0x12345u);
	EXPECT_EQ(sx.stx_rdev_major, 1u);
	EXPECT_EQ(sx.stx_rdev_minor, 3u);
	EXPECT_EQ(sx.stx_btime.tv_sec, 44);
	EXPECT_EQ(sx.stx_mnt_id, 7u);
	EXPECT_EQ(sx.stx_mask, STATX_BASIC_STATS);
}

// Every byte the records do not name is written as zero.
TEST_F(Stat, PadBytesAreZero)
{
	struct kstat st = sample();
	struct stat ns;
	struct statx sx;
	struct compat_stat cs;
	struct __old_kernel_stat os;

	memset(&ns, 0xff, sizeof(ns));
	memset(&sx, 0xff, sizeof(sx));
	memset(&cs, 0xff, sizeof(cs));
	memset(&os, 0xff, sizeof(os));
	ASSERT_EQ(cp_new_stat(&st, &ns), 0);
	ASSERT_EQ(cp_statx(&st, &sx), 0);
	ASSERT_EQ(cp_compat_stat(&st, &cs), 0);
	ASSERT_EQ(cp_old_stat(&st, &os), 0);

	EXPECT_EQ(ns.__pad0, 0u);
	for (long u : ns.__unused)
		EXPECT_EQ(u, 0);
	EXPECT_EQ(sx.__spare0[0], 0);
	EXPECT_EQ(sx.stx_atime.__reserved, 0);
	EXPECT_EQ(sx.stx_btime.__reserved, 0);
	for (u64 u : sx.__spare3)
		EXPECT_EQ(u, 0u);
	EXPECT_EQ(cs.__unused4, 0u);
	EXPECT_EQ(cs.__unused5, 0u);
	EXPECT_EQ(os.__pad, 0);
}

TEST(InodeBytes, AddAndSubtractCarry)
{
	struct inode inode = {};

	inode_set_bytes(&inode, 0);
	__inode_add_bytes(&inode, 300);
	__inode_add_bytes(&inode, 300);
	EXPECT_EQ(inode.i_blocks, 1u);
	EXPECT_EQ(inode.i_bytes, 88);

	inode.i_blocks = 1;
	inode.i_bytes = 50;
	__inode_sub_bytes(&inode, 100);
	EXPECT_EQ(inode.i_blocks, 0u);
	EXPECT_EQ(inode.i_bytes, 462);

	inode_set_bytes(&inode, 1025);
	EXPECT_EQ(inode.i_blocks, 2u);
	EXPECT_EQ(inode.i_bytes, 1);
}

} // namespace
