// The xAPIC drivers: flat logical mode for up to 8 CPUs, physical flat
// beyond that, and the no-op driver for machines without a local APIC.
#include <arch/apic.h>
#include <arch/x86_init.h>
#include <orvek/acpi.h>
#include <orvek/bitops.h>
#include <orvek/cpumask.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/string.h>
#include <orvek/irqflags.h>

#define ACPI_FADT_APIC_PHYSICAL (1u << 19)

static u32 flat_get_apic_id(unsigned long x)
{
	return (u32)(x >> 24);
}

static u32 set_apic_id(unsigned int id)
{
	return id << 24;
}

static int flat_phys_pkg_id(int initial_apic_id, int index_msb)
{
	return initial_apic_id >> index_msb;
}

static int flat_apic_id_registered(void)
{
	u32 id = flat_get_apic_id(native_apic_mem_read(APIC_ID));
	return test_bit(id, phys_cpu_present_map);
}

void flat_init_apic_ldr(void)
{
	unsigned int cpu = raw_smp_processor_id();
	u32 val = native_apic_mem_read(APIC_LDR) & ~APIC_LDR_MASK;

	native_apic_mem_write(APIC_DFR, APIC_DFR_FLAT);
	if (cpu < 8)
		val |= (1u << cpu) << 24;
	native_apic_mem_write(APIC_LDR, val);
}

static u32 apic_flat_calc_apicid(unsigned int cpu)
{
	return 1u << cpu;
}

u32 apic_default_calc_apicid(unsigned int cpu)
{
	return cpuid_to_physical_apicid(cpu);
}

static void _flat_send_IPI_mask(unsigned long mask, int vector)
{
	unsigned long flags;

	local_irq_save(flags);
	__default_send_IPI_dest_field((unsigned int)mask, vector, APIC_DEST_LOGICAL);
	local_irq_restore(flags);
}

static void flat_send_IPI_mask(const struct cpumask *cpumask, int vector)
{
	_flat_send_IPI_mask(cpumask_bits(cpumask)[0], vector);
}

static void flat_send_IPI_mask_allbutself(const struct cpumask *cpumask, int vector)
{
	unsigned long mask = cpumask_bits(cpumask)[0];
	unsigned int cpu = smp_processor_id();

	if (cpu < BITS_PER_LONG)
		__clear_bit(cpu, &mask);
	_flat_send_IPI_mask(mask, vector);
}

static int flat_probe(void)
{
	return 1;
}

static int flat_acpi_madt_oem_check(char *, char *)
{
	return 1;
}

static void physflat_init_apic_ldr(void)
{
}

static int physflat_probe(void)
{
	return apic == &apic_physflat || num_possible_cpus() > 8;
}

static int physflat_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	if (acpi_gbl_FADT.header.revision >= 3 && (acpi_gbl_FADT.flags & ACPI_FADT_APIC_PHYSICAL)) {
		printk(KERN_DEBUG "system APIC only can use physical flat");
		return 1;
	}
	if (!strncmp(oem_id, "IBM", 3) && !strncmp(oem_table_id, "EXA", 3)) {
		printk(KERN_DEBUG "IBM Summit detected, will use apic physical");
		return 1;
	}
	return 0;
}

static bool default_check_apicid_used(physid_mask_t *map, int apicid)
{
	return test_bit((unsigned int)apicid, map->mask);
}

static void default_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap)
{
	*retmap = *phys_map;
}

static void physid_set_mask_of_physid(int physid, physid_mask_t *map)
{
	*map = {};
	__set_bit((unsigned int)physid, map->mask);
}

int default_check_phys_apicid_present(int phys_apicid)
{
	return test_bit((unsigned int)phys_apicid, phys_cpu_present_map);
}

int default_cpu_present_to_apicid(int mps_cpu)
{
	if (mps_cpu < (int)nr_cpu_ids && cpu_present((unsigned int)mps_cpu))
		return (int)cpuid_to_physical_apicid((unsigned int)mps_cpu);
	return BAD_APICID;
}

int default_apic_id_valid(u32 apicid)
{
	return apicid < 255;
}

struct apic apic_flat = {
	.eoi_write = native_apic_mem_write,
	.native_eoi_write = nullptr,
	.write = native_apic_mem_write,
	.read = native_apic_mem_read,
	.wait_icr_idle = native_apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_apic_wait_icr_idle,
	.send_IPI = default_send_IPI_single,
	.send_IPI_mask = flat_send_IPI_mask,
	.send_IPI_mask_allbutself = flat_send_IPI_mask_allbutself,
	.send_IPI_allbutself = default_send_IPI_allbutself,
	.send_IPI_all = default_send_IPI_all,
	.send_IPI_self = default_send_IPI_self,
	.disable_esr = 0,
	.delivery_mode = APIC_DELIVERY_MODE_FIXED,
	.dest_mode_logical = true,
	.calc_dest_apicid = apic_flat_calc_apicid,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.probe = flat_probe,
	.acpi_madt_oem_check = flat_acpi_madt_oem_check,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = flat_apic_id_registered,
	.check_apicid_used = default_check_apicid_used,
	.init_apic_ldr = flat_init_apic_ldr,
	.ioapic_phys_id_map = default_ioapic_phys_id_map,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = physid_set_mask_of_physid,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = flat_get_apic_id,
	.set_apic_id = set_apic_id,
	.name = "flat",
};

struct apic apic_physflat = {
	.eoi_write = native_apic_mem_write,
	.native_eoi_write = nullptr,
	.write = native_apic_mem_write,
	.read = native_apic_mem_read,
	.wait_icr_idle = native_apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_apic_wait_icr_idle,
	.send_IPI = default_send_IPI_single_phys,
	.send_IPI_mask = default_send_IPI_mask_sequence_phys,
	.send_IPI_mask_allbutself = default_send_IPI_mask_allbutself_phys,
	.send_IPI_allbutself = default_send_IPI_allbutself,
	.send_IPI_all = default_send_IPI_all,
	.send_IPI_self = default_send_IPI_self,
	.disable_esr = 0,
	.delivery_mode = APIC_DELIVERY_MODE_FIXED,
	.dest_mode_logical = false,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.probe = physflat_probe,
	.acpi_madt_oem_check = physflat_acpi_madt_oem_check,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = flat_apic_id_registered,
	.check_apicid_used = default_check_apicid_used,
	.init_apic_ldr = physflat_init_apic_ldr,
	.ioapic_phys_id_map = default_ioapic_phys_id_map,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = physid_set_mask_of_physid,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = flat_phys_pkg_id,
	.get_apic_id = flat_get_apic_id,
	.set_apic_id = set_apic_id,
	.name = "physical flat",
};

static void noop_apic_write(u32, u32)
{
}

static u32 noop_apic_read(u32)
{
	return 0;
}

static void noop_apic_wait_icr_idle(void)
{
}

static u32 noop_safe_apic_wait_icr_idle(void)
{
	return 0;
}

static void noop_send_IPI(int, int)
{
}

static void noop_send_IPI_mask(const struct cpumask *, int)
{
}

static void noop_send_IPI_allbutself(int)
{
}

static u64 noop_apic_icr_read(void)
{
	return 0;
}

static void noop_apic_icr_write(u32, u32)
{
}

static int noop_probe(void)
{
	return 0;
}

static int noop_apic_id_registered(void)
{
	return 1;
}

static void noop_init_apic_ldr(void)
{
}

static int noop_phys_pkg_id(int cpuid_apic, int)
{
	return cpuid_apic;
}

static u32 noop_get_apic_id(unsigned long)
{
	return 0;
}

// Installed only when the boot CPU has no local APIC: every access is
// harmless.
struct apic apic_noop = {
	.eoi_write = noop_apic_write,
	.native_eoi_write = nullptr,
	.write = noop_apic_write,
	.read = noop_apic_read,
	.wait_icr_idle = noop_apic_wait_icr_idle,
	.safe_wait_icr_idle = noop_safe_apic_wait_icr_idle,
	.send_IPI = noop_send_IPI,
	.send_IPI_mask = noop_send_IPI_mask,
	.send_IPI_mask_allbutself = noop_send_IPI_mask,
	.send_IPI_allbutself = noop_send_IPI_allbutself,
	.send_IPI_all = noop_send_IPI_allbutself,
	.send_IPI_self = noop_send_IPI_allbutself,
	.disable_esr = 0,
	.delivery_mode = APIC_DELIVERY_MODE_FIXED,
	.dest_mode_logical = true,
	.calc_dest_apicid = apic_flat_calc_apicid,
	.icr_read = noop_apic_icr_read,
	.icr_write = noop_apic_icr_write,
	.probe = noop_probe,
	.acpi_madt_oem_check = nullptr,
	.apic_id_valid = default_apic_id_valid,
	.apic_id_registered = noop_apic_id_registered,
	.check_apicid_used = default_check_apicid_used,
	.init_apic_ldr = noop_init_apic_ldr,
	.ioapic_phys_id_map = default_ioapic_phys_id_map,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = physid_set_mask_of_physid,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = noop_phys_pkg_id,
	.get_apic_id = noop_get_apic_id,
	.name = "noop",
};

// The Xen paravirtual driver precedes these once Xen guests are supported.
struct apic *const apic_drivers[] = { &apic_numachip2, &apic_numachip1, &apic_x2apic_phys, &apic_x2apic_cluster,
				      &apic_physflat, &apic_flat };
const unsigned int nr_apic_drivers = sizeof(apic_drivers) / sizeof(apic_drivers[0]);

struct apic *apic = &apic_flat;

int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	for (unsigned int i = 0; i < nr_apic_drivers; i++) {
		struct apic *drv = apic_drivers[i];
		if (!drv->acpi_madt_oem_check(oem_id, oem_table_id))
			continue;
		if (apic != drv) {
			apic = drv;
			pr_info("Setting APIC routing to %s.\n", apic->name);
		}
		return 1;
	}
	return 0;
}

void default_setup_apic_routing(void)
{
	enable_IR_x2apic();
	for (unsigned int i = 0; i < nr_apic_drivers; i++) {
		struct apic *drv = apic_drivers[i];
		if (!drv->probe || !drv->probe())
			continue;
		if (apic != drv) {
			apic = drv;
			pr_info("Switched APIC routing to %s.\n", apic->name);
		}
		break;
	}
}

void acpi_wake_cpu_handler_update(wakeup_cpu_handler handler)
{
	for (unsigned int i = 0; i < nr_apic_drivers; i++)
		apic_drivers[i]->wakeup_secondary_cpu_64 = handler;
}
