// Timestamp requests: UTIME_NOW, UTIME_OMIT, explicit times and the
// attribute change each one becomes.
#include <gtest/gtest.h>

#include "mounts_test.h"

#include <orvek/string.h>
#include <arch/ptrace.h>
#include <orvek/errno.h>
#include <orvek/fs.h>
#include <uapi/orvek/fcntl.h>

extern "C" int utimes_to_iattr(struct timespec64 *times, struct iattr *newattrs);
extern "C" long __x64_sys_utimensat(const struct pt_regs *regs);

namespace {

constexpr long NOW = (1L << 30) - 1;
constexpr long OMIT = (1L << 30) - 2;

TEST(Utimes, RequestTable)
{
	struct case_ {
		const char *what;
		long a_nsec, m_nsec;
		bool null_times;
		int ret;
		unsigned int valid;
	} cases[] = {
		{ "no times", 0, 0, true, 0, IA_CTIME | IA_MTIME | IA_ATIME | IA_TOUCH },
		{ "both now", NOW, NOW, false, 0, IA_CTIME | IA_MTIME | IA_ATIME | IA_TOUCH },
		{ "omit access, now mtime", OMIT, NOW, false, 0, IA_CTIME | IA_MTIME | IA_TIMES_SET },
		{ "explicit both", 5, 6, false, 0,
		  IA_CTIME | IA_MTIME | IA_ATIME | IA_ATIME_SET | IA_MTIME_SET | IA_TIMES_SET },
		{ "explicit access, omit mtime", 5, OMIT, false, 0, IA_CTIME | IA_ATIME | IA_ATIME_SET | IA_TIMES_SET },
		{ "nsec one second", 1000000000L, 0, false, -EINVAL, 0 },
		{ "negative nsec", 0, -1, false, -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct timespec64 t[2] = { { 100, c.a_nsec }, { 200, c.m_nsec } };
		struct iattr ia;
		EXPECT_EQ(utimes_to_iattr(c.null_times ? nullptr : t, &ia), c.ret);
		if (!c.ret) {
			EXPECT_EQ(ia.ia_valid, c.valid);
			if (c.valid & IA_ATIME_SET)
				EXPECT_EQ(ia.ia_atime.tv_sec, 100);
			if (c.valid & IA_MTIME_SET)
				EXPECT_EQ(ia.ia_mtime.tv_sec, 200);
		}
	}
}

// Both omitted: nothing to do, and the name is not even looked up.
TEST(Utimes, BothOmittedSucceedsWithoutLookup)
{
	struct { s64 sec, nsec; } t[2] = { { 0, OMIT }, { 0, OMIT } };
	struct pt_regs regs = {};
	regs.di = (unsigned long)AT_FDCWD;
	regs.si = (unsigned long)"/does/not/exist";
	regs.dx = (unsigned long)t;
	EXPECT_EQ(__x64_sys_utimensat(&regs), 0);
	t[0].nsec = 0;
	// Now a lookup happens; the placeholder walk finds nothing.
	EXPECT_NE(__x64_sys_utimensat(&regs), 0);
}

} // namespace
