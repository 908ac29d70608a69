// Process identifiers: allocation of a number per namespace level from
// each namespace's map, the task links of each PID type, and lookups.
//
// Locking: pidmap_lock (interrupts saved) guards every namespace's map and
// pid_allocated; task links change under tasklist_lock held for writing,
// and readers walk them under RCU.
#include <orvek/bug.h>
#include <orvek/capability.h>
#include <orvek/init.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/err.h>
#include <orvek/idr.h>
#include <orvek/kernel.h>
#include <orvek/pid.h>
#include <orvek/pid_namespace.h>
#include <orvek/printk.h>
#include <orvek/radix-tree.h>
#include <orvek/rcupdate.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/slab.h>
#include <orvek/wait.h>

#define CAP_SYS_ADMIN 21
#define CAP_CHECKPOINT_RESTORE 40

extern "C" {
int pid_max = PID_MAX_DEFAULT;
int pid_max_min = RESERVED_PIDS + 1;
int pid_max_max = PID_MAX_LIMIT;

constinit struct pid_namespace init_pid_ns = {
	.idr = {},
	.pid_allocated = PIDNS_ADDING,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.user_ns = nullptr,
};
}

static DEFINE_SPINLOCK(pidmap_lock);

extern "C" void __init pid_idr_init(void)
{
	int cpus = (int)num_possible_cpus();

	pid_max = min(pid_max_max, max(pid_max, PIDS_PER_CPU_DEFAULT * cpus));
	pid_max_min = max(pid_max_min, PIDS_PER_CPU_MIN * cpus);
	pr_info("pid_max: default: %u minimum: %u\n", pid_max, pid_max_min);
	idr_init(&init_pid_ns.idr);
	init_pid_ns.pid_cachep = kmem_cache_create("pid", sizeof(struct pid), 8,
						   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

static void put_pid_ns(struct pid_namespace *ns)
{
	// Only the initial namespace exists; it is static and never freed.
	(void)ns;
}

extern "C" void put_pid(struct pid *pid)
{
	if (!pid)
		return;
	struct pid_namespace *ns = pid->numbers[pid->level].ns;
	if (refcount_dec_and_test(&pid->count)) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}

static void delayed_put_pid(struct rcu_head *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

extern "C" void free_pid(struct pid *pid)
{
	unsigned long flags;

	spin_lock_irqsave(&pidmap_lock, flags);
	for (unsigned int i = 0; i <= pid->level; i++) {
		struct upid *upid = pid->numbers + i;
		struct pid_namespace *ns = upid->ns;
		switch (--ns->pid_allocated) {
		case 2:
		case 1:
			// The reaper may wait for its namespace to empty.
			if (ns->child_reaper)
				wake_up_process(ns->child_reaper);
			break;
		case PIDNS_ADDING:
			// The namespace's first process was never created.
			WARN_ON(ns->child_reaper);
			ns->pid_allocated = 0;
			break;
		}
		idr_remove(&ns->idr, (unsigned long)upid->nr);
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);
	call_rcu(&pid->rcu, delayed_put_pid);
}

extern "C" struct pid *alloc_pid(struct pid_namespace *ns, pid_t *set_tid, size_t set_tid_size)
{
	struct pid *pid;
	struct pid_namespace *tmp;
	unsigned long flags;
	int i, nr, retval;

	if (set_tid_size > ns->level + 1)
		return (struct pid *)ERR_PTR(-EINVAL);
	pid = (struct pid *)kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL);
	if (!pid)
		return (struct pid *)ERR_PTR(-ENOMEM);

	tmp = ns;
	pid->level = ns->level;
	for (i = (int)ns->level; i >= 0; i--) {
		int tid = 0;

		if (set_tid_size) {
			tid = set_tid[ns->level - (unsigned int)i];
			retval = -EINVAL;
			if (tid < 1 || tid >= pid_max)
				goto out_free;
			// A namespace gets its init first.
			if (tid != 1 && !tmp->child_reaper)
				goto out_free;
			retval = -EPERM;
			if (!capable(CAP_CHECKPOINT_RESTORE) && !capable(CAP_SYS_ADMIN))
				goto out_free;
			set_tid_size--;
		}

		idr_preload(GFP_KERNEL);
		spin_lock_irqsave(&pidmap_lock, flags);
		if (tid) {
			nr = idr_alloc(&tmp->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
			if (nr == -ENOSPC)
				nr = -EEXIST;
		} else {
			// Numbers below RESERVED_PIDS are handed out only on the
			// first pass through the map.
			int pid_min = 1;
			if (idr_get_cursor(&tmp->idr) > RESERVED_PIDS)
				pid_min = RESERVED_PIDS;
			nr = idr_alloc_cyclic(&tmp->idr, nullptr, pid_min, pid_max, GFP_ATOMIC);
		}
		spin_unlock_irqrestore(&pidmap_lock, flags);
		idr_preload_end();

		if (nr < 0) {
			retval = (nr == -ENOSPC) ? -EAGAIN : nr;
			goto out_free;
		}
		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}

	refcount_set(&pid->count, 1);
	spin_lock_init(&pid->lock);
	for (int type = 0; type < PIDTYPE_MAX; ++type)
		pid->tasks[type].first = nullptr;
	init_waitqueue_head(&pid->wait_pidfd);
	pid->inodes.first = nullptr;

	spin_lock_irqsave(&pidmap_lock, flags);
	if (!(ns->pid_allocated & PIDNS_ADDING)) {
		spin_unlock_irqrestore(&pidmap_lock, flags);
		retval = -ENOMEM;
		i = -1;
		goto out_free;
	}
	for (int l = (int)ns->level; l >= 0; l--) {
		struct upid *upid = pid->numbers + l;
		idr_replace(&upid->ns->idr, pid, (unsigned long)upid->nr);
		upid->ns->pid_allocated++;
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);
	return pid;

out_free:
	spin_lock_irqsave(&pidmap_lock, flags);
	while (++i <= (int)ns->level) {
		struct upid *upid = pid->numbers + i;
		idr_remove(&upid->ns->idr, (unsigned long)upid->nr);
	}
	// With no PID ever handed out, the next one can still be number 1.
	if (ns->pid_allocated == PIDNS_ADDING)
		idr_set_cursor(&ns->idr, 0);
	spin_unlock_irqrestore(&pidmap_lock, flags);
	kmem_cache_free(ns->pid_cachep, pid);
	return (struct pid *)ERR_PTR(retval);
}

extern "C" void disable_pid_allocation(struct pid_namespace *ns)
{
	unsigned long flags;
	spin_lock_irqsave(&pidmap_lock, flags);
	ns->pid_allocated &= ~PIDNS_ADDING;
	spin_unlock_irqrestore(&pidmap_lock, flags);
}

static struct pid **task_pid_ptr(struct task_struct *task, enum pid_type type)
{
	return (type == PIDTYPE_PID) ? &task->thread_pid : &task->signal->pids[type];
}

extern "C" void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_ptr(task, type);
	struct hlist_node *n = &task->pid_links[type];
	struct hlist_head *h = &pid->tasks[type];

	// Published last, so RCU readers see a complete link.
	n->next = h->first;
	n->pprev = &h->first;
	if (h->first)
		h->first->pprev = &n->next;
	rcu_assign_pointer(h->first, n);
}

static void __change_pid(struct task_struct *task, enum pid_type type, struct pid *nw)
{
	struct pid **pid_ptr = task_pid_ptr(task, type);
	struct pid *pid = *pid_ptr;

	hlist_del_init(&task->pid_links[type]);
	*pid_ptr = nw;
	for (int tmp = PIDTYPE_MAX; --tmp >= 0;)
		if (pid->tasks[tmp].first)
			return;
	free_pid(pid);
}

extern "C" void detach_pid(struct task_struct *task, enum pid_type type)
{
	__change_pid(task, type, nullptr);
}

extern "C" void change_pid(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type);
}

extern "C" void exchange_tids(struct task_struct *left, struct task_struct *right)
{
	struct pid *pid1 = left->thread_pid;
	struct pid *pid2 = right->thread_pid;
	struct hlist_node *l = &left->pid_links[PIDTYPE_PID];
	struct hlist_node *r = &right->pid_links[PIDTYPE_PID];

	// Each list holds exactly the one task.
	pid1->tasks[PIDTYPE_PID].first = r;
	r->pprev = &pid1->tasks[PIDTYPE_PID].first;
	pid2->tasks[PIDTYPE_PID].first = l;
	l->pprev = &pid2->tasks[PIDTYPE_PID].first;
	left->thread_pid = pid2;
	right->thread_pid = pid1;
	left->pid = pid_nr(pid2);
	right->pid = pid_nr(pid1);
}

extern "C" void transfer_pid(struct task_struct *old, struct task_struct *nw, enum pid_type type)
{
	struct hlist_node *o = &old->pid_links[type];
	struct hlist_node *n = &nw->pid_links[type];

	if (type == PIDTYPE_PID)
		nw->thread_pid = old->thread_pid;
	n->next = o->next;
	n->pprev = o->pprev;
	if (n->next)
		n->next->pprev = &n->next;
	rcu_assign_pointer(*n->pprev, n);
	o->pprev = (struct hlist_node **)0x122;
}

extern "C" struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	if (!pid)
		return nullptr;
	struct hlist_node *first = rcu_dereference(pid->tasks[type].first);
	return first ? task_of_pid_link(first, type) : nullptr;
}

extern "C" struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	rcu_read_lock();
	struct task_struct *result = pid_task(pid, type);
	if (result)
		get_task_struct(result);
	rcu_read_unlock();
	return result;
}

extern "C" struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	rcu_read_lock();
	struct pid *pid = get_pid(rcu_dereference(*task_pid_ptr(task, type)));
	rcu_read_unlock();
	return pid;
}

extern "C" struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	if (nr < 0)
		return nullptr;
	return (struct pid *)idr_find(&ns->idr, (unsigned long)nr);
}

extern "C" struct pid_namespace *task_active_pid_ns(struct task_struct *tsk)
{
	struct pid *pid = tsk->thread_pid;
	return pid ? pid->numbers[pid->level].ns : nullptr;
}

extern "C" struct pid *find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(current));
}

extern "C" struct pid *find_get_pid(int nr)
{
	rcu_read_lock();
	struct pid *pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}

extern "C" struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	return (struct pid *)idr_get_next(&ns->idr, &nr);
}

extern "C" struct task_struct *find_task_by_pid_ns(pid_t nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

extern "C" struct task_struct *find_task_by_vpid(pid_t vnr)
{
	return find_task_by_pid_ns(vnr, task_active_pid_ns(current));
}

extern "C" struct task_struct *find_get_task_by_vpid(pid_t nr)
{
	rcu_read_lock();
	struct task_struct *task = find_task_by_vpid(nr);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

extern "C" pid_t pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	if (!pid || !ns || ns->level > pid->level)
		return 0;
	struct upid *upid = &pid->numbers[ns->level];
	return upid->ns == ns ? upid->nr : 0;
}

extern "C" pid_t pid_vnr(struct pid *pid)
{
	return pid_nr_ns(pid, task_active_pid_ns(current));
}

extern "C" pid_t __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	pid_t nr = 0;

	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(current);
	if (type == PIDTYPE_PID || task->signal)
		nr = pid_nr_ns(rcu_dereference(*task_pid_ptr(task, type)), ns);
	rcu_read_unlock();
	return nr;
}
