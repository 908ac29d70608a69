// Devpts mount options and terminal numbering.
#include <gtest/gtest.h>

#include <string>

#include "host_support.h"
#include "kernfs_support.h"
#include "../../../fs/devpts/devpts.h"

namespace {
int parse(const char *text, enum devpts_parse_op op, struct pts_mount_opts *opts, bool initial = true)
{
	std::string copy(text);
	return devpts_parse_options(copy.data(), op, opts, nullptr, initial);
}
} // namespace

TEST(DevptsOptions, ParsesEachOptionAndRefusesBadOnes)
{
	struct {
		const char *text;
		int ret;
		int setuid, uid, setgid, gid;
		unsigned mode, ptmxmode;
		int max;
	} cases[] = {
		{"", 0, 0, 0, 0, 0, 0600, 0, NR_UNIX98_PTY_MAX},
		{"uid=5,gid=7,mode=620,ptmxmode=666,max=2,newinstance", 0, 1, 5, 1, 7, 0620, 0666, 2},
		{",,mode=17777,,", 0, 0, 0, 0, 0, 07777, 0, NR_UNIX98_PTY_MAX},
		{"max=0", 0, 0, 0, 0, 0, 0600, 0, 0},
		{"max=1048576", 0, 0, 0, 0, 0, 0600, 0, NR_UNIX98_PTY_MAX},
		{"max=1048577", -EINVAL, 0, 0, 0, 0, 0600, 0, NR_UNIX98_PTY_MAX},
		{"max=-1", -EINVAL, 0, 0, 0, 0, 0600, 0, NR_UNIX98_PTY_MAX},
		{"mode=9", -EINVAL, 0, 0, 0, 0, 0600, 0, NR_UNIX98_PTY_MAX},
		{"uid=", -EINVAL, 0, 0, 0, 0, 0600, 0, NR_UNIX98_PTY_MAX},
		{"uid=4294967295", -EINVAL, 0, 0, 0, 0, 0600, 0, NR_UNIX98_PTY_MAX},
		// Options before a bad one stay applied.
		{"mode=644,gid=x", -EINVAL, 0, 0, 0, 0, 0644, 0, NR_UNIX98_PTY_MAX},
	};
	for (auto &tc : cases) {
		struct pts_mount_opts o;
		memset(&o, 0x5a, sizeof(o));
		host::printk_clear();
		EXPECT_EQ(parse(tc.text, PARSE_MOUNT, &o), tc.ret) << tc.text;
		EXPECT_EQ(o.setuid, tc.setuid) << tc.text;
		EXPECT_EQ(__kuid_val(o.uid), static_cast<uid_t>(tc.uid)) << tc.text;
		EXPECT_EQ(o.setgid, tc.setgid) << tc.text;
		EXPECT_EQ(__kgid_val(o.gid), static_cast<gid_t>(tc.gid)) << tc.text;
		EXPECT_EQ(o.mode, tc.mode) << tc.text;
		EXPECT_EQ(o.ptmxmode, tc.ptmxmode) << tc.text;
		EXPECT_EQ(o.max, tc.max) << tc.text;
		EXPECT_EQ(host::printk_log().find("bogus"), std::string::npos) << tc.text;
	}

	struct pts_mount_opts o;
	host::printk_clear();
	EXPECT_EQ(parse("mode=600,foo", PARSE_MOUNT, &o), -EINVAL);
	EXPECT_NE(host::printk_log().find("devpts: called with bogus options\n"), std::string::npos);
}

TEST(DevptsOptions, RemountResetsWhatItDoesNotRepeatButKeepsTheReserve)
{
	struct pts_mount_opts o;

	ASSERT_EQ(parse("uid=5,gid=6,mode=620,max=8", PARSE_MOUNT, &o, true), 0);
	EXPECT_EQ(o.reserve, 1);
	ASSERT_EQ(parse("ptmxmode=666", PARSE_REMOUNT, &o, false), 0);
	EXPECT_EQ(o.ptmxmode, 0666U);
	EXPECT_EQ(o.mode, 0600U);
	EXPECT_EQ(o.setuid, 0);
	EXPECT_EQ(o.setgid, 0);
	EXPECT_EQ(o.max, NR_UNIX98_PTY_MAX);
	EXPECT_EQ(o.reserve, 1);

	ASSERT_EQ(parse("", PARSE_MOUNT, &o, false), 0);
	EXPECT_EQ(o.reserve, 0);
}

namespace {
struct instance {
	struct pts_fs_info fsi = {};

	instance(int max, bool reserve)
	{
		ida_init(&fsi.allocated_ptys);
		fsi.mount_opts.max = max;
		fsi.mount_opts.reserve = reserve;
	}
	~instance()
	{
		ida_destroy(&fsi.allocated_ptys);
	}
};

struct limits {
	int old_limit = pty_limit, old_reserve = pty_reserve;
	limits(int limit, int reserve)
	{
		pty_limit = limit;
		pty_reserve = reserve;
	}
	~limits()
	{
		pty_limit = old_limit;
		pty_reserve = old_reserve;
	}
};
} // namespace

TEST(DevptsIndex, InstanceMaximumAndLowestFreeIndex)
{
	kt::init_caches();
	instance two(2, true);

	EXPECT_EQ(devpts_new_index(&two.fsi), 0);
	EXPECT_EQ(devpts_new_index(&two.fsi), 1);
	int count = atomic_read(&pty_count);
	EXPECT_EQ(devpts_new_index(&two.fsi), -ENOSPC);
	EXPECT_EQ(atomic_read(&pty_count), count);

	devpts_kill_index(&two.fsi, 0);
	EXPECT_EQ(atomic_read(&pty_count), count - 1);
	EXPECT_EQ(devpts_new_index(&two.fsi), 0);
	devpts_kill_index(&two.fsi, 0);
	devpts_kill_index(&two.fsi, 1);
	EXPECT_EQ(atomic_read(&pty_count), 0);
}

// max=0 allows no terminal; the allocator alone would take max - 1 = -1
// as no bound at all.
TEST(DevptsIndex, ZeroMaximumAllowsNoTerminal)
{
	kt::init_caches();
	instance none(0, true);

	EXPECT_EQ(devpts_new_index(&none.fsi), -ENOSPC);
	EXPECT_EQ(atomic_read(&pty_count), 0);
}

TEST(DevptsIndex, ReserveIsKeptForTheInitialMountNamespace)
{
	kt::init_caches();
	limits l(10, 4);
	instance outside(NR_UNIX98_PTY_MAX, false);
	instance inside(NR_UNIX98_PTY_MAX, true);

	// Outside: the count must stay below 10 - 4.
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(devpts_new_index(&outside.fsi), i);
	EXPECT_EQ(devpts_new_index(&outside.fsi), -ENOSPC);
	// Inside: up to 9 in all.
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(devpts_new_index(&inside.fsi), i);
	EXPECT_EQ(devpts_new_index(&inside.fsi), -ENOSPC);
	EXPECT_EQ(atomic_read(&pty_count), 9);

	for (int i = 0; i < 5; i++)
		devpts_kill_index(&outside.fsi, i);
	for (int i = 0; i < 4; i++)
		devpts_kill_index(&inside.fsi, i);
	EXPECT_EQ(atomic_read(&pty_count), 0);
}
