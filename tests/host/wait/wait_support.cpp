// Test-only lower layer of the wait tests; never linked into the kernel.
// Stands in for the scheduler core (task states, sleeping, wake-ups,
// signals), the interrupt flag, preemption and spinlocks, so that the real
// wait-queue and completion code runs unchanged on host threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "wait_support.h"

#include <orvek/irqflags.h>
#include <orvek/jump_label.h>
#include <orvek/percpu.h>
#include <orvek/jiffies.h>
#include <orvek/preempt.h>
#include <orvek/sched.h>
#include <orvek/spinlock.h>
#include <orvek/wait.h>

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
}

namespace {
thread_local int preempt_counter;
thread_local unsigned long irq_flags = X86_EFLAGS_IF;
thread_local unsigned long irqsave_count, irq_count;
thread_local std::function<void()> timeout_hook;
} // namespace

extern "C" unsigned long arch_local_save_flags(void)
{
	return irq_flags;
}
extern "C" void arch_local_irq_disable(void)
{
	irq_flags &= ~X86_EFLAGS_IF;
}
extern "C" void arch_local_irq_enable(void)
{
	irq_flags |= X86_EFLAGS_IF;
}
extern "C" void arch_local_irq_restore(unsigned long flags)
{
	irq_flags = (irq_flags & ~X86_EFLAGS_IF) | (flags & X86_EFLAGS_IF);
}
extern "C" int preempt_count(void)
{
	return preempt_counter;
}
extern "C" void preempt_count_add(int val)
{
	preempt_counter += val;
}
extern "C" void preempt_count_sub(int val)
{
	preempt_counter -= val;
}
extern "C" void preempt_schedule(void)
{
}

// ---- spinlocks on a host atomic ----
static void spin_acquire(raw_spinlock_t *lock)
{
	for (;;) {
		int expected = 0;
		if (atomic_try_cmpxchg(&lock->raw_lock.val, &expected, 1))
			return;
		std::this_thread::yield();
	}
}
static void spin_release(raw_spinlock_t *lock)
{
	atomic_set_release(&lock->raw_lock.val, 0);
}
extern "C" void _raw_spin_lock(raw_spinlock_t *lock)
{
	preempt_disable();
	spin_acquire(lock);
}
extern "C" void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	irq_count++;
	local_irq_disable();
	preempt_disable();
	spin_acquire(lock);
}
extern "C" unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags;
	irqsave_count++;
	local_irq_save(flags);
	preempt_disable();
	spin_acquire(lock);
	return flags;
}
extern "C" void _raw_spin_unlock(raw_spinlock_t *lock)
{
	spin_release(lock);
	preempt_enable();
}
extern "C" void _raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	spin_release(lock);
	local_irq_enable();
	preempt_enable();
}
extern "C" void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	spin_release(lock);
	local_irq_restore(flags);
	preempt_enable();
}

unsigned long wt::irqsave_locks()
{
	return irqsave_count;
}
unsigned long wt::irq_locks()
{
	return irq_count;
}
void wt::on_timeout(std::function<void()> fn)
{
	timeout_hook = std::move(fn);
}

// ---- tasks: each thread is one; a sleep blocks on its own condition ----
// Task records live until the process ends, so a waker may still touch a
// task whose thread has finished.
namespace {
struct host_task {
	struct task_struct t; // first: tasks are found from their descriptor
	std::mutex m;
	std::condition_variable cv;
	std::atomic<bool> asleep{false};
	std::atomic<bool> sig{false}, fatal{false};
	std::atomic<unsigned long> sleeps{0};
};
std::mutex tasks_lock;
std::deque<host_task> tasks;
std::atomic<int> next_pid{1};
thread_local host_task *self;

host_task *ht(const struct task_struct *t)
{
	return reinterpret_cast<host_task *>(const_cast<struct task_struct *>(t));
}

// The task state lives in the descriptor, where the freezer reads and
// writes it too.
long st_load(host_task *h)
{
	return (long)__atomic_load_n(&h->t.__state, __ATOMIC_SEQ_CST);
}

void st_store(host_task *h, long state)
{
	__atomic_store_n(&h->t.__state, (unsigned int)state, __ATOMIC_SEQ_CST);
}

host_task *new_host_task()
{
	std::lock_guard<std::mutex> g(tasks_lock);
	tasks.emplace_back();
	host_task *h = &tasks.back();
	h->t.pid = next_pid++;
	strcpy(h->t.comm, "host-task");
	return h;
}

// try_to_wake_up: running again if its state is in mask.
int try_wake(host_task *h, long mask)
{
	std::lock_guard<std::mutex> g(h->m);
	long s = st_load(h);
	if (s == TASK_RUNNING || !(s & mask))
		return 0;
	st_store(h, TASK_RUNNING);
	h->cv.notify_all();
	return 1;
}

int pending_for(host_task *h, long state)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)) || !h->sig.load())
		return 0;
	return (state & TASK_INTERRUPTIBLE) || h->fatal.load();
}

// Sleeps until running again, or for at most ms milliseconds (ms < 0: no
// limit); a signal pending for the state keeps the task running, as the
// schedule loop does. Returns true when the time ran out.
bool sleep_self(long ms)
{
	host_task *h = self;
	std::unique_lock<std::mutex> g(h->m);
	long s = st_load(h);
	if (s == TASK_RUNNING)
		return false;
	if (pending_for(h, s)) {
		st_store(h, TASK_RUNNING);
		return false;
	}
	h->sleeps++;
	h->asleep = true;
	auto running = [h] { return st_load(h) == TASK_RUNNING; };
	bool timed_out = false;
	if (ms < 0)
		h->cv.wait(g, running);
	else if (!h->cv.wait_for(g, std::chrono::milliseconds(ms), running)) {
		st_store(h, TASK_RUNNING);
		timed_out = true;
	}
	h->asleep = false;
	return timed_out;
}
} // namespace

extern "C" struct task_struct *get_current(void)
{
	if (!self)
		self = new_host_task();
	return &self->t;
}

struct task_struct *wt::task()
{
	return get_current();
}

struct task_struct *wt::new_task()
{
	return &new_host_task()->t;
}

void wt::send_signal(struct task_struct *t, bool fatal)
{
	host_task *h = ht(t);
	h->sig = true;
	if (fatal)
		h->fatal = true;
	try_wake(h, fatal ? (TASK_INTERRUPTIBLE | TASK_WAKEKILL) : TASK_INTERRUPTIBLE);
}

void wt::clear_signals(struct task_struct *t)
{
	ht(t)->sig = false;
	ht(t)->fatal = false;
}

bool wt::sleeping(struct task_struct *t)
{
	return ht(t)->asleep.load();
}

unsigned long wt::sleeps(struct task_struct *t)
{
	return ht(t)->sleeps.load();
}

bool wt::wait_until(const std::function<bool()> &pred)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::yield();
	}
	return true;
}

extern "C" void set_current_state(long state)
{
	get_current();
	st_store(self, state);
}

extern "C" void __set_current_state(long state)
{
	get_current();
	__atomic_store_n(&self->t.__state, (unsigned int)state, __ATOMIC_RELAXED);
}

extern "C" void schedule(void)
{
	get_current();
	sleep_self(-1);
}

extern "C" void io_schedule(void)
{
	schedule();
}

// One jiffy is one host millisecond; jiffies advance by a whole sleep
// when it runs out.
extern "C" long schedule_timeout(long timeout)
{
	get_current();
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		sleep_self(-1);
		return timeout;
	}
	auto start = std::chrono::steady_clock::now();
	if (sleep_self(timeout)) {
		__atomic_add_fetch((unsigned long *)&jiffies, (unsigned long)timeout, __ATOMIC_SEQ_CST);
		if (timeout_hook) {
			auto fn = std::move(timeout_hook);
			timeout_hook = nullptr;
			fn();
		}
		return 0;
	}
	long spent = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
			     .count();
	return timeout - spent > 1 ? timeout - spent : 1;
}

extern "C" long io_schedule_timeout(long timeout)
{
	return schedule_timeout(timeout);
}

extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_wake(ht(p), (long)state);
}

extern "C" int wake_up_process(struct task_struct *p)
{
	return try_wake(ht(p), TASK_NORMAL);
}

extern "C" int default_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key)
{
	(void)flags;
	(void)key;
	return try_wake(ht((struct task_struct *)wq_entry->priv), (long)mode);
}

extern "C" int signal_pending_state(long state, struct task_struct *p)
{
	return pending_for(ht(p), state);
}

extern "C" bool kthread_should_stop(void)
{
	return false;
}

namespace {
std::atomic<unsigned long> kick_count{0}, warn_count{0};
}

unsigned long wt::kicks()
{
	return kick_count.load();
}

unsigned long wt::warnings()
{
	return warn_count.load();
}

extern "C" void kick_process(struct task_struct *p)
{
	(void)p;
	kick_count++;
}

extern "C" int cond_resched(void)
{
	return 0;
}

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		       const char *msg)
{
	warn_count++;
	(void)caller;
	(void)taint;
	(void)regs;
	(void)msg;
	fprintf(stderr, "WARNING: at %s:%d\n", file, line);
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vfprintf(stderr, fmt, ap);
	va_end(ap);
	return n;
}

// One processor: every thread uses the linked copy of the per-CPU data.
extern "C" {
unsigned long __per_cpu_offset[NR_CPUS];
}

extern "C" unsigned int raw_smp_processor_id(void)
{
	return 0;
}

// ---- what the freezer reaches: run-queue state, signals, groups ----
namespace {
std::atomic<unsigned long> signal_wakeups{0};
std::atomic<bool> group_freezing{false};
}

unsigned long wt::signal_wake_ups()
{
	return signal_wakeups.load();
}

void wt::set_cgroup_freezing(bool on)
{
	group_freezing = on;
}

// A task on no thread, or awake on its thread, counts as queued and on
// its CPU; a sleeping one as neither.
extern "C" int task_on_rq_queued(struct task_struct *p)
{
	return !ht(p)->asleep.load();
}

extern "C" bool task_on_cpu(const struct task_struct *p)
{
	return !ht(p)->asleep.load();
}

extern "C" int task_call_func(struct task_struct *p, int (*func)(struct task_struct *t, void *arg), void *arg)
{
	std::lock_guard<std::mutex> g(ht(p)->m);
	return func(p, arg);
}

extern "C" void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	signal_wakeups++;
	try_wake(ht(t), (long)state | TASK_INTERRUPTIBLE);
}

extern "C" bool cgroup_freezing(struct task_struct *p)
{
	(void)p;
	return group_freezing.load();
}

extern "C" void might_resched(void)
{
}

extern "C" void static_key_enable(struct static_key *key)
{
	atomic_set(&key->enabled, 1);
}

extern "C" void static_key_disable(struct static_key *key)
{
	atomic_set(&key->enabled, 0);
}
