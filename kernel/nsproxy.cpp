// Namespace sets: built at fork and unshare, installed and dropped. A
// proxy is never changed once installed, except for its count; a task's
// nsproxy pointer is written under its task lock, and the old proxy is
// dropped after unlocking because releasing namespaces may sleep.
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/nsproxy.h>
#include <orvek/pid_namespace.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/user_namespace.h>
#include <orvek/utsname.h>

extern "C" {

// The mount namespace is filled in when the root file system is mounted;
// the IPC, network, time and cgroup namespaces join with their services.
constinit struct nsproxy init_nsproxy = {
	.count = ATOMIC_INIT(1),
	.uts_ns = &init_uts_ns,
	.ipc_ns = nullptr,
	.mnt_ns = nullptr,
	.pid_ns_for_children = &init_pid_ns,
	.net_ns = nullptr,
	.time_ns = nullptr,
	.time_ns_for_children = nullptr,
	.cgroup_ns = nullptr,
};

static struct kmem_cache *nsproxy_cachep; // written once by nsproxy_cache_init

static struct nsproxy *create_nsproxy(void)
{
	struct nsproxy *nsproxy = (struct nsproxy *)kmem_cache_alloc(nsproxy_cachep, GFP_KERNEL | __GFP_ZERO);
	if (nsproxy)
		atomic_set(&nsproxy->count, 1);
	return nsproxy;
}

// Namespace kinds whose services are not built yet: a request to create
// one is refused rather than ignored. Their pointers are carried over as
// they are (no reference counting exists for them yet).
#define CLONE_NS_UNBUILT (CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWCGROUP | CLONE_NEWTIME)

struct nsproxy *create_new_namespaces(unsigned long flags, struct task_struct *tsk, struct user_namespace *user_ns,
				      struct fs_struct *new_fs)
{
	struct nsproxy *new_nsp;
	const struct nsproxy *old = tsk->nsproxy;
	int err;
	(void)new_fs;

	if (flags & CLONE_NS_UNBUILT)
		return (struct nsproxy *)ERR_PTR(-EINVAL);

	new_nsp = create_nsproxy();
	if (!new_nsp)
		return (struct nsproxy *)ERR_PTR(-ENOMEM);

	new_nsp->mnt_ns = old->mnt_ns;
	new_nsp->uts_ns = copy_utsname(flags, user_ns, old->uts_ns);
	if (IS_ERR(new_nsp->uts_ns)) {
		err = PTR_ERR(new_nsp->uts_ns);
		goto out_uts;
	}
	new_nsp->ipc_ns = old->ipc_ns;
	new_nsp->pid_ns_for_children = copy_pid_ns(flags, user_ns, old->pid_ns_for_children);
	if (IS_ERR(new_nsp->pid_ns_for_children)) {
		err = PTR_ERR(new_nsp->pid_ns_for_children);
		goto out_pid;
	}
	new_nsp->cgroup_ns = old->cgroup_ns;
	new_nsp->net_ns = old->net_ns;
	new_nsp->time_ns_for_children = old->time_ns_for_children;
	new_nsp->time_ns = old->time_ns;
	return new_nsp;

out_pid:
	put_uts_ns(new_nsp->uts_ns);
out_uts:
	kmem_cache_free(nsproxy_cachep, new_nsp);
	return (struct nsproxy *)ERR_PTR(err);
}

int copy_namespaces(unsigned long flags, struct task_struct *tsk)
{
	struct nsproxy *old_ns = tsk->nsproxy;
	struct user_namespace *user_ns;
	struct nsproxy *new_ns;

	if (!(flags & CLONE_NS_PROXY_FLAGS) && old_ns->time_ns_for_children == old_ns->time_ns) {
		get_nsproxy(old_ns);
		return 0;
	}

	rcu_read_lock();
	user_ns = __task_cred(tsk)->user_ns;
	rcu_read_unlock();

	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	// A task in a new IPC namespace cannot share the old one's semaphore
	// undo list.
	if ((flags & (CLONE_NEWIPC | CLONE_SYSVSEM)) == (CLONE_NEWIPC | CLONE_SYSVSEM))
		return -EINVAL;

	new_ns = create_new_namespaces(flags, tsk, user_ns, nullptr);
	if (IS_ERR(new_ns))
		return PTR_ERR(new_ns);
	// The time namespace's fork step (timens_on_fork) joins with time
	// namespaces. The child does not run yet: no lock needed.
	tsk->nsproxy = new_ns;
	return 0;
}

int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp, struct cred *new_cred,
			       struct fs_struct *new_fs)
{
	struct user_namespace *user_ns;

	if (!(unshare_flags & CLONE_NS_PROXY_FLAGS))
		return 0;

	user_ns = new_cred ? new_cred->user_ns : current_user_ns();
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;

	*new_nsp = create_new_namespaces(unshare_flags, current, user_ns, new_fs);
	if (IS_ERR(*new_nsp)) {
		const int err = PTR_ERR(*new_nsp);
		*new_nsp = nullptr;
		return err;
	}
	return 0;
}

void free_nsproxy(struct nsproxy *ns)
{
	if (ns->uts_ns)
		put_uts_ns(ns->uts_ns);
	if (ns->pid_ns_for_children)
		put_pid_ns(ns->pid_ns_for_children);
	kmem_cache_free(nsproxy_cachep, ns);
}

void switch_task_namespaces(struct task_struct *p, struct nsproxy *new_ns)
{
	struct nsproxy *ns;

	task_lock(p);
	ns = p->nsproxy;
	p->nsproxy = new_ns;
	task_unlock(p);

	if (ns)
		put_nsproxy(ns);
}

void exit_task_namespaces(struct task_struct *p)
{
	switch_task_namespaces(p, nullptr);
}

void put_nsset(struct nsset *nsset)
{
	if ((nsset->flags & CLONE_NEWUSER) && nsset->cred)
		put_cred(nsset->cred);
	if (nsset->nsproxy)
		free_nsproxy(nsset->nsproxy);
}

void __init nsproxy_cache_init(void)
{
	nsproxy_cachep = kmem_cache_create("nsproxy", sizeof(struct nsproxy), 0, SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

} // extern "C"
