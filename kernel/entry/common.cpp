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
#include <orvek/audit.h>
#include <orvek/context_tracking.h>
#include <orvek/ptrace.h>
#include <orvek/seccomp.h>
#include <orvek/syscall_user_dispatch.h>
#include <orvek/trace/events/syscalls.h>
#include <orvek/rseq.h>
#include <orvek/sched.h>
#include <orvek/signal.h>
#include <orvek/task_work.h>
#include <orvek/uprobes.h>
#include <orvek/user-return-notifier.h>

// Resume work. The cached request key, memory-controller throttling and
// block throttling join this list with their services.
static void resume_user_mode_work(struct pt_regs *regs)
{
	task_work_run();
	rseq_handle_notify_resume(regs);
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
	fpregs_assert_state_consistent();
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

static int ptrace_stop_code(void)
{
	return (current->ptrace & PT_TRACESYSGOOD) ? 0x85 : SIGTRAP;
}

// A ptrace system-call stop; the tracer may choose a signal to send.
static void ptrace_report_syscall(unsigned long message)
{
	if (!(current->ptrace & PT_PTRACED))
		return;
	int sig = ptrace_notify(ptrace_stop_code(), message);
	if (sig)
		send_sig(sig, current, 1);
}

static void syscall_enter_audit(struct pt_regs *regs, long syscall)
{
	if (!audit_context())
		return;
	if (current->thread_info.status & TS_IN_COMPAT_SYSCALL)
		__audit_syscall_entry((int)syscall, regs->bx, regs->cx, regs->dx, regs->si);
	else
		__audit_syscall_entry((int)syscall, regs->di, regs->si, regs->dx, regs->r10);
}

static long syscall_trace_enter(struct pt_regs *regs, long syscall, unsigned long work)
{
	if (work & SYSCALL_WORK_SYSCALL_USER_DISPATCH) {
		if (syscall_user_dispatch(regs))
			return -1L;
	}
	bool stopped = false;
	if (work & (SYSCALL_WORK_SYSCALL_TRACE | SYSCALL_WORK_SYSCALL_EMU)) {
		if (current->ptrace & PT_PTRACED) {
			ptrace_report_syscall(PTRACE_EVENTMSG_SYSCALL_ENTRY);
			stopped = true;
		}
		if (fatal_signal_pending(current) || (work & SYSCALL_WORK_SYSCALL_EMU))
			return -1L;
	}
	// The tracer may have changed the work bits at its stop.
	unsigned long seccomp_work = stopped ? current->thread_info.syscall_work : work;
	if (seccomp_work & SYSCALL_WORK_SECCOMP) {
		if (__secure_computing(nullptr) == -1)
			return -1L;
	}
	syscall = (int)regs->orig_ax;
	if (work & SYSCALL_WORK_SYSCALL_TRACEPOINT) {
		trace_sys_enter(regs, syscall);
		syscall = (int)regs->orig_ax;
	}
	syscall_enter_audit(regs, syscall);
	return syscall;
}

extern "C" long syscall_enter_from_user_mode_work(struct pt_regs *regs, long syscall)
{
	unsigned long work = __atomic_load_n(&current->thread_info.syscall_work, __ATOMIC_RELAXED);
	if (unlikely(work & SYSCALL_WORK_ENTER))
		syscall = syscall_trace_enter(regs, syscall, work);
	return syscall;
}

static void syscall_exit_work(struct pt_regs *regs, unsigned long work)
{
	if (work & SYSCALL_WORK_SYSCALL_USER_DISPATCH) {
		if (unlikely(current->syscall_dispatch.on_dispatch)) {
			current->syscall_dispatch.on_dispatch = false;
			return;
		}
	}
	if (audit_context())
		__audit_syscall_exit(regs->ax <= (unsigned long)-4096L, (long)regs->ax);
	if (work & SYSCALL_WORK_SYSCALL_TRACEPOINT)
		trace_sys_exit(regs, (long)regs->ax);
	bool step = (work & SYSCALL_WORK_SYSCALL_EMU) ? false : (work & SYSCALL_WORK_SYSCALL_EXIT_TRAP);
	if (step) {
		user_single_step_report(regs);
		return;
	}
	if (work & SYSCALL_WORK_SYSCALL_TRACE)
		ptrace_report_syscall(PTRACE_EVENTMSG_SYSCALL_EXIT);
}

extern "C" long syscall_enter_from_user_mode(struct pt_regs *regs, long syscall)
{
	syscall_enter_from_user_mode_prepare(regs);
	return syscall_enter_from_user_mode_work(regs, syscall);
}

extern "C" void syscall_exit_to_user_mode_work(struct pt_regs *regs)
{
	unsigned long work = __atomic_load_n(&current->thread_info.syscall_work, __ATOMIC_RELAXED);
	if (unlikely(work & SYSCALL_WORK_EXIT))
		syscall_exit_work(regs, work);
	local_irq_disable();
	exit_to_user_mode_prepare(regs);
}

extern "C" void syscall_exit_to_user_mode(struct pt_regs *regs)
{
	syscall_exit_to_user_mode_work(regs);
	exit_to_user_mode();
}
