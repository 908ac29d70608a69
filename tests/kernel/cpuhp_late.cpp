// CPUs that "maxcpus=" left offline at boot come online later. Run by the
// boot test cpuhp_late_online, which boots with maxcpus=1.
#include <orvek/cpu.h>
#include <orvek/cpumask.h>
#include <orvek/ktest.h>
#include <orvek/smp.h>

KTEST(cpuhp_late, cpus_left_offline_at_boot_come_online)
{
	unsigned int cpu, brought = 0;

	for_each_present_cpu(cpu) {
		if (cpu_online(cpu))
			continue;
		KT_EXPECT_EQ(add_cpu(cpu), 0);
		KT_EXPECT(cpu_online(cpu));
		brought++;
	}
	KT_EXPECT(brought > 0);
	KT_EXPECT_EQ(num_online_cpus(), num_present_cpus());
}
