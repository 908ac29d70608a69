// The page-table walker over fabricated tables and areas: the order of
// callbacks, the hole depths, the area tests and the descent actions.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "walk_doubles.h"

#include <orvek/fs.h>
#include <orvek/rmap.h>

namespace {

constexpr unsigned long G = 1UL << 30, M2 = 1UL << 21, K4 = 4096;

// Records every callback as text; each hook can be told what to return.
struct Rec {
	std::vector<std::string> log;
	int hole_ret = 0, test_ret = 0, pre_ret = 0, pte_ret_at = -1;
	enum page_walk_action pmd_action = ACTION_SUBTREE;
	int again_left = 0;
	int ptes = 0;
};

Rec *rec(struct mm_walk *w)
{
	return (Rec *)w->private_;
}

std::string fmt(const char *what, unsigned long a, unsigned long n, long extra = 0, bool with_extra = false)
{
	std::ostringstream o;
	o << what << ' ' << std::hex << a << '-' << n << std::dec;
	if (with_extra)
		o << ' ' << extra;
	return o.str();
}

int on_hole(unsigned long a, unsigned long n, int depth, struct mm_walk *w)
{
	rec(w)->log.push_back(fmt(w->vma ? "hole(vma)" : "hole", a, n, depth, true));
	return rec(w)->hole_ret;
}
int on_pud(pud_t *, unsigned long a, unsigned long n, struct mm_walk *w)
{
	rec(w)->log.push_back(fmt("pud", a, n));
	return 0;
}
int on_pmd(pmd_t *, unsigned long a, unsigned long n, struct mm_walk *w)
{
	Rec *r = rec(w);
	r->log.push_back(fmt("pmd", a, n));
	if (r->again_left > 0) {
		r->again_left--;
		w->action = ACTION_AGAIN;
	} else {
		w->action = r->pmd_action;
	}
	return 0;
}
// PTEs are many: counted, and logged as a run per pmd.
int on_pte(pte_t *, unsigned long a, unsigned long n, struct mm_walk *w)
{
	Rec *r = rec(w);
	EXPECT_EQ(n, a + K4);
	if (r->ptes++ == r->pte_ret_at)
		return 5;
	if (r->log.empty() || r->log.back().rfind("ptes", 0) != 0 ||
	    std::stoul(r->log.back().substr(r->log.back().find('-') + 1), nullptr, 16) != a)
		r->log.push_back(fmt("ptes", a, n));
	else
		r->log.back() = r->log.back().substr(0, r->log.back().find('-') + 1) + fmt("", 0, n).substr(3);
	return 0;
}
int on_test(unsigned long a, unsigned long n, struct mm_walk *w)
{
	rec(w)->log.push_back(fmt("test", a, n));
	return rec(w)->test_ret;
}
int on_pre(unsigned long a, unsigned long n, struct mm_walk *w)
{
	rec(w)->log.push_back(fmt("pre", a, n));
	return rec(w)->pre_ret;
}
void on_post(struct mm_walk *w)
{
	rec(w)->log.push_back("post");
}

const struct mm_walk_ops holes_only = {.pte_hole = on_hole};
const struct mm_walk_ops all_levels = {
	.pud_entry = on_pud, .pmd_entry = on_pmd, .pte_entry = on_pte, .pte_hole = on_hole};
const struct mm_walk_ops ptes_and_holes = {.pte_entry = on_pte, .pte_hole = on_hole};
const struct mm_walk_ops with_vma_hooks = {
	.pte_entry = on_pte, .pte_hole = on_hole, .pre_vma = on_pre, .post_vma = on_post};
const struct mm_walk_ops with_test = {.pte_hole = on_hole, .test_walk = on_test};

using Log = std::vector<std::string>;

TEST(PageWalk, MalformedRequests)
{
	walkt::Space s;
	Rec r;
	auto *a = s.area(0x400000, 0x600000);
	struct {
		int got;
	} cases[] = {
		{walk_page_range(s.mm, 0x5000, 0x5000, &holes_only, &r)},
		{walk_page_range(s.mm, 0x6000, 0x5000, &holes_only, &r)},
		{walk_page_range(nullptr, 0x1000, 0x5000, &holes_only, &r)},
		{walk_page_range_vma(a, 0x3ff000, 0x500000, &holes_only, &r)},
		{walk_page_range_vma(a, 0x400000, 0x601000, &holes_only, &r)},
		{walk_page_range_novma(s.mm, 0x2000, 0x1000, &holes_only, nullptr, &r)},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, -EINVAL);
	EXPECT_TRUE(r.log.empty());
}

// Gaps, areas and the stretches past the last area; no tables at all, so
// every area reports its missing top-level entry.
TEST(PageWalk, GapsAndAreas)
{
	walkt::Space s;
	s.area(0x400000, 0x600000);
	s.area(0x800000, 0xa00000);
	struct {
		unsigned long start, end;
		Log want;
	} cases[] = {
		{0x100000, 0x200000, {"hole 100000-200000 -1"}},
		{0xb00000, 0xc00000, {"hole b00000-c00000 -1"}},
		{0x500000, 0x900000,
		 {"hole(vma) 500000-600000 0", "hole 600000-800000 -1", "hole(vma) 800000-900000 0"}},
		{0x300000, 0xc00000,
		 {"hole 300000-400000 -1", "hole(vma) 400000-600000 0", "hole 600000-800000 -1",
		  "hole(vma) 800000-a00000 0", "hole a00000-c00000 -1"}},
	};
	for (auto &c : cases) {
		Rec r;
		EXPECT_EQ(walk_page_range(s.mm, c.start, c.end, &all_levels, &r), 0);
		EXPECT_EQ(r.log, c.want) << std::hex << c.start;
	}
}

// Each level that is missing reports its own depth; PTE slots are all
// visited, empty ones included; holes never below the pmd level.
TEST(PageWalk, HoleDepthsAndPteSlots)
{
	walkt::Space s;
	s.area(0, 4 * G);
	s.populate(G, 1);		// pud table for the first 512 GiB
	s.populate(2 * G, 2);		// pmd table for [2G, 3G)
	s.populate(2 * G + M2, 3);	// PTE table for [2G+2M, 2G+4M)
	s.set_pte(2 * G + M2 + K4, 0x1234000 | _PAGE_PRESENT | _PAGE_USER);

	Rec r;
	EXPECT_EQ(walk_page_range(s.mm, G - M2, 2 * G + 3 * M2, &all_levels, &r), 0);
	Log want = {
		"hole(vma) 3fe00000-40000000 2", // pud entry 0 empty
		"hole(vma) 40000000-80000000 2", // pud entry 1 empty
		"pud 80000000-80600000",
		"hole(vma) 80000000-80200000 3",
		"pmd 80200000-80400000",
		"ptes 80200000-80400000",
		"hole(vma) 80400000-80600000 3",
	};
	EXPECT_EQ(r.log, want);
	EXPECT_EQ(r.ptes, 512);

	// A client with holes alone never descends: with the range inside
	// one area and its top-level entry present, nothing is reported.
	Rec h;
	EXPECT_EQ(walk_page_range(s.mm, G - M2, 2 * G + 3 * M2, &holes_only, &h), 0);
	EXPECT_TRUE(h.log.empty());
}

TEST(PageWalk, RangeEndingAtTopOfAddressSpace)
{
	walkt::Space s;
	const unsigned long top_pmd = ~0UL - M2 + 1; // last 2 MiB
	s.populate(top_pmd, 3);
	Rec r;
	// Every boundary above the start wraps to 0; the walk must still end.
	EXPECT_EQ(walk_page_range_novma(s.mm, top_pmd, ~0UL - K4 + 1, &ptes_and_holes, nullptr, &r), 0);
	EXPECT_EQ(r.ptes, 511);
	EXPECT_EQ(r.log, Log{fmt("ptes", top_pmd, ~0UL - K4 + 1)});

	// Starting below the last pud: the pud and pmd steps wrap too.
	Rec h;
	EXPECT_EQ(walk_page_range_novma(s.mm, ~0UL - 2 * G + 1, ~0UL - K4 + 1, &ptes_and_holes, nullptr, &h), 0);
	EXPECT_EQ(h.ptes, 511);
	EXPECT_EQ(h.log.front(), fmt("hole", ~0UL - 2 * G + 1, ~0UL - G + 1, 2, true));
}

TEST(PageWalk, PfnMapAndTestWalk)
{
	walkt::Space s;
	s.area(0x400000, 0x600000, VM_PFNMAP);
	s.area(0x600000, 0x800000);

	// A PFN-mapped area without test_walk: one hole over its part of the
	// range, no level callbacks.
	Rec r;
	EXPECT_EQ(walk_page_range(s.mm, 0x500000, 0x700000, &all_levels, &r), 0);
	EXPECT_EQ(r.log, (Log{"hole(vma) 500000-600000 -1", "hole(vma) 600000-700000 0"}));

	// A positive hole result there means "skip", not "stop": the walk
	// goes on into the next area, where the same result does stop it.
	Rec p;
	p.hole_ret = 1;
	EXPECT_EQ(walk_page_range(s.mm, 0x500000, 0x700000, &all_levels, &p), 1);
	EXPECT_EQ(p.log, (Log{"hole(vma) 500000-600000 -1", "hole(vma) 600000-700000 0"}));

	// test_walk's 1 skips an area and goes on; a negative one fails.
	Rec t;
	t.test_ret = 1;
	EXPECT_EQ(walk_page_range(s.mm, 0x300000, 0x900000, &with_test, &t), 0);
	EXPECT_EQ(t.log, (Log{"hole 300000-400000 -1", "test 400000-600000", "test 600000-800000",
			      "hole 800000-900000 -1"}));
	EXPECT_EQ(walk_page_vma(s.areas[1], &with_test, &t), 0);
	t.test_ret = -7;
	EXPECT_EQ(walk_page_vma(s.areas[1], &with_test, &t), -7);
}

TEST(PageWalk, PreAndPostVma)
{
	walkt::Space s;
	auto *a = s.area(0x400000, 0x600000);
	s.populate(0x400000, 3);

	Rec fail;
	fail.pre_ret = -3;
	EXPECT_EQ(walk_page_vma(a, &with_vma_hooks, &fail), -3);
	EXPECT_EQ(fail.log, Log{"pre 400000-600000"});

	// An error inside the area still gets post_vma.
	Rec err;
	err.pte_ret_at = 10;
	EXPECT_EQ(walk_page_range(s.mm, 0x400000, 0x600000, &with_vma_hooks, &err), 5);
	EXPECT_EQ(err.log.front(), "pre 400000-600000");
	EXPECT_EQ(err.log.back(), "post");
	EXPECT_EQ(err.ptes, 11);
}

TEST(PageWalk, HugePmdSplitAndActions)
{
	walkt::Space s;
	s.area(0x40000000, 0x40400000);
	s.populate(0x40000000, 2);
	s.set_huge_pmd(0x40000000);

	// With only pte_entry the huge pmd is split before its PTEs.
	walkt::pmd_splits = 0;
	Rec r;
	EXPECT_EQ(walk_page_range(s.mm, 0x40000000, 0x40200000, &ptes_and_holes, &r), 0);
	EXPECT_EQ(walkt::pmd_splits, 1);
	EXPECT_EQ(r.ptes, 512);

	// pmd_entry answering ACTION_CONTINUE: no split, no PTEs.
	s.set_huge_pmd(0x40200000);
	walkt::pmd_splits = 0;
	Rec c;
	c.pmd_action = ACTION_CONTINUE;
	EXPECT_EQ(walk_page_range(s.mm, 0x40200000, 0x40400000, &all_levels, &c), 0);
	EXPECT_EQ(walkt::pmd_splits, 0);
	EXPECT_EQ(c.ptes, 0);
	EXPECT_EQ(c.log, (Log{"pud 40200000-40400000", "pmd 40200000-40400000"}));

	// ACTION_AGAIN visits the same entry again.
	Rec a;
	a.again_left = 2;
	a.pmd_action = ACTION_CONTINUE;
	EXPECT_EQ(walk_page_range(s.mm, 0x40200000, 0x40400000, &all_levels, &a), 0);
	EXPECT_EQ(a.log, (Log{"pud 40200000-40400000", "pmd 40200000-40400000", "pmd 40200000-40400000",
			      "pmd 40200000-40400000"}));
}

} // namespace

namespace {

const struct mm_walk_ops map_ops = {.pud_entry = on_pud, .pte_hole = on_hole, .test_walk = on_test};

// A file's pages walked in every address space that maps them, each area
// clipped to the file range; a positive area test ends the whole walk.
TEST(PageWalk, WalkPageMapping)
{
	walkt::Space s1, s2;
	// File pages 16..31 at 0x400000 in s1, pages 8..23 at 0x800000 in s2.
	auto *a = s1.area(0x400000, 0x410000);
	auto *b = s2.area(0x800000, 0x810000);
	a->vm_pgoff = 16;
	b->vm_pgoff = 8;
	struct address_space mapping = {};
	mapping.i_mmap = RB_ROOT_CACHED;
	vma_interval_tree_insert(a, &mapping.i_mmap);
	vma_interval_tree_insert(b, &mapping.i_mmap);

	Rec r;
	EXPECT_EQ(walk_page_mapping(&mapping, 20, 8, &map_ops, &r), 0);
	// Tree order: b (offset 8) first. Pages 20..27: b's 20..23, a's 20..27.
	EXPECT_EQ(r.log, (Log{"test 800000-810000", "hole(vma) 80c000-810000 0", "test 400000-410000",
			      "hole(vma) 404000-40c000 0"}));

	Rec stop;
	stop.test_ret = 1;
	EXPECT_EQ(walk_page_mapping(&mapping, 20, 8, &map_ops, &stop), 0);
	EXPECT_EQ(stop.log, Log{"test 800000-810000"});

	vma_interval_tree_remove(a, &mapping.i_mmap);
	vma_interval_tree_remove(b, &mapping.i_mmap);
}

} // namespace
