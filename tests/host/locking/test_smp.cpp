// Cross-CPU calls and IRQ work between host threads that play CPUs; an
// IPI is a flag the target's server thread polls.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "locking_support.h"

// The kernel's bit helpers share this name with the C library.
#define ffs k_ffs

#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/irq_work.h>
#include <orvek/irqflags.h>
#include <orvek/smp.h>

namespace {

struct call_log {
	std::mutex m;
	std::vector<std::string> entries;
	void add(const std::string &s)
	{
		std::lock_guard<std::mutex> g(m);
		entries.push_back(s);
	}
	std::vector<std::string> get()
	{
		std::lock_guard<std::mutex> g(m);
		return entries;
	}
};

struct tagged {
	call_log *log;
	const char *tag;
};

void record(void *info)
{
	tagged *t = (tagged *)info;
	t->log->add(std::string(t->tag) + "@" + std::to_string(smp_processor_id()) + (irqs_disabled() ? "" : "!irqs-on"));
}

class SmpCalls : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		lt::set_cpu(0);
		setup_nr_cpu_ids();
		call_function_init();
		for (unsigned int cpu = 1; cpu < nr_cpu_ids; cpu++)
			ASSERT_EQ(smpcfd_prepare_cpu(cpu), 0);
	}
	static void TearDownTestSuite()
	{
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
			smpcfd_dead_cpu(cpu);
	}
};

} // namespace

TEST_F(SmpCalls, SingleCallRunsOnTheTargetWithInterruptsOff)
{
	lt::cpu_server s2(2);
	lt::set_cpu(1);
	call_log log;
	tagged t = {&log, "a"};
	EXPECT_EQ(nr_cpu_ids, 16u);
	EXPECT_EQ(smp_call_function_single(2, record, &t, 1), 0);
	EXPECT_EQ(log.get(), (std::vector<std::string>{"a@2"}));
	EXPECT_EQ(smp_call_function_single(1, record, &t, 1), 0);
	EXPECT_EQ(log.get().back(), "a@1");
	EXPECT_EQ(smp_call_function_single(16, record, &t, 1), -ENXIO);
	set_cpu_online(7, false);
	EXPECT_EQ(smp_call_function_single(7, record, &t, 1), -ENXIO);
	set_cpu_online(7, true);
	EXPECT_EQ(log.get().size(), 2u);
	EXPECT_EQ(preempt_count(), 0);
}

// Synchronous calls run before asynchronous ones queued earlier, and a
// non-empty queue gets no second IPI.
TEST_F(SmpCalls, SynchronousCallsRunFirst)
{
	lt::cpu_server s3(3, false);
	lt::set_cpu(1);
	call_log log;
	tagged ta = {&log, "async"}, ts = {&log, "sync"};
	call_single_data_t csd = CSD_INIT(record, &ta);
	unsigned long ipis = lt::ipis();

	EXPECT_EQ(smp_call_function_single_async(3, &csd), 0);
	EXPECT_EQ(smp_call_function_single_async(3, &csd), -EBUSY);
	std::thread sync_caller([&] {
		lt::set_cpu(4);
		EXPECT_EQ(smp_call_function_single(3, record, &ts, 1), 0);
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(lt::ipis(), ipis + 1);
	s3.serving = true;
	sync_caller.join();
	ASSERT_TRUE(lt::wait_until([&] { return log.get().size() == 2; }));
	EXPECT_EQ(log.get(), (std::vector<std::string>{"sync@3", "async@3"}));
	EXPECT_TRUE(lt::wait_until([&] { return csd.node.u_flags == 0; }));
}

// A second non-waiting call from one CPU reuses its CSD and waits until
// the target has started the first.
TEST_F(SmpCalls, BackToBackNonWaitingCallsShareTheCsd)
{
	lt::cpu_server s5(5, false);
	call_log log;
	tagged t1 = {&log, "first"}, t2 = {&log, "second"};
	std::atomic<bool> second_queued{false};
	std::thread caller([&] {
		lt::set_cpu(1);
		EXPECT_EQ(smp_call_function_single(5, record, &t1, 0), 0);
		EXPECT_EQ(smp_call_function_single(5, record, &t2, 0), 0);
		second_queued = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(second_queued.load());
	s5.serving = true;
	caller.join();
	ASSERT_TRUE(lt::wait_until([&] { return log.get().size() == 2; }));
	EXPECT_EQ(log.get(), (std::vector<std::string>{"first@5", "second@5"}));
}

TEST_F(SmpCalls, ManyAndConditionalCalls)
{
	lt::cpu_server s2(2), s3(3);
	lt::set_cpu(1);
	call_log log;
	tagged t = {&log, "m"};
	struct cpumask mask = {};
	for (unsigned int cpu : {1u, 2u, 3u})
		cpumask_set_cpu(cpu, &mask);

	preempt_disable();
	smp_call_function_many(&mask, record, &t, true);
	preempt_enable();
	auto got = log.get();
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"m@2", "m@3"}));

	log.entries.clear();
	on_each_cpu_cond_mask([](int cpu, void *) { return cpu != 2; }, record, &t, true, &mask);
	got = log.get();
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"m@1", "m@3"}));

	log.entries.clear();
	on_each_cpu_cond_mask([](int, void *) { return false; }, record, &t, true, &mask);
	EXPECT_TRUE(log.get().empty());
}

// Calls queued to a CPU that then goes offline run in its dying callback,
// without the offline warning; an IPI handled offline warns.
TEST_F(SmpCalls, DyingCpuRunsWhatWasQueued)
{
	lt::cpu_server s6(6, false);
	call_log log;
	tagged t = {&log, "late"};
	call_single_data_t csd = CSD_INIT(record, &t);

	lt::set_cpu(1);
	ASSERT_EQ(smp_call_function_single_async(6, &csd), 0);
	set_cpu_online(6, false);
	lt::log_clear();
	std::thread dying([&] {
		lt::set_cpu(6);
		local_irq_disable();
		smpcfd_dying_cpu(6);
		local_irq_enable();
	});
	dying.join();
	EXPECT_EQ(log.get(), (std::vector<std::string>{"late@6"}));
	EXPECT_EQ(lt::log().find("offline"), std::string::npos);

	ASSERT_EQ(smp_call_function_single_async(6, &csd), -ENXIO);
	set_cpu_online(6, true);
	ASSERT_EQ(smp_call_function_single_async(6, &csd), 0);
	set_cpu_online(6, false);
	s6.serving = true;
	ASSERT_TRUE(lt::wait_until([&] { return log.get().size() == 2; }));
	EXPECT_NE(lt::log().find("IPI on offline CPU 6"), std::string::npos);
	set_cpu_online(6, true);
}

// Remote IRQ work travels on the call queue and runs once however often
// it was queued while pending.
TEST_F(SmpCalls, RemoteIrqWorkRunsOnce)
{
	static std::atomic<int> runs;
	static std::atomic<int> ran_on;
	struct irq_work w = IRQ_WORK_INIT([](struct irq_work *) {
		runs++;
		ran_on = (int)smp_processor_id();
	});
	lt::cpu_server s2(2, false);
	lt::set_cpu(1);
	runs = 0;
	EXPECT_TRUE(irq_work_queue_on(&w, 2));
	EXPECT_FALSE(irq_work_queue_on(&w, 2));
	EXPECT_FALSE(irq_work_queue(&w));
	s2.serving = true;
	ASSERT_TRUE(lt::wait_until([&] { return !irq_work_is_busy(&w); }));
	EXPECT_EQ(runs.load(), 1);
	EXPECT_EQ(ran_on.load(), 2);
	irq_work_sync(&w);
}
