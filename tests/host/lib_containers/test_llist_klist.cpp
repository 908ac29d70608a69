// Lock-less lists under concurrent producers, and klists with iterators
// holding nodes across deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/klist.h>
#include <orvek/llist.h>

namespace {

struct item {
	struct llist_node node;
	int producer;
	int seq;
};

TEST(Llist, AddDelReverse)
{
	LLIST_HEAD(head);
	item a{{}, 0, 1}, b{{}, 0, 2}, c{{}, 0, 3};

	EXPECT_TRUE(llist_empty(&head));
	EXPECT_TRUE(llist_add(&a.node, &head));
	EXPECT_FALSE(llist_add(&b.node, &head));
	// A pre-linked chain: c alone here.
	EXPECT_FALSE(llist_add_batch(&c.node, &c.node, &head));
	EXPECT_EQ(llist_del_first(&head), &c.node);
	struct llist_node *all = llist_del_all(&head);
	EXPECT_TRUE(llist_empty(&head));
	EXPECT_EQ(llist_del_first(&head), nullptr);
	all = llist_reverse_order(all);
	std::vector<int> seqs;
	item *pos;
	llist_for_each_entry(pos, all, node) seqs.push_back(pos->seq);
	EXPECT_EQ(seqs, (std::vector<int>{1, 2}));
	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);

	init_llist_node(&a.node);
	EXPECT_FALSE(llist_on_list(&a.node));
}

// Producers add concurrently; one consumer takes single entries and whole
// lists. Nothing is lost or duplicated.
TEST(Llist, ConcurrentProducersOneConsumer)
{
	const int producers = 4, per = 20000;
	std::vector<std::vector<item>> items(producers, std::vector<item>(per));
	LLIST_HEAD(head);
	std::atomic<int> done{0};
	std::vector<std::thread> threads;
	for (int p = 0; p < producers; p++) {
		threads.emplace_back([&, p] {
			for (int i = 0; i < per; i++) {
				items[p][i].producer = p;
				items[p][i].seq = i;
				llist_add(&items[p][i].node, &head);
			}
			done++;
		});
	}
	std::vector<std::vector<bool>> seen(producers, std::vector<bool>(per));
	long taken = 0;
	bool ordered = true, unique = true;
	auto account = [&](item *it) {
		unique &= !seen[it->producer][it->seq];
		seen[it->producer][it->seq] = true;
		taken++;
	};
	// Within one detached list each producer's entries are newest first,
	// so oldest first after reversal.
	auto take = [&](struct llist_node *chain) {
		std::vector<int> last(producers, -1);
		chain = llist_reverse_order(chain);
		item *pos, *n;
		llist_for_each_entry_safe(pos, n, chain, node) {
			ordered &= pos->seq > last[pos->producer];
			last[pos->producer] = pos->seq;
			account(pos);
		}
	};
	while (done.load() < producers || !llist_empty(&head)) {
		struct llist_node *one = llist_del_first(&head);
		if (one)
			account(llist_entry(one, item, node));
		take(llist_del_all(&head));
	}
	for (auto &t : threads)
		t.join();
	take(llist_del_all(&head));
	EXPECT_EQ(taken, (long)producers * per);
	EXPECT_TRUE(ordered);
	EXPECT_TRUE(unique);
}

// ---- klists ----

struct knode {
	struct klist_node kn;
	int id;
};

std::atomic<int> gets, puts;

void kget(struct klist_node *)
{
	gets++;
}

void kput(struct klist_node *)
{
	puts++;
}

std::vector<int> walk(struct klist *k, bool backwards = false)
{
	std::vector<int> ids;
	struct klist_iter it;
	klist_iter_init(k, &it);
	struct klist_node *n;
	while ((n = backwards ? klist_prev(&it) : klist_next(&it)))
		ids.push_back(container_of(n, knode, kn)->id);
	klist_iter_exit(&it);
	return ids;
}

TEST(Klist, AddOrderAndCallbacks)
{
	struct klist k;
	klist_init(&k, kget, kput);
	gets = puts = 0;
	knode n[5];
	for (int i = 0; i < 5; i++)
		n[i].id = i;
	klist_add_tail(&n[1].kn, &k);
	klist_add_head(&n[0].kn, &k);
	klist_add_tail(&n[4].kn, &k);
	klist_add_behind(&n[2].kn, &n[1].kn);
	klist_add_before(&n[3].kn, &n[4].kn);
	EXPECT_EQ(gets.load(), 5);
	EXPECT_EQ(walk(&k), (std::vector<int>{0, 1, 2, 3, 4}));
	EXPECT_EQ(walk(&k, true), (std::vector<int>{4, 3, 2, 1, 0}));
	EXPECT_TRUE(klist_node_attached(&n[2].kn));

	klist_del(&n[2].kn);
	EXPECT_FALSE(klist_node_attached(&n[2].kn));
	EXPECT_EQ(puts.load(), 1);
	EXPECT_EQ(walk(&k), (std::vector<int>{0, 1, 3, 4}));

	// Re-adding a detached node.
	klist_add_tail(&n[2].kn, &k);
	EXPECT_EQ(walk(&k), (std::vector<int>{0, 1, 3, 4, 2}));
	for (auto &x : n)
		klist_remove(&x.kn);
	EXPECT_EQ(walk(&k), std::vector<int>{});
	EXPECT_EQ(puts.load(), 6);
}

TEST(Klist, DeletedWhileHeldIsSkippedThenReleased)
{
	struct klist k;
	klist_init(&k, nullptr, kput);
	puts = 0;
	knode n[3];
	for (int i = 0; i < 3; i++) {
		n[i].id = i;
		klist_add_tail(&n[i].kn, &k);
	}

	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_next(&it), &n[0].kn);
	ASSERT_EQ(klist_next(&it), &n[1].kn); // holds n[1]

	std::atomic<bool> removed{false};
	std::thread remover([&] {
		klist_remove(&n[1].kn);
		removed = true;
	});
	// Wait until the node is marked dead: klist_del has run.
	while (!((unsigned long)__atomic_load_n(&n[1].kn.n_klist, __ATOMIC_ACQUIRE) & 1UL))
		std::this_thread::yield();
	EXPECT_FALSE(removed.load());
	EXPECT_TRUE(klist_node_attached(&n[1].kn));
	EXPECT_EQ(walk(&k), (std::vector<int>{0, 2})); // skipped by other walks
	EXPECT_EQ(puts.load(), 0);

	// Moving on drops the last reference: unlinked, and the remover returns.
	EXPECT_EQ(klist_next(&it), &n[2].kn);
	remover.join();
	EXPECT_TRUE(removed.load());
	EXPECT_FALSE(klist_node_attached(&n[1].kn));
	EXPECT_EQ(puts.load(), 1);
	klist_iter_exit(&it);
	EXPECT_EQ(it.i_cur, nullptr);
	EXPECT_EQ(walk(&k), (std::vector<int>{0, 2}));
}

TEST(Klist, IterInitNode)
{
	struct klist k;
	klist_init(&k, nullptr, nullptr);
	knode n[3];
	for (int i = 0; i < 3; i++) {
		n[i].id = i;
		klist_add_tail(&n[i].kn, &k);
	}
	struct klist_iter it;
	klist_iter_init_node(&k, &it, &n[1].kn);
	EXPECT_EQ(it.i_cur, &n[1].kn);
	EXPECT_EQ(klist_next(&it), &n[2].kn);
	EXPECT_EQ(klist_next(&it), nullptr);
	klist_iter_exit(&it);

	// A node whose count already reached zero: as if none were given.
	knode gone;
	gone.id = 9;
	klist_add_tail(&gone.kn, &k);
	klist_del(&gone.kn);
	klist_iter_init_node(&k, &it, &gone.kn);
	EXPECT_EQ(it.i_cur, nullptr);
	EXPECT_EQ(klist_next(&it), &n[0].kn);
	klist_iter_exit(&it);
}

} // namespace
