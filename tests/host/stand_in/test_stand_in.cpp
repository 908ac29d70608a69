// The host stand-in must behave like the services it replaces, or the
// tests built on it prove nothing: grace periods wait for readers, per-CPU
// copies are distinct, locks exclude.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_support.h"

#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/rcupdate.h>
#include <orvek/spinlock.h>

static DEFINE_PER_CPU(long, pcpu_counter);

// A thread that sits inside an RCU read-side section until released.
class held_reader {
public:
	held_reader()
	    : thread_([this] {
		      rcu_read_lock();
		      inside_ = true;
		      while (!release_)
			      std::this_thread::yield();
		      rcu_read_unlock();
	      })
	{
		while (!inside_)
			std::this_thread::yield();
	}
	void release()
	{
		release_ = true;
		thread_.join();
	}

private:
	std::atomic<bool> inside_{false}, release_{false};
	std::thread thread_;
};

TEST(StandIn, GracePeriodWaitsForReader)
{
	std::atomic<bool> synced{false};
	held_reader reader;
	std::thread updater([&] {
		synchronize_rcu();
		synced = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(synced);
	reader.release();
	updater.join();
	EXPECT_TRUE(synced);
}

struct node {
	struct rcu_head rcu;
	std::atomic<bool> *freed;
};

static void free_node(struct rcu_head *head)
{
	node *n = container_of(head, node, rcu);
	*n->freed = true;
	delete n;
}

TEST(StandIn, CallbackRunsAfterReadersLeave)
{
	std::atomic<bool> freed{false};
	held_reader reader;
	node *n = new node{{}, &freed};
	call_rcu(&n->rcu, free_node);
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(freed);
	reader.release();
	rcu_barrier();
	EXPECT_TRUE(freed);
}

TEST(StandIn, PerCpuCopiesAreDistinct)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		per_cpu(pcpu_counter, cpu) = cpu * 10;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		EXPECT_EQ(per_cpu(pcpu_counter, cpu), (long)cpu * 10);

	int *p = alloc_percpu(int);
	ASSERT_NE(p, nullptr);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		EXPECT_EQ(*per_cpu_ptr(p, cpu), 0);
		*per_cpu_ptr(p, cpu) = (int)cpu + 1;
	}
	host::set_cpu(3);
	EXPECT_EQ(*this_cpu_ptr(p), 4);
	free_percpu(p);
}

TEST(StandIn, LocksExclude)
{
	static DEFINE_SPINLOCK(lock);
	static DEFINE_MUTEX(mtx);
	long plain = 0, guarded = 0;
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&] {
			for (int i = 0; i < 20000; i++) {
				{
					spin_lock_guard g(&lock);
					plain++;
				}
				mutex_guard m(&mtx);
				guarded++;
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(plain, 80000);
	EXPECT_EQ(guarded, 80000);
}
