// The resizable hash table: parameters, hashing, duplicates, list tables,
// growth and shrinking by the worker, walks across a resize, nested tables
// in atomic context, a model test with inserts during resizes, and RCU
// readers against a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "kernel_names.h"

#include <orvek/rhashtable.h>
#include <orvek/slab.h>

#include "kmalloc_double.h"

namespace {

constexpr unsigned long MAGIC = 0x7268617368746162UL;

struct tobj {
	u32 key;
	u32 pad;
	struct rhash_head node;
	unsigned long magic;
	struct rcu_head rcu;
};

const struct rhashtable_params tparams = {
	.nelem_hint = 0,
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct tobj, key),
	.head_offset = offsetof(struct tobj, node),
	.max_size = 0,
	.min_size = 0,
	.automatic_shrinking = true,
	.hashfn = nullptr,
	.obj_hashfn = nullptr,
	.obj_cmpfn = nullptr,
};

struct tobj *new_obj(u32 key)
{
	auto *o = static_cast<struct tobj *>(kmalloc(sizeof(struct tobj), GFP_KERNEL));
	o->key = key;
	o->pad = 0;
	o->magic = MAGIC;
	return o;
}

void free_obj(void *ptr, void *arg)
{
	(void)arg;
	kfree(ptr);
}

unsigned int table_size(struct rhashtable *ht)
{
	return ht->tbl->size;
}

// Lets the worker finish every pending resize.
void settle(struct rhashtable *ht)
{
	while (flush_work(&ht->run_work))
		;
	rcu_barrier();
}

TEST(Rhashtable, ParametersAndSizes)
{
	struct rhashtable ht;
	struct rhashtable_params p = tparams;

	p.key_len = 0;
	EXPECT_EQ(rhashtable_init(&ht, &p), -EINVAL);
	p.obj_hashfn = [](const void *, u32, u32) -> u32 { return 0; };
	EXPECT_EQ(rhashtable_init(&ht, &p), -EINVAL);

	p = tparams;
	p.nelem_hint = 100;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(table_size(&ht), 256U);
	u8 key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	EXPECT_EQ(ht.p.hashfn(key, ht.key_len, 99), rhashtable_jhash2(key, 1, 99));
	EXPECT_EQ(ht.key_len, 1U);
	rhashtable_destroy(&ht);

	p = tparams;
	p.key_len = 6;
	p.min_size = 3;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(table_size(&ht), 64U);
	EXPECT_EQ(ht.p.hashfn(key, ht.key_len, 99), jhash(key, 6, 99));
	EXPECT_EQ(ht.key_len, 6U);
	EXPECT_EQ(ht.p.min_size, 4);
	rhashtable_destroy(&ht);

	p = tparams;
	p.key_len = 8;
	p.max_size = 1000;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.key_len, 2U);
	EXPECT_EQ(ht.p.hashfn(key, ht.key_len, 99), rhashtable_jhash2(key, 2, 99));
	EXPECT_EQ(ht.p.max_size, 512U);
	EXPECT_EQ(ht.max_elems, 1024U);
	rhashtable_destroy(&ht);

	// Set-up falls back to the smallest table when memory is short.
	p = tparams;
	p.nelem_hint = 60000;
	rt::fail_allocs_from(1);
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	rt::stop_failing();
	EXPECT_EQ(table_size(&ht), 4U);
	rhashtable_destroy(&ht);
}

TEST(Rhashtable, Lookup3Vectors)
{
	const char *s = "Four score and seven years ago";
	EXPECT_EQ(jhash("", 0, 0), 0xdeadbeefU);
	EXPECT_EQ(jhash("", 0, 0xdeadbeef), 0xbd5b7ddeU);
	EXPECT_EQ(jhash(s, 30, 0), 0x17770551U);
	EXPECT_EQ(jhash(s, 30, 1), 0xcd628161U);
	u32 words[3] = {1, 2, 3};
	u8 bytes[12];
	__builtin_memcpy(bytes, words, sizeof(bytes));
	// The word form and the byte form agree on whole words.
	EXPECT_EQ(jhash2(words, 3, 7), jhash(bytes, 12, 7));
}

TEST(Rhashtable, DuplicatesAndLimits)
{
	struct rhashtable ht;
	struct rhashtable_params p = tparams;
	p.max_size = 1000;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);

	struct tobj *a = new_obj(5), *b = new_obj(5);
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &a->node, p), 0);
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &b->node, p), -EEXIST);
	EXPECT_EQ(rhashtable_lookup_get_insert_fast(&ht, &b->node, p), a);
	u32 key = 5;
	EXPECT_EQ(rhashtable_lookup_fast(&ht, &key, p), a);
	EXPECT_EQ(rhashtable_remove_fast(&ht, &b->node, p), -ENOENT);
	EXPECT_EQ(rhashtable_remove_fast(&ht, &a->node, p), 0);
	EXPECT_EQ(rhashtable_lookup_fast(&ht, &key, p), nullptr);
	kfree(a);
	kfree(b);

	// max_size 512 allows 1024 objects.
	std::vector<struct tobj *> objs;
	for (u32 i = 0; i < 1024; i++) {
		objs.push_back(new_obj(i));
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs.back()->node, p), 0) << i;
	}
	struct tobj *extra = new_obj(5000);
	EXPECT_EQ(rhashtable_insert_fast(&ht, &extra->node, p), -E2BIG);
	kfree(extra);
	settle(&ht);
	EXPECT_LE(table_size(&ht), 512U);
	for (u32 i = 0; i < 1024; i++)
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &i, p), objs[i]);
	rhashtable_free_and_destroy(&ht, free_obj, nullptr);
	rcu_barrier();
}

struct lobj {
	u64 key;
	struct rhlist_head list;
	int val;
};

const struct rhashtable_params lparams = {
	.nelem_hint = 0,
	.key_len = sizeof(u64),
	.key_offset = offsetof(struct lobj, key),
	.head_offset = offsetof(struct lobj, list),
	.max_size = 0,
	.min_size = 0,
	.automatic_shrinking = false,
	.hashfn = nullptr,
	.obj_hashfn = nullptr,
	.obj_cmpfn = nullptr,
};

TEST(Rhltable, KeyListsGrowAtTheFront)
{
	struct rhltable hlt;
	ASSERT_EQ(rhltable_init(&hlt, &lparams), 0);
	std::vector<struct lobj> objs(300);
	for (int i = 0; i < 300; i++) {
		objs[i].key = (u64)(i % 100);
		objs[i].val = i;
		ASSERT_EQ(rhltable_insert(&hlt, &objs[i].list, lparams), 0);
	}
	EXPECT_EQ(atomic_read(&hlt.ht.nelems), 100);

	u64 key = 7;
	std::vector<int> vals;
	rcu_read_lock();
	for (struct rhlist_head *l = rhltable_lookup(&hlt, &key, lparams); l; l = l->next)
		vals.push_back(container_of(l, struct lobj, list)->val);
	rcu_read_unlock();
	EXPECT_EQ(vals, (std::vector<int>{207, 107, 7}));

	// Removing the first of a list keeps the key; the last one drops it.
	EXPECT_EQ(rhltable_remove(&hlt, &objs[207].list, lparams), 0);
	EXPECT_EQ(rhltable_remove(&hlt, &objs[7].list, lparams), 0);
	EXPECT_EQ(atomic_read(&hlt.ht.nelems), 100);
	EXPECT_EQ(rhltable_remove(&hlt, &objs[107].list, lparams), 0);
	EXPECT_EQ(atomic_read(&hlt.ht.nelems), 99);
	EXPECT_EQ(rhltable_remove(&hlt, &objs[107].list, lparams), -ENOENT);
	rcu_read_lock();
	EXPECT_EQ(rhltable_lookup(&hlt, &key, lparams), nullptr);
	rcu_read_unlock();

	// A walk visits every element of every list (once, with no resize
	// under way).
	settle(&hlt.ht);
	struct rhashtable_iter iter;
	std::multiset<int> seen;
	rhltable_walk_enter(&hlt, &iter);
	rhashtable_walk_start(&iter);
	void *obj;
	while ((obj = rhashtable_walk_next(&iter)) != nullptr) {
		if (IS_ERR(obj))
			continue;
		seen.insert(static_cast<struct lobj *>(obj)->val);
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(seen.size(), 297U);
	EXPECT_EQ(seen.count(7), 0U);
	rhltable_destroy(&hlt);
	rcu_barrier();
}

TEST(Rhashtable, ShrinksOnlyWhenAsked)
{
	for (bool shrink : {false, true}) {
		struct rhashtable ht;
		struct rhashtable_params p = tparams;
		p.automatic_shrinking = shrink;
		ASSERT_EQ(rhashtable_init(&ht, &p), 0);
		std::vector<struct tobj *> objs;
		for (u32 i = 0; i < 2000; i++) {
			objs.push_back(new_obj(i));
			ASSERT_EQ(rhashtable_insert_fast(&ht, &objs.back()->node, p), 0);
		}
		settle(&ht);
		EXPECT_GE(table_size(&ht), 2048U);
		for (auto *o : objs)
			ASSERT_EQ(rhashtable_remove_fast(&ht, &o->node, p), 0);
		settle(&ht);
		if (shrink)
			EXPECT_EQ(table_size(&ht), 4U);
		else
			EXPECT_GE(table_size(&ht), 2048U);
		rhashtable_destroy(&ht);
		for (auto *o : objs)
			kfree(o);
		rcu_barrier();
	}
}

TEST(Rhashtable, WalkAcrossAResize)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &tparams), 0);
	std::vector<struct tobj *> objs;
	for (u32 i = 0; i < 40; i++) {
		objs.push_back(new_obj(i));
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs.back()->node, tparams), 0);
	}

	struct rhashtable_iter iter;
	std::set<u32> seen;
	rhashtable_walk_enter(&ht, &iter);
	ASSERT_EQ(rhashtable_walk_start_check(&iter), 0);
	auto *first = static_cast<struct tobj *>(rhashtable_walk_next(&iter));
	ASSERT_NE(first, nullptr);
	seen.insert(first->key);
	EXPECT_EQ(rhashtable_walk_peek(&iter), first);
	rhashtable_walk_stop(&iter);

	// Grow the table under the stopped walk.
	for (u32 i = 40; i < 400; i++) {
		objs.push_back(new_obj(i));
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs.back()->node, tparams), 0);
	}
	settle(&ht);
	ASSERT_GT(table_size(&ht), 64U);

	EXPECT_EQ(rhashtable_walk_start_check(&iter), -EAGAIN);
	void *obj;
	int again = 0;
	while ((obj = rhashtable_walk_next(&iter)) != nullptr) {
		if (IS_ERR(obj)) {
			again++;
			continue;
		}
		seen.insert(static_cast<struct tobj *>(obj)->key);
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(again, 0);
	EXPECT_EQ(seen.size(), 400U);
	rhashtable_free_and_destroy(&ht, free_obj, nullptr);
	rcu_barrier();
}

// Inserts while the worker cannot run (its mutex held) push the table past
// full: the insert path attaches a table allocated without sleeping, which
// falls back to nested pages when a flat table cannot be had.
TEST(Rhashtable, NestedTableInAtomicContext)
{
	struct rhashtable ht;
	struct rhashtable_params p = tparams;
	p.nelem_hint = 700; // 1024 buckets
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	ASSERT_EQ(table_size(&ht), 1024U);

	std::vector<struct tobj *> objs;
	mutex_lock(&ht.mutex);
	// Flat tables of this size fail; nested pages (4096 bytes) do not.
	rt::fail_allocs_from(4097);
	for (u32 i = 0; i < 1800; i++) {
		objs.push_back(new_obj(i * 7));
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs.back()->node, p), 0) << i;
	}
	struct bucket_table *future = ht.tbl->future_tbl;
	ASSERT_NE(future, nullptr);
	EXPECT_NE(future->nest, 0U);
	for (u32 i = 0; i < 1800; i++) {
		u32 key = i * 7;
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &key, p), objs[i]) << i;
	}
	// Removal finds objects in either table.
	for (u32 i = 0; i < 1800; i += 9)
		ASSERT_EQ(rhashtable_remove_fast(&ht, &objs[i]->node, p), 0);
	rt::stop_failing();
	mutex_unlock(&ht.mutex);
	settle(&ht);

	EXPECT_EQ(ht.tbl->nest, 0U);
	EXPECT_EQ(ht.tbl->future_tbl, nullptr);
	for (u32 i = 0; i < 1800; i++) {
		u32 key = i * 7;
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &key, p), i % 9 ? objs[i] : nullptr) << i;
	}
	for (u32 i = 0; i < 1800; i += 9)
		kfree(objs[i]);
	rhashtable_free_and_destroy(&ht, free_obj, nullptr);
	rcu_barrier();
}

// Random inserts, removals and lookups checked against a map after every
// step, while the worker grows and shrinks the table underneath.
TEST(RhashtableModel, RandomOperationsDuringResizes)
{
	std::mt19937_64 rng(17);
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &tparams), 0);
	std::map<u32, struct tobj *> model;
	unsigned long resizes = 0;
	struct bucket_table *last = ht.tbl;

	for (int step = 0; step < 30000; step++) {
		// Bursts of inserts, then of removals, so the table keeps
		// growing and shrinking.
		bool growing = (step / 3000) % 2 == 0;
		u32 key = (u32)(rng() % 4000);
		unsigned int r = (unsigned int)(rng() % 10);
		if (r < (growing ? 6u : 3u)) {
			struct tobj *o = new_obj(key);
			int ret = rhashtable_lookup_insert_fast(&ht, &o->node, tparams);
			if (model.count(key)) {
				ASSERT_EQ(ret, -EEXIST);
				kfree(o);
			} else {
				ASSERT_EQ(ret, 0);
				model[key] = o;
			}
		} else if (r < 8) {
			auto it = model.find(key);
			if (it == model.end() && !model.empty())
				it = model.lower_bound(key) == model.end() ? model.begin() : model.lower_bound(key);
			if (it != model.end()) {
				ASSERT_EQ(rhashtable_remove_fast(&ht, &it->second->node, tparams), 0);
				kfree_rcu(it->second, rcu);
				model.erase(it);
			}
		} else {
			auto it = model.find(key);
			ASSERT_EQ(rhashtable_lookup_fast(&ht, &key, tparams), it == model.end() ? nullptr : it->second);
		}
		ASSERT_EQ(atomic_read(&ht.nelems), (int)model.size());
		if (ht.tbl != last) {
			resizes++;
			last = ht.tbl;
		}
		if (step % 1000 == 0) {
			for (auto &[k, o] : model) {
				u32 kk = k;
				ASSERT_EQ(rhashtable_lookup_fast(&ht, &kk, tparams), o);
			}
		}
	}
	EXPECT_GT(resizes, 4UL);
	rhashtable_free_and_destroy(&ht, free_obj, nullptr);
	rcu_barrier();
}

TEST(RhashtableConcurrent, LookupsAgainstAWriterAndTheWorker)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &tparams), 0);
	std::atomic<bool> done{false};
	std::vector<std::thread> readers;
	// Keys below 100 stay in the table: readers must always find them.
	std::vector<struct tobj *> stable;
	for (u32 k = 0; k < 100; k++) {
		stable.push_back(new_obj(k));
		ASSERT_EQ(rhashtable_insert_fast(&ht, &stable.back()->node, tparams), 0);
	}

	for (int r = 0; r < 3; r++) {
		readers.emplace_back([&, r] {
			std::mt19937_64 rng((unsigned long)r + 1);
			unsigned long n = 0;
			while (!done.load() || n < 2000) {
				u32 key = (u32)(rng() % 5000);
				rcu_read_lock();
				auto *o = static_cast<struct tobj *>(rhashtable_lookup(&ht, &key, tparams));
				if (o) {
					ASSERT_EQ(o->magic, MAGIC);
					ASSERT_EQ(o->key, key);
				} else {
					ASSERT_GE(key, 100U);
				}
				rcu_read_unlock();
				n++;
			}
		});
	}

	std::mt19937_64 rng(9);
	std::map<u32, struct tobj *> live;
	for (int n = 0; n < 40000; n++) {
		u32 key = 100 + (u32)(rng() % 4900);
		bool grow = (n / 5000) % 2 == 0;
		auto it = live.find(key);
		if (it == live.end() && rng() % 10 < (grow ? 8u : 2u)) {
			struct tobj *o = new_obj(key);
			ASSERT_EQ(rhashtable_insert_fast(&ht, &o->node, tparams), 0);
			live[key] = o;
		} else if (it != live.end()) {
			ASSERT_EQ(rhashtable_remove_fast(&ht, &it->second->node, tparams), 0);
			kfree_rcu(it->second, rcu);
			live.erase(it);
		}
	}
	done = true;
	for (auto &t : readers)
		t.join();
	rhashtable_free_and_destroy(&ht, free_obj, nullptr);
	rcu_barrier();
}

} // namespace
