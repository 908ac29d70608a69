// Process identifiers: a struct pid carries one number per PID-namespace
// level and lists the tasks that use it as thread, thread-group,
// process-group or session ID.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/refcount.h>
#include <orvek/rcupdate.h>
#include <orvek/spinlock.h>
#include <orvek/types.h>
#include <orvek/wait.h>

typedef int pid_t;
struct task_struct;
struct pid_namespace;

enum pid_type {
	PIDTYPE_PID,
	PIDTYPE_TGID,
	PIDTYPE_PGID,
	PIDTYPE_SID,
	PIDTYPE_MAX,
};

struct upid {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t count;
	unsigned int level;
	spinlock_t lock;			   // guards inodes
	struct hlist_head tasks[PIDTYPE_MAX];	   // changed under tasklist_lock (write); RCU readers
	struct hlist_head inodes;
	wait_queue_head_t wait_pidfd;
	struct rcu_head rcu;
	struct upid numbers[1];			   // level + 1 entries
};

// After the first wrap-around numbers restart here.
#define RESERVED_PIDS 300
#define PID_MAX_DEFAULT 0x8000
#define PID_MAX_LIMIT (4 * 1024 * 1024)
#define PIDS_PER_CPU_DEFAULT 1024
#define PIDS_PER_CPU_MIN 8

__BEGIN_DECLS
extern struct pid init_struct_pid;
extern int pid_max;
extern int pid_max_min;
extern int pid_max_max;

void pid_idr_init(void);
struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size);
void free_pid(struct pid *pid);
void put_pid(struct pid *pid);
static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}
void disable_pid_allocation(struct pid_namespace *ns);

// Task links; called with tasklist_lock held for writing.
void attach_pid(struct task_struct *task, enum pid_type type);
void detach_pid(struct task_struct *task, enum pid_type type);
void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid);
void exchange_tids(struct task_struct *left, struct task_struct *right);
void transfer_pid(struct task_struct *old, struct task_struct *nw, enum pid_type type);

// Lookups: under RCU or tasklist_lock unless they take a reference.
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
struct pid *find_vpid(int nr);
struct pid *find_get_pid(int nr);
struct pid *find_ge_pid(int nr, struct pid_namespace *ns);
struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns);
struct task_struct *find_task_by_vpid(pid_t vnr);
struct task_struct *find_get_task_by_vpid(pid_t nr);

pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
pid_t pid_vnr(struct pid *pid);
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
__END_DECLS

// The global number: the number in the initial namespace.
static inline pid_t pid_nr(struct pid *pid)
{
	return pid ? pid->numbers[0].nr : 0;
}
