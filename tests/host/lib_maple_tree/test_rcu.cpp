// Lock-free readers walking the tree under RCU while a writer splits,
// pushes, rebalances and stores over many nodes. Replaced nodes are freed
// after real grace periods, so a reader touching one shows under
// AddressSanitizer; a torn node shows as a wrong value.
//
// Keys come in blocks of ten; every entry stored in block b is val(b), so
// a reader can tell a right answer (NULL or its block's value) from a
// wrong one. Every thousandth block holds a stable range the writer never
// touches: readers must always find it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"
#include "mt_check.h"

#include <orvek/gfp.h>

namespace {

using mtt::val;

constexpr unsigned long kBlocks = 100000;
constexpr unsigned long kStableEvery = 1000;

unsigned long block_of(unsigned long key)
{
	return key / 10;
}

bool stable_block(unsigned long b)
{
	return b % kStableEvery == 0;
}

class reader_errors {
public:
	void add(const std::string &what)
	{
		std::lock_guard<std::mutex> g(lock_);
		if (count_++ < 5)
			text_ += what + "\n";
	}
	unsigned long count() const { return count_; }
	std::string text() const { return text_; }

private:
	std::mutex lock_;
	std::atomic<unsigned long> count_{0};
	std::string text_;
};

void check_value(reader_errors &errs, const char *who, unsigned long key, void *entry)
{
	unsigned long b = block_of(key);

	if (entry && entry != val(b)) {
		std::ostringstream o;
		o << who << ": key " << key << " read " << entry;
		errs.add(o.str());
	}
	if (!entry && stable_block(b) && key % 10 <= 4) {
		std::ostringstream o;
		o << who << ": stable key " << key << " read NULL";
		errs.add(o.str());
	}
}

void reader(struct maple_tree *mt, std::atomic<bool> *done, reader_errors *errs, unsigned int seed)
{
	std::mt19937_64 rng(seed);
	unsigned long rounds = 0;

	host::set_cpu(seed);
	while (!done->load() || rounds < 50) {
		unsigned long key = rng() % (kBlocks * 10);

		rounds++;
		// Point lookups.
		for (int i = 0; i < 20; i++) {
			unsigned long k = (key + i * 37) % (kBlocks * 10);
			check_value(*errs, "mtree_load", k, mtree_load(mt, k));
		}

		// Forward iteration: ascending, right values, no stable range
		// skipped.
		{
			MA_STATE(mas, mt, key, key);
			unsigned long prev_last = key ? key - 1 : 0;
			bool first = true;
			void *entry;

			rcu_read_lock();
			for (int i = 0; i < 30 && (entry = mas_find(&mas, ULONG_MAX)); i++) {
				unsigned long s = ((prev_last / 10 + 1) + kStableEvery - 1) / kStableEvery * kStableEvery;

				if (block_of(mas.index) != block_of(mas.last) || entry != val(block_of(mas.index)) ||
				    (!first && mas.index <= prev_last))
					errs->add("mas_find: bad range or order");
				// A stable range strictly between the last two found.
				if (!first && s * 10 + 4 < mas.index && s * 10 > prev_last)
					errs->add("mas_find: skipped a stable range");
				first = false;
				prev_last = mas.last;
			}
			rcu_read_unlock();
		}

		// Backward iteration.
		{
			MA_STATE(mas, mt, key, key);
			unsigned long prev_index = ULONG_MAX;
			void *entry;

			rcu_read_lock();
			for (int i = 0; i < 30 && (entry = mas_find_rev(&mas, 0)); i++) {
				if (block_of(mas.index) != block_of(mas.last) || entry != val(block_of(mas.index)) ||
				    mas.last >= prev_index)
					errs->add("mas_find_rev: bad range or order");
				prev_index = mas.index;
			}
			rcu_read_unlock();
		}

		// mt_find from the key.
		{
			unsigned long idx = key;
			void *entry = mt_find(mt, &idx, ULONG_MAX);

			if (entry && entry != val(block_of(idx - 1)))
				errs->add("mt_find: wrong value");
		}
	}
}

class MapleRcu : public ::testing::TestWithParam<unsigned int> {};

TEST_P(MapleRcu, ReadersWhileTheWriterReshapesTheTree)
{
	struct maple_tree mt;
	mtt::model m;
	std::mt19937_64 rng(GetParam() + 17);
	std::atomic<bool> done{false};
	reader_errors errs;
	std::vector<std::thread> readers;

	mt_init_flags(&mt, MT_FLAGS_USE_RCU | GetParam());
	auto store = [&](unsigned long first, unsigned long last, void *entry) {
		ASSERT_EQ(mtree_store_range(&mt, first, last, entry, GFP_KERNEL), 0);
		m.store(first, last, entry);
	};
	for (unsigned long b = 0; b < kBlocks; b += 2)
		store(b * 10, b * 10 + 4, val(b));
	for (unsigned long b = 0; b < kBlocks; b += kStableEvery)
		store(b * 10, b * 10 + 4, val(b));

	for (unsigned int i = 0; i < 3; i++)
		readers.emplace_back(reader, &mt, &done, &errs, i + 1);

	for (int op = 0; op < 12000; op++) {
		unsigned long b = rng() % kBlocks, r = rng() % 100;

		if (stable_block(b))
			continue;
		if (r < 45) {
			unsigned long x = rng() % 10, y = x + rng() % (10 - x);
			store(b * 10 + x, b * 10 + y, val(b));
		} else if (r < 55) {
			// Erase whole runs of blocks: spanning stores and
			// rebalancing, up to but never over a stable block.
			unsigned long seg_end = (b / kStableEvery + 1) * kStableEvery - 1;
			unsigned long e = b + rng() % 400;
			if (e > seg_end)
				e = seg_end;
			store(b * 10, e * 10 + 9, nullptr);
		} else if (r < 75) {
			unsigned long k = b * 10 + rng() % 10;
			ASSERT_EQ(mtree_erase(&mt, k), m.erase(k));
		} else {
			// Refill a run of blocks: splits and pushes.
			for (unsigned long i = 0; i < 40 && !stable_block(b + i) && b + i < kBlocks; i++)
				store((b + i) * 10 + 2, (b + i) * 10 + 6, val(b + i));
		}
		if (::testing::Test::HasFatalFailure())
			break;
	}
	done = true;
	for (auto &t : readers)
		t.join();

	EXPECT_EQ(errs.count(), 0UL) << errs.text();
	EXPECT_EQ(mtt::validate(&mt), "");
	EXPECT_EQ(mtt::compare(&mt, m), "");
	mtree_destroy(&mt);
	rcu_barrier();
}

INSTANTIATE_TEST_SUITE_P(Modes, MapleRcu, ::testing::Values(0u, (unsigned int)MT_FLAGS_ALLOC_RANGE));

} // namespace
