// What the lock tests need below the lock code, on host threads: a CPU
// number per thread, preemption count, interrupt flag, a "task" per thread
// that sleeps and wakes on a futex, a pending-signal flag, and the log.
#pragma once

#include <functional>
#include <string>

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
} // namespace lt
