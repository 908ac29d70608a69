// MultiProcessor Specification tables: the floating pointer, the
// configuration table and the standard default configurations, turned
// into processors, buses, IO-APICs and interrupt sources. Boot CPU only;
// the state below is written during architecture set-up.
#include <arch/apic.h>
#include <arch/i8259.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/mpspec.h>
#include <arch/setup.h>
#include <arch/pgtable.h>
#include <orvek/acpi.h>
#include <orvek/bitops.h>
#include <orvek/early_ioremap.h>
#include <orvek/hexdump.h>
#include <orvek/init.h>
#include <orvek/memblock.h>
#include <orvek/printk.h>
#include <orvek/string.h>

static bool mpf_found;
static u64 mpf_base;

u8 mpf_checksum(const void *buffer, int len)
{
	const u8 *p = static_cast<const u8 *>(buffer);
	u8 sum = 0;

	while (len--)
		sum = (u8)(sum + *p++);
	return sum;
}

static void __init MP_processor_info(struct mpc_cpu *m)
{
	if (!(m->cpuflag & CPU_ENABLED)) {
		disabled_cpus++;
		return;
	}
	const char *bootup = "";
	if (m->cpuflag & CPU_BOOTPROCESSOR) {
		bootup = " (Bootup-CPU)";
		boot_cpu_physical_apicid = m->apicid;
	}
	pr_info("Processor #%d%s\n", m->apicid, bootup);
	generic_processor_info(m->apicid, m->apicver);
}

static void __init MP_bus_info(struct mpc_bus *m)
{
	char str[7];

	memcpy(str, m->bustype, 6);
	str[6] = 0;
	apic_printk(APIC_VERBOSE, KERN_DEBUG "Bus #%d is %s\n", m->busid, str);
	__set_bit(m->busid, mp_bus_not_pci);
	if (strncmp(str, "ISA", 3) == 0)
		return;
	if (strncmp(str, "PCI", 3) == 0)
		__clear_bit(m->busid, mp_bus_not_pci);
	else
		pr_warn("Unknown bustype %s - ignoring\n", str);
}

static void __init MP_ioapic_info(struct mpc_ioapic *m)
{
	struct ioapic_domain_cfg cfg = { .type = IOAPIC_DOMAIN_LEGACY, .ops = nullptr, .dev = nullptr };

	if (m->flags & MPC_APIC_USABLE)
		mp_register_ioapic(m->apicid, m->apicaddr, gsi_top, &cfg);
}

static void __init MP_lintsrc_info(struct mpc_lintsrc *m)
{
	apic_printk(APIC_VERBOSE,
		    KERN_DEBUG "Lint: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC LINT %02x\n",
		    m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbusid, m->srcbusirq,
		    m->destapic, m->destapiclint);
}

static int __init smp_check_mpc(struct mpc_table *mpc, char *oem, char *str)
{
	if (memcmp(mpc->signature, MPC_SIGNATURE, 4)) {
		pr_err("MPTABLE: bad signature [%c%c%c%c]!\n", mpc->signature[0],
		       mpc->signature[1], mpc->signature[2], mpc->signature[3]);
		return 0;
	}
	if (mpf_checksum(mpc, mpc->length)) {
		pr_err("MPTABLE: checksum error!\n");
		return 0;
	}
	if (mpc->spec != 0x01 && mpc->spec != 0x04) {
		pr_err("MPTABLE: bad table version (%d)!!\n", mpc->spec);
		return 0;
	}
	if (!mpc->lapic) {
		pr_err("MPTABLE: null local APIC address!\n");
		return 0;
	}
	memcpy(oem, mpc->oem, 8);
	oem[8] = 0;
	pr_info("MPTABLE: OEM ID: %s\n", oem);
	memcpy(str, mpc->productid, 12);
	str[12] = 0;
	pr_info("MPTABLE: Product ID: %s\n", str);
	pr_info("MPTABLE: APIC at: 0x%X\n", mpc->lapic);
	return 1;
}

static void __init smp_dump_mptable(struct mpc_table *mpc, unsigned char *mpt)
{
	pr_err("Your mptable is wrong, contact your HW vendor!\n");
	pr_cont("type %x\n", *mpt);
	print_hex_dump(KERN_ERR, "  ", DUMP_PREFIX_ADDRESS, 16, 1, mpc, mpc->length, true);
}

static u32 mpc_entry_size(u8 type)
{
	switch (type) {
	case MP_PROCESSOR:
		return sizeof(struct mpc_cpu);
	case MP_BUS:
	case MP_IOAPIC:
	case MP_INTSRC:
	case MP_LINTSRC:
		return 8;
	default:
		return 0;
	}
}

int __init smp_read_mpc_entries(struct mpc_table *mpc, int early)
{
	if (!acpi_lapic)
		register_lapic_address(mpc->lapic);
	if (early)
		return 1;

	unsigned char *mpt = (unsigned char *)mpc + sizeof(*mpc);
	u32 count = sizeof(*mpc);
	unsigned int registered = num_processors;

	// An entry that would cross `length` is treated like one of unknown
	// type: the walk stops before reading past the checked table.
	while (count < mpc->length) {
		u32 size = mpc_entry_size(*mpt);
		if (!size || size > mpc->length - count) {
			smp_dump_mptable(mpc, mpt);
			break;
		}
		switch (*mpt) {
		case MP_PROCESSOR:
			if (!acpi_lapic)
				MP_processor_info((struct mpc_cpu *)mpt);
			break;
		case MP_BUS:
			MP_bus_info((struct mpc_bus *)mpt);
			break;
		case MP_IOAPIC:
			MP_ioapic_info((struct mpc_ioapic *)mpt);
			break;
		case MP_INTSRC:
			mp_save_irq((struct mpc_intsrc *)mpt);
			break;
		case MP_LINTSRC:
			MP_lintsrc_info((struct mpc_lintsrc *)mpt);
			break;
		}
		mpt += size;
		count += size;
	}

	if (num_processors == registered && !acpi_lapic)
		pr_err("MPTABLE: no processors registered!\n");
	return num_processors != registered || acpi_lapic;
}

static int __init smp_read_mpc(struct mpc_table *mpc, int early)
{
	char oem[10], str[16];

	if (!smp_check_mpc(mpc, oem, str))
		return 0;
	return smp_read_mpc_entries(mpc, early);
}

static int ELCR_trigger(unsigned int irq)
{
	return (inb(PIC_ELCR1 + (irq >> 3)) >> (irq & 7)) & 1;
}

static void __init construct_default_ioirq_mptable(int mpc_default_type)
{
	struct mpc_intsrc intsrc = {};
	int ELCR_fallback = 0;

	intsrc.type = MP_INTSRC;
	intsrc.irqflag = MP_IRQTRIG_DEFAULT | MP_IRQPOL_DEFAULT;
	intsrc.srcbus = 0;
	intsrc.dstapic = (u8)mpc_ioapic_id(0);
	intsrc.irqtype = mp_INT;

	if (mpc_default_type == 5) {
		pr_info("ISA/PCI bus type with no IRQ information... falling back to ELCR\n");
		if (ELCR_trigger(0) || ELCR_trigger(1) || ELCR_trigger(2) || ELCR_trigger(13)) {
			pr_err("ELCR contains invalid data... not using ELCR\n");
		} else {
			pr_info("Using ELCR to identify PCI interrupts\n");
			ELCR_fallback = 1;
		}
	}

	for (int i = 0; i < 16; i++) {
		switch (mpc_default_type) {
		case 2:
			if (i == 0 || i == 13)
				continue;	// IRQ0 and IRQ13 are not connected
			[[fallthrough]];
		default:
			if (i == 2)
				continue;	// IRQ2 is the cascade
		}
		if (ELCR_fallback && ELCR_trigger(i))
			intsrc.irqflag = MP_IRQTRIG_LEVEL | MP_IRQPOL_ACTIVE_HIGH;
		else
			intsrc.irqflag = MP_IRQTRIG_DEFAULT | MP_IRQPOL_DEFAULT;
		intsrc.srcbusirq = (u8)i;
		intsrc.dstirq = i ? (u8)i : 2;
		mp_save_irq(&intsrc);
	}

	intsrc.irqtype = mp_ExtINT;
	intsrc.irqflag = MP_IRQTRIG_DEFAULT | MP_IRQPOL_DEFAULT;
	intsrc.srcbusirq = 0;
	intsrc.dstirq = 0;
	mp_save_irq(&intsrc);
}

static void __init construct_ioapic_table(int mpc_default_type)
{
	struct mpc_bus bus = { .type = MP_BUS, .busid = 0, .bustype = { 0 } };
	const char *name;

	switch (mpc_default_type) {
	default:
		pr_err("???\nUnknown standard configuration %d\n", mpc_default_type);
		[[fallthrough]];
	case 1:
	case 5:
		name = "ISA   ";
		break;
	case 2:
	case 3:
	case 6:
		name = "EISA  ";
		break;
	}
	memcpy(bus.bustype, name, 6);
	MP_bus_info(&bus);
	if (mpc_default_type > 4) {
		bus.busid = 1;
		memcpy(bus.bustype, "PCI   ", 6);
		MP_bus_info(&bus);
	}

	struct mpc_ioapic ioapic = {
		.type = MP_IOAPIC,
		.apicid = 2,
		.apicver = (u8)(mpc_default_type > 4 ? 0x10 : 0x01),
		.flags = MPC_APIC_USABLE,
		.apicaddr = 0xfec00000,
	};
	MP_ioapic_info(&ioapic);
	construct_default_ioirq_mptable(mpc_default_type);
}

static void __init construct_default_ISA_mptable(int mpc_default_type)
{
	struct mpc_cpu processor = {};

	processor.type = MP_PROCESSOR;
	processor.apicver = (u8)(mpc_default_type > 4 ? 0x10 : 0x01);
	processor.cpuflag = CPU_ENABLED;
	processor.cpufeature = (u32)(boot_cpu_data.x86 << 8) | (u32)(boot_cpu_data.x86_model << 4) |
			       boot_cpu_data.x86_stepping;
	processor.featureflag = boot_cpu_data.x86_capability[0];
	for (u8 i = 0; i < 2; i++) {
		processor.apicid = i;
		MP_processor_info(&processor);
	}

	construct_ioapic_table(mpc_default_type);

	struct mpc_lintsrc lintsrc = {};
	lintsrc.type = MP_LINTSRC;
	lintsrc.irqflag = MP_IRQTRIG_DEFAULT | MP_IRQPOL_DEFAULT;
	lintsrc.srcbusid = 0;
	lintsrc.srcbusirq = 0;
	lintsrc.destapic = 0xff;
	const u8 linttypes[2] = { mp_ExtINT, mp_NMI };
	for (u8 i = 0; i < 2; i++) {
		lintsrc.irqtype = linttypes[i];
		lintsrc.destapiclint = i;
		MP_lintsrc_info(&lintsrc);
	}
}

static unsigned long __init get_mpc_size(unsigned long physptr)
{
	auto *mpc = (struct mpc_table *)early_memremap(physptr, PAGE_SIZE);
	if (!mpc)
		return 0;
	unsigned long size = mpc->length;
	apic_printk(APIC_VERBOSE, KERN_DEBUG "  mpc: %lx-%lx\n", physptr, physptr + size - 1);
	early_memunmap(mpc, PAGE_SIZE);
	return size;
}

static int __init check_physptr(struct mpf_intel *mpf, unsigned int early)
{
	unsigned long size = get_mpc_size(mpf->physptr);
	if (size < sizeof(struct mpc_table)) {
		pr_err("MPTABLE: table at %#x too short\n", mpf->physptr);
		smp_found_config = 0;
		return -1;
	}
	auto *mpc = (struct mpc_table *)early_memremap(mpf->physptr, size);
	if (!mpc) {
		pr_err("MPTABLE: error mapping MP table\n");
		return -1;
	}
	// The table was sized from one read; another could see a different
	// length, so the checked length must fit what was mapped.
	if (mpc->length > size || !smp_read_mpc(mpc, (int)early)) {
		smp_found_config = 0;
		pr_err("BIOS bug, MP table errors detected!...\n");
		pr_cont("... disabling SMP support. (tell your hw vendor)\n");
		early_memunmap(mpc, size);
		return -1;
	}
	early_memunmap(mpc, size);
	if (early)
		return -1;

	if (!mp_irq_entries) {
		pr_err("BIOS bug, no explicit IRQ entries, using default mptable. (tell your hw vendor)\n");
		struct mpc_bus bus = { .type = MP_BUS, .busid = 0, .bustype = { 0 } };
		memcpy(bus.bustype, "ISA   ", 6);
		MP_bus_info(&bus);
		construct_default_ioirq_mptable(0);
	}
	return 0;
}

void __init default_get_smp_config(unsigned int early)
{
	if (!smp_found_config || !mpf_found)
		return;
	if (acpi_lapic && early)
		return;
	if (acpi_lapic && acpi_ioapic)
		return;

	auto *mpf = (struct mpf_intel *)early_memremap(mpf_base, sizeof(struct mpf_intel));
	if (!mpf) {
		pr_err("MPTABLE: error mapping MP table\n");
		return;
	}
	pr_info("Intel MultiProcessor Specification v1.%d\n", mpf->specification);

	if (mpf->feature1) {
		if (early) {
			register_lapic_address(APIC_DEFAULT_PHYS_BASE);
			goto out;
		}
		pr_info("Default MP configuration #%d\n", mpf->feature1);
		construct_default_ISA_mptable(mpf->feature1);
	} else if (mpf->physptr) {
		if (check_physptr(mpf, early))
			goto out;
	} else {
		// Neither a default configuration nor a table: nothing to read.
		pr_err("MPTABLE: floating pointer names no configuration\n");
		goto out;
	}

	if (!early)
		pr_info("Processors: %d\n", num_processors);
out:
	early_memunmap(mpf, sizeof(struct mpf_intel));
}

static bool __init mpf_valid(const struct mpf_intel *mpf)
{
	return memcmp(mpf->signature, "_MP_", 4) == 0 && mpf->length == 1 &&
	       !mpf_checksum(mpf, 16) && (mpf->specification == 1 || mpf->specification == 4);
}

static int __init smp_scan_config(unsigned long base, unsigned long length)
{
	apic_printk(APIC_VERBOSE, KERN_DEBUG "Scan for SMP in [mem %#010lx-%#010lx]\n", base,
		    base + length - 1);

	auto *area = (unsigned char *)early_memremap(base, length);
	if (!area)
		return 0;
	for (unsigned long off = 0; off + sizeof(struct mpf_intel) <= length; off += 16) {
		auto *mpf = (struct mpf_intel *)(area + off);
		if (!mpf_valid(mpf))
			continue;

		smp_found_config = 1;
		mpf_base = base + off;
		mpf_found = true;
		pr_info("found SMP MP-table at [mem %#010llx-%#010llx]\n",
			(unsigned long long)mpf_base, (unsigned long long)mpf_base + 15);
		memblock_reserve(mpf_base, sizeof(*mpf));
		u32 physptr = mpf->physptr;
		early_memunmap(area, length);
		if (physptr)
			memblock_reserve(physptr, get_mpc_size(physptr));
		return 1;
	}
	early_memunmap(area, length);
	return 0;
}

void __init default_find_smp_config(void)
{
	if (smp_scan_config(0x0, 0x400) || smp_scan_config(639 * 0x400, 0x400) ||
	    smp_scan_config(0xf0000, 0x10000))
		return;

	auto *ebda_seg = (u16 *)early_memremap(0x40e, sizeof(u16));
	if (!ebda_seg)
		return;
	unsigned long address = (unsigned long)*ebda_seg << 4;
	early_memunmap(ebda_seg, sizeof(u16));
	if (address)
		smp_scan_config(address, 0x400);
}

// Room for a rewritten copy of the table is only needed by the late
// rewrite ("update_mptable", "alloc_mptable"), which is not built yet.
void __init e820__memblock_alloc_reserved_mpc_new(void)
{
}
