// IO-APIC register windows: each registered IO-APIC's 1 KiB window sits in
// its own fixed mapping slot. ioapic_lock keeps every index/data pair
// together; it is taken with interrupts saved because interrupt paths
// program pins too.
#include <arch/apic.h>
#include <arch/fixmap.h>
#include <arch/io.h>
#include <arch/io_apic.h>
#include <arch/pgtable.h>
#include <arch/x86_init.h>
#include <orvek/init.h>
#include <orvek/memblock.h>
#include <orvek/panic.h>
#include <orvek/spinlock.h>

static DEFINE_RAW_SPINLOCK(ioapic_lock);

// "noapic": no IO-APIC set-up; interrupts stay with the 8259.
int skip_ioapic_setup;

int noioapicquirk;
int noioapicreroute;
unsigned long io_apic_irqs;
atomic_t irq_mis_count;

void disable_ioapic_support(void)
{
	noioapicquirk = 1;
	noioapicreroute = -1;
	skip_ioapic_setup = 1;
}

static int __init parse_noapic(char *str)
{
	(void)str;
	disable_ioapic_support();
	return 0;
}
early_param("noapic", parse_noapic);

static struct io_apic *io_apic_base(unsigned int idx)
{
	return (struct io_apic *)(fix_to_virt((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx)) +
				  (mpc_ioapic_addr(idx) & ~PAGE_MASK));
}

void ioapic_map_window(int ioapic, u32 address)
{
	set_fixmap_nocache((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + ioapic), address);
}

void ioapic_unmap_window(int ioapic)
{
	clear_fixmap((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + ioapic));
}

unsigned int native_io_apic_read(unsigned int apic, unsigned int reg)
{
	struct io_apic *io = io_apic_base(apic);

	writel(reg, &io->index);
	return readl(&io->data);
}

unsigned int io_apic_read(unsigned int apic, unsigned int reg)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	unsigned int v = x86_apic_ops.io_apic_read(apic, reg);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
	return v;
}

void io_apic_write(unsigned int apic, unsigned int reg, unsigned int value)
{
	struct io_apic *io = io_apic_base(apic);
	unsigned long flags;

	raw_spin_lock_irqsave(&ioapic_lock, flags);
	writel(reg, &io->index);
	writel(value, &io->data);
	raw_spin_unlock_irqrestore(&ioapic_lock, flags);
}

// Without a usable SMP configuration the registered windows may not be
// real; a zeroed page of boot memory stands in so that reads see zeros.
// The window resources arrive with the resource tree.
void __init io_apic_init_mappings(void)
{
	for (int idx = 0; idx < nr_ioapics; idx++) {
		if (!mp_ioapic_nr_pins(idx))
			continue;
		unsigned long ioapic_phys;
		if (smp_found_config) {
			ioapic_phys = mpc_ioapic_addr(idx);
		} else {
			void *page = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
			if (!page)
				panic("%s: Failed to allocate %lu bytes align=0x%lx\n", __func__,
				      PAGE_SIZE, PAGE_SIZE);
			ioapic_phys = __pa(page);
		}
		set_fixmap_nocache((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx), ioapic_phys);
		apic_printk(APIC_VERBOSE, KERN_DEBUG "mapped IOAPIC to %08lx (%08lx)\n",
			    fix_to_virt((enum fixed_addresses)(FIX_IO_APIC_BASE_0 + idx)), ioapic_phys);
	}
}

int __init arch_early_ioapic_init(void)
{
	if (!nr_legacy_irqs())
		io_apic_irqs = ~0UL;
	return 0;
}
