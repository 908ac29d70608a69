// Entry points of services that are not built yet, as the interrupt core code
// calls them. Each is empty, or gives its service's "nothing there"
// answer, until that service is built and its own code replaces it.
// The image runs on the boot CPU alone, without scheduler, tick or CPU
// hotplug.
#include <orvek/context_tracking.h>
#include <orvek/cpuhotplug.h>
#include <orvek/interrupt.h>
#include <orvek/kthread.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/tick.h>
#include <orvek/wait_bit.h>
#include <orvek/errno.h>
#include <orvek/irqdesc.h>
#include <orvek/jump_label.h>
#include <orvek/timer.h>
#include <orvek/ratelimit.h>

extern "C" {

// x86 interrupt stacks (entry): temporary, softirqs started from task
// context run on the current stack until the per-CPU hardirq stacks exist.
void do_softirq_own_stack(void)
{
	__do_softirq();
}

// Power management: wake-up source records.
void pm_system_irq_wakeup(unsigned int irq_number)
{
	(void)irq_number;
}

} // extern "C"
