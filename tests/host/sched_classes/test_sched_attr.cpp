// The user copy rules of struct sched_attr over a fake user buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/uaccess.h>

#include "../../../kernel/sched/sched_attr.h"

// User memory is host memory here; an access at fault_at or beyond faults.
static const char *fault_at;

extern "C" unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	const char *src = (const char *)from;
	unsigned long ok = n;
	if (fault_at && src + n > fault_at)
		ok = src < fault_at ? (unsigned long)(fault_at - src) : 0;
	__builtin_memcpy(to, src, ok);
	__builtin_memset((char *)to + ok, 0, n - ok);
	return n - ok;
}

extern "C" unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	char *dst = (char *)to;
	unsigned long ok = n;
	if (fault_at && dst + n > fault_at)
		ok = dst < fault_at ? (unsigned long)(fault_at - dst) : 0;
	__builtin_memcpy(dst, from, ok);
	return n - ok;
}

extern "C" int check_zeroed_user(const void __user *from, size_t size)
{
	const char *p = (const char *)from;
	for (size_t i = 0; i < size; i++) {
		if (fault_at && p + i >= fault_at)
			return -EFAULT;
		if (p[i])
			return 0;
	}
	return 1;
}

namespace {

TEST(SchedAttr, CopyInSizes)
{
	const struct {
		const char *name;
		u32 size;
		int tail;	  // byte written at offset 56, or -1
		int err;
		u32 size_after;	  // the user's size field afterwards
	} cases[] = {
		{"size 0 is the first version", 0, -1, 0, 0},
		{"size 47", 47, -1, -E2BIG, 56},
		{"size 48", 48, -1, 0, 48},
		{"size 56", 56, -1, 0, 56},
		{"size 57 zero tail", 57, 0, 0, 57},
		{"size 57 non-zero tail", 57, 1, -E2BIG, 56},
		{"size 4096 zero tail", 4096, 0, 0, 4096},
		{"size 4097", 4097, -1, -E2BIG, 56},
	};
	for (auto &c : cases) {
		std::vector<char> buf(8192, 0);
		struct sched_attr *u = (struct sched_attr *)buf.data();
		u->size = c.size;
		u->sched_policy = 1;
		u->sched_priority = 10;
		u->sched_util_min = 7;	// beyond a 48-byte record
		if (c.tail >= 0)
			buf[56] = (char)c.tail;
		struct sched_attr k;
		fault_at = nullptr;
		EXPECT_EQ(sched_copy_attr(u, &k), c.err) << c.name;
		EXPECT_EQ(u->size, c.size_after) << c.name;
		if (c.err)
			continue;
		EXPECT_EQ(k.size, c.size ? c.size : 48u) << c.name;
		EXPECT_EQ(k.sched_priority, 10u) << c.name;
		// A first-version record leaves the clamp fields zero.
		EXPECT_EQ(k.sched_util_min, (c.size == 0 || c.size == 48) ? 0u : 7u) << c.name;
	}
}

TEST(SchedAttr, CopyInRules)
{
	std::vector<char> buf(4096, 0);
	struct sched_attr *u = (struct sched_attr *)buf.data();
	struct sched_attr k;

	// Clamp flags need the whole record.
	u->size = 48;
	u->sched_flags = SCHED_FLAG_UTIL_CLAMP_MIN;
	EXPECT_EQ(sched_copy_attr(u, &k), -EINVAL);
	u->size = 56;
	EXPECT_EQ(sched_copy_attr(u, &k), 0);

	// The nice value is clamped to -20..19.
	u->sched_flags = 0;
	u->sched_nice = -100;
	EXPECT_EQ(sched_copy_attr(u, &k), 0);
	EXPECT_EQ(k.sched_nice, -20);
	u->sched_nice = 100;
	EXPECT_EQ(sched_copy_attr(u, &k), 0);
	EXPECT_EQ(k.sched_nice, 19);

	// Faults: in the size field, in the record, in the tail.
	fault_at = buf.data() + 2;
	EXPECT_EQ(sched_copy_attr(u, &k), -EFAULT);
	fault_at = buf.data() + 40;
	EXPECT_EQ(sched_copy_attr(u, &k), -EFAULT);
	u->size = 128;
	fault_at = buf.data() + 100;
	EXPECT_EQ(sched_copy_attr(u, &k), -EFAULT);
	fault_at = nullptr;
}

TEST(SchedAttr, CopyOut)
{
	struct sched_attr k = {};
	k.sched_policy = 6;
	k.sched_period = 0x1122334455667788ULL;
	k.sched_util_max = 9;

	std::vector<char> buf(4096, (char)0xaa);
	struct sched_attr *u = (struct sched_attr *)buf.data();
	EXPECT_EQ(sched_attr_copy_to_user(u, &k, 48), 0);
	EXPECT_EQ(u->size, 48u);
	EXPECT_EQ(u->sched_period, k.sched_period);
	EXPECT_EQ((unsigned char)buf[48], 0xaa);  // past the caller's size

	std::fill(buf.begin(), buf.end(), (char)0xaa);
	EXPECT_EQ(sched_attr_copy_to_user(u, &k, 4096), 0);
	EXPECT_EQ(u->size, 56u);
	EXPECT_EQ(u->sched_util_max, 9u);
	EXPECT_EQ((unsigned char)buf[56], 0xaa);

	fault_at = buf.data() + 20;
	EXPECT_EQ(sched_attr_copy_to_user(u, &k, 56), -EFAULT);
	fault_at = nullptr;
	EXPECT_EQ(sched_attr_copy_to_user((struct sched_attr *)(TASK_SIZE_MAX - 8), &k, 56), -EFAULT);
}

} // namespace
