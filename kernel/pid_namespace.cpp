// PID namespaces: creation at clone and unshare, release and the
// namespace-file operations. The initial namespace and the pid numbers
// themselves (allocation, lookup) belong to the pid code.
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/cred.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/mutex.h>
#include <orvek/nsproxy.h>
#include <orvek/pid_namespace.h>
#include <orvek/pid.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/sysctl.h>
#include <orvek/rwlock.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/ucount.h>
#include <orvek/user_namespace.h>

// A struct pid of a namespace at level L holds L + 1 numbers: a 96-byte
// head and one 16-byte struct upid per level.
#define PID_HEAD_SIZE 96
#define UPID_SIZE 16

extern "C" {


static DEFINE_MUTEX(pid_caches_mutex);
// Indexed by level - 1; created on first use under pid_caches_mutex, read
// without it first.
static struct kmem_cache *pid_cache[MAX_PID_NS_LEVEL];
static char pid_cache_name[MAX_PID_NS_LEVEL][8] __guarded_by(pid_caches_mutex);
static struct kmem_cache *pid_ns_cachep; // written once by pid_namespaces_init

static struct kmem_cache *create_pid_cachep(unsigned int level)
{
	struct kmem_cache **pkc = &pid_cache[level - 1];
	struct kmem_cache *kc = READ_ONCE(*pkc);
	if (kc)
		return kc;

	mutex_guard guard(&pid_caches_mutex);
	// A concurrent creator's cache is used.
	if (!*pkc) {
		snprintf(pid_cache_name[level - 1], sizeof(pid_cache_name[0]), "pid_%u", level + 1);
		kc = kmem_cache_create(pid_cache_name[level - 1], PID_HEAD_SIZE + UPID_SIZE * (level + 1), 0,
				       SLAB_HWCACHE_ALIGN | SLAB_ACCOUNT, nullptr);
		smp_store_release(pkc, kc);
	}
	return *pkc;
}

static struct ucounts *inc_pid_namespaces(struct user_namespace *ns)
{
	return inc_ucount(ns, current_euid(), UCOUNT_PID_NAMESPACES);
}

static void dec_pid_namespaces(struct ucounts *ucounts)
{
	dec_ucount(ucounts, UCOUNT_PID_NAMESPACES);
}

static struct pid_namespace *create_pid_namespace(struct user_namespace *user_ns, struct pid_namespace *parent_pid_ns)
{
	struct pid_namespace *ns;
	const unsigned int level = parent_pid_ns->level + 1;
	struct ucounts *ucounts;
	int err;

	err = -EINVAL;
	if (!in_userns(parent_pid_ns->user_ns, user_ns))
		goto out;

	err = -ENOSPC;
	if (level > MAX_PID_NS_LEVEL)
		goto out;
	ucounts = inc_pid_namespaces(user_ns);
	if (!ucounts)
		goto out;

	err = -ENOMEM;
	ns = (struct pid_namespace *)kmem_cache_alloc(pid_ns_cachep, GFP_KERNEL | __GFP_ZERO);
	if (!ns)
		goto out_dec;

	idr_init(&ns->idr);
	ns->pid_cachep = create_pid_cachep(level);
	if (!ns->pid_cachep)
		goto out_free_idr;

	err = ns_alloc_inum(&ns->ns);
	if (err)
		goto out_free_idr;
	ns->ns.ops = &pidns_operations;
	refcount_set(&ns->ns.count, 1);
	ns->level = level;
	ns->parent = get_pid_ns(parent_pid_ns);
	ns->user_ns = get_user_ns(user_ns);
	ns->ucounts = ucounts;
	ns->pid_allocated = PIDNS_ADDING;
	return ns;

out_free_idr:
	idr_destroy(&ns->idr);
	kmem_cache_free(pid_ns_cachep, ns);
out_dec:
	dec_pid_namespaces(ucounts);
out:
	return (struct pid_namespace *)ERR_PTR(err);
}

static void delayed_free_pidns(struct rcu_head *p)
{
	struct pid_namespace *ns = container_of(p, struct pid_namespace, rcu);

	dec_pid_namespaces(ns->ucounts);
	put_user_ns(ns->user_ns);
	kmem_cache_free(pid_ns_cachep, ns);
}

static void destroy_pid_namespace(struct pid_namespace *ns)
{
	ns_free_inum(&ns->ns);
	idr_destroy(&ns->idr);
	// pid lookups run under RCU.
	call_rcu(&ns->rcu, delayed_free_pidns);
}

struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns, struct pid_namespace *old_ns)
{
	if (!(flags & CLONE_NEWPID))
		return get_pid_ns(old_ns);
	// A task can only create a child of the namespace it is itself in,
	// not of the one it set for its children.
	if (task_active_pid_ns(current) != old_ns)
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	return create_pid_namespace(user_ns, old_ns);
}

void put_pid_ns(struct pid_namespace *ns)
{
	// Frees each ancestor whose count falls to 0 in the same call, without
	// recursion.
	while (ns != &init_pid_ns) {
		struct pid_namespace *parent = ns->parent;
		if (!refcount_dec_and_test(&ns->ns.count))
			break;
		destroy_pid_namespace(ns);
		ns = parent;
	}
}

static struct pid_namespace *to_pid_ns(struct ns_common *ns)
{
	return container_of(ns, struct pid_namespace, ns);
}

static struct ns_common *pidns_get(struct task_struct *task)
{
	struct pid_namespace *ns;

	rcu_read_lock();
	ns = task_active_pid_ns(task);
	if (ns)
		get_pid_ns(ns);
	rcu_read_unlock();
	return ns ? &ns->ns : nullptr;
}

static struct ns_common *pidns_for_children_get(struct task_struct *task)
{
	struct pid_namespace *ns = nullptr;

	task_lock(task);
	if (task->nsproxy) {
		ns = task->nsproxy->pid_ns_for_children;
		get_pid_ns(ns);
	}
	task_unlock(task);

	// A namespace in which no process was ever created cannot be opened.
	if (ns) {
		read_lock(&tasklist_lock);
		const bool no_reaper = !ns->child_reaper;
		read_unlock(&tasklist_lock);
		if (no_reaper) {
			put_pid_ns(ns);
			ns = nullptr;
		}
	}
	return ns ? &ns->ns : nullptr;
}

static void pidns_put(struct ns_common *ns)
{
	put_pid_ns(to_pid_ns(ns));
}

static int pidns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct nsproxy *nsproxy = nsset->nsproxy;
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *ancestor, *new_ns = to_pid_ns(ns);

	if (!ns_capable(new_ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(nsset->cred->user_ns, CAP_SYS_ADMIN))
		return -EPERM;

	// Only the active namespace or one of its descendants can be entered.
	if (new_ns->level < active->level)
		return -EINVAL;
	ancestor = new_ns;
	while (ancestor->level > active->level)
		ancestor = ancestor->parent;
	if (ancestor != active)
		return -EINVAL;

	put_pid_ns(nsproxy->pid_ns_for_children);
	nsproxy->pid_ns_for_children = get_pid_ns(new_ns);
	return 0;
}

static struct ns_common *pidns_get_parent(struct ns_common *ns)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *pid_ns, *p;

	pid_ns = p = to_pid_ns(ns)->parent;
	for (;;) {
		if (!p)
			return (struct ns_common *)ERR_PTR(-EPERM);
		if (p == active)
			break;
		p = p->parent;
	}
	return &get_pid_ns(pid_ns)->ns;
}

static struct user_namespace *pidns_owner(struct ns_common *ns)
{
	return to_pid_ns(ns)->user_ns;
}

const struct proc_ns_operations pidns_operations = {
	.name = "pid",
	.real_ns_name = nullptr,
	.type = CLONE_NEWPID,
	.get = pidns_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

const struct proc_ns_operations pidns_for_children_operations = {
	.name = "pid_for_children",
	.real_ns_name = "pid",
	.type = CLONE_NEWPID,
	.get = pidns_for_children_get,
	.put = pidns_put,
	.install = pidns_install,
	.owner = pidns_owner,
	.get_parent = pidns_get_parent,
};

#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGINT
#define SIGINT 2
#endif

// Reboot commands of the reboot system call.
#define REBOOT_CMD_RESTART 0x01234567
#define REBOOT_CMD_RESTART2 0xA1B2C3D4
#define REBOOT_CMD_POWER_OFF 0x4321FEDC
#define REBOOT_CMD_HALT 0xCDEF0123

// A reboot inside a child namespace ends the namespace's init, which then
// appears to have died of SIGHUP (restart) or SIGINT (halt, power-off).
int reboot_pid_ns(struct pid_namespace *pid_ns, int cmd)
{
	if (pid_ns == &init_pid_ns)
		return 0;

	switch ((unsigned int)cmd) {
	case REBOOT_CMD_RESTART2:
	case REBOOT_CMD_RESTART:
		pid_ns->reboot = SIGHUP;
		break;
	case REBOOT_CMD_POWER_OFF:
	case REBOOT_CMD_HALT:
		pid_ns->reboot = SIGINT;
		break;
	default:
		return -EINVAL;
	}

	read_lock(&tasklist_lock);
	send_sig(SIGKILL, pid_ns->child_reaper, 1);
	read_unlock(&tasklist_lock);
	do_exit(0);
}

// ns_last_pid: the last pid allocated in the reader's active namespace,
// that is the allocation cursor minus one. Writers must coordinate among
// themselves: the cursor is written without a lock.
static int pid_ns_ctl_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(current);
	struct ctl_table tmp = *table;
	int ret, next;

	if (write && !ns_capable(pid_ns->user_ns, CAP_CHECKPOINT_RESTORE) &&
	    !ns_capable(pid_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;

	next = (int)idr_get_cursor(&pid_ns->idr) - 1;
	tmp.data = &next;
	ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (!ret && write)
		idr_set_cursor(&pid_ns->idr, (unsigned int)next + 1);
	return ret;
}

static struct ctl_table pid_ns_ctl_table[] = {
	{.procname = "ns_last_pid", .data = nullptr, .maxlen = sizeof(int), .mode = 0666, .child = nullptr,
	 .proc_handler = pid_ns_ctl_handler, .poll = nullptr, .extra1 = SYSCTL_ZERO, .extra2 = &pid_max},
	{},
};

int __init pid_namespaces_init(void)
{
	pid_ns_cachep = kmem_cache_create("pid_namespace", sizeof(struct pid_namespace), 0, SLAB_PANIC | SLAB_ACCOUNT,
					  nullptr);
	register_sysctl("kernel", pid_ns_ctl_table);
	return 0;
}
subsys_initcall(pid_namespaces_init);

} // extern "C"
