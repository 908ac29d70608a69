// Syscall user dispatch: enabling it checks the range and selector, and a
// call is allowed, dispatched as SIGSYS or kills the task by the rules.
#include <gtest/gtest.h>

#include <cstring>

#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/syscall_user_dispatch.h>

namespace {

struct Signals {
	int infos = 0;
	kernel_siginfo last = {};
	int exit_sig = 0;
} signals;

} // namespace

extern "C" int force_sig_info(struct kernel_siginfo *info)
{
	signals.infos++;
	signals.last = *info;
	return 0;
}

extern "C" void force_exit_sig(int sig)
{
	signals.exit_sig = sig;
}

namespace {

struct Dispatch : ::testing::Test {
	alignas(16) char stack[THREAD_SIZE] = {};
	char selector = SYSCALL_DISPATCH_FILTER_BLOCK;
	void SetUp() override
	{
		signals = {};
		current->stack = stack;
		current->thread_info = {};
		current->syscall_dispatch = {};
	}
	void TearDown() override
	{
		set_syscall_user_dispatch(PR_SYS_DISPATCH_OFF, 0, 0, nullptr);
		current->stack = nullptr;
	}
};

TEST_F(Dispatch, EnablingChecksItsArguments)
{
	static const struct {
		unsigned long mode, offset, len;
		bool selector;
		int ret;
	} cases[] = {
		{PR_SYS_DISPATCH_ON, 0x1000, 0, false, -22},	// empty range
		{PR_SYS_DISPATCH_ON, ~0UL - 1, 4, false, -22},	// wraps
		{PR_SYS_DISPATCH_ON, 0, 0, false, 0},		// offset 0 takes any length
		{PR_SYS_DISPATCH_ON, 0, ~0UL, false, 0},
		{PR_SYS_DISPATCH_ON, 0x1000, 0x100, true, 0},
		{PR_SYS_DISPATCH_OFF, 0, 0, false, 0},
		{PR_SYS_DISPATCH_OFF, 1, 0, false, -22},
		{PR_SYS_DISPATCH_OFF, 0, 0, true, -22},
		{2, 0, 0, false, -22},
	};
	for (const auto &c : cases) {
		int ret = set_syscall_user_dispatch(c.mode, c.offset, c.len, c.selector ? &selector : nullptr);
		EXPECT_EQ(ret, c.ret) << c.mode << " " << c.offset << " " << c.len;
		if (ret == 0) {
			EXPECT_EQ(!!(current->thread_info.syscall_work & SYSCALL_WORK_SYSCALL_USER_DISPATCH),
				  c.mode == PR_SYS_DISPATCH_ON);
		}
	}
	// A selector whose byte is not below the end of user space.
	EXPECT_EQ(set_syscall_user_dispatch(PR_SYS_DISPATCH_ON, 0, 0, (char *)0x7ffffffff000UL), -14);
	EXPECT_EQ(set_syscall_user_dispatch(PR_SYS_DISPATCH_ON, 0, 0, (char *)0x7fffffffefffUL), 0);
}

TEST_F(Dispatch, SelectorDecides)
{
	ASSERT_EQ(set_syscall_user_dispatch(PR_SYS_DISPATCH_ON, 0x1000, 0x100, &selector), 0);
	pt_regs regs = {};
	regs.orig_ax = 39;
	regs.ax = (unsigned long)-38;

	regs.ip = 0x1080;  // inside the allowed range
	EXPECT_FALSE(syscall_user_dispatch(&regs));

	regs.ip = 0x2000;
	selector = SYSCALL_DISPATCH_FILTER_ALLOW;
	EXPECT_FALSE(syscall_user_dispatch(&regs));
	EXPECT_EQ(signals.infos, 0);

	selector = SYSCALL_DISPATCH_FILTER_BLOCK;
	task_pt_regs(current)->ip = 0x2002;
	EXPECT_TRUE(syscall_user_dispatch(&regs));
	EXPECT_EQ(signals.infos, 1);
	EXPECT_EQ(signals.last.si_signo, SIGSYS);
	EXPECT_EQ(signals.last.si_code, SYS_USER_DISPATCH);
	EXPECT_EQ(signals.last._sigsys._syscall, 39);
	EXPECT_EQ(signals.last._sigsys._arch, 0xc000003eu);
	EXPECT_EQ((unsigned long)signals.last._sigsys._call_addr, 0x2002ul);
	EXPECT_EQ(regs.ax, 39ul);
	EXPECT_TRUE(current->syscall_dispatch.on_dispatch);

	current->thread_info.status |= TS_IN_COMPAT_SYSCALL;
	EXPECT_TRUE(syscall_user_dispatch(&regs));
	EXPECT_EQ(signals.last._sigsys._arch, 0x40000003u);

	selector = 2;
	EXPECT_TRUE(syscall_user_dispatch(&regs));
	EXPECT_EQ(signals.exit_sig, SIGSYS);
}

TEST_F(Dispatch, UnreadableSelectorKills)
{
	// The host fake treats the lowest 64 KiB as unmapped.
	ASSERT_EQ(set_syscall_user_dispatch(PR_SYS_DISPATCH_ON, 0, 0, (char *)0x100), 0);
	pt_regs regs = {};
	regs.ip = 0x5000;
	EXPECT_TRUE(syscall_user_dispatch(&regs));
	EXPECT_EQ(signals.exit_sig, SIGSEGV);
	EXPECT_EQ(signals.infos, 0);
}

} // namespace
