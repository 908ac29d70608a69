// Host stand-in for the shared workqueues: each queue has one background
// thread that runs its items in queueing order. cancel_work_sync and
// flush_work really wait for a running item. A test may have queued items
// run at once on the queueing thread instead (host::run_work_inline).
// Test-only.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host_support.h"

#include <orvek/workqueue.h>

struct workqueue_struct {
	const char *name;
};

namespace {
struct worker_state {
	std::deque<work_struct *> queue;
	work_struct *running = nullptr;
	bool started = false;
};

// One lock for every queue keeps cancel and flush simple: they do not need
// to know which queue an item went to. Leaked on purpose: worker threads
// may still be parked when the process exits.
struct wq_globals {
	std::mutex lock;
	std::condition_variable cv;
	worker_state state[3];
};

wq_globals &globals()
{
	static wq_globals *g = new wq_globals;
	return *g;
}

workqueue_struct events{"events"};
workqueue_struct events_long{"events_long"};
workqueue_struct events_unbound{"events_unbound"};
workqueue_struct *const all_queues[3] = {&events, &events_long, &events_unbound};

int queue_number(workqueue_struct *wq)
{
	for (int i = 0; i < 3; i++)
		if (all_queues[i] == wq)
			return i;
	return 0;
}

void worker_main(int n)
{
	wq_globals &g = globals();
	worker_state &ws = g.state[n];
	std::unique_lock<std::mutex> l(g.lock);
	for (;;) {
		g.cv.wait(l, [&] { return !ws.queue.empty(); });
		work_struct *work = ws.queue.front();
		ws.queue.pop_front();
		// Cleared before the function runs, so the item may requeue itself.
		atomic_long_andnot(WORK_STRUCT_PENDING, &work->data);
		ws.running = work;
		l.unlock();
		work->func(work);
		l.lock();
		ws.running = nullptr;
		g.cv.notify_all();
	}
}

bool is_queued(wq_globals &g, work_struct *work)
{
	for (auto &ws : g.state)
		for (work_struct *w : ws.queue)
			if (w == work)
				return true;
	return false;
}

bool is_running(wq_globals &g, work_struct *work)
{
	for (auto &ws : g.state)
		if (ws.running == work)
			return true;
	return false;
}
} // namespace

extern "C" {
struct workqueue_struct *system_wq = &events;
struct workqueue_struct *system_long_wq = &events_long;
struct workqueue_struct *system_unbound_wq = &events_unbound;
}

namespace {
std::atomic<bool> run_inline{false};
} // namespace

void host::run_work_inline(bool on)
{
	run_inline = on;
}

void host::wait_work_idle()
{
	wq_globals &g = globals();
	std::unique_lock<std::mutex> l(g.lock);
	g.cv.wait(l, [&] {
		for (auto &ws : g.state)
			if (!ws.queue.empty() || ws.running)
				return false;
		return true;
	});
}

extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	(void)cpu;
	if (run_inline) {
		work->func(work);
		return true;
	}
	wq_globals &g = globals();
	std::lock_guard<std::mutex> l(g.lock);
	if (atomic_long_fetch_or(WORK_STRUCT_PENDING, &work->data) & WORK_STRUCT_PENDING)
		return false;
	int n = queue_number(wq);
	worker_state &ws = g.state[n];
	ws.queue.push_back(work);
	if (!ws.started) {
		ws.started = true;
		std::thread(worker_main, n).detach();
	}
	g.cv.notify_all();
	return true;
}

extern "C" bool cancel_work_sync(struct work_struct *work)
{
	wq_globals &g = globals();
	std::unique_lock<std::mutex> l(g.lock);
	bool pending = false;
	// An item that requeues itself while running is caught by the next
	// round: the loop ends only when it is neither queued nor running.
	for (;;) {
		for (auto &ws : g.state) {
			for (auto it = ws.queue.begin(); it != ws.queue.end(); ++it) {
				if (*it == work) {
					ws.queue.erase(it);
					atomic_long_andnot(WORK_STRUCT_PENDING, &work->data);
					pending = true;
					break;
				}
			}
		}
		if (!is_running(g, work))
			break;
		g.cv.wait(l, [&] { return !is_running(g, work); });
	}
	return pending;
}

extern "C" bool flush_work(struct work_struct *work)
{
	wq_globals &g = globals();
	std::unique_lock<std::mutex> l(g.lock);
	if (!is_queued(g, work) && !is_running(g, work))
		return false;
	g.cv.wait(l, [&] { return !is_queued(g, work) && !is_running(g, work); });
	return true;
}
