// Entry points the task service calls in services not built yet. Each is
// empty, or does the least its caller needs, until its service replaces it.
#include <orvek/panic.h>
#include <orvek/sched.h>
#include <orvek/sched/mm.h>
#include <orvek/sched/signal.h>
#include <orvek/sched/task.h>
#include <orvek/wait.h>

extern "C" {
// x86 entry: per-task architecture state released at exit.
void exit_thread(struct task_struct *tsk)
{
	(void)tsk;
}
// Signals: temporary parent notification until signal delivery exists.
// It makes the reap decision (a parent that ignores SIGCHLD or asked for
// no zombies reaps at once) and wakes the parent's waiters; sending the
// signal itself comes with the signal service, which replaces this.
bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct sighand_struct *psig = tsk->parent->sighand;
	bool autoreap = false;

	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].sa_handler == SIG_IGN || (psig->action[SIGCHLD - 1].sa_flags & SA_NOCLDWAIT)))
		autoreap = true;
	__wake_up_parent(tsk, tsk->parent);
	return autoreap;
}
}
