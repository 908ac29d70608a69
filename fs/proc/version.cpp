// /proc/version: the banner with the reader's UTS names.
#include "internal.h"

#include <orvek/init.h>
#include <orvek/nsproxy.h>
#include <orvek/sched.h>
#include <orvek/seq_file.h>
#include <orvek/utsname.h>

extern "C" {

static int version_proc_show(struct seq_file *m, void *v)
{
	struct new_utsname *uts = &current->nsproxy->uts_ns->name;

	(void)v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	seq_printf(m, orvek_proc_banner, uts->sysname, uts->release, uts->version);
#pragma GCC diagnostic pop
	return 0;
}

static int __init proc_version_init(void)
{
	pde_make_permanent(proc_create_single("version", 0, nullptr, version_proc_show));
	return 0;
}
fs_initcall(proc_version_init);

} // extern "C"
