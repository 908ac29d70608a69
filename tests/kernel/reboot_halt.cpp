// Boot-only: halts the machine through the orderly sequence. The machine
// stays stopped, so the boot test ends QEMU once the halt is reported.
#include <orvek/ktest.h>
#include <orvek/reboot.h>

KTEST(reboot_halt, halt)
{
	kernel_halt();
	KT_EXPECT(false);  // machine_halt does not return
}
