// Tables of the pure decisions of the VFS: which open requests are valid
// and what they become, how a timestamp is fitted to a file system, and
// who may read, write, search or re-open files.
#include <gtest/gtest.h>

#include "kernel_names.h"

#include <orvek/capability.h>
#include <orvek/fs.h>
#include <orvek/fs_super.h>
#include <orvek/namei.h>
#include <uapi/orvek/fcntl.h>
#include <uapi/orvek/openat2.h>

#include "../../../fs/internal.h"
#include "tables_doubles.h"

namespace {

// ---- build_open_flags ----

struct OpenCase {
	const char *name;
	unsigned long long flags, mode, resolve;
	int err;
	int open_flag;	// checked when err is 0
	int acc_mode;
	int intent;
	int lookup_flags;
	umode_t op_mode;
};

constexpr int kOpen = PWF_OPEN, kFollow = PWF_FOLLOW;

const OpenCase open_cases[] = {
	{"read", O_RDONLY, 0, 0, 0, O_RDONLY, MAY_READ, kOpen, kFollow, 0},
	{"write_append", O_WRONLY | O_APPEND, 0, 0, 0, O_WRONLY | O_APPEND, MAY_WRITE | MAY_APPEND, kOpen, kFollow, 0},
	{"accmode_3_is_both", 3, 0, 0, 0, 3, MAY_READ | MAY_WRITE, kOpen, kFollow, 0},
	{"trunc_needs_write", O_RDONLY | O_TRUNC, 0, 0, 0, O_TRUNC, MAY_READ | MAY_WRITE, kOpen, kFollow, 0},
	// O_CLOEXEC only acts on the descriptor.
	{"cloexec_dropped", O_RDONLY | O_CLOEXEC, 0, 0, 0, O_RDONLY, MAY_READ, kOpen, kFollow, 0},
	{"create", O_WRONLY | O_CREAT, 0644, 0, 0, O_WRONLY | O_CREAT, MAY_WRITE, kOpen | PWF_CREATE, kFollow,
	 S_IFREG | 0644},
	// Exclusive creation never follows a final link, but open_flag keeps
	// what was asked.
	{"create_excl_nofollow", O_WRONLY | O_CREAT | O_EXCL, 0600, 0, 0, O_WRONLY | O_CREAT | O_EXCL, MAY_WRITE,
	 kOpen | PWF_CREATE | PWF_EXCL, 0, S_IFREG | 0600},
	{"sync_implies_dsync", O_WRONLY | O_SYNC, 0, 0, 0, O_WRONLY | O_SYNC | O_DSYNC, MAY_WRITE, kOpen, kFollow, 0},
	{"directory_nofollow", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, 0, 0, O_DIRECTORY | O_NOFOLLOW, MAY_READ, kOpen,
	 PWF_DIRECTORY, 0},
	{"path_only", O_LOCATION_ONLY | O_DIRECTORY, 0, 0, 0, O_LOCATION_ONLY | O_DIRECTORY, 0, 0,
	 kFollow | PWF_DIRECTORY, 0},
	{"tmpfile", O_TMPFILE | O_RDWR, 0600, 0, 0, O_TMPFILE | O_RDWR, MAY_READ | MAY_WRITE, kOpen, kFollow | PWF_DIRECTORY,
	 S_IFREG | 0600},
	{"resolve_flags", O_RDONLY, 0, RSLV_NO_XDEV | RSLV_NO_MAGICLINKS | RSLV_NO_SYMLINKS | RSLV_BENEATH, 0, O_RDONLY,
	 MAY_READ, kOpen, kFollow | PWF_NO_XDEV | PWF_NO_MAGICLINKS | PWF_NO_SYMLINKS | PWF_BENEATH, 0},
	{"cached_lookup", O_RDONLY, 0, RSLV_CACHED | RSLV_IN_ROOT, 0, O_RDONLY, MAY_READ, kOpen,
	 kFollow | PWF_CACHED | PWF_IN_ROOT, 0},
	// Errors.
	{"unknown_flag", 0x800000, 0, 0, -EINVAL},
	{"mode_without_create", O_RDONLY, 0644, 0, -EINVAL},
	{"mode_beyond_07777", O_CREAT | O_WRONLY, 010000, 0, -EINVAL},
	{"directory_create", O_CREAT | O_DIRECTORY, 0644, 0, -EINVAL},
	{"tmpfile_without_directory", O_UNNAMED_TMP | O_RDWR, 0600, 0, -EINVAL},
	{"tmpfile_read_only", O_TMPFILE | O_RDONLY, 0600, 0, -EINVAL},
	{"path_with_other_flags", O_LOCATION_ONLY | O_APPEND, 0, 0, -EINVAL},
	{"unknown_resolve", O_RDONLY, 0, 0x40, -EINVAL},
	{"beneath_and_in_root", O_RDONLY, 0, RSLV_BENEATH | RSLV_IN_ROOT, -EINVAL},
	{"cached_create", O_CREAT | O_WRONLY, 0600, RSLV_CACHED, -EAGAIN},
	{"cached_trunc", O_TRUNC | O_WRONLY, 0, RSLV_CACHED, -EAGAIN},
};

class OpenFlags : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFlags, Table)
{
	const OpenCase &c = GetParam();
	struct open_how how = {c.flags, c.mode, c.resolve};
	struct open_flags op = {};

	ASSERT_EQ(build_open_flags(&how, &op), c.err);
	if (c.err)
		return;
	EXPECT_EQ(op.open_flag, c.open_flag);
	EXPECT_EQ(op.acc_mode, c.acc_mode);
	EXPECT_EQ(op.intent, c.intent);
	EXPECT_EQ(op.lookup_flags, c.lookup_flags);
	EXPECT_EQ(op.mode, c.op_mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFlags, ::testing::ValuesIn(open_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// ---- timestamp_truncate ----

struct TimeCase {
	const char *name;
	u32 gran;
	time64_t min, max;
	time64_t sec;
	long nsec;
	time64_t want_sec;
	long want_nsec;
};

const TimeCase time_cases[] = {
	{"nanoseconds_kept", 1, S64_MIN, S64_MAX, 100, 123456789, 100, 123456789},
	{"whole_seconds", 1000000000, S64_MIN, S64_MAX, 100, 999999999, 100, 0},
	{"microseconds", 1000, S64_MIN, S64_MAX, 100, 123456789, 100, 123456000},
	{"odd_granularity", 300, S64_MIN, S64_MAX, 5, 1000, 5, 900},
	// Outside what the file system stores: clamped, with no fraction.
	{"clamped_high", 1, 0, 0x7fffffff, 0x80000000LL, 5, 0x7fffffff, 0},
	{"clamped_low", 1, 0, 0x7fffffff, -10, 5, 0, 0},
	{"at_the_limit", 1, 0, 0x7fffffff, 0x7fffffff, 5, 0x7fffffff, 0},
};

class TimestampTruncate : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimestampTruncate, Table)
{
	const TimeCase &c = GetParam();
	struct super_block sb = {};
	struct inode inode = {};

	sb.s_time_gran = c.gran;
	sb.s_time_min = c.min;
	sb.s_time_max = c.max;
	inode.i_sb = &sb;
	struct timespec64 t = timestamp_truncate({c.sec, c.nsec}, &inode);
	EXPECT_EQ(t.tv_sec, c.want_sec);
	EXPECT_EQ(t.tv_nsec, c.want_nsec);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimestampTruncate, ::testing::ValuesIn(time_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// ---- generic_permission ----

constexpr uid_t kOwner = 1000, kOther = 2000;
constexpr gid_t kGroup = 100, kNoGroup = 999;
constexpr u64 kReadSearch = 1ULL << CAP_DAC_READ_SEARCH, kOverride = 1ULL << CAP_DAC_OVERRIDE;

struct PermCase {
	const char *name;
	umode_t mode;
	uid_t caller;
	gid_t caller_group;
	u64 caps;
	int mask;
	int err;
	uid_t owner = kOwner;
};

const PermCase perm_cases[] = {
	{"owner_reads", S_IFREG | 0600, kOwner, kNoGroup, 0, MAY_READ, 0},
	// The owner's bits decide for the owner, even when others may more.
	{"owner_class_only", S_IFREG | 0466, kOwner, kGroup, 0, MAY_WRITE, -EACCES},
	{"group_reads", S_IFREG | 0640, kOther, kGroup, 0, MAY_READ, 0},
	{"group_cannot_write", S_IFREG | 0640, kOther, kGroup, 0, MAY_WRITE, -EACCES},
	{"other_refused", S_IFREG | 0640, kOther, kNoGroup, 0, MAY_READ, -EACCES},
	{"other_bits", S_IFREG | 0604, kOther, kNoGroup, 0, MAY_READ, 0},
	{"read_search_reads", S_IFREG | 0600, kOther, kNoGroup, kReadSearch, MAY_READ, 0},
	{"read_search_cannot_write", S_IFREG | 0600, kOther, kNoGroup, kReadSearch, MAY_WRITE, -EACCES},
	{"override_writes", S_IFREG | 0400, kOther, kNoGroup, kOverride, MAY_READ | MAY_WRITE, 0},
	// Exec needs one exec bit somewhere, whatever the capabilities.
	{"override_no_exec_bit", S_IFREG | 0666, kOther, kNoGroup, kOverride, MAY_EXEC, -EACCES},
	{"override_some_exec_bit", S_IFREG | 0100, kOther, kNoGroup, kOverride, MAY_EXEC, 0},
	{"dir_search_by_read_search", S_IFDIR | 0700, kOther, kNoGroup, kReadSearch, MAY_EXEC | MAY_READ, 0},
	{"dir_write_needs_override", S_IFDIR | 0700, kOther, kNoGroup, kReadSearch, MAY_WRITE | MAY_EXEC, -EACCES},
	{"dir_override", S_IFDIR | 0000, kOther, kNoGroup, kOverride, MAY_WRITE | MAY_EXEC, 0},
	// An owner without a mapping gives capabilities no hold.
	{"unmapped_owner", S_IFREG | 0600, kOther, kNoGroup, kOverride | kReadSearch, MAY_READ, -EACCES, (uid_t)-1},
};

class GenericPermission : public ::testing::TestWithParam<PermCase> {};

TEST_P(GenericPermission, Table)
{
	const PermCase &c = GetParam();
	struct inode inode = {};

	inode.i_mode = c.mode;
	inode.i_uid = KUIDT_INIT(c.owner);
	inode.i_gid = KGIDT_INIT(kGroup);
	tables::set_caller(c.caller, c.caller_group, c.caps);
	EXPECT_EQ(generic_permission(nullptr, &inode, c.mask), c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, GenericPermission, ::testing::ValuesIn(perm_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// ---- may_create_in_sticky ----

constexpr uid_t kDirOwner = 3000;

struct StickyCase {
	const char *name;
	int fifos, regular;
	umode_t dir_mode;
	umode_t mode;
	uid_t owner;
	int err;
};

const StickyCase sticky_cases[] = {
	{"off_regular", 0, 0, S_ISVTX | 0777, S_IFREG | 0644, kOther, 0},
	{"regular_world_writable", 0, 1, S_ISVTX | 0777, S_IFREG | 0644, kOther, -EACCES},
	{"regular_group_writable_1", 0, 1, S_ISVTX | 0770, S_IFREG | 0644, kOther, 0},
	{"regular_group_writable_2", 0, 2, S_ISVTX | 0770, S_IFREG | 0644, kOther, -EACCES},
	{"regular_not_sticky", 0, 2, 0777, S_IFREG | 0644, kOther, 0},
	{"regular_own_file", 0, 2, S_ISVTX | 0777, S_IFREG | 0644, kOwner, 0},
	{"regular_dir_owners_file", 0, 2, S_ISVTX | 0777, S_IFREG | 0644, kDirOwner, 0},
	{"regular_setting_spares_fifo", 0, 2, S_ISVTX | 0777, S_IFIFO | 0644, kOther, 0},
	{"fifo_world_writable", 1, 0, S_ISVTX | 0777, S_IFIFO | 0644, kOther, -EACCES},
	{"fifo_group_writable_2", 2, 0, S_ISVTX | 0770, S_IFIFO | 0644, kOther, -EACCES},
	// Neither setting covers device nodes: with both off nothing is refused.
	{"device_both_off", 0, 0, S_ISVTX | 0777, S_IFCHR | 0644, kOther, 0},
	{"device_both_on", 2, 2, S_ISVTX | 0777, S_IFCHR | 0644, kOther, 0},
};

class MayCreateInSticky : public ::testing::TestWithParam<StickyCase> {};

TEST_P(MayCreateInSticky, Table)
{
	const StickyCase &c = GetParam();
	struct inode inode = {};

	sysctl_protected_fifos = c.fifos;
	sysctl_protected_regular = c.regular;
	inode.i_mode = c.mode;
	inode.i_uid = KUIDT_INIT(c.owner);
	tables::set_caller(kOwner, kNoGroup, 0);
	EXPECT_EQ(may_create_in_sticky(S_IFDIR | c.dir_mode, KUIDT_INIT(kDirOwner), &inode), c.err);
	sysctl_protected_fifos = sysctl_protected_regular = 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, MayCreateInSticky, ::testing::ValuesIn(sticky_cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
