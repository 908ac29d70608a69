// The shrinker core: the scan arithmetic of one call, deferred work, and
// drop_slab's stopping rule.
#include <gtest/gtest.h>

#include <orvek/shrinker.h>

#include <vector>

#include "lru_doubles.h"

namespace {

// A cache whose scan reports what it was asked to scan as scanned, and
// frees that much.
struct Cache {
	struct shrinker s = {};
	unsigned long objects = 0;
	std::vector<unsigned long> calls;
};

Cache *cache_of(struct shrinker *s)
{
	return container_of(s, Cache, s);
}

unsigned long count(struct shrinker *s, struct shrink_control *sc)
{
	(void)sc;
	Cache *c = cache_of(s);
	return c->objects ? c->objects : SHRINK_RESULT_EMPTY;
}

unsigned long scan(struct shrinker *s, struct shrink_control *sc)
{
	Cache *c = cache_of(s);
	unsigned long n = sc->nr_to_scan < c->objects ? sc->nr_to_scan : c->objects;

	c->calls.push_back(sc->nr_to_scan);
	c->objects -= n;
	return n;
}

struct ScanCase {
	const char *name;
	unsigned long objects;
	long batch;
	int seeks;
	int priority;
	std::vector<unsigned long> calls;
	long deferred_after;
};

// Counting stays fixed within a call (count runs once), so the figures
// follow the scan formula alone: delta = (freeable >> priority) * 4 / seeks,
// total = min(delta + deferred, 2 * freeable), batches while total is at
// least a batch or at least the cache.
const ScanCase scan_cases[] = {
	// A total below one batch but covering the cache: still one call.
	{"small_cache_one_call", 100, 128, 2, 1, {100}, 0},
	// Light pressure on a big cache: nothing now, nothing owed.
	{"low_priority_nothing", 1000, 128, 2, 12, {}, 0},
	// Full pressure: capped at twice the cache, 15 batches, 80 deferred.
	{"full_pressure_defers_rest", 1000, 128, 2, 0,
	 {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128}, 80},
	// Objects that cost nothing to re-create: half the cache, the part
	// short of a batch deferred.
	{"no_seeks_half", 1000, 128, 0, 0, {128, 128, 128}, 116},
};

class DoShrinkSlab : public ::testing::TestWithParam<ScanCase> {};

unsigned long count_fixed(struct shrinker *s, struct shrink_control *sc)
{
	(void)sc;
	return cache_of(s)->objects;
}

unsigned long scan_all_scanned(struct shrinker *s, struct shrink_control *sc)
{
	cache_of(s)->calls.push_back(sc->nr_to_scan);
	return sc->nr_to_scan;
}

TEST_P(DoShrinkSlab, ScanFormula)
{
	const ScanCase &c = GetParam();
	Cache cache;
	cache.objects = c.objects;
	cache.s.count_objects = count_fixed;
	cache.s.scan_objects = scan_all_scanned;
	cache.s.batch = c.batch;
	cache.s.seeks = c.seeks;
	ASSERT_EQ(prealloc_shrinker(&cache.s, "test"), 0);

	struct shrink_control sc = {.gfp_mask = GFP_KERNEL, .nid = 0, .nr_to_scan = 0, .nr_scanned = 0,
				    .memcg = nullptr};
	do_shrink_slab(&sc, &cache.s, c.priority);
	EXPECT_EQ(cache.calls, c.calls);
	EXPECT_EQ(atomic_long_read(&cache.s.nr_deferred[0]), c.deferred_after);
	free_prealloced_shrinker(&cache.s);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoShrinkSlab, ::testing::ValuesIn(scan_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(DoShrinkSlab, EmptyCacheAndStopAreHonoured)
{
	Cache cache;
	cache.s.count_objects = count;
	cache.s.scan_objects = [](struct shrinker *, struct shrink_control *) { return SHRINK_RESULT_STOP; };
	cache.s.seeks = DEFAULT_SEEKS;
	ASSERT_EQ(prealloc_shrinker(&cache.s, "test"), 0);
	struct shrink_control sc = {.gfp_mask = GFP_KERNEL};

	EXPECT_EQ(do_shrink_slab(&sc, &cache.s, 0), SHRINK_RESULT_EMPTY);
	// A shrinker that cannot make progress owes all of its work.
	cache.objects = 50;
	EXPECT_EQ(do_shrink_slab(&sc, &cache.s, 0), 0UL);
	EXPECT_EQ(atomic_long_read(&cache.s.nr_deferred[0]), 100);
	free_prealloced_shrinker(&cache.s);
}

// drop_slab runs every registered shrinker until nothing is left to free,
// on every online node; unregistered shrinkers are no longer called.
TEST(DropSlab, EmptiesRegisteredCaches)
{
	lru_test::set_online_nodes(2);
	Cache a, b;
	for (Cache *c : {&a, &b}) {
		c->s.count_objects = count;
		c->s.scan_objects = scan;
		c->s.seeks = DEFAULT_SEEKS;
		c->objects = 5000;
		ASSERT_EQ(register_shrinker(&c->s, "test"), 0);
	}
	b.s.flags |= SHR_F_PER_NODE;

	drop_slab();
	EXPECT_EQ(a.objects, 0UL);
	EXPECT_EQ(b.objects, 0UL);

	unregister_shrinker(&b.s);
	EXPECT_EQ(b.s.nr_deferred, nullptr);
	b.objects = a.objects = 10;
	b.calls.clear();
	drop_slab();
	EXPECT_EQ(a.objects, 0UL);
	EXPECT_EQ(b.objects, 10UL);
	EXPECT_TRUE(b.calls.empty());
	unregister_shrinker(&a.s);
	unregister_shrinker(&a.s); // a second time changes nothing
}

} // namespace
