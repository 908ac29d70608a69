#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/timer.h>

extern "C" {
volatile unsigned long jiffies;

static void (*softirq_actions[NR_SOFTIRQS])(struct softirq_action *);

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_actions[nr] = action;
}
}

namespace timedouble {

void boot_timers(unsigned int ncpus, unsigned long start_jiffies)
{
	for (unsigned int cpu = 0; cpu < ncpus; cpu++)
		set_cpu_possible(cpu, true);
	jiffies = start_jiffies;
	softirq_actions[TIMER_SOFTIRQ] = nullptr;
	init_timers();
	ASSERT_NE(softirq_actions[TIMER_SOFTIRQ], nullptr);
}

void run_timer_softirq()
{
	softirq_actions[TIMER_SOFTIRQ](nullptr);
}

void set_jiffies(unsigned long j)
{
	jiffies = j;
}

} // namespace timedouble
