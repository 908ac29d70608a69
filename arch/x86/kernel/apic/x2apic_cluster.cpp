// The cluster x2APIC driver: logical destinations of up to 16 CPUs per
// cluster, so that a mask send costs one ICR write per cluster touched.
//
// The spare cluster mask is refilled only in the prepare step of a CPU
// coming up (on the controlling CPU) and consumed only by that CPU's
// init_x2apic_ldr, so the two never overlap for one CPU. Cluster mask
// bits change with atomic bit operations; a mask is never freed.
#include <arch/apic.h>
#include <arch/processor.h>
#include <orvek/bitops.h>
#include <orvek/cpuhotplug.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/irqflags.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/topology.h>

struct cluster_mask {
	u32 clusterid;
	int node;
	struct cpumask mask;
};

// Indexed by CPU; max(16, nr_cpu_ids) entries, allocated at probe.
static u32 *x86_cpu_to_logical_apicid;
static DEFINE_PER_CPU(struct cluster_mask *, cluster_masks);
static DEFINE_PER_CPU(cpumask_var_t, ipi_mask);
static struct cluster_mask *cluster_hotplug_mask;

static int x2apic_acpi_madt_oem_check_cluster(char *, char *)
{
	return x2apic_enabled();
}

static void x2apic_send_IPI(int cpu, int vector)
{
	u32 dest = x86_cpu_to_logical_apicid[cpu];

	asm volatile("mfence; lfence" ::: "memory");
	__x2apic_send_IPI_dest(dest, vector, APIC_DEST_LOGICAL);
}

static void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest)
{
	unsigned int cpu, clustercpu;
	struct cpumask *tmpmsk;
	unsigned long flags;

	asm volatile("mfence; lfence" ::: "memory");
	local_irq_save(flags);
	tmpmsk = __this_cpu_read(ipi_mask);
	cpumask_copy(tmpmsk, mask);
	if (apic_dest != (int)APIC_DEST_ALLINC)
		__cpumask_clear_cpu(smp_processor_id(), tmpmsk);

	for_each_cpu(cpu, tmpmsk) {
		struct cluster_mask *cmsk = per_cpu(cluster_masks, cpu);
		u32 dest = 0;

		for_each_cpu_and(clustercpu, tmpmsk, &cmsk->mask)
			dest |= x86_cpu_to_logical_apicid[clustercpu];
		if (!dest)
			continue;
		__x2apic_send_IPI_dest(dest, vector, APIC_DEST_LOGICAL);
		cpumask_andnot(tmpmsk, tmpmsk, &cmsk->mask);
	}
	local_irq_restore(flags);
}

static void x2apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, (int)APIC_DEST_ALLINC);
}

static void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, (int)APIC_DEST_ALLBUT);
}

static u32 x2apic_calc_apicid(unsigned int cpu)
{
	return x86_cpu_to_logical_apicid[cpu];
}

static void init_x2apic_ldr(void)
{
	struct cluster_mask *cmsk = this_cpu_read(cluster_masks);
	u32 cluster, apicid = apic_read(APIC_LDR);
	unsigned int cpu;

	x86_cpu_to_logical_apicid[smp_processor_id()] = apicid;
	if (cmsk)
		goto update;
	cluster = apicid >> 16;
	for_each_online_cpu(cpu) {
		cmsk = per_cpu(cluster_masks, cpu);
		if (cmsk && cmsk->clusterid == cluster)
			goto update;
	}
	cmsk = cluster_hotplug_mask;
	cmsk->clusterid = cluster;
	cluster_hotplug_mask = nullptr;
update:
	this_cpu_write(cluster_masks, cmsk);
	cpumask_set_cpu(smp_processor_id(), &cmsk->mask);
}

static int alloc_clustermask(unsigned int cpu, int node)
{
	if (per_cpu(cluster_masks, cpu))
		return 0;
	if (cluster_hotplug_mask) {
		if (cluster_hotplug_mask->node == node)
			return 0;
		kfree(cluster_hotplug_mask);
	}
	cluster_hotplug_mask = (struct cluster_mask *)kzalloc(sizeof(*cluster_hotplug_mask), GFP_KERNEL);
	if (!cluster_hotplug_mask)
		return -ENOMEM;
	cluster_hotplug_mask->node = node;
	return 0;
}

static int x2apic_prepare_cpu(unsigned int cpu)
{
	if (alloc_clustermask(cpu, cpu_to_node((int)cpu)) < 0)
		return -ENOMEM;
	if (!zalloc_cpumask_var(&per_cpu(ipi_mask, cpu), GFP_KERNEL))
		return -ENOMEM;
	return 0;
}

static int x2apic_dead_cpu(unsigned int dead_cpu)
{
	struct cluster_mask *cmsk = per_cpu(cluster_masks, dead_cpu);

	if (cmsk)
		cpumask_clear_cpu(dead_cpu, &cmsk->mask);
	free_cpumask_var(per_cpu(ipi_mask, dead_cpu));
	return 0;
}

static int x2apic_cluster_probe(void)
{
	unsigned int n = nr_cpu_ids > 16 ? nr_cpu_ids : 16;

	if (!x2apic_mode)
		return 0;
	x86_cpu_to_logical_apicid = (u32 *)kzalloc(n * sizeof(u32), GFP_KERNEL);
	if (!x86_cpu_to_logical_apicid)
		return 0;
	if (cpuhp_setup_state(CPUHP_X2APIC_PREPARE, "x86/x2apic:prepare", x2apic_prepare_cpu, x2apic_dead_cpu) < 0) {
		pr_err("Failed to register X2APIC_PREPARE\n");
		kfree(x86_cpu_to_logical_apicid);
		x86_cpu_to_logical_apicid = nullptr;
		return 0;
	}
	init_x2apic_ldr();
	return 1;
}

struct apic apic_x2apic_cluster = {
	.eoi_write = native_apic_msr_eoi_write,
	.native_eoi_write = nullptr,
	.write = native_apic_msr_write,
	.read = native_apic_msr_read,
	.wait_icr_idle = native_x2apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_x2apic_wait_icr_idle,
	.send_IPI = x2apic_send_IPI,
	.send_IPI_mask = x2apic_send_IPI_mask,
	.send_IPI_mask_allbutself = x2apic_send_IPI_mask_allbutself,
	.send_IPI_allbutself = x2apic_send_IPI_allbutself,
	.send_IPI_all = x2apic_send_IPI_all,
	.send_IPI_self = x2apic_send_IPI_self,
	.disable_esr = 0,
	.delivery_mode = APIC_DELIVERY_MODE_FIXED,
	.dest_mode_logical = true,
	.calc_dest_apicid = x2apic_calc_apicid,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.probe = x2apic_cluster_probe,
	.acpi_madt_oem_check = x2apic_acpi_madt_oem_check_cluster,
	.apic_id_valid = x2apic_apic_id_valid,
	.apic_id_registered = x2apic_apic_id_registered,
	.check_apicid_used = nullptr,
	.init_apic_ldr = init_x2apic_ldr,
	.ioapic_phys_id_map = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = x2apic_phys_pkg_id,
	.get_apic_id = x2apic_get_apic_id,
	.set_apic_id = x2apic_set_apic_id,
	.name = "cluster x2apic",
};
