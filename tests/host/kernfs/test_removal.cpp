// Removal against operations running on the node, on host threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernfs_support.h"
#include "../../../fs/kernfs/kernfs-internal.h"

using namespace std::chrono_literals;

TEST(KernfsRemoval, WaitsForRunningOperationAndFailsLaterOnes)
{
	kt::tree t;
	struct kernfs_node *d = t.dir(t.kn, "d");
	struct kernfs_node *f = t.file(d, "f");
	kernfs_get(f);

	// An operation (a show, say) is running on f.
	ASSERT_EQ(kernfs_get_active(f), f);

	std::atomic<bool> removed{false};
	std::thread remover([&] {
		kernfs_remove(d);
		removed = true;
	});

	// Removal started: no new operation may begin.
	while (!(f->flags & KERNFS_REMOVING) || kernfs_active(f))
		std::this_thread::yield();
	EXPECT_EQ(kernfs_get_active(f), nullptr);

	std::this_thread::sleep_for(50ms);
	EXPECT_FALSE(removed);

	kernfs_put_active(f);
	remover.join();
	EXPECT_TRUE(removed);
	EXPECT_EQ(atomic_read(&f->active), KN_DEACTIVATED_BIAS);
	EXPECT_TRUE(RB_EMPTY_NODE(&f->rb));
	kernfs_put(f);
}

TEST(KernfsRemoval, ConcurrentSelfRemovalsHaveOneWinner)
{
	for (int round = 0; round < 20; round++) {
		kt::tree t;
		struct kernfs_node *f = t.file(t.kn, "f");
		kernfs_get(f);

		std::atomic<int> ready{0};
		bool result[2];
		bool unlinked_at_return[2];
		std::thread th[2];
		for (int i = 0; i < 2; i++) {
			th[i] = std::thread([&, i] {
				// Each runs as a store on f that removes f itself.
				ASSERT_EQ(kernfs_get_active(f), f);
				ready++;
				while (ready < 2)
					std::this_thread::yield();
				result[i] = kernfs_remove_self(f);
				unlinked_at_return[i] = RB_EMPTY_NODE(&f->rb);
				kernfs_put_active(f);
			});
		}
		for (auto &x : th)
			x.join();

		EXPECT_NE(result[0], result[1]) << round;
		// The loser returns only once the winner's removal finished.
		EXPECT_TRUE(unlinked_at_return[0]);
		EXPECT_TRUE(unlinked_at_return[1]);
		EXPECT_TRUE(f->flags & KERNFS_SUICIDED);
		EXPECT_EQ(atomic_read(&f->active), KN_DEACTIVATED_BIAS);
		kernfs_put(f);
	}
}
