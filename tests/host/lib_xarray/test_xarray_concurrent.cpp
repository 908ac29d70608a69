// Lock-free readers against a writer: readers load, iterate and search
// under the RCU read lock while a writer stores, erases, stores ranges and
// multi-index entries, sets marks and grows and shrinks the tree. Objects
// replaced by the writer are freed after a grace period, so a reader that
// touched freed memory (a node or an object) is caught by AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "kernel_names.h"

#include <orvek/slab.h>
#include <orvek/xarray.h>

#include "xa_support.h"

namespace {

constexpr unsigned long MAGIC = 0x6f626a6563742121UL;

struct object {
	unsigned long magic;
	unsigned long index;
	struct rcu_head rcu;
};

// Entries the writer never touches: a reader must always find them.
bool is_stable(unsigned long index)
{
	return index == 0 || (index >= 5000 && index < 5100);
}

void *stable_entry(unsigned long index)
{
	return xa_mk_value(index + 1);
}

void check_entry(unsigned long index, void *entry)
{
	if (is_stable(index)) {
		ASSERT_EQ(entry, stable_entry(index)) << index;
		return;
	}
	if (!entry || xa_is_value(entry))
		return;
	ASSERT_FALSE(xa_is_internal(entry)) << index;
	// A store inside a multi-index entry replaces it whole, so an object
	// may cover more indices than the one it was stored at.
	const struct object *obj = static_cast<const struct object *>(entry);
	ASSERT_EQ(obj->magic, MAGIC) << index;
}

void free_object(void *entry)
{
	if (entry && !xa_is_value(entry) && !xa_is_err(entry)) {
		struct object *obj = static_cast<struct object *>(entry);
		kfree_rcu(obj, rcu);
	}
}

unsigned long writer_index(std::mt19937_64 &rng)
{
	switch (rng() % 8) {
	case 0:
		return (1UL << (rng() % 64)) | 1;
	case 1:
		return ULONG_MAX - rng() % 64;
	default:
		return 1 + rng() % 4095;
	}
}

void writer(struct xarray *xa, std::atomic<bool> *done)
{
	std::mt19937_64 rng(42);
	for (int n = 0; n < 60000; n++) {
		unsigned long index = writer_index(rng);
		switch (rng() % 8) {
		case 0:
		case 1:
		case 2: {
			struct object *obj = static_cast<struct object *>(kmalloc(sizeof(*obj), GFP_KERNEL));
			obj->magic = MAGIC;
			obj->index = index;
			free_object(xa_store(xa, index, obj, GFP_KERNEL));
			break;
		}
		case 3:
		case 4:
			free_object(xa_erase(xa, index));
			break;
		case 5: {
			// Value entries over a range below the stable block; the
			// pointers they replace go after a grace period, which may
			// only start once the store has unpublished them.
			unsigned long first = 64 + rng() % 3900, last = first + rng() % 100;
			XA_STATE(xas, xa, first);
			std::vector<void *> replaced;
			void *entry;
			xa_lock(xa);
			xas_for_each(&xas, entry, last) replaced.push_back(entry);
			xa_unlock(xa);
			xa_store_range(xa, first, last, rng() % 4 ? xa_mk_value(n) : nullptr, GFP_KERNEL);
			for (void *old : replaced)
				free_object(old);
			break;
		}
		case 6: {
			unsigned int order = 1 + rng() % 6;
			unsigned long base = (64 + rng() % 3900) >> order << order;
			XA_STATE_ORDER(xas, xa, base, order);
			std::vector<void *> replaced;
			void *entry;
			do {
				replaced.clear();
				xa_lock(xa);
				xas_for_each_conflict(&xas, entry) replaced.push_back(entry);
				xas_set_order(&xas, base, order);
				xas_store(&xas, xa_mk_value(n));
				xa_unlock(xa);
			} while (xas_nomem(&xas, GFP_KERNEL));
			for (void *old : replaced)
				free_object(old);
			break;
		}
		default:
			if (rng() % 2)
				xa_set_mark(xa, index, (xa_mark_t)(rng() % 3));
			else
				xa_clear_mark(xa, index, (xa_mark_t)(rng() % 3));
			break;
		}
	}
	done->store(true);
}

void reader(struct xarray *xa, std::atomic<bool> *done, unsigned long seed, std::atomic<unsigned long> *seen)
{
	std::mt19937_64 rng(seed);
	unsigned long count = 0;
	while (!done->load() || count < 1000) {
		unsigned long start = rng() % 2 ? writer_index(rng) : 5000 + rng() % 100;
		void *entry;
		rcu_read_guard guard;

		entry = xa_load(xa, start);
		check_entry(start, entry);
		if (::testing::Test::HasFatalFailure())
			return;

		// A walk of the stable block finds every one of its entries,
		// restarting whenever it meets a node that is being freed.
		unsigned long expect = 5000;
		XA_STATE(stable, xa, 5000);
		xas_for_each(&stable, entry, 5099) {
			if (xas_retry(&stable, entry))
				continue;
			ASSERT_EQ(stable.xa_index, expect);
			ASSERT_EQ(entry, stable_entry(expect));
			expect++;
		}
		ASSERT_EQ(expect, 5100UL);

		XA_STATE(xas, xa, start);
		int steps = 0;
		xas_for_each(&xas, entry, ULONG_MAX) {
			if (xas_retry(&xas, entry))
				continue;
			if (xa_is_value(entry) || xas.xa_node == nullptr || xas.xa_node->shift == 0)
				check_entry(xas.xa_index, entry);
			if (::testing::Test::HasFatalFailure() || ++steps == 64)
				break;
		}
		XA_STATE(marked, xa, start);
		steps = 0;
		xas_for_each_marked(&marked, entry, ULONG_MAX, (xa_mark_t)(rng() % 3)) {
			if (xas_retry(&marked, entry))
				continue;
			if (xa_is_internal(entry)) {
				ADD_FAILURE() << "internal entry from a marked walk";
				return;
			}
			if (++steps == 16)
				break;
		}
		count++;
	}
	*seen += count;
}

TEST(XArrayConcurrent, ReadersAgainstAWriter)
{
	struct xarray xa;
	xa_init(&xa);
	for (unsigned long i = 0; i < 10000; i++) {
		if (is_stable(i)) {
			ASSERT_EQ(xa_store(&xa, i, stable_entry(i), GFP_KERNEL), nullptr);
		}
	}

	std::atomic<bool> done{false};
	std::atomic<unsigned long> seen{0};
	std::vector<std::thread> threads;
	for (unsigned long r = 0; r < 3; r++)
		threads.emplace_back(reader, &xa, &done, r + 1, &seen);
	threads.emplace_back(writer, &xa, &done);
	for (auto &t : threads)
		t.join();
	EXPECT_GE(seen.load(), 3000UL);

	EXPECT_EQ(xt::check_tree(&xa), "");
	XA_STATE(xas, &xa, 0);
	void *entry;
	xa_lock(&xa);
	xas_for_each(&xas, entry, ULONG_MAX) {
		if (!is_stable(xas.xa_index))
			free_object(entry);
	}
	xa_unlock(&xa);
	xa_destroy(&xa);
	xt::drain_rcu();
}

} // namespace
