// What the tick layer calls above and beside it, recorded so that tests
// can count ticks: the timekeeper's jiffies and wall-time steps, the
// per-CPU tick work, and the interrupt affinity of non-local devices.
#include "doubles_tick.h"

#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/kernel_stat.h>
#include <orvek/timekeeping.h>

#include <arch/irq.h>

namespace tickdouble {
int do_timer_ticks;
int wall_updates;
int process_ticks;
bool valid_for_hres;
int affinity_sets;
bool can_set_affinity = true;

void reset()
{
	do_timer_ticks = wall_updates = process_ticks = affinity_sets = 0;
	valid_for_hres = false;
	can_set_affinity = true;
}
} // namespace tickdouble

extern "C" {
void do_timer(unsigned long ticks)
{
	tickdouble::do_timer_ticks += (int)ticks;
}

void update_wall_time(void)
{
	tickdouble::wall_updates++;
}

bool timekeeping_valid_for_hres(void)
{
	return tickdouble::valid_for_hres;
}

struct pt_regs *get_irq_regs(void)
{
	return nullptr;
}

int irq_set_affinity(unsigned int, const struct cpumask *)
{
	tickdouble::affinity_sets++;
	return 0;
}

int irq_can_set_affinity(unsigned int)
{
	return tickdouble::can_set_affinity;
}
}
