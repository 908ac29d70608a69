// The reset-method loop of an emergency restart. Each method that returns
// hands over to the next; from the default (ACPI) the order is ACPI,
// keyboard controller, ACPI again, keyboard again, EFI, then the BIOS.
// The hardware steps come from a table so that the order can be checked
// without the machine.
#include <arch/reboot.h>

#define KBD_STATUS_PORT 0x64
#define KBD_INPUT_FULL 0x02
#define KBD_PULSE_RESET 0xfe
#define PCI_RESET_PORT 0xcf9

static void kbd_wait(const struct reboot_hw *hw)
{
	for (int i = 0; i < 0x10000; i++) {
		if (!(hw->inb(KBD_STATUS_PORT) & KBD_INPUT_FULL))
			break;
		hw->udelay(2);
	}
}

void reboot_run_methods(const struct reboot_hw *hw, enum reboot_type type, enum reboot_mode mode, bool *cf9_safe)
{
	const enum reboot_type orig = type;
	int attempt = 0;

	hw->write_warm_flag(mode == REBOOT_WARM ? 0x1234 : 0);
	for (;;) {
		switch (type) {
		case BOOT_ACPI:
			hw->acpi_reboot();
			type = BOOT_KBD;
			break;
		case BOOT_KBD:
			hw->mach_reboot_fixups();
			for (int i = 0; i < 10; i++) {
				kbd_wait(hw);
				hw->udelay(50);
				hw->outb(KBD_PULSE_RESET, KBD_STATUS_PORT);
				hw->udelay(50);
			}
			if (attempt == 0 && orig == BOOT_ACPI) {
				attempt = 1;
				type = BOOT_ACPI;
			} else {
				type = BOOT_EFI;
			}
			break;
		case BOOT_EFI:
			hw->efi_reboot(mode);
			type = BOOT_BIOS;
			break;
		case BOOT_BIOS:
			// Does not come back on the machine; a test's step returns
			// and ends the walk here.
			hw->bios_restart();
			return;
		case BOOT_CF9_FORCE:
			*cf9_safe = true;
			[[fallthrough]];
		case BOOT_CF9_SAFE:
			if (*cf9_safe) {
				u8 reboot_code = mode == REBOOT_WARM ? 0x06 : 0x0e;
				u8 cf9 = hw->inb(PCI_RESET_PORT) & ~reboot_code;
				hw->outb(cf9 | 2, PCI_RESET_PORT);
				hw->udelay(50);
				hw->outb(cf9 | reboot_code, PCI_RESET_PORT);
				hw->udelay(50);
			}
			type = BOOT_TRIPLE;
			break;
		case BOOT_TRIPLE:
			hw->triple_fault();
			type = BOOT_KBD;
			break;
		}
	}
}
