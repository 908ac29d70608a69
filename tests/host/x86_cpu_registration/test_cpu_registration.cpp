// Logical CPU numbering from firmware APIC IDs: the boot CPU's reserved
// slot, the count limits, version fix-ups and the disabled APIC ID.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host_support.h"
#include "kernel_names.h"
#include <arch/apic.h>
#include <arch/mpspec.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>

extern "C" {
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_present_mask;
u32 boot_cpu_physical_apicid;
u8 boot_cpu_apic_version = 0x14;
static u32 running_apic_id;

u32 read_apic_id(void)
{
	return running_apic_id;
}
}

namespace {

// Each case runs in a child so that the numbering starts fresh.
void isolated(const std::function<void()> &fn)
{
	fflush(stdout);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		const ::testing::TestResult *r =
			::testing::UnitTest::GetInstance()->current_test_info()->result();
		int first = r->total_part_count();
		fn();
		fflush(stdout);
		bool failed = false;
		for (int i = first; i < r->total_part_count(); i++)
			failed |= r->GetTestPartResult(i).failed();
		_exit(failed ? 1 : 0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "isolated case failed";
}

bool log_has(const char *s)
{
	return host::printk_log().find(s) != std::string::npos;
}

struct Step {
	int apicid;
	int version;
	int result;
};

void run(unsigned int cpus, u32 boot_id, std::initializer_list<Step> steps)
{
	nr_cpu_ids = cpus;
	boot_cpu_physical_apicid = boot_id;
	running_apic_id = boot_id;
	host::printk_clear();
	int i = 0;
	for (const Step &s : steps) {
		EXPECT_EQ(generic_processor_info(s.apicid, s.version), s.result) << "step " << i;
		i++;
	}
}

TEST(CpuRegistration, BootCpuKeepsItsSlot)
{
	isolated([] {
		// Four CPUs allowed, the boot CPU (APIC ID 8) listed last.
		run(4, 8, { { 1, 0x14, 1 }, { 2, 0x14, 2 }, { 3, 0x14, 3 }, { 4, 0x14, -ENODEV },
			    { 8, 0x14, 0 }, { 5, 0x14, -EINVAL } });
		EXPECT_TRUE(log_has("APIC: NR_CPUS/possible_cpus limit of 4 almost reached. Keeping one slot for boot cpu.  Processor 3/0x4 ignored."));
		EXPECT_TRUE(log_has("APIC: NR_CPUS/possible_cpus limit of 4 reached. Processor 5/0x5 ignored."));
		EXPECT_EQ(num_processors, 4u);
		EXPECT_EQ(disabled_cpus, 2u);
		EXPECT_EQ(max_physical_apicid, 8u);
		EXPECT_TRUE(cpumask_test_cpu(0, &__cpu_present_mask));
		EXPECT_TRUE(cpumask_test_cpu(3, &__cpu_possible_mask));
		EXPECT_TRUE(arch_match_cpu_phys_id(0, 8));
		EXPECT_TRUE(arch_match_cpu_phys_id(2, 2));
	});
}

TEST(CpuRegistration, NumbersAreKeptAndVersionsFixed)
{
	isolated([] {
		run(8, 0, { { 0, 0x14, 0 }, { 6, 0, 1 }, { 7, 0x11, 2 }, { 6, 0x14, 1 } });
		EXPECT_TRUE(log_has("BIOS bug: APIC version is 0 for CPU 1/0x6, fixing up to 0x10"));
		EXPECT_TRUE(log_has("BIOS bug: APIC version mismatch, boot CPU: 14, CPU 2: version 11"));
		// The same ID twice keeps its number and counts twice.
		EXPECT_EQ(num_processors, 4u);
	});
}

TEST(CpuRegistration, DisabledApicId)
{
	isolated([] {
		disabled_cpu_apicid = 3;
		run(8, 0, { { 0, 0x14, 0 }, { 3, 0x14, -ENODEV }, { 4, 0x14, 1 } });
		EXPECT_TRUE(log_has("APIC: Disabling requested cpu. Processor 1/0x3 ignored."));
		EXPECT_EQ(disabled_cpus, 1u);
	});
	isolated([] {
		// The running CPU is never disabled.
		disabled_cpu_apicid = 0;
		run(8, 0, { { 0, 0x14, 0 } });
	});
}

} // namespace
