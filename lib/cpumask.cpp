// The global CPU masks, the single-CPU mask table and the wrapping
// iterator. Allocation, the distributing selectors and the node-aware
// spread are in cpumask_alloc.cpp.
#include <orvek/cpumask.h>

extern "C" {

struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
atomic_t __num_online_cpus;

#define CPU_BIT_ROW(n) {1UL << (n)}
#define CPU_BIT_ROW4(n) CPU_BIT_ROW(n), CPU_BIT_ROW((n) + 1), CPU_BIT_ROW((n) + 2), CPU_BIT_ROW((n) + 3)
#define CPU_BIT_ROW16(n) CPU_BIT_ROW4(n), CPU_BIT_ROW4((n) + 4), CPU_BIT_ROW4((n) + 8), CPU_BIT_ROW4((n) + 12)

const unsigned long cpu_bit_bitmap[BITS_PER_LONG + 1][BITS_TO_LONGS(NR_CPUS)] = {
	{0},
	CPU_BIT_ROW16(0),
	CPU_BIT_ROW16(16),
	CPU_BIT_ROW16(32),
	CPU_BIT_ROW16(48),
};

unsigned int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap)
{
	bool restarted = false;
	unsigned int next;

	for (;;) {
		next = cpumask_next(n, mask);
		// The walk that began at start has come round to it.
		if (wrap && n < start && next >= (unsigned int)start)
			return nr_cpumask_bits;
		if (next < nr_cpumask_bits)
			return next;
		// A second pass from the beginning finding nothing means an
		// empty mask (and a start the first test cannot catch).
		if (restarted)
			return nr_cpumask_bits;
		restarted = true;
		wrap = true;
		n = -1;
	}
}

} // extern "C"
