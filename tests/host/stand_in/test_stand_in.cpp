// The host stand-in must behave like the services it replaces, or the
// tests built on it prove nothing: grace periods wait for readers, per-CPU
// copies are distinct, locks exclude, slab caches keep objects as a slab
// does and an armed allocation failure stays armed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_support.h"

#include <orvek/mutex.h>
#include <orvek/percpu.h>
#include <orvek/rcupdate.h>
#include <orvek/slab.h>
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

// A slab cache's constructor runs once per object, when the object is
// first made; a freed object keeps its constructed state and comes back
// without the constructor. An object of a cache without one is poisoned
// when freed, so a user of stale contents sees the poison.
namespace {
struct slab_obj {
	struct rcu_head rcu;
	int state;
	unsigned char bytes[40];
};
std::atomic<int> ctor_runs;
void slab_obj_ctor(void *p)
{
	ctor_runs++;
	static_cast<slab_obj *>(p)->state = 1;
}
struct kmem_cache *rcu_cache;
void free_slab_obj(struct rcu_head *head)
{
	kmem_cache_free(rcu_cache, container_of(head, slab_obj, rcu));
}
} // namespace

TEST(StandIn, SlabObjectsKeepTheirConstructedState)
{
	ctor_runs = 0;
	struct kmem_cache *c = kmem_cache_create("stand_in_ctor", sizeof(slab_obj), 0, 0, slab_obj_ctor);
	ASSERT_NE(c, nullptr);
	slab_obj *a = static_cast<slab_obj *>(kmem_cache_alloc(c, GFP_KERNEL));
	slab_obj *b = static_cast<slab_obj *>(kmem_cache_alloc(c, GFP_KERNEL | __GFP_ZERO));
	ASSERT_TRUE(a && b);
	EXPECT_EQ(ctor_runs, 2);
	EXPECT_EQ(b->state, 1); // a constructed object is not zeroed
	a->state = 7;		// the state the user hands back
	kmem_cache_free(c, a);
	slab_obj *again = static_cast<slab_obj *>(kmem_cache_alloc(c, GFP_KERNEL));
	EXPECT_EQ(again, a);
	EXPECT_EQ(again->state, 7);
	EXPECT_EQ(ctor_runs, 2);
	kmem_cache_free(c, again);
	kmem_cache_free(c, b);
	kmem_cache_destroy(c);

	c = kmem_cache_create("stand_in_plain", sizeof(slab_obj), 0, 0, nullptr);
	ASSERT_NE(c, nullptr);
	a = static_cast<slab_obj *>(kmem_cache_alloc(c, GFP_KERNEL));
	ASSERT_NE(a, nullptr);
	for (unsigned char &byte : a->bytes)
		byte = 0x11;
	kmem_cache_free(c, a);
	again = static_cast<slab_obj *>(kmem_cache_alloc(c, GFP_KERNEL));
	ASSERT_EQ(again, a);
	for (unsigned char byte : again->bytes)
		ASSERT_EQ(byte, 0x6b);
	kmem_cache_free(c, again);
	again = static_cast<slab_obj *>(kmem_cache_alloc(c, GFP_KERNEL | __GFP_ZERO));
	for (unsigned char byte : again->bytes)
		ASSERT_EQ(byte, 0);
	kmem_cache_free(c, again);
	kmem_cache_destroy(c);
}

// An object freed through call_rcu is not handed out again while a reader
// that may still see it is inside its section.
TEST(StandIn, SlabObjectFreedThroughRcuWaitsForReaders)
{
	rcu_cache = kmem_cache_create("stand_in_rcu", sizeof(slab_obj), 0, 0, nullptr);
	ASSERT_NE(rcu_cache, nullptr);
	slab_obj *a = static_cast<slab_obj *>(kmem_cache_alloc(rcu_cache, GFP_KERNEL));
	ASSERT_NE(a, nullptr);
	held_reader reader;
	call_rcu(&a->rcu, free_slab_obj);
	slab_obj *b = static_cast<slab_obj *>(kmem_cache_alloc(rcu_cache, GFP_KERNEL));
	EXPECT_NE(b, a);
	reader.release();
	rcu_barrier();
	slab_obj *c = static_cast<slab_obj *>(kmem_cache_alloc(rcu_cache, GFP_KERNEL));
	EXPECT_EQ(c, a);
	kmem_cache_free(rcu_cache, b);
	kmem_cache_free(rcu_cache, c);
	kmem_cache_destroy(rcu_cache);
}

// fail_allocs_after(n): n allocations succeed, then every one fails until
// the failure is stopped, across kmalloc and slab caches alike; the live
// count follows what was handed out.
TEST(StandIn, ArmedFailureStaysArmed)
{
	struct kmem_cache *c = kmem_cache_create("stand_in_fail", 32, 0, 0, nullptr);
	ASSERT_NE(c, nullptr);
	const long live = host::live_allocs();
	host::fail_allocs_after(2);
	void *p1 = kmalloc(16, GFP_KERNEL);
	void *p2 = kmem_cache_alloc(c, GFP_KERNEL);
	void *p3 = kmalloc(16, GFP_KERNEL);
	void *p4 = kmem_cache_alloc(c, GFP_KERNEL);
	host::stop_failing_allocs();
	void *p5 = kmalloc(16, GFP_KERNEL);
	EXPECT_TRUE(p1 && p2 && p5);
	EXPECT_EQ(p3, nullptr);
	EXPECT_EQ(p4, nullptr);
	EXPECT_EQ(host::live_allocs(), live + 3);
	kfree(p1);
	kmem_cache_free(c, p2);
	kfree(p5);
	EXPECT_EQ(host::live_allocs(), live);
	kmem_cache_destroy(c);
}
