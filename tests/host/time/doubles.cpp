#include <gtest/gtest.h>

#include <atomic>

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

static std::atomic<unsigned int> raised;

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_actions[nr] = action;
}

void raise_softirq_irqoff(unsigned int nr)
{
	raised |= 1U << nr;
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

void run_softirq(int nr)
{
	softirq_actions[nr](nullptr);
}

unsigned int take_raised()
{
	return raised.exchange(0);
}

} // namespace timedouble
