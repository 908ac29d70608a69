// Test support: allocation wrappers (linked with --wrap), the tree checker
// and the global set-up. Kernel headers only; no C-library names clash.
#include <atomic>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "kernel_names.h"

#include <orvek/cpuhotplug.h>
#include <orvek/radix-tree.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/xarray.h>

#include "xa_support.h"

namespace {
std::atomic<bool> failing{false};
std::atomic<unsigned long> allocs{0};
} // namespace

extern "C" {
void *__real_kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags);
void *__real_kmem_cache_alloc(struct kmem_cache *s, gfp_t flags);
void *__real_kmalloc(size_t size, gfp_t flags);

void *__wrap_kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	allocs++;
	if (failing)
		return nullptr;
	return __real_kmem_cache_alloc_lru(s, lru, flags);
}

void *__wrap_kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	allocs++;
	if (failing)
		return nullptr;
	return __real_kmem_cache_alloc(s, flags);
}

void *__wrap_kmalloc(size_t size, gfp_t flags)
{
	allocs++;
	if (failing)
		return nullptr;
	return __real_kmalloc(size, flags);
}

// The hotplug service does not exist on the host; registration succeeds.
__attribute__((weak)) int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
					       int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
					       bool multi_instance)
{
	(void)state;
	(void)name;
	(void)invoke;
	(void)startup;
	(void)teardown;
	(void)multi_instance;
	return 0;
}
}

void xt::fail_allocs(bool on)
{
	failing = on;
}

unsigned long xt::alloc_count()
{
	return allocs;
}

void xt::drain_rcu()
{
	rcu_barrier();
}

namespace {

std::string where(const struct xa_node *node, unsigned int slot)
{
	return "node " + std::to_string((uintptr_t)node) + " (shift " + std::to_string(node->shift) + ") slot " +
	       std::to_string(slot) + ": ";
}

struct checker {
	const struct xarray *xa;
	bool track_free;
	bool entries_not_free;
	std::string err;

	// Returns whether the subtree holds an entry with mark m (for the
	// free mark of a free-tracking array: a free index).
	void check_node(const struct xa_node *node, const struct xa_node *parent, unsigned int offset,
			unsigned int shift, bool any[XA_MAX_MARKS])
	{
		if (!err.empty())
			return;
		if (node->shift != shift || node->parent != parent || node->array != xa ||
		    (parent && node->offset != offset)) {
			err = where(node, 0) + "bad shift, parent, offset or array";
			return;
		}
		unsigned int count = 0, values = 0;
		for (unsigned int m = 0; m < XA_MAX_MARKS; m++)
			any[m] = false;
		for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
			void *entry = node->slots[i];
			bool child_any[XA_MAX_MARKS] = {};
			bool is_child = false;

			if (entry)
				count++;
			if (xa_is_sibling(entry)) {
				unsigned long c = xa_to_sibling(entry);
				void *prev = node->slots[i - 1];
				if (i == 0 || c >= i ||
				    !(prev == node->slots[c] ? !xa_is_sibling(prev) && i - 1 == c
							     : prev == entry)) {
					err = where(node, i) + "broken sibling run";
					return;
				}
				if (xa_is_value(node->slots[c]))
					values++;
				for (unsigned int m = 0; m < XA_MAX_MARKS; m++)
					if (node->marks[m][0] & (1UL << i)) {
						err = where(node, i) + "mark on a sibling slot";
						return;
					}
				continue;
			}
			if (xa_is_value(entry))
				values++;
			if (shift && xa_is_node(entry)) {
				is_child = true;
				check_node(xa_to_node(entry), node, i, shift - XA_CHUNK_SHIFT, child_any);
				if (!err.empty())
					return;
			} else if (xa_is_internal(entry) && !xa_is_zero(entry)) {
				err = where(node, i) + "unexpected internal entry";
				return;
			}
			for (unsigned int m = 0; m < XA_MAX_MARKS; m++) {
				bool bit = node->marks[m][0] & (1UL << i);
				bool free_mark = track_free && m == XA_FREE_MARK;
				if (is_child) {
					if (bit != child_any[m]) {
						err = where(node, i) + "interior mark " + std::to_string(m) +
						      " does not match the child";
						return;
					}
				} else if (!entry) {
					if (bit != free_mark) {
						err = where(node, i) + "mark " + std::to_string(m) + " wrong on NULL";
						return;
					}
				} else if (free_mark && bit && entries_not_free) {
					err = where(node, i) + "free mark on an entry";
					return;
				}
				any[m] |= bit;
			}
		}
		if (count == 0) {
			err = where(node, 0) + "empty node left in the tree";
			return;
		}
		if (count != node->count || values != node->nr_values) {
			err = where(node, 0) + "count " + std::to_string(node->count) + "/" +
			      std::to_string(node->nr_values) + " but slots say " + std::to_string(count) + "/" +
			      std::to_string(values);
			return;
		}
	}
};

} // namespace

std::string xt::check_tree(const struct xarray *xa, bool entries_not_free)
{
	checker c{xa, xa_track_free(xa), entries_not_free, {}};
	void *head = xa->xa_head;

	if (!xa_is_node(head)) {
		if (xa_is_internal(head) && !xa_is_zero(head))
			return "internal entry in the head";
		if (xa_track_free(xa) && entries_not_free && xa_marked(xa, XA_FREE_MARK) != (!head && !xa_zero_busy(xa)))
			return "free summary does not match the head";
		return "";
	}
	const struct xa_node *top = xa_to_node(head);
	bool any[XA_MAX_MARKS];
	c.check_node(top, nullptr, 0, top->shift, any);
	if (!c.err.empty())
		return c.err;
	for (unsigned int m = 0; m < XA_MAX_MARKS; m++)
		if (xa_marked(xa, m) != any[m])
			return "array summary of mark " + std::to_string(m) + " is wrong";
	void *slot0 = top->slots[0];
	if (top->count == 1 && slot0 && (xa_is_node(slot0) || top->shift == 0))
		return "top node could shrink";
	return "";
}

namespace {
// The node cache exists once per process, as at boot.
class node_cache_env : public ::testing::Environment {
public:
	void SetUp() override { radix_tree_init(); }
	void TearDown() override
	{
		rcu_barrier();
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			radix_tree_cpu_dead(cpu);
	}
};

[[maybe_unused]] ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new node_cache_env);
} // namespace
