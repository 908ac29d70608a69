// Turning the APIC IDs that firmware reports into logical CPU numbers.
// Number 0 always goes to the boot CPU, and a mapping once made is kept
// for the life of the system, so a processor added again gets its old
// number back. Callers serialise: the boot CPU parses the tables alone,
// and processor hot-add must not run two registrations at once.
#include <arch/apic.h>
#include <arch/mpspec.h>
#include <orvek/bitops.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>

struct cpuid_map {
	int apicid[NR_CPUS];
	constexpr cpuid_map() : apicid()
	{
		for (int &x : apicid)
			x = -1;
	}
	int &operator[](int cpu) { return apicid[cpu]; }
};

// Entry n is the APIC ID of logical CPU n; -1 while unassigned.
static constinit cpuid_map cpuid_to_apicid;
static int nr_logical_cpuids = 1;

unsigned int num_processors;
unsigned int disabled_cpus;
u32 max_physical_apicid;
unsigned long phys_cpu_present_map[BITS_TO_LONGS(MAX_LOCAL_APIC)];
// The APIC ID that must not be brought up; 0xFFFF for none.
u32 disabled_cpu_apicid = 0xffff;

static int __init apic_set_disabled_cpu_apicid(char *arg)
{
	unsigned int v;

	if (!arg || kstrtouint(arg, 0, &v))
		return -EINVAL;
	disabled_cpu_apicid = v;
	return 0;
}
early_param("disable_cpu_apicid", apic_set_disabled_cpu_apicid);

static int allocate_logical_cpuid(int apicid)
{
	for (int i = 0; i < nr_logical_cpuids; i++)
		if (cpuid_to_apicid[i] == apicid)
			return i;

	if (nr_logical_cpuids >= (int)nr_cpu_ids) {
		WARN_ONCE(1, "APIC: NR_CPUS/possible_cpus limit of %u reached. "
			     "Processor %d/0x%x and the rest are ignored.\n",
			  nr_cpu_ids, nr_logical_cpuids, apicid);
		return -EINVAL;
	}
	cpuid_to_apicid[nr_logical_cpuids] = apicid;
	return nr_logical_cpuids++;
}

int generic_processor_info(int apicid, int version)
{
	unsigned int max = nr_cpu_ids;
	bool boot_cpu_detected = boot_cpu_physical_apicid < MAX_LOCAL_APIC &&
				 test_bit(boot_cpu_physical_apicid, phys_cpu_present_map);

	// The CPU doing the parsing is never the one disabled.
	if (disabled_cpu_apicid != 0xffff && disabled_cpu_apicid != read_apic_id() &&
	    disabled_cpu_apicid == (u32)apicid) {
		int thiscpu = (int)(num_processors + disabled_cpus);
		pr_warn("APIC: Disabling requested cpu. Processor %d/0x%x ignored.\n", thiscpu, apicid);
		disabled_cpus++;
		return -ENODEV;
	}

	if (!boot_cpu_detected && num_processors >= max - 1 && (u32)apicid != boot_cpu_physical_apicid) {
		int thiscpu = (int)(max + disabled_cpus - 1);
		pr_warn("APIC: NR_CPUS/possible_cpus limit of %i almost reached. Keeping one slot for boot cpu.  Processor %d/0x%x ignored.\n",
			max, thiscpu, apicid);
		disabled_cpus++;
		return -ENODEV;
	}

	if (num_processors >= max) {
		int thiscpu = (int)(max + disabled_cpus);
		pr_warn("APIC: NR_CPUS/possible_cpus limit of %i reached. Processor %d/0x%x ignored.\n",
			max, thiscpu, apicid);
		disabled_cpus++;
		return -EINVAL;
	}

	int cpu;
	if ((u32)apicid == boot_cpu_physical_apicid) {
		cpu = 0;
		cpuid_to_apicid[0] = apicid;
	} else {
		cpu = allocate_logical_cpuid(apicid);
		if (cpu < 0) {
			disabled_cpus++;
			return -EINVAL;
		}
	}

	if (version == 0) {
		pr_warn("BIOS bug: APIC version is 0 for CPU %d/0x%x, fixing up to 0x10\n", cpu, apicid);
		version = 0x10;
	}
	if (version != boot_cpu_apic_version)
		pr_warn("BIOS bug: APIC version mismatch, boot CPU: %x, CPU %d: version %x\n",
			boot_cpu_apic_version, cpu, version);

	if ((u32)apicid > max_physical_apicid)
		max_physical_apicid = (u32)apicid;

	// The per-CPU copies of the APIC ID come with the per-CPU areas;
	// until then cpuid_to_apicid is the record.
	set_cpu_possible((unsigned int)cpu, true);
	__set_bit((unsigned int)apicid, phys_cpu_present_map);
	set_cpu_present((unsigned int)cpu, true);
	num_processors++;
	return cpu;
}

u32 cpuid_to_physical_apicid(unsigned int cpu)
{
	if (cpu >= NR_CPUS || cpuid_to_apicid[(int)cpu] < 0)
		return BAD_APICID;
	return (u32)cpuid_to_apicid[(int)cpu];
}

bool arch_match_cpu_phys_id(int cpu, u64 phys_id)
{
	return phys_id == (u64)(s64)cpuid_to_apicid[cpu];
}
