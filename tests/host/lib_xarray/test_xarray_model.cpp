// Long random sequences of operations on an XArray, checked after every
// step against a simple model: an ordered map of disjoint index ranges,
// each with its entry and marks. Multi-index entries and range stores
// follow the array's rule: a store replaces every entry it overlaps whole
// (the array never splits an entry for a store), so the new entry covers
// the union and inherits their marks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "kernel_names.h"

#include <orvek/xarray.h>

#include "xa_support.h"

namespace {

struct range {
	unsigned long last;
	void *entry;
	unsigned int marks;
	int order; // -1 unless stored as an order-n entry
};

using model_t = std::map<unsigned long, range>;

alignas(8) char objects[64][8];

struct model_test {
	std::mt19937_64 rng;
	struct xarray xa;
	model_t model;
	unsigned long step = 0;
	unsigned long values = 0;
	bool trace = getenv("XA_TRACE");

	explicit model_test(unsigned long seed) : rng(seed) { xa_init(&xa); }
	~model_test()
	{
		xa_destroy(&xa);
		xt::drain_rcu();
	}

	unsigned long rnd(unsigned long n) { return rng() % n; }

	unsigned long index()
	{
		switch (rnd(10)) {
		case 0: case 1: case 2: case 3: case 4:
			return rnd(300);
		case 5: case 6:
			return rnd(1UL << 20);
		case 7:
			return (1UL << rnd(64)) + rnd(5) - 2;
		case 8:
			return ULONG_MAX - rnd(300);
		default:
			return rng();
		}
	}

	void *new_entry()
	{
		if (rnd(2))
			return xa_mk_value(++values);
		return objects[rnd(64)];
	}

	model_t::iterator containing(unsigned long i)
	{
		auto it = model.upper_bound(i);
		if (it == model.begin())
			return model.end();
		--it;
		return it->second.last >= i ? it : model.end();
	}

	std::vector<model_t::iterator> overlapping(unsigned long b, unsigned long e)
	{
		std::vector<model_t::iterator> out;
		auto it = containing(b);
		if (it == model.end())
			it = model.lower_bound(b);
		for (; it != model.end() && it->first <= e; ++it)
			out.push_back(it);
		return out;
	}

	// The array's rule for a store over the block [b, e]: every entry the
	// block overlaps is replaced whole. The result covers the union; it
	// keeps the shape of an entry that contains the block, and carries
	// the marks of every entry it replaced.
	void model_block_store(unsigned long b, unsigned long e, void *entry, int order)
	{
		auto over = overlapping(b, e);
		unsigned long lo = b, hi = e;
		unsigned int marks = 0;
		for (auto it : over) {
			if (it->first <= b && it->second.last >= e)
				order = it->second.order;
			else if (it->first < b || it->second.last > e)
				order = -1;
			lo = it->first < lo ? it->first : lo;
			hi = it->second.last > hi ? it->second.last : hi;
			marks |= it->second.marks;
			model.erase(it);
		}
		if (entry)
			model[lo] = range{hi, entry, marks, order};
	}

	// The blocks a range store uses: the largest block that starts at the
	// current index and fits a node, repeatedly.
	static std::vector<std::pair<unsigned long, unsigned long>> blocks(unsigned long first, unsigned long last)
	{
		std::vector<std::pair<unsigned long, unsigned long>> out;
		for (;;) {
			unsigned int shift = 0;
			unsigned long sibs = last - first, f = first;
			unsigned int offset = 63;
			while ((f & 63) == 0) {
				if (sibs < 63 || (sibs == 63 && offset < 63))
					break;
				shift += 6;
				if (offset == 63)
					offset = sibs & 63;
				sibs >>= 6;
				f >>= 6;
			}
			offset = f & 63;
			if (offset + sibs > 63)
				sibs = 63 - offset;
			if ((((f + sibs + 1) << shift) - 1) > last)
				sibs -= 1;
			unsigned long size = (sibs + 1) << shift;
			unsigned long end = size ? first + size - 1 : ULONG_MAX;
			out.push_back({first, end});
			if (!size || end >= last)
				return out;
			first += size;
		}
	}

	// ---- operations ----

	void op_store()
	{
		unsigned long i = index();
		void *entry = new_entry();
		auto it = containing(i);
		void *old = it == model.end() ? nullptr : it->second.entry;
		bool failing = rnd(20) == 0;
		xt::fail_allocs(failing);
		void *ret = xa_store(&xa, i, entry, GFP_KERNEL);
		xt::fail_allocs(false);
		if (ret == XA_ERROR(-ENOMEM)) {
			ASSERT_TRUE(failing);
			return;
		}
		ASSERT_EQ(ret, old) << "store at " << i;
		if (it != model.end())
			it->second.entry = entry;
		else
			model[i] = range{i, entry, 0, 0};
	}

	void op_erase()
	{
		unsigned long i;
		if (!model.empty() && rnd(4)) {
			auto it = model.begin();
			std::advance(it, rnd(model.size()));
			i = it->first + rnd(it->second.last - it->first + 1 ? it->second.last - it->first + 1 : ULONG_MAX);
		} else {
			i = index();
		}
		auto it = containing(i);
		void *old = it == model.end() ? nullptr : it->second.entry;
		ASSERT_EQ(xa_erase(&xa, i), old) << "erase at " << i;
		if (it != model.end())
			model.erase(it);
	}

	void op_cmpxchg()
	{
		unsigned long i = index();
		auto it = containing(i);
		void *cur = it == model.end() ? nullptr : it->second.entry;
		void *old = rnd(2) ? cur : new_entry();
		void *entry = rnd(4) ? new_entry() : nullptr;
		bool failing = rnd(20) == 0;
		xt::fail_allocs(failing);
		void *ret = xa_cmpxchg(&xa, i, old, entry, GFP_KERNEL);
		xt::fail_allocs(false);
		if (ret == XA_ERROR(-ENOMEM)) {
			ASSERT_TRUE(failing && !cur && !old);
			return;
		}
		ASSERT_EQ(ret, cur) << "cmpxchg at " << i;
		if (cur != old)
			return;
		if (it != model.end()) {
			if (entry)
				it->second.entry = entry;
			else
				model.erase(it);
		} else if (entry) {
			model[i] = range{i, entry, 0, 0};
		}
	}

	void op_insert()
	{
		unsigned long i = index();
		void *entry = new_entry();
		auto it = containing(i);
		bool failing = rnd(20) == 0;
		xt::fail_allocs(failing);
		int ret = xa_insert(&xa, i, entry, GFP_KERNEL);
		xt::fail_allocs(false);
		if (it != model.end()) {
			ASSERT_EQ(ret, -EBUSY);
			return;
		}
		if (ret == -ENOMEM && failing)
			return;
		ASSERT_EQ(ret, 0) << "insert at " << i;
		model[i] = range{i, entry, 0, 0};
	}

	void op_store_order()
	{
		unsigned int order = rnd(200) ? (unsigned int)rnd(13) : 64;
		unsigned long i = index();
		unsigned long b = order == 64 ? 0 : i >> order << order;
		unsigned long e = order == 64 ? ULONG_MAX : b + ((1UL << order) - 1);
		void *entry = new_entry();
		if (trace)
			fprintf(stderr, "  order store %lu order %u entry %p\n", b, order, entry);
		XA_STATE_ORDER(xas, &xa, i, order);
		std::vector<void *> conflicts, want;
		for (auto it : overlapping(b, e))
			want.push_back(it->second.entry);
		do {
			void *old;
			conflicts.clear();
			xa_lock(&xa);
			xas_for_each_conflict(&xas, old) conflicts.push_back(old);
			xas_store(&xas, entry);
			xa_unlock(&xa);
		} while (xas_nomem(&xas, GFP_KERNEL));
		ASSERT_EQ(conflicts, want) << "conflicts of " << b << " order " << order;
		ASSERT_EQ(xas_error(&xas), 0);
		model_block_store(b, e, entry, (int)order);
	}

	void op_store_range()
	{
		unsigned long first = index();
		unsigned long len = rnd(3) ? rnd(200) : rnd(1UL << (rnd(20) + 1));
		unsigned long last = first + len < first ? ULONG_MAX : first + len;
		if (rnd(300) == 0) {
			first = 0;
			last = ULONG_MAX;
		}
		void *entry = rnd(5) ? new_entry() : nullptr;
		if (trace) {
			fprintf(stderr, "  range store %lu-%lu entry %p\n", first, last, entry);
			for (auto it : overlapping(first, last))
				fprintf(stderr, "    overlaps [%lu, %lu] %p\n", it->first, it->second.last, it->second.entry);
			for (auto &blk : blocks(first, last))
				fprintf(stderr, "    block [%lu, %lu]\n", blk.first, blk.second);
		}
		if (rnd(20) == 0) {
			void *ret;
			{
				alloc_failure f;
				ret = xa_store_range(&xa, first, last, entry, GFP_KERNEL);
			}
			ASSERT_TRUE(ret == nullptr || ret == XA_ERROR(-ENOMEM));
			ASSERT_EQ(xt::check_tree(&xa), "") << "after a failed range store";
		}
		ASSERT_EQ(xa_store_range(&xa, first, last, entry, GFP_KERNEL), nullptr);
		for (auto &blk : blocks(first, last))
			model_block_store(blk.first, blk.second, entry, -1);
	}

	void op_mark()
	{
		unsigned long i;
		if (!model.empty() && rnd(4)) {
			auto it = model.begin();
			std::advance(it, rnd(model.size()));
			i = it->second.last;
		} else {
			i = index();
		}
		xa_mark_t mark = (xa_mark_t)rnd(3);
		bool set = rnd(3) != 0;
		if (set)
			xa_set_mark(&xa, i, mark);
		else
			xa_clear_mark(&xa, i, mark);
		auto it = containing(i);
		if (it == model.end())
			return;
		if (set)
			it->second.marks |= 1U << mark;
		else
			it->second.marks &= ~(1U << mark);
	}

	void op_split()
	{
		std::vector<model_t::iterator> cands;
		for (auto it = model.begin(); it != model.end(); ++it)
			if (it->second.order >= 1 && it->second.order <= 12)
				cands.push_back(it);
		if (cands.empty())
			return;
		auto it = cands[rnd(cands.size())];
		unsigned int from = (unsigned int)it->second.order;
		// One level of new nodes at most: the target's level is within
		// six bits of the entry's.
		std::vector<unsigned int> tos;
		for (unsigned int o = 0; o < from; o++)
			if (o - o % 6 + 12 > from)
				tos.push_back(o);
		unsigned int to = tos[rnd(tos.size())];
		void *entry = new_entry();
		if (trace)
			fprintf(stderr, "  split %lu order %u to %u entry %p\n", it->first, from, to, entry);
		XA_STATE_ORDER(xas, &xa, it->first, to);
		xas_split_alloc(&xas, entry, from, GFP_KERNEL);
		ASSERT_EQ(xas_error(&xas), 0);
		xa_lock(&xa);
		xas_split(&xas, entry, from);
		xa_unlock(&xa);
		xas_destroy(&xas);
		range r = it->second;
		unsigned long b = it->first;
		model.erase(it);
		for (unsigned long k = 0; k < (1UL << (from - to)); k++)
			model[b + (k << to)] = range{b + (k << to) + (1UL << to) - 1, entry, r.marks, (int)to};
	}

	// ---- checks ----

	void check_contents()
	{
		ASSERT_EQ(xt::check_tree(&xa), "") << "step " << step;
		std::vector<std::pair<unsigned long, void *>> got, want;
		XA_STATE(xas, &xa, 0);
		void *entry;
		rcu_read_lock();
		xas_for_each(&xas, entry, ULONG_MAX) got.push_back({xas.xa_index, entry});
		rcu_read_unlock();
		for (auto &r : model)
			want.push_back({r.first, r.second.entry});
		ASSERT_EQ(got, want) << "step " << step;

		for (auto &[first, r] : model) {
			unsigned long inside = first + rnd(r.last - first + 1 ? r.last - first + 1 : ULONG_MAX);
			for (unsigned long i : {first, r.last, inside}) {
				ASSERT_EQ(xa_load(&xa, i), r.entry) << "load " << i << " step " << step;
				for (xa_mark_t m = 0; m < 3; m++) {
					ASSERT_EQ(xa_get_mark(&xa, i, m), !!(r.marks & (1U << m)))
						<< "mark " << m << " at " << i << " step " << step;
				}
			}
			if (r.order >= 0) {
				ASSERT_EQ(xa_get_order(&xa, inside), r.order) << inside;
			}
		}
		for (xa_mark_t m = 0; m < 3; m++) {
			std::vector<unsigned long> gm, wm;
			XA_STATE(mx, &xa, 0);
			rcu_read_lock();
			xas_for_each_marked(&mx, entry, ULONG_MAX, m) gm.push_back(mx.xa_index);
			rcu_read_unlock();
			for (auto &[first, r] : model)
				if (r.marks & (1U << m))
					wm.push_back(first);
			ASSERT_EQ(gm, wm) << "mark " << m << " step " << step;
			ASSERT_EQ(xa_marked(&xa, m), !wm.empty());
		}
	}

	void check_searches()
	{
		for (int n = 0; n < 4; n++) {
			unsigned long start = index();
			xa_mark_t filter = rnd(2) ? XA_PRESENT : (xa_mark_t)rnd(3);
			auto want = model.end();
			auto it = containing(start);
			if (it == model.end())
				it = model.lower_bound(start);
			for (; it != model.end(); ++it)
				if (filter == XA_PRESENT || (it->second.marks & (1U << filter))) {
					want = it;
					break;
				}
			unsigned long index = start;
			void *entry = xa_find(&xa, &index, ULONG_MAX, filter);
			if (want == model.end()) {
				ASSERT_EQ(entry, nullptr) << "find " << start;
				ASSERT_EQ(index, start);
			} else {
				ASSERT_EQ(entry, want->second.entry) << "find " << start << " filter " << filter;
				ASSERT_TRUE(index == want->first || index == start) << index;
			}

			// After: the first entry that begins beyond start.
			want = model.upper_bound(start);
			while (want != model.end() && filter != XA_PRESENT && !(want->second.marks & (1U << filter)))
				++want;
			index = start;
			entry = xa_find_after(&xa, &index, ULONG_MAX, filter);
			if (want == model.end()) {
				ASSERT_EQ(entry, nullptr) << "find_after " << start << " filter " << filter;
			} else {
				ASSERT_EQ(entry, want->second.entry) << "find_after " << start << " filter " << filter;
				ASSERT_EQ(index, want->first);
			}
		}

		// A paused walk from a random start sees each entry once.
		unsigned long start = index();
		std::vector<unsigned long> got, want;
		for (auto it = model.upper_bound(start); it != model.end(); ++it)
			want.push_back(it->first);
		XA_STATE(xas, &xa, start + 1);
		void *entry;
		if (start != ULONG_MAX) {
			rcu_read_lock();
			xas_for_each(&xas, entry, ULONG_MAX) {
				if (xas.xa_index > start && containing(xas.xa_index)->first == xas.xa_index)
					got.push_back(xas.xa_index);
				xas_pause(&xas);
				rcu_read_unlock();
				rcu_read_lock();
			}
			rcu_read_unlock();
		}
		ASSERT_EQ(got, want) << "paused walk from " << start;
	}

	void run(unsigned long steps)
	{
		for (step = 0; step < steps; step++) {
			unsigned int r = (unsigned int)rnd(100);
			if (trace)
				fprintf(stderr, "step %lu op %u\n", step, r);
			bool shrink = model.size() > 150;
			if (r < 22)
				op_store();
			else if (r < (shrink ? 50u : 34u))
				op_erase();
			else if (r < 44)
				op_cmpxchg();
			else if (r < 52)
				op_insert();
			else if (r < 62)
				op_store_order();
			else if (r < 72)
				op_store_range();
			else if (r < 88)
				op_mark();
			else if (r < 92)
				op_split();
			else if (r < 93 && rnd(10) == 0) {
				xa_destroy(&xa);
				model.clear();
			}
			if (::testing::Test::HasFatalFailure())
				return;
			check_contents();
			if (::testing::Test::HasFatalFailure())
				return;
			if (step % 8 == 0)
				check_searches();
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}
};

class XArrayModel : public ::testing::TestWithParam<unsigned long> {};

TEST_P(XArrayModel, RandomOperationsMatchTheModel)
{
	model_test t(GetParam());
	t.run(1500);
}

INSTANTIATE_TEST_SUITE_P(Seeds, XArrayModel, ::testing::Values(1UL, 2UL, 3UL, 0x5eedUL));

// ---------------------------------------------------------------------------
// ID allocation against a model: map of allocated index to entry (NULL for
// an index held by the zero entry).

struct alloc_model_test {
	std::mt19937_64 rng;
	struct xarray xa;
	std::map<unsigned long, void *> model;
	u32 next = 0;
	bool one;

	alloc_model_test(unsigned long seed, bool from_one) : rng(seed), one(from_one)
	{
		xa_init_flags(&xa, from_one ? XA_FLAGS_ALLOC1 : XA_FLAGS_ALLOC);
	}
	~alloc_model_test()
	{
		xa_destroy(&xa);
		xt::drain_rcu();
	}

	unsigned long rnd(unsigned long n) { return rng() % n; }
	unsigned long index() { return rnd(8) ? rnd(3000) : rnd(1UL << 32); }
	void *entry() { return rnd(6) ? xa_mk_value(rnd(1000)) : nullptr; }

	// The lowest index in [min, max] neither allocated nor (for arrays
	// allocating from 1) index 0.
	long lowest_free(u32 min, u32 max)
	{
		for (unsigned long i = min; i <= max; i++) {
			if (one && i == 0)
				continue;
			if (!model.count(i))
				return (long)i;
		}
		return -1;
	}

	void op_alloc(bool cyclic)
	{
		u32 min = (u32)(rnd(4) ? 0 : rnd(3000));
		u32 max = (u32)(rnd(3) ? min + rnd(3000) : UINT_MAX);
		if (max < min)
			max = UINT_MAX;
		void *e = entry();
		u32 id = 0xdead;
		bool failing = rnd(15) == 0;
		int ret;
		long want;
		u32 old_next = next;
		if (cyclic) {
			want = lowest_free(max_t(u32, min, next), max);
			if (want < 0)
				want = lowest_free(min, max);
			xt::fail_allocs(failing);
			ret = xa_alloc_cyclic(&xa, &id, e, XA_LIMIT(min, max), &next, GFP_KERNEL);
		} else {
			want = lowest_free(min, max);
			xt::fail_allocs(failing);
			ret = xa_alloc(&xa, &id, e, XA_LIMIT(min, max), GFP_KERNEL);
		}
		xt::fail_allocs(false);
		if (ret == -ENOMEM) {
			ASSERT_TRUE(failing);
			next = old_next;
			return;
		}
		if (want < 0) {
			ASSERT_EQ(ret, -EBUSY);
			ASSERT_EQ(id, 0xdeadU);
			return;
		}
		ASSERT_GE(ret, 0);
		ASSERT_EQ(id, (u32)want) << "alloc in [" << min << ", " << max << "]";
		model[id] = e;
	}

	void op_store()
	{
		unsigned long i = index();
		if (one && i == 0)
			return;
		void *e = entry();
		auto it = model.find(i);
		ASSERT_EQ(xa_store(&xa, i, e, GFP_KERNEL), it == model.end() ? nullptr : it->second);
		model[i] = e; // NULL keeps the index allocated
	}

	void op_erase()
	{
		unsigned long i = model.empty() || rnd(3) == 0 ? index() : std::next(model.begin(), (long)rnd(model.size()))->first;
		auto it = model.find(i);
		ASSERT_EQ(xa_erase(&xa, i), it == model.end() ? nullptr : it->second);
		if (it != model.end())
			model.erase(it);
	}

	void op_insert()
	{
		unsigned long i = index();
		if (one && i == 0)
			return;
		void *e = entry();
		int ret = xa_insert(&xa, i, e, GFP_KERNEL);
		if (model.count(i)) {
			ASSERT_EQ(ret, -EBUSY);
			return;
		}
		ASSERT_EQ(ret, 0);
		model[i] = e;
	}

	void check(bool full)
	{
		ASSERT_EQ(xt::check_tree(&xa), "");
		std::vector<std::pair<unsigned long, void *>> got, want;
		unsigned long index;
		void *e;
		if (full) {
			xa_for_each(&xa, index, e) got.push_back({index, e});
		} else {
			XA_STATE(xas, &xa, 0);
			rcu_read_lock();
			xas_for_each(&xas, e, ULONG_MAX) {
				if (!xa_is_zero(e))
					got.push_back({xas.xa_index, e});
			}
			rcu_read_unlock();
		}
		for (auto &[i, v] : model)
			if (v)
				want.push_back({i, v});
		ASSERT_EQ(got, want);
		for (auto &[i, v] : model)
			ASSERT_EQ(xa_load(&xa, i), v);
	}

	void run(unsigned long steps)
	{
		for (unsigned long s = 0; s < steps; s++) {
			unsigned int r = (unsigned int)rnd(100);
			if (r < 35)
				op_alloc(false);
			else if (r < 50)
				op_alloc(true);
			else if (r < (model.size() > 400 ? 90u : 70u))
				op_erase();
			else if (r < 85)
				op_store();
			else
				op_insert();
			if (::testing::Test::HasFatalFailure())
				return;
			check(s % 16 == 0);
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}
};

TEST(XArrayAllocModel, AllocatingFromZero)
{
	alloc_model_test t(11, false);
	t.run(2000);
}

TEST(XArrayAllocModel, AllocatingFromOne)
{
	alloc_model_test t(12, true);
	t.run(2000);
}

} // namespace
