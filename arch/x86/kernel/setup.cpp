// The architecture's part of the start routine. Only the steps that need
// no memory allocator run so far: the command line, the early options and
// the no-execute set-up.
#include <arch/pgtable.h>
#include <arch/processor.h>
#include <arch/setup.h>
#include <arch/x86_init.h>
#include <orvek/init.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/string.h>

#define X86_FEATURE_NX_WORD 1
#define X86_FEATURE_NX_BIT 20

extern "C" bool tdx_guest_present(void);

static __initdata char command_line[COMMAND_LINE_SIZE];

static bool boot_cpu_has_nx(void)
{
	return boot_cpu_data.x86_capability[X86_FEATURE_NX_WORD] & (1u << X86_FEATURE_NX_BIT);
}

extern "C" void x86_configure_nx(void)
{
	if (boot_cpu_has_nx())
		__supported_pte_mask |= _PAGE_NX;
	else
		__supported_pte_mask &= ~_PAGE_NX;
}

extern "C" void setup_arch(char **cmdline_p)
{
	printk(KERN_INFO "Command line: %s\n", boot_command_line);
	boot_cpu_data.x86_phys_bits = MAX_PHYSMEM_BITS;

	early_cpu_init();
	x86_init.oem.arch_setup();

	strscpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();

	// A confidential guest needs encryption support this kernel lacks;
	// running on would only corrupt memory shared with the host.
	if (sev_status & 1)
		panic("SEV guest detected: memory encryption is not supported by this kernel\n");
	if (tdx_guest_present())
		panic("TDX guest detected: trust-domain guests are not supported by this kernel\n");

	if (!boot_cpu_has_nx())
		printk(KERN_NOTICE "Notice: NX (Execute Disable) protection missing in CPU!\n");
	else
		printk(KERN_INFO "NX (Execute Disable) protection: active\n");
}
