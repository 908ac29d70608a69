// Controls of the test-only stand-ins used by the adaptive-algorithm tests.
#pragma once

#include <string>
#include <vector>

namespace test {
// The monotonic clock that ktime_get returns, in nanoseconds.
void set_ktime(long long ns);
// Free buffer pages that nr_free_buffer_pages reports.
void set_free_buffer_pages(unsigned long pages);
// Page blocks handed out by __get_free_pages and not yet freed.
long live_page_blocks();
// Makes the next n calls of __get_free_pages fail.
void fail_page_allocs(int n);
// Return addresses at or above this value count as interrupt-entry code
// for filter_irq_stacks.
constexpr unsigned long kIrqEntryText = 0xffffffff81e00000UL;
// Softirqs raised on the calling thread's processor since the last call.
unsigned long take_raised_softirqs();
// Runs the installed handler of softirq nr on the calling thread.
void run_softirq(int nr);
// Number of msleep calls so far.
long msleep_calls();
} // namespace test

extern "C" void stack_depot_reset_for_test(void);
extern "C" int stack_depot_setup_param_for_test(char *str);
