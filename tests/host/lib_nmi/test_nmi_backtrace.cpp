// NMI backtrace requests: who prints, who is asked, and how long the
// requester waits, with CPUs played by threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"

#include <arch/ptrace.h>
#include <orvek/cpumask.h>
#include <orvek/nmi.h>
#include <orvek/printk.h>
#include <orvek/smp.h>

namespace {
std::atomic<int> delays, raises, flushes;
unsigned long idle_ip = 0x1000;
std::vector<unsigned> answering; // CPUs whose "NMI handler" runs when raised
} // namespace

extern "C" {
int __printk_cpu_sync_try_get(void)
{
	return 1;
}
void __printk_cpu_sync_wait(void)
{
}
void __printk_cpu_sync_put(void)
{
}
void printk_trigger_flush(void)
{
	flushes++;
}
void touch_softlockup_watchdog(void)
{
}
void mdelay(unsigned long)
{
	delays++;
}
bool cpu_in_idle(unsigned long pc)
{
	return pc == idle_ip;
}
void dump_stack(void)
{
	printk("STACK\n");
}
void show_regs(struct pt_regs *)
{
	printk("REGS\n");
}
}

static void raise_nmis(struct cpumask *mask)
{
	raises++;
	std::vector<std::thread> cpus;
	for (unsigned cpu : answering)
		if (cpumask_test_cpu(cpu, mask))
			cpus.emplace_back([cpu] {
				host::set_cpu(cpu);
				struct pt_regs regs = {};
				regs.ip = cpu == 3 ? idle_ip : 0x2000;
				nmi_cpu_backtrace(&regs);
			});
	for (auto &t : cpus)
		t.join();
}

struct NmiBacktrace : ::testing::Test {
	struct cpumask mask;
	void SetUp() override
	{
		host::set_cpu(0);
		host::printk_clear();
		delays = raises = flushes = 0;
		answering = {1, 2, 3};
		cpumask_clear(&mask);
		backtrace_idle = false;
	}
};

TEST_F(NmiBacktrace, OwnCpuOnlyPrintsDirectly)
{
	cpumask_set_cpu(0, &mask);
	nmi_trigger_cpumask_backtrace(&mask, 0, raise_nmis);
	EXPECT_EQ(raises, 0);
	std::string log = host::printk_log();
	EXPECT_EQ(log, "NMI backtrace for cpu 0\nSTACK\n");
	EXPECT_EQ(flushes, 1);
}

TEST_F(NmiBacktrace, RemoteCpusAnswerAndIdleOnesAreSkipped)
{
	for (unsigned cpu : {0u, 1u, 2u, 3u})
		cpumask_set_cpu(cpu, &mask);
	nmi_trigger_cpumask_backtrace(&mask, 1, raise_nmis);
	EXPECT_EQ(raises, 1);
	std::string log = host::printk_log();
	EXPECT_NE(log.find("Sending NMI from CPU 0 to CPUs 1-3:\n"), std::string::npos) << log;
	EXPECT_NE(log.find("NMI backtrace for cpu 1\nREGS\n"), std::string::npos) << log;
	EXPECT_NE(log.find("NMI backtrace for cpu 3 skipped: idling at 0x1000\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("for cpu 0"), std::string::npos) << log;

	host::printk_clear();
	backtrace_idle = true;
	nmi_trigger_cpumask_backtrace(&mask, 1, raise_nmis);
	EXPECT_NE(host::printk_log().find("NMI backtrace for cpu 3\nREGS\n"), std::string::npos);
}

TEST_F(NmiBacktrace, SilentCpuIsWaitedForAboutTenSeconds)
{
	answering = {1};
	cpumask_set_cpu(1, &mask);
	cpumask_set_cpu(5, &mask);
	nmi_trigger_cpumask_backtrace(&mask, 0, raise_nmis);
	EXPECT_EQ(delays, 10000);
	// The next request is not refused: the first one has ended.
	cpumask_clear(&mask);
	cpumask_set_cpu(0, &mask);
	host::printk_clear();
	nmi_trigger_cpumask_backtrace(&mask, 0, raise_nmis);
	EXPECT_NE(host::printk_log().find("NMI backtrace for cpu 0"), std::string::npos);
}

TEST_F(NmiBacktrace, CpuNotAskedDoesNotAnswer)
{
	host::set_cpu(4);
	struct pt_regs regs = {};
	EXPECT_FALSE(nmi_cpu_backtrace(&regs));
	EXPECT_EQ(host::printk_log(), "");
}
