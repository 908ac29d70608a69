// List sort stability and comparison schedule; priority lists against a
// model with their group-head invariants.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/list_sort.h>
#include <orvek/plist.h>

namespace {

struct rec {
	struct list_head link;
	int key;
	int seq;
};

struct counts {
	long compares = 0;
	long self_compares = 0;
};

int cmp_rec(void *priv, const struct list_head *a, const struct list_head *b)
{
	auto *c = (counts *)priv;
	if (a == b)
		c->self_compares++;
	else
		c->compares++;
	return list_entry((struct list_head *)a, rec, link)->key - list_entry((struct list_head *)b, rec, link)->key;
}

// Links every prev and next correctly and yields the keys in order.
std::vector<const rec *> walk(struct list_head *head)
{
	std::vector<const rec *> r;
	for (struct list_head *p = head->next; p != head; p = p->next) {
		EXPECT_EQ(p->next->prev, p);
		r.push_back(list_entry(p, rec, link));
	}
	EXPECT_EQ(head->prev->next, head);
	return r;
}

TEST(ListSort, StableOnHundredThousand)
{
	std::mt19937 rng(9);
	const int n = 100000;
	std::vector<rec> recs(n);
	LIST_HEAD(head);
	for (int i = 0; i < n; i++) {
		recs[i].key = (int)(rng() % 1000);
		recs[i].seq = i;
		list_add_tail(&recs[i].link, &head);
	}
	counts c;
	list_sort(&c, &head, cmp_rec);
	auto out = walk(&head);
	ASSERT_EQ(out.size(), (size_t)n);
	for (int i = 1; i < n; i++) {
		ASSERT_LE(out[i - 1]->key, out[i]->key);
		if (out[i - 1]->key == out[i]->key) {
			ASSERT_LT(out[i - 1]->seq, out[i]->seq) << "not stable at " << i;
		}
	}
	// n log2 n comparisons at most (n log2 n - n + 1 for a perfect merge).
	EXPECT_LE(c.compares, (long)n * 17);
}

TEST(ListSort, SmallCasesAndStability)
{
	LIST_HEAD(empty);
	counts c;
	list_sort(&c, &empty, cmp_rec);
	EXPECT_TRUE(list_empty(&empty));
	EXPECT_EQ(c.compares, 0);

	rec one = {{}, 5, 0};
	LIST_HEAD(single);
	list_add_tail(&one.link, &single);
	list_sort(&c, &single, cmp_rec);
	EXPECT_EQ(single.next, &one.link);
	EXPECT_EQ(one.link.prev, &single);
	EXPECT_EQ(c.compares, 0);

	rec r[4] = {{{}, 2, 1}, {{}, 1, 2}, {{}, 2, 3}, {{}, 1, 4}};
	LIST_HEAD(head);
	for (auto &x : r)
		list_add_tail(&x.link, &head);
	list_sort(&c, &head, cmp_rec);
	std::vector<int> seqs;
	for (auto *x : walk(&head))
		seqs.push_back(x->seq);
	EXPECT_EQ(seqs, (std::vector<int>{2, 4, 1, 3}));
}

// An already sorted list: the final merge exhausts the oldest sublist and
// links the rest without comparisons, calling cmp(b, b) every 256 of them.
TEST(ListSort, YieldCallsOnLongRemainders)
{
	for (auto [n, expect] : {std::pair{2000, 3}, std::pair{1000, 1}, std::pair{300, 0}}) {
		std::vector<rec> recs(n);
		LIST_HEAD(head);
		for (int i = 0; i < n; i++) {
			recs[i] = {{}, i, i};
			list_add_tail(&recs[i].link, &head);
		}
		counts c;
		list_sort(&c, &head, cmp_rec);
		EXPECT_EQ(c.self_compares, expect) << n;
		EXPECT_EQ(walk(&head).size(), (size_t)n);
	}
}

// ---- Priority lists. ----

struct pnode {
	struct plist_node pn;
	int id;
};

// Node order, group heads, and the prio_list ring of group heads.
void check_plist(struct plist_head *head, const std::vector<std::pair<int, int>> &expect)
{
	std::vector<std::pair<int, int>> got;
	std::vector<struct plist_node *> heads;
	struct plist_node *pos;
	int prev_prio = 0;
	bool first = true;
	plist_for_each(pos, head) {
		got.emplace_back(pos->prio, container_of(pos, pnode, pn)->id);
		bool is_head = first || pos->prio != prev_prio;
		if (is_head) {
			heads.push_back(pos);
		} else {
			EXPECT_TRUE(list_empty(&pos->prio_list)) << "non-head on prio ring";
		}
		prev_prio = pos->prio;
		first = false;
	}
	EXPECT_EQ(got, expect);
	if (heads.size() > 1) {
		// The ring holds exactly the group heads, ascending.
		struct plist_node *h = heads[0];
		for (size_t i = 0; i < heads.size(); i++) {
			EXPECT_EQ(h, heads[i]);
			h = list_entry(h->prio_list.next, struct plist_node, prio_list);
		}
		EXPECT_EQ(h, heads[0]);
	} else if (heads.size() == 1) {
		EXPECT_TRUE(list_empty(&heads[0]->prio_list));
	}
}

TEST(Plist, AddDeleteRequeue)
{
	PLIST_HEAD(head);
	pnode n[4];
	int prios[4] = {5, 3, 5, 1};
	for (int i = 0; i < 4; i++) {
		plist_node_init(&n[i].pn, prios[i]);
		n[i].id = i;
		plist_add(&n[i].pn, &head);
	}
	check_plist(&head, {{1, 3}, {3, 1}, {5, 0}, {5, 2}});
	EXPECT_EQ(plist_first(&head), &n[3].pn);
	EXPECT_EQ(plist_last(&head), &n[2].pn);

	plist_requeue(&n[0].pn, &head);
	check_plist(&head, {{1, 3}, {3, 1}, {5, 2}, {5, 0}});
	plist_requeue(&n[0].pn, &head); // already last of its group
	check_plist(&head, {{1, 3}, {3, 1}, {5, 2}, {5, 0}});

	plist_del(&n[2].pn, &head); // the second 5 is now the group head
	EXPECT_TRUE(plist_node_empty(&n[2].pn));
	EXPECT_TRUE(list_empty(&n[2].pn.prio_list));
	check_plist(&head, {{1, 3}, {3, 1}, {5, 0}});
	EXPECT_FALSE(list_empty(&n[0].pn.prio_list));

	// A fresh node lands between the groups; one whose links look queued
	// is reported (and still added).
	pnode x;
	plist_node_init(&x.pn, 4);
	x.id = 9;
	plist_add(&x.pn, &head);
	check_plist(&head, {{1, 3}, {3, 1}, {4, 9}, {5, 0}});
	host::printk_clear();
	PLIST_HEAD(other);
	pnode y;
	plist_node_init(&y.pn, 2);
	y.id = 8;
	y.pn.node_list.next = &y.pn.node_list + 1; // pretend still queued
	plist_add(&y.pn, &other);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
}

TEST(Plist, RandomAgainstModel)
{
	std::mt19937 rng(17);
	PLIST_HEAD(head);
	std::vector<pnode> nodes(400);
	std::multimap<int, int> model; // prio -> id, in insertion order
	std::vector<bool> queued(400);

	for (int step = 0; step < 4000; step++) {
		int i = (int)(rng() % 400);
		pnode &n = nodes[i];
		if (!queued[i]) {
			plist_node_init(&n.pn, (int)(rng() % 9) - 4);
			n.id = i;
			plist_add(&n.pn, &head);
			model.emplace(n.pn.prio, i);
			queued[i] = true;
		} else if (rng() % 2) {
			plist_del(&n.pn, &head);
			auto range = model.equal_range(n.pn.prio);
			for (auto it = range.first; it != range.second; ++it)
				if (it->second == i) {
					model.erase(it);
					break;
				}
			queued[i] = false;
		} else {
			plist_requeue(&n.pn, &head);
			auto range = model.equal_range(n.pn.prio);
			for (auto it = range.first; it != range.second; ++it)
				if (it->second == i) {
					model.erase(it);
					break;
				}
			model.emplace(n.pn.prio, i);
		}
		if (step % 50 == 0) {
			std::vector<std::pair<int, int>> expect(model.begin(), model.end());
			check_plist(&head, expect);
			if (HasFailure())
				return;
		}
	}
}

} // namespace
