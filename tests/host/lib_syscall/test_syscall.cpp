// Reading another task's current system call from its saved frame, with
// the task-subsystem services played by a small model of one task.
#include <gtest/gtest.h>

#include <arch/ptrace.h>
#include <orvek/errno.h>
#include <orvek/sched.h>
#include <orvek/syscall_info.h>

namespace {
struct model_task {
	struct task_struct task{};
	struct pt_regs regs{};
	bool has_stack = true;
	bool compat = false;
	unsigned int state = 1; // sleeping
	unsigned long switches = 5;
	bool runs_while_read = false;
	int stack_refs = 0;
} model;
int waits;
} // namespace

extern "C" {
void *try_get_task_stack(struct task_struct *)
{
	if (!model.has_stack)
		return nullptr;
	model.stack_refs++;
	return &model.regs;
}
void put_task_stack(struct task_struct *)
{
	model.stack_refs--;
}
struct pt_regs *task_pt_regs(struct task_struct *)
{
	return &model.regs;
}
unsigned int task_state(const struct task_struct *)
{
	return model.state;
}
unsigned long wait_task_inactive(struct task_struct *, unsigned int match_state)
{
	if (match_state != model.state)
		return 0;
	if (waits++ == 1 && model.runs_while_read)
		model.switches++;
	return model.switches;
}
bool task_in_compat_syscall(struct task_struct *)
{
	return model.compat;
}
}

struct Syscall : ::testing::Test {
	void SetUp() override
	{
		model = model_task{};
		waits = 0;
		pt_regs &r = model.regs;
		r.orig_ax = 0; // read
		r.di = 3, r.si = 0x7000, r.dx = 100, r.r10 = 4, r.r8 = 5, r.r9 = 6;
		r.bx = 13, r.cx = 14, r.bp = 15;
		r.ip = 0x401000, r.sp = 0x7ffc0000;
	}
};

TEST_F(Syscall, SleepingTaskReportsCallAndArguments)
{
	syscall_info info;
	ASSERT_EQ(task_current_syscall(&model.task, &info), 0);
	EXPECT_EQ(info.data.nr, 0);
	EXPECT_EQ(info.sp, 0x7ffc0000u);
	EXPECT_EQ(info.data.instruction_pointer, 0x401000u);
	u64 want[6] = {3, 0x7000, 100, 4, 5, 6};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(info.data.args[i], want[i]) << i;
	EXPECT_EQ(model.stack_refs, 0);
}

TEST_F(Syscall, CompatCallUsesThe32BitRegisters)
{
	model.compat = true;
	syscall_info info;
	ASSERT_EQ(task_current_syscall(&model.task, &info), 0);
	u64 want[6] = {13, 14, 100, 0x7000, 3, 15};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(info.data.args[i], want[i]) << i;
}

TEST_F(Syscall, RunningOrRescheduledTaskIsAgain)
{
	syscall_info info;
	model.state = 0;
	EXPECT_EQ(task_current_syscall(&model.task, &info), -EAGAIN);
	SetUp();
	model.runs_while_read = true;
	EXPECT_EQ(task_current_syscall(&model.task, &info), -EAGAIN);
}

TEST_F(Syscall, NoStackOrNoCallGivesMinusOne)
{
	syscall_info info;
	::memset(&info, 0xff, sizeof(info));
	model.has_stack = false;
	ASSERT_EQ(task_current_syscall(&model.task, &info), 0);
	EXPECT_EQ(info.data.nr, -1);
	EXPECT_EQ(info.sp, 0u);
	EXPECT_EQ(info.data.args[5], 0u);

	SetUp();
	model.regs.orig_ax = (unsigned long)-1;
	ASSERT_EQ(task_current_syscall(&model.task, &info), 0);
	EXPECT_EQ(info.data.nr, -1);
	EXPECT_EQ(info.data.args[0], 0u);
}
