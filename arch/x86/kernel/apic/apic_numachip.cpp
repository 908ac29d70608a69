// The NumaConnect drivers: xAPIC registers on each node, a system APIC
// ID that carries the node number above the local ID, and IPIs to other
// nodes through the interconnect's own command register.
//
// numachip_system and the interconnect window are set during boot only.
#include <arch/apic.h>
#include <arch/irq_vectors.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/x86_init.h>
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/io.h>
#include <orvek/irqflags.h>
#include <orvek/preempt.h>
#include <orvek/smp.h>
#include <orvek/string.h>

#define NUMACHIP_LCSR_BASE 0x3ffffe000000ULL
#define NUMACHIP_LCSR_LIM 0x3fffffffffffULL
#define NUMACHIP_LCSR_SIZE (NUMACHIP_LCSR_LIM - NUMACHIP_LCSR_BASE + 1)
// The local register space with bit 15 set, node field 0xfff0 in bits
// 31:16 and register 0x3030: physical 0x3ffffff0b030.
#define NUMACHIP_LCSR_ICR_OFFSET (0x3ffffff0b030ULL - NUMACHIP_LCSR_BASE)
#define NUMACHIP2_LCSR_BASE 0xf0000000ULL
#define NUMACHIP2_LCSR_SIZE 0x1000000UL
#define NUMACHIP2_APIC_ICR 0x100000
#define MSR_FAM10H_NODE_ID 0xc001100c
#define MSR_FAM10H_MMIO_CONF_BASE 0xc0010058

u8 numachip_system;
static void __iomem *numachip_lcsr;
static void (*numachip_apic_icr_write)(int apicid, unsigned int val);

static bool cpu_has_nodeid_msr(void)
{
	return boot_cpu_data.x86_capability[3] & (1u << 19);
}

static u32 numachip1_get_apic_id(unsigned long x)
{
	unsigned long value;
	unsigned int id = (x >> 24) & 0xff;

	if (cpu_has_nodeid_msr()) {
		rdmsrl(MSR_FAM10H_NODE_ID, value);
		id |= (value << 2) & 0xff00;
	}
	return id;
}

static u32 numachip1_set_apic_id(unsigned int id)
{
	return id << 24;
}

static u32 numachip2_get_apic_id(unsigned long x)
{
	u64 mcfg;

	rdmsrl(MSR_FAM10H_MMIO_CONF_BASE, mcfg);
	return (u32)(((mcfg >> (28 - 8)) & 0xfff00) | (x >> 24));
}

static u32 numachip2_set_apic_id(unsigned int id)
{
	return id << 24;
}

static int numachip_apic_id_valid(u32)
{
	return 1;
}

static int numachip_apic_id_registered(void)
{
	return 1;
}

static int numachip_phys_pkg_id(int initial_apic_id, int index_msb)
{
	return initial_apic_id >> index_msb;
}

static void numachip1_apic_icr_write(int apicid, unsigned int val)
{
	writel(__builtin_bswap32(((u32)apicid << 16) | val), (u8 __iomem *)numachip_lcsr + NUMACHIP_LCSR_ICR_OFFSET);
}

static void numachip2_apic_icr_write(int apicid, unsigned int val)
{
	writel(((u32)apicid << 12) | val, (u8 __iomem *)numachip_lcsr + NUMACHIP2_APIC_ICR);
}

static int numachip_wakeup_secondary(int phys_apicid, unsigned long start_rip)
{
	numachip_apic_icr_write(phys_apicid, APIC_DM_INIT);
	numachip_apic_icr_write(phys_apicid, APIC_DM_STARTUP | (unsigned int)(start_rip >> 12));
	return 0;
}

// Same node (IDs differ only in the low 8 bits): through the local APIC;
// another node: through the interconnect.
static void numachip_send_IPI_one(int cpu, int vector)
{
	int local_apicid, apicid = (int)cpuid_to_physical_apicid((unsigned int)cpu);
	unsigned int dmode;

	preempt_disable();
	local_apicid = (int)read_apic_id();
	if (!((apicid ^ local_apicid) >> 8)) {
		unsigned long flags;

		local_irq_save(flags);
		__default_send_IPI_dest_field((unsigned int)apicid, vector, APIC_DEST_PHYSICAL);
		local_irq_restore(flags);
		preempt_enable();
		return;
	}
	preempt_enable();
	dmode = vector == NMI_VECTOR ? APIC_DM_NMI : APIC_DM_FIXED;
	numachip_apic_icr_write(apicid, dmode | (unsigned int)vector);
}

static void numachip_send_IPI_mask(const struct cpumask *mask, int vector)
{
	unsigned int cpu;

	for_each_cpu(cpu, mask)
		numachip_send_IPI_one((int)cpu, vector);
}

static void numachip_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	unsigned int this_cpu = smp_processor_id(), cpu;

	for_each_cpu(cpu, mask) {
		if (cpu != this_cpu)
			numachip_send_IPI_one((int)cpu, vector);
	}
}

static void numachip_send_IPI_allbutself(int vector)
{
	unsigned int this_cpu = smp_processor_id(), cpu;

	for_each_online_cpu(cpu) {
		if (cpu != this_cpu)
			numachip_send_IPI_one((int)cpu, vector);
	}
}

static void numachip_send_IPI_all(int vector)
{
	numachip_send_IPI_mask(cpu_online_mask, vector);
}

static void numachip_send_IPI_self(int vector)
{
	apic_write(APIC_SELF_IPI, (u32)vector);
}

static int numachip1_probe(void)
{
	return apic == &apic_numachip1;
}

static int numachip2_probe(void)
{
	return apic == &apic_numachip2;
}

static int numachip1_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	if (strncmp(oem_id, "NUMASC", 6) || strncmp(oem_table_id, "NCONNECT", 8))
		return 0;
	numachip_system = 1;
	return 1;
}

static int numachip2_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	if (strncmp(oem_id, "NUMASC", 6) || strncmp(oem_table_id, "NCONECT2", 8))
		return 0;
	numachip_system = 2;
	return 1;
}

static void numachip_apic_wait_icr_idle(void)
{
}

static u32 numachip_safe_apic_wait_icr_idle(void)
{
	return 0;
}

// The PCI set-up of NumaConnect (pci_numachip_init) and the CPU-init hook
// that derives cpu_llc_id and phys_proc_id from the node arrive with the
// PCI core and the CPU topology maps.
static int __init numachip_system_init(void)
{
	if (numachip_system == 1) {
		numachip_lcsr = ioremap_uc(NUMACHIP_LCSR_BASE, NUMACHIP_LCSR_SIZE);
		numachip_apic_icr_write = numachip1_apic_icr_write;
	} else if (numachip_system == 2) {
		numachip_lcsr = ioremap_uc(NUMACHIP2_LCSR_BASE, NUMACHIP2_LCSR_SIZE);
		numachip_apic_icr_write = numachip2_apic_icr_write;
	}
	return 0;
}
early_initcall(numachip_system_init);

#define NUMACHIP_DRIVER(nr, probe_fn, madt_fn, get_id, set_id, label)                 \
	struct apic apic_numachip##nr = {                                              \
		.eoi_write = native_apic_mem_write,                                    \
		.native_eoi_write = nullptr,                                           \
		.write = native_apic_mem_write,                                        \
		.read = native_apic_mem_read,                                          \
		.wait_icr_idle = numachip_apic_wait_icr_idle,                          \
		.safe_wait_icr_idle = numachip_safe_apic_wait_icr_idle,                \
		.send_IPI = numachip_send_IPI_one,                                     \
		.send_IPI_mask = numachip_send_IPI_mask,                               \
		.send_IPI_mask_allbutself = numachip_send_IPI_mask_allbutself,         \
		.send_IPI_allbutself = numachip_send_IPI_allbutself,                   \
		.send_IPI_all = numachip_send_IPI_all,                                 \
		.send_IPI_self = numachip_send_IPI_self,                               \
		.disable_esr = 0,                                                      \
		.delivery_mode = APIC_DELIVERY_MODE_FIXED,                             \
		.dest_mode_logical = false,                                            \
		.calc_dest_apicid = apic_default_calc_apicid,                          \
		.icr_read = native_apic_icr_read,                                      \
		.icr_write = native_apic_icr_write,                                    \
		.probe = probe_fn,                                                     \
		.acpi_madt_oem_check = madt_fn,                                        \
		.apic_id_valid = numachip_apic_id_valid,                               \
		.apic_id_registered = numachip_apic_id_registered,                     \
		.check_apicid_used = nullptr,                                          \
		.init_apic_ldr = flat_init_apic_ldr,                                   \
		.ioapic_phys_id_map = nullptr,                                         \
		.setup_apic_routing = nullptr,                                         \
		.cpu_present_to_apicid = default_cpu_present_to_apicid,                \
		.apicid_to_cpu_present = nullptr,                                      \
		.check_phys_apicid_present = default_check_phys_apicid_present,        \
		.phys_pkg_id = numachip_phys_pkg_id,                                   \
		.get_apic_id = get_id,                                                 \
		.set_apic_id = set_id,                                                 \
		.wakeup_secondary_cpu = numachip_wakeup_secondary,                     \
		.wakeup_secondary_cpu_64 = nullptr,                                    \
		.inquire_remote_apic = nullptr,                                        \
		.name = label,                                                         \
	}

NUMACHIP_DRIVER(1, numachip1_probe, numachip1_acpi_madt_oem_check, numachip1_get_apic_id, numachip1_set_apic_id,
		"NumaConnect system");
NUMACHIP_DRIVER(2, numachip2_probe, numachip2_acpi_madt_oem_check, numachip2_get_apic_id, numachip2_set_apic_id,
		"NumaConnect2 system");
