// Controls of the page-allocator double and the shared set-up of the slab
// host tests.
#pragma once

namespace slabtest {
// Boots the slab allocator over the page double once per process.
void boot();
// After n more successful page allocations every one fails; -1 turns the
// failure off.
void page_fail_after(long n);
unsigned long free_pages();
unsigned long page_allocs();
// The node statistics the allocator keeps (bytes).
long slab_unreclaimable();
long slab_reclaimable();
} // namespace slabtest
