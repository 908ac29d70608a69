// UTS namespaces: creation, entry and release. uts_sem guards the strings
// of every namespace: shared for reads, exclusive for writes.
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/nsproxy.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>
#include <orvek/utsname.h>

extern "C" {

DECLARE_RWSEM(uts_sem);

static struct kmem_cache *uts_ns_cache; // written once by uts_ns_init

struct new_utsname *utsname(void)
{
	return &current->nsproxy->uts_ns->name;
}

static struct ucounts *inc_uts_namespaces(struct user_namespace *ns)
{
	return inc_ucount(ns, current_euid(), UCOUNT_UTS_NAMESPACES);
}

static void dec_uts_namespaces(struct ucounts *ucounts)
{
	dec_ucount(ucounts, UCOUNT_UTS_NAMESPACES);
}

static struct uts_namespace *clone_uts_ns(struct user_namespace *user_ns, struct uts_namespace *old_ns)
{
	struct uts_namespace *ns;
	struct ucounts *ucounts;
	int err;

	ucounts = inc_uts_namespaces(user_ns);
	if (!ucounts)
		return (struct uts_namespace *)ERR_PTR(-ENOSPC);

	err = -ENOMEM;
	ns = (struct uts_namespace *)kmem_cache_alloc(uts_ns_cache, GFP_KERNEL | __GFP_ZERO);
	if (!ns)
		goto fail_dec;

	refcount_set(&ns->ns.count, 1);
	err = ns_alloc_inum(&ns->ns);
	if (err)
		goto fail_free;

	ns->ucounts = ucounts;
	ns->ns.ops = &utsns_operations;

	down_read(&uts_sem);
	memcpy(&ns->name, &old_ns->name, sizeof(ns->name));
	ns->user_ns = get_user_ns(user_ns);
	up_read(&uts_sem);
	return ns;

fail_free:
	kmem_cache_free(uts_ns_cache, ns);
fail_dec:
	dec_uts_namespaces(ucounts);
	return (struct uts_namespace *)ERR_PTR(err);
}

struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns)
{
	struct uts_namespace *new_ns;

	BUG_ON(!old_ns);
	get_uts_ns(old_ns);
	if (!(flags & CLONE_NEWUTS))
		return old_ns;

	new_ns = clone_uts_ns(user_ns, old_ns);
	put_uts_ns(old_ns);
	return new_ns;
}

void free_uts_ns(struct uts_namespace *ns)
{
	// The initial namespace holds a count that is never dropped.
	BUG_ON(ns == &init_uts_ns);
	dec_uts_namespaces(ns->ucounts);
	put_user_ns(ns->user_ns);
	ns_free_inum(&ns->ns);
	kmem_cache_free(uts_ns_cache, ns);
}

static struct uts_namespace *to_uts_ns(struct ns_common *ns)
{
	return container_of(ns, struct uts_namespace, ns);
}

static struct ns_common *utsns_get(struct task_struct *task)
{
	struct uts_namespace *ns = nullptr;

	task_lock(task);
	if (task->nsproxy) {
		ns = task->nsproxy->uts_ns;
		get_uts_ns(ns);
	}
	task_unlock(task);
	return ns ? &ns->ns : nullptr;
}

static void utsns_put(struct ns_common *ns)
{
	put_uts_ns(to_uts_ns(ns));
}

static int utsns_install(struct nsset *nsset, struct ns_common *new_ns)
{
	struct nsproxy *nsproxy = nsset->nsproxy;
	struct uts_namespace *ns = to_uts_ns(new_ns);

	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(nsset->cred->user_ns, CAP_SYS_ADMIN))
		return -EPERM;

	get_uts_ns(ns);
	put_uts_ns(nsproxy->uts_ns);
	nsproxy->uts_ns = ns;
	return 0;
}

static struct user_namespace *utsns_owner(struct ns_common *ns)
{
	return to_uts_ns(ns)->user_ns;
}

const struct proc_ns_operations utsns_operations = {
	.name = "uts",
	.real_ns_name = nullptr,
	.type = CLONE_NEWUTS,
	.get = utsns_get,
	.put = utsns_put,
	.install = utsns_install,
	.owner = utsns_owner,
	.get_parent = nullptr,
};

void __init uts_ns_init(void)
{
	uts_ns_cache = kmem_cache_create("uts_namespace", sizeof(struct uts_namespace), 0, SLAB_PANIC | SLAB_ACCOUNT,
					 nullptr);
}

} // extern "C"
