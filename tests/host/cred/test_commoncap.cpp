// The common capability rules and the capget/capset calls: capset's
// transition rules, the fix-up of the set-id calls, capability checks
// across user namespaces, and the header versions.
#include <gtest/gtest.h>

#include "cred_test.h"
#include <host_support.h>
#include <orvek/errno.h>
#include <orvek/security.h>
#include <orvek/user_namespace.h>
#include <arch/ptrace.h>

extern "C" long __x64_sys_capget(const struct pt_regs *regs);
extern "C" long __x64_sys_capset(const struct pt_regs *regs);

namespace {

kernel_cap_t caps(std::initializer_list<int> list)
{
	kernel_cap_t c = CAP_EMPTY_SET;
	for (int cap : list)
		cap_raise(c, cap);
	return c;
}

class Commoncap : public ::testing::Test {
protected:
	void SetUp() override { credtest::reset_current(); }
};

TEST(CapSets, Arithmetic)
{
	const kernel_cap_t a = caps({0, 31, 32, 40}), b = caps({31, 33, 40});
	EXPECT_TRUE(cap_isidentical(cap_combine(a, b), caps({0, 31, 32, 33, 40})));
	EXPECT_TRUE(cap_isidentical(cap_intersect(a, b), caps({31, 40})));
	EXPECT_TRUE(cap_isidentical(cap_drop(a, b), caps({0, 32})));
	EXPECT_TRUE(cap_issubset(caps({31, 40}), a));
	EXPECT_FALSE(cap_issubset(b, a));
	EXPECT_TRUE(cap_issubset(CAP_EMPTY_SET, CAP_EMPTY_SET));
	EXPECT_TRUE(cap_isidentical(CAP_FULL_SET, kernel_cap_t{{0xffffffff, 0x1ff}}));
	EXPECT_TRUE(cap_raised(CAP_FULL_SET, CAP_LAST_CAP));
	EXPECT_FALSE(cap_raised(CAP_FULL_SET, CAP_LAST_CAP + 1));

	// The file-system set: eight capabilities, the one above 31 included.
	const kernel_cap_t fs = caps({CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID,
				      CAP_ORVEK_IMMUTABLE, CAP_MKNOD, CAP_MAC_OVERRIDE});
	EXPECT_TRUE(cap_isidentical(CAP_FS_SET, fs));
	EXPECT_TRUE(cap_isidentical(cap_drop_fs_set(CAP_FULL_SET), cap_drop(CAP_FULL_SET, fs)));
	EXPECT_TRUE(cap_isidentical(cap_raise_fs_set(CAP_EMPTY_SET, caps({CAP_CHOWN, CAP_KILL, CAP_MAC_OVERRIDE})),
				    caps({CAP_CHOWN, CAP_MAC_OVERRIDE})));
}

TEST_F(Commoncap, CapsetRules)
{
	const kernel_cap_t full = CAP_FULL_SET, none = CAP_EMPTY_SET;
	struct Case {
		const char *what;
		kernel_cap_t old_eff, old_perm, old_inh, old_bset;
		kernel_cap_t eff, inh, perm;
		int result;
	} cases[] = {
		{"drop everything", full, full, none, full, none, none, none, 0},
		{"effective within permitted", full, full, none, full, caps({1}), none, caps({1, 2}), 0},
		{"effective beyond permitted", full, full, none, full, caps({3}), none, caps({1}), -EPERM},
		{"permitted grows", caps({1}), caps({1}), none, full, none, none, caps({1, 2}), -EPERM},
		{"inheritable from permitted", caps({1}), caps({1}), none, full, none, caps({1}), caps({1}), 0},
		{"inheritable beyond without setpcap", caps({1}), caps({1}), none, full, none, caps({2}), caps({1}),
		 -EPERM},
		{"inheritable beyond with setpcap", caps({CAP_SETPCAP}), caps({CAP_SETPCAP}), none, full, none,
		 caps({2}), caps({CAP_SETPCAP}), 0},
		{"inheritable outside the bounding set", full, full, none, caps({1}), none, caps({2}), full, -EPERM},
		{"high capabilities", caps({40}), caps({38, 40}), none, full, caps({40}), caps({38}), caps({38, 40}), 0},
	};
	for (const Case &c : cases) {
		struct cred old = init_cred, new_cred = init_cred;
		old.cap_effective = c.old_eff;
		old.cap_permitted = c.old_perm;
		old.cap_inheritable = c.old_inh;
		old.cap_bset = c.old_bset;
		new_cred.cap_effective = new_cred.cap_permitted = new_cred.cap_inheritable = caps({5});
		new_cred.cap_ambient = caps({1, 2});
		EXPECT_EQ(cap_capset(&new_cred, &old, &c.eff, &c.inh, &c.perm), c.result) << c.what;
		if (c.result == 0) {
			EXPECT_TRUE(cap_isidentical(new_cred.cap_effective, c.eff)) << c.what;
			EXPECT_TRUE(cap_isidentical(new_cred.cap_permitted, c.perm)) << c.what;
			EXPECT_TRUE(cap_isidentical(new_cred.cap_inheritable, c.inh)) << c.what;
			EXPECT_TRUE(cap_issubset(new_cred.cap_ambient, cap_intersect(c.perm, c.inh))) << c.what;
		} else {
			EXPECT_TRUE(cap_isidentical(new_cred.cap_effective, caps({5}))) << c.what;
		}
	}
}

TEST_F(Commoncap, SetuidFixup)
{
	const kernel_cap_t full = CAP_FULL_SET, none = CAP_EMPTY_SET;
	const kernel_cap_t fs_only = CAP_FS_SET;
	struct Case {
		const char *what;
		u32 old_ids[4], new_ids[4]; // uid, euid, suid, fsuid
		unsigned securebits;
		int flags;
		kernel_cap_t perm, eff, ambient;
		int result;
	} cases[] = {
		{"all leave root", {0, 0, 0, 0}, {1000, 1000, 1000, 1000}, 0, LSM_SETID_RES, none, none, none, 0},
		{"keep caps", {0, 0, 0, 0}, {1000, 1000, 1000, 1000}, 1U << SECURE_KEEP_CAPS, LSM_SETID_RES, full,
		 none, none, 0},
		{"euid leaves root", {1000, 0, 1000, 0}, {1000, 1000, 0, 1000}, 0, LSM_SETID_RES, full, none,
		 caps({1}), 0},
		{"euid back to root", {1000, 1000, 0, 1000}, {1000, 0, 0, 0}, 0, LSM_SETID_RES, full, full, caps({1}),
		 0},
		{"fsuid leaves root", {0, 0, 0, 0}, {0, 0, 0, 1000}, 0, LSM_SETID_FS, full,
		 cap_drop(full, fs_only), caps({1}), 0},
		{"no fix-up", {0, 0, 0, 0}, {1000, 1000, 1000, 1000}, 1U << SECURE_NO_SETUID_FIXUP, LSM_SETID_RES,
		 full, full, caps({1}), 0},
		{"bad flags", {0, 0, 0, 0}, {1000, 1000, 1000, 1000}, 1U << SECURE_NO_SETUID_FIXUP, 3, full, full,
		 caps({1}), -EINVAL},
	};
	for (const Case &c : cases) {
		credtest::set_current_creds([&](struct cred *cur) { cur->securebits = c.securebits; });
		struct cred old = *current_cred(), new_cred = *current_cred();
		kuid_t *o[] = {&old.uid, &old.euid, &old.suid, &old.fsuid};
		kuid_t *n[] = {&new_cred.uid, &new_cred.euid, &new_cred.suid, &new_cred.fsuid};
		for (int i = 0; i < 4; i++) {
			*o[i] = KUIDT_INIT(c.old_ids[i]);
			*n[i] = KUIDT_INIT(c.new_ids[i]);
		}
		new_cred.cap_ambient = caps({1});
		if (c.old_ids[1] != 0) // a non-root euid starts with an empty effective set
			new_cred.cap_effective = CAP_EMPTY_SET;
		EXPECT_EQ(cap_task_fix_setuid(&new_cred, &old, c.flags), c.result) << c.what;
		EXPECT_TRUE(cap_isidentical(new_cred.cap_permitted, c.perm)) << c.what;
		EXPECT_TRUE(cap_isidentical(new_cred.cap_effective, c.eff)) << c.what;
		EXPECT_TRUE(cap_isidentical(new_cred.cap_ambient, c.ambient)) << c.what;
	}
}

// A namespace created by euid 1000 of the initial namespace, and one
// below it.
TEST_F(Commoncap, CapableAcrossNamespaces)
{
	struct user_namespace child = {}, grandchild = {};
	child.parent = &init_user_ns;
	child.level = 1;
	child.owner = KUIDT_INIT(1000);
	grandchild.parent = &child;
	grandchild.level = 2;
	grandchild.owner = KUIDT_INIT(5);

	struct cred creator = init_cred, inside = init_cred;
	creator.euid = KUIDT_INIT(1000);
	creator.cap_effective = CAP_EMPTY_SET;
	inside.user_ns = &child;
	inside.cap_effective = caps({CAP_SYS_ADMIN});
	inside.cap_permitted = CAP_FULL_SET;

	struct Case {
		const char *what;
		const struct cred *cred;
		struct user_namespace *ns;
		int cap, result;
	} cases[] = {
		{"creator in its child", &creator, &child, CAP_SYS_ADMIN, 0},
		{"creator below its child", &creator, &grandchild, CAP_NET_ADMIN, 0},
		{"creator in its own namespace", &creator, &init_user_ns, CAP_SYS_ADMIN, -EPERM},
		{"own namespace: effective bit", &inside, &child, CAP_SYS_ADMIN, 0},
		{"own namespace: permitted only", &inside, &child, CAP_NET_ADMIN, -EPERM},
		{"child asks about its parent", &inside, &init_user_ns, CAP_SYS_ADMIN, -EPERM},
		{"inside asks below", &inside, &grandchild, CAP_SYS_ADMIN, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(cap_capable(c.cred, c.ns, c.cap, CAP_OPT_NONE), c.result) << c.what;
}

long cap_call(long (*fn)(const struct pt_regs *), void *header, void *data)
{
	struct pt_regs regs = {};
	regs.di = (unsigned long)header;
	regs.si = (unsigned long)data;
	return fn(&regs);
}

TEST_F(Commoncap, HeaderVersions)
{
	struct __user_cap_header_struct hdr = {0, 0};
	struct __user_cap_data_struct data[2] = {};

	// A probe with an unknown version learns the preferred one.
	EXPECT_EQ(cap_call(__x64_sys_capget, &hdr, nullptr), 0);
	EXPECT_EQ(hdr.version, 0x20080522u);
	EXPECT_EQ(cap_call(__x64_sys_capget, &hdr, nullptr), 0);
	hdr.version = 1;
	EXPECT_EQ(cap_call(__x64_sys_capget, &hdr, data), -EINVAL);
	EXPECT_EQ(hdr.version, 0x20080522u);

	EXPECT_EQ(cap_call(__x64_sys_capget, &hdr, data), 0);
	EXPECT_EQ(data[0].effective, 0xffffffffu);
	EXPECT_EQ(data[1].permitted, 0x1ffu);
	EXPECT_EQ(data[0].inheritable, 0u);

	hdr.pid = -1;
	EXPECT_EQ(cap_call(__x64_sys_capget, &hdr, data), -EINVAL);
	hdr.pid = 99;
	EXPECT_EQ(cap_call(__x64_sys_capget, &hdr, data), -ESRCH);
	EXPECT_EQ(cap_call(__x64_sys_capset, &hdr, data), -EPERM);
	EXPECT_EQ(cap_call(__x64_sys_capget, (void *)16, data), -EFAULT);

	// Version 1 carries one word: capabilities 32 to 40 are cleared.
	hdr = {0x19980330, 0};
	data[0] = {0xffffffff, 0xffffffff, 0};
	data[1] = {0xffffffff, 0xffffffff, 0};
	host::printk_clear();
	EXPECT_EQ(cap_call(__x64_sys_capset, &hdr, data), 0);
	EXPECT_TRUE(cap_isidentical(current_cred()->cap_permitted, kernel_cap_t{{0xffffffff, 0}}));
	EXPECT_TRUE(cap_isidentical(current_cred()->cap_effective, kernel_cap_t{{0xffffffff, 0}}));

	// A refused transition leaves the credentials untouched.
	const struct cred *before = current_cred();
	hdr = {0x20080522, 1};
	data[0] = data[1] = {0, 0xffffffff, 0};
	EXPECT_EQ(cap_call(__x64_sys_capset, &hdr, data), -EPERM);
	EXPECT_EQ(current_cred(), before);

	// The deprecation warning is printed once.
	hdr = {0x20071026, 0};
	EXPECT_EQ(cap_call(__x64_sys_capget, &hdr, data), 0);
	EXPECT_EQ(cap_call(__x64_sys_capget, &hdr, data), 0);
	const std::string log = host::printk_log();
	const std::string v2 = "uses deprecated v2 capabilities";
	ASSERT_NE(log.find(v2), std::string::npos);
	EXPECT_EQ(log.find(v2, log.find(v2) + 1), std::string::npos);
}

} // namespace
