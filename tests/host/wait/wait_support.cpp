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
	std::atomic<long> state{TASK_RUNNING};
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

// try_to_wake_up: running again if its state is in mask.
int try_wake(host_task *h, long mask)
{
	std::lock_guard<std::mutex> g(h->m);
	long s = h->state.load();
	if (s == TASK_RUNNING || !(s & mask))
		return 0;
	h->state = TASK_RUNNING;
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
	long s = h->state.load();
	if (s == TASK_RUNNING)
		return false;
	if (pending_for(h, s)) {
		h->state = TASK_RUNNING;
		return false;
	}
	h->sleeps++;
	h->asleep = true;
	auto running = [h] { return h->state.load() == TASK_RUNNING; };
	bool timed_out = false;
	if (ms < 0)
		h->cv.wait(g, running);
	else if (!h->cv.wait_for(g, std::chrono::milliseconds(ms), running)) {
		h->state = TASK_RUNNING;
		timed_out = true;
	}
	h->asleep = false;
	return timed_out;
}
} // namespace

extern "C" struct task_struct *get_current(void)
{
	if (!self) {
		std::lock_guard<std::mutex> g(tasks_lock);
		tasks.emplace_back();
		self = &tasks.back();
		self->t.pid = next_pid++;
		strcpy(self->t.comm, "host-task");
	}
	return &self->t;
}

struct task_struct *wt::task()
{
	return get_current();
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
	self->state.store(state, std::memory_order_seq_cst);
}

extern "C" void __set_current_state(long state)
{
	get_current();
	self->state.store(state, std::memory_order_relaxed);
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

extern "C" void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		       const char *msg)
{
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
