// anon_vma life cycle: prepare, clone, fork and unlink, with the reuse
// rule, over long chains of forks; allocation failures at every point.
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "host_support.h"
#include "rmap_doubles.h"

namespace {

// Every anon_vma reachable from an area's chains.
std::set<struct anon_vma *> anon_vmas_of(struct vm_area_struct *v)
{
	std::set<struct anon_vma *> out;
	struct anon_vma_chain *avc;
	list_for_each_entry(avc, &v->anon_vma_chain, same_vma)
		out.insert(avc->anon_vma);
	return out;
}

size_t chains_of(struct vm_area_struct *v)
{
	size_t n = 0;
	struct anon_vma_chain *avc;
	list_for_each_entry(avc, &v->anon_vma_chain, same_vma)
		n++;
	return n;
}

// The chain invariants: one root for all chains of the area, and a
// chain to the area's own anon_vma.
void check_area(struct vm_area_struct *v)
{
	auto avs = anon_vmas_of(v);
	if (v->anon_vma) {
		EXPECT_TRUE(avs.count(v->anon_vma));
	}
	for (auto *av : avs)
		EXPECT_EQ(av->root, (*avs.begin())->root);
}

class AnonVma : public ::testing::Test {
protected:
	void SetUp() override
	{
		rmapt::init_caches();
		rmapt::set_mergeable(nullptr);
		base = host::live_allocs();
	}
	void TearDown() override
	{
		EXPECT_EQ(host::live_allocs(), base) << "objects leaked";
	}
	long base = 0;
};

TEST_F(AnonVma, PrepareNewAndReusedFromNeighbour)
{
	rmapt::Mm m;
	auto *a = rmapt::new_vma(m.mm, 0x1000, 0x3000, 1);
	auto *b = rmapt::new_vma(m.mm, 0x3000, 0x5000, 3);

	ASSERT_EQ(__anon_vma_prepare(a), 0);
	struct anon_vma *av = a->anon_vma;
	ASSERT_NE(av, nullptr);
	EXPECT_EQ(av->root, av);
	EXPECT_EQ(av->parent, av);
	EXPECT_EQ(av->num_children, 1u);
	EXPECT_EQ(av->num_active_vmas, 1u);
	EXPECT_EQ(atomic_read(&av->refcount), 1);

	rmapt::set_mergeable(av);
	ASSERT_EQ(__anon_vma_prepare(b), 0);
	EXPECT_EQ(b->anon_vma, av);
	EXPECT_EQ(av->num_active_vmas, 2u);
	EXPECT_EQ(atomic_read(&av->refcount), 1);
	rmapt::set_mergeable(nullptr);

	unlink_anon_vmas(b);
	EXPECT_EQ(av->num_active_vmas, 1u);
	unlink_anon_vmas(a);
	EXPECT_EQ(a->anon_vma, nullptr);
	EXPECT_EQ(chains_of(a), 0u);
	rmapt::free_vma(a);
	rmapt::free_vma(b);
}

// Two faults of one area race to give it an anon_vma: one wins, the
// loser's objects are freed.
TEST_F(AnonVma, ConcurrentPreparesAgreeOnOne)
{
	for (int round = 0; round < 50; round++) {
		rmapt::Mm m;
		auto *a = rmapt::new_vma(m.mm, 0x1000, 0x2000, 1);
		const long before = host::live_allocs();
		std::atomic<int> go{0};
		auto prepare = [&] {
			go++;
			while (go < 2)
				;
			EXPECT_EQ(__anon_vma_prepare(a), 0);
		};
		std::thread t1(prepare), t2(prepare);
		t1.join();
		t2.join();
		ASSERT_NE(a->anon_vma, nullptr);
		EXPECT_EQ(chains_of(a), 1u);
		EXPECT_EQ(a->anon_vma->num_active_vmas, 1u);
		EXPECT_EQ(host::live_allocs() - before, 2); // one anon_vma, one chain
		unlink_anon_vmas(a);
		rmapt::free_vma(a);
	}
}

TEST_F(AnonVma, ForkWithoutAnonVmaDoesNothing)
{
	rmapt::Mm m;
	auto *p = rmapt::new_vma(m.mm, 0x1000, 0x2000, 1);
	auto *c = rmapt::new_vma(m.mm, 0x1000, 0x2000, 1);
	EXPECT_EQ(anon_vma_fork(c, p), 0);
	EXPECT_EQ(c->anon_vma, nullptr);
	EXPECT_EQ(chains_of(c), 0u);
	rmapt::free_vma(p);
	rmapt::free_vma(c);
}

// A child area copies the parent's pointer (vm_area_dup); fork decides.
struct vm_area_struct *fork_area(struct mm_struct *mm, struct vm_area_struct *p, int *err)
{
	auto *c = rmapt::new_vma(mm, p->vm_start, p->vm_end, p->vm_pgoff);
	c->anon_vma = p->anon_vma;
	*err = anon_vma_fork(c, p);
	return c;
}

TEST_F(AnonVma, ForkLinksChildToFamilyWithOwnAnonVma)
{
	rmapt::Mm m;
	auto *p = rmapt::new_vma(m.mm, 0x1000, 0x2000, 1);
	ASSERT_EQ(__anon_vma_prepare(p), 0);
	int err;
	auto *c = fork_area(m.mm, p, &err);
	ASSERT_EQ(err, 0);

	ASSERT_NE(c->anon_vma, p->anon_vma);
	EXPECT_EQ(c->anon_vma->parent, p->anon_vma);
	EXPECT_EQ(c->anon_vma->root, p->anon_vma);
	EXPECT_EQ(p->anon_vma->num_children, 2u);
	EXPECT_EQ(atomic_read(&p->anon_vma->refcount), 2); // own + child's
	EXPECT_EQ(anon_vmas_of(c), (std::set<struct anon_vma *>{p->anon_vma, c->anon_vma}));
	check_area(c);

	// The root outlives its own area while the child lives.
	struct anon_vma *root = p->anon_vma;
	unlink_anon_vmas(p);
	EXPECT_EQ(atomic_read(&root->refcount), 2);
	unlink_anon_vmas(c);
	rmapt::free_vma(p);
	rmapt::free_vma(c);
}

// Parent forks, child forks, ... each parent's area then goes away (as
// when a shell runs a chain of exec-less children that each fork once
// and exit). Without the reuse rule one anon_vma per generation stays
// alive; with it the count stays bounded.
TEST_F(AnonVma, LongForkChainStaysBounded)
{
	rmapt::Mm m;
	const long before = host::live_allocs();
	auto *cur = rmapt::new_vma(m.mm, 0x1000, 0x2000, 1);
	ASSERT_EQ(__anon_vma_prepare(cur), 0);

	long peak = 0;
	for (int gen = 0; gen < 200; gen++) {
		int err;
		auto *child = fork_area(m.mm, cur, &err);
		ASSERT_EQ(err, 0);
		check_area(child);
		unlink_anon_vmas(cur);
		rmapt::free_vma(cur);
		cur = child;
		if (host::live_allocs() - before > peak)
			peak = host::live_allocs() - before;
		ASSERT_LE(chains_of(cur), 3u) << "generation " << gen;
	}
	EXPECT_LE(peak, 12) << "anon_vma objects grew with the generations";
	unlink_anon_vmas(cur);
	rmapt::free_vma(cur);
}

// A parent keeps its area and forks many children, which fork on: the
// families stay consistent and everything is freed at the end.
TEST_F(AnonVma, ForkTreeTearsDownCompletely)
{
	rmapt::Mm m;
	std::vector<struct vm_area_struct *> areas;
	auto *root = rmapt::new_vma(m.mm, 0x1000, 0x3000, 1);
	ASSERT_EQ(__anon_vma_prepare(root), 0);
	areas.push_back(root);
	for (int i = 0; i < 60; i++) {
		int err;
		auto *c = fork_area(m.mm, areas[(size_t)i / 2], &err);
		ASSERT_EQ(err, 0);
		check_area(c);
		areas.push_back(c);
	}
	// Tear down in an order that frees roots before children.
	for (auto *v : areas)
		unlink_anon_vmas(v);
	for (auto *v : areas)
		rmapt::free_vma(v);
}

// Out of memory at every allocation of a fork: the child area ends with
// no chains and no anon_vma, the parent's family is unchanged, and
// nothing leaks.
TEST_F(AnonVma, ForkFailureAtEveryAllocationLeavesNothing)
{
	rmapt::Mm m;
	auto *p = rmapt::new_vma(m.mm, 0x1000, 0x2000, 1);
	ASSERT_EQ(__anon_vma_prepare(p), 0);
	int err;
	auto *c1 = fork_area(m.mm, p, &err); // p's family has two anon_vmas
	ASSERT_EQ(err, 0);

	auto failures = host::sweep_alloc_failures([&](unsigned long n) {
		const long live = host::live_allocs();
		const unsigned long children = p->anon_vma->num_children;
		host::fail_allocs_after(n);
		auto *c = rmapt::new_vma(m.mm, c1->vm_start, c1->vm_end, c1->vm_pgoff);
		c->anon_vma = c1->anon_vma;
		int e = anon_vma_fork(c, c1);
		host::stop_failing_allocs();
		if (e) {
			EXPECT_EQ(e, -ENOMEM);
			EXPECT_EQ(c->anon_vma, nullptr);
			EXPECT_EQ(chains_of(c), 0u);
			EXPECT_EQ(p->anon_vma->num_children, children);
			EXPECT_EQ(host::live_allocs(), live);
		} else {
			check_area(c);
			unlink_anon_vmas(c);
		}
		rmapt::free_vma(c);
		return !::testing::Test::HasFatalFailure();
	});
	EXPECT_GE(failures, 3u);
	unlink_anon_vmas(c1);
	unlink_anon_vmas(p);
	rmapt::free_vma(c1);
	rmapt::free_vma(p);
}

} // namespace
