// Restartable sequences: the per-thread area whose critical sections are
// aborted when the thread is preempted, migrated or signalled inside one.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <uapi/orvek/errno.h>
#include <uapi/orvek/rseq.h>

struct task_struct;
struct pt_regs;
struct ksignal;

// task_struct.rseq_event_mask bits.
#define RSEQ_EVENT_PREEMPT_BIT 0
#define RSEQ_EVENT_SIGNAL_BIT 1
#define RSEQ_EVENT_MIGRATE_BIT 2

// Highest user address a 64-bit task's area and sections may reach.
#define RSEQ_USER_LIMIT_64 0x7ffffffff000ULL

// Argument checks of rseq(2) against the current registration (area 0:
// none). 0 lets a registration proceed, else the errno to return; an
// unregistration request is checked by rseq_check_unregister.
static inline int rseq_check_register(u64 cur_area, u32 cur_sig, u64 area, u32 len, u32 sig)
{
	if (cur_area) {
		if (cur_area != area || len != sizeof(struct rseq))
			return -EINVAL;
		if (cur_sig != sig)
			return -EPERM;
		return -EBUSY;
	}
	if ((area & (alignof(struct rseq) - 1)) || len != sizeof(struct rseq))
		return -EINVAL;
	// Compared as area against the limit less the size, so that an area
	// just below 2^64 cannot wrap past the check.
	if (area > RSEQ_USER_LIMIT_64 - sizeof(struct rseq))
		return -EFAULT;
	return 0;
}

static inline int rseq_check_unregister(u64 cur_area, u32 cur_sig, u64 area, u32 len, u32 sig)
{
	if (!cur_area || cur_area != area || len != sizeof(struct rseq))
		return -EINVAL;
	if (cur_sig != sig)
		return -EPERM;
	return 0;
}

// A copied descriptor's own consistency against the user limit; its
// flags are judged separately (rseq_warn_flags).
static inline int rseq_check_cs(const struct rseq_cs *cs, u64 limit)
{
	u64 end = cs->start_ip + cs->post_commit_offset;
	if (cs->start_ip >= limit || end >= limit || cs->abort_ip >= limit)
		return -EINVAL;
	if (cs->version)
		return -EINVAL;
	if (end < cs->start_ip)
		return -EINVAL;
	if (cs->abort_ip - cs->start_ip < cs->post_commit_offset)
		return -EINVAL;
	return 0;
}

static inline bool rseq_ip_in_cs(const struct rseq_cs *cs, u64 ip)
{
	return ip - cs->start_ip < cs->post_commit_offset;
}

__BEGIN_DECLS
// Refreshes the current task's area and aborts an interrupted critical
// section; sig is the signal being delivered (0 on a plain return to
// user mode), regs null when no return to user mode follows.
void __rseq_handle_notify_resume(int sig, struct pt_regs *regs);
// Signal delivery: marks the signal event and refreshes before the frame
// is built.
void rseq_signal_deliver(int sig, struct pt_regs *regs);
// The resume work of a return to user mode.
void rseq_handle_notify_resume(struct pt_regs *regs);
// Marks an event for t and asks for resume work when it has an area.
void rseq_set_event(struct task_struct *t, int bit);
// Fork: a CLONE_VM child starts unregistered, others inherit all three.
void rseq_fork(struct task_struct *t, unsigned long clone_flags);
// Exec: the new program registers its own area.
void rseq_execve(struct task_struct *t);
bool rseq_warn_flags(const char *str, u32 flags);
__END_DECLS

static inline void rseq_preempt(struct task_struct *t)
{
	rseq_set_event(t, RSEQ_EVENT_PREEMPT_BIT);
}

static inline void rseq_migrate(struct task_struct *t)
{
	rseq_set_event(t, RSEQ_EVENT_MIGRATE_BIT);
}
