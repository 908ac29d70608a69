// Device-number maps: the narrowest range that contains a number wins,
// and a probe that finds nothing leaves only narrower ranges to try.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <orvek/kdev_t.h>
#include <orvek/kobj_map.h>
#include <orvek/kobject.h>
#include <orvek/mutex.h>

namespace {

DEFINE_MUTEX(map_lock);
struct kobject objs[3];
int calls[3];

struct kobject *probe(dev_t dev, int *part, void *data)
{
	(void)dev;
	(void)part;
	long i = (long)data;
	calls[i]++;
	return i == 2 ? nullptr : &objs[i];
}

struct kobject *base_probe(dev_t dev, int *part, void *data)
{
	(void)dev;
	(void)part;
	(void)data;
	return nullptr;
}

TEST(KobjMap, NarrowestRangeWins)
{
	struct kobj_map *map = kobj_map_init(base_probe, &map_lock);
	ASSERT_NE(map, nullptr);
	// Maps live as long as the system: none is ever destroyed.
	__lsan_ignore_object(map);
	int idx = -1;
	ASSERT_EQ(kobj_map(map, MKDEV(10, 0), 256, nullptr, probe, nullptr, (void *)0), 0);
	ASSERT_EQ(kobj_map(map, MKDEV(10, 5), 1, nullptr, probe, nullptr, (void *)1), 0);
	EXPECT_EQ(kobj_lookup(map, MKDEV(10, 5), &idx), &objs[1]);
	EXPECT_EQ(idx, 0);
	EXPECT_EQ(kobj_lookup(map, MKDEV(10, 7), &idx), &objs[0]);
	EXPECT_EQ(idx, 7);
	EXPECT_EQ(kobj_lookup(map, MKDEV(11, 0), &idx), nullptr);

	// A range of 1 whose probe finds nothing: only narrower ranges stay
	// eligible, so the range of 256 is not tried.
	kobj_unmap(map, MKDEV(10, 5), 1);
	ASSERT_EQ(kobj_map(map, MKDEV(10, 5), 1, nullptr, probe, nullptr, (void *)2), 0);
	calls[0] = calls[2] = 0;
	EXPECT_EQ(kobj_lookup(map, MKDEV(10, 5), &idx), nullptr);
	EXPECT_EQ(calls[2], 1);
	EXPECT_EQ(calls[0], 0);

	// A range across 300 majors puts probes in all 255 lists.
	ASSERT_EQ(kobj_map(map, MKDEV(20, 0), (1UL << 20) * 300, nullptr, probe, nullptr, (void *)0), 0);
	EXPECT_EQ(kobj_lookup(map, MKDEV(20 + 254, 3), &idx), &objs[0]);
	kobj_unmap(map, MKDEV(20, 0), (1UL << 20) * 300);
	kobj_unmap(map, MKDEV(10, 5), 1);
	kobj_unmap(map, MKDEV(10, 0), 256);
	EXPECT_EQ(kobj_lookup(map, MKDEV(10, 7), &idx), nullptr);
}

} // namespace
