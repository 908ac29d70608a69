// /proc/cmdline: the command line the kernel was started with.
#include "internal.h"

#include <orvek/init.h>
#include <orvek/seq_file.h>

extern "C" {

static int cmdline_proc_show(struct seq_file *m, void *v)
{
	(void)v;
	seq_puts(m, saved_command_line);
	seq_putc(m, '\n');
	return 0;
}

static int __init proc_cmdline_init(void)
{
	proc_create_single("cmdline", 0, nullptr, cmdline_proc_show);
	return 0;
}
fs_initcall(proc_cmdline_init);

} // extern "C"
