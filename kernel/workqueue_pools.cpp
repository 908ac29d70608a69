// Workqueues: worker pools and pool workqueues, unbound attributes and
// their shared pools, NUMA affinity, start-up, CPU hotplug, freezing and
// the state dump. The queueing core and the workers are in workqueue.cpp.
#include <orvek/bug.h>
#include <orvek/init.h>
#include <orvek/stackdump.h>
#include <arch/processor.h>
#include <orvek/cpu.h>
#include <orvek/cpuhotplug.h>
#include <orvek/errno.h>
#include <orvek/kthread.h>
#include <orvek/moduleparam.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/rhashtable.h>
#include <orvek/stop_machine.h>
#include <orvek/string.h>
#include <orvek/topology.h>
#include <orvek/nodemask.h>
#include <orvek/sched/isolation.h>
#include <orvek/maccess.h>

#include "workqueue_internal.h"

#undef pr_fmt
#define pr_fmt(fmt) fmt

DEFINE_IDR(worker_pool_idr);	// wq_pool_mutex; readers RCU
DEFINE_PER_CPU(struct worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);
DEFINE_PER_CPU(int, wq_rr_cpu_last);
static struct cpumask wq_unbound_cpumask_storage;
// wq_pool_mutex; changes also under wq_pool_attach_mutex.
struct cpumask *const wq_unbound_cpumask = &wq_unbound_cpumask_storage;
bool wq_numa_enabled;		   // written once at boot
bool wq_power_efficient = true;
bool wq_debug_force_rr_cpu;
static bool wq_disable_numa;
static bool workqueue_freezing;	// wq_pool_mutex

__module_param_call(workqueue_power_efficient, "workqueue.power_efficient", param_ops_bool, &wq_power_efficient,
		    0444, -1, 0);
__module_param_call(workqueue_disable_numa, "workqueue.disable_numa", param_ops_bool, &wq_disable_numa, 0444, -1,
		    0);
__module_param_call(workqueue_debug_force_rr_cpu, "workqueue.debug_force_rr_cpu", param_ops_bool,
		    &wq_debug_force_rr_cpu, 0644, -1, 0);

static struct hlist_head unbound_pool_hash[1 << UNBOUND_POOL_HASH_ORDER];  // wq_pool_mutex
static struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
static struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];
static struct cpumask *wq_numa_possible_cpumask;  // per node; written once at boot
static struct workqueue_attrs *wq_update_unbound_numa_attrs_buf;  // CPU hotplug lock
static struct kmem_cache *pwq_cache;

#define for_each_cpu_worker_pool(pool, cpu) \
	for ((pool) = &per_cpu(cpu_worker_pools, cpu)[0]; (pool) < &per_cpu(cpu_worker_pools, cpu)[NR_STD_WORKER_POOLS]; (pool)++)

// ---------------------------------------------------------------------------
// Attributes.

void free_workqueue_attrs(struct workqueue_attrs *attrs)
{
	kfree(attrs);
}

// The mask lives in the same allocation, right after the attributes.
struct workqueue_attrs *alloc_workqueue_attrs(void)
{
	struct workqueue_attrs *attrs =
		(struct workqueue_attrs *)kzalloc(sizeof(*attrs) + sizeof(struct cpumask), GFP_KERNEL);

	if (!attrs)
		return nullptr;
	attrs->cpumask = (struct cpumask *)(attrs + 1);
	cpumask_copy(attrs->cpumask, cpu_possible_mask);
	return attrs;
}

void copy_workqueue_attrs(struct workqueue_attrs *to, const struct workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(to->cpumask, from->cpumask);
	to->no_numa = from->no_numa;
}

static u32 wqattrs_hash(const struct workqueue_attrs *attrs)
{
	u32 hash = jhash2((const u32 *)&attrs->nice, 1, 0);

	return jhash(cpumask_bits(attrs->cpumask), BITS_TO_LONGS(nr_cpumask_bits) * sizeof(long), hash);
}

static bool wqattrs_equal(const struct workqueue_attrs *a, const struct workqueue_attrs *b)
{
	return a->nice == b->nice && cpumask_equal(a->cpumask, b->cpumask);
}

// ---------------------------------------------------------------------------
// Pools.

int init_worker_pool(struct worker_pool *pool)
{
	raw_spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = NUMA_NO_NODE;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (auto &b : pool->busy_hash)
		b.first = nullptr;
	timer_setup(&pool->idle_timer, idle_worker_timeout, TIMER_FLAG_DEFERRABLE);
	timer_setup(&pool->mayday_timer, pool_mayday_timeout, 0);
	INIT_LIST_HEAD(&pool->workers);
	ida_init(&pool->worker_ida);
	INIT_HLIST_NODE(&pool->hash_node);
	pool->refcnt = 1;
	pool->attrs = alloc_workqueue_attrs();
	if (!pool->attrs)
		return -ENOMEM;
	return 0;
}

static void rcu_free_pool(struct rcu_head *rcu)
{
	struct worker_pool *pool = container_of(rcu, struct worker_pool, rcu);

	ida_destroy(&pool->worker_ida);
	free_workqueue_attrs(pool->attrs);
	kfree(pool);
}

static bool wq_manager_inactive(struct worker_pool *pool)
{
	raw_spin_lock_irq(&pool->lock);
	if (pool->flags & POOL_MANAGER_ACTIVE) {
		raw_spin_unlock_irq(&pool->lock);
		return false;
	}
	return true;
}

// wq_pool_mutex held.
static void put_unbound_pool(struct worker_pool *pool)
{
	struct completion detach_completion;
	struct worker *worker;

	init_completion(&detach_completion);

	if (--pool->refcnt)
		return;
	if (WARN_ON(!(pool->cpu < 0)) || WARN_ON(!list_empty(&pool->worklist)))
		return;
	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, (unsigned long)pool->id);
	hlist_del_init(&pool->hash_node);

	// Become the manager, so that no worker is created meanwhile; returns
	// with the pool lock held.
	for (;;) {
		rcu_assign_pointer(manager_wait.task, current);
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (wq_manager_inactive(pool))
			break;
		schedule();
	}
	finish_rcuwait(&manager_wait);
	pool->flags |= POOL_MANAGER_ACTIVE;

	while ((worker = first_idle_worker_of(pool)))
		destroy_worker(worker);
	WARN_ON(pool->nr_workers || pool->nr_idle);
	raw_spin_unlock_irq(&pool->lock);

	mutex_lock(&wq_pool_attach_mutex);
	if (!list_empty(&pool->workers))
		pool->detach_completion = &detach_completion;
	mutex_unlock(&wq_pool_attach_mutex);
	if (pool->detach_completion)
		wait_for_completion(pool->detach_completion);

	timer_delete_sync(&pool->idle_timer);
	timer_delete_sync(&pool->mayday_timer);
	call_rcu(&pool->rcu, rcu_free_pool);
}

// A pool with attrs, shared with every other user of equal attributes.
// wq_pool_mutex held.
static struct worker_pool *get_unbound_pool(const struct workqueue_attrs *attrs)
{
	u32 hash = wqattrs_hash(attrs);
	struct hlist_head *bucket = &unbound_pool_hash[wq_pool_hash_bucket(hash)];
	struct worker_pool *pool;
	int node;
	int target_node = NUMA_NO_NODE;

	hlist_for_each_entry(pool, bucket, hash_node) {
		if (wqattrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	if (wq_numa_enabled) {
		for_each_node(node) {
			if (cpumask_subset(attrs->cpumask, &wq_numa_possible_cpumask[node])) {
				target_node = node;
				break;
			}
		}
	}
	pool = (struct worker_pool *)kzalloc_node(sizeof(*pool), GFP_KERNEL, target_node);
	if (!pool || init_worker_pool(pool) < 0)
		goto fail;
	pool->node = target_node;
	copy_workqueue_attrs(pool->attrs, attrs);
	// no_numa is a property of the workqueue, not of the pool.
	pool->attrs->no_numa = false;
	{
		int id = idr_alloc(&worker_pool_idr, pool, 0, WORK_OFFQ_POOL_NONE, GFP_KERNEL);
		if (id < 0)
			goto fail;
		pool->id = id;
	}
	if (wq_online && !create_worker(pool))
		goto fail;
	hlist_add_head(&pool->hash_node, bucket);
	return pool;
fail:
	if (pool) {
		if (pool->attrs)
			put_unbound_pool(pool);
		else
			kfree(pool);
	}
	return nullptr;
}

// ---------------------------------------------------------------------------
// Pool workqueues.

static void rcu_free_pwq(struct rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, struct pool_workqueue, rcu));
}

void rcu_free_wq(struct rcu_head *rcu)
{
	struct workqueue_struct *wq = container_of(rcu, struct workqueue_struct, rcu);

	if (!(wq->flags & WQ_UNBOUND))
		free_percpu(wq->cpu_pwqs);
	else
		free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
}

static void pwq_unbound_release_workfn(struct work_struct *work)
{
	struct pool_workqueue *pwq = container_of(work, struct pool_workqueue, unbound_release_work);
	struct workqueue_struct *wq = pwq->wq;
	struct worker_pool *pool = pwq->pool;
	bool is_last = false;

	// A pwq that was never linked has no workqueue to touch.
	if (!list_empty(&pwq->pwqs_node)) {
		if (WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND)))
			return;
		mutex_lock(&wq->mutex);
		wq_list_del_rcu(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
		mutex_unlock(&wq->mutex);
	}
	mutex_lock(&wq_pool_mutex);
	put_unbound_pool(pool);
	mutex_unlock(&wq_pool_mutex);
	call_rcu(&pwq->rcu, rcu_free_pwq);
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

// wq->mutex held.
void pwq_adjust_max_active(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;
	bool freezable = wq->flags & WQ_FREEZABLE;
	unsigned long flags;

	if (!freezable && pwq->max_active == wq->saved_max_active)
		return;
	// May run in early boot with interrupts off.
	raw_spin_lock_irqsave(&pwq->pool->lock, flags);
	if (!freezable || !workqueue_freezing) {
		bool kick = false;

		pwq->max_active = wq->saved_max_active;
		while (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active) {
			pwq_activate_first_inactive_work(pwq);
			kick = true;
		}
		if (kick)
			wake_up_first_idle(pwq->pool);
	} else {
		pwq->max_active = 0;
	}
	raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
}

static void init_pwq(struct pool_workqueue *pwq, struct workqueue_struct *wq, struct worker_pool *pool)
{
	BUG_ON((unsigned long)pwq & WORK_STRUCT_FLAG_MASK);
	memset(pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->unbound_release_work, pwq_unbound_release_workfn);
}

// wq->mutex held.
static void link_pwq(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;

	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	pwq_adjust_max_active(pwq);
	wq_list_add_rcu(&pwq->pwqs_node, &wq->pwqs);
}

// wq_pool_mutex held.
static struct pool_workqueue *alloc_unbound_pwq(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	pool = get_unbound_pool(attrs);
	if (!pool)
		return nullptr;
	pwq = (struct pool_workqueue *)kmem_cache_alloc_node(pwq_cache, GFP_KERNEL, pool->node);
	if (!pwq) {
		put_unbound_pool(pool);
		return nullptr;
	}
	init_pwq(pwq, wq, pool);
	return pwq;
}

static void wq_node_online_cpus(int node, struct cpumask *mask)
{
	unsigned int cpu;

	cpumask_clear(mask);
	for_each_online_cpu(cpu)
		if (cpu_to_node((int)cpu) == node)
			cpumask_set_cpu(cpu, mask);
}

bool wq_calc_node_cpumask(const struct workqueue_attrs *attrs, int node, int cpu_going_down, struct cpumask *cpumask)
{
	if (!wq_numa_enabled || attrs->no_numa)
		goto use_dfl;
	wq_node_online_cpus(node, cpumask);
	cpumask_and(cpumask, cpumask, attrs->cpumask);
	if (cpu_going_down >= 0)
		cpumask_clear_cpu((unsigned int)cpu_going_down, cpumask);
	if (cpumask_empty(cpumask))
		goto use_dfl;
	cpumask_and(cpumask, attrs->cpumask, &wq_numa_possible_cpumask[node]);
	if (cpumask_empty(cpumask)) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_warn("WARNING: workqueue cpumask: online intersect > possible intersect\n");
		}
		return false;
	}
	return !cpumask_equal(cpumask, attrs->cpumask);
use_dfl:
	cpumask_copy(cpumask, attrs->cpumask);
	return false;
}

// wq->mutex held; returns the previous pwq of node.
static struct pool_workqueue *numa_pwq_tbl_install(struct workqueue_struct *wq, int node,
						   struct pool_workqueue *pwq)
{
	struct pool_workqueue *old_pwq;

	link_pwq(pwq);
	old_pwq = rcu_access_pointer(wq->numa_pwq_tbl[node]);
	rcu_assign_pointer(wq->numa_pwq_tbl[node], pwq);
	return old_pwq;
}

static void apply_wqattrs_cleanup(struct apply_wqattrs_ctx *ctx)
{
	if (ctx) {
		int node;

		for_each_node(node)
			put_pwq_unlocked(ctx->pwq_tbl[node]);
		put_pwq_unlocked(ctx->dfl_pwq);
		free_workqueue_attrs(ctx->attrs);
		kfree(ctx);
	}
}

// wq_pool_mutex held.
static struct apply_wqattrs_ctx *apply_wqattrs_prepare(struct workqueue_struct *wq,
						       const struct workqueue_attrs *attrs,
						       const struct cpumask *unbound_cpumask)
{
	struct apply_wqattrs_ctx *ctx;
	struct workqueue_attrs *new_attrs, *tmp_attrs;
	int node;

	ctx = (struct apply_wqattrs_ctx *)kzalloc(sizeof(*ctx) + nr_node_ids * sizeof(ctx->pwq_tbl[0]), GFP_KERNEL);
	new_attrs = alloc_workqueue_attrs();
	tmp_attrs = alloc_workqueue_attrs();
	if (!ctx || !new_attrs || !tmp_attrs)
		goto out_free;

	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(new_attrs->cpumask, new_attrs->cpumask, unbound_cpumask);
	if (unlikely(cpumask_empty(new_attrs->cpumask)))
		cpumask_copy(new_attrs->cpumask, unbound_cpumask);
	copy_workqueue_attrs(tmp_attrs, new_attrs);

	ctx->dfl_pwq = alloc_unbound_pwq(wq, new_attrs);
	if (!ctx->dfl_pwq)
		goto out_free;
	for_each_node(node) {
		if (wq_calc_node_cpumask(new_attrs, node, -1, tmp_attrs->cpumask)) {
			ctx->pwq_tbl[node] = alloc_unbound_pwq(wq, tmp_attrs);
			if (!ctx->pwq_tbl[node])
				goto out_free;
		} else {
			ctx->dfl_pwq->refcnt++;
			ctx->pwq_tbl[node] = ctx->dfl_pwq;
		}
	}
	// Saved as asked, only limited to the possible CPUs.
	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(new_attrs->cpumask, new_attrs->cpumask, cpu_possible_mask);
	ctx->attrs = new_attrs;
	ctx->wq = wq;
	free_workqueue_attrs(tmp_attrs);
	return ctx;
out_free:
	free_workqueue_attrs(tmp_attrs);
	free_workqueue_attrs(new_attrs);
	apply_wqattrs_cleanup(ctx);
	return nullptr;
}

static void apply_wqattrs_commit(struct apply_wqattrs_ctx *ctx)
{
	int node;

	mutex_lock(&ctx->wq->mutex);
	copy_workqueue_attrs(ctx->wq->unbound_attrs, ctx->attrs);
	for_each_node(node)
		ctx->pwq_tbl[node] = numa_pwq_tbl_install(ctx->wq, node, ctx->pwq_tbl[node]);
	link_pwq(ctx->dfl_pwq);
	struct pool_workqueue *old_dfl = ctx->wq->dfl_pwq;
	ctx->wq->dfl_pwq = ctx->dfl_pwq;
	ctx->dfl_pwq = old_dfl;
	mutex_unlock(&ctx->wq->mutex);
}

int apply_workqueue_attrs_locked(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	struct apply_wqattrs_ctx *ctx;

	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;
	if (!list_empty(&wq->pwqs)) {
		if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
			return -EINVAL;
		wq->flags &= ~__WQ_ORDERED;
	}
	ctx = apply_wqattrs_prepare(wq, attrs, wq_unbound_cpumask);
	if (!ctx)
		return -ENOMEM;
	apply_wqattrs_commit(ctx);
	apply_wqattrs_cleanup(ctx);
	return 0;
}

int apply_workqueue_attrs(struct workqueue_struct *wq, const struct workqueue_attrs *attrs)
{
	int ret;

	lockdep_assert_cpus_held();
	mutex_lock(&wq_pool_mutex);
	ret = apply_workqueue_attrs_locked(wq, attrs);
	mutex_unlock(&wq_pool_mutex);
	return ret;
}

// CPU hotplug lock and wq_pool_mutex held.
static void wq_update_unbound_numa(struct workqueue_struct *wq, int cpu, bool online)
{
	int node = cpu_to_node(cpu);
	int cpu_off = online ? -1 : cpu;
	struct pool_workqueue *old_pwq = nullptr, *pwq;
	struct workqueue_attrs *target_attrs;
	struct cpumask *cpumask;

	if (!wq_numa_enabled || !(wq->flags & WQ_UNBOUND) || wq->unbound_attrs->no_numa)
		return;
	target_attrs = wq_update_unbound_numa_attrs_buf;
	cpumask = target_attrs->cpumask;
	copy_workqueue_attrs(target_attrs, wq->unbound_attrs);
	pwq = node == NUMA_NO_NODE ? wq->dfl_pwq : rcu_access_pointer(wq->numa_pwq_tbl[node]);

	if (wq_calc_node_cpumask(wq->dfl_pwq->pool->attrs, node, cpu_off, cpumask)) {
		if (cpumask_equal(cpumask, pwq->pool->attrs->cpumask))
			return;
		pwq = alloc_unbound_pwq(wq, target_attrs);
		if (!pwq) {
			pr_warn("workqueue: allocation failed while updating NUMA affinity of \"%s\"\n", wq->name);
			goto use_dfl_pwq;
		}
		mutex_lock(&wq->mutex);
		old_pwq = numa_pwq_tbl_install(wq, node, pwq);
		goto out_unlock;
	}
use_dfl_pwq:
	mutex_lock(&wq->mutex);
	raw_spin_lock_irq(&wq->dfl_pwq->pool->lock);
	wq->dfl_pwq->refcnt++;
	raw_spin_unlock_irq(&wq->dfl_pwq->pool->lock);
	old_pwq = numa_pwq_tbl_install(wq, node, wq->dfl_pwq);
out_unlock:
	mutex_unlock(&wq->mutex);
	put_pwq_unlocked(old_pwq);
}

int alloc_and_link_pwqs(struct workqueue_struct *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	int ret;

	if (!(wq->flags & WQ_UNBOUND)) {
		unsigned int cpu;

		wq->cpu_pwqs = (struct pool_workqueue *)__alloc_percpu(sizeof(struct pool_workqueue), PWQ_ALIGN);
		if (!wq->cpu_pwqs)
			return -ENOMEM;
		for_each_possible_cpu(cpu) {
			struct pool_workqueue *pwq = per_cpu_ptr(wq->cpu_pwqs, cpu);
			struct worker_pool *cpu_pools = per_cpu(cpu_worker_pools, cpu);

			init_pwq(pwq, wq, &cpu_pools[highpri]);
			mutex_lock(&wq->mutex);
			link_pwq(pwq);
			mutex_unlock(&wq->mutex);
		}
		return 0;
	}

	cpus_read_lock();
	mutex_lock(&wq_pool_mutex);
	if (wq->flags & __WQ_ORDERED) {
		ret = apply_workqueue_attrs_locked(wq, ordered_wq_attrs[highpri]);
		WARN(!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node || wq->pwqs.prev != &wq->dfl_pwq->pwqs_node),
		     "ordering guarantee broken for workqueue %s\n", wq->name);
	} else {
		ret = apply_workqueue_attrs_locked(wq, unbound_std_wq_attrs[highpri]);
	}
	mutex_unlock(&wq_pool_mutex);
	cpus_read_unlock();
	return ret;
}

void workqueue_set_max_active(struct workqueue_struct *wq, int max_active)
{
	struct pool_workqueue *pwq;

	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;
	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);
	mutex_lock(&wq->mutex);
	wq->flags &= ~__WQ_ORDERED;
	wq->saved_max_active = max_active;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
}

int workqueue_set_unbound_cpumask(struct cpumask *cpumask)
{
	LIST_HEAD(ctxs);
	struct workqueue_struct *wq;
	struct apply_wqattrs_ctx *ctx, *n;
	int ret = 0;

	cpumask_and(cpumask, cpumask, cpu_possible_mask);
	if (cpumask_empty(cpumask))
		return -EINVAL;
	cpus_read_lock();
	mutex_lock(&wq_pool_mutex);
	if (cpumask_equal(cpumask, wq_unbound_cpumask))
		goto out_unlock;
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_UNBOUND))
			continue;
		if (!list_empty(&wq->pwqs)) {
			if (wq->flags & __WQ_ORDERED_EXPLICIT)
				continue;
			wq->flags &= ~__WQ_ORDERED;
		}
		ctx = apply_wqattrs_prepare(wq, wq->unbound_attrs, cpumask);
		if (!ctx) {
			ret = -ENOMEM;
			break;
		}
		list_add_tail(&ctx->list, &ctxs);
	}
	list_for_each_entry_safe(ctx, n, &ctxs, list) {
		if (!ret)
			apply_wqattrs_commit(ctx);
		apply_wqattrs_cleanup(ctx);
	}
	if (!ret) {
		mutex_lock(&wq_pool_attach_mutex);
		cpumask_copy(wq_unbound_cpumask, cpumask);
		mutex_unlock(&wq_pool_attach_mutex);
	}
out_unlock:
	mutex_unlock(&wq_pool_mutex);
	cpus_read_unlock();
	return ret;
}

// ---------------------------------------------------------------------------
// Start-up.

void __init workqueue_init_early(void)
{
	int std_nice[NR_STD_WORKER_POOLS] = {0, HIGHPRI_NICE_LEVEL};
	unsigned int cpu;
	int i;

	cpumask_copy(wq_unbound_cpumask, housekeeping_cpumask(HK_TYPE_WQ));
	cpumask_and(wq_unbound_cpumask, wq_unbound_cpumask, housekeeping_cpumask(HK_TYPE_DOMAIN));

	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue), PWQ_ALIGN, SLAB_PANIC,
				      nullptr);
	BUG_ON(!pwq_cache);

	for_each_possible_cpu(cpu) {
		struct worker_pool *pool;

		i = 0;
		for_each_cpu_worker_pool(pool, cpu) {
			BUG_ON(init_worker_pool(pool));
			pool->cpu = (int)cpu;
			cpumask_copy(pool->attrs->cpumask, cpumask_of(cpu));
			pool->attrs->nice = std_nice[i++];
			pool->node = cpu_to_node((int)cpu);
			mutex_lock(&wq_pool_mutex);
			pool->id = idr_alloc(&worker_pool_idr, pool, 0, WORK_OFFQ_POOL_NONE, GFP_KERNEL);
			BUG_ON(pool->id < 0);
			mutex_unlock(&wq_pool_mutex);
		}
	}

	for (i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct workqueue_attrs *attrs;

		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;
		// Ordered workqueues keep one pwq, so no NUMA split for them.
		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		attrs->no_numa = true;
		ordered_wq_attrs[i] = attrs;
	}

	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND,
					    wq_max_active_limit(true, num_possible_cpus()));
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		alloc_workqueue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	BUG_ON(!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq || !system_freezable_wq ||
	       !system_power_efficient_wq || !system_freezable_power_efficient_wq);
}

static void __init wq_numa_init(void)
{
	struct cpumask *tbl;
	unsigned int cpu;

	if (num_node_state(N_POSSIBLE) <= 1)
		return;
	if (wq_disable_numa) {
		pr_info("workqueue: NUMA affinity support disabled\n");
		return;
	}
	for_each_possible_cpu(cpu) {
		if (WARN_ON(cpu_to_node((int)cpu) == NUMA_NO_NODE)) {
			pr_warn("workqueue: NUMA node mapping not available for cpu%d, disabling NUMA support\n",
				(int)cpu);
			return;
		}
	}
	wq_update_unbound_numa_attrs_buf = alloc_workqueue_attrs();
	BUG_ON(!wq_update_unbound_numa_attrs_buf);
	tbl = (struct cpumask *)kcalloc(nr_node_ids, sizeof(tbl[0]), GFP_KERNEL);
	BUG_ON(!tbl);
	for_each_possible_cpu(cpu)
		cpumask_set_cpu(cpu, &tbl[cpu_to_node((int)cpu)]);
	wq_numa_possible_cpumask = tbl;
	wq_numa_enabled = true;
}

void __init workqueue_init(void)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	unsigned int cpu;
	int bkt;

	// Temporary: until rest_init starts kthreadd (tasks), no kernel thread
	// can be created. Workqueues then stay offline: items queue and wait,
	// flushes warn and return. Goes once kthreadd runs before this call.
	if (!kthreadd_task) {
		pr_info("workqueue: no kthreadd yet, work items wait\n");
		return;
	}

	wq_numa_init();

	mutex_lock(&wq_pool_mutex);
	for_each_possible_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu)
			pool->node = cpu_to_node((int)cpu);
	}
	list_for_each_entry(wq, &workqueues, list) {
		wq_update_unbound_numa(wq, (int)smp_processor_id(), true);
		WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
	}
	mutex_unlock(&wq_pool_mutex);

	for_each_online_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu) {
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}
	for (bkt = 0; bkt < (1 << UNBOUND_POOL_HASH_ORDER); bkt++)
		hlist_for_each_entry(pool, &unbound_pool_hash[bkt], hash_node)
			BUG_ON(!create_worker(pool));

	wq_online = true;

	cpuhp_setup_state_nocalls(CPUHP_WORKQUEUE_PREP, "workqueue:prepare", workqueue_prepare_cpu, nullptr);
	cpuhp_setup_state_nocalls(CPUHP_AP_WORKQUEUE_ONLINE, "workqueue:online", workqueue_online_cpu,
				  workqueue_offline_cpu);
}

// ---------------------------------------------------------------------------
// CPU hotplug.

int workqueue_prepare_cpu(unsigned int cpu)
{
	struct worker_pool *pool;

	for_each_cpu_worker_pool(pool, cpu) {
		if (pool->nr_workers)
			continue;
		if (!create_worker(pool))
			return -ENOMEM;
	}
	return 0;
}

// The flags are written in one store: wq_worker_running reads them
// without the pool lock.
static void rebind_workers(struct worker_pool *pool)
{
	struct worker *worker;

	list_for_each_entry(worker, &pool->workers, node) {
		kthread_set_per_cpu(worker->task, pool->cpu);
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, pool->attrs->cpumask) < 0);
	}
	raw_spin_lock_irq(&pool->lock);
	pool->flags &= ~POOL_DISASSOCIATED;
	list_for_each_entry(worker, &pool->workers, node) {
		unsigned int worker_flags = worker->flags;

		if (WARN_ON_ONCE(!(worker_flags & WORKER_UNBOUND)))
			continue;
		worker_flags |= WORKER_REBOUND;
		worker_flags &= ~WORKER_UNBOUND;
		WRITE_ONCE(worker->flags, worker_flags);
	}
	raw_spin_unlock_irq(&pool->lock);
}

static void restore_unbound_workers_cpumask(struct worker_pool *pool, int cpu)
{
	static cpumask_t cpumask;  // wq_pool_attach_mutex
	struct worker *worker;

	if (!cpumask_test_cpu((unsigned int)cpu, pool->attrs->cpumask))
		return;
	cpumask_and(&cpumask, pool->attrs->cpumask, cpu_online_mask);
	list_for_each_entry(worker, &pool->workers, node)
		WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, &cpumask) < 0);
}

int workqueue_online_cpu(unsigned int cpu)
{
	struct worker_pool *pool;
	struct workqueue_struct *wq;
	int pi;

	mutex_lock(&wq_pool_mutex);
	for (pi = 0; (pool = (struct worker_pool *)idr_get_next(&worker_pool_idr, &pi)); pi++) {
		mutex_lock(&wq_pool_attach_mutex);
		if (pool->cpu == (int)cpu)
			rebind_workers(pool);
		else if (pool->cpu < 0)
			restore_unbound_workers_cpumask(pool, (int)cpu);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	list_for_each_entry(wq, &workqueues, list)
		wq_update_unbound_numa(wq, (int)cpu, true);
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

static void unbind_workers(unsigned int cpu)
{
	struct worker_pool *pool;
	struct worker *worker;

	for_each_cpu_worker_pool(pool, cpu) {
		mutex_lock(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		list_for_each_entry(worker, &pool->workers, node)
			worker->flags |= WORKER_UNBOUND;
		pool->flags |= POOL_DISASSOCIATED;
		// The pool now behaves as an unbound one: pending work starts at
		// once instead of waiting for a running worker to block.
		pool->nr_running = 0;
		wake_up_first_idle(pool);
		raw_spin_unlock_irq(&pool->lock);

		list_for_each_entry(worker, &pool->workers, node) {
			kthread_set_per_cpu(worker->task, -1);
			if (cpumask_intersects(wq_unbound_cpumask, cpu_active_mask))
				WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, wq_unbound_cpumask) < 0);
			else
				WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, cpu_possible_mask) < 0);
		}
		mutex_unlock(&wq_pool_attach_mutex);
	}
}

int workqueue_offline_cpu(unsigned int cpu)
{
	struct workqueue_struct *wq;

	if (WARN_ON(cpu != smp_processor_id()))
		return -1;
	unbind_workers(cpu);
	mutex_lock(&wq_pool_mutex);
	list_for_each_entry(wq, &workqueues, list)
		wq_update_unbound_numa(wq, (int)cpu, false);
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

// ---------------------------------------------------------------------------
// Freezing.

void freeze_workqueues_begin(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(workqueue_freezing);
	workqueue_freezing = true;
	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
			pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
	}
	mutex_unlock(&wq_pool_mutex);
}

bool freeze_workqueues_busy(void)
{
	bool busy = false;
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(!workqueue_freezing);
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		// nr_active only falls while frozen: no pool lock needed.
		rcu_read_lock();
		wq_for_each_entry_rcu(pwq, &wq->pwqs, pwqs_node) {
			WARN_ON_ONCE(pwq->nr_active < 0);
			if (pwq->nr_active) {
				busy = true;
				break;
			}
		}
		rcu_read_unlock();
		if (busy)
			break;
	}
	mutex_unlock(&wq_pool_mutex);
	return busy;
}

void thaw_workqueues(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	mutex_lock(&wq_pool_mutex);
	if (workqueue_freezing) {
		workqueue_freezing = false;
		list_for_each_entry(wq, &workqueues, list) {
			mutex_lock(&wq->mutex);
			list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
				pwq_adjust_max_active(pwq);
			mutex_unlock(&wq->mutex);
		}
	}
	mutex_unlock(&wq_pool_mutex);
}

// ---------------------------------------------------------------------------
// State dump.

static void pr_cont_pool_info(struct worker_pool *pool)
{
	pr_cont(" cpus=%*pbl", nr_cpumask_bits, cpumask_bits(pool->attrs->cpumask));
	if (pool->node != NUMA_NO_NODE)
		pr_cont(" node=%d", pool->node);
	pr_cont(" flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
}

static void pr_cont_work(bool comma, struct work_struct *work)
{
	if (work->func == wq_barrier_func)
		pr_cont("%s BAR(%d)", comma ? "," : "", task_pid_nr(wq_barrier_task(work)));
	else
		pr_cont("%s %ps", comma ? "," : "", (void *)work->func);
}

// pool->lock held.
void show_pwq(struct pool_workqueue *pwq)
{
	struct worker_pool *pool = pwq->pool;
	struct work_struct *work;
	struct worker *worker;
	bool has_in_flight = false, has_pending = false;
	int bkt;

	pr_info("  pwq %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" active=%d/%d refcnt=%d%s\n", pwq->nr_active, pwq->max_active, pwq->refcnt,
		!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");

	for (bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++)
		hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry)
			if (worker->current_pwq == pwq)
				has_in_flight = true;
	if (has_in_flight) {
		bool comma = false;

		pr_info("    in-flight:");
		for (bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++) {
			hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry) {
				if (worker->current_pwq != pwq)
					continue;
				pr_cont("%s %d%s:%ps", comma ? "," : "", task_pid_nr(worker->task),
					worker->rescue_wq ? "(RESCUER)" : "", (void *)worker->current_func);
				list_for_each_entry(work, &worker->scheduled, entry)
					pr_cont_work(false, work);
				comma = true;
			}
		}
		pr_cont("\n");
	}

	list_for_each_entry(work, &pool->worklist, entry) {
		if (get_work_pwq(work) == pwq) {
			has_pending = true;
			break;
		}
	}
	if (has_pending) {
		bool comma = false;

		pr_info("    pending:");
		list_for_each_entry(work, &pool->worklist, entry) {
			if (get_work_pwq(work) != pwq)
				continue;
			pr_cont_work(comma, work);
			comma = !(work_data_of(work) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
	if (!list_empty(&pwq->inactive_works)) {
		bool comma = false;

		pr_info("    inactive:");
		list_for_each_entry(work, &pwq->inactive_works, entry) {
			pr_cont_work(comma, work);
			comma = !(work_data_of(work) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
}

void show_one_workqueue(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool idle = true;
	unsigned long flags;

	wq_for_each_entry_rcu(pwq, &wq->pwqs, pwqs_node) {
		if (pwq->nr_active || !list_empty(&pwq->inactive_works)) {
			idle = false;
			break;
		}
	}
	if (idle)
		return;
	pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);
	wq_for_each_entry_rcu(pwq, &wq->pwqs, pwqs_node) {
		raw_spin_lock_irqsave(&pwq->pool->lock, flags);
		if (pwq->nr_active || !list_empty(&pwq->inactive_works))
			show_pwq(pwq);
		raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
		touch_nmi_watchdog();
	}
}

static void show_one_worker_pool(struct worker_pool *pool)
{
	struct worker *worker;
	bool first = true;
	unsigned long flags;
	unsigned long hung = 0;

	raw_spin_lock_irqsave(&pool->lock, flags);
	if (pool->nr_workers == pool->nr_idle)
		goto next_pool;
	if (!list_empty(&pool->worklist))
		hung = jiffies_to_msecs(jiffies - pool->watchdog_ts) / 1000;
	pr_info("pool %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" hung=%lus workers=%d", hung, pool->nr_workers);
	if (pool->manager)
		pr_cont(" manager: %d", task_pid_nr(pool->manager->task));
	list_for_each_entry(worker, &pool->idle_list, entry) {
		pr_cont(" %s%d", first ? "idle: " : "", task_pid_nr(worker->task));
		first = false;
	}
	pr_cont("\n");
next_pool:
	raw_spin_unlock_irqrestore(&pool->lock, flags);
	touch_nmi_watchdog();
}

void show_all_workqueues(void)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	int pi;

	rcu_read_lock();
	pr_info("Showing busy workqueues and worker pools:\n");
	wq_for_each_entry_rcu(wq, &workqueues, list)
		show_one_workqueue(wq);
	for (pi = 0; (pool = (struct worker_pool *)idr_get_next(&worker_pool_idr, &pi)); pi++)
		show_one_worker_pool(pool);
	rcu_read_unlock();
}

void print_worker_info(const char *log_lvl, struct task_struct *task)
{
	work_func_t *fn = nullptr;
	work_func_t func = nullptr;
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	struct pool_workqueue *pwq = nullptr;
	struct workqueue_struct *wq = nullptr;
	struct worker *worker;

	if (!(task->flags & PF_WQ_WORKER))
		return;
	worker = (struct worker *)kthread_probe_data(task);
	if (!worker)
		return;
	// Every read tolerates a worker being changed or freed meanwhile.
	fn = &func;
	copy_from_kernel_nofault(fn, &worker->current_func, sizeof(func));
	copy_from_kernel_nofault(&pwq, &worker->current_pwq, sizeof(pwq));
	if (pwq)
		copy_from_kernel_nofault(&wq, &pwq->wq, sizeof(wq));
	if (wq)
		copy_from_kernel_nofault(name, wq->name, sizeof(name) - 1);
	copy_from_kernel_nofault(desc, worker->desc, sizeof(desc) - 1);
	if (func || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %ps", log_lvl, name, (void *)func);
		if (strcmp(name, desc))
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}
