// Binaries without the timer wheel: the clock-source watchdog's timer and
// work item are recorded instead of queued, so that tests run them by hand.
#include "doubles_no_wheel.h"

#include "host_support.h"

#include <orvek/cpu.h>
#include <orvek/kernel.h>
#include <orvek/moduleparam.h>
#include <orvek/random.h>
#include <orvek/smp.h>
#include <orvek/timer.h>
#include <orvek/workqueue.h>

namespace nowheel {
struct timer_list *last_timer;
int last_timer_cpu = -1;
struct work_struct *last_work;
} // namespace nowheel

extern "C" {
__attribute__((weak)) enum system_states system_state = SYSTEM_RUNNING;
__attribute__((weak)) struct workqueue_struct *system_wq;

__attribute__((weak)) void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *),
					  unsigned int flags, const char *, void *)
{
	timer->entry.pprev = nullptr;
	timer->function = func;
	timer->flags = flags;
}

__attribute__((weak)) void add_timer_on(struct timer_list *timer, int cpu)
{
	static struct hlist_node *queued_marker;
	timer->entry.pprev = &queued_marker;
	nowheel::last_timer = timer;
	nowheel::last_timer_cpu = cpu;
}

__attribute__((weak)) int timer_delete(struct timer_list *timer)
{
	bool was = timer->entry.pprev != nullptr;
	timer->entry.pprev = nullptr;
	return was;
}

__attribute__((weak)) extern const struct kernel_param_ops param_ops_int = {};

__attribute__((weak)) void cpus_read_lock(void)
{
}

__attribute__((weak)) void cpus_read_unlock(void)
{
}

__attribute__((weak)) void get_random_bytes(void *buf, size_t len)
{
	static unsigned char next;
	for (size_t i = 0; i < len; i++)
		((unsigned char *)buf)[i] = next++;
}

// Runs the call as that CPU would: this thread takes its number meanwhile.
__attribute__((weak)) int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int)
{
	unsigned int self = smp_processor_id();
	host::set_cpu((unsigned int)cpu);
	func(info);
	host::set_cpu(self);
	return 0;
}

__attribute__((weak)) bool queue_work_on(int, struct workqueue_struct *, struct work_struct *work)
{
	nowheel::last_work = work;
	return true;
}
}

namespace nowheel {
void fire()
{
	struct timer_list *t = last_timer;
	t->entry.pprev = nullptr;
	t->function(t);
}
} // namespace nowheel
