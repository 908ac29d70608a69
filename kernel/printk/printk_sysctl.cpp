// The kernel log's sysctls under /proc/sys/kernel and their handlers.
//
// Handlers run in process context; the values they change are read
// without locks by the log (a stale value only delays its effect).
#include <orvek/capability.h>
#include <orvek/errno.h>
#include <orvek/kernel.h>
#include <orvek/ratelimit.h>
#include <orvek/string.h>
#include <orvek/syslog.h>
#include <orvek/sysctl.h>
#include <orvek/vsprintf.h>

#include "internal.h"

#define DEVKMSG_STR_MAX_SIZE 10

static const int ten_thousand = 10000;

// The four console levels as one vector: console level, default message
// level, minimum console level, default console level.
static int proc_console_printk(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int vals[4] = {console_loglevel, default_message_loglevel, minimum_console_loglevel,
		       default_console_loglevel};
	struct ctl_table t = *table;

	t.data = vals;
	t.maxlen = sizeof(vals);
	int ret = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (!ret && write) {
		console_loglevel = vals[0];
		default_message_loglevel = vals[1];
		minimum_console_loglevel = vals[2];
		default_console_loglevel = vals[3];
	}
	return ret;
}

// Accepts exactly a keyword and its newline; anything else restores the
// old setting. A setting fixed on the command line cannot change.
extern "C" int devkmsg_sysctl_set_loglvl(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
					 loff_t *ppos)
{
	char old_str[DEVKMSG_STR_MAX_SIZE];
	unsigned int old = 0;
	int err;

	if (write) {
		if (devkmsg_log & DEVKMSG_LOG_MASK_LOCK)
			return -EINVAL;
		old = devkmsg_log;
		strscpy(old_str, devkmsg_log_str, DEVKMSG_STR_MAX_SIZE);
	}
	err = proc_dostring(table, write, buffer, lenp, ppos);
	if (err)
		return err;
	if (write) {
		err = __control_devkmsg(devkmsg_log_str);
		if (err < 0 || (size_t)err + 1 != *lenp) {
			devkmsg_log = old;
			strscpy(devkmsg_log_str, old_str, DEVKMSG_STR_MAX_SIZE);
			return -EINVAL;
		}
	}
	return 0;
}

extern "C" int proc_dointvec_minmax_sysadmin(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
					     loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

static struct ctl_table printk_sysctls[] = {
	{
		.procname = "printk",
		.data = nullptr,
		.maxlen = 4 * sizeof(int),
		.mode = 0644,
		.proc_handler = proc_console_printk,
	},
	{
		.procname = "printk_ratelimit",
		.data = &printk_ratelimit_state.interval,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_jiffies,
	},
	{
		.procname = "printk_ratelimit_burst",
		.data = &printk_ratelimit_state.burst,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "printk_delay",
		.data = &printk_delay_msec,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
		.extra2 = (void *)&ten_thousand,
	},
	{
		.procname = "printk_devkmsg",
		.data = devkmsg_log_str,
		.maxlen = DEVKMSG_STR_MAX_SIZE,
		.mode = 0644,
		.proc_handler = devkmsg_sysctl_set_loglvl,
	},
	{
		.procname = "dmesg_restrict",
		.data = &dmesg_restrict,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax_sysadmin,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	},
	{
		.procname = "kptr_restrict",
		.data = &kptr_restrict,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax_sysadmin,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_TWO,
	},
	{},
};

extern "C" void printk_sysctl_init(void)
{
	register_sysctl("kernel", printk_sysctls);
}
