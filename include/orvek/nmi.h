// Asking processors to print their stacks through non-maskable interrupts.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct cpumask;
struct pt_regs;

__BEGIN_DECLS
// Asks every CPU in mask to print its backtrace and waits up to about ten
// seconds for the answers; raise sends the backtrace NMI to a mask.
void nmi_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_self,
				   void (*raise)(struct cpumask *mask));
// The NMI handler's part: true when this CPU owed a backtrace and printed it.
bool nmi_cpu_backtrace(struct pt_regs *regs);
// Asks cpu (this one included) for its backtrace; false when it cannot.
bool trigger_single_cpu_backtrace(int cpu);
extern bool backtrace_idle;

// Services of the kernel log, the lock-up detectors, the delay loop and
// the idle loop, which the backtrace relies on.
int __printk_cpu_sync_try_get(void);
void __printk_cpu_sync_wait(void);
void __printk_cpu_sync_put(void);
void printk_trigger_flush(void);
void touch_softlockup_watchdog(void);
void mdelay(unsigned long msecs);
bool cpu_in_idle(unsigned long pc);
__END_DECLS


__BEGIN_DECLS
void lockup_detector_init(void);
__END_DECLS
