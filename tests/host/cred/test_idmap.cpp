// Id translation: lookups in maps of inline and of sorted extents, ranges
// that must lie in one extent, and the 16-bit id conversions.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

#include "cred_test.h"
#include <orvek/user_namespace.h>

namespace {

// Extents as {first, lower_first, count}; with more than five the map
// keeps two sorted copies, as a map write leaves it.
struct Map {
	struct uid_gid_map map = {};
	std::vector<struct uid_gid_extent> forward, reverse;
	explicit Map(std::vector<struct uid_gid_extent> e)
	{
		if (e.size() <= UID_GID_MAP_MAX_BASE_EXTENTS) {
			for (size_t i = 0; i < e.size(); i++)
				map.extent[i] = e[i];
		} else {
			forward = reverse = e;
			std::sort(forward.begin(), forward.end(), [](auto &a, auto &b) { return a.first < b.first; });
			std::sort(reverse.begin(), reverse.end(),
				  [](auto &a, auto &b) { return a.lower_first < b.lower_first; });
			map.forward = forward.data();
			map.reverse = reverse.data();
		}
		map.nr_extents = (u32)e.size();
	}
};

TEST(IdMap, DownAndUp)
{
	const std::vector<struct uid_gid_extent> few = {{0, 100000, 10}, {1000, 1000, 1}, {20, 5, 5}};
	const std::vector<struct uid_gid_extent> many = {{70, 700, 10}, {0, 100000, 10}, {10, 50, 10},
							  {30, 300, 10}, {1000, 1000, 1}, {60, 600, 5},
							  {4000000000U, 10, 5}};
	struct Case {
		u32 id, count, down;
	};
	const Case down_cases[] = {
		{0, 1, 100000}, {9, 1, 100009}, {10, 1, (u32)-1}, {1000, 1, 1000}, {22, 1, 7},
		{0, 10, 100000}, {5, 10, (u32)-1}, {24, 2, (u32)-1}, {(u32)-1, 1, (u32)-1},
	};
	Map small(few);
	for (const Case &c : down_cases)
		EXPECT_EQ(map_id_range_down(&small.map, c.id, c.count), c.down) << c.id << "+" << c.count;

	const Case many_cases[] = {
		{0, 1, 100000}, {15, 1, 55},   {19, 2, (u32)-1}, {64, 1, 604}, {65, 1, (u32)-1}, {79, 1, 709},
		{1000, 1, 1000}, {4000000004U, 1, 14}, {4000000005U, 1, (u32)-1}, {30, 10, 300}, {25, 1, (u32)-1},
	};
	Map big(many);
	for (const Case &c : many_cases)
		EXPECT_EQ(map_id_range_down(&big.map, c.id, c.count), c.down) << c.id << "+" << c.count;

	// Up is the inverse wherever down maps.
	for (const Map *m : {&small, &big}) {
		for (u32 id : {0u, 5u, 15u, 22u, 64u, 79u, 1000u}) {
			const u32 k = map_id_range_down((struct uid_gid_map *)&m->map, id, 1);
			if (k != (u32)-1) {
				EXPECT_EQ(map_id_up((struct uid_gid_map *)&m->map, k), id);
			}
		}
	}
	EXPECT_EQ(map_id_up(&big.map, 99), (u32)-1);
	EXPECT_EQ(map_id_up(&small.map, 4), (u32)-1);
}

TEST(IdMap, InitialNamespaceAndConversions)
{
	EXPECT_EQ(__kuid_val(make_kuid(&init_user_ns, 70000)), 70000u);
	EXPECT_FALSE(uid_valid(make_kuid(&init_user_ns, (uid_t)-1)));
	EXPECT_EQ(from_kuid(&init_user_ns, KUIDT_INIT(123)), 123u);
	EXPECT_EQ(from_kuid_munged(&init_user_ns, INVALID_UID), 65534u);
	EXPECT_EQ(from_kgid_munged(&init_user_ns, INVALID_GID), 65534u);

	struct Case {
		u32 wide;
		u16 narrow;
	} to16[] = {{0, 0}, {1000, 1000}, {0xfffe, 0xfffe}, {0xffff, 0xffff}, {0x10000, 65534}, {70000, 65534}};
	for (const Case &c : to16) {
		EXPECT_EQ(high2lowuid(c.wide), c.narrow) << c.wide;
		EXPECT_EQ(high2lowgid(c.wide), c.narrow) << c.wide;
	}
	EXPECT_EQ(low2highuid(0xffff), (uid_t)-1);
	EXPECT_EQ(low2highgid(0xffff), (gid_t)-1);
	EXPECT_EQ(low2highuid(0xfffe), 0xfffeu);
}

} // namespace
