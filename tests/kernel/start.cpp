// Checks of what the start order leaves behind: the initcall arrays, the
// built-in parameter table, the command-line copies, the kernel and
// legacy I/O resources, and the running of one initcall.
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/ioport.h>
#include <orvek/irqflags.h>
#include <orvek/ktest.h>
#include <orvek/moduleparam.h>
#include <orvek/preempt.h>
#include <orvek/string.h>

extern "C" char _text[], _etext[], _sinittext[], _einittext[];

KTEST(start, initcall_entries_point_at_code)
{
	int n = 0;
	for (initcall_entry_t *e = __initcall_start; e < __initcall_end; e++, n++) {
		unsigned long fn = (unsigned long)initcall_from_entry(e);
		KT_EXPECT((fn >= (unsigned long)_text && fn < (unsigned long)_etext) ||
			  (fn >= (unsigned long)_sinittext && fn < (unsigned long)_einittext));
	}
	KT_EXPECT(n >= 4);
	// The levels are consecutive and the root-file-system stage closes "fs".
	const initcall_entry_t *bounds[] = {__initcall_start, __initcall0_start, __initcall5_start,
					    __initcallrootfs_start, __initcall6_start, __initcall7_start,
					    __initcall_end};
	for (size_t i = 1; i < ARRAY_SIZE(bounds); i++)
		KT_EXPECT(bounds[i - 1] <= bounds[i]);
	KT_EXPECT(__initcallrootfs_start + 0 < __initcall6_start + 0);
}

static int initcall_result;
static int sample_initcall(void)
{
	return initcall_result;
}

KTEST(start, do_one_initcall_passes_the_result)
{
	static const int results[] = {0, -ENODEV, 7};
	for (int r : results) {
		initcall_result = r;
		KT_EXPECT_EQ(do_one_initcall(sample_initcall), r);
	}
}

KTEST(start, parameter_table)
{
	bool found = false;
	for (const struct kernel_param *p = __start___param; p < __stop___param; p++) {
		KT_EXPECT(p->name && p->ops);
		if (strcmp(p->name, "initcall_debug") == 0) {
			found = true;
			KT_EXPECT_EQ(p->level, -1);
			KT_EXPECT_EQ(p->perm, 0644);
			KT_EXPECT(p->ops == &param_ops_bool);
		}
	}
	KT_EXPECT(found);
}

KTEST(start, command_line_copies)
{
	// Without bootconfig the saved line is the boot line itself.
	KT_EXPECT_STREQ(saved_command_line, boot_command_line);
	KT_EXPECT_EQ(saved_command_line_len, strlen(boot_command_line));
}

static const struct resource *find_child(const struct resource *root, const char *name)
{
	for (const struct resource *r = root->child; r; r = r->sibling)
		if (strcmp(r->name, name) == 0)
			return r;
	return nullptr;
}

KTEST(start, kernel_and_io_resources)
{
	const struct resource *code = find_child(&iomem_resource, "Kernel code");
	KT_EXPECT(code != nullptr);
	if (code) {
		KT_EXPECT_EQ(code->start, __pa(_text));
		KT_EXPECT_EQ(code->end, __pa(_etext) - 1);
		KT_EXPECT_EQ(code->flags, IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY);
	}
	KT_EXPECT(find_child(&iomem_resource, "Kernel bss") != nullptr);
	static const char *const io[] = {"dma1", "pic1", "timer0", "timer1", "keyboard",
					 "keyboard", "dma page reg", "pic2", "dma2", "fpu"};
	const struct resource *r = ioport_resource.child;
	for (const char *name : io) {
		KT_EXPECT(r != nullptr);
		if (!r)
			break;
		KT_EXPECT_STREQ(r->name, name);
		KT_EXPECT_EQ(r->flags, IORESOURCE_BUSY | IORESOURCE_IO);
		r = r->sibling;
	}
	// The physical address width bounds the memory tree.
	KT_EXPECT(iomem_resource.end < ~0ULL);
}

static int leaves_preemption_disabled(void)
{
	preempt_count_add(2);
	return 0;
}

KTEST(start, do_one_initcall_repairs_preemption_imbalance)
{
	int before = preempt_count();
	KT_EXPECT_EQ(do_one_initcall(leaves_preemption_disabled), 0);
	KT_EXPECT_EQ(preempt_count(), before);
}

#include "../../arch/x86/kernel/check.h"

// With areas to scan (memory_corruption_check_size= large enough), a word
// written into one is reported and cleared.
KTEST(start, corruption_check_reports_and_clears)
{
	u64 addr[8], size[8];
	int n = corruption_check_areas(addr, size, 8);
	if (n == 0)
		return;
	volatile unsigned long *word = (unsigned long *)__va(addr[0] + 64);
	*word = 0x5a5a;
	check_for_bios_corruption();
	KT_EXPECT_EQ(*word, 0);
}
