// Topology maps: which CPUs share a core (SMT siblings), a package, a die
// and the last-level cache, kept per CPU as masks; and the numbering of
// packages and dies in the order they are first seen.
//
// Locking: a CPU's maps are built on that CPU during its bring-up and
// taken apart on it before it leaves the online mask, while the hotplug
// lock serialises bring-ups and removals; mask bits change by atomic bit
// operations.
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/smp.h>
#include <arch/topology.h>
#include <orvek/cpumask.h>
#include <orvek/gfp.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/topology.h>

DEFINE_PER_CPU(struct cpuinfo_x86, cpu_info);
DEFINE_PER_CPU(cpumask_var_t, cpu_sibling_map);
DEFINE_PER_CPU(cpumask_var_t, cpu_core_map);
DEFINE_PER_CPU(cpumask_var_t, cpu_die_map);
DEFINE_PER_CPU(cpumask_var_t, cpu_llc_shared_map);
DEFINE_PER_CPU(cpumask_var_t, cpu_l2c_shared_map);

unsigned int __max_logical_packages = 1;
unsigned int __max_smt_threads = 1;
// Next logical package and die numbers; under the hotplug lock.
static unsigned int logical_packages;
static unsigned int logical_die;

static unsigned int count_order(unsigned int n)
{
	unsigned int order = 0;
	while ((1u << order) < n)
		order++;
	return order;
}

void detect_cpu_topology(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;
	unsigned int smt_shift = 0, core_shift = 0;

	cpuid(1, &eax, &ebx, &ecx, &edx);
	c->initial_apicid = (ebx >> 24) & 0xff;
	c->apicid = c->initial_apicid;

	// Leaf 0xB gives the bits of the x2APIC ID that number the threads of
	// a core (level 1) and the threads of a package (level 2).
	if (c->cpuid_level >= 0xb) {
		cpuid_count(0xb, 0, &eax, &ebx, &ecx, &edx);
		if (ebx & 0xffff) {
			c->apicid = edx;
			smt_shift = eax & 0x1f;
			core_shift = smt_shift;
			for (u32 sub = 1; sub < 8; sub++) {
				cpuid_count(0xb, sub, &eax, &ebx, &ecx, &edx);
				if (!(ebx & 0xffff) || ((ecx >> 8) & 0xff) == 0)
					break;
				core_shift = eax & 0x1f;
			}
		}
	}
	if (!core_shift && (c->x86_capability[0] & (1u << 28))) {
		// Hyper-threading flag: leaf 1 counts the logical processors
		// of the package.
		cpuid(1, &eax, &ebx, &ecx, &edx);
		core_shift = count_order((ebx >> 16) & 0xff);
	}
	c->smp_num_siblings = (u16)(1u << smt_shift);
	c->x86_max_cores = (u16)(1u << (core_shift - smt_shift));
	c->phys_proc_id = (u16)(c->apicid >> core_shift);
	c->cpu_die_id = c->phys_proc_id;
	c->cpu_core_id = (u16)((c->apicid >> smt_shift) & ((1u << (core_shift - smt_shift)) - 1));
	c->cpu_llc_id = c->phys_proc_id;
}

int topology_phys_to_logical_pkg(unsigned int phys_pkg)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);
		if (c->initialized && c->phys_proc_id == phys_pkg)
			return c->logical_proc_id;
	}
	return -1;
}

static int topology_phys_to_logical_die(unsigned int die_id, unsigned int cur_cpu)
{
	unsigned int cpu, proc_id = per_cpu(cpu_info, cur_cpu).phys_proc_id;
	for_each_possible_cpu(cpu) {
		struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);
		if (c->initialized && c->cpu_die_id == die_id && c->phys_proc_id == proc_id)
			return c->logical_die_id;
	}
	return -1;
}

static void topology_update_package_map(unsigned int pkg, unsigned int cpu)
{
	int n = topology_phys_to_logical_pkg(pkg);
	if (n < 0) {
		n = (int)logical_packages++;
		if ((unsigned int)n != pkg)
			pr_info("smpboot: CPU %u Converting physical %u to logical package %u\n", cpu, pkg, n);
	}
	per_cpu(cpu_info, cpu).logical_proc_id = (u16)n;
}

static void topology_update_die_map(unsigned int die, unsigned int cpu)
{
	int n = topology_phys_to_logical_die(die, cpu);
	if (n < 0) {
		n = (int)logical_die++;
		if ((unsigned int)n != die)
			pr_info("smpboot: CPU %u Converting physical %u to logical die %u\n", cpu, die, n);
	}
	per_cpu(cpu_info, cpu).logical_die_id = (u16)n;
}

void smp_store_boot_cpu_info(void)
{
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, 0);

	*c = boot_cpu_data;
	detect_cpu_topology(c);
	c->cpu_index = 0;
	c->loops_per_jiffy = loops_per_jiffy;
	topology_update_package_map(c->phys_proc_id, 0);
	topology_update_die_map(c->cpu_die_id, 0);
	c->initialized = 1;
}

void x86_topology_alloc_masks(void)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		if (!zalloc_cpumask_var(&per_cpu(cpu_sibling_map, cpu), GFP_KERNEL) ||
		    !zalloc_cpumask_var(&per_cpu(cpu_core_map, cpu), GFP_KERNEL) ||
		    !zalloc_cpumask_var(&per_cpu(cpu_die_map, cpu), GFP_KERNEL) ||
		    !zalloc_cpumask_var(&per_cpu(cpu_llc_shared_map, cpu), GFP_KERNEL) ||
		    !zalloc_cpumask_var(&per_cpu(cpu_l2c_shared_map, cpu), GFP_KERNEL))
			panic("smpboot: cannot allocate the topology masks");
	}
}

// CPUs whose maps are built; under the hotplug lock.
static struct cpumask cpu_sibling_setup_mask_storage;

#define link_cpus(mapname, c1, c2)                                         \
	do {                                                               \
		cpumask_set_cpu((c1), per_cpu(mapname, (c2)));             \
		cpumask_set_cpu((c2), per_cpu(mapname, (c1)));             \
	} while (0)

static bool match_smt(const struct cpuinfo_x86 *c, const struct cpuinfo_x86 *o)
{
	return c->phys_proc_id == o->phys_proc_id && c->cpu_die_id == o->cpu_die_id &&
	       c->cpu_core_id == o->cpu_core_id;
}

void set_cpu_sibling_map(int cpu)
{
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);
	unsigned int i;

	cpumask_set_cpu((unsigned int)cpu, &cpu_sibling_setup_mask_storage);
	link_cpus(cpu_sibling_map, cpu, cpu);
	link_cpus(cpu_core_map, cpu, cpu);
	link_cpus(cpu_die_map, cpu, cpu);
	link_cpus(cpu_llc_shared_map, cpu, cpu);
	link_cpus(cpu_l2c_shared_map, cpu, cpu);

	for_each_cpu(i, &cpu_sibling_setup_mask_storage) {
		struct cpuinfo_x86 *o = &per_cpu(cpu_info, i);
		if ((int)i == cpu)
			continue;
		if (match_smt(c, o)) {
			link_cpus(cpu_sibling_map, cpu, (int)i);
			link_cpus(cpu_l2c_shared_map, cpu, (int)i);
		}
		if (c->cpu_llc_id == o->cpu_llc_id)
			link_cpus(cpu_llc_shared_map, cpu, (int)i);
	}

	c->booted_cores = 0;
	for_each_cpu(i, &cpu_sibling_setup_mask_storage) {
		struct cpuinfo_x86 *o = &per_cpu(cpu_info, i);
		if (o->phys_proc_id != c->phys_proc_id)
			continue;
		link_cpus(cpu_core_map, cpu, (int)i);
		if (o->cpu_die_id == c->cpu_die_id)
			link_cpus(cpu_die_map, cpu, (int)i);
		// The first thread of a core counts the core in its package.
		if (cpumask_weight(per_cpu(cpu_sibling_map, cpu)) == 1) {
			if (cpumask_first(per_cpu(cpu_sibling_map, i)) == i)
				c->booted_cores++;
			if ((int)i != cpu)
				o->booted_cores++;
		} else if ((int)i != cpu && !c->booted_cores) {
			c->booted_cores = o->booted_cores;
		}
	}
	unsigned int threads = cpumask_weight(per_cpu(cpu_sibling_map, cpu));
	if (threads > __max_smt_threads)
		__max_smt_threads = threads;
}

void remove_siblinginfo(int cpu)
{
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);
	unsigned int sibling;

	for_each_cpu(sibling, per_cpu(cpu_core_map, cpu)) {
		cpumask_clear_cpu((unsigned int)cpu, per_cpu(cpu_core_map, sibling));
		// The last thread of a core takes the core away from its package.
		if (cpumask_weight(per_cpu(cpu_sibling_map, cpu)) == 1)
			per_cpu(cpu_info, sibling).booted_cores--;
	}
	for_each_cpu(sibling, per_cpu(cpu_die_map, cpu))
		cpumask_clear_cpu((unsigned int)cpu, per_cpu(cpu_die_map, sibling));
	for_each_cpu(sibling, per_cpu(cpu_sibling_map, cpu)) {
		cpumask_clear_cpu((unsigned int)cpu, per_cpu(cpu_sibling_map, sibling));
		cpumask_clear_cpu((unsigned int)cpu, per_cpu(cpu_l2c_shared_map, sibling));
	}
	for_each_cpu(sibling, per_cpu(cpu_llc_shared_map, cpu))
		cpumask_clear_cpu((unsigned int)cpu, per_cpu(cpu_llc_shared_map, sibling));
	cpumask_clear(per_cpu(cpu_llc_shared_map, cpu));
	cpumask_clear(per_cpu(cpu_l2c_shared_map, cpu));
	cpumask_clear(per_cpu(cpu_sibling_map, cpu));
	cpumask_clear(per_cpu(cpu_core_map, cpu));
	cpumask_clear(per_cpu(cpu_die_map, cpu));
	c->booted_cores = 0;
	cpumask_clear_cpu((unsigned int)cpu, &cpu_sibling_setup_mask_storage);

	__max_smt_threads = 1;
	unsigned int i;
	for_each_online_cpu(i) {
		if ((int)i == cpu)
			continue;
		unsigned int threads = cpumask_weight(per_cpu(cpu_sibling_map, i));
		if (threads > __max_smt_threads)
			__max_smt_threads = threads;
	}
}

void calculate_max_logical_packages(void)
{
	unsigned int ncpus = per_cpu(cpu_info, 0).booted_cores * __max_smt_threads;
	if (!ncpus)
		ncpus = 1;
	__max_logical_packages = DIV_ROUND_UP(total_cpus, ncpus);
	pr_info("smpboot: Max logical packages: %u\n", __max_logical_packages);
}

static const struct cpumask *mask_or_self(cpumask_var_t m, unsigned int cpu)
{
	return m ? m : cpumask_of(cpu);
}

const struct cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return mask_or_self(per_cpu(cpu_sibling_map, cpu), cpu);
}

const struct cpumask *topology_core_cpumask(unsigned int cpu)
{
	return mask_or_self(per_cpu(cpu_core_map, cpu), cpu);
}

const struct cpumask *cpu_llc_shared_mask(unsigned int cpu)
{
	return mask_or_self(per_cpu(cpu_llc_shared_map, cpu), cpu);
}

bool topology_is_primary_thread(unsigned int cpu)
{
	const struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);
	return !c->smp_num_siblings || !(c->apicid & (c->smp_num_siblings - 1u));
}

bool topology_smt_supported(void)
{
	return per_cpu(cpu_info, 0).smp_num_siblings > 1;
}
