#include <sstream>

#include <gtest/gtest.h>

#include "mt_check.h"

// The node cache is created once, as at start-up.
namespace {
class maple_env : public ::testing::Environment {
public:
	void SetUp() override { maple_tree_init(); }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new maple_env);
} // namespace

namespace mtt {

// ---------------------------------------------------------------------------
// The model.

void model::store(unsigned long index, unsigned long last, void *entry)
{
	// Trim or split every range overlapping [index, last].
	auto it = map_.upper_bound(index);
	if (it != map_.begin()) {
		auto prev = std::prev(it);
		if (prev->second.last >= index)
			it = prev;
	}
	while (it != map_.end() && it->first <= last) {
		unsigned long f = it->first, l = it->second.last;
		void *e = it->second.entry;

		it = map_.erase(it);
		if (f < index)
			map_[f] = {index - 1, e};
		if (l > last)
			map_[last + 1] = {l, e};
	}
	if (entry)
		map_[index] = {last, entry};
}

bool model::find(unsigned long key, unsigned long *first, unsigned long *last, void **entry) const
{
	auto it = map_.upper_bound(key);
	if (it == map_.begin())
		return false;
	--it;
	if (it->second.last < key)
		return false;
	*first = it->first;
	*last = it->second.last;
	*entry = it->second.entry;
	return true;
}

void *model::erase(unsigned long key)
{
	unsigned long f, l;
	void *e;

	if (!find(key, &f, &l, &e))
		return nullptr;
	map_.erase(f);
	return e;
}

void *model::load(unsigned long key) const
{
	unsigned long f, l;
	void *e;

	return find(key, &f, &l, &e) ? e : nullptr;
}

bool model::range_free(unsigned long index, unsigned long last) const
{
	auto it = map_.upper_bound(last);
	if (it == map_.begin())
		return true;
	--it;
	return it->second.last < index;
}

bool model::gap_fwd(unsigned long min, unsigned long max, unsigned long size, unsigned long *start) const
{
	unsigned long s = min;
	auto it = map_.upper_bound(min);

	if (it != map_.begin()) {
		auto prev = std::prev(it);
		if (prev->second.last >= min) {
			if (prev->second.last >= max)
				return false;
			s = prev->second.last + 1;
		}
	}
	for (;;) {
		unsigned long e = max;

		if (it != map_.end() && it->first <= max)
			e = it->first - 1;
		if (s <= e && e - s >= size - 1) {
			*start = s;
			return true;
		}
		if (it == map_.end() || it->first > max)
			return false;
		if (it->second.last >= max)
			return false;
		s = it->second.last + 1;
		++it;
	}
}

bool model::gap_rev(unsigned long min, unsigned long max, unsigned long size, unsigned long *start) const
{
	unsigned long e = max;
	auto it = map_.upper_bound(max);

	for (;;) {
		unsigned long s = min;
		bool more = false;

		if (it != map_.begin()) {
			auto prev = std::prev(it);
			if (prev->second.last >= e) {
				// e is inside prev: move below it.
				if (prev->first <= min)
					return false;
				e = prev->first - 1;
				it = prev;
				continue;
			}
			if (prev->second.last >= min) {
				s = prev->second.last + 1;
				more = true;
			}
		}
		if (s <= e && e - s >= size - 1) {
			*start = e - (size - 1);
			return true;
		}
		if (!more)
			return false;
		--it;
		if (it->first <= min)
			return false;
		e = it->first - 1;
	}
}

// ---------------------------------------------------------------------------
// The validator: decodes nodes from the documented layout.

namespace {

constexpr unsigned char k_slots[] = {31, 16, 16, 10};
constexpr unsigned char k_pivots[] = {0, 15, 15, 9};
constexpr unsigned char k_min[] = {15, 6, 6, 4};

struct checker {
	struct maple_tree *mt;
	validate_opts opts;
	tree_stats st;
	std::ostringstream err;
	bool alloc = false;
	unsigned int height = 0;
	bool have_prev = false, prev_null = false;
	unsigned long expect_next = 0; // first key of the next range in key order

	bool fail() const { return !err.str().empty(); }

	static struct maple_node *node_of(unsigned long w) { return (struct maple_node *)(w & ~255UL); }
	static unsigned int kind_of(unsigned long w) { return (w >> 3) & 15; }

	unsigned long *pivots(struct maple_node *n, unsigned int kind)
	{
		return kind == 3 ? n->ma64.pivot : n->mr64.pivot;
	}
	void **slots(struct maple_node *n, unsigned int kind)
	{
		return kind == 3 ? (void **)n->ma64.slot : (void **)n->mr64.slot;
	}

	unsigned char data_end(struct maple_node *n, unsigned int kind, unsigned long max)
	{
		if (kind == 3)
			return n->ma64.meta.end;
		if (!n->mr64.pivot[14])
			return n->mr64.meta.end;
		return n->mr64.pivot[14] == max ? 14 : 15;
	}

	// Notes one range in key order: ranges tile the key space and no two
	// NULL ranges are neighbours.
	void range(unsigned long first, unsigned long last, void *entry)
	{
		if (first != expect_next)
			err << "range [" << first << "," << last << "] does not follow " << expect_next << "; ";
		if (last < first)
			err << "empty range [" << first << "," << last << "]; ";
		if (have_prev && prev_null && !entry)
			err << "two NULL ranges meet at " << first << "; ";
		have_prev = true;
		prev_null = !entry;
		if (entry)
			st.entries++;
		expect_next = last + 1;
	}

	// Returns the largest gap under the node.
	unsigned long node(unsigned long w, unsigned long min, unsigned long max, unsigned int depth,
			   unsigned long parent_word, bool root)
	{
		struct maple_node *n = node_of(w);
		unsigned int kind = kind_of(w);
		unsigned long pw = (unsigned long)n->parent;
		bool leaf = depth == height;
		unsigned long max_gap = 0;

		if (fail())
			return 0;
		st.nodes++;
		if ((w & 7) != 4) {
			err << "node word " << std::hex << w << std::dec << " lacks bit 2 or has bits 0-1; ";
			return 0;
		}
		if (leaf ? kind != 1 : kind != (alloc ? 3u : 2u)) {
			err << "node at depth " << depth << " has kind " << kind << "; ";
			return 0;
		}
		if (root) {
			if (pw != ((unsigned long)mt | 1))
				err << "root parent word wrong; ";
		} else if (pw != parent_word) {
			err << "parent word " << std::hex << pw << " expected " << parent_word << std::dec << " at ["
			    << min << "," << max << "]; ";
			return 0;
		}
		if ((pw & ~255UL) == (unsigned long)n) {
			err << "reachable node is dead; ";
			return 0;
		}

		unsigned long *piv = pivots(n, kind);
		void **sl = slots(n, kind);
		unsigned char end = data_end(n, kind, max);
		if (end >= k_slots[kind]) {
			err << "data end " << (int)end << " too large; ";
			return 0;
		}
		if (!root && end < k_min[kind] && !(opts.relax_right_edge && max == ULONG_MAX))
			err << "node [" << min << "," << max << "] kind " << kind << " has data end " << (int)end
			    << " below minimum; ";
		if (root && !leaf && end < 1)
			err << "internal root with one child; ";
		if (kind != 3 && piv[14] == 0 && n->mr64.meta.end != end)
			err << "meta end mismatch; ";

		unsigned long start = min;
		for (unsigned char i = 0; i <= end && !fail(); i++) {
			unsigned long last;

			if (i < end) {
				last = piv[i];
				if (last < start || last >= max) {
					err << "pivot " << (int)i << "=" << last << " out of order in [" << min << "," << max
					    << "]; ";
					return 0;
				}
			} else {
				last = max;
				if (i < k_pivots[kind] && piv[i] != max && piv[i] != 0)
					err << "last pivot " << piv[i] << " neither max " << max << " nor 0; ";
				if (i < k_pivots[kind] && piv[i] == 0 && !leaf)
					err << "internal node with unwritten last pivot; ";
				if (i < k_pivots[kind] && piv[i] == 0 && leaf && sl[i])
					err << "entry in a slot with an unwritten pivot; ";
			}

			if (leaf) {
				void *e = sl[i];

				if (!e) {
					unsigned long gap = last - start + 1;
					if (!gap)
						gap = ULONG_MAX;
					if (gap > max_gap)
						max_gap = gap;
				}
				if (i == end && !e && max != ULONG_MAX)
					err << "leaf [" << min << "," << max << "] ends on NULL; ";
				range(start, last, e);
			} else {
				unsigned long cw = (unsigned long)sl[i];
				unsigned long expect_parent = (unsigned long)n | ((unsigned long)i << 3) | 6;
				unsigned long g;

				if (!(cw & ~255UL)) {
					err << "internal slot " << (int)i << " empty; ";
					return 0;
				}
				g = node(cw, start, last, depth + 1, expect_parent, false);
				if (alloc) {
					if (n->ma64.gap[i] != g)
						err << "gap " << (int)i << " is " << n->ma64.gap[i] << " expected " << g
						    << " in [" << min << "," << max << "]; ";
					if (g > max_gap)
						max_gap = g;
				}
			}
			start = last + 1;
		}
		if (leaf)
			st.leaves++;
		if (!leaf && alloc) {
			unsigned char off = n->ma64.meta.gap;
			unsigned long at = off == 15 ? 0 : (off <= end ? n->ma64.gap[off] : ~0UL);

			if (at != max_gap)
				err << "meta gap offset " << (int)off << " does not name the largest gap " << max_gap
				    << "; ";
		}
		return max_gap;
	}
};

} // namespace

std::string validate(struct maple_tree *mt, const validate_opts &opts, tree_stats *stats)
{
	checker c;
	unsigned long root = (unsigned long)mt->ma_root;

	c.mt = mt;
	c.opts = opts;
	c.alloc = mt->ma_flags & 1;
	c.height = (mt->ma_flags >> 2) & 31;
	if (!root) {
		if (c.height)
			c.err << "empty tree with height " << c.height << "; ";
	} else if ((root & 3) == 2 && root > 4096 && root < (unsigned long)-16384) {
		if (!c.height) {
			c.err << "node root with height 0; ";
		} else {
			c.node(root & ~2UL, 0, ULONG_MAX, 1, 0, true);
			if (!c.fail() && c.expect_next != 0)
				c.err << "ranges do not reach the end of the key space; ";
		}
		c.st.height = c.height;
	} else {
		if ((root & 3) == 2)
			c.err << "root word holds an internal entry; ";
		if (c.height)
			c.err << "single-entry root with height " << c.height << "; ";
		c.st.entries = 1;
	}
	if (stats)
		*stats = c.st;
	return c.err.str();
}

namespace {
void collect(unsigned long w, unsigned long min, unsigned long max, std::vector<leaf_info> &out,
	     unsigned int depth = 0)
{
	struct maple_node *n = (struct maple_node *)(w & ~255UL);
	unsigned int kind = (w >> 3) & 15;
	unsigned long *piv = kind == 3 ? n->ma64.pivot : n->mr64.pivot;
	void **sl = kind == 3 ? (void **)n->ma64.slot : (void **)n->mr64.slot;
	unsigned char end = kind == 3 ? n->ma64.meta.end
				      : (!piv[14] ? n->mr64.meta.end : (piv[14] == max ? 14 : 15));

	if (kind == 1 || depth == 1) {
		out.push_back({min, max, (unsigned int)end + 1});
		return;
	}
	unsigned long start = min;
	for (unsigned char i = 0; i <= end; i++) {
		unsigned long last = i < end ? piv[i] : max;
		collect((unsigned long)sl[i], start, last, out, depth ? depth - 1 : 0);
		start = last + 1;
	}
}
} // namespace

std::vector<leaf_info> leaves(struct maple_tree *mt)
{
	std::vector<leaf_info> out;
	unsigned long root = (unsigned long)mt->ma_root;

	if ((root & 3) == 2 && root > 4096)
		collect(root & ~2UL, 0, ULONG_MAX, out);
	return out;
}

std::vector<leaf_info> nodes_at(struct maple_tree *mt, unsigned int depth)
{
	std::vector<leaf_info> out;
	unsigned long root = (unsigned long)mt->ma_root;

	if ((root & 3) == 2 && root > 4096 && depth)
		collect(root & ~2UL, 0, ULONG_MAX, out, depth);
	return out;
}

std::string compare(struct maple_tree *mt, const model &m)
{
	std::ostringstream err;
	MA_STATE(mas, mt, 0, 0);
	auto it = m.ranges().begin();
	void *entry;

	rcu_read_lock();
	while ((entry = mas_find(&mas, ULONG_MAX)) != nullptr) {
		if (it == m.ranges().end()) {
			err << "extra entry [" << mas.index << "," << mas.last << "]; ";
			break;
		}
		if (mas.index != it->first || mas.last != it->second.last || entry != it->second.entry) {
			err << "tree [" << mas.index << "," << mas.last << "]=" << entry << " model [" << it->first << ","
			    << it->second.last << "]=" << it->second.entry << "; ";
			break;
		}
		++it;
		if (mas.last == ULONG_MAX)
			break;
	}
	rcu_read_unlock();
	if (err.str().empty() && it != m.ranges().end())
		err << "missing entry [" << it->first << "," << it->second.last << "]; ";
	return err.str();
}

void load_ranges(struct ma_state *mas, model &m, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++) {
		mas_set_range(mas, i * 10 + 3, i * 10 + 7);
		mas_store(mas, val(i));
		if (mas_is_err(mas))
			return;
		m.store(i * 10 + 3, i * 10 + 7, val(i));
	}
}

} // namespace mtt
