// Test-only: the host's processors 0 to nr_cpu_ids - 1 are possible, present
// and online from the start, as the boot code would leave them.
#include <orvek/cpumask.h>
#include <orvek/smp.h>

namespace {
__attribute__((constructor)) void mark_cpus_online()
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_present(cpu, true);
		set_cpu_online(cpu, true);
	}
}
} // namespace
