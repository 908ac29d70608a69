// The CPU stopper and stop_machine with stopper threads on host CPUs.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "locking_support.h"

// The kernel's bit helpers share this name with the C library.
#define ffs k_ffs

#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/preempt.h>
#include <orvek/stop_machine.h>

namespace {

std::atomic<int> ran_mask;
std::atomic<int> irqs_off_runs;

int note_cpu(void *arg)
{
	unsigned int cpu = smp_processor_id();
	ran_mask |= 1 << cpu;
	if (irqs_disabled())
		irqs_off_runs++;
	return arg ? (int)cpu + 100 : 0;
}

class Stopper : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		lt::set_cpu(0);
		ASSERT_EQ(cpu_stop_init(), 0);
		// The boot CPU's stopper is enabled by cpu_stop_init; bring up
		// the others as CPU bring-up would.
		for (unsigned int cpu = 1; cpu < 16; cpu++)
			stop_machine_unpark((int)cpu);
	}
	static void TearDownTestSuite() { lt::stop_percpu_threads(); }
	void SetUp() override
	{
		ran_mask = 0;
		irqs_off_runs = 0;
	}
};

} // namespace

// fn runs once per CPU of the mask, with interrupts off everywhere; the
// result is the last non-zero one.
TEST_F(Stopper, StopMachineRunsOnTheActiveCpus)
{
	lt::set_cpu(0);
	struct cpumask three = {};
	for (unsigned int cpu : {3u, 5u, 9u})
		cpumask_set_cpu(cpu, &three);
	int ret = stop_machine(note_cpu, (void *)1, &three);
	EXPECT_EQ(ran_mask.load(), (1 << 3) | (1 << 5) | (1 << 9));
	EXPECT_EQ(irqs_off_runs.load(), 3);
	EXPECT_TRUE(ret == 103 || ret == 105 || ret == 109) << ret;

	ran_mask = 0;
	EXPECT_EQ(stop_machine(note_cpu, nullptr, nullptr), 0);
	EXPECT_EQ(ran_mask.load(), 1 << cpumask_first(cpu_online_mask));
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(Stopper, StopTwoCpusRunsOnTheFirst)
{
	lt::set_cpu(0);
	EXPECT_EQ(stop_two_cpus(5, 2, note_cpu, (void *)1), 105);
	EXPECT_EQ(ran_mask.load(), 1 << 5);
}

TEST_F(Stopper, DisabledStopperAndLeakedPreemptCount)
{
	lt::set_cpu(0);
	EXPECT_EQ(stop_one_cpu(7, note_cpu, (void *)1), 107);
	stop_machine_park(7);
	EXPECT_EQ(stop_one_cpu(7, note_cpu, (void *)1), -ENOENT);
	struct cpu_stop_work work;
	EXPECT_FALSE(stop_one_cpu_nowait(7, note_cpu, nullptr, &work));
	EXPECT_EQ(stop_two_cpus(7, 2, note_cpu, nullptr), -ENOENT);
	stop_machine_unpark(7);
	EXPECT_EQ(ran_mask.load(), 1 << 7);

	lt::log_clear();
	auto leak = [](void *) -> int {
		preempt_count_add(1);
		return 0;
	};
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(stop_one_cpu(8, leak, nullptr), 0);
		// Put the stopper's count right again for the next round.
		EXPECT_EQ(stop_one_cpu(8, [](void *) -> int {
			preempt_count_sub(1);
			return 0;
		}, nullptr), 0);
	}
	std::string log = lt::log();
	EXPECT_NE(log.find("leaked preempt count"), std::string::npos) << log;
	EXPECT_EQ(log.find("leaked preempt count"), log.rfind("leaked preempt count"));
}
