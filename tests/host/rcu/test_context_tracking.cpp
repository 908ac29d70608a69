// Context-tracking transitions of one CPU's record.
#include <gtest/gtest.h>

#include <orvek/context_tracking.h>
#include <orvek/irqflags.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>

#include "host_support.h"

static int deferred_qs_calls;

// Tree RCU's hook, called while RCU still watches on the way into idle.
extern "C" void rcu_preempt_deferred_qs(struct task_struct *t)
{
	(void)t;
	EXPECT_TRUE(ct_dynticks() & CT_RCU_WATCHING);
	deferred_qs_calls++;
}

namespace {

struct CtFixture : testing::Test {
	struct context_tracking *ct;
	unsigned long flags;
	void SetUp() override
	{
		host::set_cpu(0);
		ct = raw_cpu_ptr(&context_tracking);
		atomic_set(&ct->state, CT_RCU_WATCHING);
		ct->dynticks_nesting = 1;
		ct->dynticks_nmi_nesting = NONIDLE_NMI_NESTING;
		local_irq_save(flags);
		deferred_qs_calls = 0;
		host::printk_clear();
	}
	void TearDown() override
	{
		local_irq_restore(flags);
		EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos) << host::printk_log();
	}
	int state()
	{
		return atomic_read(&ct->state);
	}
};

TEST_F(CtFixture, IdleEnterAndExit)
{
	EXPECT_EQ(state(), 4);
	ct_idle_enter();
	EXPECT_EQ(state(), 9);
	EXPECT_FALSE(state() & CT_RCU_WATCHING);
	EXPECT_EQ(ct->dynticks_nesting, 0);
	EXPECT_EQ(ct->dynticks_nmi_nesting, 0);
	EXPECT_EQ(deferred_qs_calls, 1);
	ct_idle_exit();
	EXPECT_EQ(state(), 12);
	EXPECT_EQ(ct->dynticks_nesting, 1);
	EXPECT_EQ(ct->dynticks_nmi_nesting, NONIDLE_NMI_NESTING);
}

TEST_F(CtFixture, InterruptFromIdleWithNestedNmi)
{
	ct_idle_enter();
	struct {
		void (*op)(void);
		int state;
		long nmi_nesting;
	} steps[] = {
		{ct_irq_enter, 13, 1},	// RCU watches, context still idle
		{ct_nmi_enter, 13, 3},
		{ct_nmi_enter, 13, 5},
		{ct_nmi_exit, 13, 3},
		{ct_nmi_exit, 13, 1},
		{ct_irq_exit, 17, 0},  // back in the idle EQS
	};
	for (auto &s : steps) {
		s.op();
		EXPECT_EQ(state(), s.state);
		EXPECT_EQ(ct->dynticks_nmi_nesting, s.nmi_nesting);
	}
	EXPECT_EQ(state() & CT_STATE_MASK, CONTEXT_IDLE);
	ct_idle_exit();
	EXPECT_EQ(state(), 20);
}

TEST_F(CtFixture, InterruptWhileWatchingChangesOnlyNesting)
{
	ct_irq_enter();
	EXPECT_EQ(state(), 4);
	EXPECT_EQ(ct->dynticks_nmi_nesting, NONIDLE_NMI_NESTING + 2);
	ct_nmi_enter();
	EXPECT_EQ(ct->dynticks_nmi_nesting, NONIDLE_NMI_NESTING + 4);
	ct_nmi_exit();
	ct_irq_exit();
	EXPECT_EQ(state(), 4);
	EXPECT_EQ(ct->dynticks_nmi_nesting, NONIDLE_NMI_NESTING);
}

TEST_F(CtFixture, NestedIdleEnterOnlyLowersNesting)
{
	ct->dynticks_nesting = 2;
	ct_idle_enter();
	EXPECT_EQ(state(), 4);
	EXPECT_EQ(ct->dynticks_nesting, 1);
	EXPECT_EQ(deferred_qs_calls, 0);
	// The NMI nesting was reset on the way in; restore the process-level
	// value that the outer exit path would see.
	ct->dynticks_nmi_nesting = NONIDLE_NMI_NESTING;
}

TEST_F(CtFixture, SnapshotsAcrossIdleDifferByTwoSteps)
{
	int before = ct_dynticks_cpu_acquire(0);
	ct_idle_enter();
	ct_idle_exit();
	int after = ct_dynticks_cpu_acquire(0);
	EXPECT_GE(after - before, 8);
	EXPECT_TRUE(after & CT_RCU_WATCHING);
}

} // namespace
