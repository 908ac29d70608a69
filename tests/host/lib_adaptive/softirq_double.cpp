// Test-only doubles of the time, softirq, page-allocator and stack-trace
// services that the adaptive algorithms call.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "adaptive_test.h"

#include <orvek/cpuhotplug.h>
#include <orvek/interrupt.h>
#include <orvek/jiffies.h>
#include <orvek/jump_label.h>
#include <orvek/ktime.h>
#include <orvek/printk.h>
#include <orvek/stacktrace.h>

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
}

namespace {
std::atomic<long long> ktime_ns{1000000000LL};
std::atomic<unsigned long> free_buffer_pages{262144};
std::atomic<long> page_blocks{0};
std::atomic<int> page_failures{0};
std::atomic<long> msleeps{0};
thread_local unsigned long raised;
void (*softirq_vec[NR_SOFTIRQS])(struct softirq_action *);
struct softirq_action softirq_actions[NR_SOFTIRQS];
} // namespace

void test::set_ktime(long long ns)
{
	ktime_ns = ns;
}
void test::set_free_buffer_pages(unsigned long pages)
{
	free_buffer_pages = pages;
}
long test::live_page_blocks()
{
	return page_blocks.load();
}
void test::fail_page_allocs(int n)
{
	page_failures = n;
}
unsigned long test::take_raised_softirqs()
{
	unsigned long r = raised;
	raised = 0;
	return r;
}
void test::run_softirq(int nr)
{
	softirq_actions[nr].action = softirq_vec[nr];
	softirq_vec[nr](&softirq_actions[nr]);
}
long test::msleep_calls()
{
	return msleeps.load();
}

extern "C" ktime_t ktime_get(void)
{
	return ktime_ns.load();
}

extern "C" void msleep(unsigned int msecs)
{
	msleeps++;
	std::this_thread::sleep_for(std::chrono::milliseconds(msecs));
}

extern "C" void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr] = action;
}
extern "C" void raise_softirq_irqoff(unsigned int nr)
{
	raised |= 1UL << nr;
}
extern "C" void __raise_softirq_irqoff(unsigned int nr)
{
	raised |= 1UL << nr;
}


extern "C" unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	(void)gfp_mask;
	if (page_failures > 0) {
		page_failures--;
		return 0;
	}
	void *p = aligned_alloc(4096, 4096UL << order);
	if (p)
		page_blocks++;
	return (unsigned long)p;
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	(void)order;
	if (!addr)
		return;
	page_blocks--;
	free((void *)addr);
}

extern "C" unsigned long nr_free_buffer_pages(void)
{
	return free_buffer_pages.load();
}

extern "C" void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
					 int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
					 unsigned long low_limit, unsigned long high_limit)
{
	(void)tablename;
	(void)scale;
	(void)flags;
	if (!numentries)
		numentries = low_limit;
	if (numentries > high_limit)
		numentries = high_limit;
	if (hash_shift)
		*hash_shift = (unsigned int)__builtin_ctzl(numentries);
	if (hash_mask)
		*hash_mask = (unsigned int)(numentries - 1);
	return calloc(numentries, bucketsize);
}

extern "C" unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries)
{
	for (unsigned int i = 0; i < nr_entries; i++)
		if (entries[i] >= test::kIrqEntryText)
			return i + 1;
	return nr_entries;
}

extern "C" void stack_trace_print(const unsigned long *trace, unsigned int nr_entries, int spaces)
{
	for (unsigned int i = 0; i < nr_entries; i++)
		printk("%*c%lx\n", 1 + spaces, ' ', trace[i]);
}

extern "C" int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries,
				   int spaces)
{
	int total = 0;
	for (unsigned int i = 0; i < nr_entries && (size_t)total < size; i++)
		total += ::snprintf(buf + total, size - (size_t)total, "%*c%lx\n", 1 + spaces, ' ', entries[i]);
	return total;
}
