// Workqueues and kthread workers on the boot CPU, as far as no worker has
// to run: the data word and the counters of queueing and cancelling, the
// active limit and its inactive list, flush-colour retirement, delayed
// items, freezing, creation limits, shared unbound pools, worker names,
// and the kthread-worker queue operations. Items are queued on the current
// CPU with preemption disabled, so even once workers exist none of them
// can run an item while a case inspects it.
#include <arch/io.h>
#include <orvek/cpu.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/ktest.h>
#include <orvek/kthread_worker.h>
#include <orvek/preempt.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/workqueue.h>

#include "../../kernel/workqueue_internal.h"

// Pool locks are dropped with interrupts enabled; no interrupt controller
// is set up yet, so both 8259s stay masked meanwhile.
struct wq_pic_masked {
	u8 m1, m2;
	wq_pic_masked()
	{
		m1 = inb(0x21);
		m2 = inb(0xa1);
		outb(0xff, 0x21);
		outb(0xff, 0xa1);
	}
	~wq_pic_masked()
	{
		local_irq_disable();
		outb(m2, 0xa1);
		outb(m1, 0x21);
	}
};

static int wq_test_runs;
static void wq_test_fn(struct work_struct *work)
{
	(void)work;
	wq_test_runs++;
}

static struct pool_workqueue *this_cpu_pwq(struct workqueue_struct *wq)
{
	return per_cpu_ptr(wq->cpu_pwqs, smp_processor_id());
}

static bool pwq_idle(struct pool_workqueue *pwq)
{
	for (int c = 0; c < WORK_NR_COLORS; c++)
		if (pwq->nr_in_flight[c])
			return false;
	return !pwq->nr_active && list_empty(&pwq->inactive_works) && pwq->refcnt == 1;
}

KTEST(workqueue, queue_and_cancel_move_the_data_word)
{
	wq_pic_masked masked;
	struct workqueue_struct *wq = alloc_workqueue("kt-wq-state", 0, 0);
	struct work_struct w;

	KT_EXPECT(wq != nullptr);
	INIT_WORK(&w, wq_test_fn);
	KT_EXPECT_EQ(atomic_long_read(&w.data), WORK_STRUCT_NO_POOL);
	KT_EXPECT(!cancel_work(&w));

	preempt_disable();
	struct pool_workqueue *pwq = this_cpu_pwq(wq);
	KT_EXPECT(queue_work_on((int)smp_processor_id(), wq, &w));
	unsigned long data = (unsigned long)atomic_long_read(&w.data);
	KT_EXPECT_EQ(data & WORK_STRUCT_WQ_DATA_MASK, (unsigned long)pwq);
	KT_EXPECT_EQ(data & (WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | WORK_STRUCT_INACTIVE),
		     WORK_STRUCT_PENDING | WORK_STRUCT_PWQ);
	KT_EXPECT_EQ(pwq->nr_active, 1);
	KT_EXPECT_EQ(pwq->refcnt, 2);
	KT_EXPECT_EQ(pwq->nr_in_flight[pwq->work_color], 1);
	// A second queueing of a pending item changes nothing.
	KT_EXPECT(!queue_work_on((int)smp_processor_id(), wq, &w));
	KT_EXPECT_EQ(pwq->nr_active, 1);
	KT_EXPECT_EQ(work_busy(&w), WORK_BUSY_PENDING);

	KT_EXPECT(cancel_work(&w));
	data = (unsigned long)atomic_long_read(&w.data);
	KT_EXPECT_EQ(data, (unsigned long)pwq->pool->id << WORK_OFFQ_POOL_SHIFT);
	KT_EXPECT(list_empty(&w.entry));
	KT_EXPECT(pwq_idle(pwq));
	KT_EXPECT(!cancel_work(&w));
	preempt_enable();

	KT_EXPECT_EQ(wq_test_runs, 0);
	destroy_workqueue(wq);
}

KTEST(workqueue, max_active_keeps_the_rest_inactive_in_order)
{
	wq_pic_masked masked;
	struct workqueue_struct *wq = alloc_workqueue("kt-wq-limit", 0, 2);
	struct work_struct w[5];

	for (auto &i : w)
		INIT_WORK(&i, wq_test_fn);
	preempt_disable();
	struct pool_workqueue *pwq = this_cpu_pwq(wq);
	for (auto &i : w)
		KT_EXPECT(queue_work_on((int)smp_processor_id(), wq, &i));
	KT_EXPECT_EQ(pwq->nr_active, 2);
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(!!(atomic_long_read(&w[i].data) & WORK_STRUCT_INACTIVE), i >= 2);
	// The inactive list keeps queue order.
	KT_EXPECT(list_first_entry(&pwq->inactive_works, struct work_struct, entry) == &w[2]);
	KT_EXPECT(list_last_entry(&pwq->inactive_works, struct work_struct, entry) == &w[4]);
	KT_EXPECT(workqueue_congested((int)smp_processor_id(), wq));

	// Retiring an active item activates the oldest inactive one.
	KT_EXPECT(cancel_work(&w[0]));
	KT_EXPECT_EQ(pwq->nr_active, 2);
	KT_EXPECT(!(atomic_long_read(&w[2].data) & WORK_STRUCT_INACTIVE));
	KT_EXPECT(atomic_long_read(&w[3].data) & WORK_STRUCT_INACTIVE);
	// Grabbing an inactive item takes it out without touching nr_active.
	KT_EXPECT(cancel_work(&w[4]));
	KT_EXPECT_EQ(pwq->nr_active, 2);
	KT_EXPECT(list_first_entry(&pwq->inactive_works, struct work_struct, entry) == &w[3]);
	for (int i = 1; i <= 3; i++)
		KT_EXPECT(cancel_work(&w[i]));
	KT_EXPECT(pwq_idle(pwq));
	KT_EXPECT(!workqueue_congested((int)smp_processor_id(), wq));
	preempt_enable();

	// Out-of-range limits are clamped.
	workqueue_set_max_active(wq, 0);
	KT_EXPECT_EQ(pwq->max_active, 1);
	workqueue_set_max_active(wq, 10000);
	KT_EXPECT_EQ(pwq->max_active, WQ_MAX_ACTIVE);
	destroy_workqueue(wq);
}

// The first flusher of a colour is completed exactly once, by the
// retirement of the last item of that colour, and items queued after the
// flush started carry the next colour.
KTEST(workqueue, retiring_the_last_item_of_a_colour_completes_the_flusher)
{
	wq_pic_masked masked;
	struct workqueue_struct *wq = alloc_workqueue("kt-wq-colour", 0, 0);
	struct work_struct a, b, later;
	struct wq_flusher flusher;

	INIT_WORK(&a, wq_test_fn);
	INIT_WORK(&b, wq_test_fn);
	INIT_WORK(&later, wq_test_fn);
	init_completion(&flusher.done);

	mutex_lock(&wq->mutex);
	preempt_disable();
	struct pool_workqueue *pwq = this_cpu_pwq(wq);
	int color = wq->work_color;
	KT_EXPECT(queue_work_on((int)smp_processor_id(), wq, &a));
	KT_EXPECT(queue_work_on((int)smp_processor_id(), wq, &b));

	wq->first_flusher = &flusher;
	wq->work_color = wq_next_color(color);
	KT_EXPECT(flush_workqueue_prep_pwqs(wq, color, wq->work_color));
	KT_EXPECT_EQ(pwq->flush_color, color);
	KT_EXPECT_EQ(atomic_read(&wq->nr_pwqs_to_flush), 1);
	KT_EXPECT(queue_work_on((int)smp_processor_id(), wq, &later));
	KT_EXPECT_EQ(get_work_color_of(&later), wq_next_color(color));

	KT_EXPECT(cancel_work(&later));
	KT_EXPECT(!completion_done(&flusher.done));
	KT_EXPECT(cancel_work(&a));
	KT_EXPECT(!completion_done(&flusher.done));
	KT_EXPECT(cancel_work(&b));
	KT_EXPECT(completion_done(&flusher.done));
	KT_EXPECT_EQ(flusher.done.done, 1u);
	KT_EXPECT_EQ(pwq->flush_color, -1);
	KT_EXPECT_EQ(atomic_read(&wq->nr_pwqs_to_flush), 0);
	preempt_enable();

	wq->first_flusher = nullptr;
	wq->flush_color = wq->work_color;
	mutex_unlock(&wq->mutex);
	destroy_workqueue(wq);
}

KTEST(workqueue, delayed_work_cancelled_before_its_timer_never_runs)
{
	wq_pic_masked masked;
	struct delayed_work dw;
	int runs = wq_test_runs;

	INIT_DELAYED_WORK(&dw, wq_test_fn);
	KT_EXPECT(queue_delayed_work(system_wq, &dw, 1000));
	KT_EXPECT(timer_pending(&dw.timer));
	KT_EXPECT(delayed_work_pending(&dw));
	KT_EXPECT(list_empty(&dw.work.entry));
	KT_EXPECT(!queue_delayed_work(system_wq, &dw, 10));
	KT_EXPECT(cancel_delayed_work(&dw));
	KT_EXPECT(!timer_pending(&dw.timer));
	KT_EXPECT(!delayed_work_pending(&dw));
	KT_EXPECT(!cancel_delayed_work(&dw));

	// mod_delayed_work_on: false on an idle item, true on a pending one,
	// which it re-arms with the new delay.
	KT_EXPECT(!mod_delayed_work_on(WORK_CPU_UNBOUND, system_wq, &dw, 1000));
	KT_EXPECT(timer_pending(&dw.timer));
	// The expiry is measured from a jiffies value read before the call:
	// the host may hold the machine back for any time after it.
	unsigned long j = jiffies;
	KT_EXPECT(mod_delayed_work_on(WORK_CPU_UNBOUND, system_wq, &dw, 2000));
	KT_EXPECT(timer_pending(&dw.timer));
	KT_EXPECT(time_after_eq(dw.timer.expires, j + 2000));
	KT_EXPECT(cancel_delayed_work_sync(&dw));
	KT_EXPECT(!timer_pending(&dw.timer));

	// A zero delay queues at once, without the timer.
	preempt_disable();
	KT_EXPECT(queue_delayed_work_on((int)smp_processor_id(), system_wq, &dw, 0));
	KT_EXPECT(!timer_pending(&dw.timer));
	KT_EXPECT(atomic_long_read(&dw.work.data) & WORK_STRUCT_PWQ);
	KT_EXPECT(cancel_delayed_work(&dw));
	preempt_enable();
	KT_EXPECT_EQ(wq_test_runs, runs);
}

KTEST(workqueue, freezing_holds_queued_items_inactive_until_thaw)
{
	wq_pic_masked masked;
	struct workqueue_struct *fwq = alloc_workqueue("kt-wq-frz", WQ_FREEZABLE, 0);
	struct workqueue_struct *nwq = alloc_workqueue("kt-wq-nofrz", 0, 0);
	struct work_struct f, n;

	INIT_WORK(&f, wq_test_fn);
	INIT_WORK(&n, wq_test_fn);
	freeze_workqueues_begin();
	preempt_disable();
	KT_EXPECT_EQ(this_cpu_pwq(fwq)->max_active, 0);
	KT_EXPECT_EQ(this_cpu_pwq(nwq)->max_active, WQ_DFL_ACTIVE);
	KT_EXPECT(queue_work_on((int)smp_processor_id(), fwq, &f));
	KT_EXPECT(queue_work_on((int)smp_processor_id(), nwq, &n));
	KT_EXPECT(atomic_long_read(&f.data) & WORK_STRUCT_INACTIVE);
	KT_EXPECT(!(atomic_long_read(&n.data) & WORK_STRUCT_INACTIVE));
	preempt_enable();
	// Only active items of freezable workqueues count as busy.
	KT_EXPECT(!freeze_workqueues_busy());

	preempt_disable();
	thaw_workqueues();
	KT_EXPECT_EQ(this_cpu_pwq(fwq)->max_active, WQ_DFL_ACTIVE);
	KT_EXPECT(!(atomic_long_read(&f.data) & WORK_STRUCT_INACTIVE));
	KT_EXPECT_EQ(this_cpu_pwq(fwq)->nr_active, 1);
	KT_EXPECT(cancel_work(&f));
	KT_EXPECT(cancel_work(&n));
	preempt_enable();
	destroy_workqueue(fwq);
	destroy_workqueue(nwq);
}

KTEST(workqueue, creation_flags_and_limits)
{
	wq_pic_masked masked;
	const int unbound_limit = wq_max_active_limit(true, num_possible_cpus());
	const struct {
		unsigned int flags;
		int max_active;
		int saved;
		bool unbound;
		bool ordered;
	} cases[] = {
		{0, 0, WQ_DFL_ACTIVE, false, false},
		{0, 1000, WQ_MAX_ACTIVE, false, false},
		{WQ_HIGHPRI, 7, 7, false, false},
		{WQ_UNBOUND, 1, 1, true, true},
		{WQ_UNBOUND, 100000, unbound_limit, true, false},
		// Ordered is decided before the power-efficient switch.
		{WQ_POWER_EFFICIENT, 1, 1, true, false},
	};
	for (const auto &c : cases) {
		struct workqueue_struct *wq = alloc_workqueue("kt-wq-%d", c.flags, c.max_active, c.max_active);

		KT_EXPECT(wq != nullptr);
		if (!wq)
			continue;
		KT_EXPECT_EQ(wq->saved_max_active, c.saved);
		KT_EXPECT_EQ(!!(wq->flags & WQ_UNBOUND), c.unbound);
		KT_EXPECT_EQ(!!(wq->flags & __WQ_ORDERED), c.ordered);
		if (c.flags & WQ_HIGHPRI)
			KT_EXPECT_EQ(this_cpu_pwq(wq)->pool->attrs->nice, HIGHPRI_NICE_LEVEL);
		destroy_workqueue(wq);
	}
	// The name is cut to fit its 24 bytes.
	struct workqueue_struct *wq = alloc_workqueue("kt-wq-%s", 0, 0, "a-rather-long-name-indeed");
	KT_EXPECT_STREQ(wq->name, "kt-wq-a-rather-long-nam");
	destroy_workqueue(wq);
}

KTEST(workqueue, unbound_workqueues_share_pools_by_attributes)
{
	wq_pic_masked masked;
	struct workqueue_struct *a = alloc_workqueue("kt-wq-ua", WQ_UNBOUND, 0);
	struct workqueue_struct *b = alloc_workqueue("kt-wq-ub", WQ_UNBOUND, 8);
	struct workqueue_struct *o = alloc_ordered_workqueue("kt-wq-uo", 0);
	struct workqueue_struct *h = alloc_workqueue("kt-wq-uh", WQ_UNBOUND | WQ_HIGHPRI, 0);

	KT_EXPECT(a->dfl_pwq->pool == b->dfl_pwq->pool);
	KT_EXPECT(a->dfl_pwq != b->dfl_pwq);
	// no_numa is not compared: the ordered one shares the pool too.
	KT_EXPECT(o->dfl_pwq->pool == a->dfl_pwq->pool);
	KT_EXPECT(h->dfl_pwq->pool != a->dfl_pwq->pool);
	KT_EXPECT_EQ(h->dfl_pwq->pool->attrs->nice, HIGHPRI_NICE_LEVEL);
	KT_EXPECT_EQ(a->dfl_pwq->pool->cpu, -1);
	// An ordered workqueue keeps its single pwq: new attributes are refused.
	struct workqueue_attrs *attrs = alloc_workqueue_attrs();
	cpus_read_lock();
	KT_EXPECT_EQ(apply_workqueue_attrs(o, attrs), -EINVAL);
	KT_EXPECT_EQ(apply_workqueue_attrs(a, attrs), 0);
	cpus_read_unlock();
	KT_EXPECT(a->dfl_pwq->pool == b->dfl_pwq->pool);
	free_workqueue_attrs(attrs);

	struct workqueue_struct *all[] = {a, b, o, h};
	for (auto *wq : all)
		destroy_workqueue(wq);
}

KTEST(workqueue, worker_names)
{
	const struct {
		int cpu, pool_id, nice, id;
		const char *name;
	} cases[] = {
		{3, 6, 0, 1, "3:1"},
		{3, 7, HIGHPRI_NICE_LEVEL, 0, "3:0H"},
		{-1, 16, 0, 2, "u16:2"},
		{-1, 17, HIGHPRI_NICE_LEVEL, 0, "u17:0"},
		{8191, 0, HIGHPRI_NICE_LEVEL, 2147483647, "8191:2147483647"},  // "H" cut at 15
	};
	for (const auto &c : cases) {
		char buf[16];

		wq_worker_name(buf, sizeof(buf), c.cpu, c.pool_id, c.nice, c.id);
		KT_EXPECT_STREQ(buf, c.name);
	}
}

KTEST(workqueue, flush_before_workers_exist_warns_and_returns)
{
	struct work_struct w;

	INIT_WORK(&w, wq_test_fn);
	// Nothing queued: nothing to wait for, whether or not workers exist.
	KT_EXPECT(!flush_work(&w));
}

static int kw_runs;
static void kw_fn(struct kthread_work *work)
{
	(void)work;
	kw_runs++;
}

// The worker has no thread here: items stay where the queue operations
// put them, so each state can be checked.
KTEST(workqueue, kthread_worker_queue_states)
{
	wq_pic_masked masked;
	struct kthread_worker worker;
	struct kthread_work a;
	struct kthread_delayed_work d;

	kthread_init_worker(&worker);
	kthread_init_work(&a, kw_fn);
	kthread_init_delayed_work(&d, kw_fn);

	KT_EXPECT(kthread_queue_work(&worker, &a));
	KT_EXPECT(!kthread_queue_work(&worker, &a));
	KT_EXPECT(a.worker == &worker);
	KT_EXPECT(kthread_cancel_work_sync(&a));
	KT_EXPECT(list_empty(&worker.work_list));
	KT_EXPECT(!kthread_cancel_work_sync(&a));

	// A zero delay goes straight to the work list.
	KT_EXPECT(kthread_queue_delayed_work(&worker, &d, 0));
	KT_EXPECT(list_first_entry(&worker.work_list, struct kthread_work, node) == &d.work);
	KT_EXPECT(!timer_pending(&d.timer));
	KT_EXPECT(kthread_cancel_delayed_work_sync(&d));

	// mod on a never-queued item queues it and says false; on a pending
	// one it re-arms and says true.
	struct kthread_delayed_work fresh;
	kthread_init_delayed_work(&fresh, kw_fn);
	KT_EXPECT(!kthread_mod_delayed_work(&worker, &fresh, 1000));
	KT_EXPECT(timer_pending(&fresh.timer));
	unsigned long j = jiffies;
	KT_EXPECT(kthread_mod_delayed_work(&worker, &fresh, 2000));
	KT_EXPECT(time_after_eq(fresh.timer.expires, j + 2000));
	KT_EXPECT(!list_empty(&worker.delayed_work_list));
	KT_EXPECT(kthread_cancel_delayed_work_sync(&fresh));
	KT_EXPECT(!timer_pending(&fresh.timer));
	KT_EXPECT(list_empty(&worker.delayed_work_list));
	KT_EXPECT_EQ(kw_runs, 0);
}

// A flush of an item still waiting for its timer used to put the flush
// item on the delayed list, where the worker never looks, and wait for
// ever. There is no instance to wait for yet: it returns at once.
KTEST(workqueue, kthread_flush_of_a_delayed_item_returns)
{
	wq_pic_masked masked;
	struct kthread_worker worker;
	struct kthread_delayed_work d;

	kthread_init_worker(&worker);
	kthread_init_delayed_work(&d, kw_fn);
	KT_EXPECT(kthread_queue_delayed_work(&worker, &d, 1000));
	kthread_flush_work(&d.work);
	KT_EXPECT(list_first_entry(&worker.delayed_work_list, struct kthread_work, node) == &d.work);
	KT_EXPECT(d.work.node.next == &worker.delayed_work_list);
	KT_EXPECT(kthread_cancel_delayed_work_sync(&d));
	// Nor does an idle item wait.
	kthread_flush_work(&d.work);
}

KTEST(workqueue, unbound_masks_outside_the_allowed_cpus)
{
	wq_pic_masked masked;
	struct workqueue_struct *wq = alloc_workqueue("kt-wq-mask", WQ_UNBOUND, 0);
	struct workqueue_attrs *attrs = alloc_workqueue_attrs();
	struct cpumask mask;

	// A mask without any allowed CPU falls back to all allowed ones; what
	// is saved is the request limited to the possible CPUs.
	cpumask_clear(attrs->cpumask);
	cpumask_set_cpu(nr_cpu_ids, attrs->cpumask);
	cpus_read_lock();
	KT_EXPECT_EQ(apply_workqueue_attrs(wq, attrs), 0);
	cpus_read_unlock();
	KT_EXPECT(cpumask_equal(wq->dfl_pwq->pool->attrs->cpumask, wq_unbound_cpumask));
	KT_EXPECT(cpumask_empty(wq->unbound_attrs->cpumask));

	// The global mask: impossible CPUs only is refused, the same mask is
	// accepted without change.
	cpumask_clear(&mask);
	cpumask_set_cpu(nr_cpu_ids, &mask);
	KT_EXPECT_EQ(workqueue_set_unbound_cpumask(&mask), -EINVAL);
	cpumask_copy(&mask, wq_unbound_cpumask);
	struct pool_workqueue *before = wq->dfl_pwq;
	KT_EXPECT_EQ(workqueue_set_unbound_cpumask(&mask), 0);
	KT_EXPECT(wq->dfl_pwq == before);
	free_workqueue_attrs(attrs);
	destroy_workqueue(wq);
}

static long wq_cpu_fn(void *arg)
{
	return (long)arg + 1;
}

static int ew_runs;
static void ew_fn(struct work_struct *work)
{
	(void)work;
	ew_runs++;
}

KTEST(workqueue, process_context_and_offline_cpus)
{
	wq_pic_masked masked;
	struct execute_work ew;
	unsigned int cpu, offline = nr_cpu_ids;

	// Task context: the function runs at once.
	KT_EXPECT_EQ(execute_in_process_context(ew_fn, &ew), 0);
	KT_EXPECT_EQ(ew_runs, 1);

	for_each_possible_cpu(cpu)
		if (!cpu_online(cpu))
			offline = cpu;
	if (offline < nr_cpu_ids) {
		KT_EXPECT_EQ(work_on_cpu_safe(offline, wq_cpu_fn, nullptr), -ENODEV);
		// The offline callback refuses to run for another CPU.
		KT_EXPECT_EQ(workqueue_offline_cpu(offline), -1);
	}
	(void)wq_cpu_fn;
}

KTEST(workqueue, queue_work_node_on_a_bound_workqueue_still_queues)
{
	wq_pic_masked masked;
	struct work_struct w;

	INIT_WORK(&w, wq_test_fn);
	preempt_disable();
	KT_EXPECT(queue_work_node(0, system_wq, &w));
	KT_EXPECT(atomic_long_read(&w.data) & WORK_STRUCT_PWQ);
	KT_EXPECT(cancel_work(&w));
	preempt_enable();
}

KTEST(workqueue, attribute_files_show_and_store)
{
	wq_pic_masked masked;
	struct workqueue_struct *bound = alloc_workqueue("kt-wq-sysb", 0, 0);
	struct workqueue_struct *ub = alloc_workqueue("kt-wq-sysu", WQ_UNBOUND, 0);
	static char buf[4096];
	char want[32];

	KT_EXPECT_EQ(per_cpu_show(bound, buf), 2);
	KT_EXPECT_STREQ(buf, "1\n");
	per_cpu_show(ub, buf);
	KT_EXPECT_STREQ(buf, "0\n");

	const struct {
		ssize_t (*store)(struct workqueue_struct *, const char *, size_t);
		struct workqueue_struct *wq;
		const char *input;
		ssize_t result;
	} stores[] = {
		{max_active_store, bound, "0", -EINVAL},
		{max_active_store, bound, "abc", -EINVAL},
		{max_active_store, bound, "-3", -EINVAL},
		{max_active_store, bound, "600", 3},  // clamped to 512
		{wq_nice_store, ub, "20", -EINVAL},
		{wq_nice_store, ub, "-21", -EINVAL},
		{wq_nice_store, ub, "x", -EINVAL},
		{wq_nice_store, ub, "-20", 3},
		{wq_numa_store, ub, "x", -EINVAL},
		{wq_numa_store, ub, "0", 1},
		{wq_cpumask_store, ub, "zz", -EINVAL},
		{wq_cpumask_store, ub, "1", 1},
	};
	for (const auto &s : stores)
		KT_EXPECT_EQ(s.store(s.wq, s.input, strlen(s.input)), s.result);

	max_active_show(bound, buf);
	KT_EXPECT_STREQ(buf, "512\n");
	wq_nice_show(ub, buf);
	KT_EXPECT_STREQ(buf, "-20\n");
	KT_EXPECT_EQ(ub->dfl_pwq->pool->attrs->nice, -20);
	wq_numa_show(ub, buf);
	KT_EXPECT_STREQ(buf, "0\n");
	wq_cpumask_show(ub, buf);
	KT_EXPECT_STREQ(buf, "1\n");
	scnprintf(want, sizeof(want), "0:%d\n", ub->numa_pwq_tbl[0]->pool->id);
	wq_pool_ids_show(ub, buf);
	KT_EXPECT_STREQ(buf, want);

	// The root mask: no possible CPU is refused, a CPU beyond the mask's
	// width is a parse error, the current mask is accepted.
	char beyond[32];
	scnprintf(beyond, sizeof(beyond), "%x", 1U << nr_cpu_ids);
	KT_EXPECT_EQ(wq_unbound_cpumask_store("0", 1), -EINVAL);
	KT_EXPECT_EQ(wq_unbound_cpumask_store(beyond, strlen(beyond)), -EOVERFLOW);
	wq_unbound_cpumask_show(buf);
	KT_EXPECT_EQ(wq_unbound_cpumask_store(buf, strlen(buf)), (ssize_t)strlen(buf));
	destroy_workqueue(bound);
	destroy_workqueue(ub);
}

KTEST(workqueue, explicitly_ordered_workqueues_get_no_attribute_files)
{
	wq_pic_masked masked;

	KT_EXPECT(alloc_ordered_workqueue("kt-wq-osys", WQ_SYSFS) == nullptr);
	struct workqueue_struct *o = alloc_ordered_workqueue("kt-wq-o", 0);
	KT_EXPECT_EQ(workqueue_sysfs_register(o), -EINVAL);
	destroy_workqueue(o);
}
