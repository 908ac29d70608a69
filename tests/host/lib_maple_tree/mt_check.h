// Test helpers for the maple tree: a reference interval model, a
// structural validator that decodes nodes on its own (from the documented
// layout, not the tree's accessors), and small utilities.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel_names.h"

#include <orvek/maple_tree.h>

namespace mtt {

// The reference: non-NULL ranges keyed by their first key.
class model {
public:
	struct range {
		unsigned long last;
		void *entry;
	};

	void store(unsigned long index, unsigned long last, void *entry);
	// Removes the whole range covering key; returns its entry.
	void *erase(unsigned long key);
	void *load(unsigned long key) const;
	// The range covering key, if any.
	bool find(unsigned long key, unsigned long *first, unsigned long *last, void **entry) const;
	bool range_free(unsigned long index, unsigned long last) const;
	// Lowest / highest [s, s + size - 1] free inside [min, max].
	bool gap_fwd(unsigned long min, unsigned long max, unsigned long size, unsigned long *start) const;
	bool gap_rev(unsigned long min, unsigned long max, unsigned long size, unsigned long *start) const;
	size_t size() const { return map_.size(); }
	const std::map<unsigned long, range> &ranges() const { return map_; }

private:
	std::map<unsigned long, range> map_;
};

struct validate_opts {
	// Nodes at the right edge of the tree (max ULONG_MAX) may be below
	// their minimum: a bulk load leaves them so.
	bool relax_right_edge = false;
};

struct tree_stats {
	unsigned long nodes = 0, leaves = 0, entries = 0;
	unsigned int height = 0;
};

// Empty string when the tree is sound; otherwise what is wrong.
std::string validate(struct maple_tree *mt, const validate_opts &opts = {}, tree_stats *stats = nullptr);
// Empty string when iterating the tree yields exactly the model's ranges.
std::string compare(struct maple_tree *mt, const model &m);

struct leaf_info {
	unsigned long min, max;
	unsigned int count; // used slots
};
// The leaves in key order.
std::vector<leaf_info> leaves(struct maple_tree *mt);
// The nodes at a depth (1: the root) in key order.
std::vector<leaf_info> nodes_at(struct maple_tree *mt, unsigned int depth);

// Entries with a recognisable value; never internal entries.
static inline void *val(unsigned long v)
{
	return xa_mk_value(v & (ULONG_MAX >> 2));
}

// Stores entries n ranges [10i + 3, 10i + 7] holding val(i) through the
// cursor, as a bulk load after mas_expected_entries does, and into the
// model; stops at the first error left in the cursor.
void load_ranges(struct ma_state *mas, model &m, unsigned long n);

} // namespace mtt
