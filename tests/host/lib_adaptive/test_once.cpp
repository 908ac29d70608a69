// Run-once sites: one runner, the deferred disabling of the site's key,
// and the behaviour when that work cannot be allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "adaptive_test.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/once.h>
#include <orvek/workqueue.h>

namespace {

std::atomic<int> runs{0};

void seed(int *value, int v)
{
	runs++;
	*value = v;
}

// A site of its own for each test: the flag and key are per site.
bool site_a(int *value)
{
	return DO_ONCE(seed, value, 1);
}

bool site_b(int *value)
{
	return DO_ONCE(seed, value, 2);
}

bool site_sleepable(int *value)
{
	return DO_ONCE_SLEEPABLE(seed, value, 3);
}

// Waits until the deferred disabling work (on the shared queue) has run.
void drain_events()
{
	struct work_struct w;
	INIT_WORK(&w, [](struct work_struct *) {});
	schedule_work(&w);
	flush_work(&w);
}

TEST(Once, RunsOnceAcrossThreadsThenTheKeyIsDisabled)
{
	runs = 0;
	int value = 0;
	int disables = host::static_key_disables();
	std::atomic<int> trues{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++)
		threads.emplace_back([&] { trues += site_a(&value); });
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(runs, 1);
	EXPECT_EQ(trues, 1);
	EXPECT_EQ(value, 1);
	drain_events();
	EXPECT_EQ(host::static_key_disables(), disables + 1);
	EXPECT_EQ(host::module_gets(), host::module_puts());
	EXPECT_FALSE(site_a(&value));
	EXPECT_EQ(runs, 1);
}

TEST(Once, WithoutMemoryForTheWorkTheSiteStaysCorrect)
{
	runs = 0;
	int value = 0;
	int disables = host::static_key_disables();
	host::kmalloc_fail_nth(1);
	EXPECT_TRUE(site_b(&value));
	host::kmalloc_fail_nth(0);
	drain_events();
	EXPECT_EQ(host::static_key_disables(), disables);
	// The key is still on: each pass takes the lock and skips the code.
	for (int i = 0; i < 3; i++)
		EXPECT_FALSE(site_b(&value));
	EXPECT_EQ(runs, 1);
	EXPECT_EQ(value, 2);
}

TEST(Once, SleepableSite)
{
	runs = 0;
	int value = 0;
	EXPECT_TRUE(site_sleepable(&value));
	EXPECT_FALSE(site_sleepable(&value));
	drain_events();
	EXPECT_FALSE(site_sleepable(&value));
	EXPECT_EQ(runs, 1);
	EXPECT_EQ(value, 3);
}

} // namespace
