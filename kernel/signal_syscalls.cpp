// The signal system calls of both ABIs, the user copies of the siginfo
// record, sigaction, sigaltstack, the pending set and timed waits.
//
// Every argument check comes before any change; a fault writing back an
// old value is reported after the new one is in place.
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <arch/thread_info.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/freezer.h>
#include <orvek/hrtimer.h>
#include <orvek/ktime.h>
#include <orvek/time64.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <arch/uaccess.h>
#include <orvek/uaccess.h>
#include <orvek/user_namespace.h>

#include "signal_internal.h"

#define compat_uptr(v) ((void __user *)(unsigned long)(u32)(v))

// ---- siginfo copies ----

extern "C" int copy_siginfo_to_user(siginfo_t __user *to, const struct kernel_siginfo *from)
{
	if (copy_to_user(to, from, sizeof(*from)))
		return -EFAULT;
	if (clear_user((u8 __user *)to + sizeof(*from), SI_MAX_SIZE - sizeof(*from)))
		return -EFAULT;
	return 0;
}

// A record of a layout the kernel does not know must keep its expansion
// area zero, so that it can be handed back exactly.
static int post_copy_siginfo_from_user(struct kernel_siginfo *info, const siginfo_t __user *from)
{
	if (unlikely(!known_siginfo_layout((unsigned int)info->si_signo, info->si_code))) {
		u8 expansion[SI_MAX_SIZE - sizeof(kernel_siginfo_t)] = {};
		if (copy_from_user(expansion, (const u8 __user *)from + sizeof(kernel_siginfo_t), sizeof(expansion)))
			return -EFAULT;
		if (!siginfo_expansion_clear(expansion))
			return -E2BIG;
	}
	return 0;
}

extern "C" int copy_siginfo_from_user(struct kernel_siginfo *to, const siginfo_t __user *from)
{
	if (copy_from_user(to, from, sizeof(*to)))
		return -EFAULT;
	return post_copy_siginfo_from_user(to, from);
}

static int __copy_siginfo_from_user(int signo, struct kernel_siginfo *to, const siginfo_t __user *from)
{
	if (copy_from_user(to, from, sizeof(*to)))
		return -EFAULT;
	to->si_signo = signo;
	return post_copy_siginfo_from_user(to, from);
}

extern "C" int __copy_siginfo_to_user32(struct compat_siginfo __user *to, const struct kernel_siginfo *from)
{
	struct compat_siginfo new_info;

	copy_siginfo_to_external32(&new_info, from);
	if (copy_to_user(to, &new_info, sizeof(new_info)))
		return -EFAULT;
	return 0;
}

extern "C" int copy_siginfo_from_user32(struct kernel_siginfo *to, const struct compat_siginfo __user *ufrom)
{
	struct compat_siginfo from = {};

	if (copy_from_user(&from, ufrom, sizeof(from)))
		return -EFAULT;
	return post_copy_siginfo_from_user32(to, &from);
}

static int __copy_siginfo_from_user32(int signo, struct kernel_siginfo *to, const struct compat_siginfo __user *ufrom)
{
	struct compat_siginfo from = {};

	if (copy_from_user(&from, ufrom, sizeof(from)))
		return -EFAULT;
	from.si_signo = signo;
	return post_copy_siginfo_from_user32(to, &from);
}

// ---- sending ----

static void prepare_kill_siginfo(int sig, struct kernel_siginfo *info)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = SI_USER;
	info->si_pid = task_tgid_vnr(current);
	info->si_uid = from_kuid_munged(current_user_ns(), current_uid());
}

static long sys_kill_common(pid_t pid, int sig)
{
	struct kernel_siginfo info = {};

	prepare_kill_siginfo(sig, &info);
	return kill_something_info(sig, &info, pid);
}

static long sys_tgkill_common(pid_t tgid, pid_t pid, int sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

static long sys_tkill_common(pid_t pid, int sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

// Codes of 0 and above and SI_TKILL are what the kernel, kill and tkill
// produce; a process may claim them only towards itself.
static bool forged_code(const struct kernel_siginfo *info, pid_t target)
{
	return (info->si_code >= 0 || info->si_code == SI_TKILL) && task_pid_vnr(current) != target;
}

static long do_rt_sigqueueinfo(pid_t pid, int sig, struct kernel_siginfo *info)
{
	long ret;

	if (forged_code(info, pid))
		return -EPERM;
	rcu_read_lock();
	ret = kill_pid_info(sig, info, find_vpid(pid));
	rcu_read_unlock();
	return ret;
}

static long do_rt_tgsigqueueinfo(pid_t tgid, pid_t pid, int sig, struct kernel_siginfo *info)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	if (forged_code(info, pid))
		return -EPERM;
	return do_send_specific(tgid, pid, sig, info);
}

static long sys_pidfd_send_signal_common(int pidfd, int sig, void __user *uinfo, unsigned int flags)
{
	(void)sig;
	(void)uinfo;
	if (flags)
		return -EINVAL;
	// File descriptors come with the file layer: no descriptor can name a
	// pidfd or a /proc/<pid> directory yet.
	(void)pidfd;
	return -EBADF;
}

// ---- sigaction ----

extern "C" int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact)
{
	struct task_struct *p = current, *t;
	struct k_sigaction *k;
	sigset_t mask;

	if (!valid_signal((unsigned long)(unsigned int)sig) || sig < 1 || (act && sig_kernel_only(sig)))
		return -EINVAL;

	k = &p->sighand->action[sig - 1];
	spin_lock_irq(&p->sighand->siglock);
	if (k->sa_flags & SA_IMMUTABLE) {
		spin_unlock_irq(&p->sighand->siglock);
		return -EINVAL;
	}
	if (oact)
		*oact = *k;
	if (act)
		act->sa_flags &= SA_UAPI_FLAGS;
	if (oact)
		oact->sa_flags &= SA_UAPI_FLAGS;
	sigaction_compat_abi(act, oact);

	if (act) {
		sigdelsetmask(&act->sa_mask, SIG_KERNEL_ONLY_MASK);
		*k = *act;
		// An ignored signal goes from every queue, blocked or not.
		if (k->sa_handler == SIG_IGN || (k->sa_handler == SIG_DFL && sig_kernel_ignore(sig))) {
			sigemptyset(&mask);
			sigaddset(&mask, sig);
			flush_sigqueue_mask(&mask, &p->signal->shared_pending);
			for_each_thread(p, t)
				flush_sigqueue_mask(&mask, &t->pending);
		}
	}
	spin_unlock_irq(&p->sighand->siglock);
	return 0;
}

static long sys_rt_sigaction64(int sig, const struct sigaction_user64 __user *act, struct sigaction_user64 __user *oact,
			       size_t sigsetsize)
{
	struct k_sigaction new_sa = {}, old_sa = {};
	struct sigaction_user64 u = {};
	int ret;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (act) {
		if (copy_from_user(&u, act, sizeof(u)))
			return -EFAULT;
		new_sa.sa_handler = (void __user *)u.sa_handler;
		new_sa.sa_flags = u.sa_flags;
		new_sa.sa_restorer = (void __user *)u.sa_restorer;
		new_sa.sa_mask.sig[0] = u.sa_mask;
	}
	ret = do_sigaction(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr);
	if (!ret && oact) {
		u.sa_handler = (u64)old_sa.sa_handler;
		u.sa_flags = old_sa.sa_flags;
		u.sa_restorer = (u64)old_sa.sa_restorer;
		u.sa_mask = old_sa.sa_mask.sig[0];
		if (copy_to_user(oact, &u, sizeof(u)))
			return -EFAULT;
	}
	return ret;
}

static long sys_rt_sigaction32(int sig, const struct compat_sigaction __user *act, struct compat_sigaction __user *oact,
			       size_t sigsetsize)
{
	struct k_sigaction new_ka = {}, old_ka = {};
	struct compat_sigaction u = {};
	int ret;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (act) {
		if (copy_from_user(&u, act, sizeof(u)))
			return -EFAULT;
		new_ka.sa_handler = compat_uptr(u.sa_handler);
		new_ka.sa_flags = u.sa_flags;
		new_ka.sa_restorer = compat_uptr(u.sa_restorer);
		new_ka.sa_mask.sig[0] = u.sa_mask[0] | ((unsigned long)u.sa_mask[1] << 32);
	}
	ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	if (!ret && oact) {
		u.sa_handler = (u32)(unsigned long)old_ka.sa_handler;
		u.sa_flags = (u32)old_ka.sa_flags;
		u.sa_restorer = (u32)(unsigned long)old_ka.sa_restorer;
		u.sa_mask[0] = (u32)old_ka.sa_mask.sig[0];
		u.sa_mask[1] = (u32)(old_ka.sa_mask.sig[0] >> 32);
		if (copy_to_user(oact, &u, sizeof(u)))
			return -EFAULT;
	}
	return ret;
}

static long sys_sigaction32(int sig, const struct compat_old_sigaction __user *act,
			    struct compat_old_sigaction __user *oact)
{
	struct k_sigaction new_ka = {}, old_ka = {};
	struct compat_old_sigaction u = {};
	int ret;

	if (act) {
		if (copy_from_user(&u, act, sizeof(u)))
			return -EFAULT;
		new_ka.sa_handler = compat_uptr(u.sa_handler);
		new_ka.sa_restorer = compat_uptr(u.sa_restorer);
		new_ka.sa_flags = u.sa_flags;
		new_ka.sa_mask.sig[0] = u.sa_mask;
	}
	ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	if (!ret && oact) {
		u.sa_handler = (u32)(unsigned long)old_ka.sa_handler;
		u.sa_restorer = (u32)(unsigned long)old_ka.sa_restorer;
		u.sa_flags = (u32)old_ka.sa_flags;
		u.sa_mask = (u32)old_ka.sa_mask.sig[0];
		if (copy_to_user(oact, &u, sizeof(u)))
			return -EFAULT;
	}
	return ret;
}

static long sys_signal32(int sig, u32 handler)
{
	struct k_sigaction new_sa = {}, old_sa = {};
	int ret;

	new_sa.sa_handler = compat_uptr(handler);
	new_sa.sa_flags = SA_RESETHAND | SA_NODEFER;
	new_sa.sa_restorer = nullptr;
	sigemptyset(&new_sa.sa_mask);
	ret = do_sigaction(sig, &new_sa, &old_sa);
	return ret ? ret : (long)(unsigned long)old_sa.sa_handler;
}

// ---- blocked and pending sets ----

// The 32-bit form's two words, low first, are the same eight bytes.
static long sys_rt_sigprocmask_common(int how, const void __user *nset, void __user *oset, size_t sigsetsize)
{
	sigset_t old_set = current->blocked;
	sigset_t new_set;
	int error;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (nset) {
		if (copy_from_user(&new_set, nset, sizeof(sigset_t)))
			return -EFAULT;
		sigdelsetmask(&new_set, SIG_KERNEL_ONLY_MASK);
		error = sigprocmask(how, &new_set, nullptr);
		if (error)
			return error;
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(sigset_t)))
		return -EFAULT;
	return 0;
}

static long sys_sigprocmask32(int how, const u32 __user *nset, u32 __user *oset)
{
	sigset_t old_set = current->blocked;
	sigset_t new_blocked;
	u32 new_set;

	if (nset) {
		if (get_user(new_set, nset))
			return -EFAULT;
		unsigned long m = new_set & ~SIG_KERNEL_ONLY_MASK;
		new_blocked = current->blocked;
		switch (how) {
		case SIG_BLOCK:
			sigaddsetmask(&new_blocked, m);
			break;
		case SIG_UNBLOCK:
			sigdelsetmask(&new_blocked, m);
			break;
		case SIG_SETMASK:
			new_blocked.sig[0] = (new_blocked.sig[0] & ~0xffffffffUL) | m;
			break;
		default:
			return -EINVAL;
		}
		set_current_blocked(&new_blocked);
	}
	if (oset && put_user((u32)old_set.sig[0], oset))
		return -EFAULT;
	return 0;
}

extern "C" void do_sigpending(sigset_t *set)
{
	spin_lock_irq(&current->sighand->siglock);
	sigorsets(set, &current->pending.signal, &current->signal->shared_pending.signal);
	spin_unlock_irq(&current->sighand->siglock);
	sigandsets(set, &current->blocked, set);
}

static long sys_rt_sigpending_common(void __user *uset, size_t sigsetsize)
{
	sigset_t set = {};

	if (sigsetsize > sizeof(set))
		return -EINVAL;
	do_sigpending(&set);
	if (copy_to_user(uset, &set, sigsetsize))
		return -EFAULT;
	return 0;
}

static long sys_rt_sigsuspend_common(const void __user *unewset, size_t sigsetsize)
{
	sigset_t newset = {};

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&newset, unewset, sizeof(newset)))
		return -EFAULT;
	return sigsuspend(&newset);
}

static long sys_pause_common(void)
{
	while (!signal_pending(current)) {
		__set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
	return -ERESTARTNOHAND;
}

// ---- timed waits ----

static int do_sigtimedwait(const sigset_t *which, struct kernel_siginfo *info, const struct timespec64 *ts)
{
	ktime_t *to = nullptr, timeout = KTIME_MAX;
	struct task_struct *tsk = current;
	sigset_t mask = *which;
	enum pid_type type;
	int sig, ret = 0;

	if (ts) {
		if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= 1000000000L)
			return -EINVAL;
		timeout = ts->tv_sec >= 9223372036LL ? KTIME_MAX : ts->tv_sec * 1000000000LL + ts->tv_nsec;
		to = &timeout;
	}

	// The mask names the signals that may not be taken.
	sigdelsetmask(&mask, SIG_KERNEL_ONLY_MASK);
	signotset(&mask);

	spin_lock_irq(&tsk->sighand->siglock);
	sig = dequeue_signal(tsk, &mask, info, &type);
	if (!sig && timeout) {
		// Unblock the awaited signals so that their arrival wakes us; a
		// fatal one blocked before stays in real_blocked and so does not
		// kill the group.
		tsk->real_blocked = tsk->blocked;
		sigandsets(&tsk->blocked, &tsk->blocked, &mask);
		recalc_sigpending();
		spin_unlock_irq(&tsk->sighand->siglock);

		__set_current_state(TASK_INTERRUPTIBLE | TS_FREEZABLE);
		ret = schedule_hrtimeout_range(to, 50000, HRTIMER_MODE_REL);
		spin_lock_irq(&tsk->sighand->siglock);
		__set_task_blocked(tsk, &tsk->real_blocked);
		sigemptyset(&tsk->real_blocked);
		sig = dequeue_signal(tsk, &mask, info, &type);
	}
	spin_unlock_irq(&tsk->sighand->siglock);

	if (sig)
		return sig;
	return ret ? -EINTR : -EAGAIN;
}

struct kernel_timespec64_user {
	s64 tv_sec;
	long long tv_nsec;
};

static long sys_rt_sigtimedwait_common(const void __user *uthese, void __user *uinfo, const void __user *uts,
				       size_t sigsetsize, int ts_kind, bool compat_info)
{
	sigset_t these = {};
	struct timespec64 ts = {};
	struct kernel_siginfo info = {};
	int ret;

	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	if (uts) {
		if (ts_kind == 32) {
			s32 t[2] = {};
			if (copy_from_user(t, uts, sizeof(t)))
				return -EFAULT;
			ts.tv_sec = t[0];
			ts.tv_nsec = t[1];
		} else {
			struct kernel_timespec64_user t = {};
			if (copy_from_user(&t, uts, sizeof(t)))
				return -EFAULT;
			ts.tv_sec = t.tv_sec;
			// The 32-bit time64 call takes only the low 32 bits.
			ts.tv_nsec = ts_kind == 6432 ? (long)(s32)t.tv_nsec : (long)t.tv_nsec;
		}
	}
	ret = do_sigtimedwait(&these, &info, uts ? &ts : nullptr);
	// A dequeued signal whose information cannot be stored is lost.
	if (ret > 0 && uinfo) {
		if (compat_info ? __copy_siginfo_to_user32((struct compat_siginfo __user *)uinfo, &info)
				: copy_siginfo_to_user((siginfo_t __user *)uinfo, &info))
			ret = -EFAULT;
	}
	return ret;
}

// ---- alternate stack ----

static bool on_altstack_now(unsigned long sp)
{
	struct task_struct *t = current;
	if (t->sas_ss_flags & SS_AUTODISARM)
		return false;
	return sp > t->sas_ss_sp && sp - t->sas_ss_sp <= t->sas_ss_size;
}

extern "C" int do_sigaltstack(const stack_t *ss, stack_t *oss, unsigned long sp, size_t min_ss_size)
{
	struct task_struct *t = current;
	int ret = 0;

	if (oss) {
		__builtin_memset(oss, 0, sizeof(*oss));
		oss->ss_sp = (void *)t->sas_ss_sp;
		oss->ss_size = t->sas_ss_size;
		oss->ss_flags = !t->sas_ss_size ? SS_DISABLE : on_altstack_now(sp) ? SS_ONSTACK : 0;
		oss->ss_flags |= (int)(t->sas_ss_flags & SS_FLAG_BITS);
	}
	if (ss) {
		void __user *ss_sp = ss->ss_sp;
		size_t ss_size = ss->ss_size;
		unsigned int ss_flags = (unsigned int)ss->ss_flags;
		unsigned int ss_mode;

		if (on_altstack_now(sp))
			return -EPERM;
		ss_mode = ss_flags & ~SS_FLAG_BITS;
		if (ss_mode != SS_DISABLE && ss_mode != SS_ONSTACK && ss_mode != 0)
			return -EINVAL;
		if (t->sas_ss_sp == (unsigned long)ss_sp && t->sas_ss_size == ss_size && t->sas_ss_flags == ss_flags)
			return 0;

		spin_lock_irq(&t->sighand->siglock);
		if (ss_mode == SS_DISABLE) {
			ss_size = 0;
			ss_sp = nullptr;
		} else {
			if (unlikely(ss_size < min_ss_size))
				ret = -ENOMEM;
			if (!sigaltstack_size_valid(ss_size))
				ret = -ENOMEM;
		}
		if (!ret) {
			t->sas_ss_sp = (unsigned long)ss_sp;
			t->sas_ss_size = ss_size;
			t->sas_ss_flags = ss_flags;
		}
		spin_unlock_irq(&t->sighand->siglock);
	}
	return ret;
}

extern "C" int restore_altstack(const stack_t __user *uss)
{
	stack_t new_ss = {};

	if (copy_from_user(&new_ss, uss, sizeof(stack_t)))
		return -EFAULT;
	(void)do_sigaltstack(&new_ss, nullptr, current_user_stack_pointer(), MINSIGSTKSZ);
	return 0;
}

static long sys_sigaltstack64(const stack_t __user *uss, stack_t __user *uoss)
{
	stack_t new_ss = {}, old_ss = {};
	int err;

	if (uss && copy_from_user(&new_ss, uss, sizeof(stack_t)))
		return -EFAULT;
	err = do_sigaltstack(uss ? &new_ss : nullptr, uoss ? &old_ss : nullptr, current_user_stack_pointer(),
			     MINSIGSTKSZ);
	if (!err && uoss && copy_to_user(uoss, &old_ss, sizeof(stack_t)))
		err = -EFAULT;
	return err;
}

static int do_compat_sigaltstack(const compat_stack_t __user *uss_ptr, compat_stack_t __user *uoss_ptr)
{
	stack_t uss = {}, uoss = {};
	int ret;

	if (uss_ptr) {
		compat_stack_t uss32 = {};
		if (copy_from_user(&uss32, uss_ptr, sizeof(compat_stack_t)))
			return -EFAULT;
		__builtin_memset(&uss, 0, sizeof(uss));
		uss.ss_sp = compat_uptr(uss32.ss_sp);
		uss.ss_flags = uss32.ss_flags;
		uss.ss_size = uss32.ss_size;
	}
	ret = do_sigaltstack(uss_ptr ? &uss : nullptr, &uoss, current_user_stack_pointer(), MINSIGSTKSZ);
	if (ret >= 0 && uoss_ptr) {
		compat_stack_t old;
		__builtin_memset(&old, 0, sizeof(old));
		old.ss_sp = (u32)(unsigned long)uoss.ss_sp;
		old.ss_flags = uoss.ss_flags;
		old.ss_size = (u32)uoss.ss_size;
		if (copy_to_user(uoss_ptr, &old, sizeof(compat_stack_t)))
			ret = -EFAULT;
	}
	return ret;
}

// ---- restart ----

extern "C" long do_no_restart_syscall(struct restart_block *parm)
{
	(void)parm;
	return -EINTR;
}

static long sys_restart_syscall_common(void)
{
	struct restart_block *restart = &current->restart_block;
	return restart->fn(restart);
}

// ---- 64-bit entries ----

#define A0 (regs->di)
#define A1 (regs->si)
#define A2 (regs->dx)
#define A3 (regs->r10)

extern "C" long __x64_sys_rt_sigaction(const struct pt_regs *regs)
{
	return sys_rt_sigaction64((int)A0, (const struct sigaction_user64 __user *)A1,
				  (struct sigaction_user64 __user *)A2, (size_t)A3);
}

extern "C" long __x64_sys_rt_sigprocmask(const struct pt_regs *regs)
{
	return sys_rt_sigprocmask_common((int)A0, (const void __user *)A1, (void __user *)A2, (size_t)A3);
}

extern "C" long __x64_sys_pause(const struct pt_regs *regs)
{
	(void)regs;
	return sys_pause_common();
}

extern "C" long __x64_sys_kill(const struct pt_regs *regs)
{
	return sys_kill_common((pid_t)A0, (int)A1);
}

extern "C" long __x64_sys_rt_sigpending(const struct pt_regs *regs)
{
	return sys_rt_sigpending_common((void __user *)A0, (size_t)A1);
}

extern "C" long __x64_sys_rt_sigtimedwait(const struct pt_regs *regs)
{
	return sys_rt_sigtimedwait_common((const void __user *)A0, (void __user *)A1, (const void __user *)A2,
					  (size_t)A3, 64, false);
}

extern "C" long __x64_sys_rt_sigqueueinfo(const struct pt_regs *regs)
{
	struct kernel_siginfo info = {};
	int ret = __copy_siginfo_from_user((int)A1, &info, (const siginfo_t __user *)A2);
	if (unlikely(ret))
		return ret;
	return do_rt_sigqueueinfo((pid_t)A0, (int)A1, &info);
}

extern "C" long __x64_sys_rt_sigsuspend(const struct pt_regs *regs)
{
	return sys_rt_sigsuspend_common((const void __user *)A0, (size_t)A1);
}

extern "C" long __x64_sys_sigaltstack(const struct pt_regs *regs)
{
	return sys_sigaltstack64((const stack_t __user *)A0, (stack_t __user *)A1);
}

extern "C" long __x64_sys_tkill(const struct pt_regs *regs)
{
	return sys_tkill_common((pid_t)A0, (int)A1);
}

extern "C" long __x64_sys_restart_syscall(const struct pt_regs *regs)
{
	(void)regs;
	return sys_restart_syscall_common();
}

extern "C" long __x64_sys_tgkill(const struct pt_regs *regs)
{
	return sys_tgkill_common((pid_t)A0, (pid_t)A1, (int)A2);
}

extern "C" long __x64_sys_rt_tgsigqueueinfo(const struct pt_regs *regs)
{
	struct kernel_siginfo info = {};
	int ret = __copy_siginfo_from_user((int)A2, &info, (const siginfo_t __user *)A3);
	if (unlikely(ret))
		return ret;
	return do_rt_tgsigqueueinfo((pid_t)A0, (pid_t)A1, (int)A2, &info);
}

extern "C" long __x64_sys_pidfd_send_signal(const struct pt_regs *regs)
{
	return sys_pidfd_send_signal_common((int)A0, (int)A1, (void __user *)A2, (unsigned int)A3);
}

#undef A0
#undef A1
#undef A2
#undef A3

// ---- 32-bit entries: bx, cx, dx, si ----

#define B0 (regs->bx)
#define B1 (regs->cx)
#define B2 (regs->dx)
#define B3 (regs->si)

extern "C" long __ia32_sys_restart_syscall(const struct pt_regs *regs)
{
	(void)regs;
	return sys_restart_syscall_common();
}

extern "C" long __ia32_sys_pause(const struct pt_regs *regs)
{
	(void)regs;
	return sys_pause_common();
}

extern "C" long __ia32_sys_kill(const struct pt_regs *regs)
{
	return sys_kill_common((pid_t)B0, (int)B1);
}

extern "C" long __ia32_sys_signal(const struct pt_regs *regs)
{
	return sys_signal32((int)B0, (u32)B1);
}

extern "C" long __ia32_compat_sys_sigaction(const struct pt_regs *regs)
{
	return sys_sigaction32((int)B0, (const struct compat_old_sigaction __user *)compat_uptr(B1),
			       (struct compat_old_sigaction __user *)compat_uptr(B2));
}

extern "C" long __ia32_sys_sgetmask(const struct pt_regs *regs)
{
	(void)regs;
	return (long)(int)(u32)current->blocked.sig[0];
}

extern "C" long __ia32_sys_ssetmask(const struct pt_regs *regs)
{
	int old = (int)(u32)current->blocked.sig[0];
	sigset_t newset = {};

	// The int is sign-extended: a negative mask blocks 33..64 too.
	newset.sig[0] = (unsigned long)(long)(int)B0;
	set_current_blocked(&newset);
	return old;
}

extern "C" long __ia32_sys_sigsuspend(const struct pt_regs *regs)
{
	sigset_t blocked;

	blocked.sig[0] = (u32)B2;
	return sigsuspend(&blocked);
}

extern "C" long __ia32_compat_sys_sigpending(const struct pt_regs *regs)
{
	sigset_t set = {};

	do_sigpending(&set);
	if (put_user((u32)set.sig[0], (u32 __user *)compat_uptr(B0)))
		return -EFAULT;
	return 0;
}

extern "C" long __ia32_compat_sys_sigprocmask(const struct pt_regs *regs)
{
	return sys_sigprocmask32((int)B0, (const u32 __user *)compat_uptr(B1), (u32 __user *)compat_uptr(B2));
}

extern "C" long __ia32_compat_sys_rt_sigaction(const struct pt_regs *regs)
{
	return sys_rt_sigaction32((int)B0, (const struct compat_sigaction __user *)compat_uptr(B1),
				  (struct compat_sigaction __user *)compat_uptr(B2), (u32)B3);
}

extern "C" long __ia32_compat_sys_rt_sigprocmask(const struct pt_regs *regs)
{
	return sys_rt_sigprocmask_common((int)B0, compat_uptr(B1), compat_uptr(B2), (u32)B3);
}

extern "C" long __ia32_compat_sys_rt_sigpending(const struct pt_regs *regs)
{
	return sys_rt_sigpending_common(compat_uptr(B0), (u32)B1);
}

extern "C" long __ia32_compat_sys_rt_sigtimedwait_time32(const struct pt_regs *regs)
{
	return sys_rt_sigtimedwait_common(compat_uptr(B0), compat_uptr(B1), B2 ? compat_uptr(B2) : nullptr, (u32)B3,
					  32, true);
}

extern "C" long __ia32_compat_sys_rt_sigtimedwait_time64(const struct pt_regs *regs)
{
	return sys_rt_sigtimedwait_common(compat_uptr(B0), compat_uptr(B1), B2 ? compat_uptr(B2) : nullptr, (u32)B3,
					  6432, true);
}

extern "C" long __ia32_compat_sys_rt_sigqueueinfo(const struct pt_regs *regs)
{
	struct kernel_siginfo info = {};
	int ret = __copy_siginfo_from_user32((int)B1, &info, (const struct compat_siginfo __user *)compat_uptr(B2));
	if (unlikely(ret))
		return ret;
	return do_rt_sigqueueinfo((pid_t)B0, (int)B1, &info);
}

extern "C" long __ia32_compat_sys_rt_sigsuspend(const struct pt_regs *regs)
{
	return sys_rt_sigsuspend_common(compat_uptr(B0), (u32)B1);
}

extern "C" long __ia32_compat_sys_sigaltstack(const struct pt_regs *regs)
{
	return do_compat_sigaltstack((const compat_stack_t __user *)compat_uptr(B0),
				     (compat_stack_t __user *)compat_uptr(B1));
}

extern "C" long __ia32_sys_tkill(const struct pt_regs *regs)
{
	return sys_tkill_common((pid_t)B0, (int)B1);
}

extern "C" long __ia32_sys_tgkill(const struct pt_regs *regs)
{
	return sys_tgkill_common((pid_t)B0, (pid_t)B1, (int)B2);
}

extern "C" long __ia32_compat_sys_rt_tgsigqueueinfo(const struct pt_regs *regs)
{
	struct kernel_siginfo info = {};
	int ret = __copy_siginfo_from_user32((int)B2, &info, (const struct compat_siginfo __user *)compat_uptr(B3));
	if (unlikely(ret))
		return ret;
	return do_rt_tgsigqueueinfo((pid_t)B0, (pid_t)B1, (int)B2, &info);
}

extern "C" long __ia32_sys_pidfd_send_signal(const struct pt_regs *regs)
{
	return sys_pidfd_send_signal_common((int)B0, (int)B1, compat_uptr(B2), (unsigned int)B3);
}
