// Restartable sequences: registration, and the refresh run before a
// thread returns to user mode after it was preempted, migrated or
// signalled: the CPU number is stored in its area and a critical section
// it was interrupted in is aborted at the section's abort address.
//
// Only the task itself touches its area. rseq_event_mask is set by the
// scheduler and signal delivery with atomic bit operations and read and
// cleared by the task with preemption disabled, so no event is lost.
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <orvek/bitops.h>
#include <orvek/errno.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/ratelimit.h>
#include <orvek/rseq.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/smp.h>
#include <orvek/trace/rseq.h>
#include <orvek/uaccess.h>
#include <arch/uaccess.h>
#include <uapi/orvek/sched.h>

#define RSEQ_CS_NO_RESTART_FLAGS                                                              \
	(RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT | RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL |              \
	 RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE)

// personality() bit that caps a 32-bit task at 3 GiB.
#define RSEQ_ADDR_LIMIT_3GB 0x08000000u

static DEFINE_RATELIMIT_STATE(rseq_sig_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

static u64 rseq_user_limit(struct task_struct *t)
{
	if (t->thread_info.flags & (1UL << TIF_ADDR_32BIT))
		return (t->personality & RSEQ_ADDR_LIMIT_3GB) ? 0xc0000000ULL : 0xffffe000ULL;
	return RSEQ_USER_LIMIT_64;
}

extern "C" {

bool rseq_warn_flags(const char *str, u32 flags)
{
	static bool warned_deprecated, warned_unknown;
	u32 test;

	if (!flags)
		return false;
	test = flags & RSEQ_CS_NO_RESTART_FLAGS;
	if (test && !warned_deprecated) {
		warned_deprecated = true;
		pr_warn("Deprecated flags (%u) in %s ABI structure", test, str);
	}
	test = flags & ~(u32)RSEQ_CS_NO_RESTART_FLAGS;
	if (test && !warned_unknown) {
		warned_unknown = true;
		pr_warn("Unknown flags (%u) in %s ABI structure", test, str);
	}
	return true;
}

void rseq_set_event(struct task_struct *t, int bit)
{
	set_bit((unsigned long)bit, &t->rseq_event_mask);
	if (READ_ONCE(t->rseq))
		set_bit(TIF_RESUME_NOTIFY, &t->thread_info.flags);
}

void rseq_fork(struct task_struct *t, unsigned long clone_flags)
{
	if (clone_flags & CLONE_VM) {
		t->rseq = nullptr;
		t->rseq_sig = 0;
		t->rseq_event_mask = 0;
	} else {
		t->rseq = current->rseq;
		t->rseq_sig = current->rseq_sig;
		t->rseq_event_mask = current->rseq_event_mask;
	}
}

void rseq_execve(struct task_struct *t)
{
	t->rseq = nullptr;
	t->rseq_sig = 0;
	t->rseq_event_mask = 0;
}

} // extern "C"

// Reads the area's current descriptor; an all-zero one when there is none.
static int rseq_get_rseq_cs(struct task_struct *t, struct rseq_cs *cs)
{
	u64 limit = rseq_user_limit(t);
	u64 ptr;
	u32 sig;

	if (get_user(ptr, &t->rseq->rseq_cs))
		return -EFAULT;
	if (!ptr) {
		*cs = {};
		return 0;
	}
	if (ptr >= limit)
		return -EINVAL;
	if (copy_from_user(cs, (const void __user *)ptr, sizeof(*cs)))
		return -EFAULT;
	if (rseq_check_cs(cs, limit))
		return -EINVAL;

	u32 __user *usig = (u32 __user *)(unsigned long)(cs->abort_ip - sizeof(u32));
	if (get_user(sig, usig))
		return -EFAULT;
	if (sig != t->rseq_sig) {
		if (__ratelimit(&rseq_sig_rs))
			pr_warn("Possible attack attempt. Unexpected rseq signature 0x%x, expecting 0x%x (pid=%d, addr=%p).\n",
				sig, t->rseq_sig, t->pid, (void *)usig);
		return -EINVAL;
	}
	return 0;
}

static int clear_rseq_cs(struct rseq __user *rseq)
{
	return put_user((u64)0, &rseq->rseq_cs) ? -EFAULT : 0;
}

// Whether the section must be restarted: 1 yes, 0 no, or an error.
static int rseq_need_restart(struct task_struct *t, u32 cs_flags)
{
	u32 flags;

	if (rseq_warn_flags("rseq_cs", cs_flags))
		return -EINVAL;
	if (get_user(flags, &t->rseq->flags))
		return -EFAULT;
	if (rseq_warn_flags("rseq", flags))
		return -EINVAL;

	preempt_disable();
	unsigned long event_mask = t->rseq_event_mask;
	t->rseq_event_mask = 0;
	preempt_enable();
	return !!event_mask;
}

static int rseq_ip_fixup(struct pt_regs *regs)
{
	struct task_struct *t = current;
	unsigned long ip = regs->ip;
	struct rseq_cs cs;
	int ret;

	ret = rseq_get_rseq_cs(t, &cs);
	if (ret)
		return ret;
	if (!rseq_ip_in_cs(&cs, ip))
		return clear_rseq_cs(t->rseq);
	ret = rseq_need_restart(t, cs.flags);
	if (ret <= 0)
		return ret;
	ret = clear_rseq_cs(t->rseq);
	if (ret)
		return ret;
	trace_rseq_ip_fixup(ip, cs.start_ip, cs.post_commit_offset, cs.abort_ip);
	regs->ip = cs.abort_ip;
	return 0;
}

static int rseq_update_cpu_id(struct task_struct *t)
{
	u32 cpu_id = raw_smp_processor_id();

	if (put_user(cpu_id, &t->rseq->cpu_id_start) || put_user(cpu_id, &t->rseq->cpu_id))
		return -EFAULT;
	trace_rseq_update((int)cpu_id);
	return 0;
}

static int rseq_reset_rseq_cpu_id(struct task_struct *t)
{
	if (put_user((u32)0, &t->rseq->cpu_id_start) ||
	    put_user((u32)RSEQ_CPU_ID_UNINITIALIZED, &t->rseq->cpu_id))
		return -EFAULT;
	return 0;
}

extern "C" {

void __rseq_handle_notify_resume(int sig, struct pt_regs *regs)
{
	struct task_struct *t = current;

	if (unlikely(t->flags & PF_EXITING))
		return;
	if (regs && rseq_ip_fixup(regs) < 0)
		goto error;
	if (unlikely(rseq_update_cpu_id(t)))
		goto error;
	return;
error:
	force_sigsegv(sig);
}

void rseq_handle_notify_resume(struct pt_regs *regs)
{
	if (current->rseq)
		__rseq_handle_notify_resume(0, regs);
}

void rseq_signal_deliver(int sig, struct pt_regs *regs)
{
	set_bit(RSEQ_EVENT_SIGNAL_BIT, &current->rseq_event_mask);
	if (current->rseq)
		__rseq_handle_notify_resume(sig, regs);
}

} // extern "C"

static long do_rseq(struct rseq __user *rseq, u32 rseq_len, int flags, u32 sig)
{
	struct task_struct *t = current;
	u64 area = (u64)(unsigned long)rseq, cur = (u64)(unsigned long)t->rseq;
	int ret;

	if (flags & RSEQ_FLAG_UNREGISTER) {
		if (flags & ~RSEQ_FLAG_UNREGISTER)
			return -EINVAL;
		ret = rseq_check_unregister(cur, t->rseq_sig, area, rseq_len, sig);
		if (ret)
			return ret;
		ret = rseq_reset_rseq_cpu_id(t);
		if (ret)
			return ret;
		t->rseq = nullptr;
		t->rseq_sig = 0;
		return 0;
	}
	if (unlikely(flags))
		return -EINVAL;
	ret = rseq_check_register(cur, t->rseq_sig, area, rseq_len, sig);
	if (ret)
		return ret;

	u64 rseq_cs;
	if (get_user(rseq_cs, &rseq->rseq_cs))
		return -EFAULT;
	if (rseq_cs && clear_rseq_cs(rseq))
		return -EFAULT;
	t->rseq = rseq;
	t->rseq_sig = sig;
	// The CPU number is written before the first return to user mode.
	if (rseq)
		set_bit(TIF_RESUME_NOTIFY, &t->thread_info.flags);
	return 0;
}

extern "C" long __x64_sys_rseq(const struct pt_regs *regs)
{
	return do_rseq((struct rseq __user *)regs->di, (u32)regs->si, (int)regs->dx, (u32)regs->r10);
}

extern "C" long __ia32_sys_rseq(const struct pt_regs *regs)
{
	return do_rseq((struct rseq __user *)(regs->bx & 0xffffffffUL), (u32)regs->cx, (int)regs->dx,
		       (u32)regs->si);
}
