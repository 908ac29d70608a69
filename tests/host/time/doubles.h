// Test doubles for the services the time code calls that the host
// stand-in does not provide.
#pragma once

namespace timedouble {
// Registers CPUs 0..n-1 as possible, sets jiffies and runs init_timers.
void boot_timers(unsigned int ncpus, unsigned long start_jiffies);
// Runs the TIMER softirq action registered by init_timers on this thread's CPU.
void run_timer_softirq();
void set_jiffies(unsigned long j);
bool softirq_registered(int nr);
// Runs the action registered for softirq nr on this thread's CPU.
void run_softirq(int nr);
// Raised softirqs since the last call, as a bit mask; clears it.
unsigned int take_raised();
} // namespace timedouble
