// Benchmark of the allocation fast paths, run at boot with the option
// "page_alloc_bench". Under QEMU's -icount shift=0 the time-stamp counter
// advances once per guest instruction, so the figures are instructions
// per allocation+free pair and repeat exactly from run to run.
#include "internal.h"

#include <orvek/init.h>
#include <orvek/printk.h>

static bool page_alloc_bench_enabled;

static int __init page_alloc_bench_setup(char *str)
{
	(void)str;
	page_alloc_bench_enabled = true;
	return 0;
}
early_param("page_alloc_bench", page_alloc_bench_setup);

static inline u64 read_tsc(void)
{
	u32 lo, hi;

	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}

// Order 0 comes from the per-CPU lists once they exist (the boot lists
// send every page back to the zone); orders 3 and 5 from the buddy lists.
extern "C" void page_alloc_bench(void)
{
	static const unsigned int orders[] = {0, 3, 5};
	const int rounds = 2000;

	if (!page_alloc_bench_enabled)
		return;
	for (unsigned int order : orders) {
		// One warm-up pair fills the lists the loop then uses.
		struct page *page = alloc_pages(GFP_KERNEL, order);
		if (page)
			__free_pages(page, order);
		u64 start = read_tsc();
		for (int i = 0; i < rounds; i++) {
			page = alloc_pages(GFP_KERNEL, order);
			if (!page)
				break;
			__free_pages(page, order);
		}
		u64 cost = (read_tsc() - start) / rounds;
		printk(KERN_INFO "page_alloc_bench: order %u: %llu instructions per alloc+free pair\n", order,
		       (unsigned long long)cost);
	}
}
