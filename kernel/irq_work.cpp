// IRQ work. Items run with interrupts disabled: in the self-interrupt, in
// the tick, in the cross-CPU call interrupt or in the dying-CPU callback.
// The per-CPU lists are lock-free; a runner takes a whole list at once.
#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/irq_work.h>
#include <orvek/irqflags.h>
#include <orvek/percpu.h>
#include <orvek/preempt.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>

static DEFINE_PER_CPU(struct llist_head, raised_list);
static DEFINE_PER_CPU(struct llist_head, lazy_list);

// Claims the item; false if it is pending already (it will run anyway).
// The OR also marks a running item busy again, so its runner leaves it
// claimed for one more run.
static bool irq_work_claim(struct irq_work *work)
{
	int oflags = atomic_fetch_or(IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK, &work->node.a_flags);
	return !(oflags & IRQ_WORK_PENDING);
}

// Preemption disabled.
static void __irq_work_queue_local(struct irq_work *work)
{
	bool lazy = atomic_read(&work->node.a_flags) & IRQ_WORK_LAZY;
	struct llist_head *list = lazy ? this_cpu_ptr(&lazy_list) : this_cpu_ptr(&raised_list);

	// A list that was not empty already has its interrupt coming; lazy
	// work waits for the tick unless the tick is stopped.
	if (!llist_add(&work->node.llist, list))
		return;
	if (!lazy || tick_nohz_tick_stopped())
		arch_irq_work_raise();
}

static void irq_work_run_list(struct llist_head *list)
{
	struct irq_work *work, *tmp;
	struct llist_node *llnode;

	BUG_ON(!irqs_disabled());
	if (llist_empty(list))
		return;
	llnode = llist_del_all(list);
	llist_for_each_entry_safe(work, tmp, llnode, node.llist)
		irq_work_single(work);
}

extern "C" {

bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_claim(work))
		return false;
	preempt_disable();
	__irq_work_queue_local(work);
	preempt_enable();
	return true;
}

bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	WARN_ON_ONCE(!cpu_online((unsigned int)cpu));
	if (!irq_work_claim(work))
		return false;
	preempt_disable();
	if ((unsigned int)cpu != smp_processor_id()) {
		// The remote queue is not safe from NMI context.
		WARN_ON_ONCE(preempt_count() & (NMI_OFFSET * 0xf));
		__smp_call_single_queue(cpu, &work->node.llist);
	} else {
		__irq_work_queue_local(work);
	}
	preempt_enable();
	return true;
}

bool irq_work_needs_cpu(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);
	struct llist_head *lazy = this_cpu_ptr(&lazy_list);

	if (llist_empty(raised) || arch_irq_work_has_interrupt())
		if (llist_empty(lazy))
			return false;
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	return true;
}

void irq_work_single(void *arg)
{
	struct irq_work *work = (struct irq_work *)arg;
	int flags;

	// The runner owns the item here; from the barrier on it may be
	// claimed again.
	flags = atomic_read(&work->node.a_flags) & ~IRQ_WORK_PENDING;
	atomic_set(&work->node.a_flags, flags);
	smp_mb();

	work->func(work);

	// Free it unless it was claimed meanwhile.
	(void)atomic_cmpxchg(&work->node.a_flags, flags, flags & ~IRQ_WORK_BUSY);

	if (!arch_irq_work_has_interrupt())
		rcuwait_wake_up(&work->irqwait);
}

void irq_work_run(void)
{
	irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_tick(void)
{
	struct llist_head *raised = this_cpu_ptr(&raised_list);

	if (!llist_empty(raised) && !arch_irq_work_has_interrupt())
		irq_work_run_list(raised);
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_sync(struct irq_work *work)
{
	might_sleep();
	if (arch_irq_work_has_interrupt()) {
		while (irq_work_is_busy(work))
			cpu_relax();
		return;
	}
	WRITE_ONCE(work->irqwait.task, current);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!irq_work_is_busy(work))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	WRITE_ONCE(work->irqwait.task, (struct task_struct *)nullptr);
	synchronize_rcu();
}

int irq_work_init_threads(void)
{
	return 0;
}

} // extern "C"
