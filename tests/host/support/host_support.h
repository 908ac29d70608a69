// Test-only controls of the host stand-in for the kernel's lower services.
#pragma once

#include <string>

namespace host {
// Everything printk wrote since the last clear, levels stripped.
std::string printk_log();
void printk_clear();
// Makes the n-th kmalloc from now on (1 = the next) fail; 0 disables.
void kmalloc_fail_nth(unsigned long n);
// Consumes one step of the failure countdown; true when this allocation
// must fail. Every stand-in allocator (kmalloc, per-CPU) shares it.
bool should_fail_alloc();
// Pins the calling thread to a CPU number (modulo nr_cpu_ids).
void set_cpu(unsigned int cpu);
} // namespace host
