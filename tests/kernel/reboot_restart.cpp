// Boot-only: restarts the machine through the orderly sequence; under
// -no-reboot QEMU exits at the reset.
#include <orvek/delay.h>
#include <orvek/ktest.h>
#include <orvek/reboot.h>

KTEST(reboot_restart, restart)
{
	kernel_restart(nullptr);
	for (int i = 0; i < 2000; i++)
		udelay(1000);
	KT_EXPECT(false);
}
