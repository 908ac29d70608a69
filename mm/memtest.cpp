// The boot memory test: writes patterns over free memory through the
// direct map, reads them back, and reserves every run of failing words so
// that the page allocator never hands it out. Boot-only, boot processor.
#include <arch/pgtable.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/memblock.h>
#include <orvek/printk.h>

// Passes to run; 0 = off.
static unsigned int memtest_pattern __initdata;

static const u64 patterns[] __initconst = {
	0x0000000000000000ULL,
	0xffffffffffffffffULL,
	0x5555555555555555ULL,
	0xaaaaaaaaaaaaaaaaULL,
	0x1111111111111111ULL,
	0x2222222222222222ULL,
	0x4444444444444444ULL,
	0x8888888888888888ULL,
	0x3333333333333333ULL,
	0x6666666666666666ULL,
	0x9999999999999999ULL,
	0xccccccccccccccccULL,
	0x7777777777777777ULL,
	0xbbbbbbbbbbbbbbbbULL,
	0xddddddddddddddddULL,
	0xeeeeeeeeeeeeeeeeULL,
	// "ORVEKrlz" in memory order.
	0x7a6c724b4556524fULL,
};

static void __init reserve_bad_mem(u64 pattern, phys_addr_t start_bad, phys_addr_t end_bad)
{
	pr_info("  %016llx bad mem addr %pa - %pa reserved\n", (unsigned long long)__builtin_bswap64(pattern),
		&start_bad, &end_bad);
	memblock_reserve(start_bad, end_bad - start_bad);
}

static void __init memtest(u64 pattern, phys_addr_t start_phys, phys_addr_t size)
{
	const size_t incr = sizeof(pattern);
	phys_addr_t start_phys_aligned = ALIGN(start_phys, incr);
	u64 *start = (u64 *)__va(start_phys_aligned);
	u64 *end = start + (size - (start_phys_aligned - start_phys)) / incr;
	phys_addr_t start_bad = 0, last_bad = 0;

	for (volatile u64 *p = start; p < end; p++)
		*p = pattern;

	for (volatile u64 *p = start; p < end; p++, start_phys_aligned += incr) {
		if (*p == pattern)
			continue;
		if (start_phys_aligned == last_bad + incr) {
			last_bad += incr;
			continue;
		}
		if (start_bad)
			reserve_bad_mem(pattern, start_bad, last_bad + incr);
		start_bad = last_bad = start_phys_aligned;
	}
	if (start_bad)
		reserve_bad_mem(pattern, start_bad, last_bad + incr);
}

static void __init do_one_pass(u64 pattern, phys_addr_t start, phys_addr_t end)
{
	phys_addr_t this_start, this_end;
	u64 i;

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &this_start, &this_end, nullptr) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		if (this_start < this_end) {
			pr_info("  %pa - %pa pattern %016llx\n", &this_start, &this_end,
				(unsigned long long)__builtin_bswap64(pattern));
			memtest(pattern, this_start, this_end - this_start);
		}
	}
}

extern "C" int __init parse_memtest(char *arg)
{
	int ret = 0;
	if (arg)
		ret = kstrtouint(arg, 0, &memtest_pattern);
	else
		memtest_pattern = ARRAY_SIZE(patterns);
	return ret;
}
early_param("memtest", parse_memtest);

extern "C" void __init early_memtest(phys_addr_t start, phys_addr_t end)
{
	if (!memtest_pattern)
		return;

	pr_info("early_memtest: # of tests: %u\n", memtest_pattern);
	for (unsigned int i = memtest_pattern - 1; i < UINT_MAX; --i) {
		unsigned int idx = i % ARRAY_SIZE(patterns);
		do_one_pass(patterns[idx], start, end);
	}
}
