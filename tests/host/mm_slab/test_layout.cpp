// Object layout, slab orders, the order options and free-pointer
// scrambling.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kernel_names.h"
#include <orvek/string.h>
#include "slab_test.h"

#include "../../../mm/slab.h"

namespace {

struct Cpus {
	unsigned int saved_present = slab_present_cpus;
	unsigned int saved_ids = nr_cpu_ids;
	explicit Cpus(unsigned int n)
	{
		slab_present_cpus = n;
		if (n <= 1)
			nr_cpu_ids = 1;
	}
	~Cpus()
	{
		slab_present_cpus = saved_present;
		nr_cpu_ids = saved_ids;
	}
};

struct Orders {
	unsigned int min = zaro_min_order, max = zaro_max_order, objs = zaro_min_objects;
	~Orders()
	{
		zaro_min_order = min;
		zaro_max_order = max;
		zaro_min_objects = objs;
	}
};

void ctor_nop(void *) {}

struct kmem_cache *fresh(unsigned int object_size, slab_flags_t flags = 0, void (*ctor)(void *) = nullptr)
{
	static struct kmem_cache s;
	memset(&s, 0, sizeof(s));
	s.object_size = s.size = object_size;
	s.align = 8;
	s.flags = flags;
	s.ctor = ctor;
	return &s;
}

struct LayoutCase {
	unsigned int object_size;
	unsigned int cpus;
	bool ok;
	unsigned int size, order, objects;
};

TEST(SlabLayout, OrdersAndObjectsPerSlab)
{
	const LayoutCase cases[] = {
		{64, 4, true, 64, 0, 64},
		{4096, 4, true, 4096, 3, 8},
		{700, 4, true, 704, 2, 23},
		{700, 1, true, 704, 1, 11},
		{1024, 4, true, 1024, 2, 16},
		{1024, 1, true, 1024, 1, 8},
		{8192, 4, true, 8192, 3, 4},
		{4U << 20, 4, true, 4U << 20, 10, 1},
		{(4U << 20) + 8, 4, false, 0, 0, 0},
	};
	for (const auto &c : cases) {
		Cpus cpus(c.cpus);
		struct kmem_cache *s = fresh(c.object_size);
		SCOPED_TRACE(testing::Message() << c.object_size << " bytes on " << c.cpus << " CPUs");
		ASSERT_EQ(calculate_sizes(s) != 0, c.ok);
		if (!c.ok)
			continue;
		EXPECT_EQ(s->size, c.size);
		EXPECT_EQ(oo_order(s->oo), c.order);
		EXPECT_EQ(oo_objects(s->oo), c.objects);
	}
}

TEST(SlabLayout, FreePointerPlacement)
{
	Cpus cpus(4);
	struct kmem_cache *s = fresh(64);
	ASSERT_TRUE(calculate_sizes(s));
	EXPECT_EQ(s->offset, 32u) << "free pointer in the middle of the object";

	s = fresh(64, 0, ctor_nop);
	ASSERT_TRUE(calculate_sizes(s));
	EXPECT_EQ(s->offset, s->inuse) << "a constructed object keeps its bytes";
	EXPECT_EQ(s->size, 72u);

	s = fresh(100, SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_KMALLOC);
	ASSERT_TRUE(calculate_sizes(s));
	EXPECT_EQ(s->inuse, 104u) << "rounding gap is the right red zone";
	EXPECT_EQ(s->offset, 104u);
	EXPECT_EQ(s->red_left_pad, 8u);
	EXPECT_EQ(s->size, 104u + 8 + 64 + 4 + 8 + 8 + 4) << "aligned to 8";
	EXPECT_TRUE(s->flags & SLAB_OBJECT_POISON);

	s = fresh(64, SLAB_RED_ZONE);
	ASSERT_TRUE(calculate_sizes(s));
	EXPECT_EQ(s->inuse, 72u) << "a word of right red zone after an exact object";
}

TEST(SlabLayout, MaxOrderOptionIsClamped)
{
	Orders keep;
	char v20[] = "20";
	setup_zaro_max_order(v20);
	EXPECT_EQ(zaro_max_order, 10u);
}

// A minimum order above the page allocator's largest made every cache
// impossible and stopped the boot at the kmalloc caches.
TEST(SlabLayout, MinOrderOptionIsClamped)
{
	Orders keep;
	char v20[] = "20";
	setup_zaro_min_order(v20);
	EXPECT_EQ(zaro_min_order, 10u);
	EXPECT_GE(zaro_max_order, zaro_min_order);

	Cpus cpus(4);
	struct kmem_cache *s = fresh(4096);
	ASSERT_TRUE(calculate_sizes(s)) << "caches still open";
	EXPECT_EQ(oo_order(s->oo), 10u);
	EXPECT_EQ(oo_objects(s->oo), 1024u);
	s = fresh(64);
	ASSERT_TRUE(calculate_sizes(s));
	EXPECT_EQ(oo_order(s->oo), 8u) << "a slab holds at most 32767 objects";
}

TEST(SlabLayout, MinObjectsOption)
{
	Orders keep;
	char v4[] = "4";
	setup_zaro_min_objects(v4);
	EXPECT_EQ(zaro_min_objects, 4u);
	struct kmem_cache *s = fresh(4096);
	ASSERT_TRUE(calculate_sizes(s));
	EXPECT_EQ(oo_order(s->oo), 2u);
}

TEST(SlabLayout, FreePointerScrambling)
{
	struct kmem_cache *s = fresh(64);
	ASSERT_TRUE(calculate_sizes(s));
	s->random = 0x1234567890abcdefULL;
	alignas(16) unsigned char obj[64], next[64];
	set_freepointer(s, obj, next);
	void *stored;
	memcpy(&stored, obj + s->offset, sizeof(stored));
	EXPECT_NE(stored, (void *)next) << "links are not stored in the clear";
	EXPECT_EQ(get_freepointer(s, obj), (void *)next);
	set_freepointer(s, obj, nullptr);
	EXPECT_EQ(get_freepointer(s, obj), nullptr);
	unsigned long expect = (unsigned long)next ^ s->random ^ __builtin_bswap64((unsigned long)obj + s->offset);
	set_freepointer(s, obj, next);
	memcpy(&stored, obj + s->offset, sizeof(stored));
	EXPECT_EQ((unsigned long)stored, expect);
}

TEST(SlabLayoutDeathTest, LinkingAnObjectToItselfStops)
{
	struct kmem_cache *s = fresh(64);
	ASSERT_TRUE(calculate_sizes(s));
	alignas(16) unsigned char obj[64];
	EXPECT_DEATH(set_freepointer(s, obj, obj), "BUG");
}

TEST(SlabLayout, RandomSequenceIsAPermutationOfSlots)
{
	slabtest::boot();
	struct kmem_cache *s = fresh(64);
	ASSERT_TRUE(calculate_sizes(s));
	ASSERT_EQ(init_cache_random_seq(s), 0);
	ASSERT_NE(s->random_seq, nullptr);
	unsigned int n = oo_objects(s->oo);
	std::set<unsigned int> seen;
	bool shuffled = false;
	for (unsigned int i = 0; i < n; i++) {
		EXPECT_EQ(s->random_seq[i] % s->size, 0u);
		seen.insert(s->random_seq[i] / s->size);
		shuffled |= s->random_seq[i] != i * s->size;
	}
	EXPECT_EQ(seen.size(), n);
	EXPECT_TRUE(shuffled);
	cache_random_seq_destroy(s);
	EXPECT_EQ(s->random_seq, nullptr);
}

} // namespace
