// The associative array: splits, shortcuts, replacement, deletion with
// collapse, clear, garbage collection, memory failures, a model test with
// a structural check, and RCU readers against a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/assoc_array_priv.h>
#include <orvek/err.h>
#include <orvek/slab.h>

namespace {

constexpr unsigned long MAGIC = 0x6173736f63617272UL;

// 128-bit keys, so shortcuts can span key words.
struct key128 {
	u64 w[2];
	bool operator<(const key128 &o) const { return w[1] != o.w[1] ? w[1] < o.w[1] : w[0] < o.w[0]; }
	bool operator==(const key128 &o) const { return w[0] == o.w[0] && w[1] == o.w[1]; }
};

struct object {
	unsigned long magic;
	key128 key;
	std::atomic<int> refs;
};

std::atomic<long> objects_live{0};

struct object *new_object(key128 key)
{
	auto *o = static_cast<struct object *>(kmalloc(sizeof(struct object), GFP_KERNEL));
	o->magic = MAGIC;
	o->key = key;
	new (&o->refs) std::atomic<int>(1);
	objects_live++;
	return o;
}

void put_object(void *p)
{
	auto *o = static_cast<struct object *>(p);
	if (--o->refs == 0) {
		o->magic = 0;
		objects_live--;
		kfree(o);
	}
}

unsigned long chunk(const key128 *k, int level)
{
	int word = level / 64;
	return word < 2 ? k->w[word] : 0;
}

int diff_keys(const key128 *a, const key128 *b)
{
	for (int i = 0; i < 2; i++) {
		u64 x = a->w[i] ^ b->w[i];
		if (x)
			return i * 64 + __builtin_ctzll(x);
	}
	return 128;
}

const struct assoc_array_ops ops = {
	.get_key_chunk = [](const void *index_key, int level) { return chunk((const key128 *)index_key, level); },
	.get_object_key_chunk = [](const void *object, int level) {
		return chunk(&((const struct object *)object)->key, level);
	},
	.compare_object = [](const void *object, const void *index_key) {
		return ((const struct object *)object)->key == *(const key128 *)index_key;
	},
	.diff_objects = [](const void *object, const void *index_key) {
		return diff_keys(&((const struct object *)object)->key, (const key128 *)index_key);
	},
	.free_object = put_object,
};

struct Tree {
	struct assoc_array array;
	Tree() { assoc_array_init(&array); }
	~Tree()
	{
		assoc_array_destroy(&array, &ops);
		rcu_barrier();
	}

	int insert(key128 k, struct object **out = nullptr)
	{
		struct object *o = new_object(k);
		struct assoc_array_edit *edit = assoc_array_insert(&array, &ops, &k, o);
		if (IS_ERR(edit)) {
			put_object(o);
			return (int)PTR_ERR(edit);
		}
		assoc_array_apply_edit(edit);
		if (out)
			*out = o;
		return 0;
	}

	int remove(key128 k)
	{
		struct assoc_array_edit *edit = assoc_array_delete(&array, &ops, &k);
		if (IS_ERR(edit))
			return (int)PTR_ERR(edit);
		if (!edit)
			return -ENOENT;
		assoc_array_apply_edit(edit);
		return 0;
	}

	struct object *find(key128 k) { return static_cast<struct object *>(assoc_array_find(&array, &ops, &k)); }

	std::multiset<key128> all()
	{
		std::multiset<key128> out;
		assoc_array_iterate(&array, [](const void *o, void *d) {
			static_cast<std::multiset<key128> *>(d)->insert(((const struct object *)o)->key);
			return 0;
		}, &out);
		return out;
	}
};

// Every structural rule: back pointers and parent slots, leaf counts per
// branch, keys under a shortcut matching its key, shortcuts never chained.
struct shape {
	unsigned long nodes = 0, shortcuts = 0, leaves = 0;
	std::string err;

	unsigned long check(const struct assoc_array_ptr *p, const struct assoc_array_ptr *parent, int slot)
	{
		if (assoc_array_ptr_is_shortcut(p)) {
			auto *s = assoc_array_ptr_to_shortcut(p);
			shortcuts++;
			if (s->back_pointer != parent || (parent && s->parent_slot != slot))
				err = "shortcut back pointer";
			if (parent && assoc_array_ptr_is_shortcut(parent))
				err = "shortcut after shortcut";
			if (!assoc_array_ptr_is_node(s->next_node) || !assoc_array_ptr_is_meta(s->next_node))
				err = "shortcut target is not a node";
			return check(s->next_node, p, 0);
		}
		auto *n = assoc_array_ptr_to_node(p);
		nodes++;
		if (n->back_pointer != parent || (parent && assoc_array_ptr_is_node(parent) && n->parent_slot != slot))
			err = "node back pointer";
		unsigned long count = 0;
		for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			auto *c = n->slots[i];
			if (!c)
				continue;
			if (assoc_array_ptr_is_leaf(c)) {
				count++;
				leaves++;
				if (static_cast<const struct object *>(assoc_array_ptr_to_leaf(c))->magic != MAGIC)
					err = "dead leaf in the tree";
			} else {
				count += check(c, p, i);
			}
		}
		if (count != n->nr_leaves_on_branch)
			err = "leaf count " + std::to_string(n->nr_leaves_on_branch) + " but " + std::to_string(count);
		return count;
	}
};

std::string check_shape(const struct assoc_array *array, shape *out = nullptr)
{
	shape s;
	if (array->root) {
		s.check(array->root, nullptr, 0);
		if (s.err.empty() && s.leaves != array->nr_leaves_on_tree)
			s.err = "tree count";
	} else if (array->nr_leaves_on_tree) {
		s.err = "count without a tree";
	}
	if (out)
		*out = s;
	return s.err;
}

key128 k(u64 lo, u64 hi = 0)
{
	return key128{{lo, hi}};
}

TEST(AssocArray, SeventeenKeysSharingASlot)
{
	Tree t;
	// The first four bits agree: the root node fills, then splits.
	for (u64 i = 0; i < 17; i++)
		ASSERT_EQ(t.insert(k(i << 4 | 5)), 0);
	EXPECT_EQ(t.array.nr_leaves_on_tree, 17UL);
	for (u64 i = 0; i < 17; i++)
		ASSERT_NE(t.find(k(i << 4 | 5)), nullptr) << i;
	EXPECT_EQ(t.find(k(17 << 4 | 5)), nullptr);
	shape s;
	EXPECT_EQ(check_shape(&t.array, &s), "");
	EXPECT_GE(s.nodes, 2UL);

	// Keys that agree on 100 bits go behind a shortcut across words.
	Tree u;
	for (u64 i = 0; i < 17; i++)
		ASSERT_EQ(u.insert(k(0x123456789abcdefULL, 0xf0 + (i << 36))), 0);
	EXPECT_EQ(check_shape(&u.array, &s), "");
	EXPECT_EQ(s.shortcuts, 1UL);
	for (u64 i = 0; i < 17; i++)
		ASSERT_NE(u.find(k(0x123456789abcdefULL, 0xf0 + (i << 36))), nullptr);
	// A key leaving the shortcut's path splits it.
	ASSERT_EQ(u.insert(k(0x123456789abcdefULL, 0xf1)), 0);
	ASSERT_EQ(u.insert(k(0x123456789abcdeeULL, 0)), 0);
	EXPECT_EQ(check_shape(&u.array), "");
	EXPECT_EQ(u.all().size(), 19U);
	EXPECT_NE(u.find(k(0x123456789abcdefULL, 0xf1)), nullptr);
	EXPECT_NE(u.find(k(0x123456789abcdeeULL, 0)), nullptr);
}

TEST(AssocArray, ReplaceFreesTheOldObjectAfterAGracePeriod)
{
	Tree t;
	struct object *a, *b;
	ASSERT_EQ(t.insert(k(7), &a), 0);
	long live = objects_live;
	ASSERT_EQ(t.insert(k(7), &b), 0);
	EXPECT_EQ(t.array.nr_leaves_on_tree, 1UL);
	EXPECT_EQ(t.find(k(7)), b);
	rcu_barrier();
	EXPECT_EQ(objects_live.load(), live);

	// Deleting the last key empties the root.
	EXPECT_EQ(t.remove(k(8)), -ENOENT);
	EXPECT_EQ(t.remove(k(7)), 0);
	EXPECT_EQ(t.array.root, nullptr);
	EXPECT_EQ(t.array.nr_leaves_on_tree, 0UL);
}

TEST(AssocArray, DeleteCollapsesASmallSubtree)
{
	Tree t;
	// 18 keys in one slot: a node with a child holding metadata.
	for (u64 i = 0; i < 18; i++)
		ASSERT_EQ(t.insert(k(i << 4)), 0);
	shape before;
	ASSERT_EQ(check_shape(&t.array, &before), "");
	ASSERT_GE(before.nodes, 2UL);
	ASSERT_EQ(t.remove(k(3 << 4)), 0);
	ASSERT_EQ(t.remove(k(4 << 4)), 0);
	rcu_barrier();
	shape after;
	EXPECT_EQ(check_shape(&t.array, &after), "");
	EXPECT_EQ(after.nodes, 1UL);
	EXPECT_EQ(after.leaves, 16UL);
	for (u64 i = 0; i < 18; i++)
		EXPECT_EQ(t.find(k(i << 4)) != nullptr, i != 3 && i != 4) << i;
}

TEST(AssocArray, CancelAndMemoryFailures)
{
	Tree t;
	for (u64 i = 0; i < 16; i++)
		ASSERT_EQ(t.insert(k(i)), 0);
	auto before = t.all();

	// A cancelled insert changes nothing and frees its new nodes.
	key128 key = k(99);
	struct object *o = new_object(key);
	struct assoc_array_edit *edit = assoc_array_insert(&t.array, &ops, &key, o);
	ASSERT_FALSE(IS_ERR_OR_NULL(edit));
	assoc_array_cancel_edit(edit);
	put_object(o);
	EXPECT_EQ(t.all(), before);

	for (unsigned long n = 1; n <= 4; n++) {
		host::kmalloc_fail_nth(n + 1); // the object itself is allocated first
		int ret = t.insert(k(1000 + n));
		host::kmalloc_fail_nth(0);
		if (ret == 0) {
			ASSERT_EQ(t.remove(k(1000 + n)), 0);
			continue;
		}
		EXPECT_EQ(ret, -ENOMEM);
		EXPECT_EQ(t.all(), before);
		EXPECT_EQ(check_shape(&t.array), "");
	}
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(t.remove(k(3)), -ENOMEM);
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(assoc_array_gc(&t.array, &ops, [](void *, void *) { return true; }, nullptr), -ENOMEM);
	host::kmalloc_fail_nth(0);
	EXPECT_EQ(t.all(), before);
	EXPECT_EQ(check_shape(&t.array), "");
}

bool keep_even(void *object, void *data)
{
	(void)data;
	auto *o = static_cast<struct object *>(object);
	if (o->key.w[0] & 1)
		return false;
	o->refs++;
	return true;
}

TEST(AssocArray, GarbageCollectionKeepsWhatTheIteratorKeeps)
{
	Tree t;
	std::mt19937_64 rng(4);
	std::set<key128> keys;
	for (int i = 0; i < 600; i++) {
		key128 key = k(rng() & 0xffff0fff, rng() % 3);
		if (keys.insert(key).second) {
			ASSERT_EQ(t.insert(key), 0);
		}
	}
	for (int i = 0; i < 300; i++) {
		auto it = std::next(keys.begin(), (long)(rng() % keys.size()));
		ASSERT_EQ(t.remove(*it), 0);
		keys.erase(it);
	}
	rcu_barrier();
	shape before;
	ASSERT_EQ(check_shape(&t.array, &before), "");

	// Keeping everything leaves the same leaves, compacted.
	ASSERT_EQ(assoc_array_gc(&t.array, &ops, [](void *o, void *) {
		static_cast<struct object *>(o)->refs++;
		return true;
	}, nullptr), 0);
	rcu_barrier();
	shape after;
	ASSERT_EQ(check_shape(&t.array, &after), "");
	EXPECT_EQ(after.leaves, keys.size());
	EXPECT_LE(after.nodes, before.nodes);
	for (auto &key : keys)
		ASSERT_NE(t.find(key), nullptr);

	ASSERT_EQ(assoc_array_gc(&t.array, &ops, keep_even, nullptr), 0);
	rcu_barrier();
	ASSERT_EQ(check_shape(&t.array), "");
	for (auto &key : keys) {
		ASSERT_EQ(t.find(key) != nullptr, !(key.w[0] & 1));
	}

	// Clearing empties it and frees every object.
	struct assoc_array_edit *edit = assoc_array_clear(&t.array, &ops);
	ASSERT_FALSE(IS_ERR_OR_NULL(edit));
	assoc_array_apply_edit(edit);
	rcu_barrier();
	EXPECT_EQ(t.array.root, nullptr);
	EXPECT_EQ(assoc_array_clear(&t.array, &ops), nullptr);
	EXPECT_EQ(objects_live.load(), 0);
}

TEST(AssocArrayModel, RandomOperationsMatchASet)
{
	std::mt19937_64 rng(21);
	Tree t;
	std::set<key128> model;
	// Keys from a few clusters with long common prefixes, so that
	// shortcuts form, split and merge.
	auto key_gen = [&] {
		u64 base[4] = {0, 0xabcdef0000000000ULL, 0x5555555555555555ULL, 0x0f0f000000000000ULL};
		u64 b = base[rng() % 4];
		switch (rng() % 3) {
		case 0:
			return k(b | (rng() % 64), 0);
		case 1:
			return k(b, rng() % 4096 << 8);
		default:
			return k(rng() % 1024, b);
		}
	};
	for (int step = 0; step < 6000; step++) {
		unsigned int r = (unsigned int)(rng() % 100);
		if (r < 45) {
			key128 key = key_gen();
			ASSERT_EQ(t.insert(key), 0);
			model.insert(key);
		} else if (r < 85) {
			key128 key = model.empty() || rng() % 5 == 0 ? key_gen()
								    : *std::next(model.begin(), (long)(rng() % model.size()));
			ASSERT_EQ(t.remove(key), model.erase(key) ? 0 : -ENOENT);
		} else if (r < 87) {
			ASSERT_EQ(assoc_array_gc(&t.array, &ops, [](void *o, void *) {
				static_cast<struct object *>(o)->refs++;
				return true;
			}, nullptr), 0);
		} else {
			key128 key = key_gen();
			ASSERT_EQ(t.find(key) != nullptr, model.count(key) == 1);
		}
		if (step % 20 == 0) {
			ASSERT_EQ(check_shape(&t.array), "") << step;
			auto all = t.all();
			ASSERT_EQ(std::set<key128>(all.begin(), all.end()), model) << step;
			ASSERT_EQ(all.size(), model.size());
			for (auto &key : model)
				ASSERT_NE(t.find(key), nullptr);
		}
	}
}

TEST(AssocArrayConcurrent, ReadersAgainstAWriter)
{
	Tree t;
	std::atomic<bool> done{false};
	// Keys 0 to 99 stay: readers must always find them.
	for (u64 i = 0; i < 100; i++)
		ASSERT_EQ(t.insert(k(i * 0x1000001ULL)), 0);
	std::vector<std::thread> readers;
	for (int r = 0; r < 3; r++) {
		readers.emplace_back([&, r] {
			std::mt19937_64 rng((unsigned long)r);
			unsigned long n = 0;
			while (!done.load() || n < 500) {
				rcu_read_guard guard;
				u64 i = rng() % 100;
				key128 key = k(i * 0x1000001ULL);
				auto *o = static_cast<struct object *>(assoc_array_find(&t.array, &ops, &key));
				ASSERT_NE(o, nullptr) << i;
				ASSERT_EQ(o->magic, MAGIC);
				if (n % 16 == 0) {
					int seen = 0;
					assoc_array_iterate(&t.array, [](const void *obj, void *d) {
						if (((const struct object *)obj)->magic != MAGIC)
							return -1;
						++*static_cast<int *>(d);
						return 0;
					}, &seen);
					ASSERT_GE(seen, 100);
				}
				n++;
			}
		});
	}
	std::mt19937_64 rng(8);
	std::set<key128> live;
	for (int n = 0; n < 8000; n++) {
		key128 key = k(rng() % 3000 * 0x1000001ULL + 1, rng() % 2);
		if (live.count(key)) {
			ASSERT_EQ(t.remove(key), 0);
			live.erase(key);
		} else {
			ASSERT_EQ(t.insert(key), 0);
			live.insert(key);
		}
	}
	done = true;
	for (auto &th : readers)
		th.join();
	EXPECT_EQ(check_shape(&t.array), "");
}

} // namespace

namespace {

// Inserts and deletes swept over every allocation failure point, with the
// failure staying armed across the edit's later allocations: a failed edit
// changes nothing, and once the array is gone nothing stays allocated.
TEST(AssocArray, EditsSweptOverEveryFailurePoint)
{
	struct {
		const char *name;
		std::vector<key128> before;
		key128 key;
		bool remove;
	} cases[] = {
		{"into an empty array", {}, k(5), false},
		{"into a full leaf", {}, k(99), false},
		{"splitting on a shared prefix", {}, k(0x10000), false},
		{"deep key", {}, k(0, 0x8000), false},
		{"removal that collapses", {}, k(3), true},
	};
	for (u64 i = 0; i < 16; i++) {
		cases[1].before.push_back(k(i));
		cases[2].before.push_back(k(i << 16));
		cases[3].before.push_back(k(i, 0x8000 + i));
		cases[4].before.push_back(k(i));
	}
	for (auto &c : cases) {
		const long live_before = host::live_allocs();
		unsigned long failures = host::sweep_alloc_failures([&](unsigned long n) {
			{
				Tree t;
				for (const key128 &key : c.before)
					EXPECT_EQ(t.insert(key), 0);
				auto before = t.all();
				struct object *o = c.remove ? nullptr : new_object(c.key);
				key128 key = c.key;
				host::fail_allocs_after(n);
				struct assoc_array_edit *edit = c.remove ? assoc_array_delete(&t.array, &ops, &key)
									 : assoc_array_insert(&t.array, &ops, &key, o);
				host::stop_failing_allocs();
				if (IS_ERR(edit)) {
					EXPECT_EQ(PTR_ERR(edit), -ENOMEM) << c.name << " n=" << n;
					if (o)
						put_object(o);
					EXPECT_EQ(t.all(), before) << c.name << " n=" << n;
				} else if (edit) {
					assoc_array_apply_edit(edit);
				}
				EXPECT_EQ(check_shape(&t.array), "") << c.name << " n=" << n;
			}
			rcu_barrier();
			EXPECT_EQ(host::live_allocs(), live_before) << c.name << " n=" << n;
			return !::testing::Test::HasFatalFailure();
		});
		EXPECT_GE(failures, 1UL) << c.name;
	}
}

} // namespace
