// PID namespaces: each numbers the processes created in it and below it.
// The pid numbers themselves (allocation, lookup) belong to the pid code.
#pragma once

#include <orvek/compiler.h>
#include <orvek/idr.h>
#include <orvek/ns_common.h>
#include <orvek/rcupdate.h>
#include <orvek/types.h>

#ifndef MAX_PID_NS_LEVEL
#define MAX_PID_NS_LEVEL 32
#endif
// pid_allocated: new pids may be allocated while this flag is set.
#define PIDNS_ADDING (1U << 31)

struct kmem_cache;
struct fs_pin;
struct task_struct;
struct user_namespace;
struct ucounts;

struct pid_namespace {
	struct idr idr;
	struct rcu_head rcu;
	unsigned int pid_allocated;
	struct task_struct *child_reaper;
	struct kmem_cache *pid_cachep;
	unsigned int level;
	struct pid_namespace *parent; // with a reference
	struct fs_pin *bacct;
	struct user_namespace *user_ns; // with a reference
	struct ucounts *ucounts;
	int reboot;
	struct ns_common ns;
};

__BEGIN_DECLS
// Never reference-counted: taking or dropping a reference does nothing.
extern struct pid_namespace init_pid_ns;
extern const struct proc_ns_operations pidns_operations;
extern const struct proc_ns_operations pidns_for_children_operations;

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns);
void put_pid_ns(struct pid_namespace *ns);
void zap_pid_ns_processes(struct pid_namespace *pid_ns);
int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd);
int pid_namespaces_init(void);
// The PID namespace of the task's own pid; the pid code provides it.
struct pid_namespace *task_active_pid_ns(struct task_struct *tsk);
__END_DECLS

static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		refcount_inc(&ns->ns.count);
	return ns;
}
