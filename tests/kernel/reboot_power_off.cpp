// Boot-only: powers the machine off through the orderly sequence; QEMU
// must then exit by itself.
#include <orvek/ktest.h>
#include <orvek/reboot.h>

KTEST(reboot_power_off, power_off)
{
	KT_EXPECT(kernel_can_power_off());
	kernel_power_off();
	// Reached only when no power-off method worked.
	KT_EXPECT(false);
}
