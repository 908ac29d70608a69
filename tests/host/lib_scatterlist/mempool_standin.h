// Controls of the memory-pool stand-in: pools in creation order, their
// outstanding elements, and failure of a pool's creation.
#pragma once

#include <cstddef>

namespace mempool_standin {
// Pools alive, in creation order (index 0 the oldest).
size_t pools_alive();
// Elements handed out and not yet given back, for the n-th live pool.
long outstanding(size_t n);
// Reserve elements the n-th live pool holds.
size_t reserve(size_t n);
// Makes the n-th mempool_create from now (1 = the next) fail.
void fail_create_nth(unsigned int n);
} // namespace mempool_standin
