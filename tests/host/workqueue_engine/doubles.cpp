// Host stand-in for the services the workqueue engine runs on: kernel
// threads as host threads, a scheduler whose sleeps end on a wake-up or
// after a millisecond (every sleeper in the engine re-checks its condition,
// so a spurious end is harmless), timers that fire only when the test
// runs them, polling completions, and one NUMA node. Test-only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kernel_names.h"

#include <orvek/completion.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/freezer.h>
#include <orvek/jiffies.h>
#include <orvek/kthread.h>
#include <orvek/moduleparam.h>
#include <orvek/nodemask.h>
#include <orvek/radix-tree.h>
#include <orvek/rcuwait.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/timer.h>
#include <orvek/wait.h>

#include "host_support.h"
#include "engine_host.h"

namespace {

struct host_task {
	struct task_struct task;  // first: the kernel sees only this
	std::mutex lock;
	std::condition_variable cv;
	long state = TASK_RUNNING;
	bool started = false;
	bool should_stop = false;
	bool exited = false;
	int result = 0;
	int cpu = -1;
	int (*fn)(void *) = nullptr;
	void *data = nullptr;
	std::thread thread;
};

std::atomic<int> next_pid{100};
// Every task stays reachable: worker threads outlive the tests.
std::mutex all_tasks_lock;
std::vector<host_task *> *all_tasks = new std::vector<host_task *>;

host_task *new_task()
{
	host_task *h = new host_task();
	std::lock_guard<std::mutex> g(all_tasks_lock);
	all_tasks->push_back(h);
	return h;
}
thread_local host_task *self;

host_task *to_host(struct task_struct *t)
{
	return reinterpret_cast<host_task *>(t);
}

host_task *me()
{
	if (!self) {
		self = new_task();
		self->task.pid = next_pid++;
		memcpy(self->task.comm, "host-test", sizeof("host-test"));
		self->started = true;
	}
	return self;
}

// Never destroyed, like the task list: the timer thread still walks it
// while the process exits and static objects are torn down.
std::mutex timer_lock;
std::set<struct timer_list *> &pending_timers = *new std::set<struct timer_list *>;

} // namespace

volatile unsigned long jiffies = 1000;
std::atomic<bool> host_fail_thread_creation{false};
unsigned int nr_node_ids = 1;
nodemask_t node_states[NR_NODE_STATES];
struct task_struct *kthreadd_task;
struct static_key_false freezer_active;
const struct kernel_param_ops param_ops_bool = {};

void host_engine_setup(unsigned int cpus)
{
	for (unsigned int cpu = 0; cpu < cpus; cpu++) {
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
		cpumask_set_cpu(cpu, &__cpu_online_mask);
		cpumask_set_cpu(cpu, &__cpu_present_mask);
		cpumask_set_cpu(cpu, &__cpu_active_mask);
	}
	nr_cpu_ids = cpus;
	radix_tree_init();
	node_set(0, &node_states[N_POSSIBLE]);
	node_set(0, &node_states[N_ONLINE]);
	// Non-null: kernel threads can be made.
	kthreadd_task = &me()->task;
}

void host_run_timers(unsigned long advance)
{
	jiffies = jiffies + advance;
	for (;;) {
		struct timer_list *due = nullptr;
		{
			std::lock_guard<std::mutex> g(timer_lock);
			for (auto *t : pending_timers)
				if ((long)(jiffies - t->expires) >= 0) {
					due = t;
					break;
				}
			if (!due)
				return;
			pending_timers.erase(due);
			due->entry.pprev = nullptr;
		}
		due->function(due);
	}
}

extern "C" {

struct task_struct *get_current(void)
{
	return &me()->task;
}

void set_current_state(long state)
{
	host_task *h = me();
	std::lock_guard<std::mutex> g(h->lock);
	h->state = state;
	std::atomic_thread_fence(std::memory_order_seq_cst);
}

void __set_current_state(long state)
{
	set_current_state(state);
}

// The engine's sleeps come here (linked with --wrap=schedule); the shared
// stand-in's schedule, a plain yield, stays for everything else.
void __wrap_schedule(void)
{
	host_task *h = me();
	std::unique_lock<std::mutex> l(h->lock);
	if (h->state != TASK_RUNNING)
		h->cv.wait_for(l, std::chrono::milliseconds(1), [h] { return h->state == TASK_RUNNING; });
	h->state = TASK_RUNNING;
	l.unlock();
	std::this_thread::yield();
}

long schedule_timeout(long timeout)
{
	__wrap_schedule();
	return timeout > 0 ? timeout - 1 : 0;
}

long schedule_timeout_interruptible(long timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_uninterruptible(long timeout)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

int cond_resched(void)
{
	std::this_thread::yield();
	return 0;
}

void might_resched(void)
{
}

int wake_up_process(struct task_struct *p)
{
	host_task *h = to_host(p);
	std::lock_guard<std::mutex> g(h->lock);
	h->started = true;
	bool woke = h->state != TASK_RUNNING;
	h->state = TASK_RUNNING;
	h->cv.notify_all();
	return woke;
}

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[],
					   ...)
{
	(void)node;
	if (host_fail_thread_creation)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	host_task *h = new_task();
	va_list args;

	h->task.pid = next_pid++;
	h->task.flags = PF_KTHREAD;
	va_start(args, namefmt);
	vsnprintf(h->task.comm, sizeof(h->task.comm), namefmt, args);
	va_end(args);
	h->fn = threadfn;
	h->data = data;
	h->thread = std::thread([h] {
		self = h;
		{
			std::unique_lock<std::mutex> l(h->lock);
			h->cv.wait(l, [h] { return h->started || h->should_stop; });
		}
		if (h->cpu >= 0)
			host::set_cpu((unsigned int)h->cpu);
		int ret = -EINTR;
		if (!h->should_stop)
			ret = h->fn(h->data);
		std::lock_guard<std::mutex> g(h->lock);
		h->result = ret;
		h->exited = true;
		h->cv.notify_all();
	});
	return &h->task;
}

// Exited threads are joined and kept: the engine may still look at a
// dead worker's task while it detaches.
int kthread_stop(struct task_struct *k)
{
	host_task *h = to_host(k);
	{
		std::lock_guard<std::mutex> g(h->lock);
		h->should_stop = true;
		h->state = TASK_RUNNING;
		h->cv.notify_all();
	}
	h->thread.join();
	return h->result;
}

bool kthread_should_stop(void)
{
	host_task *h = me();
	std::lock_guard<std::mutex> g(h->lock);
	return h->should_stop;
}

void *kthread_data(struct task_struct *k)
{
	return to_host(k)->data;
}

void *kthread_probe_data(struct task_struct *k)
{
	return to_host(k)->data;
}

void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask)
{
	if (cpumask_weight(mask) == 1)
		to_host(k)->cpu = (int)cpumask_first(mask);
}

void kthread_bind(struct task_struct *k, unsigned int cpu)
{
	to_host(k)->cpu = (int)cpu;
}

void kthread_set_per_cpu(struct task_struct *k, int cpu)
{
	(void)k;
	(void)cpu;
}

// The current task moves at once, as the machine migrates it before
// returning; other tasks move when they next start (kthread_bind_mask).
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *mask)
{
	if (p == &me()->task && !cpumask_test_cpu(raw_smp_processor_id(), mask))
		host::set_cpu(cpumask_first(mask));
	return 0;
}

void set_user_nice(struct task_struct *p, long nice)
{
	(void)p;
	(void)nice;
}

void set_task_comm(struct task_struct *tsk, const char *from)
{
	snprintf(tsk->comm, sizeof(tsk->comm), "%s", from);
}

int rcuwait_wake_up(struct rcuwait *w)
{
	struct task_struct *t = __atomic_load_n(&w->task, __ATOMIC_ACQUIRE);
	return t ? wake_up_process(t) : 0;
}

void complete(struct completion *x)
{
	__atomic_add_fetch(&x->done, 1, __ATOMIC_SEQ_CST);
}

void wait_for_completion(struct completion *x)
{
	for (;;) {
		unsigned int d = __atomic_load_n(&x->done, __ATOMIC_SEQ_CST);
		if (d && __atomic_compare_exchange_n(&x->done, &d, d - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return;
		std::this_thread::sleep_for(std::chrono::microseconds(50));
	}
}

bool completion_done(struct completion *x)
{
	return __atomic_load_n(&x->done, __ATOMIC_SEQ_CST) != 0;
}

bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	prepare_to_wait_event(wq_head, wq_entry, state);
	set_current_state(state);
	return false;
}

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, void *key)
{
	(void)name;
	(void)key;
	timer->entry.pprev = nullptr;
	timer->entry.next = nullptr;
	timer->function = func;
	timer->flags = flags;
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	std::lock_guard<std::mutex> g(timer_lock);
	bool was = timer->entry.pprev != nullptr;
	timer->expires = expires;
	timer->entry.pprev = &timer->entry.next;
	pending_timers.insert(timer);
	return was;
}

void add_timer(struct timer_list *timer)
{
	mod_timer(timer, timer->expires);
}

void add_timer_on(struct timer_list *timer, int cpu)
{
	(void)cpu;
	mod_timer(timer, timer->expires);
}

int timer_delete(struct timer_list *timer)
{
	std::lock_guard<std::mutex> g(timer_lock);
	bool was = timer->entry.pprev != nullptr;
	pending_timers.erase(timer);
	timer->entry.pprev = nullptr;
	return was;
}

int timer_delete_sync(struct timer_list *timer)
{
	return timer_delete(timer);
}

void cpus_read_lock(void)
{
}

void cpus_read_unlock(void)
{
}

const struct cpumask *housekeeping_cpumask(int type)
{
	(void)type;
	return cpu_possible_mask;
}

int cpu_to_node(int cpu)
{
	(void)cpu;
	return 0;
}

void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	(void)node;
	return kmalloc(size, flags);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node)
{
	(void)node;
	return kmem_cache_alloc(s, flags);
}

long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	__builtin_memcpy(dst, src, size);
	return 0;
}

void dump_stack(void)
{
}

void touch_nmi_watchdog(void)
{
}

bool freezing_slow_path(struct task_struct *p)
{
	(void)p;
	return false;
}

bool __refrigerator(bool check_kthr_stop)
{
	(void)check_kthr_stop;
	return false;
}

bool set_freezable(void)
{
	return true;
}

} // extern "C"
