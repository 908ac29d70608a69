// Entry points that the signal service calls in services not built yet.
// Each is empty, or gives its service's "nothing there" answer, until that
// service is built and its own code replaces it.
#include <orvek/audit.h>
#include <orvek/security.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/signal.h>
#include <uapi/orvek/resource.h>
#include <orvek/trace/events/signal.h>
#include <orvek/rseq.h>

extern "C" {

// Audit: no task is audited yet.
int audit_signal_info(int sig, struct task_struct *t)
{
	(void)sig;
	(void)t;
	return 0;
}

// Security-module framework: commoncap, the only module, has no kill hook.
int security_task_kill(struct task_struct *p, struct kernel_siginfo *info, int sig, const struct cred *cred)
{
	(void)p;
	(void)info;
	(void)sig;
	(void)cred;
	return 0;
}



// Tracing core: the signal events.
void trace_signal_generate(int sig, struct kernel_siginfo *info, struct task_struct *task, int group, int result)
{
	(void)sig;
	(void)info;
	(void)task;
	(void)group;
	(void)result;
}

// Tracing core: the signal events.
void trace_signal_deliver(int sig, struct kernel_siginfo *info, struct k_sigaction *ka)
{
	(void)sig;
	(void)info;
	(void)ka;
}

} // extern "C"
