// Entry points of services that are not built yet, as the scheduler calls
// them. Each is empty, or gives its service's "nothing there" answer,
// until that service is built and its own code replaces it.
#include <arch/smp.h>
#include <orvek/cpu.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>
#include <orvek/tick.h>
#include <orvek/workqueue.h>

extern "C" {

// Tick scheduling: no idle period is known to end by the tick yet.
bool tick_nohz_idle_got_tick(void)
{
	return false;
}
// x86 process code: the idle-enter hook has nothing to do yet.
void arch_cpu_idle_enter(void)
{
}
// Temporary: the default idle routine until the x86 process code's idle
// selection replaces it: enable interrupts and halt in one window.
void arch_cpu_idle(void)
{
	asm volatile("sti; hlt" ::: "memory");
}

} // extern "C"
