// kvfree_rcu batching: objects freed after a grace period without a
// callback each. kvfree_call_rcu stores the object's address in per-CPU
// page-sized arrays (one channel for slab objects, one for vmalloc ones);
// a monitor hands full sets of arrays to a work item that runs after one
// grace period and frees everything in bulk. Without a spare page, objects
// that carry an rcu_head are chained through it; those without one wait
// for a grace period synchronously.
//
// Locking: each CPU's kfree_rcu_cpu is guarded by its raw lock with
// interrupts off; queueing always uses the current CPU's. Freeing runs
// outside the lock in workqueue context.
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/hrtimer.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/ktime.h>
#include <orvek/llist.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/vmalloc.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/shrinker.h>
#include <orvek/slab.h>
#include <orvek/workqueue.h>

#include "tree.h"

extern "C" {

#define FREE_N_CHANNELS 2
#define KFREE_N_BATCHES 2
#define KFREE_DRAIN_JIFFIES (5 * HZ)

struct kvfree_rcu_bulk_data {
	unsigned long nr_records;
	struct kvfree_rcu_bulk_data *next;
	void *records[];
};

// Pointers per array page: a page minus the two-word header.
#define KVFREE_BULK_MAX_ENTR ((PAGE_SIZE - sizeof(struct kvfree_rcu_bulk_data)) / sizeof(void *))
static_assert(KVFREE_BULK_MAX_ENTR == 510);

struct kfree_rcu_cpu;

// A batch in flight.
struct kfree_rcu_cpu_work {
	struct rcu_work rcu_work;
	struct rcu_head *head_free;
	struct kvfree_rcu_bulk_data *bkvhead_free[FREE_N_CHANNELS];
	struct kfree_rcu_cpu *krcp;
};

struct kfree_rcu_cpu {
	// Objects chained through their rcu_head: next links them, func
	// holds the head's offset within the object.
	struct rcu_head *head;
	struct kvfree_rcu_bulk_data *bkvhead[FREE_N_CHANNELS];  // newest page first
	struct kfree_rcu_cpu_work krw_arr[KFREE_N_BATCHES];
	raw_spinlock_t lock;
	struct delayed_work monitor_work;
	bool initialized;
	int count;  // objects queued since the last hand-off
	struct delayed_work page_cache_work;
	atomic_t backoff_page_cache_fill;  // memory pressure seen: refill slowly
	atomic_t work_in_progress;	   // a refill is scheduled
	struct hrtimer hrtimer;
	struct llist_head bkvcache;  // spare pages
	int nr_bkv_objs;
};

static DEFINE_PER_CPU(struct kfree_rcu_cpu, krc);

extern int rcu_min_cached_objs;
extern int rcu_delay_page_cache_fill_msec;

static struct kfree_rcu_cpu *krc_this_cpu_lock(unsigned long *flags)
{
	struct kfree_rcu_cpu *krcp;

	local_irq_save(*flags);
	krcp = this_cpu_ptr(&krc);
	raw_spin_lock(&krcp->lock);
	return krcp;
}

static void krc_this_cpu_unlock(struct kfree_rcu_cpu *krcp, unsigned long flags)
{
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

static struct kvfree_rcu_bulk_data *get_cached_bnode(struct kfree_rcu_cpu *krcp)
{
	if (!krcp->nr_bkv_objs)
		return nullptr;
	WRITE_ONCE(krcp->nr_bkv_objs, krcp->nr_bkv_objs - 1);
	return (struct kvfree_rcu_bulk_data *)llist_del_first(&krcp->bkvcache);
}

static bool put_cached_bnode(struct kfree_rcu_cpu *krcp, struct kvfree_rcu_bulk_data *bnode)
{
	if (krcp->nr_bkv_objs >= rcu_min_cached_objs)
		return false;
	llist_add((struct llist_node *)bnode, &krcp->bkvcache);
	WRITE_ONCE(krcp->nr_bkv_objs, krcp->nr_bkv_objs + 1);
	return true;
}

static bool need_offload_krc(struct kfree_rcu_cpu *krcp)
{
	for (int i = 0; i < FREE_N_CHANNELS; i++)
		if (krcp->bkvhead[i])
			return true;
	return !!READ_ONCE(krcp->head);
}

// Lock held.
static void schedule_delayed_monitor_work(struct kfree_rcu_cpu *krcp)
{
	unsigned long delay = READ_ONCE(krcp->count) >= (int)KVFREE_BULK_MAX_ENTR ? 1 : KFREE_DRAIN_JIFFIES;

	if (delayed_work_pending(&krcp->monitor_work)) {
		long delay_left = (long)(krcp->monitor_work.timer.expires - jiffies);

		if (delay < (unsigned long)delay_left)
			mod_delayed_work_on(WORK_CPU_UNBOUND, system_wq, &krcp->monitor_work, delay);
		return;
	}
	queue_delayed_work(system_wq, &krcp->monitor_work, delay);
}

// ---- Freeing after the grace period ----

static void kvfree_rcu_bulk(struct kfree_rcu_cpu *krcp, struct kvfree_rcu_bulk_data *bnode, int idx)
{
	unsigned long flags;

	if (idx == 0) {
		kmem_cache_free_bulk(nullptr, bnode->nr_records, bnode->records);
	} else {
		for (unsigned long i = 0; i < bnode->nr_records; i++)
			vfree(bnode->records[i]);
	}
	raw_spin_lock_irqsave(&krcp->lock, flags);
	bool cached = put_cached_bnode(krcp, bnode);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
	if (!cached)
		free_pages((unsigned long)bnode, 0);
	rcu_tasks_qs(current, false);
	cond_resched();
}

static void kvfree_rcu_list(struct rcu_head *head)
{
	struct rcu_head *next;

	for (; head; head = next) {
		unsigned long offset = (unsigned long)head->func;
		void *ptr = (char *)head - offset;

		next = head->next;
		if (!WARN_ON_ONCE(offset >= 4096))
			kvfree(ptr);
		rcu_tasks_qs(current, false);
		cond_resched();
	}
}

static void kfree_rcu_work(struct work_struct *work)
{
	unsigned long flags;
	struct kvfree_rcu_bulk_data *bnodes[FREE_N_CHANNELS];
	struct rcu_head *head;
	struct rcu_work *rwork = to_rcu_work(work);
	struct kfree_rcu_cpu_work *krwp = container_of(rwork, struct kfree_rcu_cpu_work, rcu_work);
	struct kfree_rcu_cpu *krcp = krwp->krcp;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		bnodes[i] = krwp->bkvhead_free[i];
		krwp->bkvhead_free[i] = nullptr;
	}
	head = krwp->head_free;
	krwp->head_free = nullptr;
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		struct kvfree_rcu_bulk_data *bnode;
		struct kvfree_rcu_bulk_data *n;

		for (bnode = bnodes[i]; bnode; bnode = n) {
			n = bnode->next;
			kvfree_rcu_bulk(krcp, bnode, i);
		}
	}
	kvfree_rcu_list(head);
}

// ---- The monitor ----

static bool krw_busy(struct kfree_rcu_cpu_work *krwp)
{
	return krwp->head_free || krwp->bkvhead_free[0] || krwp->bkvhead_free[1];
}

static void kfree_rcu_monitor(struct work_struct *work)
{
	unsigned long flags;
	struct delayed_work *dwork = to_delayed_work(work);
	struct kfree_rcu_cpu *krcp = container_of(dwork, struct kfree_rcu_cpu, monitor_work);

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < KFREE_N_BATCHES; i++) {
		struct kfree_rcu_cpu_work *krwp = &krcp->krw_arr[i];

		if (krw_busy(krwp) || !need_offload_krc(krcp))
			continue;
		for (int j = 0; j < FREE_N_CHANNELS; j++) {
			krwp->bkvhead_free[j] = krcp->bkvhead[j];
			krcp->bkvhead[j] = nullptr;
		}
		krwp->head_free = krcp->head;
		WRITE_ONCE(krcp->head, (struct rcu_head *)nullptr);
		WRITE_ONCE(krcp->count, 0);
		queue_rcu_work(system_wq, &krwp->rcu_work);
	}
	// Both slots busy: try again later.
	if (need_offload_krc(krcp))
		schedule_delayed_monitor_work(krcp);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

// ---- Spare pages ----

static enum hrtimer_restart schedule_page_work_fn(struct hrtimer *t)
{
	struct kfree_rcu_cpu *krcp = container_of(t, struct kfree_rcu_cpu, hrtimer);

	queue_delayed_work(system_highpri_wq, &krcp->page_cache_work, 0);
	return HRTIMER_NORESTART;
}

static gfp_t page_gfp(void)
{
	return GFP_KERNEL | __GFP_NORETRY | __GFP_NOMEMALLOC | __GFP_NOWARN;
}

static void fill_page_cache_func(struct work_struct *work)
{
	struct kvfree_rcu_bulk_data *bnode;
	struct delayed_work *dwork = to_delayed_work(work);
	struct kfree_rcu_cpu *krcp = container_of(dwork, struct kfree_rcu_cpu, page_cache_work);
	unsigned long flags;
	int nr_pages = atomic_read(&krcp->backoff_page_cache_fill) ? 1 : rcu_min_cached_objs;

	for (int i = 0; i < nr_pages; i++) {
		bnode = (struct kvfree_rcu_bulk_data *)__get_free_pages(page_gfp(), 0);
		if (!bnode)
			break;
		raw_spin_lock_irqsave(&krcp->lock, flags);
		bool pushed = put_cached_bnode(krcp, bnode);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
		if (!pushed) {
			free_pages((unsigned long)bnode, 0);
			break;
		}
	}
	atomic_set(&krcp->work_in_progress, 0);
	atomic_set(&krcp->backoff_page_cache_fill, 0);
}

static void run_page_cache_worker(struct kfree_rcu_cpu *krcp)
{
	if (rcu_scheduler_active != RCU_SCHEDULER_RUNNING || xchg(&krcp->work_in_progress.counter, 1))
		return;
	if (atomic_read(&krcp->backoff_page_cache_fill)) {
		queue_delayed_work(system_wq, &krcp->page_cache_work,
				   msecs_to_jiffies((unsigned int)rcu_delay_page_cache_fill_msec));
	} else {
		hrtimer_init(&krcp->hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		krcp->hrtimer.function = schedule_page_work_fn;
		hrtimer_start_range_ns(&krcp->hrtimer, 0, 0, HRTIMER_MODE_REL);
	}
}

// ---- Queueing ----

// Lock held on entry and exit (possibly another CPU's on exit: the
// head-less path drops it to allocate). False when no array slot exists.
static bool add_ptr_to_bulk_krc_lock(struct kfree_rcu_cpu **krcp, unsigned long *flags, void *ptr, bool can_alloc)
{
	struct kvfree_rcu_bulk_data *bnode;
	int idx;

	*krcp = krc_this_cpu_lock(flags);
	if (unlikely(!(*krcp)->initialized))
		return false;

	idx = is_vmalloc_addr(ptr) ? 1 : 0;
	bnode = (*krcp)->bkvhead[idx];
	if (!bnode || bnode->nr_records == KVFREE_BULK_MAX_ENTR) {
		bnode = get_cached_bnode(*krcp);
		if (!bnode && can_alloc) {
			krc_this_cpu_unlock(*krcp, *flags);
			bnode = (struct kvfree_rcu_bulk_data *)__get_free_pages(page_gfp(), 0);
			*krcp = krc_this_cpu_lock(flags);
		}
		if (!bnode)
			return false;
		bnode->nr_records = 0;
		bnode->next = (*krcp)->bkvhead[idx];
		(*krcp)->bkvhead[idx] = bnode;
	}
	bnode->records[bnode->nr_records++] = ptr;
	return true;
}

// head: the rcu_head inside the object at ptr, or NULL for a head-less
// object (the caller may then sleep).
void kvfree_call_rcu(struct rcu_head *head, void *ptr)
{
	unsigned long flags;
	struct kfree_rcu_cpu *krcp;
	bool success;

	if (head) {
		unsigned long offset = (unsigned long)((char *)head - (char *)ptr);

		head->func = (rcu_callback_t)offset;
	} else {
		might_sleep();
	}

	success = add_ptr_to_bulk_krc_lock(&krcp, &flags, ptr, !head);
	if (!success) {
		run_page_cache_worker(krcp);
		if (head == nullptr)
			goto unlock_return;
		head->next = krcp->head;
		WRITE_ONCE(krcp->head, head);
		success = true;
	}
	WRITE_ONCE(krcp->count, krcp->count + 1);
	if (rcu_scheduler_active == RCU_SCHEDULER_RUNNING)
		schedule_delayed_monitor_work(krcp);

unlock_return:
	krc_this_cpu_unlock(krcp, flags);
	if (!success) {
		// Neither a page nor a head: wait here.
		synchronize_rcu();
		kvfree(ptr);
	}
}

// The scheduler runs fully: arm the monitor for what boot queued.
void kfree_rcu_scheduler_running(void)
{
	unsigned long flags;

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		raw_spin_lock_irqsave(&krcp->lock, flags);
		if (need_offload_krc(krcp))
			schedule_delayed_monitor_work(krcp);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
	}
}

// ---- Memory pressure ----

// Objects queued plus spare pages, over every CPU. Being asked at all means
// memory is short, so refills back off from here on.
unsigned long kfree_rcu_shrink_count(struct shrinker *shrink, struct shrink_control *sc)
{
	unsigned long count = 0;

	(void)shrink;
	(void)sc;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		count += (unsigned long)READ_ONCE(krcp->count);
		count += (unsigned long)READ_ONCE(krcp->nr_bkv_objs);
		atomic_set(&krcp->backoff_page_cache_fill, 1);
	}
	return count == 0 ? SHRINK_RESULT_EMPTY : count;
}

static int drain_page_cache(struct kfree_rcu_cpu *krcp)
{
	unsigned long flags;
	struct llist_node *page_list, *pos, *n;
	int freed = 0;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	page_list = llist_del_all(&krcp->bkvcache);
	WRITE_ONCE(krcp->nr_bkv_objs, 0);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	llist_for_each_safe(pos, n, page_list) {
		free_pages((unsigned long)pos, 0);
		freed++;
	}
	return freed;
}

// Hands every CPU's queue to a batch at once, so its objects go after the
// next grace period instead of at the monitor's next run, and gives the
// spare pages back.
unsigned long kfree_rcu_shrink_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	unsigned long freed = 0;

	(void)shrink;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
		unsigned long count = (unsigned long)READ_ONCE(krcp->count);

		count += (unsigned long)drain_page_cache(krcp);
		kfree_rcu_monitor(&krcp->monitor_work.work);
		freed += count;
		sc->nr_to_scan -= min_t(unsigned long, count, sc->nr_to_scan);
		if (sc->nr_to_scan == 0)
			break;
	}
	return freed == 0 ? SHRINK_RESULT_STOP : freed;
}

static constinit struct shrinker kfree_rcu_shrinker = {
	.count_objects = kfree_rcu_shrink_count,
	.scan_objects = kfree_rcu_shrink_scan,
	.batch = 0,
	.seeks = DEFAULT_SEEKS,
	.flags = 0,
	.list = {},
	.id = 0,
	.nr_deferred = nullptr,
};

// From rcu_init.
void kfree_rcu_batch_init(void)
{
	int i;

	if (rcu_delay_page_cache_fill_msec < 0 || rcu_delay_page_cache_fill_msec > 100 * MSEC_PER_SEC) {
		rcu_delay_page_cache_fill_msec = rcu_delay_page_cache_fill_msec < 0 ? 0 : 100 * MSEC_PER_SEC;
		pr_info("rcu: Adjusting rcutree.rcu_delay_page_cache_fill_msec to %d ms.\n",
			rcu_delay_page_cache_fill_msec);
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		struct kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);

		raw_spin_lock_init(&krcp->lock);
		for (i = 0; i < KFREE_N_BATCHES; i++) {
			INIT_RCU_WORK(&krcp->krw_arr[i].rcu_work, kfree_rcu_work);
			krcp->krw_arr[i].krcp = krcp;
		}
		INIT_DELAYED_WORK(&krcp->monitor_work, kfree_rcu_monitor);
		INIT_DELAYED_WORK(&krcp->page_cache_work, fill_page_cache_func);
		krcp->initialized = true;
	}
	if (register_shrinker(&kfree_rcu_shrinker, "rcu-kfree"))
		pr_err("rcu: Failed to register kfree_rcu() shrinker!\n");
}

} // extern "C"
