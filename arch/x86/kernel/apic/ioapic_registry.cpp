// The table of IO-APICs with their GSI ranges and the saved interrupt
// sources. Registration is serialised by its callers: the boot CPU alone
// during boot, acpi_ioapic_lock for hot-plug. Register access takes
// ioapic_lock inside io_apic_read and io_apic_write.
#include <arch/apic.h>
#include <arch/io_apic.h>
#include <orvek/irqdomain.h>
#include <orvek/bitmap.h>
#include <orvek/errno.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/string.h>

struct ioapic {
	// Number of pins; 0 marks the slot free. Written last on registration.
	int nr_registers;
	struct mpc_ioapic mp_config;
	struct mp_ioapic_gsi gsi_config;
	struct ioapic_domain_cfg irqdomain_cfg;
	struct irq_domain *irqdomain;
};

static struct ioapic ioapics[MAX_IO_APICS];
int nr_ioapics;
u32 gsi_top;
int mp_irq_entries;
struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
unsigned long mp_bus_not_pci[MAX_MP_BUSSES / (8 * sizeof(unsigned long))];
// Set once the boot-time IO-APIC set-up has run; later registrations are
// hot-plug.
int ioapic_initialized;

struct ioapic_domain_cfg *mp_ioapic_domain_cfg(int ioapic)
{
	return &ioapics[ioapic].irqdomain_cfg;
}

struct irq_domain *mp_ioapic_irqdomain(int ioapic)
{
	return ioapics[ioapic].irqdomain;
}

void mp_ioapic_set_irqdomain(int ioapic, struct irq_domain *d)
{
	ioapics[ioapic].irqdomain = d;
}

int mpc_ioapic_id(int ioapic)
{
	return ioapics[ioapic].mp_config.apicid;
}

unsigned int mpc_ioapic_addr(int ioapic)
{
	return ioapics[ioapic].mp_config.apicaddr;
}

unsigned int mpc_ioapic_ver(int ioapic)
{
	return ioapics[ioapic].mp_config.apicver;
}

int mp_ioapic_nr_pins(int ioapic)
{
	return ioapics[ioapic].nr_registers;
}

struct mp_ioapic_gsi *mp_ioapic_gsi_routing(int ioapic)
{
	return &ioapics[ioapic].gsi_config;
}

int mp_find_ioapic(u32 gsi)
{
	if (nr_ioapics == 0)
		return -1;
	for (int i = 0; i < nr_ioapics; i++) {
		struct mp_ioapic_gsi *g = &ioapics[i].gsi_config;
		if (ioapics[i].nr_registers && gsi >= g->gsi_base && gsi <= g->gsi_end)
			return i;
	}
	pr_err("ERROR: Unable to locate IOAPIC for GSI %d\n", gsi);
	return -1;
}

int mp_find_ioapic_pin(int ioapic, u32 gsi)
{
	if (ioapic < 0 || ioapic >= nr_ioapics) {
		pr_warn("IOAPIC: pin lookup for invalid IOAPIC %d\n", ioapic);
		return -1;
	}
	struct mp_ioapic_gsi *g = &ioapics[ioapic].gsi_config;
	if (gsi > g->gsi_end || gsi < g->gsi_base) {
		pr_warn("IOAPIC: GSI %u outside IOAPIC[%d] range %u-%u\n", gsi, ioapic,
			g->gsi_base, g->gsi_end);
		return -1;
	}
	return (int)(gsi - g->gsi_base);
}

int mp_ioapic_registered(u32 gsi_base)
{
	for (int i = 0; i < nr_ioapics; i++)
		if (ioapics[i].nr_registers && ioapics[i].gsi_config.gsi_base == gsi_base)
			return 1;
	return 0;
}

static bool ioapic_bad_address(u32 address)
{
	if (address)
		return false;
	pr_warn("Bogus (zero) I/O APIC address found, skipping!\n");
	return true;
}

// Keeps the firmware's ID unless another IO-APIC has it; then the ID in
// the hardware register, and failing that the lowest free ID, which is
// written to the hardware.
static u8 ioapic_choose_id(int idx, int id)
{
	DECLARE_BITMAP(used, 256);
	bitmap_zero(used, 256);
	for (int i = 0; i < nr_ioapics; i++)
		if (ioapics[i].nr_registers)
			__set_bit(ioapics[i].mp_config.apicid, used);

	if (id >= 0 && id < 256 && !test_bit(id, used))
		return (u8)id;

	union IO_APIC_reg_00 reg_00;
	reg_00.raw = io_apic_read(idx, IO_APIC_REG_00);
	if (!test_bit(reg_00.bits.ID, used)) {
		apic_printk(APIC_VERBOSE, KERN_INFO "IOAPIC[%d]: Using reg apic_id %d instead of %d\n",
			    idx, reg_00.bits.ID, id);
		return reg_00.bits.ID;
	}

	unsigned int free_id = find_first_zero_bit(used, 256);
	if (free_id >= 256)
		panic("IOAPIC[%d]: no free APIC ID\n", idx);
	reg_00.bits.ID = free_id;
	io_apic_write(idx, IO_APIC_REG_00, reg_00.raw);
	reg_00.raw = io_apic_read(idx, IO_APIC_REG_00);
	// The ID is needed to route interrupts; a register that does not
	// take it is a hardware fault the system cannot work around.
	if (reg_00.bits.ID != free_id)
		panic("IOAPIC[%d]: Unable to change apic_id to %u\n", idx, free_id);
	return (u8)free_id;
}

int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg)
{
	if (ioapic_bad_address(address))
		return -EINVAL;
	for (int i = 0; i < nr_ioapics; i++) {
		if (ioapics[i].nr_registers && ioapics[i].mp_config.apicaddr == address) {
			pr_warn("address 0x%x conflicts with IOAPIC%d\n", address, i);
			return -EEXIST;
		}
	}

	int idx = 0;
	while (idx < MAX_IO_APICS && ioapics[idx].nr_registers)
		idx++;
	if (idx >= MAX_IO_APICS) {
		pr_warn("Max # of I/O APICs (%d) exceeded (found %d), skipping\n", MAX_IO_APICS,
			MAX_IO_APICS);
		return -ENOSPC;
	}

	struct ioapic *io = &ioapics[idx];
	io->mp_config.type = MP_IOAPIC;
	io->mp_config.flags = MPC_APIC_USABLE;
	io->mp_config.apicaddr = address;
	ioapic_map_window(idx, address);

	if (io_apic_read(idx, IO_APIC_REG_00) == 0xffffffff &&
	    io_apic_read(idx, IO_APIC_REG_01) == 0xffffffff &&
	    io_apic_read(idx, IO_APIC_REG_02) == 0xffffffff) {
		pr_warn("I/O APIC 0x%x registers return all ones, skipping!\n", address);
		goto fail;
	}

	{
		io->mp_config.apicid = ioapic_choose_id(idx, id);
		union IO_APIC_reg_01 reg_01;
		reg_01.raw = io_apic_read(idx, IO_APIC_REG_01);
		io->mp_config.apicver = reg_01.bits.version;
		u32 entries = reg_01.bits.entries + 1;
		u32 gsi_end = gsi_base + entries - 1;

		// Two ranges overlap unless one ends before the other begins;
		// testing only the new range's ends would miss a new range that
		// contains an existing one.
		for (int i = 0; i < nr_ioapics; i++) {
			struct mp_ioapic_gsi *g = &ioapics[i].gsi_config;
			if (i == idx || !ioapics[i].nr_registers)
				continue;
			if (gsi_base <= g->gsi_end && gsi_end >= g->gsi_base) {
				pr_warn("GSI range [%u-%u] for new IOAPIC conflicts with GSI[%u-%u]\n",
					gsi_base, gsi_end, g->gsi_base, g->gsi_end);
				io->mp_config = {};
				ioapic_unmap_window(idx);
				return -ENOSPC;
			}
		}

		io->gsi_config.gsi_base = gsi_base;
		io->gsi_config.gsi_end = gsi_end;
		io->irqdomain = nullptr;
		io->irqdomain_cfg = *cfg;

		// Hot-plug creates the interrupt domain here; at boot the IO-APIC
		// set-up creates the domains once the allocators run.
		if (ioapic_initialized) {
			if (mp_irqdomain_create(idx))
				goto nomem;
			ioapic_alloc_saved_registers(idx);
		}

		if (gsi_end >= gsi_top)
			gsi_top = gsi_end + 1;
		if (nr_ioapics <= idx)
			nr_ioapics = idx + 1;
		io->nr_registers = (int)entries;

		pr_info("IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", idx,
			io->mp_config.apicid, io->mp_config.apicver, address, gsi_base, gsi_end);
		return 0;
	}

fail:
	io->mp_config = {};
	ioapic_unmap_window(idx);
	return -ENODEV;
nomem:
	io->mp_config = {};
	ioapic_unmap_window(idx);
	return -ENOMEM;
}

int mp_unregister_ioapic(u32 gsi_base)
{
	int ioapic = -1;

	for (int i = 0; i < nr_ioapics; i++) {
		if (ioapics[i].nr_registers && ioapics[i].gsi_config.gsi_base == gsi_base) {
			ioapic = i;
			break;
		}
	}
	if (ioapic < 0) {
		pr_warn("can't find IOAPIC for GSI %d\n", gsi_base);
		return -ENODEV;
	}
	for (int pin = 0; pin < ioapics[ioapic].nr_registers; pin++) {
		int irq = mp_map_gsi_to_irq(gsi_base + (u32)pin, 0, nullptr);
		if (irq >= 0 && mp_irq_in_use(irq)) {
			pr_warn("pin%d on IOAPIC%d is still in use.\n", pin, ioapic);
			return -EBUSY;
		}
	}
	ioapics[ioapic].nr_registers = 0;
	if (ioapics[ioapic].irqdomain)
		irq_domain_remove(ioapics[ioapic].irqdomain);
	ioapic_free_saved_registers(ioapic);
	ioapic_unmap_window(ioapic);
	ioapics[ioapic] = {};
	return 0;
}

void mp_save_irq(struct mpc_intsrc *m)
{
	apic_printk(APIC_VERBOSE,
		    KERN_DEBUG "Int: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n",
		    m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbus, m->srcbusirq,
		    m->dstapic, m->dstirq);

	for (int i = 0; i < mp_irq_entries; i++)
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return;

	memcpy(&mp_irqs[mp_irq_entries], m, sizeof(*m));
	if (++mp_irq_entries == MAX_IRQ_SOURCES)
		panic("Max # of irq sources exceeded!!\n");
}

static bool irq_on_pci_bus(int idx)
{
	return !test_bit(mp_irqs[idx].srcbus, mp_bus_not_pci);
}

// True for active low.
static bool irq_polarity(int idx)
{
	switch (mp_irqs[idx].irqflag & MP_IRQPOL_MASK) {
	case MP_IRQPOL_DEFAULT:
		return irq_on_pci_bus(idx);
	case MP_IRQPOL_ACTIVE_HIGH:
		return false;
	case MP_IRQPOL_RESERVED:
		pr_warn("IOAPIC: Invalid polarity: 2, defaulting to low\n");
		return true;
	default:
		return true;
	}
}

// True for level triggered.
static bool irq_trigger(int idx)
{
	switch (mp_irqs[idx].irqflag & MP_IRQTRIG_MASK) {
	case MP_IRQTRIG_DEFAULT:
		return irq_on_pci_bus(idx);
	case MP_IRQTRIG_EDGE:
		return false;
	case MP_IRQTRIG_RESERVED:
		pr_warn("IOAPIC: Invalid trigger mode 2 defaulting to level\n");
		return true;
	default:
		return true;
	}
}

bool mp_irq_is_level(int idx)
{
	return irq_trigger(idx);
}

bool mp_irq_active_low(int idx)
{
	return irq_polarity(idx);
}

int find_irq_entry(int ioapic_idx, int pin, int type)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		if (mp_irqs[i].irqtype == type &&
		    (mp_irqs[i].dstapic == mpc_ioapic_id(ioapic_idx) || mp_irqs[i].dstapic == 0xff) &&
		    mp_irqs[i].dstirq == pin)
			return i;
	}
	return -1;
}

static int find_isa_irq_entry(int irq, int type)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		if (test_bit(mp_irqs[i].srcbus, mp_bus_not_pci) && mp_irqs[i].irqtype == type &&
		    mp_irqs[i].srcbusirq == irq)
			return i;
	}
	return -1;
}

int find_isa_irq_pin(int irq, int type)
{
	int i = find_isa_irq_entry(irq, type);
	return i < 0 ? -1 : mp_irqs[i].dstirq;
}

int find_isa_irq_apic(int irq, int type)
{
	int i = find_isa_irq_entry(irq, type);
	if (i < 0)
		return -1;
	for (int a = 0; a < nr_ioapics; a++)
		if (ioapics[a].nr_registers && mpc_ioapic_id(a) == mp_irqs[i].dstapic)
			return a;
	return -1;
}

static int __acpi_get_override_irq(u32 gsi, bool *trigger, bool *polarity)
{
	if (skip_ioapic_setup)
		return -1;
	int ioapic = -1;
	for (int i = 0; i < nr_ioapics; i++) {
		struct mp_ioapic_gsi *g = &ioapics[i].gsi_config;
		if (ioapics[i].nr_registers && gsi >= g->gsi_base && gsi <= g->gsi_end)
			ioapic = i;
	}
	if (ioapic < 0)
		return -1;
	int idx = find_irq_entry(ioapic, (int)(gsi - ioapics[ioapic].gsi_config.gsi_base), mp_INT);
	if (idx < 0)
		return -1;
	*trigger = irq_trigger(idx);
	*polarity = irq_polarity(idx);
	return 0;
}

int acpi_get_override_irq(u32 gsi, int *is_level, int *active_low)
{
	bool level = false, low = false;

	*is_level = 0;
	*active_low = 0;
	if (__acpi_get_override_irq(gsi, &level, &low))
		return -1;
	*is_level = level;
	*active_low = low;
	return 0;
}
