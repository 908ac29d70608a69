#pragma once

struct timer_list;
struct work_struct;

namespace nowheel {
// The timer last started with add_timer_on, its CPU, and the work item
// last queued.
extern struct timer_list *last_timer;
extern int last_timer_cpu;
extern struct work_struct *last_work;
// Expires the last started timer as the wheel would: dequeued, then run.
void fire();
} // namespace nowheel
