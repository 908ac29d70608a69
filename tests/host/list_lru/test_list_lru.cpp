// list_lru: per-node lists, counts, and the walk's answers to its callback.
#include <gtest/gtest.h>

#include <orvek/list_lru.h>
#include <orvek/shrinker.h>

#include <vector>

#include "lru_doubles.h"

namespace {

struct Obj {
	struct list_head lru;
	int id;
};

struct LruTest : ::testing::Test {
	struct list_lru lru = {};
	std::vector<Obj> objs;

	void SetUp() override
	{
		ASSERT_EQ(list_lru_init(&lru), 0);
		objs.resize(6);
		for (int i = 0; i < 6; i++) {
			INIT_LIST_HEAD(&objs[i].lru);
			objs[i].id = i;
			lru_test::set_nid(&objs[i].lru, i % 2);
		}
	}
	void TearDown() override { list_lru_destroy(&lru); }

	std::vector<int> order(int nid)
	{
		std::vector<int> ids;
		struct list_head *p;
		list_for_each(p, &lru.node[nid].lru.list)
			ids.push_back(container_of(p, Obj, lru)->id);
		return ids;
	}
};

TEST_F(LruTest, AddAndDeleteKeepPerNodeCounts)
{
	for (auto &o : objs)
		EXPECT_TRUE(list_lru_add(&lru, &o.lru));
	// Already on a list: refused, nothing counted twice.
	EXPECT_FALSE(list_lru_add(&lru, &objs[0].lru));
	EXPECT_EQ(list_lru_count_node(&lru, 0), 3UL);
	EXPECT_EQ(list_lru_count_node(&lru, 1), 3UL);
	EXPECT_EQ(list_lru_count_one(&lru, 1, nullptr), 3UL);
	EXPECT_EQ(list_lru_count(&lru), 6UL);
	EXPECT_EQ(order(0), (std::vector<int>{0, 2, 4}));

	EXPECT_TRUE(list_lru_del(&lru, &objs[2].lru));
	EXPECT_FALSE(list_lru_del(&lru, &objs[2].lru));
	EXPECT_TRUE(list_empty(&objs[2].lru));
	EXPECT_EQ(list_lru_count_node(&lru, 0), 2UL);
	EXPECT_EQ(list_lru_count(&lru), 5UL);
}

TEST(ListLru, DestroyIsIdempotent)
{
	struct list_lru lru = {};

	list_lru_destroy(&lru);
	ASSERT_EQ(list_lru_init(&lru), 0);
	list_lru_destroy(&lru);
	EXPECT_EQ(lru.node, nullptr);
	list_lru_destroy(&lru);
}

// The callback's answer for each item id, and what the walk makes of it.
struct WalkCase {
	const char *name;
	enum lru_status (*answer)(int id);
	unsigned long budget;
	unsigned long isolated;
	unsigned long calls;
	std::vector<int> left; // node 0's list afterwards, head first
};

struct Walk {
	const WalkCase *c;
	unsigned long calls = 0;
	struct list_head taken;
};

enum lru_status walk_cb(struct list_head *item, struct list_lru_one *list, spinlock_t *lock, void *arg)
{
	auto *w = static_cast<Walk *>(arg);
	int id = container_of(item, Obj, lru)->id;

	(void)lock;
	w->calls++;
	enum lru_status ret = w->c->answer(id);
	if (ret == LRU_REMOVED || ret == LRU_REMOVED_RETRY)
		list_lru_isolate_move(list, item, &w->taken);
	return ret;
}

const WalkCase walk_cases[] = {
	{"take_all", [](int) { return LRU_REMOVED; }, 10, 3, 3, {}},
	{"budget_limits", [](int) { return LRU_REMOVED; }, 2, 2, 2, {4}},
	{"rotate_to_tail", [](int id) { return id == 0 ? LRU_ROTATE : LRU_SKIP; }, 3, 0, 3, {2, 4, 0}},
	{"skip_leaves_order", [](int) { return LRU_SKIP; }, 10, 0, 3, {0, 2, 4}},
	// A callback that keeps asking for a retry still uses up the budget.
	{"retry_spends_budget", [](int) { return LRU_RETRY; }, 3, 0, 3, {0, 2, 4}},
	{"removed_retry_restarts", [](int) { return LRU_REMOVED_RETRY; }, 10, 3, 3, {}},
	{"second_chance", [](int id) { return id == 2 ? LRU_ROTATE : LRU_REMOVED; }, 3, 2, 3, {2}},
};

class LruWalk : public LruTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(LruWalk, Answers)
{
	const WalkCase &c = GetParam();
	Walk w{&c};
	INIT_LIST_HEAD(&w.taken);
	for (auto &o : objs)
		list_lru_add(&lru, &o.lru);

	unsigned long budget = c.budget;
	unsigned long isolated = list_lru_walk_one(&lru, 0, nullptr, walk_cb, &w, &budget);
	EXPECT_EQ(isolated, c.isolated);
	EXPECT_EQ(w.calls, c.calls);
	EXPECT_EQ(budget, c.budget - c.calls);
	EXPECT_EQ(order(0), c.left);
	// Counts follow what was taken; node 1 is untouched.
	EXPECT_EQ(list_lru_count_node(&lru, 0), c.left.size());
	EXPECT_EQ(list_lru_count_one(&lru, 0, nullptr), c.left.size());
	EXPECT_EQ(list_lru_count_node(&lru, 1), 3UL);
}

INSTANTIATE_TEST_SUITE_P(Cases, LruWalk, ::testing::ValuesIn(walk_cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
