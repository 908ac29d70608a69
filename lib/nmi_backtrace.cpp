// NMI backtraces: one CPU asks a set of CPUs to print their stacks, each
// answers from its NMI handler. Only one request runs at a time.
#include <arch/ptrace.h>
#include <orvek/atomic.h>
#include <orvek/bitops.h>
#include <orvek/cpumask.h>
#include <orvek/irqflags.h>
#include <orvek/nmi.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/stackdump.h>

extern "C" {
bool backtrace_idle;
}

// CPUs that still owe a backtrace; bit 0 of backtrace_flag is set while a
// request is in progress.
static struct cpumask backtrace_mask;
static unsigned long backtrace_flag;

// Takes the log's CPU-serialisation lock with interrupts off; the lock
// nests on its own CPU, so an NMI during a dump on that CPU still prints.
static unsigned long printk_cpu_sync_get_irqsave(void)
{
	unsigned long flags;
	for (;;) {
		local_irq_save(flags);
		if (__printk_cpu_sync_try_get())
			return flags;
		local_irq_restore(flags);
		__printk_cpu_sync_wait();
	}
}

static void printk_cpu_sync_put_irqrestore(unsigned long flags)
{
	__printk_cpu_sync_put();
	local_irq_restore(flags);
}

extern "C" void nmi_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_self,
					      void (*raise)(struct cpumask *mask))
{
	preempt_disable();
	int this_cpu = (int)smp_processor_id();
	if (test_and_set_bit(0, &backtrace_flag)) {
		preempt_enable();
		return; // another request is running
	}

	cpumask_copy(&backtrace_mask, mask);
	if (exclude_self)
		cpumask_clear_cpu(this_cpu, &backtrace_mask);

	// This CPU prints directly: no NMI to itself.
	if (cpumask_test_cpu(this_cpu, &backtrace_mask))
		nmi_cpu_backtrace(nullptr);

	if (!cpumask_empty(&backtrace_mask)) {
		printk(KERN_INFO "Sending NMI from CPU %d to CPUs %*pbl:\n", this_cpu,
		       cpumask_pr_args(&backtrace_mask));
		raise(&backtrace_mask);
	}

	for (int i = 0; i < 10 * 1000; i++) {
		if (cpumask_empty(&backtrace_mask))
			break;
		mdelay(1);
		touch_softlockup_watchdog();
	}

	// Remote CPUs printed from NMI context: push their text out.
	printk_trigger_flush();
	__atomic_and_fetch(&backtrace_flag, ~1UL, __ATOMIC_RELEASE);
	preempt_enable();
}

extern "C" bool nmi_cpu_backtrace(struct pt_regs *regs)
{
	int cpu = (int)smp_processor_id();
	if (!cpumask_test_cpu(cpu, &backtrace_mask))
		return false;

	unsigned long flags = printk_cpu_sync_get_irqsave();
	if (!backtrace_idle && regs && cpu_in_idle(regs->ip)) {
		printk(KERN_WARNING "NMI backtrace for cpu %d skipped: idling at %pS\n", cpu, (void *)regs->ip);
	} else {
		printk(KERN_WARNING "NMI backtrace for cpu %d\n", cpu);
		if (regs)
			show_regs(regs);
		else
			dump_stack();
	}
	printk_cpu_sync_put_irqrestore(flags);
	cpumask_clear_cpu(cpu, &backtrace_mask);
	return true;
}
