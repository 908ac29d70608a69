// The per-CPU tick work: every tick reaches the scheduler, RCU and the
// CPU-time accounting, and raises the TIMER softirq only when a wheel
// timer is due. A timer fires on the first tick after its expiry jiffy
// (armed in the middle of a jiffy, it never fires early).
#include <gtest/gtest.h>

#include "doubles.h"
#include "doubles_tick.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/sched.h>
#include <orvek/timer.h>

namespace {

int fired;
unsigned long fired_at;

void on_fire(struct timer_list *)
{
	fired++;
	fired_at = jiffies;
}

TEST(TickWork, TimerFiresOnItsJiffy)
{
	const unsigned long start = 5000;
	timedouble::boot_timers(1, start);
	host::set_cpu(0);
	timedouble::take_raised();
	int sched = tickdouble::sched_ticks, rcu = tickdouble::rcu_ticks, acct = tickdouble::accounted_ticks;

	static struct timer_list t;
	timer_setup(&t, on_fire, 0);
	t.expires = start + 3;
	add_timer(&t);
	fired = 0;

	for (unsigned long j = start + 1; j <= start + 5; j++) {
		SCOPED_TRACE(j);
		timedouble::set_jiffies(j);
		update_process_times(0);
		bool raised = timedouble::take_raised() & (1U << TIMER_SOFTIRQ);
		EXPECT_EQ(raised, j == start + 4);
		if (raised)
			timedouble::run_timer_softirq();
	}
	EXPECT_EQ(fired, 1);
	EXPECT_EQ(fired_at, start + 4);
	EXPECT_EQ(tickdouble::sched_ticks - sched, 5);
	EXPECT_EQ(tickdouble::rcu_ticks - rcu, 5);
	EXPECT_EQ(tickdouble::accounted_ticks - acct, 5);
}

// schedule_timeout's bounds, and a timer that never outlives the sleep:
// here nothing wakes the sleeper early, so the time left is returned and
// the on-stack timer must be gone before its jiffy comes.
TEST(TickWork, ScheduleTimeoutBounds)
{
	const unsigned long start = 9000;
	timedouble::boot_timers(1, start);
	host::set_cpu(0);
	host::printk_clear();

	EXPECT_EQ(schedule_timeout(-1), 0);
	EXPECT_EQ(tickdouble::last_state, TASK_RUNNING);
	EXPECT_EQ(host::printk_log(), "schedule_timeout: wrong timeout value ffffffffffffffff\n");
	EXPECT_EQ(schedule_timeout(MAX_SCHEDULE_TIMEOUT), MAX_SCHEDULE_TIMEOUT);

	int wakes = tickdouble::wakeups;
	EXPECT_EQ(schedule_timeout_uninterruptible(5), 5);
	EXPECT_EQ(tickdouble::last_state, TASK_UNINTERRUPTIBLE);
	timedouble::set_jiffies(start + 10);
	timedouble::run_timer_softirq();
	EXPECT_EQ(tickdouble::wakeups, wakes);
	EXPECT_EQ(schedule_timeout_idle(0), 0);
	EXPECT_EQ(tickdouble::last_state, TASK_IDLE);
}

} // namespace
