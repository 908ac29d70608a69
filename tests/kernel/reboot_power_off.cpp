// Boot-only: powers the machine off through the orderly sequence; QEMU
// must then exit by itself.
#include <orvek/delay.h>
#include <orvek/ktest.h>
#include <orvek/reboot.h>

KTEST(reboot_power_off, power_off)
{
	KT_EXPECT(kernel_can_power_off());
	kernel_power_off();
	// The machine acts on the write to its control block a little later
	// than the write returns; give it that time before calling the
	// power-off failed.
	for (int i = 0; i < 2000; i++)
		udelay(1000);
	KT_EXPECT(false);
}
