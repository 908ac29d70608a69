// Checks of the state the boot path leaves behind.
#include <arch/bootparam.h>
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <orvek/init.h>
#include <orvek/percpu.h>
#include <orvek/ktest.h>
#include <orvek/string.h>

KTEST(boot_smoke, command_line_copied)
{
	KT_EXPECT(strstr(boot_command_line, "ktest=boot_smoke") != nullptr);
}

KTEST(boot_smoke, boot_params_from_pvh)
{
	// The PVH entry builds a protocol 2.12 page with a memory map that
	// ends in the reserved legacy window.
	KT_EXPECT_EQ(boot_params.hdr.version, 0x020c);
	KT_EXPECT(boot_params.e820_entries >= 2);
	const struct boot_e820_entry *last = &boot_params.e820_table[boot_params.e820_entries - 1];
	KT_EXPECT_EQ(last->addr, 0xa0000);
	KT_EXPECT_EQ(last->type, E820_TYPE_RESERVED);
}

KTEST(boot_smoke, direct_map_on_demand)
{
	// The first 2 MiB of physical memory reached through the direct
	// mapping: the early page-fault handler builds the entry.
	volatile const u8 *p = (const u8 *)__va(0x1000);
	u8 v = *p;
	(void)v;
	KT_EXPECT(true);
}

KTEST(boot_smoke, stack_canary_slot)
{
	unsigned long gs;
	asm volatile("movq %%gs:40, %0" : "=r"(gs));
	KT_EXPECT_EQ(gs, this_cpu_read(fixed_percpu_data.stack_canary));
	// The start routine replaced the zero the slot starts with, in the
	// unit GS points at rather than in the load copy.
	KT_EXPECT(gs != 0);
}
