// RCU with the scheduler running: the grace-period kthread ends grace
// periods, synchronous waits sleep until one has passed, callbacks are
// invoked afterwards; static SRCU domains initialise on first use.
#include <arch/processor.h>
#include <orvek/context_tracking.h>
#include <orvek/cpumask.h>
#include <orvek/atomic.h>
#include <orvek/err.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/kthread.h>
#include <orvek/sched/affinity.h>
#include <orvek/rcu_sync.h>
#include <orvek/rcupdate.h>
#include <orvek/rcupdate_trace.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/shrinker.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/srcu.h>
#include <orvek/workqueue.h>

#include "../../kernel/rcu/tree.h"

// During the boot every grace period is expedited; the normal machinery
// is tested with that switched off for the length of a case.
struct normal_gps {
	bool undo;
	normal_gps() : undo(rcu_gp_is_expedited() && !rcu_inkernel_boot_has_ended())
	{
		if (undo)
			rcu_unexpedite_gp();
	}
	~normal_gps()
	{
		if (undo)
			rcu_expedite_gp();
	}
};

KTEST(rcu, watching_and_reader_nesting)
{
	KT_EXPECT(rcu_is_watching());
	KT_EXPECT(ct_dynticks() & CT_RCU_WATCHING);
	int base = current->rcu_read_lock_nesting;
	KT_EXPECT(!rcu_read_lock_held());
	rcu_read_lock();
	rcu_read_lock();
	KT_EXPECT_EQ(current->rcu_read_lock_nesting, base + 2);
	KT_EXPECT(rcu_read_lock_held());
	rcu_read_unlock();
	rcu_read_unlock();
	KT_EXPECT_EQ(current->rcu_read_lock_nesting, base);
	KT_EXPECT_EQ(current->rcu_read_unlock_special.s, 0u);
}

KTEST(rcu, synchronize_advances_counters)
{
	normal_gps normal;
	struct rcu_node *leaf = this_cpu_ptr(&rcu_data)->mynode;
	unsigned long need = rcu_seq_snap(&rcu_state.gp_seq);
	unsigned long exp = rcu_exp_batches_completed();

	KT_EXPECT(leaf != nullptr);
	KT_EXPECT(rcu_scheduler_active == RCU_SCHEDULER_RUNNING);
	KT_EXPECT(rcu_state.gp_kthread != nullptr);
	synchronize_rcu();
	// The kthread ends the grace period in the nodes, root first, and
	// only then in the global counter; callbacks go by the nodes and may
	// run in between, so the global counter may still show it started.
	KT_EXPECT(ULONG_CMP_GE(rcu_state.node[0].gp_seq, need));
	KT_EXPECT(ULONG_CMP_GE(leaf->gp_seq, need));
	KT_EXPECT(ULONG_CMP_GE(rcu_get_gp_seq(), need - RCU_SEQ_STATE_MASK));
	KT_EXPECT(ULONG_CMP_LT(rcu_get_gp_seq(), need + 8));
	synchronize_rcu_expedited();
	KT_EXPECT(rcu_exp_batches_completed() - exp >= 4);
}

KTEST(rcu, polled_cookies)
{
	normal_gps normal;
	// Taking a cookie and polling it at once must not let a grace period
	// end in between: with preemption off this CPU has no quiescent state.
	preempt_disable();
	unsigned long c = get_state_synchronize_rcu();
	KT_EXPECT(!poll_state_synchronize_rcu(c));
	preempt_enable();
	synchronize_rcu();
	KT_EXPECT(poll_state_synchronize_rcu(c));

	// An expedited grace period satisfies a normal cookie too.
	c = start_poll_synchronize_rcu();
	preempt_disable();
	KT_EXPECT(!poll_state_synchronize_rcu(c));
	preempt_enable();
	synchronize_rcu_expedited();
	KT_EXPECT(poll_state_synchronize_rcu(c));

	KT_EXPECT(poll_state_synchronize_rcu(get_completed_synchronize_rcu()));

	struct rcu_gp_oldstate full;
	preempt_disable();
	get_state_synchronize_rcu_full(&full);
	KT_EXPECT(!poll_state_synchronize_rcu_full(&full));
	preempt_enable();
	synchronize_rcu_expedited();
	KT_EXPECT(poll_state_synchronize_rcu_full(&full));
	get_state_synchronize_rcu_full(&full);
	synchronize_rcu();
	KT_EXPECT(poll_state_synchronize_rcu_full(&full));
	get_completed_synchronize_rcu_full(&full);
	KT_EXPECT(poll_state_synchronize_rcu_full(&full));

	c = get_state_synchronize_rcu();
	cond_synchronize_rcu(c);
	KT_EXPECT(poll_state_synchronize_rcu(c));
}

// The counter starts 300 grace periods before zero; a cookie taken before
// the wrap is satisfied after it.
KTEST(rcu, counter_wraps_through_zero)
{
	normal_gps normal;
	unsigned long gp = rcu_get_gp_seq();

	KT_EXPECT((long)gp < 0);
	if ((long)gp >= 0)
		return;
	unsigned long c = get_state_synchronize_rcu();
	for (int n = 0; n < 400 && (long)rcu_get_gp_seq() < -8; n++)
		synchronize_rcu();
	KT_EXPECT((long)rcu_get_gp_seq() >= -8);
	KT_EXPECT((long)rcu_get_gp_seq() < 0);
	preempt_disable();  // no grace period ends between taking and polling
	unsigned long before_wrap = get_state_synchronize_rcu();
	KT_EXPECT(poll_state_synchronize_rcu(c));
	KT_EXPECT(!poll_state_synchronize_rcu(before_wrap));
	preempt_enable();
	for (int n = 0; n < 4 && (long)rcu_get_gp_seq() < 4; n++)
		synchronize_rcu();
	KT_EXPECT((long)rcu_get_gp_seq() >= 4);
	KT_EXPECT(poll_state_synchronize_rcu(before_wrap));
	KT_EXPECT(poll_state_synchronize_rcu(c));
}

static struct rcu_head queued_head;
static int queued_calls;
static void queued_cb(struct rcu_head *head)
{
	(void)head;
	queued_calls++;
}

// Also with rcutree.use_softirq=0, where the callbacks are invoked even
// though no rcuc kthread could be started.
KTEST(rcu, call_rcu_invokes_after_a_grace_period)
{
	normal_gps normal;
	struct rcu_data *rdp = this_cpu_ptr(&rcu_data);

	KT_EXPECT(rcu_segcblist_is_enabled(&rdp->cblist));
	queued_calls = 0;
	local_irq_disable();
	long n = rcu_segcblist_n_cbs(&rdp->cblist);
	call_rcu(&queued_head, queued_cb);
	KT_EXPECT_EQ(rcu_segcblist_n_cbs(&rdp->cblist), n + 1);
	KT_EXPECT(queued_head.func == queued_cb);
	KT_EXPECT(rcu_needs_cpu());
	KT_EXPECT_EQ(queued_calls, 0);
	local_irq_enable();
	rcu_barrier();
	KT_EXPECT_EQ(queued_calls, 1);
	call_rcu(&queued_head, queued_cb);
	synchronize_rcu();
	rcu_barrier();
	KT_EXPECT_EQ(queued_calls, 2);
}

DEFINE_STATIC_SRCU(early_srcu);
static struct rcu_head early_srcu_head;
static int early_srcu_calls;
static void early_srcu_cb(struct rcu_head *head)
{
	(void)head;
	early_srcu_calls++;
}

KTEST(rcu, static_srcu_before_srcu_init)
{
	KT_EXPECT(rcu_seq_state(early_srcu.srcu_gp_seq_needed) != 0);  // not yet initialised

	// The counts are this CPU's: the load balancer may move this thread.
	migrate_disable();
	unsigned int cpu = smp_processor_id();
	int idx = srcu_read_lock(&early_srcu);
	KT_EXPECT_EQ(idx, 0);
	KT_EXPECT_EQ(per_cpu_ptr(early_srcu.sda, cpu)->srcu_lock_count[0], 1ul);
	srcu_read_unlock(&early_srcu, idx);
	KT_EXPECT_EQ(per_cpu_ptr(early_srcu.sda, cpu)->srcu_unlock_count[0], 1ul);
	migrate_enable();

	unsigned long cookie = get_state_synchronize_srcu(&early_srcu);
	KT_EXPECT(!poll_state_synchronize_srcu(&early_srcu, cookie));

	// First update-side use initialises the domain, starts a grace period
	// and parks the domain's work until srcu_init can queue it; once
	// srcu_init has found rcu_gp_wq, the work is queued there instead.
	// That work goes to this CPU's worker, which would preempt this
	// thread and end the grace period before it is looked at.
	preempt_disable();
	call_srcu(&early_srcu, &early_srcu_head, early_srcu_cb);
	KT_EXPECT_EQ(rcu_seq_state(early_srcu.srcu_gp_seq_needed), 0);
	KT_EXPECT_EQ(rcu_seq_state(early_srcu.srcu_gp_seq), 1);
	if (rcu_gp_wq)
		KT_EXPECT(delayed_work_pending(&early_srcu.work));
	else
		KT_EXPECT(!list_empty(&early_srcu.work.work.entry));
	KT_EXPECT_EQ(rcu_segcblist_n_cbs(&per_cpu_ptr(early_srcu.sda, 0)->srcu_cblist), 1);

	// A poller arriving after that grace period began needs the next one.
	unsigned long s = start_poll_synchronize_srcu(&early_srcu);
	KT_EXPECT_EQ(s, cookie + 4);
	KT_EXPECT_EQ(early_srcu.srcu_gp_seq_needed, s);
	KT_EXPECT_EQ(start_poll_synchronize_srcu(&early_srcu), s);
	preempt_enable();

	// A synchronous wait ends the grace periods asked for so far.
	synchronize_srcu(&early_srcu);
	KT_EXPECT(poll_state_synchronize_srcu(&early_srcu, cookie));
	KT_EXPECT(poll_state_synchronize_srcu(&early_srcu, s));
	synchronize_srcu_expedited(&early_srcu);
	srcu_barrier(&early_srcu);
	KT_EXPECT_EQ(early_srcu_calls, 1);
}

// rcu_sync: the first writer waits for a grace period; the return to
// the fast path waits for a callback.
static struct rcu_sync early_sync = __RCU_SYNC_INITIALIZER(early_sync);

KTEST(rcu, rcu_sync_writer_switches_readers)
{
	normal_gps normal;

	KT_EXPECT(!irqs_disabled());
	KT_EXPECT(rcu_sync_is_idle(&early_sync));
	unsigned long need = rcu_seq_snap(&rcu_state.gp_seq);
	rcu_sync_enter(&early_sync);
	KT_EXPECT_EQ(early_sync.gp_state, GP_PASSED);
	// The root node ends a grace period before the global counter does,
	// and callbacks may run in between: the root is what they go by.
	KT_EXPECT(ULONG_CMP_GE(READ_ONCE(rcu_state.node[0].gp_seq), need));
	KT_EXPECT(!rcu_sync_is_idle(&early_sync));
	rcu_sync_enter(&early_sync);  // a second writer does not wait
	KT_EXPECT_EQ(early_sync.gp_count, 2);
	rcu_sync_exit(&early_sync);
	KT_EXPECT_EQ(early_sync.gp_state, GP_PASSED);
	// The last writer leaves: the callback that returns readers to the
	// fast path waits for a grace period, which cannot end while this CPU
	// stays non-preemptible.
	preempt_disable();
	rcu_sync_exit(&early_sync);
	KT_EXPECT_EQ(early_sync.gp_state, GP_EXIT);
	KT_EXPECT(!rcu_sync_is_idle(&early_sync));
	preempt_enable();
	rcu_barrier();
	KT_EXPECT(rcu_sync_is_idle(&early_sync));
}

// Suspend and hibernation expedite grace periods between their prepare
// and post notifications.
KTEST(rcu, pm_notifier_expedites)
{
	bool before = rcu_gp_is_expedited();
	KT_EXPECT_EQ(rcu_pm_notify(nullptr, 3, nullptr), 1);
	KT_EXPECT(rcu_gp_is_expedited());
	KT_EXPECT_EQ(rcu_pm_notify(nullptr, 4, nullptr), 1);
	KT_EXPECT_EQ(rcu_gp_is_expedited(), before);
}

// kfree_rcu queues the object; its monitor frees it after a grace period.
struct kfree_obj {
	long payload[4];
	struct rcu_head rh;
};

KTEST(rcu, kfree_rcu_defers_the_free)
{
	struct kfree_obj *o = (struct kfree_obj *)kmalloc(sizeof(*o), GFP_KERNEL);

	KT_EXPECT(o != nullptr);
	if (!o)
		return;
	o->payload[0] = 42;
	// No grace period can end while interrupts are off here.
	unsigned long flags;
	local_irq_save(flags);
	kfree_rcu(o, rh);
	// Not freed yet: the object still reads back.
	KT_EXPECT_EQ(o->payload[0], 42);
	KT_EXPECT_EQ((unsigned long)o->rh.func, 0UL + offsetof(struct kfree_obj, rh));
	local_irq_restore(flags);
	void *p = kmalloc(64, GFP_KERNEL);
	KT_EXPECT(p != nullptr);
	kvfree_rcu_mightsleep(p);
}

// Memory pressure hands queued kfree_rcu objects to a batch at once
// instead of leaving them for the monitor's next run seconds later.
KTEST(rcu, kfree_rcu_shrinker_drains_early)
{
	// Fewer than fill one array page: a full page would have the monitor
	// run after one jiffy, racing the shrinker; below that it waits
	// seconds, so the scan below is what hands these objects over.
	enum { N = 256 };
	struct kfree_obj **objs = (struct kfree_obj **)kcalloc(N, sizeof(*objs), GFP_KERNEL);
	int n = 0;

	KT_EXPECT(objs != nullptr);
	if (!objs)
		return;
	for (; n < N; n++) {
		objs[n] = (struct kfree_obj *)kmalloc(sizeof(struct kfree_obj), GFP_KERNEL);
		if (!objs[n])
			break;
	}
	KT_EXPECT_EQ(n, (int)N);
	// Let earlier batches finish so both batch slots are free.
	rcu_barrier();
	flush_workqueue(system_wq);

	struct shrink_control sc = {};
	unsigned long before = kfree_rcu_shrink_count(nullptr, &sc);
	if (before == SHRINK_RESULT_EMPTY)
		before = 0;
	for (int i = 0; i < n; i++)
		kfree_rcu(objs[i], rh);
	kfree(objs);
	unsigned long queued = kfree_rcu_shrink_count(nullptr, &sc);
	KT_EXPECT(queued != SHRINK_RESULT_EMPTY);
	KT_EXPECT(queued >= before + (unsigned long)n);

	sc.nr_to_scan = ULONG_MAX;
	unsigned long freed = kfree_rcu_shrink_scan(nullptr, &sc);
	KT_EXPECT(freed != SHRINK_RESULT_STOP);
	KT_EXPECT(freed >= (unsigned long)n);
	// Nothing is left queued nor cached: all of it went to the batches.
	unsigned long left = kfree_rcu_shrink_count(nullptr, &sc);
	KT_EXPECT(left == SHRINK_RESULT_EMPTY || left < (unsigned long)n);
}

// A callback queued from an interrupt on each CPU runs on that CPU; with
// rcutree.use_softirq=0 in that CPU's rcuc thread, which its wakers must
// reach from the thread's creation on, before its body has ever run:
// otherwise the first work flagged for it is never done.
struct cpu_cb {
	struct rcu_head head;
	bool queued;
	int ran_on;  // -1 until invoked
	struct task_struct *ran_in;
};

static void cpu_cb_fn(struct rcu_head *head)
{
	struct cpu_cb *c = container_of(head, struct cpu_cb, head);

	c->ran_in = current;
	WRITE_ONCE(c->ran_on, (int)smp_processor_id());
}

static void cpu_cb_queue(void *arg)
{
	call_rcu(&((struct cpu_cb *)arg)->head, cpu_cb_fn);
}

KTEST(rcu, callbacks_run_on_the_queueing_cpu)
{
	normal_gps normal;
	unsigned int cpu;
	bool threads = !READ_ONCE(use_softirq);
	bool unreachable = false;

	if (threads) {
		for_each_online_cpu(cpu) {
			if (!READ_ONCE(per_cpu(rcu_data, cpu).rcu_cpu_kthread_task)) {
				ktest_fail(t, __FILE__, __LINE__, "rcuc/%u cannot be woken", cpu);
				unreachable = true;
			}
		}
		if (unreachable)
			return;  // a barrier would wait for ever
	}

	struct cpu_cb *cbs = (struct cpu_cb *)kcalloc(nr_cpu_ids, sizeof(*cbs), GFP_KERNEL);
	KT_EXPECT(cbs != nullptr);
	if (!cbs)
		return;
	for_each_online_cpu(cpu) {
		cbs[cpu].ran_on = -1;
		cbs[cpu].queued = !smp_call_function_single((int)cpu, cpu_cb_queue, &cbs[cpu], 1);
		KT_EXPECT(cbs[cpu].queued);
	}
	rcu_barrier();
	for (cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cbs[cpu].queued)
			continue;
		KT_EXPECT_EQ(READ_ONCE(cbs[cpu].ran_on), cpu);
		if (threads)
			KT_EXPECT(cbs[cpu].ran_in == per_cpu(rcu_data, cpu).rcu_cpu_kthread_task);
	}
	kfree(cbs);
}

// ---- Readers held inside their sections ----
//
// A holder thread enters a read-side section, flags it, and stays until
// released; it flags its leaving before the section ends. A waiter thread
// runs one grace-period wait and records whether the holder had left by
// the time the wait returned, which it must have.
struct holder {
	struct srcu_struct *ssp;
	int idx;
	int other_cpu;	// SRCU: where the section ends; -1 stays put
	unsigned int lock_cpu, unlock_cpu;
	int entered, release, left;
};

struct waiter {
	void (*wait)(struct waiter *w);
	struct holder *h;
	int done;
	int saw_left;
};

static void kt_idle_until_stopped(void)
{
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
}

static int waiter_fn(void *arg)
{
	struct waiter *w = (struct waiter *)arg;

	w->wait(w);
	WRITE_ONCE(w->saw_left, READ_ONCE(w->h->left));
	smp_store_release(&w->done, 1);
	kt_idle_until_stopped();
	return 0;
}

static struct task_struct *start_thread(int (*fn)(void *), void *arg, const char *name, int cpu)
{
	struct task_struct *t = kthread_create(fn, arg, "%s", name);

	if (IS_ERR(t))
		return nullptr;
	if (cpu >= 0)
		kthread_bind(t, (unsigned int)cpu);
	wake_up_process(t);
	return t;
}

static void sleep_until_set(const int *flag)
{
	while (!smp_load_acquire(flag))
		schedule_timeout_uninterruptible(1);
}

// Spins preemptibly inside an RCU section on the test thread's CPU, so it
// is preempted there whenever the test thread runs.
static int preempted_reader_fn(void *arg)
{
	struct holder *h = (struct holder *)arg;

	rcu_read_lock();
	smp_store_release(&h->entered, 1);
	while (!READ_ONCE(h->release))
		cpu_relax();
	WRITE_ONCE(h->left, 1);
	rcu_read_unlock();
	kt_idle_until_stopped();
	return 0;
}

static void wait_rcu(struct waiter *w)
{
	(void)w;
	synchronize_rcu();
}

KTEST(rcu, preempted_reader_holds_up_synchronize_rcu)
{
	normal_gps normal;
	struct holder h = {};
	struct waiter w = {.wait = wait_rcu, .h = &h};

	migrate_disable();
	int cpu = (int)smp_processor_id();
	struct rcu_node *leaf = per_cpu(rcu_data, cpu).mynode;
	struct task_struct *reader = start_thread(preempted_reader_fn, &h, "ktest-rcu-rd", cpu);
	KT_EXPECT(reader != nullptr);
	if (!reader) {
		migrate_enable();
		return;
	}
	// Running again here means the reader was preempted in its section.
	sleep_until_set(&h.entered);
	KT_EXPECT(reader->rcu_read_lock_nesting > 0);
	struct task_struct *wt = start_thread(waiter_fn, &w, "ktest-rcu-gp", -1);
	KT_EXPECT(wt != nullptr);
	// The grace period started by the waiter finds the reader queued on
	// its leaf and waits for it.
	while (wt && !READ_ONCE(leaf->gp_tasks) && !smp_load_acquire(&w.done))
		schedule_timeout_uninterruptible(1);
	KT_EXPECT(!smp_load_acquire(&w.done));
	WRITE_ONCE(h.release, 1);
	if (wt) {
		sleep_until_set(&w.done);
		KT_EXPECT(w.saw_left);
		kthread_stop(wt);
	}
	kthread_stop(reader);
	migrate_enable();
}

// An SRCU reader sleeps while the grace period flips the index under it,
// then moves to another CPU and ends its section there: the grace period
// and a callback queued meanwhile both wait for it.
static int sleeping_srcu_reader_fn(void *arg)
{
	struct holder *h = (struct holder *)arg;

	h->idx = srcu_read_lock(h->ssp);
	h->lock_cpu = raw_smp_processor_id();
	smp_store_release(&h->entered, 1);
	while (!READ_ONCE(h->release))
		schedule_timeout_uninterruptible(1);
	if (h->other_cpu >= 0)
		set_cpus_allowed_ptr(current, cpumask_of((unsigned int)h->other_cpu));
	h->unlock_cpu = raw_smp_processor_id();
	WRITE_ONCE(h->left, 1);
	srcu_read_unlock(h->ssp, h->idx);
	kt_idle_until_stopped();
	return 0;
}

static void wait_srcu(struct waiter *w)
{
	synchronize_srcu(w->h->ssp);
}

static struct holder *srcu_cb_holder;
static int srcu_cb_calls, srcu_cb_saw_left;
static void srcu_cb(struct rcu_head *head)
{
	(void)head;
	srcu_cb_calls++;
	srcu_cb_saw_left = READ_ONCE(srcu_cb_holder->left);
}

KTEST(rcu, srcu_reader_sleeps_across_a_flip_and_unlocks_elsewhere)
{
	static struct srcu_struct ss;
	static struct rcu_head head;
	struct holder h = {.ssp = &ss, .other_cpu = -1};
	struct waiter w = {.wait = wait_srcu, .h = &h};
	unsigned int cpu;

	KT_EXPECT_EQ(init_srcu_struct(&ss), 0);
	int first = (int)cpumask_first(cpu_online_mask);
	for_each_online_cpu(cpu)
		if ((int)cpu != first)
			h.other_cpu = (int)cpu;
	struct task_struct *reader = start_thread(sleeping_srcu_reader_fn, &h, "ktest-srcu-rd", first);
	KT_EXPECT(reader != nullptr);
	if (!reader)
		return;
	sleep_until_set(&h.entered);
	// Before anything starts a grace period: the reader's index is this.
	unsigned int idx = READ_ONCE(ss.srcu_idx);
	srcu_cb_holder = &h;
	srcu_cb_calls = 0;
	call_srcu(&ss, &head, srcu_cb);
	struct task_struct *wt = start_thread(waiter_fn, &w, "ktest-srcu-gp", -1);
	KT_EXPECT(wt != nullptr);
	// The flip moves new readers to the other counter; the grace period
	// then waits for the sleeping reader's counter to drain.
	while (wt && READ_ONCE(ss.srcu_idx) == idx && !smp_load_acquire(&w.done))
		schedule_timeout_uninterruptible(1);
	KT_EXPECT(READ_ONCE(ss.srcu_idx) != idx);
	KT_EXPECT(!smp_load_acquire(&w.done));
	WRITE_ONCE(h.release, 1);
	if (wt) {
		sleep_until_set(&w.done);
		KT_EXPECT(w.saw_left);
		kthread_stop(wt);
	}
	srcu_barrier(&ss);
	KT_EXPECT_EQ(srcu_cb_calls, 1);
	KT_EXPECT(srcu_cb_saw_left);
	kthread_stop(reader);
	KT_EXPECT_EQ(h.lock_cpu, (unsigned int)first);
	if (h.other_cpu >= 0)
		KT_EXPECT_EQ(h.unlock_cpu, (unsigned int)h.other_cpu);
	cleanup_srcu_struct(&ss);
}

// A task preempted inside a tasks-trace section holds up that flavour's
// grace period; the inspection marks it as a reader that must report.
static int preempted_trace_reader_fn(void *arg)
{
	struct holder *h = (struct holder *)arg;

	rcu_read_lock_trace();
	smp_store_release(&h->entered, 1);
	while (!READ_ONCE(h->release))
		cpu_relax();
	WRITE_ONCE(h->left, 1);
	rcu_read_unlock_trace();
	kt_idle_until_stopped();
	return 0;
}

static void wait_tasks_trace(struct waiter *w)
{
	(void)w;
	synchronize_rcu_tasks_trace();
}

KTEST(rcu, tasks_trace_waits_for_a_preempted_reader)
{
	struct holder h = {};
	struct waiter w = {.wait = wait_tasks_trace, .h = &h};

	migrate_disable();
	int cpu = (int)smp_processor_id();
	struct task_struct *reader = start_thread(preempted_trace_reader_fn, &h, "ktest-trc-rd", cpu);
	KT_EXPECT(reader != nullptr);
	if (!reader) {
		migrate_enable();
		return;
	}
	sleep_until_set(&h.entered);
	struct task_struct *wt = start_thread(waiter_fn, &w, "ktest-trc-gp", -1);
	KT_EXPECT(wt != nullptr);
	// Bit 0 of need_qs: examined inside its section, it must report.
	while (wt && !(READ_ONCE(reader->trc_reader_special.b.need_qs) & 1) &&
	       !READ_ONCE(reader->trc_reader_special.b.blocked) && !smp_load_acquire(&w.done))
		schedule_timeout_uninterruptible(1);
	KT_EXPECT(!smp_load_acquire(&w.done));
	WRITE_ONCE(h.release, 1);
	if (wt) {
		sleep_until_set(&w.done);
		KT_EXPECT(w.saw_left);
		kthread_stop(wt);
	}
	kthread_stop(reader);
	migrate_enable();
}
