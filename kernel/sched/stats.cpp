// The scheduler statistics switch: the "schedstats=" boot option and the
// "sched_schedstats" sysctl. The counters themselves are kept where the
// events happen, only while the switch is on; turning it off keeps them.
#include <orvek/capability.h>
#include <orvek/init.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>

#include "sched.h"

extern "C" {
// Off by default; tested before every statistics update.
struct static_key sched_schedstats;
}

extern "C" bool schedstat_enabled(void)
{
	return static_key_count(&sched_schedstats) > 0;
}

extern "C" void set_schedstats(bool enabled)
{
	sched_key_set(&sched_schedstats, enabled);
}

extern "C" void force_schedstat_enabled(void)
{
	if (!schedstat_enabled()) {
		pr_info("kernel profiling enabled schedstats, disable via kernel.sched_schedstats.\n");
		set_schedstats(true);
	}
}

static int __init setup_schedstats(char *str)
{
	if (!str)
		goto out;
	if (!strcmp(str, "enable")) {
		set_schedstats(true);
		return 1;
	}
	if (!strcmp(str, "disable")) {
		set_schedstats(false);
		return 1;
	}
out:
	pr_warn("Unable to parse schedstats=\n");
	return 0;
}
__setup("schedstats=", setup_schedstats);

extern "C" int sysctl_schedstats(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table t;
	int state = schedstat_enabled();

	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	t = *table;
	t.data = &state;
	int err = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write)
		set_schedstats(state);
	return err;
}

static struct ctl_table sched_core_sysctls[] = {
	{.procname = "sched_schedstats",
	 .data = nullptr,
	 .maxlen = sizeof(unsigned int),
	 .mode = 0644,
	 .proc_handler = sysctl_schedstats,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{},
};

static int __init sched_core_sysctl_init(void)
{
	register_sysctl("kernel", sched_core_sysctls);
	return 0;
}
late_initcall(sched_core_sysctl_init);
