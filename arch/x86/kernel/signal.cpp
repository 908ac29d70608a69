// 64-bit signal frames: delivery on the way back to user mode, the
// restart of interrupted system calls, and rt_sigreturn.
//
// Everything here runs in the task's own context on its way to or from
// user mode, with interrupts enabled and no lock held.
#include <arch/desc.h>
#include <arch/fpu.h>
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <orvek/cmdline.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/mm.h>
#include <orvek/rseq.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <arch/uaccess.h>
#include <orvek/uaccess.h>

#define EFLAGS_TF 0x100UL
#define EFLAGS_DF 0x400UL
#define EFLAGS_RF 0x10000UL
// The flag bits a sigcontext may change: CF, PF, AF, ZF, SF, TF, DF, OF,
// RF and AC. IF and IOPL stay as they are.
#define FIX_EFLAGS 0x50dd5UL

// The largest frame of any ABI is the 32-bit sigframe.
#define MAX_FRAME_SIGINFO_UCTXT_SIZE 736

struct rt_sigframe {
	u64 pretcode;
	struct ucontext uc;
	siginfo_t info;
};
static_assert(sizeof(struct rt_sigframe) == 440);
static_assert(__builtin_offsetof(struct rt_sigframe, uc) == 8);
static_assert(__builtin_offsetof(struct rt_sigframe, info) == 312);

// The highest frame that still lies wholly below the user limit.
#define FRAME_LIMIT (TASK_SIZE_MAX - sizeof(struct rt_sigframe))
static_assert(FRAME_LIMIT == 0x7fffffffee48UL);

int show_unhandled_signals = 1;

static struct ctl_table debug_signal_table[] = {
	{
		.procname = "exception-trace",
		.data = &show_unhandled_signals,
		.maxlen = sizeof(show_unhandled_signals),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{},
};

static int __init init_exception_trace_sysctl(void)
{
	register_sysctl("debug", debug_signal_table);
	return 0;
}
late_initcall(init_exception_trace_sysctl);

// Read-only after start-up.
static unsigned long max_frame_size;
static unsigned long fpu_default_state_size;
static bool strict_sigaltstack_size;

static int __init strict_sas_size(char *arg)
{
	return !kstrtobool(arg, &strict_sigaltstack_size);
}
__setup("strict_sas_size", strict_sas_size);

static int __init init_sigframe_size(void)
{
	fpu_default_state_size = fpu__get_fpstate_size();
	max_frame_size = (fpu_default_state_size + MAX_FRAME_SIGINFO_UCTXT_SIZE + 15 + 63 + 15) & ~15UL;
	pr_info("signal: max sigframe size: %lu\n", max_frame_size);
	return 0;
}
early_initcall(init_sigframe_size);

extern "C" unsigned long get_sigframe_size(void)
{
	return max_frame_size;
}

extern "C" bool sigaltstack_size_valid(size_t ss_size)
{
	// No dynamically enabled FP features exist, so frame sizes are
	// static: only the strict option asks for room for the whole frame.
	if (!strict_sigaltstack_size)
		return true;
	unsigned long fsize = max_frame_size - fpu_default_state_size + fpu_user_cfg.max_size;
	return ss_size > fsize;
}

extern "C" void sigaction_compat_abi(struct k_sigaction *act, struct k_sigaction *oact)
{
	(void)oact;
	if (act && (current->thread_info.status & TS_IN_COMPAT_SYSCALL))
		act->sa_flags |= SA_IA32_ABI;
}

// ---- alternate stack ----

static bool on_sig_stack(unsigned long sp)
{
	if (current->sas_ss_flags & SS_AUTODISARM)
		return false;
	return sp > current->sas_ss_sp && sp - current->sas_ss_sp <= current->sas_ss_size;
}

static bool sp_on_altstack(unsigned long sp)
{
	return sp > current->sas_ss_sp && sp - current->sas_ss_sp <= current->sas_ss_size;
}

static bool valid_user_data_selector(u16 sel)
{
	unsigned long ar;
	bool ok;

	asm("lar %[sel], %[ar]\n\t"
	    "setz %[ok]"
	    : [ar] "=r"(ar), [ok] "=qm"(ok)
	    : [sel] "r"((unsigned long)sel));
	return ok && (ar & 0xfa00) == 0xf200;
}

// The frame's address on the user stack, with the FP area written below
// it; -1 when the frame cannot be placed.
static unsigned long get_sigframe(struct ksignal *ksig, struct pt_regs *regs, void __user **fpstate)
{
	unsigned long sp = regs->sp;
	unsigned long buf_fx = 0, math_size = 0;
	bool nested = on_sig_stack(sp);
	bool entering = false;

	sp -= 128;
	if ((ksig->ka.sa_flags & SA_ONSTACK) && current->sas_ss_size && !on_sig_stack(sp)) {
		sp = current->sas_ss_sp + current->sas_ss_size;
		entering = true;
	}
	sp = fpu__alloc_mathframe(sp, 0, &buf_fx, &math_size);
	*fpstate = (void __user *)sp;
	sp = ((sp - sizeof(struct rt_sigframe)) & ~15UL) - 8;

	if ((nested || entering) && !sp_on_altstack(sp)) {
		static DEFINE_RATELIMIT_STATE(get_sigframe_rs, 5 * HZ, 10);
		if (show_unhandled_signals && __ratelimit(&get_sigframe_rs))
			pr_info("signal: %s[%d] overflowed sigaltstack\n", current->comm, task_pid_nr(current));
		return -1UL;
	}
	if (!copy_fpstate_to_sigframe(*fpstate, (void __user *)buf_fx, math_size))
		return -1UL;
	return sp;
}

static int setup_rt_frame(struct ksignal *ksig, sigset_t *set, struct pt_regs *regs)
{
	struct rt_sigframe frame;
	void __user *fp = nullptr;
	unsigned long addr;
	size_t len;

	// A handler without a restorer cannot return.
	if (!(ksig->ka.sa_flags & SA_RESTORER))
		return -EFAULT;
	addr = get_sigframe(ksig, regs, &fp);
	if (addr > FRAME_LIMIT)
		return -EFAULT;

	memset(&frame, 0, sizeof(frame));
	frame.pretcode = (u64)ksig->ka.sa_restorer;
	frame.uc.uc_flags = UC_SIGCONTEXT_SS;
	if (fpu_xsave_enabled())
		frame.uc.uc_flags |= UC_FP_XSTATE;
	if (regs->cs == __USER_CS)
		frame.uc.uc_flags |= UC_STRICT_RESTORE_SS;
	frame.uc.uc_link = 0;
	frame.uc.uc_stack.ss_sp = (void *)current->sas_ss_sp;
	frame.uc.uc_stack.ss_flags = (int)current->sas_ss_flags;
	frame.uc.uc_stack.ss_size = current->sas_ss_size;

	struct sigcontext_64 *sc = &frame.uc.uc_mcontext;
	sc->r8 = regs->r8;
	sc->r9 = regs->r9;
	sc->r10 = regs->r10;
	sc->r11 = regs->r11;
	sc->r12 = regs->r12;
	sc->r13 = regs->r13;
	sc->r14 = regs->r14;
	sc->r15 = regs->r15;
	sc->di = regs->di;
	sc->si = regs->si;
	sc->bp = regs->bp;
	sc->bx = regs->bx;
	sc->dx = regs->dx;
	sc->ax = regs->ax;
	sc->cx = regs->cx;
	sc->sp = regs->sp;
	sc->ip = regs->ip;
	sc->flags = regs->flags;
	sc->cs = (u16)regs->cs;
	sc->gs = 0;
	sc->fs = 0;
	sc->ss = (u16)regs->ss;
	sc->err = current->thread.error_code;
	sc->trapno = current->thread.trap_nr;
	sc->oldmask = set->sig[0];
	// The faulting address is recorded by the page-fault path (mm);
	// until it keeps one per thread the field reads 0.
	sc->cr2 = 0;
	sc->fpstate = (u64)fp;
	frame.uc.uc_sigmask = set->sig[0];

	len = __builtin_offsetof(struct rt_sigframe, info);
	if (ksig->ka.sa_flags & SA_SIGINFO) {
		__builtin_memcpy(&frame.info, &ksig->info, sizeof(ksig->info));
		len = sizeof(frame);
	}
	if (copy_to_user((void __user *)addr, &frame, len))
		return -EFAULT;

	regs->di = (unsigned long)ksig->sig;
	regs->ax = 0;
	regs->si = addr + __builtin_offsetof(struct rt_sigframe, info);
	regs->dx = addr + __builtin_offsetof(struct rt_sigframe, uc);
	regs->ip = (unsigned long)ksig->ka.sa_handler;
	regs->sp = addr;
	regs->cs = __USER_CS;
	if (unlikely(regs->ss != __USER_DS) && !valid_user_data_selector((u16)regs->ss))
		regs->ss = __USER_DS;
	return 0;
}

// ---- restart of interrupted calls ----

static bool in_syscall(const struct pt_regs *regs)
{
	return (int)regs->orig_ax != -1;
}

static long syscall_error(const struct pt_regs *regs)
{
	long err = (long)regs->ax;
	if (current->thread_info.status & (TS_IN_COMPAT_SYSCALL | TS_COMPAT_REGS_POKED))
		err = (long)(int)regs->ax;
	return (err >= -4095 && err <= -1) ? err : 0;
}

static void handle_signal(struct ksignal *ksig, struct pt_regs *regs)
{
	sigset_t *set = current->restore_sigmask ? &current->saved_sigmask : &current->blocked;
	int failed;

	if (in_syscall(regs)) {
		switch (syscall_error(regs)) {
		case -ERESTART_RESTARTBLOCK:
		case -ERESTARTNOHAND:
			regs->ax = (unsigned long)-EINTR;
			break;
		case -ERESTARTSYS:
			if (!(ksig->ka.sa_flags & SA_RESTART)) {
				regs->ax = (unsigned long)-EINTR;
				break;
			}
			[[fallthrough]];
		case -ERESTARTNOINTR:
			regs->ax = regs->orig_ax;
			regs->ip -= 2;
			break;
		}
	}
	// Single-stepping comes with ptrace: nothing can have turned it on.
	rseq_signal_deliver(ksig, regs);
	if (ksig->ka.sa_flags & SA_IA32_ABI)
		failed = -EFAULT;  // 32-bit frames come with the 32-bit signal frames
	else
		failed = setup_rt_frame(ksig, set, regs);
	if (!failed) {
		regs->flags &= ~(EFLAGS_DF | EFLAGS_RF | EFLAGS_TF);
		fpu__clear_user_states();
	}
	signal_setup_done(failed, ksig, 0);
}

extern "C" void arch_do_signal_or_restart(struct pt_regs *regs)
{
	struct ksignal ksig;

	if (get_signal(&ksig)) {
		handle_signal(&ksig, regs);
		return;
	}
	if (in_syscall(regs)) {
		switch (syscall_error(regs)) {
		case -ERESTARTNOHAND:
		case -ERESTARTSYS:
		case -ERESTARTNOINTR:
			regs->ax = regs->orig_ax;
			regs->ip -= 2;
			break;
		case -ERESTART_RESTARTBLOCK:
			regs->ax = (current->restart_block.arch_data & TS_IN_COMPAT_SYSCALL) ? 0 : 219;
			regs->ip -= 2;
			break;
		}
	}
	restore_saved_sigmask();
}

// ---- sigreturn ----

extern "C" void signal_fault(struct pt_regs *regs, void __user *frame, const char *where)
{
	struct task_struct *me = current;
	static DEFINE_RATELIMIT_STATE(signal_fault_rs, 5 * HZ, 10);

	if (show_unhandled_signals && __ratelimit(&signal_fault_rs)) {
		printk("%s%s[%d] bad frame in %s frame:%p ip:%lx sp:%lx orax:%lx", task_pid_nr(me) > 1 ? KERN_INFO : KERN_EMERG,
		       me->comm, task_pid_nr(me), where, frame, regs->ip, regs->sp, regs->orig_ax);
		print_vma_addr(KERN_CONT " in ", regs->ip);
		pr_cont("\n");
	}
	force_sig(SIGSEGV);
}

static bool restore_sigcontext(struct pt_regs *regs, const struct sigcontext_64 __user *usc, u64 uc_flags)
{
	struct sigcontext_64 sc = {};

	current->restart_block.fn = do_no_restart_syscall;
	if (copy_from_user(&sc, usc, __builtin_offsetof(struct sigcontext_64, reserved1)))
		return false;

	regs->bx = sc.bx;
	regs->cx = sc.cx;
	regs->dx = sc.dx;
	regs->si = sc.si;
	regs->di = sc.di;
	regs->bp = sc.bp;
	regs->ax = sc.ax;
	regs->sp = sc.sp;
	regs->ip = sc.ip;
	regs->r8 = sc.r8;
	regs->r9 = sc.r9;
	regs->r10 = sc.r10;
	regs->r11 = sc.r11;
	regs->r12 = sc.r12;
	regs->r13 = sc.r13;
	regs->r14 = sc.r14;
	regs->r15 = sc.r15;
	regs->cs = sc.cs | 3;
	regs->ss = sc.ss | 3;
	regs->flags = (regs->flags & ~FIX_EFLAGS) | (sc.flags & FIX_EFLAGS);
	regs->orig_ax = -1UL;

	// Programs that saved no SS of their own get a usable one.
	if (!(uc_flags & UC_STRICT_RESTORE_SS) && regs->cs == __USER_CS && regs->ss != __USER_DS &&
	    !valid_user_data_selector((u16)regs->ss))
		regs->ss = __USER_DS;
	return fpu__restore_sig((void __user *)sc.fpstate, 0);
}

extern "C" long __x64_sys_rt_sigreturn(const struct pt_regs *cregs)
{
	struct pt_regs *regs = (struct pt_regs *)cregs;
	struct rt_sigframe __user *frame = (struct rt_sigframe __user *)(regs->sp - sizeof(long));
	sigset_t set = {};
	u64 uc_flags = {};

	if ((unsigned long)frame > FRAME_LIMIT)
		goto badframe;
	if (copy_from_user(&set.sig[0], &frame->uc.uc_sigmask, sizeof(u64)) ||
	    copy_from_user(&uc_flags, &frame->uc.uc_flags, sizeof(u64)))
		goto badframe;
	set_current_blocked(&set);
	if (!restore_sigcontext(regs, &frame->uc.uc_mcontext, uc_flags))
		goto badframe;
	if (restore_altstack(&frame->uc.uc_stack))
		goto badframe;
	return (long)regs->ax;

badframe:
	signal_fault(regs, frame, "rt_sigreturn");
	return 0;
}
