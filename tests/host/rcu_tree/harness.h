// A small machine for tree RCU on host threads: CPU 0 is the test thread,
// CPUs 1 and 2 run background loops, CPU 3 runs the grace-period kthread.
// Every blocking call a thread makes runs its CPU's "other work" (ticks,
// softirqs, cross-CPU calls, context switches), as a real CPU would
// while the task sleeps.
#pragma once

#include <functional>

namespace harness {
constexpr unsigned int kCpus = 4;
// Boots RCU the way the start routine and the first initcalls do, with
// a leaf fan-out of 2 (two leaves under the root), then brings CPUs 1 to 3
// online.
void boot();
// Runs fn on a background CPU (1 or 2) and waits for it.
void run_on(unsigned int cpu, const std::function<void()> &fn);
// Takes a background CPU offline through RCU's hotplug steps, its
// callbacks moving to CPU 0.
void offline(unsigned int cpu);
// One step of this CPU's other work.
void cpu_idle_step();
// Objects freed through kvfree, vfree and the bulk slab free.
long objects_freed();
// Every WARNING printed so far.
int warnings();
} // namespace harness
