// The x2APIC register path (MSR 0x800 + offset / 16) shared by both x2APIC
// drivers, their IPI primitives, and the physical-destination driver.
#include <arch/apic.h>
#include <arch/msr.h>
#include <arch/processor.h>
#include <orvek/acpi.h>
#include <orvek/cpumask.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/smp.h>
#include <orvek/bitops.h>
#include <arch/irq_vectors.h>

#define ACPI_FADT_APIC_PHYSICAL (1u << 19)
#define APIC_BASE_MSR 0x800

void native_apic_msr_write(u32 reg, u32 v)
{
	if (reg == APIC_DFR || reg == APIC_ID || reg == APIC_LDR || reg == APIC_LVR)
		return;
	native_write_msr(APIC_BASE_MSR + (reg >> 4), v);
}

u32 native_apic_msr_read(u32 reg)
{
	if (reg == APIC_DFR)
		return ~0u;
	return (u32)native_read_msr(APIC_BASE_MSR + (reg >> 4));
}

// A direct MSR write: the EOI is on every interrupt's path.
void native_apic_msr_eoi_write(u32, u32)
{
	asm volatile("wrmsr" ::"c"(APIC_BASE_MSR + (APIC_EOI >> 4)), "a"(0), "d"(0));
}

void native_x2apic_icr_write(u32 low, u32 id)
{
	native_write_msr(APIC_BASE_MSR + (APIC_ICR >> 4), ((u64)id << 32) | low);
}

u64 native_x2apic_icr_read(void)
{
	return native_read_msr(APIC_BASE_MSR + (APIC_ICR >> 4));
}

void native_x2apic_wait_icr_idle(void)
{
}

u32 native_safe_x2apic_wait_icr_idle(void)
{
	return 0;
}

// The ICR write is not serialising: earlier stores must be visible
// before the target runs its handler.
static inline void weak_wrmsr_fence(void)
{
	asm volatile("mfence; lfence" ::: "memory");
}

static u32 x2apic_delivery(int vector)
{
	return vector == NMI_VECTOR ? APIC_DM_NMI : (u32)vector;
}

void __x2apic_send_IPI_dest(unsigned int apicid, int vector, unsigned int dest)
{
	native_x2apic_icr_write(dest | x2apic_delivery(vector), apicid);
}

void __x2apic_send_IPI_shorthand(int vector, u32 which)
{
	weak_wrmsr_fence();
	native_x2apic_icr_write(which | x2apic_delivery(vector), 0);
}

void x2apic_send_IPI_all(int vector)
{
	__x2apic_send_IPI_shorthand(vector, APIC_DEST_ALLINC);
}

void x2apic_send_IPI_allbutself(int vector)
{
	__x2apic_send_IPI_shorthand(vector, APIC_DEST_ALLBUT);
}

void x2apic_send_IPI_self(int vector)
{
	apic_write(APIC_SELF_IPI, (u32)vector);
}

int x2apic_apic_id_valid(u32 apicid)
{
	return !(x2apic_max_apicid && apicid > x2apic_max_apicid);
}

int x2apic_apic_id_registered(void)
{
	return 1;
}

u32 x2apic_get_apic_id(unsigned long id)
{
	return (u32)id;
}

u32 x2apic_set_apic_id(unsigned int id)
{
	return id;
}

int x2apic_phys_pkg_id(int initial_apicid, int index_msb)
{
	return initial_apicid >> index_msb;
}

static bool x2apic_fadt_phys(void)
{
	if (acpi_gbl_FADT.header.revision > 2 && (acpi_gbl_FADT.flags & ACPI_FADT_APIC_PHYSICAL)) {
		printk(KERN_DEBUG "System requires x2apic physical mode\n");
		return true;
	}
	return false;
}

static void x2apic_send_IPI(int cpu, int vector)
{
	weak_wrmsr_fence();
	__x2apic_send_IPI_dest(cpuid_to_physical_apicid((unsigned int)cpu), vector, APIC_DEST_PHYSICAL);
}

static void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest)
{
	unsigned int this_cpu = smp_processor_id(), query_cpu;
	unsigned long flags;

	weak_wrmsr_fence();
	local_irq_save(flags);
	for_each_cpu(query_cpu, mask) {
		if (apic_dest == (int)APIC_DEST_ALLBUT && this_cpu == query_cpu)
			continue;
		__x2apic_send_IPI_dest(cpuid_to_physical_apicid(query_cpu), vector, APIC_DEST_PHYSICAL);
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

static void init_x2apic_ldr_phys(void)
{
}

static int x2apic_acpi_madt_oem_check_phys(char *, char *)
{
	if (!x2apic_enabled())
		return 0;
	return x2apic_phys || x2apic_fadt_phys();
}

static int x2apic_phys_probe(void)
{
	if (!x2apic_mode)
		return 0;
	if (x2apic_phys || x2apic_fadt_phys())
		return 1;
	return apic == &apic_x2apic_phys;
}

struct apic apic_x2apic_phys = {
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
	.dest_mode_logical = false,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.probe = x2apic_phys_probe,
	.acpi_madt_oem_check = x2apic_acpi_madt_oem_check_phys,
	.apic_id_valid = x2apic_apic_id_valid,
	.apic_id_registered = x2apic_apic_id_registered,
	.check_apicid_used = nullptr,
	.init_apic_ldr = init_x2apic_ldr_phys,
	.ioapic_phys_id_map = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.phys_pkg_id = x2apic_phys_pkg_id,
	.get_apic_id = x2apic_get_apic_id,
	.set_apic_id = x2apic_set_apic_id,
	.name = "physical x2apic",
};
