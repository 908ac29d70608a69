// clone3's argument copy and rules, and the wait-status encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <orvek/errno.h>
#include <orvek/sched/task.h>
#include <orvek/uaccess.h>

// User memory is host memory here; a read at fault_at or beyond faults.
static const char *fault_at;

extern "C" unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	const char *src = (const char *)from;
	unsigned long ok = n;
	if (fault_at && src + n > fault_at)
		ok = src < fault_at ? (unsigned long)(fault_at - src) : 0;
	memcpy(to, src, ok);
	memset((char *)to + ok, 0, n - ok);
	return n - ok;
}

extern "C" void __check_object_size(const void *, unsigned long, bool) {}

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

struct Clone3Case {
	const char *name;
	size_t usize;
	clone_args args;
	unsigned char tail;	// written at byte 88 when usize > 88
	int copy_err;		// from copy_clone_args_from_user
	int valid_err;		// from clone3_args_valid, when the copy passed
};

constexpr u64 TOP = TASK_SIZE_MAX;

const Clone3Case cases[] = {
	{"size 63 too small", 63, {}, 0, -EINVAL, 0},
	{"size 64 first version", 64, {.exit_signal = 17}, 0, 0, 0},
	{"size 80 second version", 80, {.exit_signal = 17}, 0, 0, 0},
	{"size 88 full", 88, {.exit_signal = 17}, 0, 0, 0},
	{"size 96 zero tail", 96, {.exit_signal = 17}, 0, 0, 0},
	{"size 96 nonzero tail", 96, {}, 1, -E2BIG, 0},
	{"size 4096 zero tail", 4096, {}, 0, 0, 0},
	{"size 4097", 4097, {}, 0, -E2BIG, 0},
	{"set_tid_size 33", 88, {.set_tid = 0x1000, .set_tid_size = 33}, 0, -EINVAL, 0},
	{"set_tid without size", 88, {.set_tid = 0x1000}, 0, -EINVAL, 0},
	{"set_tid_size without array", 88, {.set_tid_size = 1}, 0, -EINVAL, 0},
	{"exit_signal 64", 88, {.exit_signal = 64}, 0, 0, 0},
	{"exit_signal 65", 88, {.exit_signal = 65}, 0, -EINVAL, 0},
	{"exit_signal 0x100", 88, {.exit_signal = 0x100}, 0, -EINVAL, 0},
	{"exit_signal high bits", 88, {.exit_signal = (1ULL << 32) | 17}, 0, -EINVAL, 0},
	{"into cgroup at size 64", 64, {.flags = CLONE_INTO_CGROUP}, 0, -EINVAL, 0},
	{"into cgroup fd too big", 88, {.flags = CLONE_INTO_CGROUP, .cgroup = 1ULL << 31}, 0, -EINVAL, 0},
	{"into cgroup", 88, {.flags = CLONE_INTO_CGROUP, .cgroup = 3}, 0, 0, 0},
	{"unknown flag bit 34", 88, {.flags = 1ULL << 34}, 0, 0, -EINVAL},
	{"detached", 88, {.flags = CLONE_DETACHED}, 0, 0, -EINVAL},
	{"old signal bits", 88, {.flags = 0x11}, 0, 0, -EINVAL},
	{"newtime allowed", 88, {.flags = CLONE_NEWTIME}, 0, 0, 0},
	{"sighand and clear sighand", 88, {.flags = CLONE_VM | CLONE_SIGHAND | CLONE_CLEAR_SIGHAND}, 0, 0, -EINVAL},
	{"clear sighand alone", 88, {.flags = CLONE_CLEAR_SIGHAND}, 0, 0, 0},
	{"thread with exit signal", 88, {.flags = CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, .exit_signal = 17}, 0, 0,
	 -EINVAL},
	{"parent with exit signal", 88, {.flags = CLONE_PARENT, .exit_signal = 17}, 0, 0, -EINVAL},
	{"thread without exit signal", 88, {.flags = CLONE_THREAD | CLONE_SIGHAND | CLONE_VM}, 0, 0, 0},
	{"stack without size", 88, {.stack = 0x10000}, 0, 0, -EINVAL},
	{"size without stack", 88, {.stack_size = 0x1000}, 0, 0, -EINVAL},
	{"stack reaching the limit", 88, {.stack = TOP - 0x1000, .stack_size = 0x1000}, 0, 0, 0},
	{"stack past the limit", 88, {.stack = TOP - 0x1000, .stack_size = 0x1001}, 0, 0, -EINVAL},
	{"stack above the limit", 88, {.stack = TOP + 0x1000, .stack_size = 0x1000}, 0, 0, -EINVAL},
	// stack + stack_size wraps to 0x1000, below the limit.
	{"stack and size wrapping", 88, {.stack = 0x2000, .stack_size = ~0ULL - 0xfff}, 0, 0, -EINVAL},
};

class Clone3Args : public ::testing::TestWithParam<Clone3Case> {};

TEST_P(Clone3Args, CopyThenRules)
{
	const Clone3Case &c = GetParam();
	std::vector<unsigned char> user(std::max<size_t>(c.usize, sizeof(clone_args)), 0);
	memcpy(user.data(), &c.args, sizeof(clone_args));
	if (c.usize > sizeof(clone_args) && c.usize <= 4096)
		user[c.usize - 1] = c.tail;
	pid_t tids[MAX_PID_NS_LEVEL] = {};
	std::vector<pid_t> src(40, 7);
	if (c.args.set_tid) {
		u64 addr = (u64)(unsigned long)src.data();
		memcpy(user.data() + 64, &addr, 8);
	}
	kernel_clone_args k{};
	fault_at = nullptr;
	ASSERT_EQ(copy_clone_args_from_user(&k, tids, (const clone_args *)user.data(), c.usize), c.copy_err);
	if (c.copy_err)
		return;
	EXPECT_EQ(k.flags, c.args.flags);
	EXPECT_EQ(k.exit_signal, (int)c.args.exit_signal);
	EXPECT_EQ(clone3_args_valid(&k), c.valid_err);
	if (!c.valid_err && c.args.stack)
		EXPECT_EQ(k.stack, c.args.stack + c.args.stack_size);
}

INSTANTIATE_TEST_SUITE_P(Table, Clone3Args, ::testing::ValuesIn(cases),
			 [](const ::testing::TestParamInfo<Clone3Case> &i) {
				 std::string n = i.param.name;
				 for (char &ch : n)
					 if (!isalnum((unsigned char)ch))
						 ch = '_';
				 return n;
			 });

TEST(Clone3Args, SmallVersionIsZeroExtended)
{
	// Bytes past the caller's size must not leak into the request.
	unsigned char user[128];
	memset(user, 0xff, sizeof(user));
	clone_args a{.flags = CLONE_VM, .exit_signal = 17};
	memcpy(user, &a, 64);
	kernel_clone_args k{};
	pid_t tids[MAX_PID_NS_LEVEL];
	fault_at = nullptr;
	ASSERT_EQ(copy_clone_args_from_user(&k, tids, (const clone_args *)user, 64), 0);
	EXPECT_EQ(k.set_tid_size, 0u);
	EXPECT_EQ(k.cgroup, 0);
}

TEST(Clone3Args, SetTidCopiedAndFaults)
{
	pid_t src[3] = {300, 20, 1};
	clone_args a{.set_tid = (u64)(unsigned long)src, .set_tid_size = 3};
	kernel_clone_args k{};
	pid_t tids[MAX_PID_NS_LEVEL] = {};
	fault_at = nullptr;
	ASSERT_EQ(copy_clone_args_from_user(&k, tids, &a, sizeof(a)), 0);
	EXPECT_EQ(k.set_tid, tids);
	EXPECT_EQ(tids[0], 300);
	EXPECT_EQ(tids[2], 1);
	fault_at = (const char *)&src[2];
	EXPECT_EQ(copy_clone_args_from_user(&k, tids, &a, sizeof(a)), -EFAULT);
	// A fault in the tail beyond 88 bytes is -EFAULT, not -E2BIG.
	unsigned char user[96] = {};
	fault_at = (const char *)user + 90;
	EXPECT_EQ(copy_clone_args_from_user(&k, tids, (const clone_args *)user, sizeof(user)), -EFAULT);
	fault_at = nullptr;
}

TEST(WaitStatus, Encoding)
{
	struct {
		int status, code;
	} exits[] = {{0, 0}, {0x1234, 0x3400}, {1, 0x100}, {0xff, 0xff00}, {-1, 0xff00}};
	for (auto &e : exits)
		EXPECT_EQ(exit_code_from_status(e.status), e.code) << e.status;
	EXPECT_EQ(exit_code_from_signal(11, true), 0x8b);
	EXPECT_EQ(exit_code_from_signal(9, false), 9);
}

}  // namespace
