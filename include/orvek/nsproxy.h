// Namespace sets: the shared, reference-counted record through which a
// task reaches its namespaces of every kind but the user namespace.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/types.h>

struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net;
struct time_namespace;
struct cgroup_namespace;
struct task_struct;
struct cred;
struct fs_struct;
struct user_namespace;

// Clone flags of the namespace kinds (shared with clone and unshare).
#ifndef CLONE_NEWTIME
#define CLONE_NEWTIME 0x00000080
#endif
#ifndef CLONE_THREAD
#define CLONE_THREAD 0x00010000
#endif
#ifndef CLONE_NEWNS
#define CLONE_NEWNS 0x00020000
#endif
#ifndef CLONE_SYSVSEM
#define CLONE_SYSVSEM 0x00040000
#endif
#ifndef CLONE_NEWCGROUP
#define CLONE_NEWCGROUP 0x02000000
#endif
#ifndef CLONE_NEWUTS
#define CLONE_NEWUTS 0x04000000
#endif
#ifndef CLONE_NEWIPC
#define CLONE_NEWIPC 0x08000000
#endif
#ifndef CLONE_NEWUSER
#define CLONE_NEWUSER 0x10000000
#endif
#ifndef CLONE_NEWPID
#define CLONE_NEWPID 0x20000000
#endif
#ifndef CLONE_NEWNET
#define CLONE_NEWNET 0x40000000
#endif

// The kinds that live in the proxy (all but the user namespace).
#define CLONE_NS_PROXY_FLAGS \
	(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP | CLONE_NEWTIME)
static_assert(CLONE_NS_PROXY_FLAGS == 0x6e020080, "namespace kinds of the proxy");

// Never changed once installed in a task, except for count; each pointer
// holds a reference on its namespace.
struct nsproxy {
	atomic_t count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_namespace *mnt_ns;
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	struct time_namespace *time_ns;
	struct time_namespace *time_ns_for_children;
	struct cgroup_namespace *cgroup_ns;
};

// A setns being assembled: nothing of the caller changes until every
// requested kind has validated.
struct nsset {
	unsigned int flags;
	struct nsproxy *nsproxy;
	struct fs_struct *fs;
	const struct cred *cred;
};

__BEGIN_DECLS
extern struct nsproxy init_nsproxy;

[[nodiscard]] int copy_namespaces(unsigned long flags, struct task_struct *tsk);
int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp, struct cred *new_cred,
			       struct fs_struct *new_fs);
struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk, struct user_namespace *user_ns,
				      struct fs_struct *new_fs);
void switch_task_namespaces(struct task_struct *p, struct nsproxy *new_ns);
void exit_task_namespaces(struct task_struct *p);
void free_nsproxy(struct nsproxy *ns);
void put_nsset(struct nsset *nsset);
void nsproxy_cache_init(void);
__END_DECLS

static inline void put_nsproxy(struct nsproxy *ns)
{
	if (atomic_dec_and_test(&ns->count))
		free_nsproxy(ns);
}

static inline void get_nsproxy(struct nsproxy *ns)
{
	atomic_inc(&ns->count);
}
