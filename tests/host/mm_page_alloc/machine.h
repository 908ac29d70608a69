// Test-only fake machine for the page allocator: a memory map given as pfn
// ranges per node, a virtual memory map and a direct map in host memory,
// and the boot sequence that the platform runs.
#pragma once

#include <vector>

namespace fake {
struct Range {
	unsigned long start, end; // pfns, end exclusive
	int nid;
};

// Installs ranges as the boot memory map and runs the memory start-up up
// to free_area_init with the given zone limits (pfns of DMA, DMA32,
// Normal). With direct_map, pages are backed by host memory so their
// contents can be used.
// possible_only: nodes that are possible but not online (memoryless);
// fail_memoryless_record makes the allocation of their records fail.
void boot(const std::vector<Range> &ranges, unsigned long max_dma, unsigned long max_dma32, unsigned long max_normal,
	  bool direct_map, const std::vector<int> &online_nodes = {0}, const std::vector<int> &possible_only = {},
	  bool fail_memoryless_record = false);
// Then: zonelists, the hand-over of all memory to the buddy lists,
// per-CPU lists and watermarks.
void start_allocator();
// Resets the boot-time state so that boot can run again.
void reset();
// The n-th memblock allocation from now on fails (1 = next); 0 disables.
void memblock_fail_nth(int n);
} // namespace fake
