// Entry points of services that are not built yet, as the tick calls them.
// Each is empty until its service's own code replaces it.
#include <orvek/kernel_stat.h>
#include <orvek/sched.h>
#include <orvek/sched/loadavg.h>

#include <arch/apic.h>
#include <arch/irq_regs.h>

// Load average (scheduler): folded per load-average period.
void calc_global_load(void)
{
}
// CPU-time accounting (scheduler): per-tick charge of the running task.
void account_process_tick(struct task_struct *p, int user_tick)
{
	(void)p;
	(void)user_tick;
}
// Scheduler core: its share of every tick.
void scheduler_tick(void)
{
}
// Interrupt entry of device vectors (x86 interrupts): the frame that
// common_interrupt records; none is recorded until it is built.
struct pt_regs *get_irq_regs(void)
{
	return nullptr;
}
// Local APIC (x86 interrupts): without a local APIC timer the PIT ticks.
bool apic_needs_pit(void)
{
	return true;
}
// Local APIC (x86 interrupts): interrupt delivery mode choice.
void apic_intr_mode_select(void)
{
}
// Local APIC (x86 interrupts): interrupt delivery mode set-up.
void apic_intr_mode_init(void)
{
}
