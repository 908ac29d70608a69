// Supplementary groups: sorting and searching with duplicates and ids
// above INT_MAX, getgroups/setgroups through their system-call entries,
// and the file-system ordering of credential sets.
#include <gtest/gtest.h>
#include <vector>

#include "cred_test.h"
#include <orvek/errno.h>
#include <arch/ptrace.h>

extern "C" long __x64_sys_getgroups(const struct pt_regs *regs);
extern "C" long __x64_sys_setgroups(const struct pt_regs *regs);

namespace {

struct group_info *make_groups(const std::vector<u32> &ids)
{
	struct group_info *gi = groups_alloc((int)ids.size());
	for (size_t i = 0; i < ids.size(); i++)
		gi->gid[i] = KGIDT_INIT(ids[i]);
	return gi;
}

long call64(long (*fn)(const struct pt_regs *), long a, const void *b)
{
	struct pt_regs regs = {};
	regs.di = (unsigned long)a;
	regs.si = (unsigned long)b;
	return fn(&regs);
}

class Groups : public ::testing::Test {
protected:
	void SetUp() override { credtest::reset_current(); }
};

TEST_F(Groups, SortAndSearch)
{
	struct Case {
		std::vector<u32> in, sorted, present, absent;
	};
	const Case cases[] = {
		{{}, {}, {}, {0, 1}},
		{{5}, {5}, {5}, {4, 6}},
		{{30, 10, 20}, {10, 20, 30}, {10, 20, 30}, {0, 15, 31}},
		{{7, 7, 3, 7, 3}, {3, 3, 7, 7, 7}, {3, 7}, {0, 5, 8}},
		// Ordered as unsigned numbers, not as ints.
		{{0x80000000U, 1, 0xfffffffeU}, {1, 0x80000000U, 0xfffffffeU}, {1, 0x80000000U, 0xfffffffeU},
		 {0, 0x7fffffffU, 0xffffffffU}},
	};
	for (const Case &c : cases) {
		struct group_info *gi = make_groups(c.in);
		groups_sort(gi);
		for (size_t i = 0; i < c.sorted.size(); i++)
			EXPECT_EQ(__kgid_val(gi->gid[i]), c.sorted[i]);
		for (u32 id : c.present)
			EXPECT_EQ(groups_search(gi, KGIDT_INIT(id)), 1) << id;
		for (u32 id : c.absent)
			EXPECT_EQ(groups_search(gi, KGIDT_INIT(id)), 0) << id;
		put_group_info(gi);
	}
	EXPECT_EQ(groups_search(nullptr, KGIDT_INIT(0)), 0);
}

TEST_F(Groups, SetAndGetThroughSystemCalls)
{
	const gid_t in[] = {30, 10, 20};
	gid_t out[3] = {};

	ASSERT_EQ(call64(__x64_sys_setgroups, 3, in), 0);
	EXPECT_EQ(call64(__x64_sys_getgroups, 0, nullptr), 3);
	EXPECT_EQ(call64(__x64_sys_getgroups, 3, out), 3);
	EXPECT_EQ(out[0], 10u);
	EXPECT_EQ(out[1], 20u);
	EXPECT_EQ(out[2], 30u);
	EXPECT_TRUE(in_group_p(KGIDT_INIT(20)));
	EXPECT_TRUE(in_egroup_p(KGIDT_INIT(0)));
	EXPECT_FALSE(in_group_p(KGIDT_INIT(25)));

	const struct group_info *before = current_cred()->group_info;
	const gid_t unmapped[] = {1, 0xffffffffU};
	struct Case {
		long n;
		const void *list;
		long result;
	} bad_sets[] = {
		{65537, in, -EINVAL},
		{-1, in, -EINVAL},
		{2, unmapped, -EINVAL},
		{1, (const void *)16, -EFAULT},
	};
	for (const Case &c : bad_sets) {
		EXPECT_EQ(call64(__x64_sys_setgroups, c.n, c.list), c.result) << c.n;
		EXPECT_EQ(current_cred()->group_info, before);
	}
	EXPECT_EQ(call64(__x64_sys_getgroups, 2, out), -EINVAL);
	EXPECT_EQ(call64(__x64_sys_getgroups, -1, out), -EINVAL);
	EXPECT_EQ(call64(__x64_sys_getgroups, 3, (void *)16), -EFAULT);

	credtest::set_current_creds([](struct cred *c) { cap_lower(c->cap_effective, CAP_SETGID); });
	EXPECT_EQ(call64(__x64_sys_setgroups, 3, in), -EPERM);
}

// The 32-bit entries cut pointers to 32 bits, which host memory does not
// fit: the conversions are called directly.
TEST_F(Groups, SixteenBitForms)
{
	struct group_info *one = groups_alloc(1);
	const old_gid_t none[] = {0xffff};
	EXPECT_EQ(groups16_from_user(one, (old_gid_t *)none), -EINVAL);
	const old_gid_t small[] = {0xfffe};
	EXPECT_EQ(groups16_from_user(one, (old_gid_t *)small), 0);
	EXPECT_EQ(__kgid_val(one->gid[0]), 0xfffeu);
	put_group_info(one);

	struct group_info *gi = make_groups({7, 70000});
	old_gid_t out[2] = {};
	EXPECT_EQ(groups16_to_user(out, gi), 0);
	EXPECT_EQ(out[0], 7);
	EXPECT_EQ(out[1], 65534);
	put_group_info(gi);
}

TEST_F(Groups, FileSystemOrdering)
{
	struct cred a = init_cred, b = init_cred;
	struct group_info *g12 = make_groups({1, 2}), *g13 = make_groups({1, 3}), *g1 = make_groups({1});
	struct Case {
		u32 fsuid_a, fsuid_b;
		struct group_info *ga, *gb;
		int result;
	} cases[] = {
		{5, 5, g12, g12, 0},     {4, 5, g12, g12, -1},    {6, 5, g12, g12, 1},
		{5, 5, g12, g13, -1},    {5, 5, g13, g12, 1},     {5, 5, nullptr, g1, -1},
		{5, 5, g1, nullptr, 1},  {5, 5, g1, g12, -1},     {0x80000000U, 5, g1, g1, 1},
	};
	for (const Case &c : cases) {
		a.fsuid = KUIDT_INIT(c.fsuid_a);
		b.fsuid = KUIDT_INIT(c.fsuid_b);
		a.group_info = c.ga;
		b.group_info = c.gb;
		EXPECT_EQ(cred_fscmp(&a, &b), c.result) << c.fsuid_a << " " << c.fsuid_b;
	}
	EXPECT_EQ(cred_fscmp(&a, &a), 0);
	put_group_info(g12);
	put_group_info(g13);
	put_group_info(g1);
}

} // namespace
