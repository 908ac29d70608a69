// Entry points of the program loading service, empty until it is built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <orvek/errno.h>
#include <orvek/binfmts.h>
#include <orvek/sched.h>
#include <orvek/string.h>

// Empty until the program loading service is built.
extern "C" int kernel_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	return -ENOSYS;
}

// A task's command name, as kernel threads rename themselves (workers on
// changing role) and as exec will name a program's task.
extern "C" void set_task_comm(struct task_struct *tsk, const char *from)
{
	task_lock(tsk);
	strscpy_pad(tsk->comm, from, sizeof(tsk->comm));
	task_unlock(tsk);
}
