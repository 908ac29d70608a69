// Workqueues and kthread workers with running workers: an item queued
// again while it runs stays on its pool and never runs twice at once,
// flushes and cancels racing with running items, 16 concurrent flushers
// (the 16th overflows the colours), a delayed item cancelled before its
// timer, draining self-requeueing items, and a kthread worker's queue and
// flush. Run at -smp 1; cases that need a second CPU say so.
#include <orvek/atomic.h>
#include <orvek/completion.h>
#include <orvek/delay.h>
#include <orvek/err.h>
#include <orvek/jiffies.h>
#include <orvek/ktest.h>
#include <orvek/kthread.h>
#include <orvek/kthread_worker.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/workqueue.h>

#include "../../kernel/workqueue_internal.h"

// An item that records how often it ran, whether two runs ever overlapped,
// on which pool it ran, and that requeues itself while it runs.
struct probe_work {
	struct work_struct work;
	atomic_t runs;
	atomic_t inside;
	atomic_t overlaps;
	int requeues_left;
	struct workqueue_struct *wq;
	struct worker_pool *pools[8];
	struct completion first_started;
	struct completion release;  // the first run waits for it
	bool hold_first;
	struct task_struct *canceller;  // the thread that cancels the held run
};

static void probe_fn(struct work_struct *work)
{
	struct probe_work *p = container_of(work, struct probe_work, work);
	int n = atomic_inc_return(&p->runs);

	if (atomic_inc_return(&p->inside) > 1)
		atomic_inc(&p->overlaps);
	if (n <= 8)
		p->pools[n - 1] = current_wq_worker()->pool;
	if (n == 1) {
		complete(&p->first_started);
		if (p->hold_first)
			wait_for_completion(&p->release);
	}
	if (p->requeues_left > 0) {
		p->requeues_left--;
		queue_work(p->wq, work);
	}
	atomic_dec(&p->inside);
}

// Gives the other tasks the CPU for about ticks jiffies (bounded, in case
// no tick advances them).
static void let_others_run(unsigned long ticks)
{
	unsigned long end = jiffies + ticks;

	for (int i = 0; i < 100000 && time_before(jiffies, end); i++)
		yield();
}

static void probe_init(struct probe_work *p, struct workqueue_struct *wq, int requeues, bool hold_first)
{
	INIT_WORK(&p->work, probe_fn);
	atomic_set(&p->runs, 0);
	atomic_set(&p->inside, 0);
	atomic_set(&p->overlaps, 0);
	p->requeues_left = requeues;
	p->wq = wq;
	for (auto &pool : p->pools)
		pool = nullptr;
	init_completion(&p->first_started);
	init_completion(&p->release);
	p->hold_first = hold_first;
}

KTEST(workqueue_run, requeued_while_running_stays_on_its_pool)
{
	struct workqueue_struct *wq = alloc_workqueue("kt-run-requeue", 0, 0);
	struct probe_work p;

	probe_init(&p, wq, 0, true);
	KT_EXPECT(queue_work_on(0, wq, &p.work));
	wait_for_completion(&p.first_started);
	// Running, not pending: it may be queued again, even for another
	// CPU, and must still run after this run on the same pool.
	KT_EXPECT(!work_pending(&p.work));
	KT_EXPECT_EQ(work_busy(&p.work), WORK_BUSY_RUNNING);
	KT_EXPECT(queue_work_on(WORK_CPU_UNBOUND, wq, &p.work));
	KT_EXPECT(!queue_work(wq, &p.work));
	complete(&p.release);
	// Both runs may be over already: then there is nothing to wait for.
	flush_work(&p.work);
	KT_EXPECT_EQ(atomic_read(&p.runs), 2);
	KT_EXPECT_EQ(atomic_read(&p.overlaps), 0);
	KT_EXPECT(p.pools[0] == p.pools[1]);

	// An item requeueing itself from its own function.
	probe_init(&p, wq, 5, false);
	KT_EXPECT(queue_work(wq, &p.work));
	while (atomic_read(&p.runs) < 6)
		flush_work(&p.work);
	KT_EXPECT_EQ(atomic_read(&p.overlaps), 0);
	destroy_workqueue(wq);
}

static int release_fn(void *data)
{
	struct probe_work *p = (struct probe_work *)data;

	// The canceller sleeps only once it has taken the queued instance and
	// waits for the run: release the run then, however the scheduler
	// interleaved the two threads.
	while (READ_ONCE(p->canceller->__state) == TS_RUNNING)
		let_others_run(1);
	complete(&p->release);
	return 0;
}

KTEST(workqueue_run, flush_and_cancel_racing_with_a_running_item)
{
	struct workqueue_struct *wq = alloc_workqueue("kt-run-race", 0, 0);
	struct probe_work p;

	// flush_work on an item that is neither queued nor running.
	probe_init(&p, wq, 0, false);
	KT_EXPECT(!flush_work(&p.work));

	// cancel_work_sync of a running item takes the queued instance and
	// waits for the run, which a helper thread releases meanwhile.
	probe_init(&p, wq, 0, true);
	KT_EXPECT(queue_work(wq, &p.work));
	wait_for_completion(&p.first_started);
	KT_EXPECT(queue_work(wq, &p.work));
	p.canceller = current;
	struct task_struct *releaser = kthread_run(release_fn, &p, "kt-release");
	KT_EXPECT(!IS_ERR(releaser));
	KT_EXPECT(cancel_work_sync(&p.work));  // the queued instance was pending
	KT_EXPECT_EQ(atomic_read(&p.inside), 0);
	KT_EXPECT_EQ(atomic_read(&p.runs), 1);
	KT_EXPECT_EQ(work_busy(&p.work), 0u);
	KT_EXPECT(!cancel_work_sync(&p.work));

	// A self-requeueing item is stopped by cancel_work_sync.
	probe_init(&p, wq, 1000000, false);
	KT_EXPECT(queue_work(wq, &p.work));
	while (atomic_read(&p.runs) < 3)
		yield();
	cancel_work_sync(&p.work);
	int runs = atomic_read(&p.runs);
	let_others_run(5);
	KT_EXPECT_EQ(atomic_read(&p.runs), runs);
	KT_EXPECT(!work_pending(&p.work));
	destroy_workqueue(wq);
}

struct flusher_arg {
	struct workqueue_struct *wq;
	struct completion entered;
	struct completion done;
};

static int flusher_fn(void *data)
{
	struct flusher_arg *a = (struct flusher_arg *)data;

	complete(&a->entered);
	flush_workqueue(a->wq);
	complete(&a->done);
	return 0;
}

// 16 flushers while an item holds colour 0: 15 colours are given out and
// a 16th flusher overflows until a colour comes free (the host tests see
// the overflow itself). None returns before the held item has finished,
// and all of them do after it.
KTEST(workqueue_run, sixteen_concurrent_flushers)
{
	struct workqueue_struct *wq = alloc_workqueue("kt-run-flush", 0, 0);
	static struct flusher_arg args[16];
	struct probe_work p;

	probe_init(&p, wq, 0, true);
	KT_EXPECT(queue_work(wq, &p.work));
	wait_for_completion(&p.first_started);
	for (auto &a : args) {
		a.wq = wq;
		init_completion(&a.entered);
		init_completion(&a.done);
		struct task_struct *flusher = kthread_run(flusher_fn, &a, "kt-flusher");
		KT_EXPECT(!IS_ERR(flusher));
	}
	for (auto &a : args)
		wait_for_completion(&a.entered);
	for (auto &a : args)
		KT_EXPECT(!completion_done(&a.done));
	complete(&p.release);
	for (auto &a : args)
		wait_for_completion(&a.done);
	KT_EXPECT(wq->first_flusher == nullptr);
	KT_EXPECT(list_empty(&wq->flusher_queue));
	KT_EXPECT(list_empty(&wq->flusher_overflow));
	KT_EXPECT_EQ(wq->flush_color, wq->work_color);
	destroy_workqueue(wq);
}

KTEST(workqueue_run, delayed_item_cancelled_before_its_timer)
{
	struct workqueue_struct *wq = alloc_workqueue("kt-run-delay", 0, 0);
	struct delayed_work dw;
	static atomic_t delayed_runs;

	INIT_DELAYED_WORK(&dw, [](struct work_struct *) { atomic_inc(&delayed_runs); });
	KT_EXPECT(queue_delayed_work(wq, &dw, 20));
	KT_EXPECT(cancel_delayed_work_sync(&dw));
	let_others_run(40);
	KT_EXPECT_EQ(atomic_read(&delayed_runs), 0);
	// And one left alone runs once its timer fires.
	KT_EXPECT(queue_delayed_work(wq, &dw, 2));
	// Two jiffies may be over before the flush: then it has nothing to
	// wait for and says so, and the run has happened already.
	flush_delayed_work(&dw);
	KT_EXPECT_EQ(atomic_read(&delayed_runs), 1);
	destroy_workqueue(wq);
}

KTEST(workqueue_run, drain_lets_chained_work_finish)
{
	struct workqueue_struct *wq = alloc_workqueue("kt-run-drain", 0, 0);
	struct probe_work p;

	probe_init(&p, wq, 50, false);
	KT_EXPECT(queue_work(wq, &p.work));
	drain_workqueue(wq);
	KT_EXPECT_EQ(atomic_read(&p.runs), 51);
	KT_EXPECT(!(wq->flags & __WQ_DRAINING));
	destroy_workqueue(wq);
}

static atomic_t kw_order;
static int kw_seen[8];

struct kw_item {
	struct kthread_work work;
	int index;
};

static void kw_record(struct kthread_work *work)
{
	struct kw_item *it = container_of(work, struct kw_item, work);

	kw_seen[atomic_inc_return(&kw_order) - 1] = it->index;
}

KTEST(workqueue_run, kthread_worker_runs_in_order_and_flushes)
{
	struct kthread_worker *worker = kthread_create_worker(0, "kt-kworker");
	struct kw_item items[4];

	KT_EXPECT(!IS_ERR(worker));
	if (IS_ERR(worker))
		return;
	atomic_set(&kw_order, 0);
	for (int i = 0; i < 4; i++) {
		kthread_init_work(&items[i].work, kw_record);
		items[i].index = i;
		KT_EXPECT(kthread_queue_work(worker, &items[i].work));
	}
	kthread_flush_worker(worker);
	KT_EXPECT_EQ(atomic_read(&kw_order), 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(kw_seen[i], i);
	KT_EXPECT(kthread_queue_work(worker, &items[0].work));
	kthread_flush_work(&items[0].work);
	KT_EXPECT_EQ(atomic_read(&kw_order), 5);
	kthread_destroy_worker(worker);
}
