// See harness.h.
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <sanitizer/lsan_interface.h>
#include <vector>

#include "harness.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/shrinker.h>
#include <orvek/completion.h>
#include <orvek/context_tracking.h>
#include <orvek/cpumask.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/interrupt.h>
#include <orvek/irq_work.h>
#include <orvek/irqflags.h>
#include <orvek/jiffies.h>
#include <orvek/hrtimer.h>
#include <orvek/kthread.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/rcutree.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/smpboot.h>
#include <orvek/workqueue.h>

#include "kernel/rcu/tree.h"

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
struct task_struct init_task;
// No host address lies in the kernel's vmalloc range, so kvfree_rcu takes
// every object for a slab object.
unsigned long vmalloc_base = 0xffffc90000000000UL;
}

namespace {

std::atomic<bool> softirq_pending[harness::kCpus];
std::mutex calls_lock;
std::deque<std::pair<smp_call_func_t, void *>> calls[harness::kCpus];
std::atomic<int> calls_done[harness::kCpus];
std::atomic<bool> stop{false};
std::atomic<bool> cpu_up[harness::kCpus];
std::atomic<bool> kthread_woken{false};
std::atomic<task_struct *> kthread_task{nullptr};
int (*kthread_fn)(void *);
std::mutex bg_lock;
std::function<void()> bg_work[harness::kCpus];
std::atomic<bool> bg_done[harness::kCpus];
std::atomic<bool> cpu_dead[harness::kCpus];
// RCU work items waiting for CPU 1 to post their grace-period callback.
std::mutex rwork_lock;
std::deque<rcu_work *> rwork_queue;
std::atomic<long> objects_freed{0};

void rcu_work_rcufn(rcu_head *rcu)
{
	rcu_work *rwork = container_of(rcu, rcu_work, rcu);
	queue_work_on(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
}

void tick_thread()
{
	while (!stop) {
		std::this_thread::sleep_for(std::chrono::microseconds(100));
		jiffies = jiffies + 1;
	}
}

void run_calls(unsigned int cpu)
{
	for (;;) {
		std::pair<smp_call_func_t, void *> c;
		{
			std::lock_guard<std::mutex> g(calls_lock);
			if (calls[cpu].empty())
				return;
			c = calls[cpu].front();
			calls[cpu].pop_front();
		}
		unsigned long flags;
		local_irq_save(flags);
		c.first(c.second);
		local_irq_restore(flags);
		calls_done[cpu]++;
	}
}

// CPU 3: brought up by its own thread, then the grace-period kthread.
void kthread_main()
{
	host::set_cpu(3);
	INIT_LIST_HEAD(&current->rcu_node_entry);
	kthread_task = current;
	while (!cpu_up[3])
		std::this_thread::yield();
	unsigned long flags;
	local_irq_save(flags);
	rcu_cpu_starting(3);
	local_irq_restore(flags);
	while (!kthread_woken)
		std::this_thread::yield();
	kthread_fn(nullptr);  // never returns
}

void background_cpu(unsigned int cpu)
{
	host::set_cpu(cpu);
	INIT_LIST_HEAD(&current->rcu_node_entry);
	while (!cpu_up[cpu])
		std::this_thread::yield();
	unsigned long flags;
	local_irq_save(flags);
	rcu_cpu_starting(cpu);
	local_irq_restore(flags);
	while (!stop) {
		std::function<void()> fn;
		{
			std::lock_guard<std::mutex> g(bg_lock);
			fn.swap(bg_work[cpu]);
		}
		if (fn) {
			fn();
			bg_done[cpu] = true;
		}
		if (cpu_dead[cpu]) {
			std::this_thread::yield();
			continue;
		}
		if (cpu == 1) {
			rcu_work *rwork = nullptr;
			{
				std::lock_guard<std::mutex> g(rwork_lock);
				if (!rwork_queue.empty()) {
					rwork = rwork_queue.front();
					rwork_queue.pop_front();
				}
			}
			if (rwork)
				call_rcu(&rwork->rcu, rcu_work_rcufn);
		}
		harness::cpu_idle_step();
	}
}

} // namespace

long harness::objects_freed()
{
	return ::objects_freed.load();
}

int harness::warnings()
{
	std::string log = host::printk_log();
	int n = 0;
	for (size_t p = log.find("WARNING"); p != std::string::npos; p = log.find("WARNING", p + 1))
		n++;
	return n;
}

void harness::cpu_idle_step()
{
	unsigned int cpu = raw_smp_processor_id();
	unsigned long flags;

	run_calls(cpu);
	if (current->rcu_read_lock_nesting == 0) {
		local_irq_save(flags);
		rcu_sched_clock_irq(0);
		rcu_note_context_switch(false);
		local_irq_restore(flags);
	}
	if (softirq_pending[cpu].exchange(false)) {
		preempt_count_add(SOFTIRQ_OFFSET);
		rcu_core();
		preempt_count_sub(SOFTIRQ_OFFSET);
	}
	std::this_thread::yield();
}

void harness::run_on(unsigned int cpu, const std::function<void()> &fn)
{
	bg_done[cpu] = false;
	{
		std::lock_guard<std::mutex> g(bg_lock);
		bg_work[cpu] = fn;
	}
	while (!bg_done[cpu])
		cpu_idle_step();
}

void harness::offline(unsigned int cpu)
{
	// On the outgoing CPU: not fully functional, then dead to RCU.
	run_on(cpu, [cpu] {
		rcutree_offline_cpu(cpu);
		rcutree_dying_cpu(cpu);
		rcu_report_dead(cpu);
		cpu_dead[cpu] = true;
	});
	set_cpu_online(cpu, false);
	// On a surviving CPU once it is dead.
	rcutree_migrate_callbacks((int)cpu);
	rcutree_dead_cpu(cpu);
}

void harness::boot()
{
	nr_cpu_ids = kCpus;
	rcu_fanout_leaf = 2;  // two leaves under the root
	for (unsigned int cpu = 0; cpu < kCpus; cpu++)
		set_cpu_possible(cpu, true);
	set_cpu_online(0, true);
	host::set_cpu(0);
	INIT_LIST_HEAD(&current->rcu_node_entry);
	static std::thread ticker(tick_thread);
	ticker.detach();

	unsigned long flags;
	local_irq_save(flags);
	rcu_init();
	rcu_scheduler_starting();
	local_irq_restore(flags);
	rcu_spawn_gp_kthread();

	static std::thread bg1(background_cpu, 1), bg2(background_cpu, 2);
	bg1.detach();
	bg2.detach();
	for (unsigned int cpu = 1; cpu < kCpus; cpu++) {
		rcutree_prepare_cpu(cpu);
		cpu_up[cpu] = true;
		while (!per_cpu(rcu_data, cpu).beenonline)
			std::this_thread::yield();
		set_cpu_online(cpu, true);
		rcutree_online_cpu(cpu);
	}
	rcu_set_runtime_mode();
	rcu_end_inkernel_boot();
}

// ---- The services RCU calls ----

extern "C" {

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	(void)nr;
	(void)action;
}
void raise_softirq_irqoff(unsigned int nr)
{
	(void)nr;
	softirq_pending[raw_smp_processor_id()] = true;
}
void raise_softirq(unsigned int nr)
{
	raise_softirq_irqoff(nr);
}
unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu)
{
	(void)irq;
	(void)cpu;
	return 0;
}
bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	(void)work;
	(void)cpu;
	return false;
}
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	if (cpu == (int)raw_smp_processor_id()) {
		unsigned long flags;
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
		return 0;
	}
	if (!cpu_online((unsigned int)cpu))
		return -ENXIO;
	int target;
	{
		std::lock_guard<std::mutex> g(calls_lock);
		calls[cpu].push_back({func, info});
		target = calls_done[cpu] + (int)calls[cpu].size();
	}
	while (wait && calls_done[cpu] < target)
		harness::cpu_idle_step();
	return 0;
}
void schedule(void)
{
	harness::cpu_idle_step();
}
long schedule_timeout(long timeout)
{
	unsigned long end = jiffies + (unsigned long)timeout;
	harness::cpu_idle_step();
	long left = (long)(end - jiffies);
	return left > 0 ? left : 0;
}
long schedule_timeout_idle(long timeout)
{
	return schedule_timeout(timeout);
}
long schedule_timeout_uninterruptible(long timeout)
{
	return schedule_timeout(timeout);
}
int cond_resched(void)
{
	return 0;
}
void might_resched(void)
{
}
void set_tsk_need_resched(struct task_struct *t)
{
	(void)t;
}
void set_preempt_need_resched(void)
{
}
void resched_cpu(int cpu)
{
	(void)cpu;
}
bool is_idle_task(const struct task_struct *p)
{
	(void)p;
	return false;
}
bool need_resched(void)
{
	return false;
}
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	(void)p;
	(void)policy;
	(void)param;
	return 0;
}
u64 local_clock(void)
{
	return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(
		       std::chrono::steady_clock::now().time_since_epoch())
		.count();
}
int task_on_rq_queued(struct task_struct *p)
{
	(void)p;
	return 1;
}
int task_call_func(struct task_struct *p, int (*func)(struct task_struct *t, void *arg), void *arg)
{
	return func(p, arg);
}
unsigned int task_state(const struct task_struct *tsk)
{
	(void)tsk;
	return 0;
}
bool task_on_cpu(const struct task_struct *p)
{
	(void)p;
	return true;
}
unsigned int task_cpu(const struct task_struct *p)
{
	(void)p;
	return 0;
}
void get_task_struct(struct task_struct *p)
{
	(void)p;
}
void put_task_struct(struct task_struct *p)
{
	(void)p;
}
void sched_show_task(struct task_struct *p)
{
	(void)p;
}
void dump_cpu_task(int cpu)
{
	(void)cpu;
}
// No task here enters a tasks-trace reader: the switch hook is never needed.
void rcu_tasks_trace_qs(struct task_struct *t)
{
	(void)t;
}
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[], ...)
{
	(void)data;
	(void)node;
	(void)namefmt;
	kthread_fn = threadfn;
	static std::thread kt(kthread_main);
	kt.detach();
	while (!kthread_task)
		std::this_thread::yield();
	return kthread_task;
}
int wake_up_process(struct task_struct *p)
{
	(void)p;
	kthread_woken = true;
	return 1;
}
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	(void)plug_thread;
	return -EAGAIN;
}
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	(void)fmt;
	(void)flags;
	(void)max_active;
	return nullptr;
}
bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	prepare_to_wait_event(wq_head, wq_entry, state);
	return false;
}
void complete(struct completion *x)
{
	__atomic_add_fetch(&x->done, 1, __ATOMIC_SEQ_CST);
}
void wait_for_completion(struct completion *x)
{
	while (!__atomic_load_n(&x->done, __ATOMIC_SEQ_CST))
		harness::cpu_idle_step();
	__atomic_sub_fetch(&x->done, 1, __ATOMIC_SEQ_CST);
}
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	preempt_count_sub((int)cnt);
}
struct workqueue_struct *system_highpri_wq = system_wq;
bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork)
{
	if (atomic_long_fetch_or(WORK_STRUCT_PENDING, &rwork->work.data) & WORK_STRUCT_PENDING)
		return false;
	atomic_long_andnot(WORK_STRUCT_PENDING, &rwork->work.data);  // queue_work_on sets it again
	rwork->wq = wq;
	std::lock_guard<std::mutex> g(rwork_lock);
	rwork_queue.push_back(rwork);
	return true;
}
// Delays are not modelled: delayed work is queued at once.
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	(void)delay;
	return queue_work_on(cpu, wq, &dwork->work);
}
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return !queue_delayed_work_on(cpu, wq, dwork, delay);
}
void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags, const char *name,
		    void *key)
{
	(void)name;
	(void)key;
	timer->function = func;
	timer->flags = flags;
}
void delayed_work_timer_fn(struct timer_list *t)
{
	(void)t;
}
void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	(void)timer;
	(void)clock_id;
	(void)mode;
}
void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns, const enum hrtimer_mode mode)
{
	(void)tim;
	(void)range_ns;
	(void)mode;
	timer->function(timer);
}
// kvfree_rcu keeps spare pages for good: they are not leaks.
unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	(void)gfp;
	void *p = aligned_alloc(4096, 4096UL << order);
	if (p)
		__lsan_ignore_object(p);
	return (unsigned long)p;
}
void free_pages(unsigned long addr, unsigned int order)
{
	(void)order;
	free((void *)addr);
}
bool is_vmalloc_addr(const void *x)
{
	(void)x;
	return false;
}
void vfree(const void *addr)
{
	objects_freed++;
	free(const_cast<void *>(addr));
}
// Counted, then freed as the stand-in frees them.
void kvfree(const void *p)
{
	objects_freed++;
	kfree(p);
}
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	(void)s;
	for (size_t i = 0; i < size; i++) {
		objects_freed++;
		kfree(p[i]);
	}
}
__attribute__((weak)) bool kmem_dump_obj(void *object)
{
	(void)object;
	return false;
}

// No reclaim runs on the host: the kfree_rcu shrinker is accepted and
// never called.
int register_shrinker(struct shrinker *shrinker, const char *fmt, ...)
{
	(void)shrinker;
	(void)fmt;
	return 0;
}

} // extern "C"
