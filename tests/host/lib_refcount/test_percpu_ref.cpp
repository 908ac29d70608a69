// Per-CPU reference counts: modes, kill, switches, resurrection and exit,
// with references taken and dropped from several threads across switches.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <orvek/percpu-refcount.h>
#include <orvek/rcupdate.h>

namespace {

// The object under test: every reference a thread holds is also counted in
// `held`, so a release while anybody still holds one is caught.
struct tracked {
	struct percpu_ref ref;
	std::atomic<long> held{0};
	std::atomic<int> releases{0};
	std::atomic<bool> early{false};
};

tracked *current_obj;

void release_tracked(struct percpu_ref *ref)
{
	tracked *t = current_obj;
	EXPECT_EQ(&t->ref, ref);
	if (t->held.load() != 0)
		t->early = true;
	t->releases++;
}

constexpr long kBias = (long)(1UL << 63);

unsigned long mode_bits(const struct percpu_ref &ref)
{
	return ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD;
}

void wait_for(std::atomic<int> &v, int target)
{
	for (int i = 0; i < 100000 && v.load() < target; i++)
		std::this_thread::yield();
}

// Host processors are threads: two threads with one processor number would
// race on its per-CPU counter as no two contexts of one real processor can.
// The main thread, the RCU callback thread and the churning threads each
// get processor numbers of their own.
constexpr unsigned kMainCpu = 6, kRcuCpu = 7, kChurnCpus = 6;

void pin_rcu_thread(struct rcu_head *)
{
	host::set_cpu(kRcuCpu);
}

class PercpuRefTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		static struct rcu_head pin_head;
		host::set_cpu(kMainCpu);
		call_rcu(&pin_head, pin_rcu_thread);
		rcu_barrier();
		current_obj = &obj;
		host::printk_clear();
	}
	void TearDown() override
	{
		rcu_barrier();
		percpu_ref_exit(&obj.ref);
	}
	tracked obj;
};

TEST_F(PercpuRefTest, InitModes)
{
	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, 0, GFP_KERNEL), 0);
	EXPECT_EQ(mode_bits(obj.ref), 0u);
	EXPECT_EQ(atomic_long_read(&obj.ref.data->count), kBias + 1);
	EXPECT_FALSE(percpu_ref_is_zero(&obj.ref));
	EXPECT_FALSE(percpu_ref_is_dying(&obj.ref));
	// Exit keeps the (non-zero) count in the pointer word; a second exit
	// must not take it for a per-CPU area.
	percpu_ref_exit(&obj.ref);
	EXPECT_FALSE(percpu_ref_is_zero(&obj.ref));
	percpu_ref_exit(&obj.ref);

	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, PERCPU_REF_INIT_ATOMIC, GFP_KERNEL), 0);
	EXPECT_EQ(mode_bits(obj.ref), (unsigned long)__PERCPU_REF_ATOMIC);
	EXPECT_EQ(atomic_long_read(&obj.ref.data->count), 1);
	EXPECT_TRUE(obj.ref.data->force_atomic);
	EXPECT_TRUE(obj.ref.data->allow_reinit);
	percpu_ref_exit(&obj.ref);

	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	EXPECT_EQ(mode_bits(obj.ref), (unsigned long)__PERCPU_REF_ATOMIC_DEAD);
	EXPECT_EQ(atomic_long_read(&obj.ref.data->count), 0);
	EXPECT_TRUE(percpu_ref_is_zero(&obj.ref));
	EXPECT_TRUE(obj.ref.data->allow_reinit);
	EXPECT_FALSE(percpu_ref_tryget(&obj.ref));
	EXPECT_FALSE(percpu_ref_tryget_live(&obj.ref));

	// Reinit brings it to per-CPU live with one reference.
	percpu_ref_reinit(&obj.ref);
	EXPECT_EQ(mode_bits(obj.ref), 0u);
	EXPECT_TRUE(percpu_ref_tryget_live(&obj.ref));
	percpu_ref_put(&obj.ref);
	percpu_ref_kill(&obj.ref);
	rcu_barrier();
	EXPECT_EQ(obj.releases, 1);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos) << host::printk_log();
}

TEST_F(PercpuRefTest, InitFailureLeavesARefThatExitAccepts)
{
	for (unsigned long nth = 1; nth <= 2; nth++) {
		tracked t;
		t.ref.data = reinterpret_cast<struct percpu_ref_data *>(0x1); // garbage before init
		host::kmalloc_fail_nth(nth);
		EXPECT_EQ(percpu_ref_init(&t.ref, release_tracked, 0, GFP_KERNEL), -ENOMEM);
		host::kmalloc_fail_nth(0);
		percpu_ref_exit(&t.ref);
		percpu_ref_exit(&t.ref);
	}
	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, 0, GFP_KERNEL), 0);
}

// Threads pinned to distinct processors take and drop references in a loop
// while the main thread changes modes; each keeps one reference until it
// stops, so the count may never reach zero before the last put.
class Churn {
public:
	Churn(tracked *t, int nthreads) : t_(t)
	{
		EXPECT_LE(nthreads, (int)kChurnCpus);
		for (int i = 0; i < nthreads; i++) {
			percpu_ref_get(&t_->ref);
			t_->held++;
			threads_.emplace_back([this, i] { run(i); });
		}
		wait_for(started_, nthreads);
	}

	void stop()
	{
		stop_ = true;
		for (auto &th : threads_)
			th.join();
		threads_.clear();
	}

	~Churn()
	{
		if (!threads_.empty())
			stop();
	}

	long ops() const { return ops_.load(); }

private:
	void run(int i)
	{
		host::set_cpu((unsigned)i);
		started_++;
		while (!stop_) {
			percpu_ref_get_many(&t_->ref, 3);
			t_->held += 3;
			if (percpu_ref_tryget(&t_->ref)) {
				t_->held++;
				t_->held--;
				percpu_ref_put(&t_->ref);
			}
			if (percpu_ref_tryget_live(&t_->ref)) {
				t_->held++;
				t_->held--;
				percpu_ref_put(&t_->ref);
			}
			t_->held -= 3;
			percpu_ref_put_many(&t_->ref, 2);
			percpu_ref_put(&t_->ref);
			ops_++;
		}
		t_->held--;
		percpu_ref_put(&t_->ref);
	}

	tracked *t_;
	std::vector<std::thread> threads_;
	std::atomic<bool> stop_{false};
	std::atomic<int> started_{0};
	std::atomic<long> ops_{0};
};

TEST_F(PercpuRefTest, KillWhileThreadsChurnReleasesOnceAfterTheLastPut)
{
	for (int round = 0; round < 5; round++) {
		obj.releases = 0;
		obj.early = false;
		ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, 0, GFP_KERNEL), 0);
		{
			Churn churn(&obj, 6);
			percpu_ref_kill(&obj.ref);
			EXPECT_TRUE(percpu_ref_is_dying(&obj.ref));
			EXPECT_FALSE(percpu_ref_tryget_live(&obj.ref));
			// The fold runs after a grace period; the threads still hold
			// their references across it.
			percpu_ref_switch_to_atomic_sync(&obj.ref);
			EXPECT_EQ(obj.releases, 0);
			EXPECT_FALSE(percpu_ref_is_zero(&obj.ref));
			churn.stop();
		}
		rcu_barrier();
		EXPECT_EQ(obj.releases, 1);
		EXPECT_FALSE(obj.early);
		EXPECT_TRUE(percpu_ref_is_zero(&obj.ref));
		percpu_ref_exit(&obj.ref);
		// After exit the count kept in the pointer word still answers.
		EXPECT_TRUE(percpu_ref_is_zero(&obj.ref));
		EXPECT_EQ(obj.ref.data, nullptr);
	}
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos) << host::printk_log();
}

TEST_F(PercpuRefTest, SwitchBackAndForthWhileThreadsChurn)
{
	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	{
		Churn churn(&obj, (int)kChurnCpus);
		for (int i = 0; i < 20; i++) {
			long before = churn.ops();
			percpu_ref_switch_to_atomic_sync(&obj.ref);
			EXPECT_EQ(mode_bits(obj.ref), (unsigned long)__PERCPU_REF_ATOMIC);
			EXPECT_EQ(obj.ref.data->confirm_switch, nullptr);
			// Atomic mode: the count is exact and the bias is gone.
			long c = atomic_long_read(&obj.ref.data->count);
			EXPECT_GT(c, 0);
			EXPECT_LT(c, 1000);
			for (int spin = 0; spin < 100000 && churn.ops() < before + 10; spin++)
				std::this_thread::yield();
			percpu_ref_switch_to_percpu(&obj.ref);
			EXPECT_EQ(mode_bits(obj.ref), 0u);
		}
		churn.stop();
	}
	EXPECT_EQ(obj.releases, 0);
	// The initial reference is the only one left once the switch's own
	// reference is dropped (right after its confirmation).
	percpu_ref_switch_to_atomic_sync(&obj.ref);
	rcu_barrier();
	EXPECT_EQ(atomic_long_read(&obj.ref.data->count), 1);
	percpu_ref_switch_to_percpu(&obj.ref);
	percpu_ref_kill(&obj.ref);
	rcu_barrier();
	EXPECT_EQ(obj.releases, 1);
	EXPECT_FALSE(obj.early);
}

TEST_F(PercpuRefTest, ResurrectAfterKillWithReferencesHeld)
{
	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	{
		Churn churn(&obj, 4);
		percpu_ref_kill(&obj.ref);
		// Resurrect need not wait for the count to reach zero; it waits
		// for the kill's switch and goes back to per-CPU mode.
		percpu_ref_resurrect(&obj.ref);
		EXPECT_FALSE(percpu_ref_is_dying(&obj.ref));
		EXPECT_EQ(mode_bits(obj.ref), 0u);
		EXPECT_TRUE(percpu_ref_tryget_live(&obj.ref));
		percpu_ref_put(&obj.ref);
		percpu_ref_kill(&obj.ref);
		percpu_ref_resurrect(&obj.ref);
		churn.stop();
	}
	rcu_barrier();
	EXPECT_EQ(obj.releases, 0);
	percpu_ref_kill(&obj.ref);
	rcu_barrier();
	EXPECT_EQ(obj.releases, 1);
	EXPECT_FALSE(obj.early);
	EXPECT_EQ(host::printk_log().find("WARNING"), std::string::npos) << host::printk_log();
}

std::mutex order_lock;
std::vector<std::string> confirm_order;

void confirm_first(struct percpu_ref *)
{
	std::lock_guard<std::mutex> g(order_lock);
	confirm_order.push_back("switch");
}

void confirm_second(struct percpu_ref *)
{
	std::lock_guard<std::mutex> g(order_lock);
	confirm_order.push_back("kill");
}

TEST_F(PercpuRefTest, SecondSwitchWaitsForTheFirstConfirmation)
{
	confirm_order.clear();
	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_switch_to_atomic(&obj.ref, confirm_first);
	// Already atomic once the first switch ends: confirmed at once then.
	percpu_ref_kill_and_confirm(&obj.ref, confirm_second);
	{
		std::lock_guard<std::mutex> g(order_lock);
		ASSERT_EQ(confirm_order.size(), 2u);
		EXPECT_EQ(confirm_order[0], "switch");
		EXPECT_EQ(confirm_order[1], "kill");
	}
	rcu_barrier();
	EXPECT_EQ(obj.releases, 1);
}

TEST_F(PercpuRefTest, WithoutReinitTheFirstSwitchFreesThePerCpuArea)
{
	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, 0, GFP_KERNEL), 0);
	percpu_ref_switch_to_atomic_sync(&obj.ref);
	EXPECT_EQ(obj.ref.percpu_count_ptr, (unsigned long)__PERCPU_REF_ATOMIC);
	// Still live: the switch alone does not make it dying.
	EXPECT_FALSE(percpu_ref_is_dying(&obj.ref));
	EXPECT_TRUE(percpu_ref_tryget_live(&obj.ref));
	percpu_ref_put(&obj.ref);
	percpu_ref_kill(&obj.ref);
	EXPECT_TRUE(percpu_ref_is_dying(&obj.ref));
	// The DEAD bit selects atomic mode: no switch back is attempted.
	percpu_ref_switch_to_percpu(&obj.ref);
	EXPECT_EQ(mode_bits(obj.ref), (unsigned long)__PERCPU_REF_ATOMIC_DEAD);
	rcu_barrier();
	EXPECT_EQ(obj.releases, 1);
}

TEST_F(PercpuRefTest, KillingTwiceIsReported)
{
	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, 0, GFP_KERNEL), 0);
	percpu_ref_get(&obj.ref);
	percpu_ref_kill(&obj.ref);
	percpu_ref_get(&obj.ref); // the caller's error compensates the extra put
	percpu_ref_kill(&obj.ref);
	EXPECT_NE(host::printk_log().find("percpu_ref_kill_and_confirm called more than once on"), std::string::npos)
		<< host::printk_log();
	rcu_barrier();
	EXPECT_EQ(obj.releases, 0);
	percpu_ref_put(&obj.ref);
	EXPECT_EQ(obj.releases, 1);
}

TEST_F(PercpuRefTest, UnderflowAfterTheSwitchIsReported)
{
	ASSERT_EQ(percpu_ref_init(&obj.ref, release_tracked, 0, GFP_KERNEL), 0);
	// One put too many in per-CPU mode shows only when the sums are folded.
	percpu_ref_put(&obj.ref);
	percpu_ref_put(&obj.ref);
	percpu_ref_switch_to_atomic_sync(&obj.ref);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("after switching to atomic"), std::string::npos) << log;
	EXPECT_NE(log.find("percpu_ref_switch_to_atomic_rcu: percpu_ref_switch_to_atomic_rcu(): percpu_ref underflow"),
		  std::string::npos)
		<< log;
}

} // namespace
