// The identity calls on the test thread's credentials: what each may
// change without privilege, and a failure at every allocation point
// leaving the credentials and every count as they were.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cred_test.h"
#include <host_support.h>
#include <orvek/errno.h>
#include <orvek/ucount.h>

namespace {

class Setid : public ::testing::Test {
protected:
	void SetUp() override { credtest::reset_current(); }
};

u32 id(kuid_t k) { return __kuid_val(k); }

TEST_F(Setid, UnprivilegedRules)
{
	// Root with capabilities sets all three, then loses them.
	ASSERT_EQ(__sys_setresuid(1000, 2000, 3000), 0);
	EXPECT_EQ(id(current_uid()), 1000u);
	EXPECT_EQ(id(current_euid()), 2000u);
	EXPECT_EQ(id(current_suid()), 3000u);
	EXPECT_EQ(id(current_fsuid()), 2000u);
	EXPECT_TRUE(cap_isclear(current_cred()->cap_effective));

	struct Case {
		const char *what;
		long (*call)(void);
		long result;
		u32 uid, euid, suid;
	} cases[] = {
		{"setresuid to the current values", [] { return __sys_setresuid(1000, 2000, 3000); }, 0, 1000, 2000, 3000},
		{"setresuid all unchanged", [] { return __sys_setresuid(-1, -1, -1); }, 0, 1000, 2000, 3000},
		{"setresuid to a new id", [] { return __sys_setresuid(-1, 4000, -1); }, -EPERM, 1000, 2000, 3000},
		{"setresuid rotates", [] { return __sys_setresuid(3000, 1000, 2000); }, 0, 3000, 1000, 2000},
		{"setuid to the saved uid", [] { return __sys_setuid(2000); }, 0, 3000, 2000, 2000},
		{"setuid elsewhere", [] { return __sys_setuid(5); }, -EPERM, 3000, 2000, 2000},
		{"setreuid swaps", [] { return __sys_setreuid(2000, 3000); }, 0, 2000, 3000, 3000},
		{"setreuid unmappable", [] { return __sys_setreuid(-1, 0xffffffffU - 1); }, -EPERM, 2000, 3000, 3000},
		{"setuid invalid", [] { return __sys_setuid(-1); }, -EINVAL, 2000, 3000, 3000},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(c.call(), c.result) << c.what;
		EXPECT_EQ(id(current_uid()), c.uid) << c.what;
		EXPECT_EQ(id(current_euid()), c.euid) << c.what;
		EXPECT_EQ(id(current_suid()), c.suid) << c.what;
	}
	// setfsuid always answers with the old fs uid.
	EXPECT_EQ(__sys_setfsuid(2000), 3000);
	EXPECT_EQ(__sys_setfsuid(77), 2000);
	EXPECT_EQ(id(current_fsuid()), 2000u);
}

TEST_F(Setid, GroupIds)
{
	ASSERT_EQ(__sys_setresgid(10, 20, 30), 0);
	EXPECT_EQ(__kgid_val(current_fsgid()), 20u);
	credtest::set_current_creds([](struct cred *c) { c->cap_effective = CAP_EMPTY_SET; });
	EXPECT_EQ(__sys_setgid(30), 0);
	EXPECT_EQ(__kgid_val(current_gid()), 10u);
	EXPECT_EQ(__kgid_val(current_egid()), 30u);
	EXPECT_EQ(__sys_setgid(40), -EPERM);
	EXPECT_EQ(__sys_setregid(30, -1), 0);
	EXPECT_EQ(__kgid_val(current_sgid()), 30u);
	EXPECT_EQ(__sys_setfsgid(99), 30);
	EXPECT_EQ(__kgid_val(current_fsgid()), 30u);
}

// Which notifications a commit sends for each kind of change.
TEST_F(Setid, CommitNotifications)
{
	using V = std::vector<std::string>;
	struct Case {
		const char *what;
		void (*edit)(struct cred *c);
		V events;
	} cases[] = {
		{"nothing", [](struct cred *) {}, V{}},
		{"groups", [](struct cred *c) { set_groups(c, &init_groups); }, V{}},
		{"fsuid", [](struct cred *c) { c->fsuid = KUIDT_INIT(5); }, V{"key_fsuid", "uid"}},
		{"sgid", [](struct cred *c) { c->sgid = KGIDT_INIT(5); }, V{"gid"}},
		{"fsgid and suid", [](struct cred *c) { c->fsgid = KGIDT_INIT(6); c->suid = KUIDT_INIT(6); },
		 V{"key_fsgid", "uid", "gid"}},
	};
	for (const Case &c : cases) {
		credtest::events.clear();
		credtest::set_current_creds(c.edit);
		EXPECT_EQ(credtest::events, c.events) << c.what;
	}
}

// setuid to a new user allocates the credential copy, the user record and
// the counts of the new uid; a failure at any of them changes nothing.
TEST_F(Setid, AllocationFailuresChangeNothing)
{
	credtest::reset_current();
	const long live = host::live_allocs();
	const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
		credtest::reset_current();
		const struct cred *before = current_cred();
		const long nproc = get_rlimit_value(&init_ucounts, UCOUNT_RLIMIT_NPROC);
		host::fail_allocs_after(n);
		const long ret = __sys_setuid(4242);
		host::stop_failing_allocs();
		if (ret == 0) {
			EXPECT_EQ(id(current_uid()), 4242u);
			EXPECT_EQ(id(current_user()->uid), 4242u);
			EXPECT_EQ(id(current_ucounts()->uid), 4242u);
			EXPECT_EQ(get_rlimit_value(current_ucounts(), UCOUNT_RLIMIT_NPROC), 1);
			dec_rlimit_ucounts(current_ucounts(), UCOUNT_RLIMIT_NPROC, 1);
			inc_rlimit_ucounts(&init_ucounts, UCOUNT_RLIMIT_NPROC, 1);
			return true;
		}
		EXPECT_TRUE(ret == -ENOMEM || ret == -EAGAIN) << n << ": " << ret;
		EXPECT_EQ(current_cred(), before) << n;
		EXPECT_EQ(get_rlimit_value(&init_ucounts, UCOUNT_RLIMIT_NPROC), nproc) << n;
		return true;
	});
	EXPECT_EQ(failures, 3u);
	credtest::reset_current();
	EXPECT_EQ(host::live_allocs(), live);
}

} // namespace
