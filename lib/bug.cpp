// Reporting assertion sites found through the bug table.
#include <arch/bug.h>
#include <orvek/bug.h>
#include <orvek/printk.h>

static unsigned long bug_addr(const struct bug_entry *bug)
{
	return (unsigned long)&bug->bug_addr_disp + bug->bug_addr_disp;
}

// Modules with bug tables come with the module loader; until then only
// the kernel's own table is searched.
extern "C" struct bug_entry *find_bug(unsigned long bugaddr)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		if (bugaddr == bug_addr(bug))
			return bug;
	return nullptr;
}

extern "C" void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line)
{
	*file = (const char *)&bug->file_disp + bug->file_disp;
	*line = bug->line;
}

extern "C" void generic_bug_clear_once(void)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		bug->flags &= ~BUGFLAG_DONE;
}

extern "C" int is_valid_bugaddr(unsigned long addr)
{
	const u8 *p = (const u8 *)addr;
	return p[0] == 0x0f && p[1] == 0x0b; // ud2
}

static enum bug_trap_type __report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;
	struct bug_entry *bug = find_bug(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	const char *file;
	unsigned int line;
	bug_get_file_line(bug, &file, &line);
	bool warning = bug->flags & BUGFLAG_WARNING;
	if (warning && (bug->flags & BUGFLAG_ONCE)) {
		if (bug->flags & BUGFLAG_DONE)
			return BUG_TRAP_TYPE_WARN;
		// The only store to the table; racing processors may both print.
		bug->flags |= BUGFLAG_DONE;
	}
	if (!(bug->flags & BUGFLAG_NO_CUT_HERE))
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");
	if (warning) {
		__warn(file, line, (void *)bugaddr, BUG_GET_TAINT(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}
	printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, line);
	return BUG_TRAP_TYPE_BUG;
}

// Runs in the trap handler in any context: no lock, no allocation. (The
// module tables, walked with preemption disabled, come with the loader.)
extern "C" enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	return __report_bug(bugaddr, regs);
}
