// Stack depot: deduplication, handle round trips, slab filling, limits and
// the boot-time controls.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "adaptive_test.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/stackdepot.h>

namespace {

constexpr u32 kTraceMask = (1U << 27) - 1;

unsigned slab_of(depot_stack_handle_t h)
{
	return h & 0xffff;
}
unsigned offset_of(depot_stack_handle_t h)
{
	return (h >> 16) & 0x3ff;
}

class StackDepotTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		stack_depot_reset_for_test();
		test::set_free_buffer_pages(262144); // 1 GiB
		host::printk_clear();
		ASSERT_EQ(stack_depot_init(), 0);
	}
	void TearDown() override { stack_depot_reset_for_test(); }

	std::vector<unsigned long> trace(unsigned long seed, unsigned n)
	{
		std::vector<unsigned long> t(n);
		for (unsigned i = 0; i < n; i++)
			t[i] = 0xffffffff81000000UL + seed * 4096 + i * 8;
		return t;
	}
	depot_stack_handle_t save(std::vector<unsigned long> &t, unsigned extra = 0, bool can_alloc = true)
	{
		return __stack_depot_save(t.data(), (unsigned)t.size(), extra, GFP_KERNEL, can_alloc);
	}
};

TEST_F(StackDepotTest, TableSizeFollowsFreeMemory)
{
	EXPECT_NE(host::printk_log().find("Stack Depot allocating hash table of 65536 entries with kvcalloc\n"),
		  std::string::npos)
		<< host::printk_log();

	struct {
		unsigned long pages;
		unsigned long entries;
	} cases[] = {
		{16777216, 1048576}, // 64 GiB: the upper clamp
		{262144, 65536},
		{262143, 65536},     // rounded up to a power of two first
		{1000, 4096},        // the lower clamp
		{0, 4096},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.pages);
		stack_depot_reset_for_test();
		host::printk_clear();
		test::set_free_buffer_pages(c.pages);
		ASSERT_EQ(stack_depot_init(), 0);
		std::string want = "Stack Depot allocating hash table of " + std::to_string(c.entries) + " entries";
		EXPECT_NE(host::printk_log().find(want), std::string::npos) << host::printk_log();
	}
}

TEST_F(StackDepotTest, SameTraceSameHandleAndRoundTrip)
{
	auto a = trace(1, 7), b = trace(2, 7), a2 = trace(1, 7);
	depot_stack_handle_t ha = stack_depot_save(a.data(), 7, GFP_KERNEL);
	depot_stack_handle_t hb = stack_depot_save(b.data(), 7, GFP_KERNEL);
	ASSERT_NE(ha & kTraceMask, 0u);
	EXPECT_NE(ha, hb);
	EXPECT_EQ(stack_depot_save(a2.data(), 7, GFP_KERNEL), ha);
	// A prefix is a different trace.
	EXPECT_NE(stack_depot_save(a.data(), 6, GFP_KERNEL), ha);

	unsigned long *entries;
	ASSERT_EQ(stack_depot_fetch(ha, &entries), 7u);
	EXPECT_EQ(std::vector<unsigned long>(entries, entries + 7), a);

	// The extra bits ride along without changing the identity.
	depot_stack_handle_t hx = save(a2, 5);
	EXPECT_EQ(hx, ha | (5U << 27));
	EXPECT_EQ(stack_depot_get_extra_bits(hx), 5u);
	EXPECT_EQ(stack_depot_get_extra_bits(ha), 0u);
	ASSERT_EQ(stack_depot_fetch(hx, &entries), 7u);
	EXPECT_EQ(entries[6], a[6]);

	char buf[512];
	int n = stack_depot_snprint(ha, buf, sizeof(buf), 2);
	EXPECT_GT(n, 0);
	EXPECT_EQ(std::string(buf, (size_t)n).substr(0, 4), "   f");
	EXPECT_EQ(stack_depot_snprint(0, buf, sizeof(buf), 0), 0);
}

TEST_F(StackDepotTest, OneEntryTracesFillASlabExactly)
{
	std::vector<depot_stack_handle_t> handles;
	for (unsigned long i = 0; i < 513; i++) {
		auto t = trace(i, 1);
		handles.push_back(save(t));
	}
	for (unsigned i = 0; i < 512; i++) {
		ASSERT_EQ(slab_of(handles[i]), 0u);
		ASSERT_EQ(offset_of(handles[i]), i * 2) << "32-byte records";
	}
	EXPECT_EQ(slab_of(handles[512]), 1u);
	EXPECT_EQ(offset_of(handles[512]), 0u);
	// Every handle still fetches its own trace.
	for (unsigned long i = 0; i < 513; i++) {
		unsigned long *e;
		ASSERT_EQ(stack_depot_fetch(handles[i], &e), 1u);
		ASSERT_EQ(e[0], trace(i, 1)[0]);
	}
	// Slabs 0 and 1: the spare for slab 2 is taken by the next new trace.
	EXPECT_EQ(test::live_page_blocks(), 2);
}

TEST_F(StackDepotTest, NoSlabAndNoAllocationGivesNoTrace)
{
	auto t = trace(3, 4);
	depot_stack_handle_t h = save(t, 3, false);
	EXPECT_EQ(h & kTraceMask, 0u);
	EXPECT_EQ(h, 3U << 27);
	// Such a handle fetches nothing, although it is not 0.
	unsigned long *e = reinterpret_cast<unsigned long *>(1);
	EXPECT_EQ(stack_depot_fetch(h, &e), 0u);
	EXPECT_EQ(e, nullptr);

	test::fail_page_allocs(1);
	EXPECT_EQ(save(t) & kTraceMask, 0u);
	EXPECT_NE(save(t) & kTraceMask, 0u);
	EXPECT_EQ(test::live_page_blocks(), 1);
}

TEST_F(StackDepotTest, FetchRejectsHandlesItNeverGave)
{
	unsigned long *e;
	EXPECT_EQ(stack_depot_fetch(0, &e), 0u);
	EXPECT_EQ(e, nullptr);
	auto t = trace(1, 2);
	save(t);
	host::printk_clear();
	depot_stack_handle_t bogus = (1U << 26) | 5; // valid bit, slab 5
	EXPECT_EQ(stack_depot_fetch(bogus, &e), 0u);
	EXPECT_EQ(e, nullptr);
	EXPECT_NE(host::printk_log().find("slab index 5 out of bounds (0) for stack id 04000005"), std::string::npos)
		<< host::printk_log();
	stack_depot_print(0);
}

TEST_F(StackDepotTest, TraceIsCutAtTheInterruptEntry)
{
	auto t = trace(9, 6);
	t[2] = test::kIrqEntryText + 0x40;
	depot_stack_handle_t h = save(t);
	unsigned long *e;
	ASSERT_EQ(stack_depot_fetch(h, &e), 3u);
	EXPECT_EQ(e[2], t[2]);

	t[0] = test::kIrqEntryText;
	t.resize(1);
	h = save(t);
	ASSERT_NE(h & kTraceMask, 0u);
	std::vector<unsigned long> none;
	EXPECT_EQ(__stack_depot_save(none.data(), 0, 2, GFP_KERNEL, true), 2U << 27);
}

TEST_F(StackDepotTest, OversizedTraceIsRefusedNotWrittenPastTheSlab)
{
	auto big = trace(4, 3000);
	EXPECT_EQ(save(big) & kTraceMask, 0u);
	// The largest trace that fits takes a whole slab.
	auto fits = trace(5, 2045);
	depot_stack_handle_t h = save(fits);
	ASSERT_NE(h & kTraceMask, 0u);
	unsigned long *e;
	EXPECT_EQ(stack_depot_fetch(h, &e), 2045u);
}

TEST_F(StackDepotTest, ConcurrentSavesDeduplicate)
{
	constexpr int kThreads = 8, kTraces = 300;
	std::vector<std::vector<depot_stack_handle_t>> got(kThreads, std::vector<depot_stack_handle_t>(kTraces));
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < kTraces; i++) {
				int k = (i * 7 + t * 13) % kTraces;
				auto tr = trace((unsigned long)k, 1 + k % 20);
				got[t][k] = stack_depot_save(tr.data(), (unsigned)tr.size(), GFP_KERNEL);
			}
		});
	for (auto &th : threads)
		th.join();
	std::map<depot_stack_handle_t, int> seen;
	for (int k = 0; k < kTraces; k++) {
		ASSERT_NE(got[0][k] & kTraceMask, 0u);
		for (int t = 1; t < kThreads; t++)
			ASSERT_EQ(got[t][k], got[0][k]);
		ASSERT_EQ(seen.count(got[0][k]), 0u);
		seen[got[0][k]] = k;
	}
}

TEST_F(StackDepotTest, DepotReachesItsCapacity)
{
	// One 2045-entry trace fills a slab: 8192 of them fill the depot.
	std::vector<unsigned long> t(2045);
	for (unsigned long i = 0; i < 8192; i++) {
		t[0] = i;
		depot_stack_handle_t h = save(t);
		ASSERT_EQ(slab_of(h), i);
	}
	host::printk_clear();
	t[0] = 99999;
	EXPECT_EQ(save(t) & kTraceMask, 0u);
	EXPECT_NE(host::printk_log().find("Stack depot reached limit capacity"), std::string::npos);
	// Existing handles stay valid, and smaller traces still fit nowhere.
	t[0] = 17;
	EXPECT_EQ(slab_of(save(t)), 17u);
	auto small = trace(1, 1);
	EXPECT_EQ(save(small) & kTraceMask, 0u);
	EXPECT_EQ(test::live_page_blocks(), 8192);
}

TEST_F(StackDepotTest, BootOptionAndEarlyInit)
{
	char one[] = "1", zero[] = "0", junk[] = "maybe";
	EXPECT_EQ(stack_depot_setup_param_for_test(zero), 0);
	EXPECT_EQ(stack_depot_setup_param_for_test(junk), 0);
	EXPECT_EQ(stack_depot_setup_param_for_test(nullptr), 0);
	auto t = trace(1, 3);
	EXPECT_NE(save(t) & kTraceMask, 0u);

	// The option is parsed at early boot, before any table exists.
	stack_depot_reset_for_test();
	host::printk_clear();
	EXPECT_EQ(stack_depot_setup_param_for_test(one), 0);
	EXPECT_EQ(host::printk_log(), "Stack Depot is disabled\n");
	EXPECT_EQ(save(t, 1), 1U << 27);
	EXPECT_EQ(stack_depot_init(), 0);
	EXPECT_EQ(save(t) & kTraceMask, 0u);

	// Early initialisation happens only when asked for, and only once.
	stack_depot_reset_for_test();
	EXPECT_EQ(stack_depot_early_init(), 0);
	EXPECT_EQ(save(t) & kTraceMask, 0u);
	stack_depot_reset_for_test();
	stack_depot_want_early_init();
	EXPECT_EQ(stack_depot_early_init(), 0);
	EXPECT_NE(save(t) & kTraceMask, 0u);
	host::printk_clear();
	EXPECT_EQ(stack_depot_early_init(), 0);
	EXPECT_NE(host::printk_log().find("WARNING"), std::string::npos);
}

} // namespace
