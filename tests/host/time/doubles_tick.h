#pragma once

namespace tickdouble {
extern int do_timer_ticks;
extern int wall_updates;
extern int process_ticks;
extern bool valid_for_hres;
extern int affinity_sets;
extern bool can_set_affinity;
void reset();
} // namespace tickdouble

namespace tickdouble {
// Counted by doubles_tick_callees.cpp.
extern int sched_ticks, rcu_ticks, accounted_ticks, load_folds;
// Sleep helpers: wake_up_process calls and the last state set.
extern int wakeups;
extern long last_state;
} // namespace tickdouble
