// ACPI power-off (S5) through a small layer of its own instead of an
// interpreter: the sleep type comes from a bounded scan of the DSDT for
// the "_S5_" package, and powering off writes SLP_TYP and then SLP_EN into
// the FADT's PM1a and PM1b control blocks. Without a usable "_S5_" no
// handler is registered and a power-off request halts instead. The "_PTS"
// preparation needs the interpreter and is not run.
#include <arch/io.h>
#include <orvek/acpi.h>
#include <orvek/acpi_sleep.h>
#include <orvek/early_ioremap.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/reboot.h>

#define ACPI_ADR_SPACE_SYSTEM_IO 1
// One early mapping holds at most this much; a larger DSDT is scanned
// only this far.
#define DSDT_SCAN_MAX (256u * 1024u - 4096u)

// Written once by the initcall before the handler is registered.
static u8 s5_typa, s5_typb;
static u16 pm1a_cnt, pm1b_cnt;

static u16 pm1_port(const struct acpi_generic_address *x, u32 legacy)
{
	if (x->address && x->space_id == ACPI_ADR_SPACE_SYSTEM_IO && x->address <= 0xffff)
		return (u16)x->address;
	return legacy <= 0xffff ? (u16)legacy : 0;
}

static void pm1_write_sleep(u16 port, u8 typ)
{
	if (!port)
		return;
	u16 v = (u16)((inw(port) & ~(ACPI_SLP_TYP_MASK | ACPI_SLP_EN)) | ((u32)typ << ACPI_SLP_TYP_SHIFT));
	outw(v, port);
}

static void pm1_write_enable(u16 port)
{
	if (port)
		outw((u16)(inw(port) | ACPI_SLP_EN), port);
}

static int acpi_power_off(struct sys_off_data *)
{
	pr_debug("ACPI: PM: %s called\n", __func__);
	local_irq_disable();
	pm1_write_sleep(pm1a_cnt, s5_typa);
	pm1_write_sleep(pm1b_cnt, s5_typb);
	pm1_write_enable(pm1a_cnt);
	pm1_write_enable(pm1b_cnt);
	// Reached only when the firmware did not power the machine off.
	return NOTIFY_DONE;
}

static int scan_dsdt(u64 phys, u8 *typa, u8 *typb)
{
	const struct acpi_table_header *h =
		(const struct acpi_table_header *)early_memremap(phys, sizeof(struct acpi_table_header));
	if (!h)
		return -ENOMEM;
	u32 len = h->length;
	bool is_dsdt = !__builtin_memcmp(h->signature, "DSDT", 4);
	early_memunmap((void *)h, sizeof(struct acpi_table_header));
	if (!is_dsdt || len <= sizeof(struct acpi_table_header))
		return -ENOENT;
	if (len > DSDT_SCAN_MAX)
		len = DSDT_SCAN_MAX;
	const u8 *t = (const u8 *)early_memremap(phys, len);
	if (!t)
		return -ENOMEM;
	int ret = acpi_find_s5(t + sizeof(struct acpi_table_header), len - sizeof(struct acpi_table_header), typa,
			       typb);
	early_memunmap((void *)t, len);
	return ret;
}

static int __init acpi_sleep_init(void)
{
	const struct acpi_table_fadt *f = &acpi_gbl_FADT;
	u64 dsdt = f->Xdsdt ? f->Xdsdt : f->dsdt;

	if (!f->header.length || !dsdt)
		return 0;
	pm1a_cnt = pm1_port(&f->xpm1a_control_block, f->pm1a_control_block);
	pm1b_cnt = pm1_port(&f->xpm1b_control_block, f->pm1b_control_block);
	if (!pm1a_cnt || scan_dsdt(dsdt, &s5_typa, &s5_typb))
		return 0;
	pr_info("ACPI: PM: (supports S5)\n");
	struct sys_off_handler *h =
		register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_FIRMWARE, acpi_power_off, nullptr);
	if (IS_ERR(h))
		pr_err("ACPI: PM: cannot register the power-off handler (%ld)\n", PTR_ERR(h));
	return 0;
}
device_initcall(acpi_sleep_init);
