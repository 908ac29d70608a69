// Entry and exit work shared by system calls, exceptions and interrupts.
//
// Runs on the current task's CPU. Other CPUs may set thread flags at any
// time, so the exit loop rereads them with interrupts disabled before it
// lets the task return.
#include <arch/fpu.h>
#include <arch/io_bitmap.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <orvek/bug.h>
#include <orvek/entry-common.h>
#include <orvek/irqflags.h>
#include <orvek/preempt.h>
#include <orvek/context_tracking.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/task_work.h>
#include <orvek/uprobes.h>
#include <orvek/user-return-notifier.h>

// Resume work. The cached request key, memory-controller throttling, block
// throttling and restartable sequences join this list with their services.
static void resume_user_mode_work(struct pt_regs *regs)
{
	(void)regs;
	task_work_run();
}

static inline unsigned long read_thread_flags(void)
{
	return __atomic_load_n(&current->thread_info.flags, __ATOMIC_RELAXED);
}

// The fixed order of one pass: reschedule, probes, signals, resume work.
extern "C" unsigned long exit_to_user_mode_loop(struct pt_regs *regs, unsigned long ti_work)
{
	while (ti_work & EXIT_WORK_MASK) {
		local_irq_enable();
		if (ti_work & _TIF_RESCHED)
			schedule();
		if (ti_work & _TIF_UPROBE_PENDING)
			uprobe_notify_resume(regs);
		if (ti_work & (_TIF_SIGNAL_PENDING | _TIF_SIGNAL_NOTIFY))
			arch_do_signal_or_restart(regs);
		if (ti_work & _TIF_RESUME_NOTIFY) {
			__atomic_fetch_and(&current->thread_info.flags, ~_TIF_RESUME_NOTIFY, __ATOMIC_SEQ_CST);
			resume_user_mode_work(regs);
		}
		local_irq_disable();
		ti_work = read_thread_flags();
	}
	return ti_work;
}

static void arch_exit_to_user_mode_prepare(struct pt_regs *regs, unsigned long ti_work)
{
	(void)regs;
	if (ti_work & _TIF_USER_RETURN_NOTIFIERS)
		fire_user_return_notifiers();
	if (ti_work & _TIF_IO_BITMAP_VALID)
		native_tss_update_io_bitmap();
	if (ti_work & _TIF_FPU_RELOAD)
		switch_fpu_return();
	current->thread_info.status &= ~(TS_IN_COMPAT_SYSCALL | TS_COMPAT_REGS_POKED);
}

static void exit_to_user_mode_prepare(struct pt_regs *regs)
{
	unsigned long ti_work = read_thread_flags();
	if (unlikely(ti_work & EXIT_WORK_MASK))
		ti_work = exit_to_user_mode_loop(regs, ti_work);
	arch_exit_to_user_mode_prepare(regs, ti_work);
}

extern "C" void exit_to_user_mode(void)
{
	// No processor this kernel runs on has the divider erratum that
	// would need a dummy division here.
}

extern "C" void irqentry_enter_from_user_mode(struct pt_regs *regs)
{
	(void)regs;
}

extern "C" void irqentry_exit_to_user_mode(struct pt_regs *regs)
{
	exit_to_user_mode_prepare(regs);
	exit_to_user_mode();
}

extern "C" irqentry_state_t irqentry_enter(struct pt_regs *regs)
{
	irqentry_state_t ret = {false};
	if (user_mode(regs)) {
		irqentry_enter_from_user_mode(regs);
		return ret;
	}
	if (is_idle_task(current)) {
		ct_irq_enter();
		ret.exit_rcu = true;
	}
	return ret;
}

extern "C" void raw_irqentry_exit_cond_resched(void)
{
	if (!(preempt_count() & 0x7fffffff) && (read_thread_flags() & _TIF_RESCHED))
		preempt_schedule_irq();
}

extern "C" void irqentry_exit(struct pt_regs *regs, irqentry_state_t state)
{
	if (user_mode(regs)) {
		irqentry_exit_to_user_mode(regs);
	} else if (!irqs_disabled_flags(regs->flags)) {
		if (state.exit_rcu) {
			ct_irq_exit();
			return;
		}
		raw_irqentry_exit_cond_resched();
	} else if (state.exit_rcu) {
		ct_irq_exit();
	}
}

extern "C" irqentry_state_t irqentry_nmi_enter(struct pt_regs *regs)
{
	(void)regs;
	BUG_ON((preempt_count() & 0xf00000) == 0xf00000);
	preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
	ct_nmi_enter();
	return {false};
}

extern "C" void irqentry_nmi_exit(struct pt_regs *regs, irqentry_state_t irq_state)
{
	(void)regs;
	(void)irq_state;
	ct_nmi_exit();
	BUG_ON(!(preempt_count() & 0xf00000));
	preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
}

extern "C" void syscall_enter_from_user_mode_prepare(struct pt_regs *regs)
{
	(void)regs;
	local_irq_enable();
}

extern "C" long syscall_enter_from_user_mode_work(struct pt_regs *regs, long syscall)
{
	(void)regs;
	// Work bits are set only by tracing, seccomp, audit and user
	// dispatch, which arrive with their services.
	return syscall;
}

extern "C" long syscall_enter_from_user_mode(struct pt_regs *regs, long syscall)
{
	syscall_enter_from_user_mode_prepare(regs);
	return syscall_enter_from_user_mode_work(regs, syscall);
}

extern "C" void syscall_exit_to_user_mode_work(struct pt_regs *regs)
{
	local_irq_disable();
	exit_to_user_mode_prepare(regs);
}

extern "C" void syscall_exit_to_user_mode(struct pt_regs *regs)
{
	syscall_exit_to_user_mode_work(regs);
	exit_to_user_mode();
}
