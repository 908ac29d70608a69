// The fixture task's thread group: kept apart from the C library's
// headers, whose signal types clash with the kernel's.
#include <orvek/resource.h>

namespace credtest {
void reset_group(struct task_struct *t);
} // namespace credtest

namespace {
thread_local struct signal_struct fx_signal;
} // namespace

void credtest::reset_group(struct task_struct *t)
{
	for (struct rlimit &r : fx_signal.rlim)
		r = {RLIM_INFINITY, RLIM_INFINITY};
	t->signal = &fx_signal;
	t->group_leader = t;
	t->flags = 0;
}

extern "C" unsigned long task_rlimit(const struct task_struct *tsk, unsigned int limit)
{
	return tsk->signal->rlim[limit].rlim_cur;
}
