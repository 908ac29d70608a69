// Helpers shared by the XArray, radix tree and ID tests: allocation
// failure injection that stays armed across retries, a structural check
// of a tree, and the set-up of the node cache.
#pragma once

#include <string>

struct xarray;

namespace xt {
// While armed, every node, bitmap and kmalloc allocation of the code under
// test fails (the shared stand-in can only fail one allocation).
void fail_allocs(bool on);
// Allocations the code under test made since start.
unsigned long alloc_count();
// Every invariant the store path keeps: counts, value counts, parent
// links, shifts, sibling runs, mark propagation and the array summaries,
// no empty node and no top node that could shrink. Empty when sound.
// With entries_not_free, an entry must not carry the free mark (an
// allocating array; the IDA keeps it on chunks that still have room).
std::string check_tree(const struct xarray *xa, bool entries_not_free = true);
// Waits for the RCU callbacks queued so far (freed nodes).
void drain_rcu();
} // namespace xt

// Scoped failure injection.
struct alloc_failure {
	alloc_failure() { xt::fail_allocs(true); }
	~alloc_failure() { xt::fail_allocs(false); }
};
