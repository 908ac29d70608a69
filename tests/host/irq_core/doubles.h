// Records of the interrupt-core host doubles.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace irqt {
// Chip calls and handler runs in order, space separated.
extern std::string log;
extern int bad_acks;
extern int wakeups;
// Names of the handler threads created, and how many were stopped.
extern std::vector<std::string> threads_created;
extern int threads_stopped;
// Arms of the spurious poll timer and tasklets scheduled.
extern int timer_arms;
extern unsigned long timer_expires;
extern int tasklets_scheduled;
// The last line reported as a wake-up source.
extern int wakeup_irq;
// Hard-interrupt work passes run.
extern int work_runs;
// Called by msleep with its argument: lets a test raise interrupts while
// the code under test sleeps. Waits for asynchronous work counted.
extern std::function<void(unsigned int)> on_msleep;
extern int async_waits;
} // namespace irqt
