// /proc/cpuinfo: the architecture's processor descriptions.
#include "internal.h"

#include <arch/processor.h>
#include <orvek/fs.h>
#include <orvek/init.h>
#include <orvek/seq_file.h>

extern "C" {

static int cpuinfo_open(struct inode *inode, struct file *file)
{
	(void)inode;
	return seq_open(file, &cpuinfo_op);
}

static const struct proc_ops cpuinfo_proc_ops = {
	.proc_flags = PROC_ENTRY_PERMANENT,
	.proc_open = cpuinfo_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release,
};

static int __init proc_cpuinfo_init(void)
{
	proc_create("cpuinfo", 0, nullptr, &cpuinfo_proc_ops);
	return 0;
}
fs_initcall(proc_cpuinfo_init);

} // extern "C"
