// The running processor's number and task, read from the fixed head of
// its per-CPU area through %gs.
#include <arch/setup.h>
#include <orvek/sched.h>
#include <orvek/smp.h>

extern "C" unsigned int raw_smp_processor_id(void)
{
	unsigned int cpu;
	asm volatile("movl %%gs:%c1, %0" : "=r"(cpu) : "i"(PERCPU_CPU_NUMBER_OFFSET));
	return cpu;
}

extern "C" struct task_struct *get_current(void)
{
	struct task_struct *t;
	asm("movq %%gs:%c1, %0" : "=r"(t) : "i"(PERCPU_CURRENT_TASK_OFFSET));
	return t;
}
