// Interrupt polling. Each processor has a list of scheduled instances,
// touched only by that processor with interrupts disabled (and by the
// dead-processor callback after the processor is gone). The SCHED bit is
// taken with an atomic test-and-set, so an instance is on at most one list.
#include <orvek/atomic.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpuhotplug.h>
#include <orvek/delay.h>
#include <orvek/interrupt.h>
#include <orvek/irq_poll.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/percpu.h>
#include <orvek/string.h>

#include <orvek/cpumask.h>

namespace {
// Completions handled per softirq run, over all instances.
int irq_poll_budget = 256;
} // namespace

static DEFINE_PER_CPU(struct list_head, blk_cpu_iopoll);

extern "C" void irq_poll_sched(struct irq_poll *iop)
{
	unsigned long flags;

	if (test_bit(IRQ_POLL_F_DISABLE, &iop->state))
		return;
	if (test_and_set_bit(IRQ_POLL_F_SCHED, &iop->state))
		return;

	local_irq_save(flags);
	list_add_tail(&iop->list, this_cpu_ptr(&blk_cpu_iopoll));
	raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_restore(flags);
}

// Interrupts disabled by the caller.
static void __irq_poll_complete(struct irq_poll *iop)
{
	list_del(&iop->list);
	smp_mb__before_atomic();
	clear_bit_unlock(IRQ_POLL_F_SCHED, &iop->state);
}

extern "C" void irq_poll_complete(struct irq_poll *iop)
{
	unsigned long flags;

	local_irq_save(flags);
	__irq_poll_complete(iop);
	local_irq_restore(flags);
}

static void irq_poll_softirq(struct softirq_action *)
{
	struct list_head *list = this_cpu_ptr(&blk_cpu_iopoll);
	int rearm = 0, budget = irq_poll_budget;
	unsigned long start_time = jiffies;

	local_irq_disable();

	while (!list_empty(list)) {
		// A run ends when its budget is spent or it reaches into a new
		// jiffy; the rest waits for the next run.
		if (budget <= 0 || time_after(jiffies, start_time)) {
			rearm = 1;
			break;
		}

		local_irq_enable();

		// Only poll functions remove the head and interrupt handlers
		// only append, so the head stays valid with interrupts on.
		struct irq_poll *iop = list_entry(list->next, struct irq_poll, list);
		int weight = iop->weight;
		int work = 0;
		if (test_bit(IRQ_POLL_F_SCHED, &iop->state))
			work = iop->poll(iop, weight);

		budget -= work;

		local_irq_disable();

		// The whole weight used: the driver has more and did not
		// complete. A disabler is waiting: complete it on its behalf.
		// Otherwise round-robin behind the other instances.
		if (work >= weight) {
			if (test_bit(IRQ_POLL_F_DISABLE, &iop->state))
				__irq_poll_complete(iop);
			else
				list_move_tail(&iop->list, list);
		}
	}

	if (rearm)
		__raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);

	local_irq_enable();
}

extern "C" void irq_poll_disable(struct irq_poll *iop)
{
	set_bit(IRQ_POLL_F_DISABLE, &iop->state);
	while (test_and_set_bit(IRQ_POLL_F_SCHED, &iop->state))
		msleep(1);
	clear_bit(IRQ_POLL_F_DISABLE, &iop->state);
}

extern "C" void irq_poll_enable(struct irq_poll *iop)
{
	// Only an instance held by irq_poll_disable may be enabled.
	BUG_ON(!test_bit(IRQ_POLL_F_SCHED, &iop->state));
	smp_mb__before_atomic();
	clear_bit_unlock(IRQ_POLL_F_SCHED, &iop->state);
}

extern "C" void irq_poll_init(struct irq_poll *iop, int weight, irq_poll_fn *poll_fn)
{
	memset(iop, 0, sizeof(*iop));
	INIT_LIST_HEAD(&iop->list);
	iop->weight = weight;
	iop->poll = poll_fn;
}

// Runs on a surviving processor after cpu died: its scheduled instances
// move in front of this processor's list.
static int irq_poll_cpu_dead(unsigned int cpu)
{
	local_bh_disable();
	local_irq_disable();
	list_splice_init(per_cpu_ptr(&blk_cpu_iopoll, cpu), this_cpu_ptr(&blk_cpu_iopoll));
	__raise_softirq_irqoff(IRQ_POLL_SOFTIRQ);
	local_irq_enable();
	local_bh_enable();
	return 0;
}

extern "C" int irq_poll_setup(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		INIT_LIST_HEAD(per_cpu_ptr(&blk_cpu_iopoll, cpu));

	open_softirq(IRQ_POLL_SOFTIRQ, irq_poll_softirq);
	cpuhp_setup_state_nocalls(CPUHP_IRQ_POLL_DEAD, "irq_poll:dead", nullptr, irq_poll_cpu_dead);
	return 0;
}
