// Tasks: the schedulable entities. The structure grows with the task and
// scheduler subsystems; so far it holds what the boot processor's initial
// task and the diagnostic reports need.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#define TASK_COMM_LEN 16

typedef int pid_t;

struct task_struct {
	void *stack;		   // the base of the task's kernel stack
	pid_t pid;		   // global process number
	char comm[TASK_COMM_LEN];  // command name, NUL-terminated
};

struct pt_regs;

__BEGIN_DECLS
// Task services of the task and scheduler subsystems, used by code that
// inspects other tasks.
// Pins the task's kernel stack; null when it is already gone.
void *try_get_task_stack(struct task_struct *tsk);
void put_task_stack(struct task_struct *tsk);
// The user register frame at the top of the task's kernel stack.
struct pt_regs *task_pt_regs(struct task_struct *tsk);
// The task's scheduling state (0 running).
unsigned int task_state(const struct task_struct *tsk);
// Waits until tsk is off its processor in match_state; returns its
// context-switch count (never 0), or 0 when it left that state.
unsigned long wait_task_inactive(struct task_struct *tsk, unsigned int match_state);
// Whether tsk is inside a 32-bit compatibility system call.
bool task_in_compat_syscall(struct task_struct *tsk);
// The boot processor's initial task, which becomes its idle task.
extern struct task_struct init_task;
extern char init_thread_union[];
struct task_struct *get_current(void);
// Sleeps in I/O wait for at most timeout ticks; returns the ticks left.
long io_schedule_timeout(long timeout);
__END_DECLS

#define current get_current()
#define THREAD_SIZE (16 * 1024)

static inline pid_t task_pid_nr(const struct task_struct *tsk)
{
	return tsk->pid;
}
