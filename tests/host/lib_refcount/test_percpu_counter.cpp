// Per-CPU counters: folding at the batch, rough and precise comparisons
// near the batch, processors going away, and concurrent adds.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include "refcount_test.h"

#include <orvek/cpumask.h>
#include <orvek/percpu_counter.h>
#include <orvek/smp.h>

namespace {

s32 delta_of(struct percpu_counter *fbc, unsigned int cpu)
{
	return *per_cpu_ptr(fbc->counters, cpu);
}

class PercpuCounterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::set_cpu(1);
		ASSERT_EQ(percpu_counter_init(&fbc, 0, GFP_KERNEL), 0);
	}
	void TearDown() override { percpu_counter_destroy(&fbc); }
	struct percpu_counter fbc;
};

TEST_F(PercpuCounterTest, DeltaFoldsWhenItReachesTheBatch)
{
	for (int i = 0; i < 31; i++)
		percpu_counter_add_batch(&fbc, 1, 32);
	EXPECT_EQ(percpu_counter_read(&fbc), 0);
	EXPECT_EQ(delta_of(&fbc, 1), 31);
	EXPECT_EQ(percpu_counter_sum(&fbc), 31);

	percpu_counter_add_batch(&fbc, 1, 32);
	EXPECT_EQ(percpu_counter_read(&fbc), 32);
	EXPECT_EQ(delta_of(&fbc, 1), 0);

	// A single large negative add folds at once.
	percpu_counter_add_batch(&fbc, -100, 32);
	EXPECT_EQ(percpu_counter_read(&fbc), -68);
	EXPECT_EQ(delta_of(&fbc, 1), 0);
	EXPECT_EQ(percpu_counter_read_positive(&fbc), 0);
	EXPECT_EQ(percpu_counter_sum_positive(&fbc), 0);

	// The local form holds almost anything in the delta.
	percpu_counter_add_local(&fbc, 1000000);
	EXPECT_EQ(percpu_counter_read(&fbc), -68);
	EXPECT_EQ(percpu_counter_sum(&fbc), 999932);

	percpu_counter_sync(&fbc);
	EXPECT_EQ(percpu_counter_read(&fbc), 999932);
	EXPECT_EQ(delta_of(&fbc, 1), 0);

	percpu_counter_set(&fbc, 7);
	EXPECT_EQ(percpu_counter_sum(&fbc), 7);
}

TEST_F(PercpuCounterTest, CompareUsesTheRoughValueOnlyWhenItCannotBeWrong)
{
	constexpr s32 batch = 32;
	const s64 slack = (s64)batch * num_online_cpus_for_test();

	// Rough value 1000, precise value 1000 - 2 * slack: the deltas (on
	// another processor) hide most of it.
	percpu_counter_set(&fbc, 1000);
	host::set_cpu(3);
	percpu_counter_add_batch(&fbc, -2 * slack, INT_MAX);
	host::set_cpu(1);
	ASSERT_EQ(percpu_counter_read(&fbc), 1000);
	const s64 precise = 1000 - 2 * slack;
	ASSERT_EQ(percpu_counter_sum(&fbc), precise);

	struct {
		s64 rhs;
		int expect;
	} cases[] = {
		// Further than the slack: the rough value decides, however
		// wrong the precise value would make it.
		{1000 - slack - 1, 1},
		{1000 + slack + 1, -1},
		// At the slack exactly: the precise sum decides.
		{1000 - slack, -1},
		{1000 + slack, -1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.rhs);
		EXPECT_EQ(__percpu_counter_compare(&fbc, c.rhs, batch), c.expect);
	}

	// Close to the value, the comparison is exact.
	percpu_counter_set(&fbc, 1000);
	host::set_cpu(3);
	percpu_counter_add_batch(&fbc, 10, batch);
	host::set_cpu(1);
	EXPECT_EQ(__percpu_counter_compare(&fbc, 1010, batch), 0);
	EXPECT_EQ(__percpu_counter_compare(&fbc, 1011, batch), -1);
	EXPECT_EQ(__percpu_counter_compare(&fbc, 1009, batch), 1);
	EXPECT_EQ(percpu_counter_compare(&fbc, 1010), 0);
}

// Values far apart on either side of zero: their difference does not fit
// in s64 (the binary runs with UBSan aborting on signed overflow).
TEST_F(PercpuCounterTest, CompareFarApartValues)
{
	struct {
		s64 count, rhs;
		int expect;
	} const cases[] = {
		{S64_MAX, -1, 1},
		{S64_MAX, S64_MIN, 1},
		{S64_MIN, 1, -1},
		{S64_MIN, S64_MAX, -1},
		{-5, S64_MAX - 2, -1},
		{S64_MAX, S64_MAX, 0},
		{S64_MIN, S64_MIN, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.count);
		SCOPED_TRACE(c.rhs);
		percpu_counter_set(&fbc, c.count);
		EXPECT_EQ(__percpu_counter_compare(&fbc, c.rhs, 32), c.expect);
		EXPECT_EQ(percpu_counter_compare(&fbc, c.rhs), c.expect);
	}
}

TEST_F(PercpuCounterTest, DeadProcessorsDeltaIsFolded)
{
	struct percpu_counter other;
	ASSERT_EQ(percpu_counter_init(&other, 5, GFP_KERNEL), 0);
	host::set_cpu(3);
	percpu_counter_add_batch(&fbc, 10, 32);
	percpu_counter_add_batch(&other, -4, 32);
	host::set_cpu(1);
	EXPECT_EQ(delta_of(&fbc, 3), 10);

	// The processor leaves the online mask first, then the callback runs.
	set_cpu_online(3, false);
	percpu_counter_cpu_dead(3);
	EXPECT_EQ(delta_of(&fbc, 3), 0);
	EXPECT_EQ(delta_of(&other, 3), 0);
	EXPECT_EQ(percpu_counter_read(&fbc), 10);
	EXPECT_EQ(percpu_counter_read(&other), 1);
	EXPECT_EQ(percpu_counter_sum(&fbc), 10);
	set_cpu_online(3, true);
	percpu_counter_destroy(&other);
	EXPECT_FALSE(percpu_counter_initialized(&other));
}

TEST_F(PercpuCounterTest, FailedInitIsSafeToDestroy)
{
	struct percpu_counter c;
	host::kmalloc_fail_nth(1);
	EXPECT_EQ(percpu_counter_init(&c, 3, GFP_KERNEL), -ENOMEM);
	EXPECT_FALSE(percpu_counter_initialized(&c));
	percpu_counter_destroy(&c);
	percpu_counter_destroy(&c);
}

TEST_F(PercpuCounterTest, BatchFollowsTheOnlineProcessors)
{
	const unsigned int saved_ids = nr_cpu_ids;
	for (unsigned int cpu = 1; cpu < saved_ids; cpu++)
		set_cpu_online(cpu, false);
	EXPECT_EQ(compute_batch_value(0), 0);
	EXPECT_EQ(percpu_counter_batch, 32);

	nr_cpu_ids = 24;
	for (unsigned int cpu = 0; cpu < 24; cpu++)
		set_cpu_online(cpu, true);
	compute_batch_value(23);
	EXPECT_EQ(percpu_counter_batch, 48);

	for (unsigned int cpu = saved_ids; cpu < 24; cpu++)
		set_cpu_online(cpu, false);
	nr_cpu_ids = saved_ids;
	compute_batch_value(0);
	EXPECT_EQ(percpu_counter_batch, 32);
	int before = host::cpuhp_registrations();
	EXPECT_EQ(percpu_counter_startup(), 0);
	EXPECT_EQ(host::cpuhp_registrations(), before + 2);
}

TEST_F(PercpuCounterTest, ConcurrentAddsSumExactly)
{
	constexpr int kThreads = 8, kIters = 20000;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			host::set_cpu((unsigned)t);
			for (int i = 0; i < kIters; i++) {
				percpu_counter_add(&fbc, (i % 7) - 2);
				if (i % 1000 == 0)
					(void)percpu_counter_sum(&fbc);
			}
		});
	for (auto &th : threads)
		th.join();
	s64 per_thread = 0;
	for (int i = 0; i < kIters; i++)
		per_thread += (i % 7) - 2;
	EXPECT_EQ(percpu_counter_sum(&fbc), kThreads * per_thread);
	// The rough value is off by less than the batch per processor.
	s64 rough = percpu_counter_read(&fbc);
	EXPECT_LT(llabs(rough - kThreads * per_thread), (s64)percpu_counter_batch * kThreads);
}

} // namespace
