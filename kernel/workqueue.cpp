// Workqueues: the queueing core, the worker engine, flushing, cancelling,
// draining and the life of a workqueue. Pools, pool workqueues, unbound
// attributes, start-up, hotplug, freezing and the state dump are in
// workqueue_pools.cpp.
//
// Contexts: queueing and cancel without _sync run in any context with
// interrupts disabled around the pool lock; everything that waits runs in
// task context. The pending bit of an item's data word is the ownership
// token: only its owner puts the item on a list or rewrites its data word;
// everything else happens under the lock of the pool the data word names.
#include <orvek/bug.h>
#include <orvek/hardirq.h>
#include <orvek/init.h>
#include <orvek/stackdump.h>
#include <arch/processor.h>
#include <orvek/cpu.h>
#include <orvek/errno.h>
#include <orvek/kthread.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/topology.h>
#include <orvek/trace/workqueue.h>
#include <orvek/nodemask.h>
#include <orvek/wait.h>

#include "workqueue_internal.h"

#undef pr_fmt
#define pr_fmt(fmt) fmt

DEFINE_MUTEX(wq_pool_mutex);
DEFINE_MUTEX(wq_pool_attach_mutex);
DEFINE_RAW_SPINLOCK(wq_mayday_lock);
LIST_HEAD(workqueues);	// wq_pool_mutex; readers RCU
bool wq_online;		// workers can be created; written once at boot
struct rcuwait manager_wait;

static DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

struct workqueue_struct *system_wq;
struct workqueue_struct *system_highpri_wq;
struct workqueue_struct *system_long_wq;
struct workqueue_struct *system_unbound_wq;
struct workqueue_struct *system_freezable_wq;
struct workqueue_struct *system_power_efficient_wq;
struct workqueue_struct *system_freezable_power_efficient_wq;

// ---------------------------------------------------------------------------
// The data word.

static inline void set_work_data(struct work_struct *work, unsigned long data, unsigned long flags)
{
	atomic_long_set(&work->data, (long)(data | flags));
}

static void set_work_pwq(struct work_struct *work, struct pool_workqueue *pwq, unsigned long extra_flags)
{
	set_work_data(work, (unsigned long)pwq, WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags);
}

static void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id)
{
	set_work_data(work, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT, WORK_STRUCT_PENDING);
}

// The store clearing the pending bit must not be seen before the item's
// earlier updates; the barrier after it orders the clear against the
// function's loads, so a queueing after the clear is never lost.
static void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id)
{
	smp_wmb();
	set_work_data(work, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT, 0);
	smp_mb();
}

static void clear_work_data(struct work_struct *work)
{
	smp_wmb();
	set_work_data(work, WORK_STRUCT_NO_POOL, 0);
}

static inline unsigned long work_data(struct work_struct *work)
{
	return work_data_of(work);
}

static inline unsigned long *work_data_bits(struct work_struct *work)
{
	return (unsigned long *)&work->data.counter;
}

static inline int get_work_color(unsigned long data)
{
	return (int)((data >> WORK_STRUCT_COLOR_SHIFT) & ((1 << WORK_STRUCT_COLOR_BITS) - 1));
}

static inline unsigned long work_color_to_flags(int color)
{
	return (unsigned long)color << WORK_STRUCT_COLOR_SHIFT;
}

// The pool the item was last on; the caller holds RCU (pools are freed
// after a grace period) or a lock that keeps the pool alive.
struct worker_pool *get_work_pool(struct work_struct *work)
{
	unsigned long data = work_data(work);
	unsigned long pool_id;

	if (data & WORK_STRUCT_PWQ)
		return ((struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool;
	pool_id = data >> WORK_OFFQ_POOL_SHIFT;
	if (pool_id == (unsigned long)WORK_OFFQ_POOL_NONE)
		return nullptr;
	return (struct worker_pool *)idr_find(&worker_pool_idr, pool_id);
}

static int get_work_pool_id(struct work_struct *work)
{
	unsigned long data = work_data(work);

	if (data & WORK_STRUCT_PWQ)
		return ((struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool->id;
	return (int)(data >> WORK_OFFQ_POOL_SHIFT);
}

static void mark_work_canceling(struct work_struct *work)
{
	unsigned long pool_id = (unsigned long)get_work_pool_id(work);

	set_work_data(work, pool_id << WORK_OFFQ_POOL_SHIFT, WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING);
}

static bool work_is_canceling(struct work_struct *work)
{
	unsigned long data = work_data(work);

	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

// ---------------------------------------------------------------------------
// Pool predicates, all under pool->lock.

static bool need_more_worker(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && !READ_ONCE(pool->nr_running);
}

static bool may_start_working(struct worker_pool *pool)
{
	return pool->nr_idle;
}

static bool keep_working(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && READ_ONCE(pool->nr_running) <= 1;
}

static bool need_to_create_worker(struct worker_pool *pool)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

static bool too_many_workers(struct worker_pool *pool)
{
	return wq_too_many_workers(pool->nr_workers, pool->nr_idle, pool->flags & POOL_MANAGER_ACTIVE);
}

static struct worker *first_idle_worker(struct worker_pool *pool)
{
	if (unlikely(list_empty(&pool->idle_list)))
		return nullptr;
	return list_first_entry(&pool->idle_list, struct worker, entry);
}

static void wake_up_worker(struct worker_pool *pool)
{
	struct worker *worker = first_idle_worker(pool);

	if (likely(worker))
		wake_up_process(worker->task);
}

struct worker *first_idle_worker_of(struct worker_pool *pool)
{
	return first_idle_worker(pool);
}

void wake_up_first_idle(struct worker_pool *pool)
{
	wake_up_worker(pool);
}

// Only the worker itself changes its flags, under pool->lock, so that
// nr_running stays the count of workers without a WORKER_NOT_RUNNING bit.
static void worker_set_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;

	WARN_ON_ONCE(worker->task != current);
	if ((flags & WORKER_NOT_RUNNING) && !(worker->flags & WORKER_NOT_RUNNING))
		pool->nr_running--;
	worker->flags |= flags;
}

static void worker_clr_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	unsigned int oflags = worker->flags;

	WARN_ON_ONCE(worker->task != current);
	worker->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING))
		if (!(worker->flags & WORKER_NOT_RUNNING))
			pool->nr_running++;
}

static void worker_enter_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(worker->flags & WORKER_IDLE) ||
	    WARN_ON_ONCE(!list_empty(&worker->entry) && (worker->hentry.next || worker->hentry.pprev)))
		return;
	worker->flags |= WORKER_IDLE;
	pool->nr_idle++;
	worker->last_active = jiffies;
	list_add(&worker->entry, &pool->idle_list);
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
	WARN_ON_ONCE(pool->nr_workers == pool->nr_idle && pool->nr_running);
}

static void worker_leave_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON_ONCE(!(worker->flags & WORKER_IDLE)))
		return;
	worker_clr_flags(worker, WORKER_IDLE);
	pool->nr_idle--;
	list_del_init(&worker->entry);
}

static struct hlist_head *busy_bucket(struct worker_pool *pool, struct work_struct *work)
{
	return &pool->busy_hash[wq_busy_hash_bucket((unsigned long)work)];
}

// The worker of pool running work now; the function must match too, so a
// freed and reused item is not mistaken for the running one.
static struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_struct *work)
{
	struct worker *worker;

	hlist_for_each_entry(worker, busy_bucket(pool, work), hentry)
		if (worker->current_work == work && worker->current_func == work->func)
			return worker;
	return nullptr;
}

// Moves work and the barriers linked behind it to the tail of head; *nextp
// becomes the item after the chain, for list walks that move as they go.
static void move_linked_works(struct work_struct *work, struct list_head *head, struct work_struct **nextp)
{
	struct work_struct *n;

	for (;;) {
		bool linked = work_data(work) & WORK_STRUCT_LINKED;

		n = list_next_entry(work, entry);
		list_move_tail(&work->entry, head);
		if (!linked)
			break;
		work = n;
	}
	if (nextp)
		*nextp = n;
}

// ---------------------------------------------------------------------------
// Pool workqueue accounting, pool->lock held.

void get_pwq(struct pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

void put_pwq(struct pool_workqueue *pwq)
{
	if (likely(--pwq->refcnt))
		return;
	if (WARN_ON_ONCE(!(pwq->wq->flags & WQ_UNBOUND)))
		return;
	// The release takes mutexes: hand it to a worker.
	schedule_work(&pwq->unbound_release_work);
}

void put_pwq_unlocked(struct pool_workqueue *pwq)
{
	if (pwq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		put_pwq(pwq);
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
}

void pwq_activate_inactive_work(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);

	trace_workqueue_activate_work(work);
	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	__clear_bit(WORK_STRUCT_INACTIVE_BIT, work_data_bits(work));
	pwq->nr_active++;
}

void pwq_activate_first_inactive_work(struct pool_workqueue *pwq)
{
	struct work_struct *work = list_first_entry(&pwq->inactive_works, struct work_struct, entry);

	pwq_activate_inactive_work(work);
}

// Retires one item (or barrier) of colour bits work_data; may complete the
// first flusher and drops the reference the queueing took.
void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, unsigned long work_data)
{
	int color = get_work_color(work_data);

	if (!(work_data & WORK_STRUCT_INACTIVE)) {
		pwq->nr_active--;
		if (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_inactive_work(pwq);
	}
	pwq->nr_in_flight[color]--;
	if (likely(pwq->flush_color == color) && !pwq->nr_in_flight[color]) {
		pwq->flush_color = -1;
		if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
			complete(&pwq->wq->first_flusher->done);
	}
	put_pwq(pwq);
}

// ---------------------------------------------------------------------------
// Queueing.

static void insert_work(struct pool_workqueue *pwq, struct work_struct *work, struct list_head *head,
			unsigned long extra_flags)
{
	struct worker_pool *pool = pwq->pool;

	WARN_ON_ONCE(!(work_data(work) & WORK_STRUCT_PENDING));
	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
	if (!pool->nr_running)
		wake_up_worker(pool);
}

// Chained work: the current task is a worker running an item of wq.
static bool is_chained_work(struct workqueue_struct *wq)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->current_pwq && worker->current_pwq->wq == wq;
}

static int wq_select_unbound_cpu(int cpu)
{
	static bool printed_dbg_warning;
	int new_cpu;

	if (likely(!wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu((unsigned int)cpu, wq_unbound_cpumask))
			return cpu;
	} else if (!printed_dbg_warning) {
		pr_warn("workqueue: round-robin CPU selection forced, expect performance impact\n");
		printed_dbg_warning = true;
	}
	if (cpumask_empty(wq_unbound_cpumask))
		return cpu;
	new_cpu = __this_cpu_read(wq_rr_cpu_last);
	new_cpu = (int)cpumask_next_and(new_cpu, wq_unbound_cpumask, cpu_online_mask);
	if (unlikely(new_cpu >= (int)nr_cpu_ids)) {
		new_cpu = (int)cpumask_first_and(wq_unbound_cpumask, cpu_online_mask);
		if (unlikely(new_cpu >= (int)nr_cpu_ids))
			return cpu;
	}
	__this_cpu_write(wq_rr_cpu_last, new_cpu);
	return new_cpu;
}

static struct pool_workqueue *unbound_pwq_by_node(struct workqueue_struct *wq, int node)
{
	if (unlikely(node == NUMA_NO_NODE))
		return rcu_dereference(wq->dfl_pwq);
	return rcu_dereference(wq->numa_pwq_tbl[node]);
}

void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	struct pool_workqueue *pwq;
	struct worker_pool *last_pool;
	struct list_head *worklist;
	unsigned long work_flags;
	unsigned int req_cpu = (unsigned int)cpu;

	if (unlikely(wq->flags & __WQ_DRAINING) && WARN_ON_ONCE(!is_chained_work(wq)))
		return;
	rcu_read_lock();
retry:
	if (wq->flags & WQ_UNBOUND) {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = wq_select_unbound_cpu((int)raw_smp_processor_id());
		pwq = unbound_pwq_by_node(wq, cpu_to_node(cpu));
	} else {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = (int)raw_smp_processor_id();
		pwq = per_cpu_ptr(wq->cpu_pwqs, cpu);
	}

	// An item still running on another pool of this workqueue is queued
	// behind that run, so it never runs twice at once.
	last_pool = get_work_pool(work);
	if (last_pool && last_pool != pwq->pool) {
		struct worker *worker;

		raw_spin_lock(&last_pool->lock);
		worker = find_worker_executing_work(last_pool, work);
		if (worker && worker->current_pwq->wq == wq) {
			pwq = worker->current_pwq;
		} else {
			raw_spin_unlock(&last_pool->lock);
			raw_spin_lock(&pwq->pool->lock);
		}
	} else {
		raw_spin_lock(&pwq->pool->lock);
	}

	// A zero count means an unbound pwq on its way out; its replacement is
	// already installed. Bound pwqs never reach zero.
	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			raw_spin_unlock(&pwq->pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	trace_workqueue_queue_work((int)req_cpu, pwq, work);
	if (WARN_ON(!list_empty(&work->entry)))
		goto out;

	pwq->nr_in_flight[pwq->work_color]++;
	work_flags = work_color_to_flags(pwq->work_color);
	if (likely(pwq->nr_active < pwq->max_active)) {
		trace_workqueue_activate_work(work);
		pwq->nr_active++;
		worklist = &pwq->pool->worklist;
		if (list_empty(worklist))
			pwq->pool->watchdog_ts = jiffies;
	} else {
		work_flags |= WORK_STRUCT_INACTIVE;
		worklist = &pwq->inactive_works;
	}
	insert_work(pwq, work, worklist, work_flags);
out:
	raw_spin_unlock(&pwq->pool->lock);
	rcu_read_unlock();
}

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	bool ret = false;
	unsigned long flags;

	local_irq_save(flags);
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		__queue_work(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

// A CPU of node for unbound work, or WORK_CPU_UNBOUND.
static int workqueue_select_cpu_near(int node)
{
	unsigned int ucpu;
	int cpu;

	if (!wq_numa_enabled)
		return WORK_CPU_UNBOUND;
	if (node < 0 || node >= MAX_NUMNODES || !node_online(node))
		return WORK_CPU_UNBOUND;
	cpu = (int)raw_smp_processor_id();
	if (node == cpu_to_node(cpu))
		return cpu;
	for_each_online_cpu(ucpu)
		if (cpu_to_node((int)ucpu) == node)
			return (int)ucpu;
	return WORK_CPU_UNBOUND;
}

bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work)
{
	unsigned long flags;
	bool ret = false;

	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));
	local_irq_save(flags);
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		__queue_work(workqueue_select_cpu_near(node), wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

void delayed_work_timer_fn(struct timer_list *t)
{
	struct delayed_work *dwork = from_timer(dwork, t, timer);

	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}

static void __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				 unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;
	struct work_struct *work = &dwork->work;

	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer->function != delayed_work_timer_fn);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));

	if (!delay) {
		__queue_work(cpu, wq, &dwork->work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (unlikely(cpu != WORK_CPU_UNBOUND))
		add_timer_on(timer, cpu);
	else
		add_timer(timer);
}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	struct work_struct *work = &dwork->work;
	bool ret = false;
	unsigned long flags;

	local_irq_save(flags);
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

static void rcu_work_rcufn(struct rcu_head *rcu)
{
	struct rcu_work *rwork = container_of(rcu, struct rcu_work, rcu);

	local_irq_disable();
	__queue_work(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
	local_irq_enable();
}

bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork)
{
	struct work_struct *work = &rwork->work;

	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		rwork->wq = wq;
		call_rcu(&rwork->rcu, rcu_work_rcufn);
		return true;
	}
	return false;
}

// ---------------------------------------------------------------------------
// Grabbing a pending item back.

static int try_to_grab_pending(struct work_struct *work, bool is_dwork, unsigned long *flags)
{
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	local_irq_save(*flags);

	if (is_dwork) {
		struct delayed_work *dwork = to_delayed_work(work);

		// Interrupts are off: the timer callback cannot be running on
		// this CPU, and a successful delete makes the pending bit ours.
		if (likely(timer_delete(&dwork->timer)))
			return 1;
	}
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return 0;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool)
		goto fail;
	raw_spin_lock(&pool->lock);
	// Only a data word naming a pwq of this very pool means the item sits
	// on one of its lists; any other state is in transit.
	pwq = get_work_pwq(work);
	if (pwq && pwq->pool == pool) {
		// An inactive item is activated first so that the barriers linked
		// behind it move to the worklist with it.
		if (work_data(work) & WORK_STRUCT_INACTIVE)
			pwq_activate_inactive_work(work);
		list_del_init(&work->entry);
		pwq_dec_nr_in_flight(pwq, work_data(work));
		set_work_pool_and_keep_pending(work, pool->id);
		raw_spin_unlock(&pool->lock);
		rcu_read_unlock();
		return 1;
	}
	raw_spin_unlock(&pool->lock);
fail:
	rcu_read_unlock();
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	cpu_relax();
	return -EAGAIN;
}

bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));

	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	return ret;
}

// ---------------------------------------------------------------------------
// Flushing one item through a barrier queued behind it.

struct wq_barrier {
	struct work_struct work;
	struct completion done;
	struct task_struct *task;
};

void wq_barrier_func(struct work_struct *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

	complete(&barr->done);
}

struct task_struct *wq_barrier_task(struct work_struct *work)
{
	return container_of(work, struct wq_barrier, work)->task;
}

// Queues barr behind target: at the front of worker's scheduled list when
// target only runs there, else right after target, linked to it. The
// barrier is inactive so it never counts against max_active, but it does
// count in its colour, so workqueue flushes wait for it too.
static void insert_wq_barrier(struct pool_workqueue *pwq, struct wq_barrier *barr, struct work_struct *target,
			      struct worker *worker)
{
	unsigned int work_flags = 0;
	unsigned int work_color;
	struct list_head *head;

	INIT_WORK(&barr->work, wq_barrier_func);
	set_work_data(&barr->work, WORK_STRUCT_NO_POOL, WORK_STRUCT_PENDING);
	init_completion(&barr->done);
	barr->task = current;

	work_flags |= WORK_STRUCT_INACTIVE;
	if (worker) {
		head = worker->scheduled.next;
		work_color = worker->current_color;
	} else {
		unsigned long *bits = work_data_bits(target);

		head = target->entry.next;
		work_flags |= *bits & WORK_STRUCT_LINKED;
		work_color = (unsigned int)get_work_color(*bits);
		__set_bit(WORK_STRUCT_LINKED_BIT, bits);
	}
	pwq->nr_in_flight[work_color]++;
	work_flags |= (unsigned int)work_color_to_flags((int)work_color);
	insert_work(pwq, &barr->work, head, work_flags);
}

static void check_flush_dependency(struct workqueue_struct *target_wq, struct work_struct *target_work)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;
	struct worker *worker;

	if (target_wq->flags & WQ_MEM_RECLAIM)
		return;
	worker = current_wq_worker();
	WARN_ONCE(current->flags & PF_MEMALLOC, "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps",
		  current->pid, current->comm, target_wq->name, (void *)target_func);
	WARN_ONCE(worker && ((worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) == WQ_MEM_RECLAIM),
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  worker ? worker->current_pwq->wq->name : "", worker ? (void *)worker->current_func : nullptr,
		  target_wq->name, (void *)target_func);
}

static bool start_flush_work(struct work_struct *work, struct wq_barrier *barr)
{
	struct worker *worker = nullptr;
	struct worker_pool *pool;
	struct pool_workqueue *pwq;

	might_sleep();
	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool) {
		rcu_read_unlock();
		return false;
	}
	raw_spin_lock_irq(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		worker = find_worker_executing_work(pool, work);
		if (!worker)
			goto already_gone;
		pwq = worker->current_pwq;
	}
	check_flush_dependency(pwq->wq, work);
	insert_wq_barrier(pwq, barr, work, worker);
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return true;
already_gone:
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return false;
}

static bool __flush_work(struct work_struct *work, bool from_cancel)
{
	struct wq_barrier barr;

	(void)from_cancel;
	if (WARN_ON(!wq_online))
		return false;
	if (WARN_ON(!work->func))
		return false;
	if (start_flush_work(work, &barr)) {
		wait_for_completion(&barr.done);
		return true;
	}
	return false;
}

bool flush_work(struct work_struct *work)
{
	return __flush_work(work, false);
}

bool flush_delayed_work(struct delayed_work *dwork)
{
	local_irq_disable();
	if (timer_delete_sync(&dwork->timer))
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_enable();
	return flush_work(&dwork->work);
}

bool flush_rcu_work(struct rcu_work *rwork)
{
	if (test_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&rwork->work))) {
		rcu_barrier();
		flush_work(&rwork->work);
		return true;
	}
	return flush_work(&rwork->work);
}

// ---------------------------------------------------------------------------
// Cancelling.

static bool __cancel_work(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (unlikely(ret < 0))
		return false;
	set_work_pool_and_clear_pending(work, get_work_pool_id(work));
	local_irq_restore(flags);
	return ret;
}

bool cancel_work(struct work_struct *work)
{
	return __cancel_work(work, false);
}

bool cancel_delayed_work(struct delayed_work *dwork)
{
	return __cancel_work(&dwork->work, true);
}

struct cwt_wait {
	struct wait_queue_entry wait;
	struct work_struct *work;
};

// Wakes only the waiter for the item named by key, and takes it off the
// queue as it does.
static int cwt_wakefn(struct wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	struct cwt_wait *cwait = container_of(wait, struct cwt_wait, wait);

	(void)mode;
	(void)sync;
	if (cwait->work != key)
		return 0;
	int ret = wake_up_process((struct task_struct *)wait->priv);
	if (ret)
		list_del_init(&wait->entry);
	return ret;
}

static bool __cancel_work_timer(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;

	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		// Another task is cancelling the item: sleep until it is done,
		// so that this cancel too returns with the item idle.
		if (unlikely(ret == -ENOENT)) {
			struct cwt_wait cwait;

			init_wait_entry(&cwait.wait, 0);
			cwait.wait.func = cwt_wakefn;
			cwait.work = work;
			prepare_to_wait_exclusive(&cancel_waitq, &cwait.wait, TASK_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	mark_work_canceling(work);
	local_irq_restore(flags);

	if (wq_online)
		__flush_work(work, true);

	clear_work_data(work);
	// Pairs with the waiter's re-check of the cancelling state after it
	// queued itself: either it sees the item idle or we see it queued.
	smp_mb();
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);
	return ret;
}

bool cancel_work_sync(struct work_struct *work)
{
	return __cancel_work_timer(work, false);
}

bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return __cancel_work_timer(&dwork->work, true);
}

// ---------------------------------------------------------------------------
// Flushing a workqueue by colours.

// Arms the first flush (flush_color >= 0) and/or advances the work colour
// of every pwq; whether any pwq has items of flush_color to wait for.
bool flush_workqueue_prep_pwqs(struct workqueue_struct *wq, int flush_color, int work_color)
{
	bool wait = false;
	struct pool_workqueue *pwq;

	if (flush_color >= 0) {
		WARN_ON_ONCE(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		struct worker_pool *pool = pwq->pool;

		raw_spin_lock_irq(&pool->lock);
		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != wq_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
		raw_spin_unlock_irq(&pool->lock);
	}
	if (flush_color >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);
	return wait;
}

void __flush_workqueue(struct workqueue_struct *wq)
{
	struct wq_flusher this_flusher = {
		.list = LIST_HEAD_INIT(this_flusher.list),
		.flush_color = -1,
		.done = {},
	};
	int next_color;

	init_completion(&this_flusher.done);
	if (WARN_ON(!wq_online))
		return;

	mutex_lock(&wq->mutex);
	next_color = wq_next_color(wq->work_color);
	if (next_color != wq->flush_color) {
		// A colour is free: take the current one and advance.
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_color = wq->work_color;
		wq->work_color = next_color;
		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);
			wq->first_flusher = &this_flusher;
			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				goto out_unlock;
			}
		} else {
			WARN_ON_ONCE(wq->flush_color == this_flusher.flush_color);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		// Every colour is in flight: wait for one to come free.
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}
	check_flush_dependency(wq, nullptr);
	mutex_unlock(&wq->mutex);

	wait_for_completion(&this_flusher.done);

	// Only the first flusher goes on: it hands the colours over.
	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;

	mutex_lock(&wq->mutex);
	if (wq->first_flusher != &this_flusher)
		goto out_unlock;
	WRITE_ONCE(wq->first_flusher, nullptr);
	WARN_ON_ONCE(!list_empty(&this_flusher.list));
	WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);

	for (;;) {
		struct wq_flusher *next, *tmp;

		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		// Flushers overflow only while every colour is taken.
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq_next_color(wq->work_color) != wq->flush_color);
		wq->flush_color = wq_next_color(wq->flush_color);

		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = wq_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		next = list_first_entry(&wq->flusher_queue, struct wq_flusher, list);
		WARN_ON_ONCE(wq->flush_color != next->flush_color);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		// Nothing of that colour in flight: it is done already.
		wq->first_flusher = nullptr;
	}
out_unlock:
	mutex_unlock(&wq->mutex);
}

void __warn_flushing_systemwide_wq(void)
{
}

void drain_workqueue(struct workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;
	struct pool_workqueue *pwq;

	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);
reflush:
	__flush_workqueue(wq);

	mutex_lock(&wq->mutex);
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		bool drained;

		raw_spin_lock_irq(&pwq->pool->lock);
		drained = !pwq->nr_active && list_empty(&pwq->inactive_works);
		raw_spin_unlock_irq(&pwq->pool->lock);
		if (drained)
			continue;
		if (wq_drain_report(++flush_cnt))
			pr_warn("workqueue %s: %s() isn't complete after %u tries\n", wq->name, __func__, flush_cnt);
		mutex_unlock(&wq->mutex);
		goto reflush;
	}
	if (!--wq->nr_drainers)
		wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
}

// ---------------------------------------------------------------------------
// Workers.

static struct worker *alloc_worker(int node)
{
	struct worker *worker = (struct worker *)kzalloc_node(sizeof(*worker), GFP_KERNEL, node);

	if (worker) {
		INIT_LIST_HEAD(&worker->entry);
		INIT_LIST_HEAD(&worker->scheduled);
		INIT_LIST_HEAD(&worker->node);
		worker->flags = WORKER_PREP;
		worker->current_color = 0x7fffffff;
	}
	return worker;
}

static void worker_attach_to_pool(struct worker *worker, struct worker_pool *pool)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (pool->flags & POOL_DISASSOCIATED)
		worker->flags |= WORKER_UNBOUND;
	else
		kthread_set_per_cpu(worker->task, pool->cpu);
	if (worker->rescue_wq)
		set_cpus_allowed_ptr(worker->task, pool->attrs->cpumask);
	list_add_tail(&worker->node, &pool->workers);
	worker->pool = pool;
	mutex_unlock(&wq_pool_attach_mutex);
}

static void worker_detach_from_pool(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	struct completion *detach_completion = nullptr;

	mutex_lock(&wq_pool_attach_mutex);
	kthread_set_per_cpu(worker->task, -1);
	list_del(&worker->node);
	worker->pool = nullptr;
	if (list_empty(&pool->workers))
		detach_completion = pool->detach_completion;
	mutex_unlock(&wq_pool_attach_mutex);

	worker->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detach_completion)
		complete(detach_completion);
}

static int worker_thread(void *__worker);

// "%d:%d%s" (CPU, id, "H" for a negative nice) for a bound pool, "u%d:%d"
// (pool id, id) for an unbound one.
void wq_worker_name(char *buf, size_t size, int pool_cpu, int pool_id, int nice, int worker_id)
{
	if (pool_cpu >= 0)
		snprintf(buf, size, "%d:%d%s", pool_cpu, worker_id, nice < 0 ? "H" : "");
	else
		snprintf(buf, size, "u%d:%d", pool_id, worker_id);
}

struct worker *create_worker(struct worker_pool *pool)
{
	struct worker *worker;
	int id;
	char id_buf[16];

	id = ida_alloc(&pool->worker_ida, GFP_KERNEL);
	if (id < 0)
		return nullptr;
	worker = alloc_worker(pool->node);
	if (!worker)
		goto fail;
	worker->id = id;
	wq_worker_name(id_buf, sizeof(id_buf), pool->cpu, pool->id, pool->attrs->nice, id);

	worker->task = kthread_create_on_node(worker_thread, worker, pool->node, "kworker/%s", id_buf);
	if (IS_ERR(worker->task))
		goto fail;
	set_user_nice(worker->task, pool->attrs->nice);
	kthread_bind_mask(worker->task, pool->attrs->cpumask);
	worker_attach_to_pool(worker, pool);

	raw_spin_lock_irq(&pool->lock);
	worker->pool->nr_workers++;
	worker_enter_idle(worker);
	wake_up_process(worker->task);
	raw_spin_unlock_irq(&pool->lock);
	return worker;
fail:
	ida_free(&pool->worker_ida, (unsigned int)id);
	kfree(worker);
	return nullptr;
}

// Marks an idle worker to die; it exits by itself. pool->lock held.
void destroy_worker(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (WARN_ON(worker->current_work) || WARN_ON(!list_empty(&worker->scheduled)) ||
	    WARN_ON(!(worker->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	list_del_init(&worker->entry);
	worker->flags |= WORKER_DIE;
	wake_up_process(worker->task);
}

void idle_worker_timeout(struct timer_list *t)
{
	struct worker_pool *pool = from_timer(pool, t, idle_timer);

	raw_spin_lock_irq(&pool->lock);
	while (too_many_workers(pool)) {
		struct worker *worker = list_last_entry(&pool->idle_list, struct worker, entry);
		unsigned long expires = worker->last_active + IDLE_WORKER_TIMEOUT;

		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		destroy_worker(worker);
	}
	raw_spin_unlock_irq(&pool->lock);
}

static void send_mayday(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct workqueue_struct *wq = pwq->wq;

	if (!wq->rescuer)
		return;
	if (list_empty(&pwq->mayday_node)) {
		// The reference keeps the pwq alive until the rescuer is done.
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
	}
}

void pool_mayday_timeout(struct timer_list *t)
{
	struct worker_pool *pool = from_timer(pool, t, mayday_timer);
	struct work_struct *work;

	raw_spin_lock_irq(&pool->lock);
	raw_spin_lock(&wq_mayday_lock);
	if (need_to_create_worker(pool)) {
		list_for_each_entry(work, &pool->worklist, entry)
			send_mayday(work);
	}
	raw_spin_unlock(&wq_mayday_lock);
	raw_spin_unlock_irq(&pool->lock);
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

// Called with pool->lock held and returns with it held; drops it while
// creating.
static void maybe_create_worker(struct worker_pool *pool)
{
restart:
	raw_spin_unlock_irq(&pool->lock);
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
	for (;;) {
		if (create_worker(pool) || !need_to_create_worker(pool))
			break;
		schedule_timeout_interruptible(CREATE_COOLDOWN);
		if (!need_to_create_worker(pool))
			break;
	}
	timer_delete_sync(&pool->mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	if (need_to_create_worker(pool))
		goto restart;
}

static bool manage_workers(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;

	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;
	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = worker;
	maybe_create_worker(pool);
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	rcuwait_wake_up(&manager_wait);
	return true;
}

static void process_one_work(struct worker *worker, struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct worker_pool *pool = worker->pool;
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;
	unsigned long work_data_word;
	struct worker *collision;

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && raw_smp_processor_id() != (unsigned int)pool->cpu);

	collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nullptr);
		return;
	}

	hlist_add_head(&worker->hentry, busy_bucket(pool, work));
	worker->current_work = work;
	worker->current_func = work->func;
	worker->current_pwq = pwq;
	work_data_word = work_data(work);
	worker->current_color = (unsigned int)get_work_color(work_data_word);
	strscpy(worker->desc, pwq->wq->name, WORKER_DESC_LEN);
	list_del_init(&work->entry);

	if (unlikely(cpu_intensive))
		worker_set_flags(worker, WORKER_CPU_INTENSIVE);
	// Keeps concurrency when a CPU-intensive item starts or a chain of
	// items follows.
	if (need_more_worker(pool))
		wake_up_worker(pool);

	WARN_ON_ONCE(!(work_data_word & WORK_STRUCT_PENDING));
	set_work_pool_and_clear_pending(work, pool->id);
	raw_spin_unlock_irq(&pool->lock);

	// The function may free the item: after the call only the saved
	// function pointer is used.
	trace_workqueue_execute_start(work);
	worker->current_func(work);
	trace_workqueue_execute_end(work, worker->current_func);

	if (unlikely(preempt_count() & ~PREEMPT_NEED_RESCHED)) {
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %ps\n", current->comm,
		       (unsigned int)preempt_count(), task_pid_nr(current), (void *)worker->current_func);
		dump_stack();
	}
	cond_resched();

	raw_spin_lock_irq(&pool->lock);
	if (unlikely(cpu_intensive))
		worker_clr_flags(worker, WORKER_CPU_INTENSIVE);
	worker->last_func = worker->current_func;
	hlist_del_init(&worker->hentry);
	worker->current_work = nullptr;
	worker->current_func = nullptr;
	worker->current_pwq = nullptr;
	worker->current_color = 0x7fffffff;
	pwq_dec_nr_in_flight(pwq, work_data_word);
}

static void process_scheduled_works(struct worker *worker)
{
	while (!list_empty(&worker->scheduled)) {
		struct work_struct *work = list_first_entry(&worker->scheduled, struct work_struct, entry);

		process_one_work(worker, work);
	}
}

static void set_pf_worker(bool val)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (val)
		current->flags |= PF_WQ_WORKER;
	else
		current->flags &= ~PF_WQ_WORKER;
	mutex_unlock(&wq_pool_attach_mutex);
}

static int worker_thread(void *__worker)
{
	struct worker *worker = (struct worker *)__worker;
	struct worker_pool *pool = worker->pool;

	set_pf_worker(true);
woke_up:
	raw_spin_lock_irq(&pool->lock);
	if (unlikely(worker->flags & WORKER_DIE)) {
		raw_spin_unlock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(&worker->entry));
		set_pf_worker(false);
		set_task_comm(worker->task, "kworker/dying");
		ida_free(&pool->worker_ida, (unsigned int)worker->id);
		worker_detach_from_pool(worker);
		kfree(worker);
		return 0;
	}
	worker_leave_idle(worker);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(worker))
		goto recheck;

	WARN_ON_ONCE(!list_empty(&worker->scheduled));
	// Leaving PREP (and REBOUND) puts the worker into nr_running.
	worker_clr_flags(worker, WORKER_PREP | WORKER_REBOUND);
	do {
		struct work_struct *work = list_first_entry(&pool->worklist, struct work_struct, entry);

		pool->watchdog_ts = jiffies;
		if (likely(!(work_data(work) & WORK_STRUCT_LINKED))) {
			process_one_work(worker, work);
			if (unlikely(!list_empty(&worker->scheduled)))
				process_scheduled_works(worker);
		} else {
			move_linked_works(work, &worker->scheduled, nullptr);
			process_scheduled_works(worker);
		}
	} while (keep_working(pool));
	worker_set_flags(worker, WORKER_PREP);
sleep:
	worker_enter_idle(worker);
	__set_current_state(TASK_IDLE);
	raw_spin_unlock_irq(&pool->lock);
	schedule();
	goto woke_up;
}

static int rescuer_thread(void *__rescuer)
{
	struct worker *rescuer = (struct worker *)__rescuer;
	struct workqueue_struct *wq = rescuer->rescue_wq;
	struct list_head *scheduled = &rescuer->scheduled;
	bool should_stop;

	set_user_nice(current, RESCUER_NICE_LEVEL);
	// The rescuer keeps WORKER_PREP, so it never counts in nr_running.
	set_pf_worker(true);
repeat:
	set_current_state(TASK_IDLE);
	// Sampled before the list is drained, so every mayday sent before
	// the stop request is served.
	should_stop = kthread_should_stop();

	raw_spin_lock_irq(&wq_mayday_lock);
	while (!list_empty(&wq->maydays)) {
		struct pool_workqueue *pwq = list_first_entry(&wq->maydays, struct pool_workqueue, mayday_node);
		struct worker_pool *pool = pwq->pool;
		struct work_struct *work, *n;
		bool first = true;

		__set_current_state(TASK_RUNNING);
		list_del_init(&pwq->mayday_node);
		raw_spin_unlock_irq(&wq_mayday_lock);

		worker_attach_to_pool(rescuer, pool);
		raw_spin_lock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(scheduled));
		list_for_each_entry_safe(work, n, &pool->worklist, entry) {
			if (get_work_pwq(work) == pwq) {
				if (first)
					pool->watchdog_ts = jiffies;
				move_linked_works(work, scheduled, &n);
			}
			first = false;
		}
		if (!list_empty(scheduled)) {
			process_scheduled_works(rescuer);
			// Still short of workers: serve this pwq again in this pass
			// rather than waiting for the next mayday.
			if (pwq->nr_active && need_to_create_worker(pool)) {
				raw_spin_lock(&wq_mayday_lock);
				if (wq->rescuer && list_empty(&pwq->mayday_node)) {
					get_pwq(pwq);
					list_add_tail(&pwq->mayday_node, &wq->maydays);
				}
				raw_spin_unlock(&wq_mayday_lock);
			}
		}
		put_pwq(pwq);
		if (need_more_worker(pool))
			wake_up_worker(pool);
		raw_spin_unlock_irq(&pool->lock);
		worker_detach_from_pool(rescuer);
		raw_spin_lock_irq(&wq_mayday_lock);
	}
	raw_spin_unlock_irq(&wq_mayday_lock);

	if (should_stop) {
		__set_current_state(TASK_RUNNING);
		set_pf_worker(false);
		return 0;
	}
	WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
	schedule();
	goto repeat;
}

int init_rescuer(struct workqueue_struct *wq)
{
	struct worker *rescuer;
	int ret;

	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;
	rescuer = alloc_worker(NUMA_NO_NODE);
	if (!rescuer)
		return -ENOMEM;
	rescuer->rescue_wq = wq;
	rescuer->task = kthread_create(rescuer_thread, rescuer, "%s", wq->name);
	if (IS_ERR(rescuer->task)) {
		ret = (int)PTR_ERR(rescuer->task);
		kfree(rescuer);
		return ret;
	}
	wq->rescuer = rescuer;
	kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);
	return 0;
}

// ---------------------------------------------------------------------------
// Scheduler hooks. Both run for the current task only.

void wq_worker_running(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);

	if (!worker->sleeping)
		return;
	// Without the pool lock, on the worker's own CPU: taking the CPU away
	// sets a NOT_RUNNING bit on every worker first.
	preempt_disable();
	if (!(worker->flags & WORKER_NOT_RUNNING))
		worker->pool->nr_running++;
	preempt_enable();
	worker->sleeping = 0;
}

void wq_worker_sleeping(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);
	struct worker_pool *pool;

	if (worker->flags & WORKER_NOT_RUNNING)
		return;
	pool = worker->pool;
	if (READ_ONCE(worker->sleeping))
		return;
	WRITE_ONCE(worker->sleeping, 1);
	raw_spin_lock_irq(&pool->lock);
	// The CPU may have gone down meanwhile and set a NOT_RUNNING bit.
	if (worker->flags & WORKER_NOT_RUNNING) {
		raw_spin_unlock_irq(&pool->lock);
		return;
	}
	pool->nr_running--;
	if (need_more_worker(pool))
		wake_up_worker(pool);
	raw_spin_unlock_irq(&pool->lock);
}

work_func_t wq_worker_last_func(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);

	return worker->last_func;
}

struct work_struct *current_work(void)
{
	struct worker *worker = current_wq_worker();

	return worker ? worker->current_work : nullptr;
}

bool current_is_workqueue_rescuer(void)
{
	struct worker *worker = current_wq_worker();

	return worker && worker->rescue_wq;
}

void set_worker_desc(const char *fmt, ...)
{
	struct worker *worker = current_wq_worker();
	va_list args;

	if (worker) {
		va_start(args, fmt);
		vsnprintf(worker->desc, sizeof(worker->desc), fmt, args);
		va_end(args);
	}
}

void wq_worker_comm(char *buf, size_t size, struct task_struct *task)
{
	ssize_t off;

	off = strscpy(buf, task->comm, size);
	if (off < 0)
		return;
	mutex_lock(&wq_pool_attach_mutex);
	if (task->flags & PF_WQ_WORKER) {
		struct worker *worker = (struct worker *)kthread_data(task);
		struct worker_pool *pool = worker->pool;

		if (pool) {
			raw_spin_lock_irq(&pool->lock);
			if (worker->desc[0] != '\0') {
				if (worker->current_work)
					scnprintf(buf + off, size - (size_t)off, "+%s", worker->desc);
				else
					scnprintf(buf + off, size - (size_t)off, "-%s", worker->desc);
			}
			raw_spin_unlock_irq(&pool->lock);
		}
	}
	mutex_unlock(&wq_pool_attach_mutex);
}

unsigned int work_busy(struct work_struct *work)
{
	struct worker_pool *pool;
	unsigned long flags;
	unsigned int ret = 0;

	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	rcu_read_lock();
	pool = get_work_pool(work);
	if (pool) {
		raw_spin_lock_irqsave(&pool->lock, flags);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		raw_spin_unlock_irqrestore(&pool->lock, flags);
	}
	rcu_read_unlock();
	return ret;
}

bool workqueue_congested(int cpu, struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool ret;

	rcu_read_lock();
	preempt_disable();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = (int)smp_processor_id();
	if (!(wq->flags & WQ_UNBOUND))
		pwq = per_cpu_ptr(wq->cpu_pwqs, cpu);
	else
		pwq = unbound_pwq_by_node(wq, cpu_to_node(cpu));
	ret = !list_empty(&pwq->inactive_works);
	preempt_enable();
	rcu_read_unlock();
	return ret;
}

int schedule_on_each_cpu(work_func_t func)
{
	unsigned int cpu;
	struct work_struct *works;

	works = alloc_percpu(struct work_struct);
	if (!works)
		return -ENOMEM;
	cpus_read_lock();
	for_each_online_cpu(cpu) {
		struct work_struct *work = per_cpu_ptr(works, cpu);

		INIT_WORK(work, func);
		schedule_work_on((int)cpu, work);
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(works, cpu));
	cpus_read_unlock();
	free_percpu(works);
	return 0;
}

int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

struct work_for_cpu {
	struct work_struct work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

static void work_for_cpu_fn(struct work_struct *work)
{
	struct work_for_cpu *wfc = container_of(work, struct work_for_cpu, work);

	wfc->ret = wfc->fn(wfc->arg);
}

long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key)
{
	struct work_for_cpu wfc = {.work = {}, .fn = fn, .arg = arg, .ret = 0};

	(void)key;
	INIT_WORK(&wfc.work, work_for_cpu_fn);
	schedule_work_on(cpu, &wfc.work);
	flush_work(&wfc.work);
	return wfc.ret;
}

long work_on_cpu_safe_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key)
{
	long ret = -ENODEV;

	cpus_read_lock();
	if (cpu_online((unsigned int)cpu))
		ret = work_on_cpu_key(cpu, fn, arg, key);
	cpus_read_unlock();
	return ret;
}

// ---------------------------------------------------------------------------
// Creating and destroying workqueues.

int wq_clamp_max_active(int max_active, unsigned int flags, const char *name)
{
	int lim = wq_max_active_limit(flags & WQ_UNBOUND, num_possible_cpus());

	if (!wq_max_active_in_range(max_active, lim))
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, lim);
	return wq_clamp_to_limit(max_active, lim);
}

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;
	size_t tbl_size = 0;
	va_list args;

	// Ordered is decided before the power-efficient switch can make the
	// workqueue unbound.
	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;
	if (flags & WQ_UNBOUND)
		tbl_size = nr_node_ids * sizeof(wq->numa_pwq_tbl[0]);

	wq = (struct workqueue_struct *)kzalloc(sizeof(*wq) + tbl_size, GFP_KERNEL);
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs();
		if (!wq->unbound_attrs)
			goto err_free_wq;
	}

	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);

	max_active = max_active ?: WQ_DFL_ACTIVE;
	max_active = wq_clamp_max_active(max_active, flags, wq->name);

	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	atomic_set(&wq->nr_pwqs_to_flush, 0);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0)
		goto err_free_attrs;

	if (wq_online && init_rescuer(wq) < 0)
		goto err_destroy;
	if ((wq->flags & WQ_SYSFS) && workqueue_sysfs_register(wq))
		goto err_destroy;

	// Brings max_active in line once more: a freeze may have begun since
	// the pwqs were linked.
	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
	wq_list_add_tail_rcu(&wq->list, &workqueues);
	mutex_unlock(&wq_pool_mutex);
	return wq;

err_free_attrs:
	free_workqueue_attrs(wq->unbound_attrs);
err_free_wq:
	kfree(wq);
	return nullptr;
err_destroy:
	destroy_workqueue(wq);
	return nullptr;
}

static bool pwq_busy(struct pool_workqueue *pwq)
{
	for (int i = 0; i < WORK_NR_COLORS; i++)
		if (pwq->nr_in_flight[i])
			return true;
	if ((pwq != pwq->wq->dfl_pwq) && (pwq->refcnt > 1))
		return true;
	if (pwq->nr_active || !list_empty(&pwq->inactive_works))
		return true;
	return false;
}

static void rcu_free_wq_cb(struct rcu_head *rcu)
{
	rcu_free_wq(rcu);
}

void destroy_workqueue(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	int node;

	// Unregistered first, so that a failed sanity check below leaves no
	// name clash behind.
	workqueue_sysfs_unregister(wq);
	drain_workqueue(wq);

	if (wq->rescuer) {
		struct worker *rescuer = wq->rescuer;

		raw_spin_lock_irq(&wq_mayday_lock);
		wq->rescuer = nullptr;
		raw_spin_unlock_irq(&wq_mayday_lock);
		// The rescuer empties the mayday list before it exits.
		kthread_stop(rescuer->task);
		kfree(rescuer);
	}

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		raw_spin_lock_irq(&pwq->pool->lock);
		if (WARN_ON(pwq_busy(pwq))) {
			pr_warn("%s: %s has the following busy pwq\n", __func__, wq->name);
			show_pwq(pwq);
			raw_spin_unlock_irq(&pwq->pool->lock);
			mutex_unlock(&wq->mutex);
			mutex_unlock(&wq_pool_mutex);
			show_one_workqueue(wq);
			return;
		}
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
	mutex_unlock(&wq->mutex);

	wq_list_del_rcu(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	if (!(wq->flags & WQ_UNBOUND)) {
		call_rcu(&wq->rcu, rcu_free_wq_cb);
		return;
	}
	// The last pwq's release frees the workqueue.
	for_each_node(node) {
		pwq = rcu_access_pointer(wq->numa_pwq_tbl[node]);
		RCU_INIT_POINTER(wq->numa_pwq_tbl[node], nullptr);
		put_pwq_unlocked(pwq);
	}
	pwq = wq->dfl_pwq;
	wq->dfl_pwq = nullptr;
	put_pwq_unlocked(pwq);
}
