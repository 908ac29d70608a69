// Stopping the system. Until the other processors, the reboot machinery and
// the panic notifiers exist, a panic prints its reason and halts the boot
// processor for good.
#include <arch/processor.h>
#include <orvek/irqflags.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>

extern "C" void panic(const char *fmt, ...)
{
	static char buf[1024];
	local_irq_disable();
	va_list args;
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	size_t len = strlen(buf);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = 0;
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);
	for (;;)
		native_halt();
}

// Called by stack-protected functions whose canary was overwritten.
extern "C" __noreturn __cold void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %p\n", __builtin_return_address(0));
}
