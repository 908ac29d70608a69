// The workqueue engine with running workers, on host threads: items run on
// their CPU's pool, an item queued again while it runs stays on its pool
// and never overlaps itself, cancel and flush race with running items,
// 16 flushers share the 16 colours, drains let chained work finish,
// delayed items fire from their timer or are cancelled before it, the
// active limit holds with real workers, freezing holds items back, an
// unbound workqueue is torn down through its release work, and kthread
// workers run items in order.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel_names.h"

#include <orvek/cpu.h>
#include <orvek/kthread_worker.h>
#include <orvek/smp.h>
#include <orvek/sprintf.h>
#include <orvek/workqueue.h>

#include "../../../kernel/workqueue_internal.h"
#include "engine_host.h"
#include "host_support.h"

namespace {

std::atomic<int> early_runs{0};
struct work_struct early_work;

void boot_once()
{
	static bool booted = [] {
		host_engine_setup(2);
		workqueue_init_early();
		// Queued before any worker exists: it runs once workers do.
		INIT_WORK(&early_work, [](struct work_struct *) { early_runs++; });
		queue_work(system_wq, &early_work);
		workqueue_init();
		// The per-CPU pools live in the stand-in's per-CPU area, which
		// the leak checker does not scan by itself.
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			__lsan_register_root_region(per_cpu_ptr(&cpu_worker_pools, cpu), sizeof(cpu_worker_pools));
		return true;
	}();
	(void)booted;
}

// Every case runs without a kernel warning unless it provokes one on
// purpose.
class WorkqueueEngine : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_once();
		host::printk_clear();
	}
	void TearDown() override
	{
		if (!expect_warning) {
			EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos) << host::printk_log();
		}
	}
	bool expect_warning = false;
};

void wait_until(const std::function<bool()> &cond)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (!cond()) {
		ASSERT_LT(std::chrono::steady_clock::now(), until) << "condition never came true";
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
}

struct probe {
	struct work_struct work;
	std::atomic<int> runs{0};
	std::atomic<int> inside{0};
	std::atomic<int> overlaps{0};
	std::atomic<int> requeues_left{0};
	std::atomic<bool> hold{false};
	std::atomic<bool> started{false};
	struct workqueue_struct *wq = nullptr;
	std::atomic<int> cpu{-1};
	struct worker_pool *pools[8] = {};
};

void probe_fn(struct work_struct *work)
{
	probe *p = container_of(work, probe, work);
	int n = ++p->runs;

	if (++p->inside > 1)
		p->overlaps++;
	p->cpu = (int)raw_smp_processor_id();
	if (n <= 8)
		p->pools[n - 1] = current_wq_worker()->pool;
	p->started = true;
	while (p->hold)
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	if (p->requeues_left > 0) {
		p->requeues_left--;
		queue_work(p->wq, work);
	}
	p->inside--;
}

probe *new_probe(struct workqueue_struct *wq)
{
	probe *p = new probe;
	INIT_WORK(&p->work, probe_fn);
	p->wq = wq;
	return p;
}

TEST_F(WorkqueueEngine, ItemQueuedBeforeWorkersExistRunsOnceTheyDo)
{
	flush_work(&early_work);
	EXPECT_EQ(early_runs, 1);
}

TEST_F(WorkqueueEngine, ItemsRunOnTheirCpusAndFlushWaitsForAll)
{
	struct workqueue_struct *wq = alloc_workqueue("h-cpus", 0, 0);
	std::vector<probe *> ps;

	for (int i = 0; i < 64; i++) {
		probe *p = new_probe(wq);
		ps.push_back(p);
		ASSERT_TRUE(queue_work_on(i % 2, wq, &p->work));
	}
	flush_workqueue(wq);
	for (int i = 0; i < 64; i++) {
		EXPECT_EQ(ps[i]->runs, 1);
		EXPECT_EQ(ps[i]->cpu, i % 2);
		EXPECT_FALSE(work_pending(&ps[i]->work));
		delete ps[i];
	}
	destroy_workqueue(wq);
}

TEST_F(WorkqueueEngine, RequeuedWhileRunningStaysOnItsPoolWithoutOverlap)
{
	struct workqueue_struct *wq = alloc_workqueue("h-requeue", 0, 0);
	probe *p = new_probe(wq);

	p->hold = true;
	ASSERT_TRUE(queue_work_on(0, wq, &p->work));
	wait_until([&] { return p->started.load(); });
	EXPECT_EQ(work_busy(&p->work), (unsigned int)WORK_BUSY_RUNNING);
	// Asked for the other CPU, it still goes behind the running instance.
	ASSERT_TRUE(queue_work_on(1, wq, &p->work));
	EXPECT_FALSE(queue_work_on(1, wq, &p->work));
	p->hold = false;
	// Both runs may be over already: then there is nothing to wait for.
	flush_work(&p->work);
	EXPECT_EQ(p->runs, 2);
	EXPECT_EQ(p->overlaps, 0);
	EXPECT_EQ(p->pools[0], p->pools[1]);

	// Self-requeueing from its own function.
	p->runs = 0;
	p->requeues_left = 20;
	ASSERT_TRUE(queue_work(wq, &p->work));
	wait_until([&] { return p->runs.load() == 21; });
	flush_work(&p->work);
	EXPECT_EQ(p->overlaps, 0);
	destroy_workqueue(wq);
	delete p;
}

TEST_F(WorkqueueEngine, CancelSyncWaitsForTheRunAndStopsRequeueing)
{
	struct workqueue_struct *wq = alloc_workqueue("h-cancel", 0, 0);
	probe *p = new_probe(wq);

	EXPECT_FALSE(flush_work(&p->work));
	p->hold = true;
	ASSERT_TRUE(queue_work(wq, &p->work));
	wait_until([&] { return p->started.load(); });
	ASSERT_TRUE(queue_work(wq, &p->work));
	std::thread release([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		p->hold = false;
	});
	EXPECT_TRUE(cancel_work_sync(&p->work));
	EXPECT_EQ(p->inside, 0);
	EXPECT_EQ(p->runs, 1);
	release.join();

	p->runs = 0;
	p->requeues_left = 1 << 30;
	ASSERT_TRUE(queue_work(wq, &p->work));
	wait_until([&] { return p->runs.load() >= 5; });
	cancel_work_sync(&p->work);
	int runs = p->runs;
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(p->runs, runs);
	EXPECT_FALSE(work_pending(&p->work));
	EXPECT_EQ(work_busy(&p->work), 0u);
	destroy_workqueue(wq);
	delete p;
}

// A second canceller of the same item waits for the first, then finds
// the item idle.
TEST_F(WorkqueueEngine, TwoCancellersOfOneItem)
{
	struct workqueue_struct *wq = alloc_workqueue("h-cancel2", 0, 0);
	probe *p = new_probe(wq);

	p->hold = true;
	ASSERT_TRUE(queue_work(wq, &p->work));
	wait_until([&] { return p->started.load(); });
	ASSERT_TRUE(queue_work(wq, &p->work));
	std::atomic<int> results{0}, done{0};
	std::thread a([&] { results += cancel_work_sync(&p->work); done++; });
	std::thread b([&] { results += cancel_work_sync(&p->work); done++; });
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(done, 0);
	p->hold = false;
	a.join();
	b.join();
	EXPECT_EQ(results, 1);	// only one found it pending
	EXPECT_EQ(p->runs, 1);
	EXPECT_FALSE(work_pending(&p->work));
	destroy_workqueue(wq);
	delete p;
}

TEST_F(WorkqueueEngine, SixteenConcurrentFlushers)
{
	struct workqueue_struct *wq = alloc_workqueue("h-flushers", 0, 0);
	probe *p = new_probe(wq);
	std::atomic<int> returned{0};
	std::vector<std::thread> flushers;

	p->hold = true;
	ASSERT_TRUE(queue_work(wq, &p->work));
	wait_until([&] { return p->started.load(); });
	host::printk_clear();
	for (int i = 0; i < 16; i++)
		flushers.emplace_back([&] {
			flush_workqueue(wq);
			returned++;
		});
	// 15 colours are handed out; the 16th flusher overflows.
	wait_until([&] {
		mutex_lock(&wq->mutex);
		bool overflowed = !list_empty(&wq->flusher_overflow);
		mutex_unlock(&wq->mutex);
		return overflowed;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(returned, 0);
	p->hold = false;
	for (auto &t : flushers)
		t.join();
	EXPECT_EQ(returned, 16);
	EXPECT_EQ(wq->first_flusher, nullptr);
	EXPECT_TRUE(list_empty(&wq->flusher_queue));
	EXPECT_TRUE(list_empty(&wq->flusher_overflow));
	EXPECT_EQ(wq->flush_color, wq->work_color);
	// Handing the colours over passes every sanity check.
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos) << host::printk_log();
	destroy_workqueue(wq);
	delete p;
}

TEST_F(WorkqueueEngine, DrainLetsChainedWorkFinish)
{
	struct workqueue_struct *wq = alloc_workqueue("h-drain", 0, 0);
	probe *p = new_probe(wq);

	p->requeues_left = 200;
	ASSERT_TRUE(queue_work(wq, &p->work));
	drain_workqueue(wq);
	EXPECT_EQ(p->runs, 201);
	EXPECT_FALSE(wq->flags & __WQ_DRAINING);
	// After the drain, outside queueing works again.
	ASSERT_TRUE(queue_work(wq, &p->work));
	flush_work(&p->work);
	EXPECT_EQ(p->runs, 202);
	destroy_workqueue(wq);
	delete p;
}

TEST_F(WorkqueueEngine, DelayedItemsFireFromTheirTimerOrAreCancelledBeforeIt)
{
	struct workqueue_struct *wq = alloc_workqueue("h-delay", 0, 0);
	static std::atomic<int> runs{0};
	struct delayed_work dw;

	INIT_DELAYED_WORK(&dw, [](struct work_struct *) { runs++; });
	ASSERT_TRUE(queue_delayed_work(wq, &dw, 5));
	host_run_timers(4);
	flush_workqueue(wq);
	EXPECT_EQ(runs, 0);
	host_run_timers(1);
	flush_work(&dw.work);
	EXPECT_EQ(runs, 1);

	ASSERT_TRUE(queue_delayed_work(wq, &dw, 5));
	EXPECT_TRUE(cancel_delayed_work_sync(&dw));
	host_run_timers(10);
	flush_workqueue(wq);
	EXPECT_EQ(runs, 1);

	// flush_delayed_work runs a pending timer's item at once.
	ASSERT_TRUE(queue_delayed_work(wq, &dw, 1000));
	EXPECT_TRUE(flush_delayed_work(&dw));
	EXPECT_EQ(runs, 2);
	destroy_workqueue(wq);
}

TEST_F(WorkqueueEngine, ActiveLimitOfOneRunsItemsOneAtATime)
{
	struct workqueue_struct *wq = alloc_ordered_workqueue("h-ordered", 0);
	static std::atomic<int> inside{0}, overlaps{0}, order{0};
	static int seen[32];
	struct item {
		struct work_struct work;
		int index;
	} items[32];

	for (int i = 0; i < 32; i++) {
		items[i].index = i;
		INIT_WORK(&items[i].work, [](struct work_struct *w) {
			if (++inside > 1)
				overlaps++;
			std::this_thread::sleep_for(std::chrono::microseconds(100));
			seen[order++] = container_of(w, struct item, work)->index;
			inside--;
		});
		ASSERT_TRUE(queue_work(wq, &items[i].work));
	}
	flush_workqueue(wq);
	EXPECT_EQ(order, 32);
	EXPECT_EQ(overlaps, 0);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(seen[i], i);
	destroy_workqueue(wq);
}

TEST_F(WorkqueueEngine, FreezingHoldsItemsUntilThaw)
{
	struct workqueue_struct *wq = alloc_workqueue("h-freeze", WQ_FREEZABLE, 0);
	probe *p = new_probe(wq);

	freeze_workqueues_begin();
	ASSERT_TRUE(queue_work(wq, &p->work));
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(p->runs, 0);
	EXPECT_FALSE(freeze_workqueues_busy());
	thaw_workqueues();
	flush_work(&p->work);
	EXPECT_EQ(p->runs, 1);
	destroy_workqueue(wq);
	delete p;
}

// An unbound workqueue with attributes of its own gets a new pool; its
// destruction releases the pwq through the release work on "events",
// which drops the pool and frees the workqueue.
TEST_F(WorkqueueEngine, UnboundWorkqueueTornDownThroughItsReleaseWork)
{
	struct workqueue_struct *wq = alloc_workqueue("h-unbound", WQ_UNBOUND, 0);
	struct workqueue_attrs *attrs = alloc_workqueue_attrs();
	probe *p = new_probe(wq);

	attrs->nice = 5;
	cpus_read_lock();
	ASSERT_EQ(apply_workqueue_attrs(wq, attrs), 0);
	cpus_read_unlock();
	free_workqueue_attrs(attrs);
	struct worker_pool *pool = wq->dfl_pwq->pool;
	EXPECT_EQ(pool->attrs->nice, 5);
	EXPECT_EQ(pool->refcnt, 1);
	for (int i = 0; i < 10; i++) {
		ASSERT_TRUE(queue_work(wq, &p->work));
		flush_work(&p->work);
	}
	EXPECT_EQ(p->runs, 10);
	const int pool_id = pool->id;
	destroy_workqueue(wq);
	// The release runs on "events"; then the pool is gone from the table.
	wait_until([&] {
		flush_workqueue(system_wq);
		mutex_lock(&wq_pool_mutex);
		void *found = idr_find(&worker_pool_idr, (unsigned long)pool_id);
		mutex_unlock(&wq_pool_mutex);
		return found == nullptr;
	});
	delete p;
}

struct kw_item {
	struct kthread_work work;
	int index;
};
std::atomic<int> kw_order{0};
int kw_seen[16];

TEST_F(WorkqueueEngine, KthreadWorkerRunsInOrderFlushesAndCancels)
{
	struct kthread_worker *worker = kthread_create_worker(0, "h-kworker");
	static kw_item items[8];

	ASSERT_FALSE(IS_ERR(worker));
	kw_order = 0;
	for (int i = 0; i < 8; i++) {
		items[i].index = i;
		kthread_init_work(&items[i].work, [](struct kthread_work *w) {
			kw_seen[kw_order++] = container_of(w, kw_item, work)->index;
		});
		ASSERT_TRUE(kthread_queue_work(worker, &items[i].work));
	}
	kthread_flush_worker(worker);
	EXPECT_EQ(kw_order, 8);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(kw_seen[i], i);
	ASSERT_TRUE(kthread_queue_work(worker, &items[0].work));
	kthread_flush_work(&items[0].work);
	EXPECT_EQ(kw_order, 9);

	static struct kthread_delayed_work d;
	kthread_init_delayed_work(&d, [](struct kthread_work *) { kw_order++; });
	ASSERT_TRUE(kthread_queue_delayed_work(worker, &d, 3));
	host_run_timers(3);
	kthread_flush_work(&d.work);
	kthread_flush_worker(worker);
	EXPECT_EQ(kw_order, 10);
	kthread_destroy_worker(worker);
}

} // namespace

namespace {

// The scheduler's hooks around a worker's sleep. On the machine every
// worker of a bound pool runs on the pool's CPU, which makes the unlocked
// increment of wq_worker_running safe; host threads run side by side, so
// here it is serialised with the pool lock.
void worker_blocks(void)
{
	wq_worker_sleeping(current);
}

void worker_runs_again(void)
{
	struct worker_pool *pool = current_wq_worker()->pool;

	raw_spin_lock_irq(&pool->lock);
	wq_worker_running(current);
	raw_spin_unlock_irq(&pool->lock);
}

// An item that tells the pool it blocks (as the scheduler does for a
// sleeping worker) lets an idle worker take the next item; while it runs
// without blocking, the next item waits.
TEST_F(WorkqueueEngine, ABlockedWorkerLetsAnotherRunTheNextItem)
{
	struct workqueue_struct *wq = alloc_workqueue("h-cm", 0, 0);
	static std::atomic<bool> a_started{false}, a_block{false}, b_ran{false};
	struct work_struct a, b;

	INIT_WORK(&a, [](struct work_struct *) {
		a_started = true;
		while (!a_block)
			std::this_thread::sleep_for(std::chrono::microseconds(100));
		worker_blocks();
		while (!b_ran)
			std::this_thread::sleep_for(std::chrono::microseconds(100));
		worker_runs_again();
	});
	INIT_WORK(&b, [](struct work_struct *) { b_ran = true; });
	ASSERT_TRUE(queue_work_on(0, wq, &a));
	wait_until([] { return a_started.load(); });
	ASSERT_TRUE(queue_work_on(0, wq, &b));
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(b_ran);
	a_block = true;
	flush_work(&a);
	EXPECT_TRUE(b_ran);
	// Once both workers are idle again, none counts as running.
	struct worker_pool *pool = per_cpu_ptr(wq->cpu_pwqs, 0)->pool;
	wait_until([&] {
		raw_spin_lock_irq(&pool->lock);
		bool idle = pool->nr_idle == pool->nr_workers;
		raw_spin_unlock_irq(&pool->lock);
		return idle;
	});
	EXPECT_EQ(pool->nr_running, 0);
	destroy_workqueue(wq);
}

// With worker creation failing, the mayday timer calls the rescuer of a
// WQ_MEM_RECLAIM workqueue, which runs the stuck item on the pool.
TEST_F(WorkqueueEngine, RescuerRunsItemsWhileWorkersCannotBeCreated)
{
	struct workqueue_struct *wq = alloc_workqueue("h-reclaim", WQ_MEM_RECLAIM, 0);
	struct workqueue_struct *other = alloc_workqueue("h-noreclaim", 0, 0);
	static std::atomic<bool> rescued{false}, plain_ran{false};
	struct work_struct w, plain;

	ASSERT_NE(wq->rescuer, nullptr);
	INIT_WORK(&w, [](struct work_struct *) { rescued = current_is_workqueue_rescuer(); });
	INIT_WORK(&plain, [](struct work_struct *) { plain_ran = true; });

	// Take the pool's idle workers away: each item that blocks keeps its
	// worker; with creation failing, none replaces them.
	struct worker_pool *pool = per_cpu_ptr(wq->cpu_pwqs, 1)->pool;
	host_fail_thread_creation = true;
	static std::atomic<bool> release{false};
	static struct work_struct hogs[8];
	int nr_hogs = 0;
	for (;;) {
		raw_spin_lock_irq(&pool->lock);
		int idle = pool->nr_idle;
		raw_spin_unlock_irq(&pool->lock);
		if (!idle || nr_hogs == 8)
			break;
		INIT_WORK(&hogs[nr_hogs], [](struct work_struct *) {
			worker_blocks();
			while (!release)
				std::this_thread::sleep_for(std::chrono::microseconds(100));
			worker_runs_again();
		});
		ASSERT_TRUE(queue_work_on(1, other, &hogs[nr_hogs]));
		nr_hogs++;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	ASSERT_TRUE(queue_work_on(1, wq, &w));
	ASSERT_TRUE(queue_work_on(1, other, &plain));
	std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(rescued);
	// The first mayday comes 10 ticks after creation began.
	host_run_timers(MAYDAY_INITIAL_TIMEOUT);
	wait_until([] { return rescued.load(); });
	// A workqueue without a rescuer waits for a worker.
	EXPECT_FALSE(plain_ran);
	host_fail_thread_creation = false;
	release = true;
	flush_work(&plain);
	EXPECT_TRUE(plain_ran);
	for (int i = 0; i < nr_hogs; i++)
		flush_work(&hogs[i]);
	destroy_workqueue(wq);
	destroy_workqueue(other);
}

// Idle workers beyond the rule are reaped 300 s after they went idle; two
// stay when nothing is busy.
TEST_F(WorkqueueEngine, IdleWorkersAreReapedDownToTwo)
{
	struct workqueue_struct *wq = alloc_workqueue("h-reap", 0, 0);
	static std::atomic<bool> release{false};
	static std::atomic<int> blocked{0};
	static struct work_struct items[6];
	struct worker_pool *pool = per_cpu_ptr(wq->cpu_pwqs, 0)->pool;

	for (auto &w : items) {
		INIT_WORK(&w, [](struct work_struct *) {
			worker_blocks();
			blocked++;
			while (!release)
				std::this_thread::sleep_for(std::chrono::microseconds(100));
			worker_runs_again();
		});
		ASSERT_TRUE(queue_work_on(0, wq, &w));
	}
	wait_until([] { return blocked.load() == 6; });
	release = true;
	for (auto &w : items)
		flush_work(&w);
	// A manager still creating a worker would add one more idle worker
	// after the timer ran, so the pool must also have no manager.
	wait_until([&] {
		raw_spin_lock_irq(&pool->lock);
		bool all_idle = pool->nr_idle == pool->nr_workers && !(pool->flags & POOL_MANAGER_ACTIVE);
		raw_spin_unlock_irq(&pool->lock);
		return all_idle;
	});
	EXPECT_GE(pool->nr_workers, 7);
	EXPECT_TRUE(timer_pending(&pool->idle_timer));
	host_run_timers(IDLE_WORKER_TIMEOUT);
	// A worker that went idle a jiffy after the others is not expired yet
	// when the timer first runs; the timer re-arms for it, and its next
	// run culls it.
	host_run_timers(IDLE_WORKER_TIMEOUT);
	wait_until([&] {
		raw_spin_lock_irq(&pool->lock);
		bool culled = pool->nr_workers <= 2;
		raw_spin_unlock_irq(&pool->lock);
		if (!culled)
			host_run_timers(IDLE_WORKER_TIMEOUT);
		return culled;
	});
	raw_spin_lock_irq(&pool->lock);
	EXPECT_EQ(pool->nr_workers, 2);
	EXPECT_EQ(pool->nr_idle, 2);
	raw_spin_unlock_irq(&pool->lock);
	destroy_workqueue(wq);
}

} // namespace

namespace {

// A CPU going down leaves its pools disassociated: their workers run
// unbound and items queued for that CPU still run. Coming back rebinds
// them; each worker drops WORKER_REBOUND when it next starts working.
TEST_F(WorkqueueEngine, OfflineCpuPoolsKeepRunningAndRebind)
{
	struct workqueue_struct *wq = alloc_workqueue("h-hotplug", 0, 0);
	struct worker_pool *pool = per_cpu_ptr(wq->cpu_pwqs, 1)->pool;
	probe *p = new_probe(wq);
	int ret = 0;

	expect_warning = true;  // the refused call for another CPU

	std::thread([&] {
		host::set_cpu(0);
		ret = workqueue_offline_cpu(1);  // not this CPU: refused
	}).join();
	EXPECT_EQ(ret, -1);
	EXPECT_FALSE(pool->flags & POOL_DISASSOCIATED);

	std::thread([&] {
		host::set_cpu(1);
		ret = workqueue_offline_cpu(1);
	}).join();
	EXPECT_EQ(ret, 0);
	EXPECT_TRUE(pool->flags & POOL_DISASSOCIATED);
	EXPECT_EQ(pool->nr_running, 0);
	ASSERT_TRUE(queue_work_on(1, wq, &p->work));
	flush_work(&p->work);
	EXPECT_EQ(p->runs, 1);

	EXPECT_EQ(workqueue_online_cpu(1), 0);
	EXPECT_FALSE(pool->flags & POOL_DISASSOCIATED);
	struct worker *worker;
	mutex_lock(&wq_pool_attach_mutex);
	list_for_each_entry(worker, &pool->workers, node)
		EXPECT_FALSE(worker->flags & WORKER_UNBOUND);
	mutex_unlock(&wq_pool_attach_mutex);
	ASSERT_TRUE(queue_work_on(1, wq, &p->work));
	flush_work(&p->work);
	EXPECT_EQ(p->runs, 2);
	EXPECT_EQ(p->cpu, 1);
	destroy_workqueue(wq);
	delete p;
}

} // namespace

namespace {

// The dump: a busy workqueue shows its pwq with the running item, the
// inactive one and counts; with everything idle only the heading shows.
TEST_F(WorkqueueEngine, StateDumpShowsBusyPwqsOnly)
{
	struct workqueue_struct *wq = alloc_workqueue("h-show", 0, 1);
	probe *a = new_probe(wq);
	probe *b = new_probe(wq);
	struct pool_workqueue *pwq = per_cpu_ptr(wq->cpu_pwqs, 0);

	a->hold = true;
	ASSERT_TRUE(queue_work_on(0, wq, &a->work));
	wait_until([&] { return a->started.load(); });
	ASSERT_TRUE(queue_work_on(0, wq, &b->work));
	host::printk_clear();
	show_one_workqueue(wq);
	std::string log = host::printk_log();
	char want[96];
	snprintf(want, sizeof(want), "workqueue h-show: flags=0x%x\n", wq->flags);
	EXPECT_NE(log.find(want), std::string::npos) << log;
	snprintf(want, sizeof(want), "  pwq %d: cpus=0 node=0 flags=0x0 nice=0 active=1/1 refcnt=3\n", pwq->pool->id);
	EXPECT_NE(log.find(want), std::string::npos) << log;
	EXPECT_NE(log.find("    in-flight: "), std::string::npos) << log;
	EXPECT_NE(log.find("    inactive: "), std::string::npos) << log;
	EXPECT_EQ(log.find("    pending:"), std::string::npos) << log;

	a->hold = false;
	flush_workqueue(wq);
	flush_workqueue(system_wq);
	host::printk_clear();
	show_one_workqueue(wq);
	EXPECT_EQ(host::printk_log(), "");
	destroy_workqueue(wq);
	delete a;
	delete b;
}

} // namespace
