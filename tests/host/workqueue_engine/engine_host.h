// Controls of the workqueue engine's host stand-in.
#pragma once

// Sets up cpus possible and online CPUs on one node, and a kthreadd.
void host_engine_setup(unsigned int cpus);
// Advances jiffies and runs the timers that are due.
void host_run_timers(unsigned long advance);
// While set, kernel-thread creation fails with -ENOMEM.
#include <atomic>
extern std::atomic<bool> host_fail_thread_creation;
