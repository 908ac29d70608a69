// The header every namespace embeds, and the operations through which
// namespace files act on a namespace of any kind.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/refcount.h>
#include <orvek/types.h>

struct proc_ns_operations;
struct task_struct;
struct nsset;
struct user_namespace;

struct ns_common {
	atomic_long_t stashed; // the namespace file's cached dentry
	const struct proc_ns_operations *ops;
	unsigned int inum;     // identity in user space: the proc inode number
	refcount_t count;
};

struct proc_ns_operations {
	const char *name;
	const char *real_ns_name;
	int type; // the CLONE_NEW* flag of the kind
	struct ns_common *(*get)(struct task_struct *task);
	void (*put)(struct ns_common *ns);
	int (*install)(struct nsset *nsset, struct ns_common *ns);
	struct user_namespace *(*owner)(struct ns_common *ns);
	struct ns_common *(*get_parent)(struct ns_common *ns);
};

// Proc inode numbers of the initial namespaces.
#define PROC_IPC_INIT_INO 0xEFFFFFFFU
#define PROC_UTS_INIT_INO 0xEFFFFFFEU
#define PROC_USER_INIT_INO 0xEFFFFFFDU
#define PROC_PID_INIT_INO 0xEFFFFFFCU
#define PROC_CGROUP_INIT_INO 0xEFFFFFFBU
#define PROC_TIME_INIT_INO 0xEFFFFFFAU

__BEGIN_DECLS
int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);
__END_DECLS

static inline int ns_alloc_inum(struct ns_common *ns)
{
	atomic_long_set(&ns->stashed, 0);
	return proc_alloc_inum(&ns->inum);
}

#define ns_free_inum(ns) proc_free_inum((ns)->inum)
