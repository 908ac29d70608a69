// What the wait tests need below the wait code, on host threads: each
// thread is a task that sleeps in schedule() on its own condition until a
// wake-up, pending-signal flags, counted lock acquisitions, and a hook
// that runs when a timed sleep expires.
#pragma once

#include <functional>

struct task_struct;
struct sighand_struct;

namespace wt {
struct task_struct *task();
// A task record bound to no thread: it counts as running elsewhere.
struct task_struct *new_task();
// signal_wake_up_state calls so far; the answer of cgroup_freezing.
unsigned long signal_wake_ups();
void set_cgroup_freezing(bool on);
// A signal table for a task of the tests.
struct sighand_struct *new_sighand();
// Marks a signal pending on t (fatal: SIGKILL) and wakes it if its sleep
// allows; clear_signals takes them away.
void send_signal(struct task_struct *t, bool fatal);
void clear_signals(struct task_struct *t);
// Whether t sleeps now, and how many sleeps it began so far.
bool sleeping(struct task_struct *t);
unsigned long sleeps(struct task_struct *t);
// Spins (with a host yield) until pred() or about 5 s pass.
bool wait_until(const std::function<bool()> &pred);
// Lock acquisitions by the calling thread: with interrupts saved, and with
// interrupts disabled (spin_lock_irq).
unsigned long irqsave_locks();
unsigned long irq_locks();
// Runs once on the calling thread when its next timed sleep expires,
// just before schedule_timeout returns 0.
void on_timeout(std::function<void()> fn);
// kick_process calls so far, and warnings printed so far.
unsigned long kicks();
unsigned long warnings();
} // namespace wt
