// Inserts and resizes swept over every allocation failure point: an insert
// that needs a table it cannot get fails with an error and leaves the
// table as it was, a resize whose allocation fails leaves every object
// reachable and is retried, and once the table is gone nothing stays
// allocated.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/rhashtable.h>
#include <orvek/slab.h>

#include "kmalloc_double.h"

namespace {

struct sobj {
	u32 key;
	struct rhash_head node;
	struct rhlist_head list;
};

// 1024 buckets: large enough for a nested table.
struct rhashtable_params params_at(size_t head_offset)
{
	struct rhashtable_params p = {};
	p.nelem_hint = 700;
	p.key_len = sizeof(u32);
	p.key_offset = offsetof(struct sobj, key);
	p.head_offset = (u16)head_offset;
	p.automatic_shrinking = true;
	return p;
}

const struct rhashtable_params sparams = params_at(offsetof(struct sobj, node));

struct rhashtable_params list_params()
{
	return params_at(offsetof(struct sobj, list));
}

void settle(struct rhashtable *ht)
{
	while (flush_work(&ht->run_work))
		;
	rcu_barrier();
}

// Objects outside the table's own allocations: made before the failure is
// armed, freed after the table is gone.
struct objects {
	std::vector<sobj> v;
	explicit objects(size_t n) : v(n)
	{
		for (size_t i = 0; i < n; i++)
			v[i].key = (u32)(i * 7 + 1);
	}
};

void *lookup(struct rhashtable *ht, bool list, u32 key)
{
	if (list)
		return rhltable_lookup(container_of(ht, struct rhltable, ht), &key, list_params());
	return rhashtable_lookup_fast(ht, &key, sparams);
}

int insert(struct rhashtable *ht, bool list, sobj *o)
{
	if (list)
		return rhltable_insert(container_of(ht, struct rhltable, ht), &o->list, list_params());
	return rhashtable_lookup_insert_fast(ht, &o->node, sparams);
}

// With the worker held off (its mutex taken), inserts past a full table
// need a table allocated without sleeping; with flat tables refused, a
// nested one, whose pages come as buckets are first used.
TEST(RhashtableSweep, InsertsPastAFullTable)
{
	struct {
		bool list, nested;
	} const modes[] = {{false, false}, {true, false}, {false, true}, {true, true}};
	for (const auto &m : modes) {
		const bool list = m.list;
		const long live_before = host::live_allocs();
		const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			struct rhltable hlt;
			struct rhashtable *ht = &hlt.ht;
			objects objs(1100);
			const size_t full = 1024, extra = 8;

			const struct rhashtable_params lp = list_params();
			if (list)
				EXPECT_EQ(rhltable_init(&hlt, &lp), 0);
			else
				EXPECT_EQ(rhashtable_init(ht, &sparams), 0);
			mutex_lock(&ht->mutex);
			for (size_t i = 0; i < full; i++)
				EXPECT_EQ(insert(ht, list, &objs.v[i]), 0) << i;
			if (m.nested)
				rt::fail_allocs_from(4097);
			host::fail_allocs_after(n);
			size_t done = full;
			int ret = 0;
			for (; done < full + extra; done++) {
				ret = insert(ht, list, &objs.v[done]);
				if (ret)
					break;
			}
			host::stop_failing_allocs();
			rt::stop_failing();
			if (ret) {
				EXPECT_TRUE(ret == -ENOMEM || ret == -EBUSY) << ret << " n=" << n;
				EXPECT_EQ(lookup(ht, list, objs.v[done].key), nullptr) << "n=" << n;
			}
			EXPECT_EQ(atomic_read(&ht->nelems), (int)done) << "n=" << n;
			for (size_t i = 0; i < done; i++)
				EXPECT_NE(lookup(ht, list, objs.v[i].key), nullptr) << i << " n=" << n;
			mutex_unlock(&ht->mutex);
			settle(ht);
			for (size_t i = 0; i < done; i++)
				EXPECT_NE(lookup(ht, list, objs.v[i].key), nullptr) << i << " n=" << n;
			EXPECT_EQ(ht->tbl->nest, 0U);
			rhashtable_destroy(ht);
			rcu_barrier();
			EXPECT_EQ(host::live_allocs(), live_before) << "n=" << n;
			return !::testing::Test::HasFailure();
		});
		EXPECT_GE(failures, m.nested ? 3UL : 1UL) << "list=" << list << " nested=" << m.nested;
		if (::testing::Test::HasFailure())
			return;
	}
}

// The worker's grow or shrink fails at its allocation: the table keeps its
// size and every object, the worker tries again, and once memory is back
// the resize completes.
TEST(RhashtableSweep, WorkerResize)
{
	struct {
		const char *name;
		size_t fill, keep;
		bool grows;
	} const cases[] = {
		{"grow", 800, 800, true},
		{"shrink", 800, 40, false},
	};
	for (const auto &c : cases) {
		const long live_before = host::live_allocs();
		const unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			struct rhashtable ht;
			objects objs(c.fill);

			EXPECT_EQ(rhashtable_init(&ht, &sparams), 0);
			// The worker, queued by the inserts or removals, waits for
			// the mutex.
			mutex_lock(&ht.mutex);
			for (size_t i = 0; i < c.fill; i++)
				EXPECT_EQ(insert(&ht, false, &objs.v[i]), 0) << i;
			for (size_t i = c.keep; i < c.fill; i++)
				EXPECT_EQ(rhashtable_remove_fast(&ht, &objs.v[i].node, sparams), 0) << i;
			const unsigned int size = ht.tbl->size;
			const unsigned long injected = host::injected_failures();

			host::fail_allocs_after(n);
			mutex_unlock(&ht.mutex);
			// Until the worker has met the failure or got its table.
			for (int i = 0; i < 10000; i++) {
				if (host::injected_failures() != injected || ht.tbl->future_tbl || ht.tbl->size != size)
					break;
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			mutex_lock(&ht.mutex);
			host::stop_failing_allocs();
			if (host::injected_failures() != injected) {
				EXPECT_EQ(ht.tbl->size, size) << c.name << " n=" << n;
			}
			for (size_t i = 0; i < c.keep; i++)
				EXPECT_EQ(lookup(&ht, false, objs.v[i].key), &objs.v[i]) << i << " n=" << n;
			mutex_unlock(&ht.mutex);

			settle(&ht);
			if (c.grows)
				EXPECT_GT(ht.tbl->size, size) << c.name << " n=" << n;
			else
				EXPECT_LT(ht.tbl->size, size) << c.name << " n=" << n;
			for (size_t i = 0; i < c.keep; i++)
				EXPECT_EQ(lookup(&ht, false, objs.v[i].key), &objs.v[i]) << i << " n=" << n;
			rhashtable_destroy(&ht);
			rcu_barrier();
			EXPECT_EQ(host::live_allocs(), live_before) << c.name << " n=" << n;
			return !::testing::Test::HasFailure();
		});
		EXPECT_GE(failures, 1UL) << c.name;
	}
}

} // namespace
