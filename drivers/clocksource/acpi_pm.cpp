// The ACPI power-management timer: a 24-bit counter at 3.579545 MHz in an
// I/O port, as a clock source and as the TSC calibration's reference.
//
// Reads are lock-free; pmtmr_ioport is written only during boot.

#include <orvek/acpi_pmtmr.h>
#include <orvek/clocksource.h>
#include <orvek/delay.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>

#include <arch/io.h>

extern "C" {
u32 pmtmr_ioport;	// from the FADT or "pmtmr="; cleared when the timer fails its check
}

// Keeps the fast read on chipsets the quirks would flag.
static int acpi_pm_good;

static u32 read_pmtmr(void)
{
	return inl((u16)pmtmr_ioport) & ACPI_PM_MASK;
}

// Unlatched counters can return garbage while they carry: three reads
// must come in order (allowing one wrap) before the middle one counts.
extern "C" u32 acpi_pm_read_verified(void)
{
	u32 v1, v2, v3;

	do {
		v1 = read_pmtmr();
		v2 = read_pmtmr();
		v3 = read_pmtmr();
	} while (unlikely((v1 > v2 && v1 < v3) || (v2 > v3 && v2 < v1) || (v3 > v1 && v3 < v2)));
	return v2;
}

static u64 acpi_pm_read(struct clocksource *)
{
	return read_pmtmr();
}

// The chipset quirks that switch to the verified read at rating 120
// (acpi_pm_check_blacklist, acpi_pm_check_graylist) run from the early
// PCI fix-ups once those exist.
static struct clocksource clocksource_acpi_pm = {
	.read = acpi_pm_read,
	.mask = (u64)ACPI_PM_MASK,
	.name = "acpi_pm",
	.rating = 200,
	.flags = CS_FLAG_CONTINUOUS,
};

static int __init acpi_pm_good_setup(char *)
{
	acpi_pm_good = 1;
	return 1;
}
__setup("acpi_pm_good", acpi_pm_good_setup);

// Ten rounds, each some microseconds apart, must see the counter move
// forward (or wrap) within 10000 reads.
extern "C" int acpi_pm_check_counter(void)
{
	for (unsigned int j = 0; j < 10; j++) {
		udelay(100 * j);
		u64 value1 = clocksource_acpi_pm.read(&clocksource_acpi_pm);
		unsigned int i;
		for (i = 0; i < 10000; i++) {
			u64 value2 = clocksource_acpi_pm.read(&clocksource_acpi_pm);
			if (value2 == value1)
				continue;
			if (value2 > value1)
				break;
			if (value2 < value1 && value2 < 0xFFF)
				break;
			pr_info("PM-Timer had inconsistent results: %#llx, %#llx - aborting.\n",
				(unsigned long long)value1, (unsigned long long)value2);
			pmtmr_ioport = 0;
			return -EINVAL;
		}
		if (i == 10000) {
			pr_info("PM-Timer failed consistency check  (%#llx) - aborting.\n", (unsigned long long)value1);
			pmtmr_ioport = 0;
			return -ENODEV;
		}
	}
	return 0;
}

static int __init init_acpi_pm_clocksource(void)
{
	if (!pmtmr_ioport)
		return -ENODEV;
	int ret = acpi_pm_check_counter();
	if (ret)
		return ret;
	return clocksource_register_hz(&clocksource_acpi_pm, ACPI_PM_FREQ_HZ);
}
fs_initcall(init_acpi_pm_clocksource);

static int __init parse_pmtmr(char *arg)
{
	unsigned int base;

	if (kstrtouint(arg, 16, &base)) {
		pr_warn("PMTMR: invalid 'pmtmr=' value: '%s'\n", arg);
		return 1;
	}
	pr_info("PMTMR IOPort override: 0x%04x -> 0x%04x\n", pmtmr_ioport, base);
	pmtmr_ioport = base;
	return 1;
}
__setup("pmtmr=", parse_pmtmr);
