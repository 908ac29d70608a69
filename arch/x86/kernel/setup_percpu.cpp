// Per-CPU area set-up: the first per-CPU chunk holds one unit per possible
// processor; each processor's offset becomes real, the early per-processor
// tables are copied into per-CPU variables and retired, and the boot
// processor's GS base moves to its final unit.
//
// Context: boot processor, once, before other processors start and before
// the page allocator (boot memory only).
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/nodemask.h>
#include <orvek/panic.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>

#include <arch/msr.h>
#include <arch/processor.h>
#include <arch/setup.h>

#define BAD_APICID 0xffffu
#define LOCAL_DISTANCE 10
#define REMOTE_DISTANCE 20

unsigned long __per_cpu_offset[NR_CPUS];

// Early per-processor tables, filled by processor registration and the
// ACPI and NUMA code; until those exist they describe the boot processor
// only.
template <typename T, T V>
struct early_map {
	T v[NR_CPUS];
	constexpr early_map() : v() {
		for (T &x : v)
			x = V;
	}
};
static constinit early_map<u16, BAD_APICID> x86_cpu_to_apicid_early_map;
static constinit early_map<u16, BAD_APICID> x86_bios_cpu_apicid_early_map;
static constinit early_map<u32, UINT_MAX> x86_cpu_to_acpiid_early_map;
static constinit early_map<int, 0> x86_cpu_to_node_map_early_map;

u16 *x86_cpu_to_apicid_early_ptr = x86_cpu_to_apicid_early_map.v;
u16 *x86_bios_cpu_apicid_early_ptr = x86_bios_cpu_apicid_early_map.v;
u32 *x86_cpu_to_acpiid_early_ptr = x86_cpu_to_acpiid_early_map.v;
int *x86_cpu_to_node_map_early_ptr = x86_cpu_to_node_map_early_map.v;

DEFINE_PER_CPU(u16, x86_cpu_to_apicid) = BAD_APICID;
DEFINE_PER_CPU(u16, x86_bios_cpu_apicid) = BAD_APICID;
DEFINE_PER_CPU(u32, x86_cpu_to_acpiid) = UINT_MAX;
DEFINE_PER_CPU(int, x86_cpu_to_node_map) = NUMA_NO_NODE;
DEFINE_PER_CPU(int, numa_node);

int early_cpu_to_node(int cpu)
{
	if (x86_cpu_to_node_map_early_ptr)
		return x86_cpu_to_node_map_early_ptr[cpu];
	return per_cpu(x86_cpu_to_node_map, cpu);
}

static int pcpu_cpu_distance(unsigned int from, unsigned int to)
{
	return early_cpu_to_node((int)from) == early_cpu_to_node((int)to) ? LOCAL_DISTANCE : REMOTE_DISTANCE;
}

static int pcpu_cpu_to_node(int cpu)
{
	return early_cpu_to_node(cpu);
}

// Moves GS to the processor's own per-CPU area. The per-CPU GDT comes with
// processor support; until then the boot GDT stays loaded (temporary).
void switch_to_new_gdt(int cpu)
{
	unsigned long base = (unsigned long)per_cpu_ptr(&fixed_percpu_data, cpu);

	asm volatile("wrmsr" : : "c"(MSR_GS_BASE), "a"((u32)base), "d"((u32)(base >> 32)) : "memory");
}

void setup_per_cpu_areas(void)
{
	unsigned int cpu;
	int rc = -EINVAL;

	pr_info("setup_percpu: NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%u nr_node_ids:%u\n", NR_CPUS, nr_cpumask_bits,
		nr_cpu_ids, nr_node_ids);

	if (pcpu_chosen_fc != PCPU_FC_PAGE) {
		rc = pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, 2UL << 20, pcpu_cpu_distance,
					    pcpu_cpu_to_node);
		if (rc < 0)
			pr_warn("setup_percpu: %s allocator failed (%d), falling back to page size\n",
				pcpu_fc_names[pcpu_chosen_fc], rc);
	}
	if (rc < 0)
		rc = pcpu_page_first_chunk(PERCPU_MODULE_RESERVE, pcpu_cpu_to_node);
	if (rc < 0)
		panic("cannot initialize percpu area (err=%d)", rc);

	unsigned long delta = (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
	for_each_possible_cpu(cpu) {
		unsigned long offset = delta + pcpu_unit_offsets[cpu];

		__per_cpu_offset[cpu] = offset;
		per_cpu(fixed_percpu_data, cpu).this_cpu_off = offset;
		per_cpu(fixed_percpu_data, cpu).cpu_number = cpu;
		per_cpu(x86_cpu_to_apicid, cpu) = x86_cpu_to_apicid_early_map.v[cpu];
		per_cpu(x86_bios_cpu_apicid, cpu) = x86_bios_cpu_apicid_early_map.v[cpu];
		per_cpu(x86_cpu_to_acpiid, cpu) = x86_cpu_to_acpiid_early_map.v[cpu];
		per_cpu(x86_cpu_to_node_map, cpu) = x86_cpu_to_node_map_early_map.v[cpu];
		per_cpu(numa_node, cpu) = early_cpu_to_node((int)cpu);

		// The boot processor runs on its final unit from here on; the
		// canary at %gs:40 was copied with the static data.
		if (!cpu)
			switch_to_new_gdt((int)cpu);
	}

	x86_cpu_to_apicid_early_ptr = nullptr;
	x86_bios_cpu_apicid_early_ptr = nullptr;
	x86_cpu_to_acpiid_early_ptr = nullptr;
	x86_cpu_to_node_map_early_ptr = nullptr;

	// Node-to-CPU masks and the per-processor local masks come with the
	// NUMA and processor-support code.
}
