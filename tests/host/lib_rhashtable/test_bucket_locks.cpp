// Bucket spinlock arrays: sizing from the possible CPUs.
#include <gtest/gtest.h>

#include "kernel_names.h"

#include <orvek/bucket_locks.h>
#include <orvek/smp.h>

#include "kmalloc_double.h"

namespace {

TEST(BucketLocks, SizeFollowsPossibleCpus)
{
	struct {
		unsigned int cpus, cpu_mult;
		size_t max_size;
		unsigned int mask;
	} cases[] = {
		{4, 2, 1024, 7}, {128, 2, 1024, 127}, {128, 4, 100, 99}, {6, 1, 1024, 5}, {8, 0, 33, 32},
	};
	unsigned int saved = nr_cpu_ids;
	for (auto &c : cases) {
		nr_cpu_ids = c.cpus;
		spinlock_t *locks = nullptr;
		unsigned int mask = 0;
		ASSERT_EQ(alloc_bucket_spinlocks(&locks, &mask, c.max_size, c.cpu_mult, GFP_KERNEL), 0);
		EXPECT_EQ(mask, c.mask) << c.cpus << " " << c.cpu_mult;
		for (unsigned int i = 0; i <= mask; i++) {
			ASSERT_TRUE(spin_trylock(&locks[i]));
			spin_unlock(&locks[i]);
		}
		free_bucket_spinlocks(locks);
	}
	nr_cpu_ids = saved;

	spinlock_t *locks = nullptr;
	unsigned int mask = 77;
	rt::fail_allocs_from(1);
	EXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 64, 1, GFP_KERNEL), -ENOMEM);
	rt::stop_failing();
	EXPECT_EQ(locks, nullptr);
	EXPECT_EQ(mask, 77U);
}

} // namespace
