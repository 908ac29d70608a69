// Entry points the task service calls in services not built yet, and its
// own entry points until kernel/kthread.cpp replaces them.
#include <orvek/errno.h>
#include <orvek/kthread.h>

extern "C" {
// Kernel threads: parking; replaced by kernel/kthread.cpp.
int kthread_park(struct task_struct *k)
{
	(void)k;
	return 0;
}
// Kernel threads: parking; replaced by kernel/kthread.cpp.
void kthread_unpark(struct task_struct *k)
{
	(void)k;
}
}
