// mount(2) arguments: flag translation and the copy of the option page.
#include <gtest/gtest.h>

#include <cstring>

#include "mounts_test.h"
#include "host_support.h"

#include <orvek/string.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <orvek/mount.h>
#include <orvek/slab.h>

extern "C" void *copy_mount_options(const void *data);
extern "C" unsigned int mount_flags_from_ms(unsigned long flags, bool remount, unsigned int cur_mnt_flags);
extern "C" unsigned int sb_flags_from_ms(unsigned long flags);
extern "C" long mount_flags_strip_magic(unsigned long *flags);

namespace {

TEST(MountFlags, MagicIsDroppedAndHighBitsRefused)
{
	struct case_ {
		unsigned long in;
		long ret;
		unsigned long out;
	} cases[] = {
		{ 0xC0ED0000UL | MSF_READ_ONLY, 0, MSF_READ_ONLY },
		{ 0xC0ED0000UL | 0xffffUL, 0, 0xffffUL },
		{ 0xC0ED0000UL, 0, 0 },
		{ MSF_SHARED, 0, MSF_SHARED },		   // no magic: kept
		{ 0xC0ED0000UL | MSF_SHARED, -EINVAL, 0 }, // not the marker: bit 31 stays
		{ MSF_NOUSER, -EINVAL, 0 },
		{ 1UL << 40, -EINVAL, 0 },
		{ (1UL << 63) | 0xC0ED0000UL, -EINVAL, 0 }, // magic must fill bits 16-31 only
	};
	for (const auto &c : cases) {
		unsigned long f = c.in;
		SCOPED_TRACE(c.in);
		EXPECT_EQ(mount_flags_strip_magic(&f), c.ret);
		if (!c.ret)
			EXPECT_EQ(f, c.out);
	}
}

TEST(MountFlags, AtimeRules)
{
	struct case_ {
		unsigned long ms;
		bool remount;
		unsigned int cur;
		unsigned int expect;
	} cases[] = {
		{ 0, false, 0, MTF_RELATIME },
		{ MSF_NOATIME, false, 0, MTF_NOATIME },
		{ MSF_STRICTATIME, false, 0, 0 },
		{ MSF_STRICTATIME | MSF_NOATIME, false, 0, 0 },
		{ MSF_NODIRATIME, false, 0, MTF_RELATIME | MTF_NODIRATIME },
		{ MSF_READ_ONLY | MSF_NOSUID | MSF_NODEV | MSF_NOEXEC | MSF_NOSYMFOLLOW, false, 0,
		  MTF_RELATIME | MTF_READ_ONLY | MTF_NOSUID | MTF_NODEV | MTF_NOEXEC | MTF_NOSYMFOLLOW },
		// A remount naming no atime flag keeps the mount's atime mode.
		{ MSF_REMOUNT, true, MTF_NOATIME | MTF_NODIRATIME | MTF_NOEXEC, MTF_NOATIME | MTF_NODIRATIME },
		{ MSF_REMOUNT, true, 0, 0 },
		{ MSF_REMOUNT | MSF_STRICTATIME, true, MTF_NOATIME, 0 },
		{ MSF_REMOUNT | MSF_RELATIME, true, MTF_NOATIME, MTF_RELATIME },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ms);
		EXPECT_EQ(mount_flags_from_ms(c.ms, c.remount, c.cur), c.expect);
	}
}

TEST(MountFlags, SuperblockFlagsShareValues)
{
	EXPECT_EQ(sb_flags_from_ms(~0x80000000UL & 0xffffffffUL), 0x28180d1u);
	EXPECT_EQ(sb_flags_from_ms(MSF_READ_ONLY | MSF_BIND), (unsigned int)SBF_READ_ONLY);
	EXPECT_EQ((unsigned long)SBF_REMOUNT_MASK, 0x2800051UL);
}

// Options that end before an unreadable page are accepted; the part of the
// page that could not be read must come back zeroed, never as stale heap.
TEST(MountOptions, ShortCopyZeroesTheUnreadTail)
{
	const char text[] = "size=1,mode=755";
	char user[4096];
	memset(user, 0, sizeof(user));
	memcpy(user, text, sizeof(text));

	for (size_t readable : { sizeof(text), (size_t)1, (size_t)100, (size_t)4095 }) {
		SCOPED_TRACE(readable);
		// Fill the heap chunk the copy will get with garbage first.
		void *junk = kmalloc(4096, GFP_KERNEL);
		memset(junk, 'X', 4096);
		kfree(junk);

		mounts_test::set_user_window(user, readable);
		char *copy = (char *)copy_mount_options(user);
		ASSERT_FALSE(IS_ERR(copy));
		for (size_t i = readable; i < 4096; i++)
			ASSERT_EQ(copy[i], 0) << "byte " << i;
		EXPECT_EQ(memcmp(copy, user, readable), 0);
		kfree(copy);
	}
	mounts_test::set_user_window(nullptr, 0);
}

TEST(MountOptions, NothingReadableIsAFault)
{
	char user[16] = "x";
	mounts_test::set_user_window(user, 0);
	EXPECT_EQ(copy_mount_options(user), ERR_PTR(-EFAULT));
	mounts_test::set_user_window(nullptr, 0);
	EXPECT_EQ(copy_mount_options(nullptr), nullptr);
}

} // namespace
