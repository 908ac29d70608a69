// Entry points the process calls (kernel/sys.cpp) reach in services not
// built yet. Each is empty, or gives its service's "nothing there" answer,
// until that service's own code replaces it.
#include <orvek/cn_proc.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/mm.h>
#include <orvek/nospec.h>
#include <orvek/perf_event.h>
#include <orvek/posix-timers.h>
#include <orvek/resource.h>
#include <orvek/sched.h>
#include <orvek/sched/coredump.h>
#include <orvek/seccomp.h>
#include <orvek/security.h>
#include <orvek/swap.h>
#include <orvek/tty.h>
#include <arch/prctl.h>
#include <uapi/orvek/sysinfo.h>

extern "C" {

// Autogroups: a new session keeps its creator's scheduling group.
void sched_autogroup_create_attach(struct task_struct *p)
{
	(void)p;
}

// Process-event connector: no listener exists.
void proc_sid_connector(struct task_struct *task)
{
	(void)task;
}

// Process-event connector: no listener exists.
void proc_comm_connector(struct task_struct *task)
{
	(void)task;
}

// Swap: no swap area exists.
void si_swapinfo(struct sysinfo *val)
{
	val->totalswap = 0;
	val->freeswap = 0;
}

// Seccomp: no filter mode exists.
long prctl_get_seccomp(void)
{
	return -EINVAL;
}

// Seccomp: no filter mode exists.
long prctl_set_seccomp(unsigned long seccomp_mode, void __user *filter)
{
	(void)seccomp_mode;
	(void)filter;
	return -EINVAL;
}

// Time-stamp-counter control (x86 process code): not switchable yet.
int get_tsc_mode(unsigned long adr)
{
	(void)adr;
	return -EINVAL;
}

// Time-stamp-counter control (x86 process code): not switchable yet.
int set_tsc_mode(unsigned int val)
{
	(void)val;
	return -EINVAL;
}

// Speculation controls (x86 processor support): none is switchable yet.
int arch_prctl_spec_ctrl_get(struct task_struct *task, unsigned long which)
{
	(void)task;
	(void)which;
	return -EINVAL;
}

// Speculation controls (x86 processor support): none is switchable yet.
int arch_prctl_spec_ctrl_set(struct task_struct *task, unsigned long which, unsigned long ctrl)
{
	(void)task;
	(void)which;
	(void)ctrl;
	return -EINVAL;
}

// Performance events: the task owns no counter.
int perf_event_task_disable(void)
{
	return 0;
}

// Performance events: the task owns no counter.
int perf_event_task_enable(void)
{
	return 0;
}

// Security modules: no module checks process-group changes yet.
int security_task_setpgid(struct task_struct *p, int pgid)
{
	(void)p;
	(void)pgid;
	return 0;
}

// Security modules: no module checks process-group reads yet.
int security_task_getpgid(struct task_struct *p)
{
	(void)p;
	return 0;
}

// Security modules: no module checks session reads yet.
int security_task_getsid(struct task_struct *p)
{
	(void)p;
	return 0;
}

// Security modules: no module checks limits of other processes yet.
int security_task_prlimit(const struct cred *cred, const struct cred *tcred, unsigned int flags)
{
	(void)cred;
	(void)tcred;
	(void)flags;
	return 0;
}

// Security modules: no module checks new limits yet.
int security_task_setrlimit(struct task_struct *p, unsigned int resource, struct rlimit *new_rlim)
{
	(void)p;
	(void)resource;
	(void)new_rlim;
	return 0;
}

// Security modules: no module claims a prctl option yet (the capability
// options join with the capability module's prctl hook).
int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	(void)option;
	(void)arg2;
	(void)arg3;
	(void)arg4;
	(void)arg5;
	return -ENOSYS;
}

// Security modules: the lowest address a mapping may have (one page).
unsigned long mmap_min_addr = 4096;

} // extern "C"
