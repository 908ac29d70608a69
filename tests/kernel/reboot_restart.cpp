// Boot-only: restarts the machine through the orderly sequence; under
// -no-reboot QEMU exits at the reset.
#include <orvek/ktest.h>
#include <orvek/reboot.h>

KTEST(reboot_restart, restart)
{
	kernel_restart(nullptr);
	KT_EXPECT(false);
}
