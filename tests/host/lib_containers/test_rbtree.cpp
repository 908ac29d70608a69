// Red-black trees, interval trees and timer queues against std::multimap
// models, with the colour and black-height rules checked after every
// operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/interval_tree.h>
#include <orvek/rbtree.h>
#include <orvek/rbtree_augmented.h>
#include <orvek/timerqueue.h>

namespace {

struct tnode {
	struct rb_node rb;
	int key;
	int seq;
};

tnode *entry(struct rb_node *n)
{
	return rb_entry(n, tnode, rb);
}

// Equal keys go right, so they stay in insertion order.
void insert(struct rb_root_cached *root, tnode *n)
{
	struct rb_node **link = &root->rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		if (n->key < entry(parent)->key) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&n->rb, parent, link);
	rb_insert_color_cached(&n->rb, root, leftmost);
}

// Returns the black height of the subtree, checking parents and colours.
int check_subtree(struct rb_node *n, struct rb_node *parent)
{
	if (!n)
		return 1;
	EXPECT_EQ(rb_parent(n), parent);
	EXPECT_EQ(n->__rb_parent_color & 2, 0UL);
	if (rb_is_red(n)) {
		EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left)) << "red node with red left child";
		EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right)) << "red node with red right child";
	}
	int lh = check_subtree(n->rb_left, n);
	int rh = check_subtree(n->rb_right, n);
	EXPECT_EQ(lh, rh) << "black heights differ";
	return lh + (rb_is_black(n) ? 1 : 0);
}

// The tree's shape, colours, order (against the model) and cached leftmost.
void validate(struct rb_root_cached *root, const std::multimap<int, int> &model)
{
	struct rb_node *r = root->rb_root.rb_node;
	if (r) {
		EXPECT_TRUE(rb_is_black(r)) << "red root";
		EXPECT_EQ(r->__rb_parent_color & ~3UL, 0UL);
	}
	check_subtree(r, nullptr);
	EXPECT_EQ(rb_first_cached(root), rb_first(&root->rb_root));
	auto it = model.begin();
	for (struct rb_node *n = rb_first(&root->rb_root); n; n = rb_next(n), ++it) {
		ASSERT_NE(it, model.end());
		ASSERT_EQ(entry(n)->key, it->first);
		ASSERT_EQ(entry(n)->seq, it->second);
	}
	EXPECT_EQ(it, model.end());
	auto rit = model.rbegin();
	for (struct rb_node *n = rb_last(&root->rb_root); n; n = rb_prev(n), ++rit) {
		ASSERT_NE(rit, model.rend());
		ASSERT_EQ(entry(n)->seq, rit->second);
	}
}

TEST(Rbtree, AscendingInsertRandomEraseKeepsInvariants)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::multimap<int, int> model;
	std::vector<tnode> nodes(1000);
	for (int i = 0; i < 1000; i++) {
		nodes[i].key = i + 1;
		nodes[i].seq = i;
		insert(&root, &nodes[i]);
		model.emplace(i + 1, i);
		validate(&root, model);
	}
	std::vector<int> order(1000);
	for (int i = 0; i < 1000; i++)
		order[i] = i;
	std::shuffle(order.begin(), order.end(), std::mt19937(7));
	for (int i : order) {
		rb_erase_cached(&nodes[i].rb, &root);
		auto range = model.equal_range(nodes[i].key);
		for (auto it = range.first; it != range.second; ++it)
			if (it->second == nodes[i].seq) {
				model.erase(it);
				break;
			}
		validate(&root, model);
		if (HasFailure())
			return;
	}
	EXPECT_TRUE(RB_EMPTY_ROOT(&root.rb_root));
	EXPECT_EQ(rb_first_cached(&root), nullptr);
}

TEST(Rbtree, RandomMixWithDuplicateKeys)
{
	std::mt19937 rng(3);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::multimap<int, int> model;
	std::vector<std::unique_ptr<tnode>> live;
	int seq = 0;

	for (int step = 0; step < 4000; step++) {
		if (live.empty() || rng() % 3 != 0) {
			auto n = std::make_unique<tnode>();
			n->key = (int)(rng() % 50);
			n->seq = seq++;
			insert(&root, n.get());
			model.emplace(n->key, n->seq);
			live.push_back(std::move(n));
		} else {
			size_t i = rng() % live.size();
			tnode *n = live[i].get();
			rb_erase_cached(&n->rb, &root);
			auto range = model.equal_range(n->key);
			for (auto it = range.first; it != range.second; ++it)
				if (it->second == n->seq) {
					model.erase(it);
					break;
				}
			live.erase(live.begin() + i);
		}
		if (step % 7 == 0 || step > 3900)
			validate(&root, model);
		if (HasFailure())
			return;
	}
}

TEST(Rbtree, WalkEdgesAndPostorder)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	EXPECT_EQ(rb_first(&root.rb_root), nullptr);
	EXPECT_EQ(rb_last(&root.rb_root), nullptr);
	EXPECT_EQ(rb_first_postorder(&root.rb_root), nullptr);
	EXPECT_EQ(rb_next_postorder(nullptr), nullptr);

	tnode n[3] = {{{}, 2, 0}, {{}, 1, 1}, {{}, 3, 2}};
	for (auto &x : n)
		insert(&root, &x);
	EXPECT_EQ(rb_next(rb_last(&root.rb_root)), nullptr);
	EXPECT_EQ(rb_prev(rb_first(&root.rb_root)), nullptr);

	std::vector<int> post;
	for (struct rb_node *p = rb_first_postorder(&root.rb_root); p; p = rb_next_postorder(p))
		post.push_back(entry(p)->key);
	EXPECT_EQ(post, (std::vector<int>{1, 3, 2}));

	tnode *pos, *nx;
	int count = 0;
	rbtree_postorder_for_each_entry_safe(pos, nx, &root.rb_root, rb) count++;
	EXPECT_EQ(count, 3);

	rb_erase_cached(&n[1].rb, &root);
	RB_CLEAR_NODE(&n[1].rb);
	EXPECT_TRUE(RB_EMPTY_NODE(&n[1].rb));
	EXPECT_EQ(rb_next(&n[1].rb), nullptr);
	EXPECT_EQ(rb_prev(&n[1].rb), nullptr);

	// A post-order walk of a bigger tree visits children first, once each.
	struct rb_root_cached big = RB_ROOT_CACHED;
	std::vector<tnode> many(300);
	for (int i = 0; i < 300; i++) {
		many[i].key = (i * 37) % 300;
		insert(&big, &many[i]);
	}
	std::set<struct rb_node *> seen;
	for (struct rb_node *p = rb_first_postorder(&big.rb_root); p; p = rb_next_postorder(p)) {
		if (p->rb_left) {
			EXPECT_TRUE(seen.count(p->rb_left));
		}
		if (p->rb_right) {
			EXPECT_TRUE(seen.count(p->rb_right));
		}
		EXPECT_TRUE(seen.insert(p).second);
	}
	EXPECT_EQ(seen.size(), 300u);
}

TEST(Rbtree, ReplaceNodeKeepsShape)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::multimap<int, int> model;
	std::vector<tnode> nodes(64);
	for (int i = 0; i < 64; i++) {
		nodes[i] = {{}, i, i};
		insert(&root, &nodes[i]);
		model.emplace(i, i);
	}
	for (int victim : {0, 31, 63, 17}) {
		auto repl = new tnode{{}, victim, 100 + victim};
		bool rcu = victim % 2;
		if (rcu)
			rb_replace_node_rcu(&nodes[victim].rb, &repl->rb, &root.rb_root);
		else
			rb_replace_node_cached(&nodes[victim].rb, &repl->rb, &root);
		if (rcu && root.rb_leftmost == &nodes[victim].rb)
			root.rb_leftmost = &repl->rb;
		model.erase(victim);
		model.emplace(victim, 100 + victim);
		validate(&root, model);
	}
	tnode *pos, *nx;
	rbtree_postorder_for_each_entry_safe(pos, nx, &root.rb_root, rb) if (pos->seq >= 100) delete pos;
}

// ---- Interval tree. ----

struct Interval {
	unsigned long start, last;
};

unsigned long check_subtree_last(struct rb_node *n)
{
	if (!n)
		return 0;
	auto *it = rb_entry(n, struct interval_tree_node, rb);
	unsigned long m = it->last;
	m = std::max(m, check_subtree_last(n->rb_left));
	m = std::max(m, check_subtree_last(n->rb_right));
	EXPECT_EQ(it->__subtree_last, m);
	return m;
}

std::vector<std::pair<unsigned long, unsigned long>> query(struct rb_root_cached *root, unsigned long s,
							  unsigned long l)
{
	std::vector<std::pair<unsigned long, unsigned long>> r;
	for (auto *n = interval_tree_iter_first(root, s, l); n; n = interval_tree_iter_next(n, s, l))
		r.emplace_back(n->start, n->last);
	return r;
}

TEST(IntervalTree, SmallExample)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	struct interval_tree_node n[3] = {};
	unsigned long iv[3][2] = {{1, 5}, {3, 7}, {10, 12}};
	for (int i = 0; i < 3; i++) {
		n[i].start = iv[i][0];
		n[i].last = iv[i][1];
		interval_tree_insert(&n[i], &root);
	}
	using V = std::vector<std::pair<unsigned long, unsigned long>>;
	EXPECT_EQ(query(&root, 6, 9), (V{{3, 7}}));
	EXPECT_EQ(query(&root, 0, 0), V{});
	EXPECT_EQ(query(&root, 5, 10), (V{{1, 5}, {3, 7}, {10, 12}}));
	EXPECT_EQ(query(&root, 13, 100), V{});
	struct rb_root_cached empty = RB_ROOT_CACHED;
	EXPECT_EQ(interval_tree_iter_first(&empty, 0, ~0UL), nullptr);
}

TEST(IntervalTree, RandomAgainstBruteForce)
{
	std::mt19937_64 rng(11);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::vector<std::unique_ptr<interval_tree_node>> live;

	for (int step = 0; step < 3000; step++) {
		if (live.empty() || rng() % 3) {
			auto n = std::make_unique<interval_tree_node>();
			n->start = rng() % 1000;
			n->last = n->start + rng() % 60;
			interval_tree_insert(n.get(), &root);
			live.push_back(std::move(n));
		} else {
			size_t i = rng() % live.size();
			interval_tree_remove(live[i].get(), &root);
			live.erase(live.begin() + i);
		}
		if (step % 10)
			continue;
		check_subtree_last(root.rb_root.rb_node);
		check_subtree(root.rb_root.rb_node, nullptr);
		EXPECT_EQ(root.rb_leftmost, rb_first(&root.rb_root));
		for (int q = 0; q < 5; q++) {
			unsigned long s = rng() % 1100, l = s + rng() % 100;
			std::vector<std::pair<unsigned long, unsigned long>> expect;
			for (auto &n : live)
				if (n->start <= l && n->last >= s)
					expect.emplace_back(n->start, n->last);
			std::stable_sort(expect.begin(), expect.end(),
					 [](auto &a, auto &b) { return a.first < b.first; });
			auto got = query(&root, s, l);
			ASSERT_EQ(got.size(), expect.size());
			for (size_t i = 0; i < got.size(); i++)
				ASSERT_EQ(got[i].first, expect[i].first);
		}
		if (HasFailure())
			return;
	}
}

// ---- Timer queue. ----

TEST(TimerQueue, EarliestCachedAndWarnings)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	struct timerqueue_node a, b, c;
	for (auto *n : {&a, &b, &c})
		timerqueue_init(n);
	a.expires = 100;
	b.expires = 100;
	c.expires = -5;

	EXPECT_TRUE(timerqueue_add(&head, &a));
	EXPECT_FALSE(timerqueue_add(&head, &b)); // equal time goes after a
	EXPECT_EQ(timerqueue_getnext(&head), &a);
	EXPECT_EQ(timerqueue_iterate_next(&a), &b);
	EXPECT_EQ(timerqueue_iterate_next(&b), nullptr);
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);
	EXPECT_TRUE(timerqueue_add(&head, &c)); // signed: -5 is earliest
	EXPECT_EQ(timerqueue_getnext(&head), &c);

	// Queuing a queued node warns and leaves the queue intact.
	host::printk_clear();
	EXPECT_FALSE(timerqueue_add(&head, &a));
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(timerqueue_iterate_next(&c), &a);
	EXPECT_EQ(timerqueue_iterate_next(&a), &b);

	EXPECT_TRUE(timerqueue_del(&head, &c));
	EXPECT_EQ(timerqueue_getnext(&head), &a);
	EXPECT_TRUE(timerqueue_del(&head, &a));
	EXPECT_FALSE(timerqueue_node_queued(&a));
	EXPECT_FALSE(timerqueue_del(&head, &b));
	EXPECT_FALSE(timerqueue_node_queued(&b));
	EXPECT_EQ(timerqueue_getnext(&head), nullptr);

	// Deleting a node that is not queued warns and changes nothing.
	host::printk_clear();
	EXPECT_TRUE(timerqueue_add(&head, &c));
	EXPECT_TRUE(timerqueue_del(&head, &b));
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ(timerqueue_getnext(&head), &c);
}

TEST(TimerQueue, OrdersLikeMultimap)
{
	std::mt19937_64 rng(5);
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	std::vector<timerqueue_node> nodes(500);
	std::multimap<long long, timerqueue_node *> model;
	for (auto &n : nodes) {
		timerqueue_init(&n);
		n.expires = (long long)(rng() % 100) - 50;
		bool earliest = model.empty() || n.expires < model.begin()->first;
		EXPECT_EQ(timerqueue_add(&head, &n), earliest);
		model.emplace(n.expires, &n);
	}
	while (!model.empty()) {
		auto it = model.begin();
		EXPECT_EQ(timerqueue_getnext(&head), it->second);
		timerqueue_node *n = it->second;
		model.erase(it);
		EXPECT_EQ(timerqueue_del(&head, n), !model.empty());
	}
}

} // namespace
