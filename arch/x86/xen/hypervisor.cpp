// Xen detection through the hypervisor CPUID leaves, and the raw console
// the PVH entry writes to before any console is registered.
#include <arch/io.h>
#include <arch/processor.h>
#include <orvek/sprintf.h>
#include <orvek/xen.h>

extern "C" {
enum xen_domain_type xen_domain_type = XEN_NATIVE;
}

extern "C" u32 xen_cpuid_base(void)
{
	for (u32 base = 0x40000000; base < 0x40010000; base += 0x100) {
		u32 a, b, c, d;
		cpuid(base, &a, &b, &c, &d);
		// "XenVMMXenVMM" with at least base + 2 leaves.
		if (b == 0x566e6558 && c == 0x65584d4d && d == 0x4d4d566e && a - base >= 2)
			return base;
	}
	return 0;
}

// Xen's debug port (0xe9) is the console that needs no set-up: the
// hypervisor prints what is written there on its own log.
#define XEN_HVM_DEBUGCONS_IOPORT 0xe9

extern "C" void xen_raw_printk(const char *fmt, ...)
{
	char buf[512];
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	for (int i = 0; i < n; i++)
		outb((u8)buf[i], XEN_HVM_DEBUGCONS_IOPORT);
}
