// Futexes: user words tasks sleep on, priority-inheritance futex locks,
// robust lists and their cleanup when a task exits or execs.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ktime.h>
#include <orvek/types.h>
#include <uapi/orvek/futex.h>

struct task_struct;

// task_struct.futex_state: PI lockers attach only to an OK owner.
#define FUTEX_STATE_OK 0
#define FUTEX_STATE_EXITING 1
#define FUTEX_STATE_DEAD 2

__BEGIN_DECLS
// The futex system call after decoding: op as user space gave it, timeout
// already absolute (or null), val2 the second count of the commands that
// take one.
long do_futex(u32 __user *uaddr, int op, u32 val, ktime_t *timeout, u32 __user *uaddr2, u32 val2, u32 val3);

// Fork: a new task starts with no robust list, no PI state and no cache.
void futex_init_task(struct task_struct *tsk);
// The exiting task's robust lists and PI states are released; PI lockers
// then see it dead.
void futex_exit_release(struct task_struct *tsk);
// The same at exec; the task lives on in the OK state.
void futex_exec_release(struct task_struct *tsk);
// An oops during exit: drop the exit mutex the failed cleanup held.
void futex_exit_recursive(struct task_struct *tsk);
// The robust-list head of the task with thread ID pid (0: the caller),
// or an error pointer.
void __user *futex_get_robust_list_common(int pid, bool compat);
__END_DECLS
