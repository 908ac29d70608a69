// Both interval trees of the reverse map against a brute-force model:
// every query returns exactly the overlapping intervals, in ascending
// start order, equal starts in insertion order.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>

#include "rmap_doubles.h"

namespace {

struct Area {
	struct vm_area_struct *vma;
	unsigned long seq; // insertion order
};

unsigned long first_pg(const struct vm_area_struct *v)
{
	return v->vm_pgoff;
}
unsigned long last_pg(const struct vm_area_struct *v)
{
	return v->vm_pgoff + ((v->vm_end - v->vm_start) >> PAGE_SHIFT) - 1;
}

// The model's answer: overlapping areas by start, then insertion order.
std::vector<struct vm_area_struct *> model_query(std::vector<Area> areas, unsigned long s, unsigned long l)
{
	std::stable_sort(areas.begin(), areas.end(), [](const Area &a, const Area &b) {
		return first_pg(a.vma) != first_pg(b.vma) ? first_pg(a.vma) < first_pg(b.vma) : a.seq < b.seq;
	});
	std::vector<struct vm_area_struct *> out;
	for (auto &a : areas)
		if (first_pg(a.vma) <= l && last_pg(a.vma) >= s)
			out.push_back(a.vma);
	return out;
}

std::vector<struct vm_area_struct *> tree_query(struct rb_root_cached *root, unsigned long s, unsigned long l)
{
	std::vector<struct vm_area_struct *> out;
	struct vm_area_struct *v;
	vma_interval_tree_foreach(v, root, s, l)
		out.push_back(v);
	return out;
}

struct anon_vma_chain *avc_for(struct vm_area_struct *v)
{
	auto *avc = new anon_vma_chain{};
	avc->vma = v;
	return avc;
}

TEST(IntervalTree, EmptyAndOutOfRangeQueries)
{
	rmapt::Mm m;
	struct rb_root_cached root = RB_ROOT_CACHED;

	EXPECT_EQ(vma_interval_tree_iter_first(&root, 0, ~0UL), nullptr);
	auto *a = rmapt::new_vma(m.mm, 0x10000, 0x14000, 100); // pages 100..103
	auto *b = rmapt::new_vma(m.mm, 0x20000, 0x22000, 200); // pages 200..201
	vma_interval_tree_insert(a, &root);
	vma_interval_tree_insert(b, &root);

	struct {
		unsigned long s, l;
		std::vector<struct vm_area_struct *> want;
	} cases[] = {
		{0, 99, {}},	       // below every interval
		{202, ~0UL, {}},       // above every interval
		{104, 199, {}},	       // the gap
		{103, 103, {a}},       // touching a's last page
		{201, 300, {b}},       // touching b's last page
		{0, 100, {a}},	       // touching a's first page
		{103, 200, {a, b}},    // both, by single pages
	};
	for (auto &c : cases)
		EXPECT_EQ(tree_query(&root, c.s, c.l), c.want) << c.s << ".." << c.l;

	vma_interval_tree_remove(a, &root);
	vma_interval_tree_remove(b, &root);
	EXPECT_EQ(vma_interval_tree_iter_first(&root, 0, ~0UL), nullptr);
	rmapt::free_vma(a);
	rmapt::free_vma(b);
}

// Random inserts (some after a given node, as fork does), removes and
// queries, checked after every step against the model.
TEST(IntervalTree, MatchesModelUnderRandomChanges)
{
	rmapt::Mm m;
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::mt19937_64 rng(7);
	std::vector<Area> live;
	unsigned long seq = 0;

	for (int step = 0; step < 3000; step++) {
		unsigned op = rng() % 10;
		if (op < 5 || live.empty()) {
			unsigned long pgoff = rng() % 64, pages = 1 + rng() % 8;
			auto *v = rmapt::new_vma(m.mm, 0x1000000, 0x1000000 + pages * PAGE_SIZE, pgoff);
			vma_interval_tree_insert(v, &root);
			live.push_back({v, seq++});
		} else if (op < 7) {
			// A fork copy of an existing area, placed right after it:
			// in the model it takes the sequence slot just after it.
			Area &parent = live[rng() % live.size()];
			auto *v = rmapt::new_vma(m.mm, parent.vma->vm_start, parent.vma->vm_end, parent.vma->vm_pgoff);
			vma_interval_tree_insert_after(v, parent.vma, &root);
			// Renumber so that the copy follows the parent directly.
			unsigned long ps = parent.seq;
			for (auto &a : live)
				if (a.seq > ps)
					a.seq++;
			live.push_back({v, ps + 1});
			seq++;
		} else {
			size_t i = rng() % live.size();
			vma_interval_tree_remove(live[i].vma, &root);
			rmapt::free_vma(live[i].vma);
			live.erase(live.begin() + (long)i);
		}
		unsigned long s = rng() % 80, l = s + rng() % 20;
		ASSERT_EQ(tree_query(&root, s, l), model_query(live, s, l)) << "step " << step;
	}
	// The whole tree in order.
	ASSERT_EQ(tree_query(&root, 0, ~0UL), model_query(live, 0, ~0UL));
	for (auto &a : live) {
		vma_interval_tree_remove(a.vma, &root);
		rmapt::free_vma(a.vma);
	}
}

TEST(IntervalTree, AnonChainsMatchModel)
{
	rmapt::Mm m;
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::mt19937_64 rng(11);
	std::vector<Area> live;
	std::vector<struct anon_vma_chain *> chains;

	for (unsigned long i = 0; i < 200; i++) {
		unsigned long pgoff = rng() % 50, pages = 1 + rng() % 6;
		auto *v = rmapt::new_vma(m.mm, 0x400000, 0x400000 + pages * PAGE_SIZE, pgoff);
		auto *avc = avc_for(v);
		anon_vma_interval_tree_insert(avc, &root);
		live.push_back({v, i});
		chains.push_back(avc);
	}
	for (int q = 0; q < 300; q++) {
		unsigned long s = rng() % 60, l = s + rng() % 10;
		std::vector<struct vm_area_struct *> got;
		struct anon_vma_chain *avc;
		anon_vma_interval_tree_foreach(avc, &root, s, l)
			got.push_back(avc->vma);
		ASSERT_EQ(got, model_query(live, s, l));
	}
	for (size_t i = 0; i < chains.size(); i++) {
		anon_vma_interval_tree_remove(chains[i], &root);
		rmapt::free_vma(live[i].vma);
		delete chains[i];
	}
	EXPECT_TRUE(RB_EMPTY_ROOT(&root.rb_root));
}

} // namespace
