// Model-based tests: long random sequences of stores, overwrites spanning
// many nodes, erases, inserts, free-range searches, allocating stores and
// iteration, checked against a simple interval model, with the structural
// validator run after every operation (small trees) or at checkpoints
// (large trees).
#include <gtest/gtest.h>

#include <cinttypes>
#include <random>
#include <string>

#include "mt_check.h"

#include <orvek/errno.h>
#include <orvek/gfp.h>

namespace {

struct config {
	const char *name;
	unsigned int flags;
};

const config kConfigs[] = {
	{"plain", 0},
	{"rcu", MT_FLAGS_USE_RCU},
	{"alloc", MT_FLAGS_ALLOC_RANGE},
	{"alloc_rcu", MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU},
};

class harness {
public:
	harness(unsigned int flags, uint64_t seed) : rng_(seed)
	{
		mt_init_flags(&mt, flags);
	}
	~harness()
	{
		mtree_destroy(&mt);
		rcu_barrier();
	}

	unsigned long rnd(unsigned long n) { return std::uniform_int_distribution<unsigned long>(0, n - 1)(rng_); }
	bool chance(unsigned int pct) { return rnd(100) < pct; }
	void *next_entry() { return mtt::val(++serial_); }

	// A key, sometimes at the edges of the key space.
	unsigned long key(unsigned long space)
	{
		unsigned int r = rnd(100);

		if (r < 2)
			return rnd(4);
		if (r < 4)
			return ULONG_MAX - rnd(4);
		return rnd(space);
	}

	void check(const char *what, bool full = true)
	{
		std::string err = mtt::validate(&mt);
		ASSERT_EQ(err, "") << what << " after op " << ops;
		if (full) {
			err = mtt::compare(&mt, m);
			ASSERT_EQ(err, "") << what << " after op " << ops;
		}
	}

	void store(unsigned long first, unsigned long last, void *entry)
	{
		ASSERT_EQ(mtree_store_range(&mt, first, last, entry, GFP_KERNEL), 0);
		m.store(first, last, entry);
	}

	// Iteration from random points, forward and backward, against the model.
	void check_iteration(unsigned long space)
	{
		unsigned long k = key(space), lim = k + rnd(2000);
		unsigned long f, l;
		void *e;

		if (lim < k)
			lim = ULONG_MAX;

		// mas_find: the entry covering k, or the next one starting by lim.
		{
			MA_STATE(mas, &mt, k, k);
			auto it = m.ranges().upper_bound(k);
			const auto *exp = (const std::pair<const unsigned long, mtt::model::range> *)nullptr;

			if (it != m.ranges().begin() && std::prev(it)->second.last >= k)
				exp = &*std::prev(it);
			else if (it != m.ranges().end() && it->first <= lim)
				exp = &*it;
			rcu_read_lock();
			e = mas_find(&mas, lim);
			rcu_read_unlock();
			if (exp) {
				ASSERT_EQ(e, exp->second.entry) << "mas_find at " << k;
				ASSERT_EQ(mas.index, exp->first);
				ASSERT_EQ(mas.last, exp->second.last);
			} else {
				ASSERT_EQ(e, nullptr) << "mas_find at " << k;
			}

			// mt_find agrees and moves the index past the entry.
			unsigned long idx = k;
			void *e2 = mt_find(&mt, &idx, lim);
			ASSERT_EQ(e2, e);
			if (e2)
				ASSERT_EQ(idx, mas.last + 1);
			else
				ASSERT_EQ(idx, k);
		}

		// mas_prev from k: the nearest entry before the range holding k
		// whose range reaches min.
		{
			unsigned long min = k > 3000 ? k - rnd(3000) : 0;
			MA_STATE(mas, &mt, k, k);
			unsigned long start = k;
			const auto *exp = (const std::pair<const unsigned long, mtt::model::range> *)nullptr;

			if (m.find(k, &f, &l, &e))
				start = f;
			else {
				auto it = m.ranges().upper_bound(k);
				start = it == m.ranges().begin() ? 0 : std::prev(it)->second.last + 1;
			}
			auto it = m.ranges().lower_bound(start);
			if (start && it != m.ranges().begin() && std::prev(it)->second.last >= min)
				exp = &*std::prev(it);
			rcu_read_lock();
			e = mas_prev(&mas, min);
			rcu_read_unlock();
			if (exp) {
				ASSERT_EQ(e, exp->second.entry) << "mas_prev at " << k << " min " << min;
				ASSERT_EQ(mas.index, exp->first);
				ASSERT_EQ(mas.last, exp->second.last);
			} else {
				ASSERT_EQ(e, nullptr) << "mas_prev at " << k << " min " << min;
			}
		}

		// mas_find_rev from k: the entry at k or the nearest before it.
		{
			unsigned long min = k > 3000 ? k - rnd(3000) : 0;
			MA_STATE(mas, &mt, k, k);
			const auto *exp = (const std::pair<const unsigned long, mtt::model::range> *)nullptr;
			auto it = m.ranges().upper_bound(k);

			if (it != m.ranges().begin() && std::prev(it)->second.last >= min)
				exp = &*std::prev(it);
			rcu_read_lock();
			e = mas_find_rev(&mas, min);
			rcu_read_unlock();
			if (exp) {
				ASSERT_EQ(e, exp->second.entry) << "mas_find_rev at " << k << " min " << min;
				ASSERT_EQ(mas.index, exp->first);
				ASSERT_EQ(mas.last, exp->second.last);
			} else {
				ASSERT_EQ(e, nullptr) << "mas_find_rev at " << k << " min " << min;
			}
		}
	}

	// Walks a window forward with pauses and backward, against the model.
	void check_sweep(unsigned long space)
	{
		unsigned long k = key(space), end = k + 50000;
		MA_STATE(mas, &mt, k, k);
		auto it = m.ranges().upper_bound(k);
		void *e;

		if (end < k)
			end = ULONG_MAX;
		if (it != m.ranges().begin() && std::prev(it)->second.last >= k)
			--it;
		rcu_read_lock();
		while ((e = mas_find(&mas, end)) != nullptr) {
			ASSERT_NE(it, m.ranges().end());
			ASSERT_EQ(mas.index, it->first);
			ASSERT_EQ(e, it->second.entry);
			++it;
			if (chance(20)) {
				mas_pause(&mas);
				rcu_read_unlock();
				rcu_read_lock();
			}
		}
		rcu_read_unlock();
		ASSERT_TRUE(it == m.ranges().end() || it->first > end);

		// Backward over the same window with mas_prev.
		MA_STATE(back, &mt, end, end);
		auto rit = m.ranges().upper_bound(end);
		unsigned long stop = k;
		rcu_read_lock();
		e = mas_walk(&back);
		if (e) {
			ASSERT_NE(rit, m.ranges().begin());
			--rit;
			ASSERT_EQ(e, rit->second.entry);
		}
		while ((e = mas_prev(&back, stop)) != nullptr) {
			ASSERT_NE(rit, m.ranges().begin());
			--rit;
			ASSERT_EQ(back.index, rit->first) << "k " << k << " end " << end << " prev " << (rit == m.ranges().begin() ? 0 : std::prev(rit)->second.last) << " rit last " << rit->second.last << " back.last " << back.last;
			ASSERT_EQ(e, rit->second.entry);
		}
		rcu_read_unlock();
		ASSERT_TRUE(rit == m.ranges().begin() || std::prev(rit)->second.last < stop);
	}

	void check_search(unsigned long space)
	{
		unsigned long min = key(space), max, size, exp, got;
		int ret;

		max = min + 1 + rnd(space / 4);
		if (max <= min) {
			max = ULONG_MAX;
			min = ULONG_MAX - 1 - rnd(space / 4);
		}
		size = 1 + (chance(50) ? rnd(8) : rnd(400));

		{
			MA_STATE(mas, &mt, 0, 0);
			bool found = m.gap_fwd(min, max, size, &exp);

			mtree_lock(&mt);
			ret = mas_empty_area(&mas, min, max, size);
			got = mas.index;
			mtree_unlock(&mt);
			if (found) {
				ASSERT_EQ(ret, 0) << "empty_area " << min << "-" << max << " size " << size;
				ASSERT_EQ(got, exp) << "empty_area " << min << "-" << max << " size " << size;
				ASSERT_EQ(mas.last, exp + size - 1);
			} else {
				ASSERT_EQ(ret, -EBUSY) << "empty_area " << min << "-" << max << " size " << size;
			}
		}
		{
			MA_STATE(mas, &mt, 0, 0);
			bool found = m.gap_rev(min, max, size, &exp);

			mtree_lock(&mt);
			ret = mas_empty_area_rev(&mas, min, max, size);
			got = mas.index;
			mtree_unlock(&mt);
			if (found) {
				ASSERT_EQ(ret, 0) << "empty_area_rev " << min << "-" << max << " size " << size;
				ASSERT_EQ(got, exp) << "empty_area_rev " << min << "-" << max << " size " << size;
				ASSERT_EQ(mas.last, exp + size - 1);
			} else {
				ASSERT_EQ(ret, -EBUSY) << "empty_area_rev " << min << "-" << max << " size " << size;
			}
		}
	}

	void check_alloc(unsigned long space)
	{
		unsigned long min = key(space), max, size, exp = 0, start = 0;
		bool rev = chance(50);
		void *entry = next_entry();
		bool found;
		int ret;

		max = min + 1 + rnd(space / 8);
		if (max <= min) {
			max = ULONG_MAX;
			min = ULONG_MAX - 1 - rnd(space / 8);
		}
		size = 1 + rnd(20);
		found = rev ? m.gap_rev(min, max, size, &exp) : m.gap_fwd(min, max, size, &exp);
		if (rev)
			ret = mtree_alloc_rrange(&mt, &start, entry, size, min, max, GFP_KERNEL);
		else
			ret = mtree_alloc_range(&mt, &start, entry, size, min, max, GFP_KERNEL);
		if (found) {
			ASSERT_EQ(ret, 0);
			ASSERT_EQ(start, exp) << (rev ? "rrange " : "range ") << min << "-" << max << " size " << size;
			m.store(start, start + size - 1, entry);
		} else {
			ASSERT_EQ(ret, -EBUSY);
		}
	}

	// A store through a cursor left on a leaf by a walk: the store may use
	// that leaf without walking from the root.
	void cursor_store(unsigned long space)
	{
		unsigned long k = key(space), first, last;
		void *entry = chance(20) ? nullptr : next_entry();
		MA_STATE(mas, &mt, k, k);

		mtree_lock(&mt);
		if (chance(50))
			mas_walk(&mas);
		else
			mas_find(&mas, ULONG_MAX);
		if (mas_is_err(&mas) || mas.node == MAS_NONE || mas.node == MAS_PAUSE) {
			mtree_unlock(&mt);
			return;
		}
		first = mas.index + rnd(2);
		last = first + rnd(3);
		if (first < mas.index || last < first)
			first = last = mas.index;
		mas.index = first;
		mas.last = last;
		mas_store(&mas, entry);
		ASSERT_FALSE(mas_is_err(&mas));
		mas_destroy(&mas);
		mtree_unlock(&mt);
		m.store(first, last, entry);
	}

	// grow: fewer erasing operations, so that the tree fills up.
	void step(unsigned long space, unsigned long long_span, bool grow = false)
	{
		unsigned int r = rnd(100);

		if (grow && r >= 45 && r < 57 && chance(80))
			r = rnd(45);
		unsigned long a = key(space), b;

		ops++;
		if (r < 45) {
			b = a + rnd(chance(50) ? 4 : 24);
			if (b < a)
				b = ULONG_MAX;
			store(a, b, chance(5) ? nullptr : next_entry());
		} else if (r < 49) {
			// Overwrites spanning many nodes.
			b = a + rnd(long_span);
			if (b < a)
				b = ULONG_MAX;
			store(a, b, chance(40) ? nullptr : next_entry());
		} else if (r < 57) {
			void *exp;

			if (chance(70) && m.size()) {
				auto it = m.ranges().lower_bound(a);
				if (it == m.ranges().end())
					it = m.ranges().begin();
				a = it->first + rnd(it->second.last - it->first + 1);
			}
			exp = m.erase(a);
			ASSERT_EQ(mtree_erase(&mt, a), exp) << "erase " << a;
		} else if (r < 70) {
			void *entry = next_entry();
			int ret;

			b = a + rnd(10);
			if (b < a)
				b = ULONG_MAX;
			ret = mtree_insert_range(&mt, a, b, entry, GFP_KERNEL);
			if (m.range_free(a, b)) {
				ASSERT_EQ(ret, 0);
				m.store(a, b, entry);
			} else {
				ASSERT_EQ(ret, -EEXIST);
			}
		} else if (r < 80 && mt_is_alloc(&mt)) {
			check_search(space);
		} else if (r < 85 && mt_is_alloc(&mt)) {
			check_alloc(space);
		} else if (r < 90) {
			check_iteration(space);
		} else if (r < 95) {
			cursor_store(space);
		} else {
			unsigned long k = key(space);
			ASSERT_EQ(mtree_load(&mt, k), m.load(k)) << "load " << k;
		}
	}

	struct maple_tree mt;
	mtt::model m;
	unsigned long ops = 0;

private:
	std::mt19937_64 rng_;
	unsigned long serial_ = 0;
};

class MapleModel : public ::testing::TestWithParam<config> {};

// A few thousand ranges, every operation validated and compared in full.
TEST_P(MapleModel, RandomOperationsSmallTree)
{
	for (uint64_t seed : {1, 2}) {
		harness h(GetParam().flags, seed * 7919 + GetParam().flags);

		for (int i = 0; i < 5000; i++) {
			h.step(60000, 3000, i < 3500);
			if (::testing::Test::HasFatalFailure())
				return;
			h.check("random op");
			if (::testing::Test::HasFatalFailure())
				return;
			if (i % 250 == 0) {
				h.check_sweep(60000);
				if (::testing::Test::HasFatalFailure())
					return;
			}
		}
	}
}

// Dense keys fill nodes completely, so stores split, push and rebalance at
// every level; sparse erases then empty them again.
TEST_P(MapleModel, FillAndDrain)
{
	harness h(GetParam().flags, 99 + GetParam().flags);
	const unsigned long n = 3000;

	for (unsigned long i = 0; i < n; i++) {
		unsigned long k = (i * 7919) % n;
		h.store(k * 3, k * 3 + 1, h.next_entry());
		h.check("fill", i % 64 == 0);
		if (::testing::Test::HasFatalFailure())
			return;
	}
	h.check("filled");
	for (unsigned long i = 0; i < n; i++) {
		unsigned long k = (i * 104729) % n;
		ASSERT_EQ(mtree_erase(&h.mt, k * 3 + 1), h.m.erase(k * 3 + 1));
		h.check("drain", i % 64 == 0);
		if (::testing::Test::HasFatalFailure())
			return;
	}
	h.check("drained");
	ASSERT_TRUE(mtree_empty(&h.mt));
}

// Short adjacent ranges at both ends of the key space: full leaves, the
// largest big nodes, and stores that touch 0 and ULONG_MAX.
TEST_P(MapleModel, DenseAtTheEdges)
{
	harness h(GetParam().flags, 777 + GetParam().flags);

	for (int i = 0; i < 6000; i++) {
		unsigned long base = h.chance(50) ? 0 : ULONG_MAX - 3000;
		unsigned long a = base + h.rnd(3000), b = a + h.rnd(3);

		unsigned long c = b + h.rnd(600);

		if (b < a)
			b = ULONG_MAX;
		if (c < b)
			c = ULONG_MAX;
		if (h.chance(85))
			h.store(a, b, h.next_entry());
		else if (h.chance(50))
			h.store(a, c, nullptr);
		else
			ASSERT_EQ(mtree_erase(&h.mt, a), h.m.erase(a));
		h.check("dense", i % 8 == 0);
		if (::testing::Test::HasFatalFailure())
			return;
	}
	h.check("dense");
}

// A few hundred thousand ranges, validated at checkpoints.
TEST_P(MapleModel, LargeTreeCheckpoints)
{
	harness h(GetParam().flags, 4242 + GetParam().flags);
	const unsigned long n = 200000;
	mtt::tree_stats st;

	for (unsigned long i = 0; i < n; i++)
		h.store(i * 16, i * 16 + 9, h.next_entry());
	ASSERT_EQ(mtt::validate(&h.mt, {}, &st), "");
	ASSERT_EQ(st.entries, n);
	ASSERT_EQ(mtt::compare(&h.mt, h.m), "");

	for (int round = 0; round < 3; round++) {
		for (int i = 0; i < 15000; i++) {
			h.step(n * 16, 2000, true);
			if (::testing::Test::HasFatalFailure())
				return;
		}
		ASSERT_EQ(mtt::validate(&h.mt, {}, &st), "") << "round " << round;
		ASSERT_GT(st.entries, n / 2);
		ASSERT_EQ(mtt::compare(&h.mt, h.m), "") << "round " << round;
	}
}

INSTANTIATE_TEST_SUITE_P(Modes, MapleModel, ::testing::ValuesIn(kConfigs),
			 [](const ::testing::TestParamInfo<config> &info) { return std::string(info.param.name); });

} // namespace
