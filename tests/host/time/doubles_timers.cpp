#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/cpumask.h>
#include <orvek/hrtimer.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/timer.h>

namespace timedouble {

void boot_timers(unsigned int ncpus, unsigned long start_jiffies)
{
	for (unsigned int cpu = 0; cpu < ncpus; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_online(cpu, true);
		hrtimers_prepare_cpu(cpu);
		hrtimers_cpu_starting(cpu);
	}
	jiffies = start_jiffies;
	init_timers();
	ASSERT_TRUE(softirq_registered(TIMER_SOFTIRQ));
}

} // namespace timedouble
