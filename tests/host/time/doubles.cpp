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

void raise_softirq(unsigned int nr)
{
	raised |= 1U << nr;
}
}

namespace timedouble {

void run_timer_softirq()
{
	softirq_actions[TIMER_SOFTIRQ](nullptr);
}

void set_jiffies(unsigned long j)
{
	jiffies = j;
}

bool softirq_registered(int nr)
{
	return softirq_actions[nr] != nullptr;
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
