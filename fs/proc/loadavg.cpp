// /proc/loadavg: the three load averages, the runnable and total thread
// counts and the last pid handed out in the reader's pid namespace.
#include "internal.h"

#include <orvek/idr.h>
#include <orvek/init.h>
#include <orvek/pid_namespace.h>
#include <orvek/sched.h>
#include <orvek/sched/task.h>
#include <orvek/seq_file.h>

extern "C" {

// Load averages are fixed point with 11 fraction bits.
#define FSHIFT 11
#define FIXED_1 (1UL << FSHIFT)
#define LOAD_INT(x) ((x) >> FSHIFT)
#define LOAD_FRAC(x) LOAD_INT(((x) & (FIXED_1 - 1)) * 100)

static int loadavg_proc_show(struct seq_file *m, void *v)
{
	unsigned long avnrun[3];
	struct pid_namespace *ns = proc_sb_info(m->file->f_inode->i_sb)->pid_ns;

	(void)v;
	get_avenrun(avnrun, FIXED_1 / 200, 0);

	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %u/%d %d\n", LOAD_INT(avnrun[0]), LOAD_FRAC(avnrun[0]),
		   LOAD_INT(avnrun[1]), LOAD_FRAC(avnrun[1]), LOAD_INT(avnrun[2]), LOAD_FRAC(avnrun[2]), nr_running(),
		   nr_threads, (int)idr_get_cursor(&ns->idr) - 1);
	return 0;
}

static int __init proc_loadavg_init(void)
{
	pde_make_permanent(proc_create_single("loadavg", 0, nullptr, loadavg_proc_show));
	return 0;
}
fs_initcall(proc_loadavg_init);

} // extern "C"
