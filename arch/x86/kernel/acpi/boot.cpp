// The x86 side of ACPI at boot: whether ACPI is used at all, and what the
// MADT and FADT say about processors, IO-APICs, interrupt overrides and
// the SCI. Everything runs on the boot CPU during architecture set-up;
// the IO-APIC part is still taken under acpi_ioapic_lock because the
// routing services that run later share it.
#include <arch/apic.h>
#include <arch/hpet.h>
#include <arch/i8259.h>
#include <arch/io_apic.h>
#include <arch/mpspec.h>
#include <arch/x86_init.h>
#include <arch/hw_irq.h>
#include <arch/io.h>
#include <orvek/acpi.h>
#include <orvek/acpi_pmtmr.h>
#include <orvek/bitops.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/string.h>

#define ACPI_MAX_PROCESSOR_ENTRIES 32768
#define ACPI_MAX_IOAPIC_ENTRIES 128
// Bound for override and NMI-source entries until the interrupt core
// sizes its descriptor table.
#define ACPI_MAX_IRQ_ENTRIES 4096

#define ACPI_IRQ_MODEL_PIC 0
#define ACPI_IRQ_MODEL_IOAPIC 1

#define ACPI_INVALID_GSI 0xffffffffu

int acpi_disabled;
int acpi_pci_disabled;
int acpi_noirq;
int acpi_force;
int acpi_strict;
int acpi_disable_cmcff;
int acpi_nobgrt;
int acpi_lapic;
int acpi_ioapic;
int acpi_irq_model = ACPI_IRQ_MODEL_PIC;
u64 acpi_lapic_addr = APIC_DEFAULT_PHYS_BASE;
u8 acpi_sci_flags;
u32 acpi_sci_override_gsi = ACPI_INVALID_GSI;
int acpi_skip_timer_override;
int acpi_use_timer_override;
int acpi_fix_pin2_polarity;
bool acpi_support_online_capable;
int sbf_port = -1;
int smp_found_config;

// GSI of each ISA interrupt; ACPI_INVALID_GSI when another ISA interrupt
// took its GSI. Written while the MADT is parsed.
static u32 isa_irq_to_gsi[NR_IRQS_LEGACY] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

DEFINE_MUTEX(acpi_ioapic_lock);

// GSI registration by interrupt model: PIC mode until the MADT parser
// finds the IO-APICs. Written during boot only.
static int acpi_register_gsi_pic(struct device *dev, u32 gsi, int trigger, int polarity);
static int acpi_register_gsi_ioapic(struct device *dev, u32 gsi, int trigger, int polarity);
static void acpi_unregister_gsi_ioapic(u32 gsi);
int (*__acpi_register_gsi)(struct device *dev, u32 gsi, int trigger, int polarity) = acpi_register_gsi_pic;
void (*__acpi_unregister_gsi)(u32 gsi);

static void disable_acpi(void)
{
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_noirq = 1;
}

static int __init parse_acpi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (strcmp(arg, "off") == 0) {
		disable_acpi();
	} else if (strcmp(arg, "force") == 0) {
		acpi_force = 1;
		acpi_disabled = 0;
	} else if (strcmp(arg, "strict") == 0) {
		acpi_strict = 1;
	} else if (strcmp(arg, "rsdt") == 0) {
		acpi_gbl_do_not_use_xsdt = 1;
	} else if (strcmp(arg, "noirq") == 0) {
		acpi_noirq = 1;
	} else if (strcmp(arg, "copy_dsdt") == 0) {
		// Only the interpreter reads the DSDT; there is none yet.
	} else if (strcmp(arg, "nocmcff") == 0) {
		acpi_disable_cmcff = 1;
	} else {
		return -EINVAL;
	}
	return 0;
}
early_param("acpi", parse_acpi);

static int __init setup_acpi_sci(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "edge"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (1 << 2));
	else if (!strcmp(s, "level"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_TRIGGER_MASK) | (3 << 2));
	else if (!strcmp(s, "high"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 1);
	else if (!strcmp(s, "low"))
		acpi_sci_flags = (u8)((acpi_sci_flags & ~ACPI_MADT_POLARITY_MASK) | 3);
	else
		return -EINVAL;
	return 0;
}
early_param("acpi_sci", setup_acpi_sci);

static int __init parse_acpi_skip_timer_override(char *arg)
{
	(void)arg;
	acpi_skip_timer_override = 1;
	return 0;
}
early_param("acpi_skip_timer_override", parse_acpi_skip_timer_override);

static int __init parse_acpi_use_timer_override(char *arg)
{
	(void)arg;
	acpi_use_timer_override = 1;
	return 0;
}
early_param("acpi_use_timer_override", parse_acpi_use_timer_override);

static int __init parse_bgrt_disable(char *arg)
{
	(void)arg;
	acpi_nobgrt = 1;
	return 0;
}
early_param("bgrt_disable", parse_bgrt_disable);

static bool bad_madt_entry(struct acpi_subtable_header *h, unsigned long end, u32 size)
{
	return !h || (unsigned long)h + size > end || h->length < size;
}

// ---- Processors ----

// The ACPI processor ID of each CPU is kept with the per-CPU areas, which
// come later; until then only the APIC ID is registered.
static int acpi_register_lapic(int id, u32 acpi_id, bool enabled)
{
	(void)acpi_id;
	if (id >= MAX_LOCAL_APIC) {
		pr_info("ACPI: skipped apicid that is too big\n");
		return -EINVAL;
	}
	if (!enabled) {
		++disabled_cpus;
		return -EINVAL;
	}
	int version = boot_cpu_physical_apicid != 0xffffffffu ? boot_cpu_apic_version : 0;
	return generic_processor_info(id, version);
}

static bool acpi_is_processor_usable(u32 lapic_flags)
{
	if (lapic_flags & ACPI_MADT_ENABLED)
		return true;
	return !acpi_support_online_capable || (lapic_flags & ACPI_MADT_ONLINE_CAPABLE);
}

static int __init acpi_parse_lapic(struct acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_apic *)header;

	if (bad_madt_entry(header, end, sizeof(*p)))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	if (p->id == 0xff)
		return 0;
	if (!acpi_is_processor_usable(p->lapic_flags))
		return 0;
	acpi_register_lapic(p->id, p->processor_id, p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int __init acpi_parse_x2apic(struct acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_x2apic *)header;

	if (bad_madt_entry(header, end, sizeof(*p)))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	if (p->local_apic_id == 0xffffffffu)
		return 0;
	if (!acpi_is_processor_usable(p->lapic_flags))
		return 0;
	// Without x2APIC mode only 8-bit IDs can be addressed.
	if (p->local_apic_id > 0xff) {
		if (p->lapic_flags & ACPI_MADT_ENABLED)
			pr_warn("ACPI: x2apic entry ignored\n");
		return 0;
	}
	acpi_register_lapic((int)p->local_apic_id, p->uid, p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int __init acpi_parse_sapic(struct acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_sapic *)header;

	if (bad_madt_entry(header, end, sizeof(*p)))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	acpi_register_lapic((p->id << 8) | p->eid, p->processor_id, p->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

static int __init acpi_parse_lapic_addr_ovr(struct acpi_subtable_header *header,
					    const unsigned long end)
{
	auto *p = (struct acpi_madt_local_apic_override *)header;

	if (bad_madt_entry(header, end, sizeof(*p)))
		return -EINVAL;
	acpi_lapic_addr = p->address;
	return 0;
}

static int __init acpi_parse_lapic_nmi(struct acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_apic_nmi *)header;

	if (bad_madt_entry(header, end, sizeof(*p)))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	if (p->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

static int __init acpi_parse_x2apic_nmi(struct acpi_subtable_header *header,
					const unsigned long end)
{
	auto *p = (struct acpi_madt_local_x2apic_nmi *)header;

	if (bad_madt_entry(header, end, sizeof(*p)))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	if (p->lint != 1)
		pr_warn("ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

// ---- IO-APICs and interrupt sources ----

static int __init acpi_parse_ioapic(struct acpi_subtable_header *header, const unsigned long end)
{
	auto *p = (struct acpi_madt_io_apic *)header;
	struct ioapic_domain_cfg cfg = { .type = IOAPIC_DOMAIN_DYNAMIC, .ops = nullptr, .dev = nullptr };

	if (bad_madt_entry(header, end, sizeof(*p)))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	if (p->global_irq_base < (u32)nr_legacy_irqs())
		cfg.type = IOAPIC_DOMAIN_LEGACY;
	mp_register_ioapic(p->id, p->address, p->global_irq_base, &cfg);
	return 0;
}

static int mp_register_ioapic_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	int ioapic = mp_find_ioapic(gsi);
	if (ioapic < 0) {
		pr_warn("ACPI: Failed to find ioapic for gsi : %u\n", gsi);
		return ioapic;
	}
	struct mpc_intsrc m = {
		.type = MP_INTSRC,
		.irqtype = mp_INT,
		.irqflag = (u16)((trigger << 2) | polarity),
		.srcbus = 0,
		.srcbusirq = bus_irq,
		.dstapic = (u8)mpc_ioapic_id(ioapic),
		.dstirq = (u8)mp_find_ioapic_pin(ioapic, gsi),
	};
	mp_save_irq(&m);
	return 0;
}

static void __init mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	if (bus_irq >= NR_IRQS_LEGACY) {
		pr_warn("ACPI: Invalid bus_irq %u for legacy override\n", bus_irq);
		return;
	}
	// Level-triggered timer overrides in firmware are wrong and flood
	// the machine with interrupts.
	if (bus_irq == 0 && trigger == 3)
		trigger = 1;
	if (mp_register_ioapic_irq(bus_irq, polarity, trigger, gsi) < 0)
		return;
	// No two ISA interrupts may claim one GSI.
	if (gsi < (u32)nr_legacy_irqs() && isa_irq_to_gsi[gsi] == gsi)
		isa_irq_to_gsi[gsi] = ACPI_INVALID_GSI;
	isa_irq_to_gsi[bus_irq] = gsi;
}

static void __init acpi_sci_ioapic_setup(u8 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	if (trigger == 0)
		trigger = 3;
	if (polarity == 0)
		polarity = 3;
	if (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK)
		trigger = (acpi_sci_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (acpi_sci_flags & ACPI_MADT_POLARITY_MASK)
		polarity = acpi_sci_flags & ACPI_MADT_POLARITY_MASK;

	if (bus_irq < NR_IRQS_LEGACY)
		mp_override_legacy_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	else
		mp_register_ioapic_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	acpi_penalize_sci_irq(bus_irq, trigger, polarity);
	acpi_sci_override_gsi = gsi;
}

static int __init acpi_parse_int_src_ovr(struct acpi_subtable_header *header,
					 const unsigned long end)
{
	auto *p = (struct acpi_madt_interrupt_override *)header;

	if (bad_madt_entry(header, end, sizeof(*p)))
		return -EINVAL;
	acpi_table_print_madt_entry(header);

	u16 polarity = p->inti_flags & ACPI_MADT_POLARITY_MASK;
	u16 trigger = (p->inti_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (p->source_irq == acpi_gbl_FADT.sci_interrupt) {
		acpi_sci_ioapic_setup(p->source_irq, polarity, trigger, p->global_irq);
		return 0;
	}
	if (p->source_irq == 0) {
		if (acpi_skip_timer_override) {
			pr_warn("ACPI: BIOS IRQ0 override ignored.\n");
			return 0;
		}
		if (p->global_irq == 2 && acpi_fix_pin2_polarity && polarity) {
			p->inti_flags &= ~ACPI_MADT_POLARITY_MASK;
			polarity = 0;
			pr_warn("ACPI: BIOS IRQ0 pin2 override: forcing polarity to high active.\n");
		}
	}
	mp_override_legacy_irq(p->source_irq, (u8)polarity, (u8)trigger, p->global_irq);
	return 0;
}

static int __init acpi_parse_nmi_src(struct acpi_subtable_header *header, const unsigned long end)
{
	if (bad_madt_entry(header, end, sizeof(struct acpi_madt_nmi_source)))
		return -EINVAL;
	acpi_table_print_madt_entry(header);
	return 0;
}

static void __init mp_config_acpi_legacy_irqs(void)
{
	__set_bit(0, mp_bus_not_pci);
	pr_debug("ACPI: Bus #%d is ISA (nIRQs: %d)\n", 0, nr_legacy_irqs());

	for (int i = 0; i < nr_legacy_irqs(); i++) {
		u32 gsi = isa_irq_to_gsi[i];
		if (gsi == ACPI_INVALID_GSI)
			continue;
		int ioapic = mp_find_ioapic(gsi);
		if (ioapic < 0)
			continue;
		int pin = mp_find_ioapic_pin(ioapic, gsi);
		int dstapic = mpc_ioapic_id(ioapic);

		bool used = false;
		for (int idx = 0; idx < mp_irq_entries && !used; idx++) {
			struct mpc_intsrc *irq = &mp_irqs[idx];
			used = (irq->srcbus == 0 && irq->srcbusirq == i) ||
			       (irq->dstapic == dstapic && irq->dstirq == pin);
		}
		if (used) {
			pr_debug("ACPI: ACPI: IRQ%d used by override.\n", i);
			continue;
		}
		struct mpc_intsrc m = {
			.type = MP_INTSRC,
			.irqtype = mp_INT,
			.irqflag = 0,
			.srcbus = 0,
			.srcbusirq = (u8)i,
			.dstapic = (u8)dstapic,
			.dstirq = (u8)pin,
		};
		mp_save_irq(&m);
	}
}

static int __init acpi_parse_madt_ioapic_entries(void)
{
	if (acpi_disabled || acpi_noirq)
		return -ENODEV;
	if (!boot_cpu_has_apic())
		return -ENODEV;
	if (skip_ioapic_setup) {
		pr_info("ACPI: Skipping IOAPIC probe due to 'noapic' option.\n");
		return -ENODEV;
	}

	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, acpi_parse_ioapic,
					  ACPI_MAX_IOAPIC_ENTRIES);
	if (!count) {
		pr_err("ACPI: No IOAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0) {
		pr_err("ACPI: Error parsing IOAPIC entry\n");
		return count;
	}

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, acpi_parse_int_src_ovr,
				      ACPI_MAX_IRQ_ENTRIES);
	if (count < 0) {
		pr_err("ACPI: Error parsing interrupt source overrides entry\n");
		return count;
	}

	if (acpi_sci_override_gsi == ACPI_INVALID_GSI && !acpi_gbl_reduced_hardware)
		acpi_sci_ioapic_setup((u8)acpi_gbl_FADT.sci_interrupt, 0, 0,
				      acpi_gbl_FADT.sci_interrupt);

	mp_config_acpi_legacy_irqs();

	count = acpi_table_parse_madt(ACPI_MADT_TYPE_NMI_SOURCE, acpi_parse_nmi_src,
				      ACPI_MAX_IRQ_ENTRIES);
	if (count < 0) {
		pr_err("ACPI: Error parsing NMI SRC entry\n");
		return count;
	}
	return 0;
}

static int __init acpi_parse_madt_lapic_entries(void)
{
	if (!boot_cpu_has_apic())
		return -ENODEV;

	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_SAPIC, acpi_parse_sapic,
					  ACPI_MAX_PROCESSOR_ENTRIES);
	int x2count = 0;
	if (!count) {
		struct acpi_subtable_proc madt_proc[] = {
			{ ACPI_MADT_TYPE_LOCAL_APIC, acpi_parse_lapic, 0 },
			{ ACPI_MADT_TYPE_LOCAL_X2APIC, acpi_parse_x2apic, 0 },
		};
		int ret = acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt),
							 madt_proc, 2, ACPI_MAX_PROCESSOR_ENTRIES);
		if (ret < 0) {
			pr_err("ACPI: Error parsing LAPIC/X2APIC entries\n");
			return ret;
		}
		count = madt_proc[0].count;
		x2count = madt_proc[1].count;
	}
	if (!count && !x2count) {
		pr_err("ACPI: No LAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0 || x2count < 0) {
		pr_err("ACPI: Error parsing LAPIC entry\n");
		return count < 0 ? count : x2count;
	}

	x2count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_X2APIC_NMI, acpi_parse_x2apic_nmi, 0);
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_NMI, acpi_parse_lapic_nmi, 0);
	if (count < 0 || x2count < 0) {
		pr_err("ACPI: Error parsing LAPIC NMI entry\n");
		return count < 0 ? count : x2count;
	}
	return 0;
}

static int __init acpi_parse_madt(struct acpi_table_header *table)
{
	auto *madt = (struct acpi_table_madt *)table;

	if (madt->address) {
		acpi_lapic_addr = madt->address;
		pr_debug("ACPI: Local APIC address 0x%08x\n", madt->address);
	}
	if (madt->flags & ACPI_MADT_PCAT_COMPAT)
		legacy_pic_pcat_compat();

	if (acpi_gbl_FADT.header.revision > 6 ||
	    (acpi_gbl_FADT.header.revision == 6 && acpi_gbl_FADT.minor_revision >= 3))
		acpi_support_online_capable = true;
	char oem_id[ACPI_OEM_ID_SIZE + 1], oem_table_id[ACPI_OEM_TABLE_ID_SIZE + 1];
	memcpy(oem_id, madt->header.oem_id, ACPI_OEM_ID_SIZE);
	oem_id[ACPI_OEM_ID_SIZE] = 0;
	memcpy(oem_table_id, madt->header.oem_table_id, ACPI_OEM_TABLE_ID_SIZE);
	oem_table_id[ACPI_OEM_TABLE_ID_SIZE] = 0;
	default_acpi_madt_oem_check(oem_id, oem_table_id);
	return 0;
}

static int __init acpi_parse_madt_header(void)
{
	if (!boot_cpu_has_apic())
		return -EINVAL;
	int err = acpi_table_parse(ACPI_SIG_MADT, acpi_parse_madt);
	if (err == -ENODEV) {
		pr_err("ACPI: Unable to map MADT\n");
		return -ENODEV;
	}
	return err;
}

static void __init acpi_process_madt(void)
{
	int error = acpi_parse_madt_header();

	if (error == -ENODEV && smp_found_config) {
		pr_warn("ACPI: No APIC-table, disabling MPS\n");
		smp_found_config = 0;
	}
	if (!error) {
		error = acpi_parse_madt_lapic_entries();
		if (!error) {
			acpi_lapic = 1;
			mutex_lock(&acpi_ioapic_lock);
			error = acpi_parse_madt_ioapic_entries();
			mutex_unlock(&acpi_ioapic_lock);
			if (!error) {
				acpi_irq_model = ACPI_IRQ_MODEL_IOAPIC;
				__acpi_register_gsi = acpi_register_gsi_ioapic;
				__acpi_unregister_gsi = acpi_unregister_gsi_ioapic;
				acpi_ioapic = 1;
				smp_found_config = 1;
			}
		}
		if (error == -EINVAL) {
			pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
			disable_acpi();
		}
	}

	if (acpi_lapic && acpi_ioapic)
		pr_info("ACPI: Using ACPI (MADT) for SMP configuration information\n");
	else if (acpi_lapic)
		pr_info("ACPI: Using ACPI for processor (LAPIC) configuration information\n");
}

// ---- FADT, HPET and BOOT ----

// The block's resource ("HPET %u") is registered with the I/O-memory
// tree once resource insertion by the late initcall exists.
static int __init acpi_parse_hpet(struct acpi_table_header *table)
{
	auto *hpet_tbl = (struct acpi_table_hpet *)table;

	if (hpet_tbl->address.space_id != ACPI_ADR_SPACE_SYSTEM_MEMORY) {
		pr_warn("ACPI: HPET timers must be located in memory.\n");
		return -1;
	}
	hpet_address = (unsigned long)hpet_tbl->address.address;
	hpet_blockid = hpet_tbl->sequence;

	if (!hpet_address) {
		pr_warn("ACPI: HPET id: %#x base: %#lx is invalid\n", hpet_tbl->id, hpet_address);
		return 0;
	}
	// Broken firmware puts the 32-bit address in the upper half.
	if (hpet_address == 0xfed0000000000000UL) {
		if (!hpet_force_user) {
			pr_warn("ACPI: HPET id: %#x base: 0xfed0000000000000 is bogus, try hpet=force on the kernel command line to fix it up to 0xfed00000.\n",
				hpet_tbl->id);
			hpet_address = 0;
			return 0;
		}
		pr_warn("ACPI: HPET id: %#x base: 0xfed0000000000000 fixed up to 0xfed00000.\n", hpet_tbl->id);
		hpet_address >>= 32;
	}
	pr_info("ACPI: HPET id: %#x base: %#lx\n", hpet_tbl->id, hpet_address);
	return 0;
}

static int __init acpi_parse_sbf(struct acpi_table_header *table)
{
	auto *sb = (struct acpi_table_boot *)table;

	if (table->length >= sizeof(*sb))
		sbf_port = sb->cmos_index;
	return 0;
}

static int __init acpi_parse_fadt(struct acpi_table_header *table)
{
	(void)table;
	const struct acpi_table_fadt *f = &acpi_gbl_FADT;

	if (!(f->boot_flags & ACPI_FADT_LEGACY_DEVICES)) {
		pr_debug("ACPI: no legacy devices present\n");
		x86_platform.legacy.devices.pnpbios = 0;
	}
	if (f->header.revision > 2 && !(f->boot_flags & ACPI_FADT_8042) &&
	    x86_platform.legacy.i8042 != X86_LEGACY_I8042_PLATFORM_ABSENT) {
		pr_debug("ACPI: i8042 controller is absent\n");
		x86_platform.legacy.i8042 = X86_LEGACY_I8042_FIRMWARE_ABSENT;
	}
	if (f->boot_flags & ACPI_FADT_NO_CMOS_RTC) {
		pr_debug("ACPI: not registering RTC platform device\n");
		x86_platform.legacy.rtc = 0;
	}
	if (f->boot_flags & ACPI_FADT_NO_VGA) {
		pr_debug("ACPI: probing for VGA not safe\n");
		x86_platform.legacy.no_vga = 1;
	}

	u32 port;
	if (f->header.revision > 2) {
		if (f->xpm_timer_block.space_id != ACPI_ADR_SPACE_SYSTEM_IO)
			return 0;
		port = (u32)f->xpm_timer_block.address;
		if (!port)
			port = f->pm_timer_block;
	} else {
		port = f->pm_timer_block;
	}
	pmtmr_ioport = port;
	if (port)
		pr_info("ACPI: PM-Timer IO Port: %#x\n", port);
	return 0;
}

// ---- Entry points ----

// Hardware-reduced platforms have no legacy timers and no 8259.
void acpi_generic_reduced_hw_init(void)
{
	x86_init.timers.timer_init = x86_init_noop;
	x86_init.irqs.pre_vector_init = x86_init_noop;
	legacy_pic = &null_legacy_pic;
}

void __init acpi_boot_table_init(void)
{
	// The broken-firmware list needs the DMI strings, read once the DMI
	// scan is built.
	if (acpi_disabled)
		return;
	if (acpi_locate_initial_tables()) {
		disable_acpi();
		return;
	}
	acpi_reserve_initial_tables();
}

int __init early_acpi_boot_init(void)
{
	if (acpi_disabled)
		return 1;
	acpi_table_init_complete();
	acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);
	// The bad-firmware-date list is the ACPI core's; it has none yet.

	if (!acpi_parse_madt_header() && boot_cpu_has_apic()) {
		int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE,
						  acpi_parse_lapic_addr_ovr, 0);
		if (count < 0) {
			pr_err("ACPI: Error parsing LAPIC address override entry\n");
			if (count == -EINVAL) {
				pr_err("ACPI: Invalid BIOS MADT, disabling ACPI\n");
				disable_acpi();
				return 1;
			}
		} else {
			register_lapic_address(acpi_lapic_addr);
			if (!count) {
				acpi_lapic = 1;
				smp_found_config = 1;
			}
		}
	}

	if (acpi_gbl_reduced_hardware)
		x86_init.acpi.reduced_hw_early_init();
	return 0;
}

int __init acpi_boot_init(void)
{
	// The second broken-firmware list waits for the DMI scan too.
	if (acpi_disabled)
		return 1;
	acpi_table_parse(ACPI_SIG_BOOT, acpi_parse_sbf);
	acpi_table_parse(ACPI_SIG_FADT, acpi_parse_fadt);
	acpi_process_madt();
	acpi_table_parse(ACPI_SIG_HPET, acpi_parse_hpet);
	// The boot-graphics table is read once its driver exists.
	return 0;
}

int acpi_mps_check(void)
{
	return 0;
}

// ---- Interrupt routing for the ACPI core ----

static int acpi_register_gsi_pic(struct device *, u32 gsi, int trigger, int)
{
	if (trigger == ACPI_LEVEL_SENSITIVE)
		elcr_set_level_irq(gsi);
	return (int)gsi;
}

static int acpi_register_gsi_ioapic(struct device *, u32 gsi, int trigger, int polarity)
{
	struct irq_alloc_info info;
	int irq;

	// The MP-table rewrite ("update_mptable") would save PCI sources
	// here; it is not built.
	ioapic_set_alloc_attr(&info, -1, trigger == ACPI_EDGE_SENSITIVE ? 0 : 1,
			      polarity == ACPI_ACTIVE_HIGH ? 0 : 1);
	mutex_lock(&acpi_ioapic_lock);
	irq = mp_map_gsi_to_irq(gsi, IOAPIC_MAP_ALLOC, &info);
	mutex_unlock(&acpi_ioapic_lock);
	return irq;
}

static void acpi_unregister_gsi_ioapic(u32 gsi)
{
	mutex_lock(&acpi_ioapic_lock);
	int irq = mp_map_gsi_to_irq(gsi, 0, nullptr);
	if (irq > 0)
		mp_unmap_irq(irq);
	mutex_unlock(&acpi_ioapic_lock);
}

int acpi_register_gsi(struct device *dev, u32 gsi, int trigger, int polarity)
{
	return __acpi_register_gsi(dev, gsi, trigger, polarity);
}

void acpi_unregister_gsi(u32 gsi)
{
	if (__acpi_unregister_gsi)
		__acpi_unregister_gsi(gsi);
}

int acpi_gsi_to_irq(u32 gsi, unsigned int *irqp)
{
	int rc, irq, trigger, polarity;

	if (acpi_irq_model == ACPI_IRQ_MODEL_PIC) {
		*irqp = gsi;
		return 0;
	}
	rc = acpi_get_override_irq(gsi, &trigger, &polarity);
	if (rc)
		return rc;
	trigger = trigger ? ACPI_LEVEL_SENSITIVE : ACPI_EDGE_SENSITIVE;
	polarity = polarity ? ACPI_ACTIVE_LOW : ACPI_ACTIVE_HIGH;
	irq = acpi_register_gsi(nullptr, gsi, trigger, polarity);
	if (irq < 0)
		return irq;
	*irqp = (unsigned int)irq;
	return 0;
}

int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi)
{
	if (isa_irq < (unsigned int)nr_legacy_irqs() && isa_irq_to_gsi[isa_irq] != ACPI_INVALID_GSI) {
		*gsi = isa_irq_to_gsi[isa_irq];
		return 0;
	}
	return -1;
}

void __init acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger)
{
	unsigned int mask = 1u << irq;
	unsigned int old, newv;

	old = inb(PIC_ELCR1) | ((unsigned int)inb(PIC_ELCR2) << 8);
	// Without ACPI interrupt routing the other bits stay; with it, PCI
	// routing sets each level bit as it enables the interrupt.
	newv = acpi_noirq ? old : 0;
	switch (trigger) {
	case 1:
		newv &= ~mask;
		break;
	case 3:
		newv |= mask;
		break;
	}
	if (old == newv)
		return;
	pr_warn("ACPI: setting ELCR to %04x (from %04x)\n", newv, old);
	outb((u8)newv, PIC_ELCR1);
	outb((u8)(newv >> 8), PIC_ELCR2);
}

// The ACPI global lock word: bit 0 pending, bit 1 owned.
int __acpi_acquire_global_lock(unsigned int *lock)
{
	unsigned int old, newv, val;

	old = READ_ONCE(*lock);
	do {
		val = (old >> 1) & 0x1;
		newv = (old & ~0x3u) + 2 + val;
	} while (!__atomic_compare_exchange_n(lock, &old, newv, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
	return (newv & 0x3) < 3 ? -1 : 0;
}

int __acpi_release_global_lock(unsigned int *lock)
{
	unsigned int old, newv;

	old = READ_ONCE(*lock);
	do {
		newv = old & ~0x3u;
	} while (!__atomic_compare_exchange_n(lock, &old, newv, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
	return old & 0x1;
}
