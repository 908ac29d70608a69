// Identification of the boot processor: vendor, family, model, the
// feature words the early boot path tests, and the address widths.
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/tdx.h>
#include <orvek/printk.h>
#include <orvek/string.h>

extern "C" {
struct cpuinfo_x86 boot_cpu_data;
// Set when the processor reports a trust-domain (TDX) guest.
static bool tdx_guest_detected;
}

extern "C" void early_cpu_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;
	u32 a, b, cx, d;

	cpuid(0, &a, &b, &cx, &d);
	c->cpuid_level = (int)a;
	memcpy(c->x86_vendor_id + 0, &b, 4);
	memcpy(c->x86_vendor_id + 4, &d, 4);
	memcpy(c->x86_vendor_id + 8, &cx, 4);
	c->x86_vendor_id[12] = 0;
	if (!strcmp(c->x86_vendor_id, "GenuineIntel"))
		c->x86_vendor = X86_VENDOR_INTEL;
	else if (!strcmp(c->x86_vendor_id, "AuthenticAMD"))
		c->x86_vendor = X86_VENDOR_AMD;
	else
		c->x86_vendor = X86_VENDOR_UNKNOWN;

	if (c->cpuid_level >= 1) {
		cpuid(1, &a, &b, &cx, &d);
		u32 family = (a >> 8) & 0xf;
		u32 model = (a >> 4) & 0xf;
		if (family == 0xf)
			family += (a >> 20) & 0xff;
		if (family >= 6)
			model += ((a >> 16) & 0xf) << 4;
		c->x86 = (u8)family;
		c->x86_model = (u8)model;
		c->x86_stepping = a & 0xf;
		c->x86_capability[0] = d;
		c->x86_capability[2] = cx;
	}

	cpuid(0x80000000, &a, &b, &cx, &d);
	c->extended_cpuid_level = a;
	if (a >= 0x80000001) {
		cpuid(0x80000001, &a, &b, &cx, &d);
		c->x86_capability[1] = d;
		c->x86_capability[3] = cx;
	}
	if (c->extended_cpuid_level >= 0x80000008) {
		a = cpuid_eax(0x80000008);
		c->x86_phys_bits = a & 0xff;
		c->x86_virt_bits = (a >> 8) & 0xff;
	}
}

// A TDX guest announces itself in CPUID leaf 0x21; this kernel cannot run
// as one, and says so once the console is up (setup_arch).
extern "C" void tdx_early_init(void)
{
	u32 a, b, c, d;
	if (cpuid_eax(0) < 0x21)
		return;
	cpuid_count(0x21, 0, &a, &b, &c, &d);
	tdx_guest_detected = b == 0x65746e49 && d == 0x5844546c && c == 0x20202020;
}

extern "C" bool tdx_early_handle_ve(struct pt_regs *regs)
{
	(void)regs;
	return false;
}

extern "C" bool tdx_guest_present(void)
{
	return tdx_guest_detected;
}
