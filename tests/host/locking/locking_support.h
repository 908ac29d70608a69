// What the lock tests need below the lock code, on host threads: a CPU
// number per thread, preemption count, interrupt flag, a "task" per thread
// that sleeps and wakes on a futex, a pending-signal flag, and the log.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <string>

struct task_struct;

namespace lt {
// Makes the calling thread run as that CPU (each live thread needs its
// own: the queue nodes are per CPU).
void set_cpu(unsigned int cpu);
// The kernel log since the last clear.
std::string log();
void log_clear();
// Spins (with a host yield) until pred() or about 5 s pass; false on
// time-out.
bool wait_until(const std::function<bool()> &pred);

// Task side: each thread is a task (get_current). A task sleeps in
// schedule() on a futex until wake_up_process.
struct task_struct *task();
// Marks a signal pending on t (fatal: SIGKILL) and wakes it if its sleep
// allows; clear_signals takes them away again.
void send_signal(struct task_struct *t, bool fatal);
void clear_signals(struct task_struct *t);
// Whether t sleeps in schedule() now, and how many times it slept.
bool sleeping(struct task_struct *t);
unsigned long sleeps(struct task_struct *t);
// Reschedule-pending flag of t (read by need_resched on t's thread), and
// whether t counts as running on a CPU (spinners stop when it does not).
void set_need_resched(struct task_struct *t, bool on);
void set_on_cpu(struct task_struct *t, bool on);
// How many times synchronize_rcu was called.
unsigned long grace_periods_waited();
// Sets t's own scheduling priority (below 100: real-time); 120 default.
void set_prio(struct task_struct *t, int prio);
// Whether t counts as a real-time task.
void set_rt(struct task_struct *t, bool on);
// Jiffies advance by one per schedule_timeout sleep of one jiffy or more
// (a sleep with a time-out returns after a host millisecond per jiffy).

// A CPU that takes IPIs: its thread runs the call-single queue whenever an
// IPI was sent to it and serving is set.
struct cpu_server {
	unsigned int cpu;
	std::atomic<bool> serving;
	std::atomic<bool> stop{false};
	std::atomic<unsigned long> handled{0};
	std::thread th;
	explicit cpu_server(unsigned int cpu, bool serving = true);
	~cpu_server();
};
// Ends the per-CPU kernel threads started by the lock code.
void stop_percpu_threads();
// IPIs sent so far.
unsigned long ipis();
} // namespace lt
