// Test-only controls of the host stand-in for the kernel's lower services.
#pragma once

#include <string>

namespace host {
// Everything printk wrote since the last clear, levels stripped.
std::string printk_log();
void printk_clear();
// Makes the n-th kmalloc from now on (1 = the next) fail; 0 disables.
void kmalloc_fail_nth(unsigned long n);
} // namespace host
