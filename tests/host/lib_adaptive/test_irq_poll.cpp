// Interrupt polling: scheduling, round-robin, the budget, disabling an
// instance that is being polled, and a processor going away.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adaptive_test.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/container_of.h>
#include <orvek/cpuhotplug.h>
#include <orvek/interrupt.h>
#include <orvek/irq_poll.h>
#include <orvek/jiffies.h>

namespace {

// An instance with a scripted poll function: each call returns the next
// value of `script` (the last one repeating) and completes the instance
// when it returns less than the weight.
struct scripted {
	struct irq_poll iop;
	char name;
	std::vector<int> script;
	size_t calls;
	bool advance_jiffies;
};

std::mutex trace_lock;
std::string poll_trace;

int scripted_poll(struct irq_poll *iop, int weight)
{
	scripted *s = container_of(iop, scripted, iop);
	int work = s->script[s->calls < s->script.size() ? s->calls : s->script.size() - 1];
	s->calls++;
	{
		std::lock_guard<std::mutex> g(trace_lock);
		poll_trace += s->name;
	}
	if (s->advance_jiffies)
		jiffies = jiffies + 1;
	if (work < weight)
		irq_poll_complete(iop);
	return work;
}

void make(scripted *s, char name, int weight, std::vector<int> script)
{
	s->name = name;
	s->script = std::move(script);
	s->calls = 0;
	s->advance_jiffies = false;
	irq_poll_init(&s->iop, weight, scripted_poll);
}

bool softirq_raised()
{
	return test::take_raised_softirqs() & (1UL << IRQ_POLL_SOFTIRQ);
}

class IrqPollTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { irq_poll_setup(); }
	void SetUp() override
	{
		host::set_cpu(2);
		poll_trace.clear();
		test::take_raised_softirqs();
	}
	void run() { test::run_softirq(IRQ_POLL_SOFTIRQ); }
};

TEST_F(IrqPollTest, ScheduledOnceRunsOnceAndCompletes)
{
	scripted a;
	make(&a, 'a', 8, {3});
	irq_poll_sched(&a.iop);
	irq_poll_sched(&a.iop);
	EXPECT_TRUE(softirq_raised());
	run();
	EXPECT_EQ(poll_trace, "a");
	EXPECT_EQ(a.iop.state, 0u);
	EXPECT_FALSE(softirq_raised());
	run();
	EXPECT_EQ(poll_trace, "a");
}

TEST_F(IrqPollTest, FullWeightGoesToTheBackOfTheList)
{
	scripted a, b;
	make(&a, 'a', 8, {8, 8, 2});
	make(&b, 'b', 8, {1});
	irq_poll_sched(&a.iop);
	irq_poll_sched(&b.iop);
	run();
	EXPECT_EQ(poll_trace, "abaa");
	EXPECT_EQ(a.iop.state, 0u);
	EXPECT_EQ(b.iop.state, 0u);
}

TEST_F(IrqPollTest, SpentBudgetReraisesAndKeepsTheRest)
{
	scripted s[5];
	for (int i = 0; i < 5; i++) {
		make(&s[i], (char)('a' + i), 64, {64, 64, 0});
		irq_poll_sched(&s[i].iop);
	}
	test::take_raised_softirqs();
	run();
	// 256 completions: four polls of 64, then the run stops.
	EXPECT_EQ(poll_trace, "abcd");
	EXPECT_TRUE(softirq_raised());
	for (auto &x : s)
		EXPECT_TRUE(x.iop.state & (1UL << IRQ_POLL_F_SCHED));
	run();
	EXPECT_EQ(poll_trace, "abcdeabc");
	run();
	run();
	EXPECT_EQ(poll_trace, "abcdeabcdeabcde");
	for (auto &x : s)
		EXPECT_EQ(x.iop.state, 0u);
}

TEST_F(IrqPollTest, RunStopsAtTheNextJiffy)
{
	scripted a, b;
	make(&a, 'a', 8, {1});
	make(&b, 'b', 8, {1});
	a.advance_jiffies = true;
	irq_poll_sched(&a.iop);
	irq_poll_sched(&b.iop);
	test::take_raised_softirqs();
	run();
	EXPECT_EQ(poll_trace, "a");
	EXPECT_TRUE(softirq_raised());
	run();
	EXPECT_EQ(poll_trace, "ab");
}

TEST_F(IrqPollTest, DisableWaitsForThePollerAndHoldsTheInstance)
{
	scripted a;
	make(&a, 'a', 4, {4}); // always the full weight: never completes itself
	std::atomic<bool> stop{false};
	irq_poll_sched(&a.iop);
	std::thread softirq([&] {
		host::set_cpu(2);
		while (!stop) {
			test::run_softirq(IRQ_POLL_SOFTIRQ);
			std::this_thread::yield();
		}
	});
	while (a.calls < 3)
		std::this_thread::yield();
	long sleeps = test::msleep_calls();
	irq_poll_disable(&a.iop);
	stop = true;
	softirq.join();
	EXPECT_GE(test::msleep_calls(), sleeps);
	// Held by the disabler: SCHED set, DISABLE clear, on no list.
	EXPECT_EQ(a.iop.state, 1UL << IRQ_POLL_F_SCHED);
	size_t calls = a.calls;
	irq_poll_sched(&a.iop);
	run();
	EXPECT_EQ(a.calls, calls);

	irq_poll_enable(&a.iop);
	EXPECT_EQ(a.iop.state, 0u);
	a.script = {1};
	irq_poll_sched(&a.iop);
	run();
	EXPECT_EQ(a.calls, calls + 1);
}

TEST_F(IrqPollTest, DisableOfAnIdleInstanceDoesNotSleep)
{
	scripted a;
	make(&a, 'a', 4, {1});
	long sleeps = test::msleep_calls();
	irq_poll_disable(&a.iop);
	EXPECT_EQ(test::msleep_calls(), sleeps);
	irq_poll_enable(&a.iop);
}

TEST_F(IrqPollTest, DeadProcessorsInstancesMoveHere)
{
	scripted a, b;
	make(&a, 'a', 8, {1});
	make(&b, 'b', 8, {1});
	std::thread other([&] {
		host::set_cpu(5);
		irq_poll_sched(&a.iop);
	});
	other.join();
	irq_poll_sched(&b.iop);
	test::take_raised_softirqs();
	EXPECT_EQ(host::cpuhp_teardown(CPUHP_IRQ_POLL_DEAD, 5), 0);
	EXPECT_TRUE(softirq_raised());
	run();
	// The dead processor's list goes in front.
	EXPECT_EQ(poll_trace, "ab");
}

} // namespace
